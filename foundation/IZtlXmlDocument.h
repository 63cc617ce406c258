#pragma once
// The program's XML document: loading and saving files, streams and text, the document's nodes
// and declaration, and XPath selection from the document element with typed readers that fall
// back to defaults.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Streams.h"
#include "foundation/XmlUtils.h"

struct TXmlNodeOptions {
  bool AutoIndent = false;  // saved documents are indented, one level per nesting
};

struct TXmlParseOptions {
  bool PreserveWhiteSpace = false;  // texts made only of white space between elements are kept
};

class IZtlXmlDocument {
 public:
  virtual ~IZtlXmlDocument() = default;

  // Loading replaces the whole document and makes it active. A text that is not well-formed
  // XML raises EDOMParseError; a file that cannot be read raises EFOpenError.
  virtual void LoadFromFile(const std::string& AFilename) = 0;
  // From the stream's position to its end.
  virtual void LoadFromStream(TStream& AStream) = 0;
  virtual void LoadFromXML(std::string_view AXML) = 0;
  // Saving replaces the file in one step (written beside it, then renamed into place).
  virtual void SaveToFile(const std::string& AFilename) = 0;
  // At the stream's position.
  virtual void SaveToStream(TStream& AStream) = 0;
  virtual std::string SaveToXML() = 0;

  // An inactive document holds nothing; activating an inactive one gives an empty document,
  // deactivating drops the content.
  virtual bool Active() const = 0;
  virtual void SetActive(bool AActive) = 0;

  // The root element, or no node. Both raise EXMLDocError on an inactive document.
  virtual TXmlNode DocumentElement() const = 0;
  // Makes the root element; a document has only one (EXMLDocError otherwise).
  virtual TXmlNode AddChild(std::string_view AName) = 0;
  // The document's top-level nodes (declaration, comments, the root element, ...).
  virtual TXmlNodeList ChildNodes() const = 0;

  virtual TXmlNodeOptions Options() const = 0;
  virtual void SetOptions(const TXmlNodeOptions& AOptions) = 0;
  virtual TXmlParseOptions ParseOptions() const = 0;
  virtual void SetParseOptions(const TXmlParseOptions& AOptions) = 0;

  // The XML declaration's version and encoding ("" when not declared). The saved bytes follow
  // the declared encoding: UTF-8 (also when none is declared), UTF-16 or ISO-8859-1.
  virtual std::string Version() const = 0;
  virtual void SetVersion(std::string_view AVersion) = 0;
  virtual std::string Encoding() const = 0;
  virtual void SetEncoding(std::string_view AEncoding) = 0;

  // The text of the single node "<ANodePath>/@<AAttributeName>", or ADefault when none matches.
  virtual std::string AttributeValue(const std::string& ANodePath, const std::string& AAttributeName,
                                     const std::string& ADefault) = 0;
  // True exactly when that text is "true" in any letter case; ADefault when there is none.
  virtual bool AttributeValueAsBoolean(const std::string& ANodePath, const std::string& AAttributeName,
                                       bool ADefault) = 0;
  // The selected node's text as a decimal integer (an optional sign and digits, nothing else);
  // ADefault when no node matches or the text is no such integer in range.
  virtual int32_t NodeTextAsInt32(const std::string& ANodePath, int32_t ADefault) = 0;
  virtual int64_t NodeTextAsInt64(const std::string& ANodePath, int64_t ADefault) = 0;
  // XPath selection with the document element as the context node.
  virtual TXmlNodeList SelectNodes(const std::string& AXPathQuery) = 0;
  virtual TXmlNode SelectSingleNode(const std::string& AXPathQuery) = 0;
};
