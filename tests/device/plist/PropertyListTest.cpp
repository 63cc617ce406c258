// The property-list node model and its persistence over the real library.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device/plist/LibPList.h"
#include "model/ListErrors.h"
#include "platform/DateTimeUtils.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"

namespace {

using platform::DateTime::Encode;
using platform::DateTime::TDateTimeParts;

// These are the two written forms that every parameterised test runs in.
enum class TForm { Xml, Binary };

// Serialise writes into a fresh memory stream and returns its bytes. The binary form can hold any
// byte, NUL included, so the result is a byte string, not text.
std::string Serialise(const TPropertyList& AList, TForm AForm) {
  TMemoryStream stream;
  if (AForm == TForm::Xml)
    AList.SaveToStreamXml(stream);
  else
    AList.SaveToStreamBinary(stream);
  return stream.Bytes();
}

// No form is passed on loading, because LoadFromBuffer tells the form from the bytes themselves.
std::unique_ptr<TPropertyList> RoundTrip(const TPropertyList& AList, TForm AForm) {
  auto copy = std::make_unique<TPropertyList>();
  copy->LoadFromBuffer(Serialise(AList, AForm));
  return copy;
}

// XmlPlist wraps a body in the XML declaration, document type and plist element.
std::string XmlPlist(const std::string& ABody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         ABody + "\n</plist>\n";
}

// FolderEntries lists entry names except "." and "..". A folder that cannot be opened gives an
// empty list, not an error. Names come in readdir order, so callers compare only empty or
// single-entry lists.
std::vector<std::string> FolderEntries(const std::string& AFolder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(AFolder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

// ErrorOf turns any std::exception into its message, and a call that returns into "(no error)", so
// tests can compare exact texts. Exceptions not derived from std::exception pass through.
template <typename TCall>
std::string ErrorOf(TCall ACall) {
  try {
    ACall();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// kNonAscii mixes two-, three- and four-byte UTF-8 sequences, so a text that is not kept byte for
// byte shows up.
const std::string kNonAscii = "Grüße, Zoë – 日本語 😀";
const TDateTime kDate = Encode(TDateTimeParts{2014, 3, 15, 10, 20, 30, 0});
// kBytes include NUL, 0xFF, 0x7F and 0x80, bytes that a text treatment of data would alter or cut.
const std::vector<uint8_t> kBytes = {0x00, 0x01, 0xFF, 0x7F, 0x80, 0x00, 0x42};

// A dictionary root with a value of each kind the written forms carry, nested containers too.
void FillWithEveryKind(TPropertyList& AList) {
  // Thirteen root entries are added here, the count ExpectEveryKind checks, so a new kind must be
  // added in both places.
  TPropertyListDictionary& root = AList.GetAsDictionary();
  root.AddBoolean("True", true);
  root.AddBoolean("False", false);
  root.AddUnsignedInteger("Zero", 0);
  // 9007199254740993 is 2^53 + 1, the smallest positive integer a double cannot hold, so any path
  // that passes integers through double would change it.
  root.AddUnsignedInteger("Large", 9007199254740993ull);
  root.AddReal("Real", -1234.5);
  root.AddString("Text", kNonAscii);
  root.AddString("Empty", "");
  root.AddDate("Date", kDate);
  root.AddData("Data")->GetAsData().SetData(kBytes);
  // The data node is left without bytes, so it must load back with size 0.
  root.AddData("NoData");
  root.AddUniqueIdentifier("Uid", 77);
  TPropertyListArray& array = root.AddArray("Array")->GetAsArray();
  array.AddString("first");
  array.AddUnsignedInteger(2);
  array.AddDictionary()->GetAsDictionary().AddBoolean("Inner", true);
  array.AddArray();
  root.AddDictionary("Dictionary")->GetAsDictionary().AddReal("Half", 0.5);
}

void ExpectEveryKind(const TPropertyList& AList) {
  ASSERT_EQ(AList.NodeType(), plntDictionary);
  const TPropertyListDictionary& root = AList.GetAsDictionary();
  // The 13 entries are True, False, Zero, Large, Real, Text, Empty, Date, Data, NoData, Uid, Array
  // and Dictionary.
  EXPECT_EQ(root.Count(), 13);
  EXPECT_TRUE(root["True"]->GetAsBoolean());
  EXPECT_FALSE(root["False"]->GetAsBoolean());
  EXPECT_EQ(root["Zero"]->GetAsUnsignedInteger(), 0u);
  EXPECT_EQ(root["Large"]->GetAsUnsignedInteger(), 9007199254740993ull);
  EXPECT_EQ(root["Real"]->GetAsReal(), -1234.5);
  EXPECT_EQ(root["Text"]->GetAsString(), kNonAscii);
  EXPECT_EQ(root["Empty"]->GetAsString(), "");
  // Dates are compared as whole milliseconds, not as TDateTime values.
  EXPECT_EQ(platform::DateTime::ToMilliseconds(root["Date"]->GetAsDateTime()),
            platform::DateTime::ToMilliseconds(kDate));
  EXPECT_EQ(root["Data"]->GetAsData().GetData(), kBytes);
  EXPECT_EQ(root["NoData"]->GetAsData().Size(), 0);
  EXPECT_EQ(root["Uid"]->NodeType(), plntUniqueIdentifier);
  EXPECT_EQ(root["Uid"]->GetAsUniqueIdentifier(), 77u);
  const TPropertyListArray& array = root["Array"]->GetAsArray();
  ASSERT_EQ(array.Count(), 4);
  EXPECT_EQ(array[0]->GetAsString(), "first");
  EXPECT_EQ(array[1]->GetAsUnsignedInteger(), 2u);
  EXPECT_TRUE(array[2]->GetAsDictionary()["Inner"]->GetAsBoolean());
  EXPECT_EQ(array[3]->GetAsArray().Count(), 0);
  // After a load, a child's ParentNode is the container node that holds it.
  EXPECT_EQ(array[2]->ParentNode(), root["Array"]);
  EXPECT_EQ(root["Dictionary"]->GetAsDictionary()["Half"]->GetAsReal(), 0.5);
}

class PropertyListFormTest : public testing::TestWithParam<TForm> {};

TEST_P(PropertyListFormTest, EveryKindRoundTripsThroughStreamsAndFiles) {
  TPropertyList list;
  FillWithEveryKind(list);

  // The list is checked both after a stream round trip and after a file round trip.
  ExpectEveryKind(*RoundTrip(list, GetParam()));

  const std::string folder = platform::Temp::CreateTempFolder();
  const std::string file = folder + "Info.plist";
  if (GetParam() == TForm::Xml)
    list.SaveToFileXml(file);
  else
    list.SaveToFileBinary(file);
  // FromFile detects the form on its own, so one call serves both branches above.
  auto loaded = TPropertyList::FromFile(file);
  ExpectEveryKind(*loaded);
  // The file is complete and alone: nothing of the write is left beside it.
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Info.plist"});
}

// The root kind is chosen at construction; the default root used elsewhere is a dictionary.
TEST_P(PropertyListFormTest, AnArrayRootRoundTrips) {
  TPropertyList list(plrntArray);
  list.GetAsArray().AddString("a");
  list.GetAsArray().AddBoolean(true);
  auto loaded = RoundTrip(list, GetParam());
  ASSERT_EQ(loaded->NodeType(), plntArray);
  ASSERT_EQ(loaded->GetAsArray().Count(), 2);
  EXPECT_EQ(loaded->GetAsArray()[0]->GetAsString(), "a");
  EXPECT_TRUE(loaded->GetAsArray()[1]->GetAsBoolean());
}

// Both forms count dates from 2001-01-01, so beforeEpoch is a negative number of seconds and epoch
// is zero.
TEST_P(PropertyListFormTest, DatesKeepWholeSecondsOnBothSidesOfTheEpoch) {
  const TDateTime beforeEpoch = Encode(TDateTimeParts{2000, 12, 31});
  const TDateTime withFraction = Encode(TDateTimeParts{2010, 5, 6, 7, 8, 9, 700});
  const TDateTime epoch = Encode(TDateTimeParts{2001, 1, 1});
  TPropertyList list(plrntArray);
  list.GetAsArray().AddDate(beforeEpoch);
  list.GetAsArray().AddDate(withFraction);
  list.GetAsArray().AddDate(epoch);
  auto loaded = RoundTrip(list, GetParam());
  using platform::DateTime::ToMilliseconds;
  EXPECT_EQ(ToMilliseconds(loaded->GetAsArray()[0]->GetAsDateTime()), ToMilliseconds(beforeEpoch));
  // The 700 ms fraction is dropped, not rounded: 07:08:09.700 loads as 07:08:09.000 in both forms.
  EXPECT_EQ(ToMilliseconds(loaded->GetAsArray()[1]->GetAsDateTime()),
            ToMilliseconds(Encode(TDateTimeParts{2010, 5, 6, 7, 8, 9, 0})));
  EXPECT_EQ(ToMilliseconds(loaded->GetAsArray()[2]->GetAsDateTime()), ToMilliseconds(epoch));
}

// Loading damaged input either fails with an error or gives a usable list; it never crashes.
void LoadDamaged(const std::string& AInput) {
  // A fresh list is used for each input, so a failure here cannot be blamed on an earlier load.
  TPropertyList target;
  try {
    target.LoadFromBuffer(AInput);
    (void)target.NodeType();  // a prefix may happen to be a complete list of its own
  } catch (const EPropertyListError&) {
    EXPECT_THROW(target.NodeType(), EPropertyListError) << "a failed load leaves no root";
  }
}

TEST_P(PropertyListFormTest, EveryTruncationOrCorruptionOfAValidListFailsCleanly) {
  TPropertyList list;
  FillWithEveryKind(list);
  const std::string whole = Serialise(list, GetParam());
  // Every prefix is loaded, from the empty one up to one byte short of the whole.
  for (std::size_t length = 0; length < whole.size(); ++length) LoadDamaged(whole.substr(0, length));
  // Single damaged bytes leave the binary trailer whole, so they reach the library's parser.
  for (std::size_t at = 0; at < whole.size(); ++at)
    for (char bad : {'\x00', '\xFF', '<', '\x7F'}) {
      std::string damaged = whole;
      damaged[at] = bad;
      LoadDamaged(damaged);
    }
  // The undamaged bytes still load whole, which shows the loops above tested a valid list.
  TPropertyList target;
  target.LoadFromBuffer(whole);
  ExpectEveryKind(target);
}

// The last argument names the instances Xml and Binary in the reported test names.
INSTANTIATE_TEST_SUITE_P(Forms, PropertyListFormTest, testing::Values(TForm::Xml, TForm::Binary),
                         [](const testing::TestParamInfo<TForm>& AInfo) {
                           return AInfo.param == TForm::Xml ? "Xml" : "Binary";
                         });

TEST(PropertyListTest, KeysIgnoreLetterCaseAndTheLaterOfTwoEqualKeysInAFileWins) {
  TPropertyList list;
  // "Path" and "PATH" count as one key. The later entry supplies both the value and the key's
  // spelling, and it keeps the earlier entry's place.
  list.LoadFromBuffer(
      XmlPlist("<dict><key>ProductType</key><string>iPod5,1</string>"
               "<key>Path</key><string>/first</string><key>PATH</key><string>/second</string></dict>"));
  TPropertyListDictionary& root = list.GetAsDictionary();
  EXPECT_EQ(root["producttype"]->GetAsString(), "iPod5,1");
  EXPECT_TRUE(root.KeyExists("PRODUCTTYPE"));
  // Unlike a load, adding a key that matches only without letter case throws rather than
  // replacing.
  EXPECT_EQ(ErrorOf([&] { root.AddString("producttype", "x"); }), "Duplicates not allowed");

  EXPECT_EQ(root.Count(), 2);
  EXPECT_EQ(root["path"]->GetAsString(), "/second");
  EXPECT_EQ(root.Keys(), (std::vector<std::string>{"ProductType", "PATH"}));
  // Entries report as parent the same node the dictionary reports, which is not null, while the
  // list at the top has no parent.
  EXPECT_NE(root["Path"]->ParentNode(), nullptr);
  EXPECT_EQ(root["Path"]->ParentNode(), root.ParentNode());
  EXPECT_EQ(list.ParentNode(), nullptr);

  // Only A-Z fold: other letters are compared as they are.
  root.AddString("ärger", "1");
  // "ä" does not fold, so "ÄRGER" is a different key, while "äRGER" matches because only R, G, E
  // and R fold.
  EXPECT_FALSE(root.KeyExists("ÄRGER"));
  EXPECT_TRUE(root.KeyExists("äRGER"));
}

TEST(PropertyListTest, DictionaryRemoveFreesTheEntryAndAbsentKeysFail) {
  TPropertyList list;
  TPropertyListDictionary& root = list.GetAsDictionary();
  root.AddDictionary("Gone")->GetAsDictionary().AddString("Deep", "x");
  root.AddUnsignedInteger("Kept", 1);
  // Removal finds the key regardless of letter case, and the entry's nested dictionary goes with
  // it.
  root.Remove("GONE");
  EXPECT_EQ(root.Count(), 1);
  EXPECT_EQ(root.Keys(), std::vector<std::string>{"Kept"});
  TPropertyListNode* node = nullptr;
  // An absent key is reported through the result, and node stays null.
  EXPECT_FALSE(root.TryGetValue("Gone", node));
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(ErrorOf([&] { root.Remove("Gone"); }), "Item not found");
  EXPECT_EQ(ErrorOf([&] { root.Items("Gone"); }), "Item not found");
  // The removed key can be added again.
  root.AddBoolean("gone", true);
  EXPECT_TRUE(root["Gone"]->GetAsBoolean());
}

TEST(PropertyListTest, ArrayIndicesOutsideTheListFail) {
  TPropertyList list(plrntArray);
  TPropertyListArray& array = list.GetAsArray();
  array.AddString("a");
  TPropertyListNode* b = array.AddString("b");
  array.AddString("c");
  // The valid indices are 0 to Count-1, so 3 and -1 both throw.
  EXPECT_THROW(array.Items(3), EArgumentOutOfRangeException);
  EXPECT_THROW(array.Items(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(array.RemoveAt(3), EArgumentOutOfRangeException);
  // Removing node b and then index 0, which is "a", leaves only "c".
  array.Remove(b);
  array.RemoveAt(0);
  ASSERT_EQ(array.Count(), 1);
  EXPECT_EQ(array[0]->GetAsString(), "c");
  std::vector<std::string> seen;
  // Range-for over an array yields its node pointers in index order.
  for (TPropertyListNode* item : array) seen.push_back(item->GetAsString());
  EXPECT_EQ(seen, std::vector<std::string>{"c"});
}

TEST(PropertyListTest, TypedAccessChecksTheKindWithTheNumericWidenings) {
  TPropertyList list(plrntArray);
  // The message names the node's own kind first and the requested kind second.
  EXPECT_EQ(ErrorOf([&] { list.GetAsDictionary(); }), "Invalid typecast: plntArray as plntDictionary");
  TPropertyListArray& array = list.GetAsArray();
  TPropertyListNode* five = array.AddUnsignedInteger(5);
  TPropertyListNode* real = array.AddReal(7.9);
  // Reading widens between the numeric kinds: 5 reads as 5.0, 7.9 truncates to 7, and -3.0 gives
  // 0. Setting does not widen.
  EXPECT_EQ(five->GetAsReal(), 5.0);
  EXPECT_EQ(real->GetAsUnsignedInteger(), 7u);
  EXPECT_EQ(array.AddReal(-3.0)->GetAsUnsignedInteger(), 0u);
  EXPECT_EQ(ErrorOf([&] { five->SetAsReal(1.0); }), "Invalid typecast: plntUnsignedInteger as plntReal");
  EXPECT_EQ(ErrorOf([&] { real->GetAsString(); }), "Invalid typecast: plntReal as plntString");
  EXPECT_THROW(array.AddString("x")->GetAsKey(), EPropertyListInvalidCast);
  // A unique identifier is not read as an integer, although both are numbers.
  EXPECT_THROW(array.AddUniqueIdentifier(1)->GetAsUnsignedInteger(), EPropertyListInvalidCast);
}

TEST(PropertyListTest, NewNodesHoldTheirDefaultValues) {
  TPropertyListNode date(plntDate, nullptr);
  // A new date node holds 1900-01-01, a value the binary form refuses to write later in this file.
  EXPECT_EQ(date.GetAsDateTime(), Encode(TDateTimeParts{1900, 1, 1}));
  TPropertyListNode key(plntKey, nullptr);
  EXPECT_EQ(key.GetAsKey(), "");
  EXPECT_FALSE(key.IsScalar());
  // ToString gives the class name, not the node's value.
  EXPECT_EQ(key.ToString(), "TPropertyListNode");
  EXPECT_EQ(TPropertyListNode(plntString, nullptr).GetAsString(), "");
  EXPECT_FALSE(TPropertyListNode(plntBoolean, nullptr).GetAsBoolean());
  EXPECT_EQ(TPropertyListNode(plntData, nullptr).GetAsData().Size(), 0);
}

TEST(PropertyListTest, CopyIsDeepAndHasNoParent) {
  TPropertyList list;
  FillWithEveryKind(list);
  // Copy returns a node the caller owns, with no parent, whose children point to the copy's own
  // containers.
  std::unique_ptr<TPropertyListNode> copy = list.Copy();
  EXPECT_EQ(copy->ParentNode(), nullptr);
  TPropertyListNode* inner = copy->GetAsDictionary()["Array"]->GetAsArray()[2];
  EXPECT_EQ(inner->ParentNode(), copy->GetAsDictionary()["Array"]);
  inner->GetAsDictionary()["Inner"]->SetAsBoolean(false);
  // The changes below touch only the copy.
  copy->GetAsDictionary()["Data"]->GetAsData().FreeData();
  copy->GetAsDictionary().Remove("Text");
  ExpectEveryKind(list);  // the original is untouched
}

TEST(PropertyListTest, ExportScalarValuesGivesTextsOfScalarsOnly) {
  TPropertyList list;
  FillWithEveryKind(list);
  std::map<std::string, std::string> values;
  TPropertyList::ExportScalarValues(list, values);
  // Booleans are exported as "-1" for true and "0" for false.
  EXPECT_EQ(values["True"], "-1");
  EXPECT_EQ(values["False"], "0");
  EXPECT_EQ(values["Large"], "9007199254740993");
  EXPECT_EQ(values["Uid"], "77");
  EXPECT_EQ(values["Text"], kNonAscii);
  EXPECT_EQ(values["Real"], "-1234.5");
  // Dates are exported as date and time to the second, without milliseconds.
  EXPECT_EQ(values["Date"], "2014-03-15 10:20:30");
  EXPECT_FALSE(values.contains("Array"));
  EXPECT_FALSE(values.contains("Dictionary"));
  EXPECT_FALSE(values.contains("Data"));
  // Nine entries remain: the 13 kinds minus Array, Dictionary and the two data entries.
  EXPECT_EQ(values.size(), 9u);

  // A key already in the target fails.
  EXPECT_EQ(ErrorOf([&] { TPropertyList::ExportScalarValues(list, values); }), "Duplicates not allowed");

  // Into a list only from an array root, in index order.
  std::vector<std::string> items;
  // The vector overload takes items only from an array root, so a dictionary root leaves it empty.
  TPropertyList::ExportScalarValues(list, items);
  EXPECT_TRUE(items.empty());
  TMemoryStream stream;
  TPropertyList arrayList(plrntArray);
  arrayList.GetAsArray().AddBoolean(true);
  arrayList.GetAsArray().AddArray();
  arrayList.GetAsArray().AddUnsignedInteger(12);
  arrayList.SaveToStreamBinary(stream);
  // Read from a stream, the nested array is skipped, leaving the boolean and the integer in index
  // order.
  TPropertyList::ExportScalarValues(stream, items);
  EXPECT_EQ(items, (std::vector<std::string>{"-1", "12"}));
}

TEST(PropertyListTest, FormIsDetectedFromTheFirstEightBytesInAnyCase) {
  const std::string folder = platform::Temp::CreateTempFolder();
  TLibPListApi api;
  TPropertyListPersist persist(&api);

  const std::string capitals = folder + "capitals.plist";
  TPropertyList list;
  list.GetAsDictionary().AddString("A", "b");
  TMemoryStream binary;
  list.SaveToStreamBinary(binary);
  // The binary header's eight bytes are replaced with capitals; FileIsBinary still says yes, so
  // its comparison ignores letter case.
  WriteFile(capitals, "BPLIST00" + binary.Bytes().substr(8));
  EXPECT_TRUE(persist.FileIsBinary(capitals));

  const std::string tiny = folder + "tiny.plist";
  // Four bytes are too short for the eight-byte check, so the file is taken as XML, which then
  // fails to parse.
  WriteFile(tiny, "bpli");
  EXPECT_FALSE(persist.FileIsBinary(tiny));
  EXPECT_EQ(ErrorOf([&] { TPropertyList::FromFile(tiny); }), "Unsupported node type");

  const std::string xml = folder + "xml.plist";
  list.SaveToFileXml(xml);
  EXPECT_FALSE(persist.FileIsBinary(xml));
}

TEST(PropertyListTest, UnreadableInputAndMissingFilesGiveClearErrors) {
  TPropertyList list;
  // Empty input, plain text and a binary header followed by garbage all fail with the same
  // message.
  EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer(""); }), "Unsupported node type");
  EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer("not a property list at all"); }), "Unsupported node type");
  EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer(std::string("bplist00") + std::string(40, '\xFF')); }),
            "Unsupported node type");
  EXPECT_THROW(list.GetAsDictionary(), EPropertyListError);  // a failed load leaves no root

  const std::string folder = platform::Temp::CreateTempFolder();
  EXPECT_THROW(list.LoadFromFile(folder + "missing.plist"), EFOpenError);
  TPropertyList good;
  // A missing folder fails to open, and the failed save leaves nothing in the temporary folder.
  EXPECT_THROW(good.SaveToFileXml(folder + "no/such/folder/x.plist"), EFOpenError);
  EXPECT_TRUE(FolderEntries(folder).empty());
}

