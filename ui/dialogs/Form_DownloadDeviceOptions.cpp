/*
 * A dialog with one row per download kind: a label, a check box, a folder edit and a Browse
 * button. Each row's Option is copied into the controls on every show and copied back on every
 * hide, whichever button closed the dialog. OK is enabled only when at least one kind is checked
 * and every checked kind has a folder. A left click on a row's label toggles its check box through
 * the event filter. The folder edits all share one width, fitted to the longest path.
 */
#include "ui/dialogs/Form_DownloadDeviceOptions.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/PathUtils.h"

namespace {

// The kind names as the rows show them, and as the controls' names spell them.
struct TKindNames {
  // The caption the row shows, such as "Voice Memos".
  const char* Caption;
  // The name the row's controls are named after, such as "CheckBox_VoiceMemos".
  const char* Control;
};
constexpr int kFolderFieldWidth = 360;  // at least; wider for long folders or large fonts

// Indexed by TDownloadKind, so the entries must follow the enum's order. Grid row i belongs to
// kind i.
constexpr TKindNames kKindNames[dkCount] = {
    {"Music", "Music"},           {"Video", "Video"},         {"Podcasts", "Podcasts"},
    {"Audiobooks", "Audiobooks"}, {"Ringtones", "Ringtones"}, {"Voice Memos", "VoiceMemos"},
    {"Photos", "Photos"},         {"Contacts", "Contacts"},   {"Chats", "Chats"},
    {"Voicemail", "Voicemails"},  {"Notes", "Notes"}};

}  // namespace

