// The raw stream of a backup run as the device sends it (names and data blocks of one batch of
// received files), played through the scripted device library. The device closes the run with
// error code 0, or 105 when the input's last byte is odd. A run that does not end well must
// leave no FileMap.plist, and nothing may appear outside the device's folder.

#include <filesystem>

#include "FuzzHarness.h"
#include "backup/MobileDeviceBackup2.h"
#include "device/plist/LibPList.h"
#include "device/plist/LibPListApi.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "tests/device/ios/FakeiMobileDeviceApi.h"
#include "tests/fuzz/FuzzSeeds.h"

namespace {

using fuzz::BE32;
const std::string kUdid = "00008101-000A1B2C3D4E001E";

std::string Name(const std::string& AText) { return BE32(static_cast<uint32_t>(AText.size())) + AText; }
std::string Block(uint8_t ACode, const std::string& AData = {}) {
  return BE32(static_cast<uint32_t>(AData.size()) + 1) + char(ACode) + AData;
}
std::string File(const std::string& ADevicePath, const std::string& ABackupPath, const std::string& AData) {
  return Name(ADevicePath) + Name(kUdid + ABackupPath) + Block(12, AData) + Block(0);
}

plist_t Message(const std::string& AName, const std::function<void(TPropertyListArray&)>& AFill = {}) {
  TPropertyList list(plrntArray);
  list.GetAsArray().AddString(AName);
  if (AFill) AFill(list.GetAsArray());
  return list.SaveToNative();
}

std::vector<fuzz::TSeed> Seeds() {
  TPropertyList planted;
  planted.GetAsDictionary().AddString("/Library/SMS/sms.db", "f");
  const std::string plantedFile = platform::Temp::CreateTempFile(".plist");
  planted.SaveToFileXml(plantedFile);
  const std::string end = BE32(0);
  return {
      {"two files", File("/Library/f", "/f", "abc") + File("/.b/6/Library/SMS/sms.db", "/aa", "sms") + end},
      {"an error block",
       Name("/Library/f") + Name(kUdid + "/f") + Block(12, "ab") + Block(11, "no such file") + end},
      // The device's own FileMap.plist, then an error at the end (odd last byte).
      {"a planted map",
       File("/Library/map", "/FileMap.plist", fuzz::ReadAndRemove(plantedFile)) + end + "\x01"},
      {"an error block of 4 GiB",
       Name("/Library/f") + Name(kUdid + "/f") + BE32(0xFFFFFFFFu) + char(11) + "x"},
      {"an overlong name", BE32(4097) + std::string(64, 'n')},
  };
}

}  // namespace

int main(int argc, char** argv) {
  TLibPListApi plistApi;
  const std::string base = platform::Temp::CreateTempFolder("fuzzbackup");
  return fuzz::Main(argc, argv, "backup2", Seeds(), [&](const std::string& AInput) {
    const std::string root = platform::Temp::CreateTempFolder("root", base);
    const std::string device = root + kUdid + "/";
    TFakeiMobileDeviceApi api;
    api.LockdownValueFor = [](const std::string& ADomain, const std::string& AKey) -> plist_t {
      if (!ADomain.empty() || !AKey.empty()) return nullptr;
      TPropertyList values;
      values.GetAsDictionary().AddString("BuildVersion", "19E258");
      values.GetAsDictionary().AddString("DeviceName", "Phone");
      return values.SaveToNative();
    };
    api.Backup2Incoming = AInput;
    api.Backup2Messages.push_back(Message("DLMessageCreateDirectory", [](auto& A) { A.AddString(kUdid); }));
    api.Backup2Messages.push_back(Message("DLMessageUploadFiles", [&](auto& A) {
      A.AddArray();
      A.AddReal(10);
      A.AddUnsignedInteger(AInput.size());
    }));
    const uint64_t code = !AInput.empty() && (AInput.back() & 1) ? 105 : 0;
    api.Backup2Messages.push_back(Message("DLMessageProcessMessage", [&](auto& A) {
      A.AddDictionary()->GetAsDictionary().AddUnsignedInteger("ErrorCode", code);
    }));
    bool completed = false;
    {
      TMobileDeviceBackup2 client(&api, &plistApi, nullptr);
      client.SetSleep([](uint32_t) {});
      client.SetFreeSpace([](const std::string&) { return std::optional<uint64_t>(1u << 30); });
      completed = client.ExecuteBackup(kUdid, root, {});
    }
    std::error_code error;
    if (!completed && std::filesystem::exists(device + "FileMap.plist", error))
      fuzz::Fail("a run that failed left FileMap.plist");
    for (const auto& entry : std::filesystem::directory_iterator(root))
      if (entry.path().filename() != kUdid) fuzz::Fail("the run wrote outside its device folder");
    platform::Files::RemoveTree(root);
  });
}
