#include "device/ipod/iPodDeviceChecker.h"

#include <exception>

#include "device/plist/LibPList.h"
#include "foundation/IDebugLog.h"

bool TiPodDeviceChecker::DiskIsiPod(const std::string& APath, const std::shared_ptr<TiPodInquiry>& AInquiry,
                                    const std::shared_ptr<IDebugLog>& ADebugLog, std::string* ADescription) {
  std::string reason;
  try {
    TiPodDeviceInfoExtractor extractor(APath, AInquiry, ADebugLog);
    const std::string xml = extractor.Extract();
    if (xml.empty()) {
      reason = "its disk lists no description";
    } else {
      TPropertyList list;
      list.LoadFromBuffer(xml);
      // The dictionary finds its keys without regard to case.
      TPropertyListNode* guid = nullptr;
      if (list.GetAsDictionary().TryGetValue("FirewireGuid", guid) && !guid->GetAsString().empty()) {
        if (ADescription) *ADescription = xml;
        return true;
      }
      reason = "its description carries no FireWire GUID";
    }
  } catch (const std::exception& E) {
    reason = E.what();
  }
  // Drives are checked at every start: why one is no iPod is worth one line, not one per check
  // (the extractor may have given it already).
  if (ADebugLog && AInquiry && AInquiry->FirstReportFor(APath))
    ADebugLog->WriteLine("Drive " + APath + " is not taken for an iPod: " + reason);
  return false;
}