TEST(PropertyListTest, KeyNodesAndDatesBeyondTheFormCannotBeWritten) {
  TPropertyList list(plrntArray);
  // A key node can sit in a tree, yet writing it fails, and the failed save leaves the stream
  // empty.
  list.GetAsArray().Add(std::make_unique<TPropertyListNode>(plntKey, nullptr));
  TMemoryStream stream;
  EXPECT_EQ(ErrorOf([&] { list.SaveToStreamXml(stream); }), "Unsupported node type");
  EXPECT_EQ(stream.GetSize(), 0);

  TPropertyList dates(plrntArray);
  dates.GetAsArray().AddData();
  // The default 1900 date cannot be written in binary; the data node before it is not written
  // either, so the stream stays at 0 bytes.
  dates.GetAsArray().Add(std::make_unique<TPropertyListNode>(plntDate, nullptr));  // 1900-01-01
  EXPECT_THROW(dates.SaveToStreamBinary(stream), EPropertyListError);
  EXPECT_EQ(stream.GetSize(), 0);
}

TEST(PropertyListTest, SavingReplacesAFileAndWritesStreamsAtTheirPosition) {
  const std::string folder = platform::Temp::CreateTempFolder();
  const std::string file = folder + "Status.plist";
  // A 10,000-byte file is replaced whole; afterwards the folder holds only that file, with nothing
  // left from the write.
  WriteFile(file, std::string(10000, 'x'));
  TPropertyList list;
  list.GetAsDictionary().AddString("Key", "value");
  list.SaveToFileBinary(file);
  EXPECT_EQ(TPropertyList::FromFile(file)->GetAsDictionary()["Key"]->GetAsString(), "value");
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Status.plist"});

  TMemoryStream stream;
  // The XML is written after "abc", and the position ends at the end of the stream.
  stream.WriteBuffer("abc", 3);
  list.SaveToStreamXml(stream);
  EXPECT_EQ(stream.Bytes().substr(0, 8), "abc<?xml");
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  // Reading takes the whole stream from its start, wherever its position is.
  TMemoryStream binary;
  // After saving, the position is at the end, yet FromStream reads from the start; the lowercase
  // "key" finds "Key".
  list.SaveToStreamBinary(binary);
  EXPECT_EQ(TPropertyList::FromStream(binary)->GetAsDictionary()["key"]->GetAsString(), "value");
}

