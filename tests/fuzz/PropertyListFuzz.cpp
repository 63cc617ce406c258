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

// A binary property list of AObjects, the first the top one; references and offsets four bytes
// wide.
std::string BinaryFromObjects(const std::vector<std::string>& AObjects) {
  std::string bytes = "bplist00";
  std::vector<uint32_t> offsets;
  for (const std::string& object : AObjects) {
    offsets.push_back(static_cast<uint32_t>(bytes.size()));
    bytes += object;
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

// One dictionary of 1,000 keys whose values all refer to one text of 100,000 bytes: 113 KB that
// a reader copying the text for each value expands to 100 MB.
std::string SharedText() {
  constexpr uint32_t kKeys = 1000;
  std::string dictionary = "\xDF\x11";  // a dictionary whose count follows as a two-byte integer
  dictionary += static_cast<char>(kKeys >> 8);
  dictionary += static_cast<char>(kKeys & 0xFF);
  for (uint32_t i = 0; i < kKeys; ++i) dictionary += fuzz::BE32(1 + i);      // the keys
  for (uint32_t i = 0; i < kKeys; ++i) dictionary += fuzz::BE32(1 + kKeys);  // the one text
  std::vector<std::string> objects{dictionary};
  for (uint32_t i = 0; i < kKeys; ++i) {
    const std::string key = "key" + std::to_string(1000 + i);
    objects.push_back(static_cast<char>(0x50 | key.size()) + key);  // a short ASCII text
  }
  objects.push_back("\x5F\x12" + fuzz::BE32(100000) + std::string(100000, 't'));
  return BinaryFromObjects(objects);
}

// A binary property list of AObjects, the first the top one; references one byte wide, so at
// most 256 objects.
std::string BinaryFromSmallObjects(const std::vector<std::string>& AObjects) {
  std::string bytes = BinaryFromObjects(AObjects);
  bytes[bytes.size() - 32 + 7] = '\x01';
  return bytes;
}

// An array of 100,000 references to one array of seven numbers: 100 KB that expands to 800,000
// nodes (an array of 1 MB once took 2.3 GB and 7.5 s).
std::string SharedArray() {
  constexpr uint32_t kCount = 100000;
  std::string top = "\xAF\x12" + fuzz::BE32(kCount) + std::string(kCount, '\x01');
  return BinaryFromSmallObjects({top, "\xA7" + std::string(7, '\x02'), std::string("\x10\x01", 2)});
}

// A dictionary of 100,000 entries that all name one key of 100 bytes: 200 KB whose entries each
// copy the key (4.5 s under the address sanitizer for 200,000).
std::string SharedKey() {
  constexpr uint32_t kCount = 100000;
  std::string dictionary =
      "\xDF\x12" + fuzz::BE32(kCount) + std::string(kCount, '\x01') + std::string(kCount, '\x02');
  return BinaryFromSmallObjects(
      {dictionary, "\x5F\x10\x64" + std::string(100, 'k'), std::string("\x10\x01", 2)});
}

// XML arrays nested ALevels deep behind a quoted value holding ">" and a comment's start, which
// a nesting check ending tags at the first ">" took for one long comment: 300,000 levels (4.5 MB)
// built a tree whose freeing overflowed the stack.
std::string HiddenXmlNesting(int ALevels) {
  std::string text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array x=\"><!--\">";
  text.reserve(static_cast<std::size_t>(ALevels) * 15 + 100);
  for (int i = 2; i < ALevels; ++i) text += "<array>";
  text += "<array y=\"-->\">";
  for (int i = 0; i < ALevels; ++i) text += "</array>";
  return text + "</plist>\n";
}

std::vector<fuzz::TSeed> Seeds(const std::string& ALongArray, const std::string& ASharedText) {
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
  seeds.push_back({"an array of 200,000 entries", ALongArray, false});
  // Once 293 MiB, and 4.9 s and 655 MiB under the address sanitizer: refused, not mutated.
  seeds.push_back({"1,000 values sharing one text of 100,000 bytes", ASharedText, false});
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  TLibPListApi api;
  TPropertyListPersist persist(&api);
  // The crafted seeds are known by their bytes, whatever else is given to run.
  const std::string longArray = LongBinaryArray(kLongArray), sharedText = SharedText();
  const std::string sharedArray = SharedArray(), sharedKey = SharedKey();
  const std::string hiddenNesting = HiddenXmlNesting(300000);
  std::vector<fuzz::TSeed> seeds = Seeds(longArray, sharedText);
  seeds.push_back({"100,000 references to one array", sharedArray, false});
  seeds.push_back({"100,000 entries naming one key", sharedKey, false});
  seeds.push_back({"300,000 levels hidden behind a quoted value", hiddenNesting, false});
  return fuzz::Main(argc, argv, "plist", std::move(seeds), [&](const std::string& AInput) {
    // The long seed as it stands must load whole, not merely be refused; the shared text must be
    // refused for its size.
    const bool longSeed = AInput == longArray;
    std::unique_ptr<TPropertyListNode> root;
    try {
      root = persist.LoadFromBuffer(AInput);
    } catch (const std::exception& error) {
      if (longSeed) fuzz::Fail(std::string("the long array was refused: ") + error.what());
      if (AInput == sharedArray && std::string(error.what()) != "Property list too large")
        fuzz::Fail(std::string("the shared array was refused for another reason: ") + error.what());
      if (AInput == hiddenNesting && std::string(error.what()).find("nested deeper") == std::string::npos)
        fuzz::Fail(std::string("the hidden nesting was refused for another reason: ") + error.what());
      if (AInput == sharedText && std::string(error.what()) != "Property list too large")
        fuzz::Fail(std::string("the shared text was refused for another reason: ") + error.what());
      throw;
    }
    if (AInput == sharedText) fuzz::Fail("the shared text loaded in full");
    if (AInput == sharedArray) fuzz::Fail("the shared array loaded in full");
    if (AInput == sharedKey) fuzz::Fail("the dictionary naming one key for every entry loaded");
    if (AInput == hiddenNesting) fuzz::Fail("the hidden nesting loaded");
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
