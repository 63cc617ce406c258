/*
 * A dialog that lists the themes the theme manager offers, preselects one and shows the theme now
 * applied. OK stores the picked theme only when it differs both from the stored theme and from
 * what the picker showed on opening. A stored change is followed by a restart notice. A save error
 * is reported to the user. Either way the dialog then closes with mrOk. Cancel stores nothing.
 */
#include "ui/dialogs/Form_ApplicationTheme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/TextUtils.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/UiServices.h"

// Delegates to the two-argument constructor, with the manager taken from the program's container.
TForm_ApplicationTheme::TForm_ApplicationTheme(QWidget* AOwner)
    : TForm_ApplicationTheme(AOwner, GetUiServiceContainer().Resolve<ILyApplicationThemeManager>()) {}

TForm_ApplicationTheme::TForm_ApplicationTheme(QWidget* AOwner,
                                               std::shared_ptr<ILyApplicationThemeManager> AThemeManager)
    : TForm_Base(AOwner), fThemeManager(std::move(AThemeManager)) {
  setWindowTitle(QStringLiteral("Themes"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Label_ThemeList = new QLabel(QStringLiteral("Available Themes:"), this);
  ComboBox_ThemePicker = new QComboBox(this);
  ComboBox_ThemePicker->setEditable(false);
  Label_ThemeList->setBuddy(ComboBox_ThemePicker);
  Label_CurrentTheme = new QLabel(QStringLiteral("Current Theme:"), this);
  Label_CurrentThemeName = new QLabel(this);
  Button_Ok = new QPushButton(QStringLiteral("OK"), this);
  Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  Button_Ok->setDefault(true);
  Button_Cancel->setAutoDefault(false);

  const std::string configured = fThemeManager->GetConfiguredTheme();
  const std::string applied = fThemeManager->GetAppliedTheme();
  // Each stays -1 when no listed name matches.
  int selected = -1, current = -1;
  const int count = fThemeManager->GetAvailableThemeCount();
  for (int index = 0; index < count; ++index) {
    const std::string name = fThemeManager->GetAvailableThemes(index);
    ComboBox_ThemePicker->addItem(QString::fromStdString(name));
    // Matching ignores case, so a stored "dark" selects a listed "Dark".
    if (platform::Text::SameTextIgnoreCase(name, configured)) selected = index;
    if (platform::Text::SameTextIgnoreCase(name, applied)) current = index;
  }
  // The stored name when it is in the list, else the theme in force (the built-in "Windows" when
  // nothing was stored), so the picker never comes up blank. Leaving that one as it is stores
  // nothing.
  ComboBox_ThemePicker->setCurrentIndex(selected >= 0 ? selected : current);
  // Recorded so that Accept can tell whether the user moved the picker.
  fShownTheme = ComboBox_ThemePicker->currentText().toStdString();
  Label_CurrentThemeName->setText(QString::fromStdString(applied));

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->addWidget(Label_ThemeList, 0, 0);
  grid->addWidget(ComboBox_ThemePicker, 0, 1);
  grid->addWidget(Label_CurrentTheme, 1, 0);
  grid->addWidget(Label_CurrentThemeName, 1, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button_Ok);
  buttons->addWidget(Button_Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->addLayout(grid);
  layout->addSpacing(12);
  layout->addLayout(buttons);
  // The width is fixed at 360. The height comes from the layout's hint.
  setFixedSize(360, layout->sizeHint().height());

  connect(Button_Ok, &QPushButton::clicked, this, [this] { Accept(); });
  connect(Button_Cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

// Suppose nothing is stored and the picker opened on the applied "Windows". Pressing OK on
// "Windows" stores nothing. Picking "Dark" stores it and shows the restart notice.
void TForm_ApplicationTheme::Accept() {
  const int index = ComboBox_ThemePicker->currentIndex();
  // The index is -1 only when the list is empty. Nothing is then stored, but the dialog still
  // closes with mrOk.
  if (index >= 0) {
    const std::string chosen = ComboBox_ThemePicker->itemText(index).toStdString();
    if (!platform::Text::SameTextIgnoreCase(chosen, fThemeManager->GetConfiguredTheme()) &&
        !platform::Text::SameTextIgnoreCase(chosen, fShownTheme)) {
      try {
        fThemeManager->ChangeConfiguredTheme(chosen);
        MessageBoxInfoOK("You must restart Lyrabox for this change to take effect.");
      } catch (const std::exception& E) {
        MessageBoxErrorOK(std::string("The theme could not be saved.\n\n") + E.what());
      }
    }
  }
  SetModalResult(mrOk);
}