TEST(PropertyListTest, DataReadsStreamsFromTheStartAndRewindsAfterWriting) {
  TPropertyListData data;
  TMemoryStream source(std::string("\x01\x02\x03", 3));
  // Position 2 is ignored: all three bytes are taken.
  source.SetPosition(2);
  data.SetData(&source);
  EXPECT_EQ(data.GetData(), (std::vector<uint8_t>{1, 2, 3}));
  TMemoryStream target;
  // After writing the bytes, the target stream is rewound to position 0.
  data.GetData(target);
  EXPECT_EQ(target.Bytes(), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(target.GetPosition(), 0);
  // A null stream empties the data.
  data.SetData(nullptr);
  EXPECT_EQ(data.Size(), 0);
  EXPECT_THROW(data.SetData("x", kMaxPropertyListSize + 1), EPropertyListError);
}

TEST(PropertyListTest, NativeTreesConvertBothWaysAndStayTheCallersOwn) {
  TPropertyList list;
  FillWithEveryKind(list);
  // SaveToNative returns a native tree that the caller owns. FromNative and ImportNative read from
  // it without taking it, as the later FromNative call shows, and it is freed once at the end.
  // Freeing null is accepted.
  plist_t native = list.SaveToNative();
  ASSERT_NE(native, nullptr);
  auto fromNative = TPropertyList::FromNative(native);
  ExpectEveryKind(*fromNative);
  TPropertyList importer(plrntArray);
  // ImportNative adds the whole native tree as one item, so the dictionary lands at index 0.
  importer.GetAsArray().ImportNative(native);
  ExpectEveryKind(*TPropertyList::FromNative(native));  // still whole after the imports
  EXPECT_EQ(importer.GetAsArray()[0]->GetAsDictionary()["Uid"]->GetAsUniqueIdentifier(), 77u);
  list.FreeNativePropertyList(native);
  list.FreeNativePropertyList(nullptr);
}

// Nesting: hostile input must give an error, not exhaust the stack of the parser or our own.

std::string NestedXmlArrays(int ADepth) {
  std::string body;
  // Each level adds "<array>" and "</array>", which is 7 + 8 = 15 bytes, hence the reservation.
  body.reserve(static_cast<std::size_t>(ADepth) * 15);
  for (int i = 0; i < ADepth; ++i) body += "<array>";
  for (int i = 0; i < ADepth; ++i) body += "</array>";
  return XmlPlist(body);
}

// AppendBigEndian writes the most significant byte first and keeps only the low ABytes bytes.
void AppendBigEndian(std::string& AOut, uint64_t AValue, int ABytes) {
  for (int i = ABytes - 1; i >= 0; --i) AOut.push_back(static_cast<char>((AValue >> (8 * i)) & 0xFF));
}

// A binary list of the given objects, the first being the top one; 4-byte offsets and references.
std::string BinaryFromObjects(const std::vector<std::string>& AObjects) {
  // The layout is the header, the objects, a table of their offsets, and a 32-byte trailer: six
  // zero bytes, offset size, reference size, then the object count, the top object's index and the
  // table's offset as eight-byte values.
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : AObjects) {
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t offsetTable = out.size();
  for (uint64_t offset : offsets) AppendBigEndian(out, offset, 4);
  out.append(6, '\0');
  out.push_back(4);  // offset size
  out.push_back(4);  // reference size
  AppendBigEndian(out, AObjects.size(), 8);
  AppendBigEndian(out, 0, 8);  // top object
  AppendBigEndian(out, offsetTable, 8);
  return out;
}

// An array of one reference.
std::string ArrayHolding(uint32_t AObject) {
  // 0xA1 marks an array of one element; its 4-byte reference follows.
  std::string object = "\xA1";
  AppendBigEndian(object, AObject, 4);
  return object;
}

// ADepth arrays, each holding the next.
std::string NestedBinaryArrays(uint32_t ADepth) {
  std::vector<std::string> objects;
  objects.reserve(ADepth);
  // Object i holds object i + 1, and the last object is an empty array, so ADepth objects give
  // ADepth nested arrays.
  for (uint32_t i = 0; i + 1 < ADepth; ++i) objects.push_back(ArrayHolding(i + 1));
  objects.push_back("\xA0");  // empty array
  return BinaryFromObjects(objects);
}

TEST(PropertyListTest, NestingUpToTheBoundLoadsAndDeeperFailsInEitherForm) {
  const std::string tooDeep = "Property list nested deeper than 512 levels";
  TPropertyList list;

  // Exactly kMaxPropertyListDepth levels load in both forms.
  list.LoadFromBuffer(NestedXmlArrays(kMaxPropertyListDepth));
  list.LoadFromBuffer(NestedBinaryArrays(kMaxPropertyListDepth));
  EXPECT_EQ(list.NodeType(), plntArray);

  // One level past the bound and a million levels must give the same error, with neither
  // overflowing a stack.
  for (int depth : {kMaxPropertyListDepth + 1, 1000000}) {
    EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer(NestedXmlArrays(depth)); }), tooDeep) << depth;
    EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer(NestedBinaryArrays(static_cast<uint32_t>(depth))); }),
              tooDeep)
        << depth;
  }

  // A leaf below the deepest allowed container is one level too many for our own conversion.
  std::string leafTooDeep;
  // 511 arrays plus the dictionary make 512 containers, and the true leaf makes 513 levels, since
  // a leaf counts as a level.
  for (int i = 1; i < kMaxPropertyListDepth; ++i) leafTooDeep += "<array>";
  leafTooDeep += "<dict><key>a</key><true/></dict>";
  for (int i = 1; i < kMaxPropertyListDepth; ++i) leafTooDeep += "</array>";
  EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer(XmlPlist(leafTooDeep)); }), tooDeep);

  // Native trees given by callers are bounded the same way.
  TLibPListApi api;
  // The root plus 512 appended children gives 513 nested arrays, one past the bound, built through
  // the library directly.
  plist_t root = api.plist_new_array();
  plist_t parent = root;
  for (int i = 1; i <= kMaxPropertyListDepth; ++i) {
    plist_t child = api.plist_new_array();
    api.plist_array_append_item(parent, child);
    parent = child;
  }
  EXPECT_EQ(ErrorOf([&] { list.LoadFromNative(root); }), tooDeep);
  // The caller still owns the tree after the refused load.
  api.plist_free(root);
}

