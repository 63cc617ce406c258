/*
 * A modal options dialog for the debug logging level, detailed transfer logging, the debug viewer
 * and the transfer file type filters. The showEvent copies the values in fOptions into the
 * controls, and done copies the controls back into fOptions, whatever the result. The Reset
 * Confirmations button acts on the user consent manager at once. A handler on that manager's
 * destroying event clears the pointer, so the dialog stops using the manager once it is gone.
 */
#include "ui/main/Form_Options.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/framework/UiServices.h"

// Resolves the consent manager from the UI service container and delegates to the two-argument
// constructor.
TForm_Options::TForm_Options(QWidget* AOwner)
    : TForm_Options(AOwner, GetUiServiceContainer().Resolve<IUserConsentManager>().get()) {}

// AUserConsentManager may be null. The reset button then does nothing, and no destroying handler
// is registered.
TForm_Options::TForm_Options(QWidget* AOwner, IUserConsentManager* AUserConsentManager)
    : TForm_Base(AOwner), fUCM(AUserConsentManager) {
  setWindowTitle(QStringLiteral("Options"));
  // With CustomizeWindowHint, only the title bar and close button are shown; there are no minimize
  // or maximize buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Label_DebugLoggingLevel = new QLabel(QStringLiteral("Debug Logging Level*:"), this);
  ComboBox_DebugLoggingLevel = new QComboBox(this);
  ComboBox_DebugLoggingLevel->setPlaceholderText(
      QStringLiteral("Specifies the amount of detail captured in the debug log."));
  // An item's index is the stored logging level: 0 Basic, 1 iOS Monitoring, 2 I/O Tracing, 3 Full.
  // showEvent checks stored values against this count.
  ComboBox_DebugLoggingLevel->clear();
  ComboBox_DebugLoggingLevel->addItems({QStringLiteral("Basic"), QStringLiteral("iOS Monitoring"),
                                        QStringLiteral("I/O Tracing"), QStringLiteral("Full")});
  // Basic stays selected until showEvent loads the stored level.
  ComboBox_DebugLoggingLevel->setCurrentIndex(0);
  Label_DebugLoggingLevel->setBuddy(ComboBox_DebugLoggingLevel);
  Label_DebugLoggingLevelRequiresRestart = new QLabel(QStringLiteral("*Requires restarting Lyrabox."), this);
  CheckBox_DetailedTransferLogging = new QCheckBox(this);
  Label_DetailedTransferLogging =
      new QLabel(QStringLiteral("&Detailed File Transfer Logging (slower)"), this);
  Label_DetailedTransferLogging->setBuddy(CheckBox_DetailedTransferLogging);
  CheckBox_EnableDebugViewer = new QCheckBox(this);
  Label_EnableDebugViewer = new QLabel(QStringLiteral("Enable Debug Viewer"), this);
  Label_EnableDebugViewer->setBuddy(CheckBox_EnableDebugViewer);
  Label_TrackTransferFileTypeFilter = new QLabel(QStringLiteral("Track transfer file type filter:"), this);
  Edit_TrackTransferFileTypeFilter = new QLineEdit(this);
  Edit_TrackTransferFileTypeFilter->setPlaceholderText(QStringLiteral("* (all files included)"));
  Label_TrackTransferFileTypeFilter->setBuddy(Edit_TrackTransferFileTypeFilter);
  Label_TrackTransferFileTypeExcludeFilter =
      new QLabel(QStringLiteral("Track transfer file type exclude filter:"), this);
  Edit_TrackTransferFileTypeExcludeFilter = new QLineEdit(this);
  Edit_TrackTransferFileTypeExcludeFilter->setPlaceholderText(QStringLiteral("(no files excluded)"));
  Label_TrackTransferFileTypeExcludeFilter->setBuddy(Edit_TrackTransferFileTypeExcludeFilter);
  ButtonResetConfirmations = new QPushButton(QStringLiteral("Reset Confirmations"), this);
  Button_Ok = new QPushButton(QStringLiteral("OK"), this);
  Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  Button_Ok->setDefault(true);
  Button_Cancel->setAutoDefault(false);
  ButtonResetConfirmations->setAutoDefault(false);

  // A click on the text beside a check box toggles the box.
  Label_DetailedTransferLogging->installEventFilter(this);
  Label_EnableDebugViewer->installEventFilter(this);

  // Row 0 holds the level, and row 1 holds the restart note under the combo box. Rows 2 and 3 are
  // the check box rows spanning both columns, and rows 4 and 5 are the filters.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->addWidget(Label_DebugLoggingLevel, 0, 0);
  grid->addWidget(ComboBox_DebugLoggingLevel, 0, 1);
  grid->addWidget(Label_DebugLoggingLevelRequiresRestart, 1, 1);
  auto* detailed = new QHBoxLayout;
  detailed->addWidget(CheckBox_DetailedTransferLogging);
  // The stretch gives the label the rest of the row, so a click anywhere along it reaches the
  // event filter.
  detailed->addWidget(Label_DetailedTransferLogging, 1);
  grid->addLayout(detailed, 2, 0, 1, 2);
  auto* viewer = new QHBoxLayout;
  viewer->addWidget(CheckBox_EnableDebugViewer);
  viewer->addWidget(Label_EnableDebugViewer, 1);
  grid->addLayout(viewer, 3, 0, 1, 2);
  grid->addWidget(Label_TrackTransferFileTypeFilter, 4, 0);
  grid->addWidget(Edit_TrackTransferFileTypeFilter, 4, 1);
  grid->addWidget(Label_TrackTransferFileTypeExcludeFilter, 5, 0);
  grid->addWidget(Edit_TrackTransferFileTypeExcludeFilter, 5, 1);
  grid->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ButtonResetConfirmations);
  buttons->addStretch(1);
  buttons->addWidget(Button_Ok);
  buttons->addWidget(Button_Cancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->addLayout(grid);
  layout->addSpacing(10);
  layout->addLayout(buttons);
  // The dialog cannot be resized. Its width is the layout's hint but at least 520, so a hint of
  // 480 gives 520; its height is the hint.
  setFixedSize(qMax(520, layout->sizeHint().width()), layout->sizeHint().height());

  // Focus runs through the settings first, then OK and Cancel, and reaches Reset Confirmations
  // last.
  setTabOrder(ComboBox_DebugLoggingLevel, CheckBox_DetailedTransferLogging);
  setTabOrder(CheckBox_DetailedTransferLogging, CheckBox_EnableDebugViewer);
  setTabOrder(CheckBox_EnableDebugViewer, Edit_TrackTransferFileTypeFilter);
  setTabOrder(Edit_TrackTransferFileTypeFilter, Edit_TrackTransferFileTypeExcludeFilter);
  setTabOrder(Edit_TrackTransferFileTypeExcludeFilter, Button_Ok);
  setTabOrder(Button_Ok, Button_Cancel);
  setTabOrder(Button_Cancel, ButtonResetConfirmations);

  // Both buttons close the dialog, and done then writes the controls back in either case.
  connect(Button_Ok, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  connect(Button_Cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  // The reset takes effect on the click itself, and neither OK nor Cancel changes it.
  connect(ButtonResetConfirmations, &QPushButton::clicked, this, [this] {
    if (fUCM) fUCM->ResetState();
  });

  // Clearing fUCM when the manager is destroyed keeps the reset button and the destructor from
  // using it afterwards.
  if (fUCM) fUCMDestroying = fUCM->GetOnDestroying().AddHandler([this](void*) { fUCM = nullptr; });
}

TForm_Options::~TForm_Options() {
  // The handler is removed only while the manager is still alive. If the manager is gone, fUCM is
  // already null and nothing is removed.
  if (fUCM) fUCM->GetOnDestroying().RemoveHandler(fUCMDestroying);
}

// A left-button release on either label toggles its check box and is consumed. Every other event
// goes to the base filter.
bool TForm_Options::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
    if (AWatched == Label_DetailedTransferLogging) {
      CheckBox_DetailedTransferLogging->toggle();
      return true;
    }
    if (AWatched == Label_EnableDebugViewer) {
      CheckBox_EnableDebugViewer->toggle();
      return true;
    }
  }
  return TForm_Base::eventFilter(AWatched, AEvent);
}

