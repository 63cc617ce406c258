#pragma once
// The view of a running transfer, driven by its transfer controller on the main thread.

#include <cstdint>
#include <string>

#include "foundation/IAsyncTaskProgressView.h"

inline constexpr char IID_IMediaTransferView[] = "{D59F915A-BC19-49AE-A835-407C8E8019F2}";

class IMediaTransferView : public IAsyncTaskProgressView {
 public:
  // The overall bar shows activity without a measure.
  virtual void SetProgressIndeterminate() = 0;
  virtual void SetProgressDeterminate(int32_t APosition, int32_t AMaximum) = 0;
  // The current item's bar.
  virtual void SetStepProgressDeterminate(int32_t APosition, int32_t AMaximum) = 0;
  virtual void SetHelpId(int32_t AIdentifier) = 0;
  // What is being done, and which item.
  virtual void SetStatusTextLine1(const std::string& AText) = 0;
  virtual void SetStatusTextLine2(const std::string& AText) = 0;
  // iTunes shows a dialog that blocks the import.
  virtual void BlockedByiTunesDialog() = 0;
  // iTunes must be closed by the user before the import can go on; returns once it is closed
  // or the user cancelled the transfer.
  virtual void UserMustCloseiTunes() = 0;
};
