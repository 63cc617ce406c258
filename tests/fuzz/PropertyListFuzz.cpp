// Property lists as a device or a backup gives them, binary and XML.

#include "FuzzHarness.h"
#include "device/plist/LibPList.h"
#include "device/plist/LibPListApi.h"
#include "platform/TempFiles.h"
#include "tests/fuzz/FuzzSeeds.h"

namespace {

constexpr int kLongArray = 200000;

// A binary property list whose top object is an array of ACount one-byte integers (0 to 255 over
// and over), references and offsets four bytes wide.
std::string LongBinaryArray(uint32_t ACount) {
  std::string bytes = "bplist00";
  std::vector<uint32_t> offsets;
  offsets.push_back(static_cast<uint32_t>(bytes.size()));
  bytes += '\xAF';  // an array whose length follows as an integer object
  bytes += '\x12';  // a four-byte integer
  bytes += fuzz::BE32(ACount);
  for (uint32_t i = 1; i <= ACount; ++i) bytes += fuzz::BE32(i);
  for (uint32_t i = 0; i < ACount; ++i) {
    offsets.push_back(static_cast<uint32_t>(bytes.size()));
    bytes += '\x10';  // a one-byte integer
    bytes += static_cast<char>(i & 0xFF);
  }
  const uint32_t offsetTable = static_cast<uint32_t>(bytes.size());
  for (const uint32_t offset : offsets) bytes += fuzz::BE32(offset);
  bytes += std::string(6, '\0');
  bytes += '\x04';                                                                    // offset width
  bytes += '\x04';                                                                    // reference width
  bytes += std::string(4, '\0') + fuzz::BE32(static_cast<uint32_t>(offsets.size()));  // objects
  bytes += std::string(8, '\0');                                                      // top object
  bytes += std::string(4, '\0') + fuzz::BE32(offsetTable);
  return bytes;
}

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

  // One array of 200,000 small numbers in the binary form, 2 MB (read item by item by index once
  // 44 s): run once, not mutated. Written here byte by byte, as the library's own writer takes
  // many seconds over so long an array under the address sanitizer.
  seeds.push_back({"an array of 200,000 entries", LongBinaryArray(kLongArray), false});
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  TLibPListApi api;
  TPropertyListPersist persist(&api);
  return fuzz::Main(argc, argv, "plist", Seeds(), [&](const std::string& AInput) {
    // The long seed as it stands must load whole, not merely be refused.
    const bool longSeed = !fuzz::Mutating() && AInput.size() > (1u << 20);
    std::unique_ptr<TPropertyListNode> root;
    try {
      root = persist.LoadFromBuffer(AInput);
    } catch (const std::exception& error) {
      if (longSeed) fuzz::Fail(std::string("the long array was refused: ") + error.what());
      throw;
    }
    // What loaded can be copied and written again. Not for the long seed: the library grows a
    // long array it is given in small steps, which the address sanitizer's reallocation turns into
    // a copy of the whole array at each step (14 s for 200,000 items, against 0.1 s without the
    // sanitizer), and what is timed here is the reading.
    if (longSeed) {
      if (root->NodeType() != plntArray || root->GetAsArray().Count() != kLongArray)
        fuzz::Fail("the long array did not load whole");
      return;
    }
    std::unique_ptr<TPropertyListNode> copy = root->Copy();
    persist.FreeNativePropertyList(persist.SaveToNative(*copy));
  });
}
