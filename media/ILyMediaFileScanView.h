#pragma once
// The window that shows a running media file search: two lines of progress under the task's
// Cancel button. Driven by the scan controller on the main thread.

#include <string>

#include "foundation/IAsyncTaskProgressView.h"

inline constexpr char IID_ILyMediaFileScanView[] = "{70E5413D-A06B-4442-8BF4-4865D456B586}";

class ILyMediaFileScanView : public IAsyncTaskProgressView {
 public:
  virtual void SetStatusTextLine1(const std::string& AText) = 0;
  virtual void SetStatusTextLine2(const std::string& AText) = 0;
};