// ALevels arrays in the XML form, hidden from a reader that ends a tag at its first ">" or does
// not know quotes: such a reader takes the text between the first hiding mark and the last for
// a comment, while the library reads every array in it.
std::string HiddenXmlArrays(const std::string& AFirstMark, int ALevels) {
  // The mark opens one level, the loop adds ALevels - 2, and the quoted "-->" array adds one more,
  // so ALevels = 512 gives 1 + 510 + 1 = 512 levels, closed by 512 end tags.
  std::string body = AFirstMark;
  body.reserve(static_cast<std::size_t>(ALevels) * 15 + 64);
  for (int i = 2; i < ALevels; ++i) body += "<array>";
  // This "-->" sits inside a quoted attribute; a naive reader takes it as the end of the comment
  // the mark started.
  body += "<array y=\"-->\">";
  for (int i = 0; i < ALevels; ++i) body += "</array>";
  return XmlPlist(body);
}

TEST(PropertyListTest, XmlNestingHiddenFromANaiveReadingIsStillBounded) {
  const std::string tooDeep = "Property list nested deeper than 512 levels";
  struct TCase {
    const char* Name;
    std::string FirstMark;  // opens the first level and starts the hiding
  };
  const std::vector<TCase> cases = {
      {"a quoted value holding > and a comment's start", "<array x=\"><!--\">"},
      {"a quoted > in a document type", "<!DOCTYPE plist \">\" <!-- ><array>"},
      {"a quoted ?> in a processing instruction", "<?pi \"?>\" <!-- ?><array>"},
  };
  TPropertyList list;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    list.LoadFromBuffer(HiddenXmlArrays(c.FirstMark, kMaxPropertyListDepth));
    // However deep the hidden arrays go, the top array holds one item, the next level.
    EXPECT_EQ(list.GetAsArray().Count(), 1);
    // A million levels (15 MB) once built a tree whose freeing overflowed the stack.
    for (int levels : {kMaxPropertyListDepth + 1, 1000000})
      EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer(HiddenXmlArrays(c.FirstMark, levels)); }), tooDeep)
          << levels;
  }
}

