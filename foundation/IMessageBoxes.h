#pragma once
// The program's message boxes, for code below the user interface, which implements them.
// Called on the main thread; each returns when the user has closed the box.

#include <string>

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // A warning with an OK button.
  virtual void MessageBoxWarnOK(const std::string& AText) = 0;
};
