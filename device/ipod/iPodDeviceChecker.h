#pragma once
// Whether a drive holds a disk-mode iPod: its description carries a non-empty FireWire GUID.

#include <memory>
#include <string>

#include "device/ipod/iPodDeviceInfoExtractor.h"

class IDebugLog;

class TiPodDeviceChecker {
 public:
  // Any failure on the way (no disk to ask, no answer, no property list, no key) answers no,
  // and the log says why, once per drive.
  // ADescription, when given, receives the description read for an iPod.
  static bool DiskIsiPod(const std::string& APath, const std::shared_ptr<TiPodInquiry>& AInquiry,
                         const std::shared_ptr<IDebugLog>& ADebugLog, std::string* ADescription = nullptr);
};