// A leaf counts 1, and a container counts 1 more than its deepest child, so an empty container is
// 1 deep.
int NodeDepth(const TPropertyListNode& ANode) {
  int deepest = 0;
  if (ANode.NodeType() == plntArray)
    for (const TPropertyListNode* item : ANode.GetAsArray()) deepest = std::max(deepest, NodeDepth(*item));
  if (ANode.NodeType() == plntDictionary)
    for (const auto& pair : ANode.GetAsDictionary()) deepest = std::max(deepest, NodeDepth(*pair.Value));
  return deepest + 1;
}

// The measure is compared with what the library itself builds from text made of the pieces its
// reader treats apart (quotes, comments, character data, instructions, document types): sound
// trees with such pieces between their nodes, half of them then broken by a few stray pieces.
TEST(PropertyListTest, XmlNestingMeasureAgreesWithTheLibrary) {
  // The empty string appears twice so that nothing between nodes is picked more often.
  const std::vector<std::string> between = {"",
                                            "",
                                            " ",
                                            "<!-- c -->",
                                            "<!-- <array> -->",
                                            "<?pi \"?>\"?>",
                                            "<!DOCTYPE x \">\" [ \"]>\" ]>",
                                            "<!DOCTYPE x \"<!--\">",
                                            "<plist>"};
  // The openings include a quoted ">", a quoted comment start, a newline before ">" and a
  // single-quoted attribute.
  const std::vector<std::string> opening = {"<array>", "<array x=\"a>b\">", "<array x=\"<!--\">", "<array\n>",
                                            "<dict>",  "<dict y='1'>"};
  // The leaves include comments and character data that contain closing tags, and self-closing
  // containers.
  const std::vector<std::string> leaves = {"<true/>",
                                           "<integer>1</integer>",
                                           "<string>s<!-- </string> --></string>",
                                           "<string><![CDATA[</string><array>]]></string>",
                                           "<array/>",
                                           "<dict />",
                                           "<data>AAE=</data>",
                                           "<false></false>"};
  const std::vector<std::string> stray = {"<array>", "</array>", "</dict>",  "<key>",       "\"",
                                          ">",       "<",        "<!--",     "-->",         "<![CDATA[",
                                          "]]>",     "<?",       "?>",       "<!DOCTYPE",   " [",
                                          "]>",      "/",        "</plist>", "<array x=\"", "<key>k</key>"};
  // A fixed seed makes every run build the same texts, so a failing text can be reproduced.
  std::mt19937 random(20261216);
  const auto pick = [&](const std::vector<std::string>& AFrom) { return AFrom[random() % AFrom.size()]; };
  // A node ALevels deep at most, with pieces between its children.
  std::function<void(std::string&, int)> node = [&](std::string& AText, int ALevels) {
    // A leaf is made when the depth allowance is used up, and otherwise with a chance of one in
    // five.
    if (ALevels <= 1 || random() % 5 == 0) {
      AText += pick(leaves);
      return;
    }
    const std::string open = pick(opening);
    const bool dict = open.starts_with("<dict");
    AText += open;
    const int children = 1 + static_cast<int>(random() % 2);
    for (int i = 0; i < children; ++i) {
      AText += pick(between);
      // Dictionaries get a key before each child, k0 and k1, so keys never repeat.
      if (dict) AText += "<key>k" + std::to_string(i) + "</key>" + pick(between);
      node(AText, ALevels - 1);
    }
    AText += dict ? "</dict>" : "</array>";
  };
  TLibPListApi api;
  TPropertyListPersist persist(&api);
  int parsed = 0, deep = 0, broken = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text = "<?xml version=\"1.0\"?>" + pick(between) + "<plist>";
    // Each tree is at most 1 to 10 levels deep.
    node(text, 1 + static_cast<int>(random() % 10));
    text += "</plist>";
    // Half the texts get one to three stray pieces at random places, which breaks most of them.
    if (random() % 2 == 0)
      for (int k = 1 + static_cast<int>(random() % 3); k > 0; --k)
        text.insert(random() % (text.size() + 1), pick(stray));
    plist_t native = nullptr;
    api.plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &native);
    // The bound of 1 << 30 never stops the measure, so Parsed and Depth must agree with the
    // library on every text.
    const TXmlNestingMeasure measure = MeasureXmlNesting(text, 1 << 30);
    ASSERT_EQ(measure.Parsed, native != nullptr) << text;
    if (!native) {
      ++broken;
      continue;
    }
    ++parsed;
    // The depth is taken from this program's conversion of the library's own tree.
    const int depth = NodeDepth(*persist.LoadFromNative(native));
    api.plist_free(native);
    ASSERT_EQ(measure.Depth, depth) << text;
    if (depth > 3) ++deep;
  }
  // Enough of each outcome to mean something.
  EXPECT_GT(parsed, 1000);
  EXPECT_GT(deep, 200);
  EXPECT_GT(broken, 1000);
}

