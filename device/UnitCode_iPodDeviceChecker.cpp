/*
 * Decides whether a mounted disk is a disk-mode iPod. It extracts the drive's own description,
 * parses it as a property list, and requires a non-empty FirewireGuid entry in that list's
 * dictionary.
 */
#include "device/UnitCode_iPodDeviceChecker.h"

#include <exception>

#include "device/UnitCode_LibPList.h"

bool TiPodDeviceChecker::DiskIsiPod(const std::string& APath, const std::shared_ptr<TiPodInquiry>& AInquiry,
                                    const std::shared_ptr<IDebugLog>& ADebugLog) {
  // Any exception from extraction, parsing or lookup yields false instead of leaving this method.
  try {
    TiPodDeviceInfoExtractor extractor(APath, AInquiry, ADebugLog);
    const std::string xml = extractor.Extract();
    if (xml.empty()) return false;
    TPropertyList list;
    list.LoadFromBuffer(xml);
    // The dictionary finds its keys without regard to case.
    TPropertyListNode* guid = nullptr;
    if (!list.GetAsDictionary().TryGetValue("FirewireGuid", guid)) return false;
    return !guid->GetAsString().empty();
  } catch (const std::exception&) {
    return false;
  }
}