TForm_DownloadDeviceOptions::TForm_DownloadDeviceOptions(QWidget* AOwner) : TForm_Base(AOwner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Device Download Options"));
  Label_Instructions = new QLabel(
      QStringLiteral("Select what types of media to download, and where you want them downloaded to."), this);
  Label_Instructions->setWordWrap(true);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setColumnMinimumWidth(2, kFolderFieldWidth);
  grid->setColumnStretch(2, 1);
  for (int i = 0; i < dkCount; ++i) {
    const auto kind = static_cast<TDownloadKind>(i);
    const QString control = QString::fromLatin1(kKindNames[i].Control);
    TRow& row = fRows[kind];
    row.Label = new QLabel(QString::fromLatin1(kKindNames[i].Caption), this);
    row.Label->setObjectName("Label_" + control);
    // Lets eventFilter turn clicks on the label into check box toggles.
    row.Label->installEventFilter(this);
    row.CheckBox = new QCheckBox(this);
    row.CheckBox->setObjectName("CheckBox_" + control);
    row.Edit = new QLineEdit(this);
    row.Edit->setObjectName("Edit_" + control);
    // Screen readers name the box by its label and the edit by what it holds.
    row.Label->setBuddy(row.CheckBox);
    row.Edit->setAccessibleName(QString::fromLatin1(kKindNames[i].Caption) +
                                QStringLiteral(" destination folder"));
    row.Browse = new QPushButton(QStringLiteral("Browse..."), this);
    row.Browse->setObjectName("Button_Browse" + control);
    row.Browse->setAutoDefault(false);
    grid->addWidget(row.Label, i, 0);
    grid->addWidget(row.CheckBox, i, 1);
    grid->addWidget(row.Edit, i, 2);
    grid->addWidget(row.Browse, i, 3);
    // clicked fires only on user action, not on setChecked. LoadControls and LabelClick therefore
    // do not trigger this handler.
    connect(row.CheckBox, &QCheckBox::clicked, this, [this, kind] { CheckBoxClick(kind); });
    connect(row.Browse, &QPushButton::clicked, this, [this, kind] { BrowseClick(kind); });
    // textChanged also fires on setText, so loading, trimming and browsing all re-evaluate the OK
    // button.
    connect(row.Edit, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
    // Leaving the folder trims it.
    connect(row.Edit, &QLineEdit::editingFinished, this, [edit = row.Edit] {
      const QString trimmed = edit->text().trimmed();
      if (trimmed != edit->text()) edit->setText(trimmed);
    });
  }

  Button_OK = new QPushButton(QStringLiteral("OK"), this);
  Button_OK->setDefault(true);
  Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  Button_Cancel->setAutoDefault(false);
  connect(Button_OK, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  connect(Button_Cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button_OK);
  buttons->addWidget(Button_Cancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->addWidget(Label_Instructions);
  layout->addSpacing(8);
  layout->addLayout(grid);
  layout->addSpacing(10);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Returns the caption, for example "Voice Memos" for kind index 5.
const char* TForm_DownloadDeviceOptions::KindName(TDownloadKind AKind) { return kKindNames[AKind].Caption; }

void TForm_DownloadDeviceOptions::showEvent(QShowEvent* AEvent) {
  LoadControls();
  TForm_Base::showEvent(AEvent);
}

void TForm_DownloadDeviceOptions::hideEvent(QHideEvent* AEvent) {
  StoreControls();
  TForm_Base::hideEvent(AEvent);
}

void TForm_DownloadDeviceOptions::LoadControls() {
  for (int i = 0; i < dkCount; ++i) {
    TRow& row = fRows[i];
    const TDownloadMediaOption& option = row.Option;
    // An item count of 12 gives "Music (12 Items)".
    row.Label->setText(QString::asprintf("%s (%d %s)", kKindNames[i].Caption, option.ItemCount, "Items"));
    row.Edit->setText(QString::fromStdString(option.Path));
    // A disabled kind always shows unchecked, so the next hide writes Checked false back for it.
    row.CheckBox->setChecked(option.Enabled && option.Checked);
    row.Label->setEnabled(option.Enabled);
    row.CheckBox->setEnabled(option.Enabled);
    row.Edit->setEnabled(option.Enabled);
    row.Browse->setEnabled(option.Enabled);
  }
  FitFolderFields();
  UpdateOkButton();
}

// The width starts at 360 and grows to fit the widest path. It is capped at two thirds of the
// screen, but the cap is never below 360. On a 1920-pixel screen a 1500-pixel path gets 1280. On a
// 480-pixel screen the cap is max(360, 320), which is 360.
void TForm_DownloadDeviceOptions::FitFolderFields() {
  int widest = kFolderFieldWidth;
  for (const TRow& row : fRows) {
    // The frame, the field's own margins and the cursor take their share of the width.
    const int chrome = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, row.Edit) + 12;
    widest = std::max(widest, row.Edit->fontMetrics().horizontalAdvance(row.Edit->text()) + chrome);
  }
  // The dialog stays on the screen: the other columns and the margins keep about a third of it.
  if (const QScreen* display = screen())
    widest = std::min(widest, std::max(kFolderFieldWidth, display->availableGeometry().width() * 2 / 3));
  // Giving every edit the same minimum keeps the column aligned.
  for (TRow& row : fRows) row.Edit->setMinimumWidth(widest);
}

// Copies every row back, disabled rows included.
void TForm_DownloadDeviceOptions::StoreControls() {
  for (TRow& row : fRows) {
    row.Option.Path = row.Edit->text().toStdString();
    row.Option.Checked = row.CheckBox->isChecked();
  }
}

// The folder edit and Browse button follow the check box.
void TForm_DownloadDeviceOptions::CheckBoxClick(TDownloadKind AKind) {
  TRow& row = fRows[AKind];
  row.Edit->setEnabled(row.CheckBox->isChecked());
  row.Browse->setEnabled(row.CheckBox->isChecked());
  UpdateOkButton();
}

void TForm_DownloadDeviceOptions::LabelClick(TDownloadKind AKind) {
  TRow& row = fRows[AKind];
  // A disabled kind ignores clicks on its label.
  if (!row.CheckBox->isEnabled()) return;
  row.CheckBox->setChecked(!row.CheckBox->isChecked());
  CheckBoxClick(AKind);
}

void TForm_DownloadDeviceOptions::BrowseClick(TDownloadKind AKind) {
  TRow& row = fRows[AKind];
  std::string folder = row.Edit->text().toStdString();
  // The edit is overwritten, and the widths refitted, only when GetDirectory reports that a folder
  // was chosen.
  if (GetDirectory(this, folder, "Select destination folder")) {
    row.Edit->setText(QString::fromStdString(folder));
    FitFolderFields();
  }
}

void TForm_DownloadDeviceOptions::UpdateOkButton() {
  // Every checked kind needs a folder: the download stops at the first item it has no folder for.
  bool anyChecked = false;
  bool allHaveFolders = true;
  for (const TRow& row : fRows) {
    if (!row.CheckBox->isChecked()) continue;
    anyChecked = true;
    // A folder of only spaces counts as empty.
    if (row.Edit->text().trimmed().isEmpty()) allHaveFolders = false;
  }
  Button_OK->setEnabled(anyChecked && allHaveFolders);
}

// A left-button release on one of the labels toggles that row and is consumed. Every other event
// goes to the base class.
bool TForm_DownloadDeviceOptions::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
    for (int i = 0; i < dkCount; ++i)
      if (AWatched == fRows[i].Label) {
        LabelClick(static_cast<TDownloadKind>(i));
        return true;
      }
  }
  return TForm_Base::eventFilter(AWatched, AEvent);
}
