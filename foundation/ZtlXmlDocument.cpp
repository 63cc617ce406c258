/*
 * Implements the document over a shared pugixml tree that is null while inactive. Every load reads
 * all bytes and parses them into a new tree, which replaces the old one only on success. Every
 * save goes through Save, which picks the output encoding from the declaration. The declaration is
 * the tree's first child and is read and edited through two helpers, and the typed getters run
 * XPath with the document element as context.
 */
#include "foundation/ZtlXmlDocument.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/TextUtils.h"

namespace {

// A decimal integer with an optional sign and nothing else.
template <typename TInt>
std::optional<TInt> ParseInteger(std::string_view AText) {
  // from_chars accepts a leading minus but not a plus, so one plus is stripped first; "+-5" is
  // refused, and a lone "+" leaves nothing and is refused.
  if (!AText.empty() && AText.front() == '+') {
    AText.remove_prefix(1);
    if (!AText.empty() && AText.front() == '-') return std::nullopt;
  }
  TInt value = 0;
  const char* end = AText.data() + AText.size();
  const auto [ptr, ec] = std::from_chars(AText.data(), end, value, 10);
  // Empty text, a value out of range (e.g. "3000000000" for int32_t), leading spaces or trailing
  // characters as in "12abc" all give nothing.
  if (AText.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// pugixml hands over the output in chunks; each is appended, so fText holds the whole markup once
// save returns.
class TStringWriter : public pugi::xml_writer {
 public:
  void write(const void* AData, size_t ASize) override {
    fText.append(static_cast<const char*>(AData), ASize);
  }
  std::string fText;
};

class TStreamWriter : public pugi::xml_writer {
 public:
  explicit TStreamWriter(TStream& AStream) : fStream(AStream) {}
  void write(const void* AData, size_t ASize) override {
    fStream.WriteBuffer(AData, static_cast<int64_t>(ASize));
  }

 private:
  TStream& fStream;
};

// Reads in 64 KiB blocks until a read returns zero or less.
std::string ReadRest(TStream& AStream) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const int64_t got = AStream.Read(buffer, sizeof(buffer));
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

}  // namespace

std::shared_ptr<IZtlXmlDocument> TZtlXmlDocument::CreateNew() {
  auto document = std::make_shared<TZtlXmlDocument>();
  document->SetOptions(TXmlNodeOptions{.AutoIndent = true});
  document->SetParseOptions(TXmlParseOptions{.PreserveWhiteSpace = true});
  // Activation has to come before SetVersion, because SetDeclarationValue needs a tree and throws
  // on an inactive document.
  document->SetActive(true);
  document->SetVersion("1.0");
  return document;
}

pugi::xml_document& TZtlXmlDocument::Document() const {
  if (!fDocument) throw EXMLDocError("No active document");
  return *fDocument;
}

void TZtlXmlDocument::SetActive(bool AActive) {
  if (AActive && !fDocument) fDocument = std::make_shared<pugi::xml_document>();
  if (!AActive) fDocument.reset();
}

void TZtlXmlDocument::Parse(const std::string& ABytes, const std::string& AFilename) {
  // Declarations, doctypes, comments and instructions are kept as nodes so a save writes them
  // back; whitespace-only text is kept only with PreserveWhiteSpace.
  unsigned flags = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                   pugi::parse_comments | pugi::parse_pi;
  if (fParseOptions.PreserveWhiteSpace) flags |= pugi::parse_ws_pcdata;
  // A fresh tree, so nodes handed out before stay valid on the old one.
  auto document = std::make_shared<pugi::xml_document>();
  const pugi::xml_parse_result result =
      document->load_buffer(ABytes.data(), ABytes.size(), flags, pugi::encoding_auto);
  if (!result) {
    const size_t offset = std::min(static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0)), ABytes.size());
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i)
      if (ABytes[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    const size_t column = offset - lineStart + 1;
    std::string message = AFilename.empty() ? std::string() : AFilename + ": ";
    message += std::string(result.description()) + " (line " + std::to_string(line) + ", column " +
               std::to_string(column) + ")";
    throw EDOMParseError(message);
  }
  // Only a successful parse replaces the tree, so after EDOMParseError the previous document (or
  // inactivity) stays; a load also activates an inactive document.
  fDocument = std::move(document);
}

void TZtlXmlDocument::LoadFromFile(const std::string& AFilename) {
  TFileStream stream(AFilename, TFileMode::fmOpenRead);
  Parse(ReadRest(stream), AFilename);
}

void TZtlXmlDocument::LoadFromStream(TStream& AStream) { Parse(ReadRest(AStream), {}); }

void TZtlXmlDocument::LoadFromXML(std::string_view AXML) { Parse(std::string(AXML), {}); }

void TZtlXmlDocument::Save(pugi::xml_writer& AWriter) {
  pugi::xml_document& document = Document();
  // Matched in ASCII upper case, so "utf-16" and "Latin1" are recognised; no encoding attribute
  // means UTF-8.
  const std::string encodingName = platform::Text::UpperCaseAscii(Encoding());
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  unsigned flags =
      pugi::format_no_declaration | (fOptions.AutoIndent ? pugi::format_indent : pugi::format_raw);
  if (encodingName == "UTF-16") {
    encoding = pugi::encoding_utf16_le;
    flags |= pugi::format_write_bom;  // UTF-16 text is not readable without its byte order
  } else if (encodingName == "ISO-8859-1" || encodingName == "LATIN1") {
    encoding = pugi::encoding_latin1;
  } else if (!encodingName.empty() && encodingName != "UTF-8") {
    // This check comes before any output, so an unknown encoding writes nothing.
    throw EXMLDocError("Cannot save a document in the encoding " + Encoding());
  }
  document.save(AWriter, "  ", flags, encoding);
}

void TZtlXmlDocument::SaveToFile(const std::string& AFilename) {
  TReplacingFileStream stream(AFilename);
  TStreamWriter writer(stream);
  Save(writer);
  // Commit runs only after Save returns; a throw from Save skips it.
  stream.Commit();
}

void TZtlXmlDocument::SaveToStream(TStream& AStream) {
  TStreamWriter writer(AStream);
  Save(writer);
}

std::string TZtlXmlDocument::SaveToXML() {
  TStringWriter writer;
  Save(writer);
  return std::move(writer.fText);
}

TXmlNode TZtlXmlDocument::DocumentElement() const {
  return TXmlNode(fDocument, Document().document_element());
}

TXmlNode TZtlXmlDocument::AddChild(std::string_view AName) {
  pugi::xml_document& document = Document();
  // A document holds one element at its top; the new one goes after the declaration and any other
  // nodes already there.
  if (document.document_element()) throw EXMLDocError("The document already has a document element");
  return TXmlNode(fDocument, document.append_child(std::string(AName).c_str()));
}

TXmlNodeList TZtlXmlDocument::ChildNodes() const {
  std::vector<TXmlNode> nodes;
  for (pugi::xml_node child = Document().first_child(); child; child = child.next_sibling())
    nodes.emplace_back(fDocument, child);
  return TXmlNodeList(std::move(nodes));
}

std::string TZtlXmlDocument::DeclarationValue(const char* AName) const {
  const pugi::xml_node first = Document().first_child();
  // Only a declaration that is the very first child counts; otherwise every value reads as empty.
  if (first.type() != pugi::node_declaration) return {};
  return first.attribute(AName).value();
}

void TZtlXmlDocument::SetDeclarationValue(const char* AName, std::string_view AValue) {
  pugi::xml_document& document = Document();
  pugi::xml_node declaration = document.first_child();
  // A missing declaration is made at the front with version "1.0", so setting only the encoding
  // still yields a complete declaration.
  if (declaration.type() != pugi::node_declaration) {
    declaration = document.prepend_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
  }
  pugi::xml_attribute attribute = declaration.attribute(AName);
  if (AValue.empty()) {
    // An empty value removes the attribute, except version, which stays as it was.
    if (attribute && std::string_view(AName) != "version") declaration.remove_attribute(attribute);
    return;
  }
  // A new attribute goes after the existing ones, e.g. encoding after version.
  if (!attribute) attribute = declaration.append_attribute(AName);
  attribute.set_value(std::string(AValue).c_str());
}

std::string TZtlXmlDocument::Version() const { return DeclarationValue("version"); }

void TZtlXmlDocument::SetVersion(std::string_view AVersion) { SetDeclarationValue("version", AVersion); }

std::string TZtlXmlDocument::Encoding() const { return DeclarationValue("encoding"); }

void TZtlXmlDocument::SetEncoding(std::string_view AEncoding) { SetDeclarationValue("encoding", AEncoding); }

std::string TZtlXmlDocument::AttributeValue(const std::string& ANodePath, const std::string& AAttributeName,
                                            const std::string& ADefault) {
  // The path is relative to the document element: "item" with "id" queries "item/@id", and the
  // first hit's Text is the attribute value.
  const TXmlNode node = SelectSingleNode(ANodePath + "/@" + AAttributeName);
  return node ? node.Text() : ADefault;
}

bool TZtlXmlDocument::AttributeValueAsBoolean(const std::string& ANodePath, const std::string& AAttributeName,
                                              bool ADefault) {
  // The default goes through the same comparison as "true" or "false"; a stored "1" or "yes" reads
  // as false.
  return platform::Text::SameTextIgnoreCase(
      AttributeValue(ANodePath, AAttributeName, ADefault ? "true" : "false"), "true");
}

int32_t TZtlXmlDocument::NodeTextAsInt32(const std::string& ANodePath, int32_t ADefault) {
  const TXmlNode node = SelectSingleNode(ANodePath);
  // Text that is not a plain decimal integer in range falls back to ADefault, as a missing node
  // does.
  return node ? ParseInteger<int32_t>(node.Text()).value_or(ADefault) : ADefault;
}

int64_t TZtlXmlDocument::NodeTextAsInt64(const std::string& ANodePath, int64_t ADefault) {
  const TXmlNode node = SelectSingleNode(ANodePath);
  return node ? ParseInteger<int64_t>(node.Text()).value_or(ADefault) : ADefault;
}

TXmlNodeList TZtlXmlDocument::SelectNodes(const std::string& AXPathQuery) {
  // Queries run with the document element as context, so paths start below it; an inactive
  // document throws from DocumentElement.
  return TXmlUtils::SelectNodes(DocumentElement(), AXPathQuery);
}

TXmlNode TZtlXmlDocument::SelectSingleNode(const std::string& AXPathQuery) {
  return TXmlUtils::SelectSingleNode(DocumentElement(), AXPathQuery);
}
