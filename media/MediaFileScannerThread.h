#pragma once
// The media file search of a whole device on a thread of its own, watched by the scan controller
// from the main thread. Held through IMediaFileScannerTask; the last reference frees it.

#include <memory>
#include <string>

#include "foundation/IAsyncTask.h"
#include "foundation/InterfacedThread.h"
#include "model/IMediaFileScanner.h"
#include "model/LyDevice.h"

inline constexpr char IID_IMediaFileScannerTask[] = "{8E9D2C11-7C60-4F97-9886-EA91ADC291F1}";

class IMediaFileScannerTask : public IAsyncTask {
 public:
  virtual std::string GetCurrentItemName() = 0;
  virtual std::string GetCurrentTask() = 0;
};

class TMediaFileScannerThread : public TIntefacedThread, public IMediaFileScannerTask {
 public:
  // Not started; StartTask starts it. ADevice and AItems are not owned and outlive the run.
  // Make it with std::make_shared.
  TMediaFileScannerThread(TLyDevice* ADevice, TLyDiscoveredMediaFileInfoList* AItems,
                          std::shared_ptr<IMediaFileScanner> AScanner);

  bool GetTaskCancelled() const override { return fScanner->GetCancelled(); }
  // True once the run has ended, also after a failure.
  bool GetTaskFinished() const override { return Finished(); }
  void StartTask() override { Start(); }
  void CancelTask() override { fScanner->Cancel(); }
  std::string GetCurrentItemName() override { return fScanner->GetCurrentItemName(); }
  std::string GetCurrentTask() override { return fScanner->GetCurrentTask(); }

 protected:
  // Scans the whole media area of the device (mounted first), from its root, into the list. A
  // failure or a cancel ends the thread quietly (kept as its FatalException).
  void Execute() override;

 private:
  TLyDevice* fDevice;
  std::shared_ptr<IMediaFileScanner> fScanner;
  TLyDiscoveredMediaFileInfoList* fItems;
};
