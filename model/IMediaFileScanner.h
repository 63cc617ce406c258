#pragma once
// Search of a device folder for playable media files. Declared here because the device side
// holds one per simulated device and its music loader runs it; the implementation lives with
// the media code.

#include <string>

#include "model/LyDiscoveredMediaFiles.h"

inline constexpr char IID_IMediaFileScanner[] = "{4383AACA-590C-4022-A3BC-5BD03A410C83}";

class IMediaFileScanner {
 public:
  virtual ~IMediaFileScanner() = default;
  // Set once Cancel was called; never cleared, so a scanner serves one run.
  virtual bool GetCancelled() = 0;
  // Both texts may be read from another thread while Execute runs.
  virtual std::string GetCurrentItemName() = 0;
  virtual std::string GetCurrentTask() = 0;
  virtual void Cancel() = 0;
  // Scans APath on the scanner's device (with subfolders when ARecurse) and replaces the
  // content of AItems with one record per playable file. Runs on the calling thread; a
  // cancelled run ends with EAbort.
  virtual void Execute(const std::string& APath, bool ARecurse, TLyDiscoveredMediaFileInfoList& AItems) = 0;
};
