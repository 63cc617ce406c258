#include "device/ipod/iPodDeviceInfo.h"

#include <charconv>
#include <exception>

#include "device/plist/LibPList.h"
#include "foundation/IDebugLog.h"

TiPodDeviceInfo::TiPodDeviceInfo(std::string ADiskPath, std::shared_ptr<IDebugLog> ADebugLog,
                                 std::shared_ptr<TiPodInquiry> AInquiry)
    : fDiskPath(std::move(ADiskPath)), fDebugLog(std::move(ADebugLog)), fInquiry(std::move(AInquiry)) {}

int TiPodDeviceInfo::GetFamilyId() {
  const std::string text = GetDeviceValues("familyid");
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && next == end && !text.empty() ? value : -1;
}

void TiPodDeviceInfo::LoadValues(TValues& AValues) {
  std::string xml;
  try {
    TiPodDeviceInfoExtractor extractor(fDiskPath, fInquiry, fDebugLog);
    xml = extractor.Extract();
  } catch (const std::exception&) {
    return;  // not readable now; the next access asks again
  }
  try {
    TPropertyList list;
    list.LoadFromBuffer(xml);
    std::map<std::string, std::string> values;
    TPropertyList::ExportScalarValues(list, values);
    AValues.insert(values.begin(), values.end());
  } catch (const std::exception& E) {
    AValues.clear();
    if (fDebugLog) fDebugLog->WriteException(E, true, true);
  }
}
