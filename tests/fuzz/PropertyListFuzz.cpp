// Property lists as a device or a backup gives them, binary and XML.

#include "FuzzHarness.h"
#include "device/plist/LibPList.h"
#include "device/plist/LibPListApi.h"
#include "platform/TempFiles.h"
#include "tests/fuzz/FuzzSeeds.h"

namespace {

std::vector<fuzz::TSeed> Seeds() {
  TPropertyList list;
  TPropertyListDictionary& dict = list.GetAsDictionary();
  dict.AddString("Device Name", "Kitchen Phone");
  dict.AddUnsignedInteger("Size", 123456789);
  dict.AddBoolean("IsEncrypted", true);
  dict.AddReal("Percent", 12.5);
  dict.AddDate("Last Backup Date", 45000.5);
  dict.AddData("BackupKeyBag")->GetAsData().SetData("\x00\x01\x02\x03", 4);
  TPropertyListArray& array = dict.AddArray("Applications")->GetAsArray();
  array.AddString("com.example.one");
  array.AddDictionary()->GetAsDictionary().AddString("CFBundleIdentifier", "com.example.two");
  const std::string xml = platform::Temp::CreateTempFile(".plist");
  const std::string binary = platform::Temp::CreateTempFile(".plist");
  list.SaveToFileXml(xml);
  list.SaveToFileBinary(binary);
  std::vector<fuzz::TSeed> seeds{{"xml", fuzz::ReadAndRemove(xml)}, {"binary", fuzz::ReadAndRemove(binary)}};

  // One array of 200,000 numbers in the binary form, 2 MB (read item by item by index once 44 s):
  // run once, not mutated.
  TPropertyList numbers;
  TPropertyListArray& longArray = numbers.GetAsDictionary().AddArray("Numbers")->GetAsArray();
  for (uint64_t i = 0; i < 200000; ++i) longArray.AddUnsignedInteger(i);
  const std::string longBinary = platform::Temp::CreateTempFile(".plist");
  numbers.SaveToFileBinary(longBinary);
  seeds.push_back({"an array of 200,000 entries", fuzz::ReadAndRemove(longBinary), false});
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  TLibPListApi api;
  TPropertyListPersist persist(&api);
  return fuzz::Main(argc, argv, "plist", Seeds(), [&](const std::string& AInput) {
    std::unique_ptr<TPropertyListNode> root = persist.LoadFromBuffer(AInput);
    // What loaded can be copied and written again.
    std::unique_ptr<TPropertyListNode> copy = root->Copy();
    persist.FreeNativePropertyList(persist.SaveToNative(*copy));
  });
}
