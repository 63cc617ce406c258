/*
 * Builds every message box on the main thread. MessageBox hands the work to the main thread
 * through Synchronize. ShowOnMainThread turns the TMsgDlgButtons set into push buttons through the
 * kButtons table, makes the cancel button the escape button and maps the clicked control back to
 * its TModalResult. A text too tall for the screen is moved into a scroll area first.
 * OpenWithDesktopOrSay warns at once about failures it sees immediately, and it warns later,
 * through a queued box, when the opener process fails.
 */
#include "ui/framework/MessageBoxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "ui/framework/Application.h"
#include "ui/framework/UiServices.h"

namespace {

// One row of the button table. The role decides where QMessageBox places the button for the
// platform's style.
struct TButtonEntry {
  const char* Name;
  const char* Caption;
  TModalResult Result;
  QMessageBox::ButtonRole Role;
};

// In TMsgDlgBtn order.
const TButtonEntry kButtons[kMsgDlgButtonCount] = {
    {"Yes", "Yes", mrYes, QMessageBox::YesRole},
    {"No", "No", mrNo, QMessageBox::NoRole},
    {"OK", "OK", mrOk, QMessageBox::AcceptRole},
    {"Cancel", "Cancel", mrCancel, QMessageBox::RejectRole},
    {"Abort", "Abort", mrAbort, QMessageBox::RejectRole},
    {"Retry", "Retry", mrRetry, QMessageBox::AcceptRole},
    {"Ignore", "Ignore", mrIgnore, QMessageBox::AcceptRole},
    {"All", "All", mrAll, QMessageBox::YesRole},
    {"NoToAll", "No To All", mrNoToAll, QMessageBox::NoRole},
    {"YesToAll", "Yes To All", mrYesToAll, QMessageBox::YesRole},
    {"Help", "Help", mrHelp, QMessageBox::HelpRole},
    {"Close", "Close", mrClose, QMessageBox::RejectRole},
};

// mtCustom and any value not listed give no icon.
QMessageBox::Icon IconOf(TMsgDlgType AType) {
  switch (AType) {
    case mtWarning:
      return QMessageBox::Warning;
    case mtError:
      return QMessageBox::Critical;
    case mtInformation:
      return QMessageBox::Information;
    case mtConfirmation:
      return QMessageBox::Question;
    case mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

// mtCustom takes the application's display name as its title.
QString TitleOf(TMsgDlgType AType) {
  switch (AType) {
    case mtWarning:
      return QStringLiteral("Warning");
    case mtError:
      return QStringLiteral("Error");
    case mtInformation:
      return QStringLiteral("Information");
    case mtConfirmation:
      return QStringLiteral("Confirm");
    case mtCustom:
      break;
  }
  return QGuiApplication::applicationDisplayName();
}

// The button that answers a close without a button: Cancel, else No, else OK.
TMsgDlgBtn CancelButtonOf(TMsgDlgButtons AButtons) {
  if (AButtons.Contains(mbCancel)) return mbCancel;
  if (AButtons.Contains(mbNo)) return mbNo;
  // OK is answered even when the set lacks it, and callers then fall back to mrCancel. Example:
  // {Yes, All} gives OK, which is absent, so the box has no escape button.
  return mbOK;
}

// A text taller than the screen leaves room for (a copy's reasons, one a line) scrolls inside
// the box, so that the box and its buttons stay on the screen. The box's text stays the whole text.
void FitTextToScreen(QMessageBox& ABox) {
  // QMessageBox names its text label qt_msgbox_label. Without that label, a grid layout or a
  // screen, the box is left as it is.
  auto* label = ABox.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grid = qobject_cast<QGridLayout*>(ABox.layout());
  const QScreen* screen = ABox.screen() ? ABox.screen() : QGuiApplication::primaryScreen();
  if (!label || !grid || !screen) return;
  const QRect available = screen->availableGeometry();
  // The title, the buttons, the margins and the window frame take the rest.
  const int maxHeight = available.height() / 2;
  const int maxWidth = available.width() * 3 / 4;
  const QFontMetrics metrics(label->font());
  // A height of 1 << 20 leaves the height unbounded, so the rectangle is the text's full wrapped
  // size at the width limit.
  const QRect natural = metrics.boundingRect(QRect(0, 0, maxWidth, 1 << 20), Qt::TextWordWrap, label->text());
  // Example: with 1000 pixels of available height, only a text taller than 500 pixels moves into a
  // scroll area.
  if (natural.height() <= maxHeight) return;
  const int index = grid->indexOf(label);
  if (index < 0) return;
  int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
  // The label's cell is read before the label is removed, so the scroll area can take exactly its
  // place.
  grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
  grid->removeWidget(label);
  // Parented to the box, the area is freed with it. setWidget moves the label into the area.
  auto* area = new QScrollArea(&ABox);
  area->setObjectName(QStringLiteral("MessageTextArea"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(label);
  area->setFixedHeight(maxHeight);
  area->setMinimumWidth(
      std::min(maxWidth, natural.width() + area->verticalScrollBar()->sizeHint().width() + 8));
  grid->addWidget(area, row, column, rowSpan, columnSpan);
}

TModalResult ShowOnMainThread(const std::string& AText, TMsgDlgType AType, TMsgDlgButtons AButtons,
                              TMsgDlgBtn ADefaultButton) {
  // The program is ending: nothing is asked any more, and the answer is that of a closed box.
  if (TLyApplication::Terminated()) {
    const TMsgDlgBtn cancelButton = CancelButtonOf(AButtons);
    // Example: {Yes, No} answers mrNo without showing anything.
    return AButtons.Contains(cancelButton) ? kButtons[cancelButton].Result : mrCancel;
  }
  QMessageBox box(IconOf(AType), TitleOf(AType), QString::fromStdString(AText), QMessageBox::NoButton,
                  GetApplicationMainForm());
  // Plain text keeps characters such as "<" in paths or reasons from being read as markup.
  box.setTextFormat(Qt::PlainText);
  // Runs before any buttons are added, since it only moves the text label.
  FitTextToScreen(box);
  // Indexed by TMsgDlgBtn. A slot stays null for a button not in the set.
  QPushButton* buttons[kMsgDlgButtonCount] = {};
  const TMsgDlgBtn cancelButton = CancelButtonOf(AButtons);
  for (int index = 0; index < kMsgDlgButtonCount; ++index) {
    const auto button = static_cast<TMsgDlgBtn>(index);
    if (!AButtons.Contains(button)) continue;
    const TButtonEntry& entry = kButtons[index];
    QPushButton* control = box.addButton(QString::fromLatin1(entry.Caption), entry.Role);
    control->setObjectName(QString::fromLatin1(entry.Name));
    control->setToolTip(QString::fromLatin1(entry.Caption));
    buttons[index] = control;
    // Esc and closing the window then answer as this button.
    if (button == cancelButton) box.setEscapeButton(control);
  }
  // A default button that is not in the set leaves the box without a chosen default.
  if (QPushButton* defaultControl = buttons[ADefaultButton]) {
    box.setDefaultButton(defaultControl);
    defaultControl->setFocus();
  }
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  for (int index = 0; index < kMsgDlgButtonCount; ++index)
    if (buttons[index] && buttons[index] == clicked) return kButtons[index].Result;
  // Reached when no shown button matched. The answer is the cancel button's result if that button
  // is shown, else mrCancel.
  return buttons[cancelButton] ? kButtons[cancelButton].Result : mrCancel;
}

}  // namespace

// These index the table by enum value, so the argument must be one of the twelve TMsgDlgBtn
// values.
const char* MsgDlgButtonName(TMsgDlgBtn AButton) { return kButtons[AButton].Name; }
const char* MsgDlgButtonCaption(TMsgDlgBtn AButton) { return kButtons[AButton].Caption; }
TModalResult MsgDlgButtonResult(TMsgDlgBtn AButton) { return kButtons[AButton].Result; }

TModalResult MessageBox(const std::string& AText, TMsgDlgType AType, TMsgDlgButtons AButtons,
                        TMsgDlgBtn ADefaultButton) {
  TModalResult result = mrNone;
  // The lambda writes result by reference. This relies on Synchronize returning only once the box
  // has been answered.
  platform::MainThread::Synchronize(
      [&] { result = ShowOnMainThread(AText, AType, AButtons, ADefaultButton); });
  return result;
}

void MessageBoxErrorOK(const std::string& AText) { MessageBox(AText, mtError, {mbOK}, mbOK); }

TModalResult MessageBoxConfirmYesNo(const std::string& AText, TMsgDlgBtn ADefaultButton) {
  return MessageBox(AText, mtConfirmation, {mbYes, mbNo}, ADefaultButton);
}

void MessageBoxInfoOK(const std::string& AText) { MessageBox(AText, mtInformation, {mbOK}, mbOK); }

TModalResult MessageBoxWarnYesNo(const std::string& AText, TMsgDlgBtn ADefaultButton) {
  return MessageBox(AText, mtWarning, {mbYes, mbNo}, ADefaultButton);
}

void MessageBoxWarnOK(const std::string& AText) { MessageBox(AText, mtWarning, {mbOK}, mbOK); }

bool OpenWithDesktopOrSay(const std::string& ATarget, std::shared_ptr<IDebugLog> ALog) {
  // Runs when the opener ends, and status 0 means success. The target and the log are captured by
  // value because the callback outlives this call. The box is queued to the main thread rather
  // than shown in place.
  auto onEnded = [ATarget, ALog](int AStatus) {
    if (AStatus == 0) return;
    const std::string text = platform::Processes::DesktopOpenFailedText(ATarget, AStatus);
    if (ALog) ALog->WriteLine(text);
    platform::MainThread::Queue([text] { MessageBoxWarnOK(text); });
  };
  std::string text;
  // Only failures seen at once reach the code below. Later ones go through onEnded.
  switch (platform::Processes::OpenWithDesktopChecked(ATarget, onEnded)) {
    case platform::Processes::TDesktopOpen::Opened:
      return true;
    case platform::Processes::TDesktopOpen::TargetMissing:
      text = "The file \"" + ATarget + "\" does not exist.";
      break;
    case platform::Processes::TDesktopOpen::NoOpener:
      text =
          "\"" + ATarget +
          "\" cannot be opened: no program to open it is installed (xdg-open, from the package xdg-utils).";
      break;
  }
  if (ALog) ALog->WriteLine(text);
  MessageBoxWarnOK(text);
  return false;
}
