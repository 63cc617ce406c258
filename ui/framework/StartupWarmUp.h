#pragma once
// Start-up work that the first windows need but that does not have to run on the main thread:
// loading the font configuration and connecting to the session bus run on threads of their own
// while the main thread builds the application, its services and the first box, and the main
// thread finds them done when its first text and its first shown window ask for them.
//
// Both libraries allow calls from any thread and keep the first result: a load that has not
// ended yet when the main thread asks is waited for or done again there, and a failure is found
// where it was found before; nothing else changes.

#include <thread>

// Loads the font configuration and its caches; make it first, before the application object.
class TFontConfigWarmUp {
 public:
  TFontConfigWarmUp();
  // Waits for the load if it still runs.
  ~TFontConfigWarmUp();
  TFontConfigWarmUp(const TFontConfigWarmUp&) = delete;
  TFontConfigWarmUp& operator=(const TFontConfigWarmUp&) = delete;

 private:
  std::thread fThread;
};

// Connects to the session bus, which the accessibility support asks for when the first window
// is shown; make it once the application object exists, and end it before that object.
class TSessionBusWarmUp {
 public:
  TSessionBusWarmUp();
  // Waits for the connection if it is still being made.
  ~TSessionBusWarmUp();
  TSessionBusWarmUp(const TSessionBusWarmUp&) = delete;
  TSessionBusWarmUp& operator=(const TSessionBusWarmUp&) = delete;

 private:
  std::thread fThread;
};
