/*
 * Loads an iPod's description values on demand. A description handed in at construction is parsed
 * first, and the drive's disk is asked through the extractor only when that copy yields nothing.
 */
#include "device/ipod/iPodDeviceInfo.h"

#include <charconv>
#include <exception>

#include "device/plist/LibPList.h"
#include "foundation/IDebugLog.h"

TiPodDeviceInfo::TiPodDeviceInfo(std::string ADiskPath, std::shared_ptr<IDebugLog> ADebugLog,
                                 std::shared_ptr<TiPodInquiry> AInquiry, std::string ADescription)
    : fDiskPath(std::move(ADiskPath)),
      fDebugLog(std::move(ADebugLog)),
      fInquiry(std::move(AInquiry)),
      fDescription(std::move(ADescription)) {}

int TiPodDeviceInfo::GetFamilyId() {
  const std::string text = GetDeviceValues("familyid");
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  // Only a non-empty text that parses whole counts: "12" gives 12, while "12a" or "" give -1.
  return error == std::errc() && next == end && !text.empty() ? value : -1;
}

void TiPodDeviceInfo::LoadValues(TValues& AValues) {
  const auto parse = [&](const std::string& AXml) {
    try {
      TPropertyList list;
      list.LoadFromBuffer(AXml);
      std::map<std::string, std::string> values;
      TPropertyList::ExportScalarValues(list, values);
      AValues.insert(values.begin(), values.end());
    } catch (const std::exception& E) {
      // A description that does not parse leaves the set empty, including any values put in
      // earlier, so it counts as not read.
      AValues.clear();
      if (fDebugLog) fDebugLog->WriteException(E, true, true);
    }
  };
  // The copy read at recognition serves once; when it gives nothing the disk is asked.
  const std::string kept = std::move(fDescription);
  // A moved-from string has no set value; clearing it makes sure the kept copy is never parsed a
  // second time.
  fDescription.clear();
  if (!kept.empty()) {
    parse(kept);
    if (!AValues.empty()) return;
  }
  std::string xml;
  try {
    TiPodDeviceInfoExtractor extractor(fDiskPath, fInquiry, fDebugLog);
    xml = extractor.Extract();
  } catch (const std::exception&) {
    return;  // not readable now; the next access asks again
  }
  parse(xml);
}
