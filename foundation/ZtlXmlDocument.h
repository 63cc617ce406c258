#pragma once
// The XML document over pugixml.
//
// Documents with a document type declaration load and keep it when saved. External DTDs are
// never fetched and entities declared in a document's own DTD are not expanded (a reference to
// one stays as written), so no document can make the parser read files or grow without bound.

#include <memory>

#include "foundation/IZtlXmlDocument.h"

class TZtlXmlDocument : public IZtlXmlDocument {
 public:
  // Inactive, all options off.
  TZtlXmlDocument() = default;

  // A new, active, empty document declaring version "1.0", with auto-indent as its only node
  // option and white space preserved when parsing.
  static std::shared_ptr<IZtlXmlDocument> CreateNew();

  void LoadFromFile(const std::string& AFilename) override;
  void LoadFromStream(TStream& AStream) override;
  void LoadFromXML(std::string_view AXML) override;
  void SaveToFile(const std::string& AFilename) override;
  void SaveToStream(TStream& AStream) override;
  std::string SaveToXML() override;

  bool Active() const override { return fDocument != nullptr; }
  void SetActive(bool AActive) override;

  TXmlNode DocumentElement() const override;
  TXmlNode AddChild(std::string_view AName) override;
  TXmlNodeList ChildNodes() const override;

  TXmlNodeOptions Options() const override { return fOptions; }
  void SetOptions(const TXmlNodeOptions& AOptions) override { fOptions = AOptions; }
  TXmlParseOptions ParseOptions() const override { return fParseOptions; }
  void SetParseOptions(const TXmlParseOptions& AOptions) override { fParseOptions = AOptions; }

  std::string Version() const override;
  void SetVersion(std::string_view AVersion) override;
  std::string Encoding() const override;
  void SetEncoding(std::string_view AEncoding) override;

  std::string AttributeValue(const std::string& ANodePath, const std::string& AAttributeName,
                             const std::string& ADefault) override;
  bool AttributeValueAsBoolean(const std::string& ANodePath, const std::string& AAttributeName,
                               bool ADefault) override;
  int32_t NodeTextAsInt32(const std::string& ANodePath, int32_t ADefault) override;
  int64_t NodeTextAsInt64(const std::string& ANodePath, int64_t ADefault) override;
  TXmlNodeList SelectNodes(const std::string& AXPathQuery) override;
  TXmlNode SelectSingleNode(const std::string& AXPathQuery) override;

 private:
  pugi::xml_document& Document() const;
  void Parse(const std::string& ABytes, const std::string& AFilename);
  void Save(pugi::xml_writer& AWriter);
  std::string DeclarationValue(const char* AName) const;
  void SetDeclarationValue(const char* AName, std::string_view AValue);

  std::shared_ptr<pugi::xml_document> fDocument;  // null while inactive
  TXmlNodeOptions fOptions;
  TXmlParseOptions fParseOptions;
};
