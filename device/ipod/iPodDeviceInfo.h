#pragma once
// The values of a disk-mode iPod's own description, read on first use. Keys compare without
// regard to case. An empty set counts as not read, so every later access tries again.
//
// The drive watch reads the description on its own thread when it recognises the iPod; given
// here, that copy is used, so the first use (on the main thread, when the iPod is added) does not
// repeat the inquiries, each of which may wait seconds for a slow disk.

#include <memory>
#include <string>

#include "device/LazyDeviceValues.h"
#include "device/ipod/iPodDeviceInfoExtractor.h"

class IDebugLog;

class TiPodDeviceInfo : public TLazyDeviceValues {
 public:
  // ADescription: the description already read (the disk is asked when it is empty or unusable).
  TiPodDeviceInfo(std::string ADiskPath, std::shared_ptr<IDebugLog> ADebugLog,
                  std::shared_ptr<TiPodInquiry> AInquiry, std::string ADescription = {});

  std::string GetFireWireGuid() { return GetDeviceValues("firewireguid"); }
  // -1 when the value is not a whole number.
  int GetFamilyId();
  // The drive's mount point as given.
  const std::string& GetDiskPath() const { return fDiskPath; }

 protected:
  // The description read from the drive's disk; nothing when it cannot be read now.
  void LoadValues(TValues& AValues) override;

 private:
  std::string fDiskPath;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<TiPodInquiry> fInquiry;
  std::string fDescription;
};