// Each level holds the next one twice, so the tree doubles with every level.
std::string DoublingBinaryArrays(uint32_t ALevels) {
  std::vector<std::string> objects;
  for (uint32_t i = 0; i < ALevels; ++i) {
    // Object i holds object i + 1 twice, so ALevels levels stored in ALevels + 1 objects expand to
    // 2^ALevels leaves. For 60 that is 2^61 - 1 nodes in all.
    std::string object = "\xA2";
    AppendBigEndian(object, i + 1, 4);
    AppendBigEndian(object, i + 1, 4);
    objects.push_back(object);
  }
  objects.push_back("\x09");  // true
  return BinaryFromObjects(objects);
}

TEST(PropertyListTest, BinaryReferenceCyclesAndRunawaySharingAreRefused) {
  TPropertyList list;
  // Two arrays that hold each other.
  EXPECT_EQ(ErrorOf([&] {
              // Object 0 holds object 1, and object 1 holds object 0, a cycle that is refused with
              // the generic message.
              list.LoadFromBuffer(BinaryFromObjects({ArrayHolding(1), ArrayHolding(0)}));
            }),
            "Unsupported node type");
  // Sixty levels of a few bytes each would be 2^61 nodes.
  EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer(DoublingBinaryArrays(60)); }), "Property list too large");
  // A little sharing is ordinary and loads.
  list.LoadFromBuffer(DoublingBinaryArrays(3));
  ASSERT_EQ(list.GetAsArray().Count(), 2);
  // Following index 1, then 0, then 1 goes three arrays down to a true leaf.
  EXPECT_TRUE(list.GetAsArray()[1]->GetAsArray()[0]->GetAsArray()[1]->GetAsBoolean());
}

