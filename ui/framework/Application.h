#pragma once
// The program's application object.
//
// It is the one place where an exception that escaped an event handler is caught: the report
// goes through the exception reporter (and so into the log) and the event loop goes on. The
// same path takes failures of queued main-thread calls. It also knows whether the program is
// terminating, which the modal progress windows test while they pump events.

#include <QApplication>
#include <exception>

class TLyApplication : public QApplication {
  Q_OBJECT
 public:
  // Creates the application with the built-in "Windows" style (a configured theme replaces it
  // before the first window is made).
  TLyApplication(int& argc, char** argv);
  ~TLyApplication() override;

  bool notify(QObject* AReceiver, QEvent* AEvent) override;

  // Marks the program as terminating and leaves the event loop.
  static void Terminate();
  // Marks the program as terminating, leaving the event loop to whoever ends it.
  static void SetTerminating();
  static bool Terminated();
  // Clears the mark (a new run of the event loop).
  static void ResetTerminated();

  // Reports an exception that nothing else handled; never raises.
  static void HandleException(std::exception_ptr AException) noexcept;
};