void TForm_Options::showEvent(QShowEvent* AEvent) {
  // Without fOptions, the controls keep their constructor defaults.
  if (fOptions) {
    // A level outside the combo's range, such as -1 or 7 with four items, is reset to 0 in
    // fOptions itself, not only in the control.
    if (fOptions->fDebugLoggingLevel < 0 ||
        fOptions->fDebugLoggingLevel >= ComboBox_DebugLoggingLevel->count())
      fOptions->fDebugLoggingLevel = 0;
    ComboBox_DebugLoggingLevel->setCurrentIndex(fOptions->fDebugLoggingLevel);
    CheckBox_DetailedTransferLogging->setChecked(fOptions->fDetailedTransferLogging);
    CheckBox_EnableDebugViewer->setChecked(fOptions->fEnableDebugViewer);
    Edit_TrackTransferFileTypeFilter->setText(QString::fromStdString(fOptions->fTransferFileTypeFilter));
    Edit_TrackTransferFileTypeExcludeFilter->setText(
        QString::fromStdString(fOptions->fTransferFileTypeExcludeFilter));
  }
  TForm_Base::showEvent(AEvent);
}

void TForm_Options::done(int AResult) {
  // Every close hands the controls back; only the caller decides whether they are saved.
  if (fOptions) {
    fOptions->fDebugLoggingLevel = ComboBox_DebugLoggingLevel->currentIndex();
    fOptions->fDetailedTransferLogging = CheckBox_DetailedTransferLogging->isChecked();
    fOptions->fEnableDebugViewer = CheckBox_EnableDebugViewer->isChecked();
    // Both filters are stored trimmed, so "  *.mp3 " is saved as "*.mp3" and a text of only spaces
    // is saved empty.
    fOptions->fTransferFileTypeFilter = Edit_TrackTransferFileTypeFilter->text().trimmed().toStdString();
    fOptions->fTransferFileTypeExcludeFilter =
        Edit_TrackTransferFileTypeExcludeFilter->text().trimmed().toStdString();
  }
  TForm_Base::done(AResult);
}