// One dictionary whose values all refer to one text or data object: AKeys keys, the object
// AMarker (0x5 ASCII text, 0x4 data) of ABytes bytes.
std::string SharedLeaf(uint32_t AKeys, uint32_t ABytes, char AMarker) {
  // 0xDF marks a dictionary whose count is too large for the marker; 0x12 introduces a four-byte
  // integer holding it.
  std::string dictionary = "\xDF\x12";  // the count follows as a four-byte integer
  AppendBigEndian(dictionary, AKeys, 4);
  // Keys are references 1 to AKeys, and every value refers to object AKeys + 1, the single shared
  // leaf.
  for (uint32_t i = 0; i < AKeys; ++i) AppendBigEndian(dictionary, 1 + i, 4);
  for (uint32_t i = 0; i < AKeys; ++i) AppendBigEndian(dictionary, 1 + AKeys, 4);
  std::vector<std::string> objects{dictionary};
  for (uint32_t i = 0; i < AKeys; ++i) {
    const std::string key = "k" + std::to_string(100000 + i);
    // Keys run from k100000 upward, each 7 characters, so their marker is 0x57.
    objects.push_back(static_cast<char>(0x50 | key.size()) + key);
  }
  // The marker's low nibble 0xF means the length follows as a four-byte integer.
  std::string leaf(1, static_cast<char>((AMarker << 4) | 0x0F));
  leaf += "\x12";
  AppendBigEndian(leaf, ABytes, 4);
  leaf.append(ABytes, 'v');
  objects.push_back(leaf);
  return BinaryFromObjects(objects);
}

