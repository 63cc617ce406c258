/*
 * Implements the window base in two modal styles that share fModalResult: a blocking ShowModal
 * over QDialog::exec, marked by fInShowModal, and a loop-free state that BeginShowModal enters,
 * HandleMessage serves and EndShowModal leaves, marked by fIsModal. closeEvent and reject turn a
 * close request into mrCancel according to which style is active. CleanUpModalState undoes the
 * cursor and modality set on entry and hands activation to another window.
 */
#include "ui/framework/FormBase.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QLocale>
#include <QShowEvent>
#include <QTimer>
#include <exception>

#include "ui/framework/Application.h"
#include "ui/framework/UiServices.h"

namespace {

// The window to activate when the one that was active before is gone: the first visible and
// enabled top-level window that does not stay on top, else the first that does.
QWidget* FindTopMostWindow(const QWidget* AExcept) {
  // A stay-on-top window is only kept as a fallback; the loop goes on, and the first ordinary
  // window wins.
  QWidget* firstOnTop = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget == AExcept || !widget->isVisible() || !widget->isEnabled()) continue;
    if (widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
      if (!firstOnTop) firstOnTop = widget;
      continue;
    }
    return widget;
  }
  return firstOnTop;
}

std::string FormatUnits(double AValue, const char* AUnit) {
  QLocale locale;
  // Without grouping, a value such as 1000.00 is not shown as 1,000.00 in locales that group
  // thousands.
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(AValue, 'f', 2).toStdString() + " " + AUnit;
}

}  // namespace

TForm_Base::TForm_Base(QWidget* AOwner) : QDialog(AOwner) {
  fHeartbeat = new QTimer(this);
  fHeartbeat->setInterval(kHeartbeatMs);
}

TForm_Base::~TForm_Base() {
  if (fCursorOverridden) QApplication::restoreOverrideCursor();
}

void TForm_Base::BeginShowModal() {
  QDrag::cancel();
  if (isVisible() || !isEnabled() || fIsModal) throw EInvalidOperation("Cannot make a visible window modal");
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  fIsModal = true;
  bool shown = false;
  try {
    fActiveWindow = QApplication::activeWindow();
    // A busy cursor set by whoever opened us must not hang over the window.
    if (QApplication::overrideCursor()) {
      QApplication::setOverrideCursor(Qt::ArrowCursor);
      fCursorOverridden = true;
    }
    // Application modality keeps input away from every other window, as long as we are shown.
    setWindowModality(Qt::ApplicationModal);
    if (!parentWidget()) CenterWindowOn(this);
    // Set before show(), so the catch hides the window whenever show may have run.
    shown = true;
    show();
    raise();
    activateWindow();
    fModalResult = mrNone;
    fHeartbeat->start();
  } catch (...) {
    // Rollback errors are swallowed so that the original exception is the one rethrown.
    try {
      if (shown) hide();
      CleanUpModalState();
    } catch (...) {
    }
    fIsModal = false;
    fHeartbeat->stop();
    throw;
  }
}

TModalResult TForm_Base::EndShowModal() {
  const TModalResult result = fModalResult;
  if (!fIsModal) return result;
  // When this window no longer has focus, the remembered window is dropped and CleanUpModalState
  // picks one with FindTopMostWindow.
  if (QApplication::activeWindow() != this) fActiveWindow = nullptr;
  // Hide and cleanup are both attempted even if one throws; the first error is rethrown after the
  // flags are reset.
  std::exception_ptr error;
  try {
    hide();
  } catch (...) {
    error = std::current_exception();
  }
  try {
    CleanUpModalState();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  fIsModal = false;
  fHeartbeat->stop();
  if (error) std::rethrow_exception(error);
  return result;
}

void TForm_Base::CleanUpModalState() {
  if (fCursorOverridden) {
    fCursorOverridden = false;
    QApplication::restoreOverrideCursor();
  }
  setWindowModality(Qt::NonModal);
  QWidget* target = fActiveWindow.data();
  if (!target || !target->isVisible() || !target->isEnabled()) target = FindTopMostWindow(this);
  fActiveWindow = nullptr;
  if (target) target->activateWindow();
}

void TForm_Base::HandleMessage() {
  // The heartbeat's ticks bound the WaitForMoreEvents wait; it is started here only when
  // BeginShowModal has not already started it.
  const bool ownHeartbeat = !fHeartbeat->isActive();
  if (ownHeartbeat) fHeartbeat->start();
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (ownHeartbeat) fHeartbeat->stop();
  if (TLyApplication::Terminated()) {
    fModalResult = mrCancel;
  } else if (fModalResult != mrNone && !CloseQuery()) {
    fModalResult = mrNone;
  }
}

void TForm_Base::showEvent(QShowEvent* AEvent) {
  // After the dialog's own placement (sized to its contents, centred on its owner): a window
  // larger than the screen, or one reaching past its edge, would hide its title bar or buttons.
  QDialog::showEvent(AEvent);
  if (isWindow() && !AEvent->spontaneous()) FitWindowOnScreen(this);
}

TModalResult TForm_Base::ShowModal() {
  if (isVisible() || fIsModal) throw EInvalidOperation("Cannot make a visible window modal");
  fModalResult = mrNone;
  fInShowModal = true;
  struct TLeave {
    bool& Flag;
    ~TLeave() { Flag = false; }
  } leave{fInShowModal};
  if (!parentWidget()) CenterWindowOn(this);
  exec();
  // A window closed without a result leaves mrNone, which is reported as mrCancel.
  if (fModalResult == mrNone) fModalResult = mrCancel;
  return fModalResult;
}

void TForm_Base::SetModalResult(TModalResult AValue) {
  fModalResult = AValue;
  // Only mrOk ends exec as Accepted; every other result ends it as Rejected, while fModalResult
  // keeps the exact value.
  if (fInShowModal && AValue != mrNone) done(AValue == mrOk ? QDialog::Accepted : QDialog::Rejected);
}

void TForm_Base::closeEvent(QCloseEvent* AEvent) {
  if (fIsModal) {
    AEvent->ignore();
    fModalResult = mrCancel;
    return;
  }
  QDialog::closeEvent(AEvent);
}

void TForm_Base::reject() {
  if (fIsModal) {
    fModalResult = mrCancel;
    return;
  }
  // Escape or the close box during ShowModal records mrCancel unless a result was already set.
  if (fInShowModal && fModalResult == mrNone) fModalResult = mrCancel;
  QDialog::reject();
}

std::string TForm_Base::GetByteCountAsDisplayString(int64_t ACount) {
  if (ACount == 1) return "1 byte";
  if (ACount < 1024) return std::to_string(ACount) + " bytes";
  // For 1536: 1536 / 1024 = 1.5, below 1024, so the answer is "1.50 KB" with the locale's decimal
  // separator.
  double value = static_cast<double>(ACount) / 1024.0;
  if (value < 1024.0) return FormatUnits(value, "KB");
  value /= 1024.0;
  if (value < 1024.0) return FormatUnits(value, "MB");
  value /= 1024.0;
  if (value < 1024.0) return FormatUnits(value, "GB");
  return FormatUnits(value / 1024.0, "TB");
}
