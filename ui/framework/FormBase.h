#pragma once
// The base of most of the program's windows.
//
// Besides the ordinary blocking ShowModal it has a modal display that runs no nested event loop:
// the caller begins the modal state with BeginShowModal, keeps its own loop (a task controller,
// a background completion, a splash phase), gives the user interface its turns with
// HandleMessage and ends the modal state with EndShowModal. While that modal state lasts, the
// window cannot be closed by the user: the close box and Escape only set the modal result
// (mrCancel), which the owner's loop may look at; the window stays until EndShowModal.

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ui/framework/ModalResults.h"

class QTimer;

// A window operation that is not allowed in the window's present state.
class EInvalidOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TForm_Base : public QDialog {
  Q_OBJECT
 public:
  // How often a waiting HandleMessage wakes up at the latest, so the polls of the caller's loop
  // keep their pace when no input arrives.
  static constexpr int kHeartbeatMs = 10;

  explicit TForm_Base(QWidget* AOwner = nullptr);
  ~TForm_Base() override;

  // Enters the modal state and shows the window; returns at once. Raises EInvalidOperation
  // ("Cannot make a visible window modal") for a visible, disabled or already modal window.
  void BeginShowModal();
  // Returns the modal result as it was on entry, hides the window and leaves the modal state.
  // Outside the modal state it only returns the modal result.
  virtual TModalResult EndShowModal();
  // Processes the pending events (waiting up to kHeartbeatMs for one when there are none). Then,
  // when the program is terminating, sets the modal result to mrCancel; otherwise, when a modal
  // result is set, asks CloseQuery, which may take it back. The window stays visible either way.
  void HandleMessage();
  bool IsModal() const { return fIsModal; }

  // Blocking modal display with its own event loop; returns the modal result (mrCancel when the
  // window was closed without one).
  TModalResult ShowModal();
  TModalResult ModalResult() const { return fModalResult; }
  // Sets the modal result; inside ShowModal a result other than mrNone closes the window.
  void SetModalResult(TModalResult AValue);

  // "1 byte", "%d bytes", then "%.2f KB", "MB", "GB" and "TB" at each further 1024 (strictly
  // below 1024 stays in the unit), two decimals with the user's decimal separator.
  static std::string GetByteCountAsDisplayString(int64_t ACount);

 protected:
  // Whether the window may close now (asked when a close was requested during the modal state).
  virtual bool CloseQuery() { return true; }

  void closeEvent(QCloseEvent* AEvent) override;
  void reject() override;
  // A window of this kind opens within the available area of its screen (FitWindowOnScreen).
  void showEvent(QShowEvent* AEvent) override;

 private:
  void CleanUpModalState();

  bool fIsModal = false;
  bool fInShowModal = false;
  TModalResult fModalResult = mrNone;
  QPointer<QWidget> fActiveWindow;  // active when the modal state began
  bool fCursorOverridden = false;
  QTimer* fHeartbeat = nullptr;
};
