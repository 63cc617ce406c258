/*
 * These tests cover TZtlXmlDocument: the defaults of a new document, lookups by path that fall
 * back to a default, and node selection. They also cover node lifetime, file and stream round
 * trips, document type declarations, parse errors and element text. Most tests start from Loaded,
 * which builds a fresh document from text, by default the kDevices fixture. Paths are XPath
 * evaluated by pugixml, whose xpath_exception passes through unwrapped. Each path is either
 * absolute, relative to the document element, or relative to a selected node.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/ZtlXmlDocument.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// The fixture's first pod has two MusicDatabase children and texts built for integer parsing: a
// plain number, one with trailing letters, one above the 32-bit maximum of 2147483647, and a
// negative one. The second pod has only id and name.
const char* const kDevices = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE WinFSMockiPods [
  <!ELEMENT WinFSMockiPods ANY>
]>
<WinFSMockiPods>
  <WinFSMockiPod id="{1}" name="First" enabled="TRUE" flag="1">
    <MusicDatabase path="/a.xml" contentRootPath="/media/a"/>
    <MusicDatabase path="/ignored.xml"/>
    <Count>12</Count>
    <Bad>12a</Bad>
    <Big>3000000000</Big>
    <Negative>-7</Negative>
  </WinFSMockiPod>
  <WinFSMockiPod id="{2}" name="Second"/>
</WinFSMockiPods>
)";

// Each call returns a new, separate document, so tests never share state.
std::shared_ptr<IZtlXmlDocument> Loaded(const char* AXml = kDevices) {
  auto document = TZtlXmlDocument::CreateNew();
  document->LoadFromXML(AXml);
  return document;
}

}  // namespace

TEST(XmlDocument, CreateNewIsActiveIndentedAndPreservesWhiteSpace) {
  auto document = TZtlXmlDocument::CreateNew();
  EXPECT_TRUE(document->Active());
  EXPECT_EQ(document->Version(), "1.0");
  EXPECT_TRUE(document->Options().AutoIndent);
  EXPECT_TRUE(document->ParseOptions().PreserveWhiteSpace);
  EXPECT_TRUE(document->DocumentElement().IsNull());

  TXmlNode root = document->AddChild("Root");
  root.AddChild("Playlists").AddChild("Playlist").SetAttribute("Name", "x");
  // The expected text shows two-space indentation, a declaration with a version but no encoding,
  // and an empty element closed as " />".
  EXPECT_EQ(document->SaveToXML(),
            "<?xml version=\"1.0\"?>\n<Root>\n  <Playlists>\n    <Playlist Name=\"x\" />\n  "
            "</Playlists>\n</Root>\n");
  // A second child at document level is refused because an XML document has only one root element.
  EXPECT_THROW(document->AddChild("Second"), EXMLDocError);

  // A default-constructed document is inactive, and DocumentElement throws on it rather than
  // returning the null node an active empty document gives.
  TZtlXmlDocument inactive;
  EXPECT_FALSE(inactive.Active());
  EXPECT_THROW(inactive.DocumentElement(), EXMLDocError);
}

TEST(XmlDocument, AttributeValues) {
  auto document = Loaded();
  // XPath counts from 1, so [1] is the pod named First.
  const std::string pod = "/WinFSMockiPods/WinFSMockiPod[1]";
  EXPECT_EQ(document->AttributeValue(pod, "name", "?"), "First");
  EXPECT_EQ(document->AttributeValue(pod, "missing", "default"), "default");
  EXPECT_EQ(document->AttributeValue("/WinFSMockiPods/Nothing", "name", "default"), "default");
  // The first match in document order.
  EXPECT_EQ(document->AttributeValue("/WinFSMockiPods/WinFSMockiPod", "name", ""), "First");

  // A present attribute decides by its own text and ignores the fallback: "TRUE" reads true, while
  // "1" and "First" read false. Only a missing attribute returns the fallback.
  struct Case {
    const char* attribute;
    bool fallback;
    bool expected;
  } cases[] = {{"enabled", false, true},
               {"flag", true, false},
               {"name", true, false},
               {"missing", true, true},
               {"missing", false, false}};
  for (const Case& c : cases)
    EXPECT_EQ(document->AttributeValueAsBoolean(pod, c.attribute, c.fallback), c.expected) << c.attribute;
}

TEST(XmlDocument, NodeTextsAsIntegers) {
  auto document = Loaded();
  const std::string pod = "/WinFSMockiPods/WinFSMockiPod[1]/";
  EXPECT_EQ(document->NodeTextAsInt32(pod + "Count", -1), 12);
  EXPECT_EQ(document->NodeTextAsInt32(pod + "Bad", -1), -1);
  EXPECT_EQ(document->NodeTextAsInt32(pod + "Negative", 0), -7);
  // 3000000000 is above 2147483647, so the 32-bit read gives the default while the 64-bit read on
  // the next line succeeds.
  EXPECT_EQ(document->NodeTextAsInt32(pod + "Big", -1), -1);
  EXPECT_EQ(document->NodeTextAsInt64(pod + "Big", -1), 3000000000);
  EXPECT_EQ(document->NodeTextAsInt64(pod + "Missing", 42), 42);
  // The path names the attribute whose text is "First", which is no number, and the default 5
  // comes back.
  EXPECT_EQ(document->NodeTextAsInt32(pod + "@name", 5), 5);
  EXPECT_EQ(document->NodeTextAsInt32(pod + "MusicDatabase", 5), 5);  // no text at all
}

TEST(XmlDocument, SelectionFromTheDocumentElement) {
  auto document = Loaded();
  const TXmlNodeList none = document->SelectNodes("/WinFSMockiPods/Nothing");
  EXPECT_EQ(none.Count(), 0);
  // An empty list throws out_of_range on Nodes(0); it does not hand back a null node.
  EXPECT_THROW(none.Nodes(0), std::out_of_range);

  const TXmlNodeList pods = document->SelectNodes("/WinFSMockiPods/WinFSMockiPod");
  ASSERT_EQ(pods.Count(), 2);
  // The list's operator[] counts from 0, unlike XPath's [1], so pods[1] is the second pod.
  EXPECT_EQ(*pods[1].Attribute("name"), "Second");
  EXPECT_EQ(pods[1].Attribute("path"), std::nullopt);
  // Relative to the document element, and relative to a selected node.
  EXPECT_EQ(document->SelectNodes("WinFSMockiPod").Count(), 2);
  const TXmlNode database = pods[0].SelectSingleNode("./MusicDatabase[1]");
  // A found node converts to true; a miss is a null node.
  ASSERT_TRUE(database);
  EXPECT_EQ(*database.Attribute("path"), "/a.xml");
  EXPECT_TRUE(pods[1].SelectSingleNode("./MusicDatabase[1]").IsNull());

  // Upwards from a selected node, and from a selected attribute.
  EXPECT_EQ(database.ParentNode(), pods[0]);
  EXPECT_EQ(database.ParentNode().ParentNode(), document->DocumentElement());
  // The document element's parent reads as null, not as a document node.
  EXPECT_TRUE(document->DocumentElement().ParentNode().IsNull());
  // "//" searches the whole document. The selected attribute is a node of type ntAttribute, whose
  // parent is its owning element.
  const TXmlNode attribute = document->SelectSingleNode("//MusicDatabase/@contentRootPath");
  EXPECT_EQ(attribute.NodeType(), TXmlNodeType::ntAttribute);
  EXPECT_EQ(attribute.Text(), "/media/a");
  EXPECT_EQ(attribute.ParentNode(), database);

  EXPECT_THROW(document->SelectNodes("/WinFSMockiPods/["), pugi::xpath_exception);
}

// A node holds onto its tree, so it stays valid after the document loads new text and is
// destroyed.
TEST(XmlDocument, NodesOutliveTheirDocumentObject) {
  TXmlNode pod;
  {
    auto document = Loaded();
    pod = document->SelectSingleNode("WinFSMockiPod[2]");
    document->LoadFromXML("<Other/>");  // the old tree stays alive for the node
  }
  EXPECT_EQ(*pod.Attribute("name"), "Second");
  EXPECT_EQ(pod.ParentNode().NodeName(), "WinFSMockiPods");
}

TEST(XmlDocument, FilesRoundTripUnchanged) {
  const std::string folder = platform::Temp::CreateTempFolder("xml");
  const std::string file = folder + "iTunesImportState.xml";
  {
    auto document = TZtlXmlDocument::CreateNew();
    TXmlNode playlists = document->AddChild("LyraboxiTunesImportState").AddChild("Playlists");
    TXmlNode playlist = playlists.AddChild("Playlist");
    // The name mixes every character XML must escape with multibyte UTF-8, so both escaping and
    // encoding must survive the file.
    playlist.SetAttribute("Name", "Tom's \"Best\" & <Rest> \xC3\xA9t\xC3\xA9 \xE6\x97\xA5");
    playlist.SetAttribute("PersistentId", "-8070450532247928832");
    document->SaveToFile(file);
  }
  auto document = TZtlXmlDocument::CreateNew();
  document->LoadFromFile(file);
  const TXmlNodeList nodes = document->SelectNodes("/LyraboxiTunesImportState/Playlists/Playlist");
  ASSERT_EQ(nodes.Count(), 1);
  EXPECT_EQ(*nodes[0].Attribute("Name"), "Tom's \"Best\" & <Rest> \xC3\xA9t\xC3\xA9 \xE6\x97\xA5");
  // The saved text -8070450532247928832 equals INT64_MIN + 2^60 (1152921504606846976). The path is
  // relative to the document element and ends on the attribute.
  EXPECT_EQ(document->NodeTextAsInt64("Playlists/Playlist/@PersistentId", 0),
            INT64_MIN + 1152921504606846976);

  // Loading and saving again changes nothing: preserved white space does not pile up.
  const std::string first = ReadAll(file);
  document->SaveToFile(file);
  EXPECT_EQ(ReadAll(file), first);
  // Exactly one entry remains in the folder, so saving leaves no temporary or backup files behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // Both a missing folder on save and a missing file on load raise EFOpenError.
  EXPECT_THROW(document->SaveToFile(folder + "missing/x.xml"), EFOpenError);
  EXPECT_THROW(document->LoadFromFile(folder + "none.xml"), EFOpenError);
}

TEST(XmlDocument, DocumentTypeDeclarationsLoadWithoutExpandingEntities) {
  auto document = Loaded(R"(<!DOCTYPE r [<!ENTITY big "lots of text">]><r a="1">&big;</r>)");
  EXPECT_EQ(document->AttributeValue("/r", "a", ""), "1");
  // The entity reference stays as the literal text "&big;" and is not expanded; the next line
  // shows the declaration is kept on save.
  EXPECT_EQ(document->DocumentElement().Text(), "&big;");
  EXPECT_NE(document->SaveToXML().find("<!DOCTYPE r"), std::string::npos);
}

TEST(XmlDocument, MalformedTextRaisesTheParserError) {
  auto document = TZtlXmlDocument::CreateNew();
  try {
    document->LoadFromXML("<a>\n  <b>\n</a>");
    FAIL();
  } catch (const EDOMParseError& e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
  const std::string folder = platform::Temp::CreateTempFolder("xmlbad");
  std::ofstream(folder + "bad.xml") << "<unclosed";
  try {
    document->LoadFromFile(folder + "bad.xml");
    FAIL();
  } catch (const EDOMParseError& e) {
    // rfind with position 0 is a prefix test: the message for a file starts with its path and ":
    // ".
    EXPECT_EQ(std::string(e.what()).rfind(folder + "bad.xml: ", 0), 0u) << e.what();
  }
}

TEST(XmlDocument, StreamsEncodingsAndTexts) {
  auto document = TZtlXmlDocument::CreateNew();
  document->SetEncoding("UTF-16");
  TXmlNode root = document->AddChild("Root");
  root.SetText("\xC3\xA9t\xC3\xA9");
  TMemoryStream stream;
  document->SaveToStream(stream);
  ASSERT_GE(stream.GetSize(), 2);
  // The stream starts with the bytes FF FE, the little-endian UTF-16 byte order mark.
  EXPECT_EQ(stream.Bytes().substr(0, 2), "\xFF\xFE");

  stream.SetPosition(0);
  auto again = TZtlXmlDocument::CreateNew();
  again->LoadFromStream(stream);
  // The text comes back as UTF-8, while Encoding reports the UTF-16 read from the stream.
  EXPECT_EQ(again->DocumentElement().Text(), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(again->Encoding(), "UTF-16");

  again->SetEncoding("EBCDIC");
  // The unknown encoding is accepted by SetEncoding and refused only when saving.
  EXPECT_THROW(again->SaveToXML(), EXMLDocError);

  // An element's text is its own text children only.
  auto mixed = Loaded("<a>one<b>inner</b>two<![CDATA[<3>]]></a>");
  // The text joins "one", "two" and the CDATA content, and skips b's text. The four children are
  // "one", b, "two" and the CDATA section.
  EXPECT_EQ(mixed->DocumentElement().Text(), "onetwo<3>");
  EXPECT_EQ(mixed->DocumentElement().ChildNodes().Count(), 4);
  EXPECT_EQ(mixed->DocumentElement().FindNode("b").Text(), "inner");
  // FindNode looks among children by name and gives a null node when there is no match.
  EXPECT_TRUE(mixed->DocumentElement().FindNode("c").IsNull());
}