TEST(PropertyListTest, SharedTextsAndDataCountInBytesAsWellAsNodes) {
  TPropertyList list;
  // A thousand references to one text or data object of 100,000 bytes: 100 MB from 113 KB.
  for (const char marker : {'\x05', '\x04'})
    EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer(SharedLeaf(1000, 100000, marker)); }),
              "Property list too large")
        << int(marker);
  // Sharing within the budget loads: 1,000 references to 1,000 bytes.
  list.LoadFromBuffer(SharedLeaf(1000, 1000, '\x05'));
  ASSERT_EQ(list.GetAsDictionary().Count(), 1000);
  // The last of the 1,000 keys is k100999.
  EXPECT_EQ(list.GetAsDictionary()["k100999"]->GetAsString(), std::string(1000, 'v'));

  // What a writer that stores each text once makes of a large list with the same keys and long
  // values over and over, as a backup's manifest or a media list holds them, loads whole.
  TPropertyList manifest(plrntArray);
  TPropertyListArray& entries = manifest.GetAsArray();
  for (int i = 0; i < 20000; ++i) {
    TPropertyListDictionary& entry = entries.AddDictionary()->GetAsDictionary();
    entry.AddString("CFBundleIdentifier", "com.example.application-with-a-long-identifier");
    entry.AddString("ContainerContentClass", "Data/Application");
    entry.AddString("Path", "/private/var/containers/Bundle/Application/App.app");
    entry.AddUnsignedInteger("Index", static_cast<uint64_t>(i));
  }
  // The binary writer stores each distinct text once, so the 20,000 entries share their strings,
  // and the expanded list must stay within the bounds.
  const std::string written = Serialise(manifest, TForm::Binary);
  list.LoadFromBuffer(written);
  ASSERT_EQ(list.GetAsArray().Count(), 20000);
  EXPECT_EQ(list.GetAsArray()[19999]->GetAsDictionary()["Index"]->GetAsUnsignedInteger(), 19999u);
}

TEST(PropertyListTest, TextsWithANulCharacterAreRefusedAndTrailingNulsIgnored) {
  TPropertyList list;
  // The length 20 keeps the NUL inside the literal: 8 + 3 + 9 bytes.
  const std::string nulInText = XmlPlist(std::string("<string>a\0b</string>", 20));
  EXPECT_EQ(ErrorOf([&] { list.LoadFromBuffer(nulInText); }), "Unsupported node type");
  // NULs after the document are ignored.
  list.LoadFromBuffer(XmlPlist("<string>ab</string>") + std::string(16, '\0'));
  EXPECT_EQ(list.GetAsString(), "ab");

  const std::string nul = "Property list text contains a NUL character";
  EXPECT_EQ(ErrorOf([&] {
              // 0x53 marks an ASCII text of three bytes, "a", NUL, "b".
              list.LoadFromBuffer(
                  BinaryFromObjects({std::string("\x53"
                                                 "a\0b",
                                                 4)}));
            }),
            nul);
  EXPECT_EQ(
      ErrorOf([&] { list.LoadFromBuffer(BinaryFromObjects({std::string("\x62\x00\x61\x00\x00", 5)})); }),
      nul);
  // The same in a dictionary key.
  EXPECT_EQ(ErrorOf([&] {
              // 0xD1 marks a dictionary of one entry: key reference 1 and value reference 2. Its
              // key object is "k" followed by NUL.
              list.LoadFromBuffer(BinaryFromObjects({std::string("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9),
                                                     std::string("\x52k\0", 3), "\x09"}));
            }),
            nul);
  list.LoadFromBuffer(
      BinaryFromObjects({std::string("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9), "\x52ok", "\x09"}));
  // The same dictionary with key "ok" loads, and "OK" finds it regardless of letter case.
  EXPECT_TRUE(list.GetAsDictionary()["OK"]->GetAsBoolean());
}

TEST(PropertyListTest, ListsOverASharedPersistenceServiceAndAMissingLibrary) {
  TLibPListApi api;
  // One persistence service is shared by both lists in the block.
  TPropertyListPersist persist(&api);
  {
    TPropertyList list(plrntDictionary, &persist);
    list.GetAsDictionary().AddString("k", "v");
    TMemoryStream stream;
    list.SaveToStreamXml(stream);
    // The list is made with an array root, yet the load replaces it with the stream's dictionary.
    TPropertyList other(plrntArray, &persist);
    other.LoadFromStream(stream);
    EXPECT_EQ(other.GetAsDictionary()["K"]->GetAsString(), "v");
  }
  TLibPListApi missing("libplist-not-installed.so.0");
  TPropertyListPersist broken(&missing);
  TPropertyList list(plrntDictionary, &broken);
  // The missing library surfaces on the first load, not when the service or the list is
  // constructed.
  EXPECT_THROW(list.LoadFromBuffer(XmlPlist("<dict/>")), ELibraryLoadError);
}

}  // namespace
