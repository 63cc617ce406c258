#pragma once
// The window that shows the copy of a playable item and offers Cancel. The user interface
// installs a maker of such windows at start-up; without one copies run without a window and
// cannot be cancelled.

#include <functional>
#include <memory>
#include <string>

#include "foundation/LyProgress.h"

class IPlayableCopyProgressWindow {
 public:
  virtual ~IPlayableCopyProgressWindow() = default;
  // The sink the copying thread reports to; callable from any thread.
  virtual std::shared_ptr<ILyProgress> Progress() = 0;
  // Shows the window modally without a loop of its own (main thread).
  virtual void Show() = 0;
  // Lets the window handle what is pending (repaints, the Cancel button); the main thread calls
  // it over and over while it waits for the copy.
  virtual void HandleMessages() = 0;
  // Ends the modal display (main thread). The window is freed with the object.
  virtual void Close() = 0;
};

// Makes a window with Cancel allowed, ATask on its task line and AItem on its item line.
using TPlayableCopyProgressWindowMaker = std::function<std::unique_ptr<IPlayableCopyProgressWindow>(
    const std::string& ATask, const std::string& AItem)>;

// An empty maker removes the installed one.
void SetPlayableCopyProgressWindowMaker(TPlayableCopyProgressWindowMaker AMaker);
// A window from the installed maker, or one that shows nothing and is never cancelled.
std::unique_ptr<IPlayableCopyProgressWindow> MakePlayableCopyProgressWindow(const std::string& ATask,
                                                                            const std::string& AItem);
