#pragma once
// Nodes of XML documents and XPath 1.0 selection on them (pugixml underneath).
//
// A TXmlNode is a small handle: an element, a text, a comment or another node of a document, or
// one attribute of an element. A default-made handle is "no node" (IsNull). Handles keep their
// document's tree alive, so a node stays valid after the document object that produced it is
// gone or has loaded another file.

#include <cstddef>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Misuse of a document (a second document element, a save in an unknown encoding, ...).
class EXMLDocError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or text that is not well-formed XML: "<reason> (line L, column C)", with the file name
// in front when a file was read.
class EDOMParseError : public EXMLDocError {
 public:
  using EXMLDocError::EXMLDocError;
};

enum class TXmlNodeType {
  ntNone,
  ntElement,
  ntAttribute,
  ntText,
  ntCData,
  ntComment,
  ntProcessingInstr,
  ntDocType,
  ntDocument,
  ntDeclaration
};

class TXmlNodeList;

class TXmlNode {
 public:
  TXmlNode() = default;
  TXmlNode(std::shared_ptr<pugi::xml_document> AOwner, pugi::xml_node ANode);
  TXmlNode(std::shared_ptr<pugi::xml_document> AOwner, pugi::xml_node AElement,
           pugi::xml_attribute AAttribute);

  bool IsNull() const { return !fNode && !fAttribute; }
  explicit operator bool() const { return !IsNull(); }

  TXmlNodeType NodeType() const;
  // The element's or attribute's name; empty for text nodes.
  std::string NodeName() const;

  // An attribute's value; a text, comment or instruction's content; an element's own text (its
  // text and CDATA children in order, without the text of nested elements).
  std::string Text() const;
  // Replaces an element's children by one text, or sets the value of any other node.
  void SetText(std::string_view AText);

  // The attribute's text, or nothing when the element lacks it.
  std::optional<std::string> Attribute(std::string_view AName) const;
  // Sets the attribute, appending it after the element's other attributes when it is new.
  void SetAttribute(std::string_view AName, std::string_view AValue);

  // Appends a new element AName to this element's children and returns it.
  TXmlNode AddChild(std::string_view AName);
  // The first child element named AName, or no node.
  TXmlNode FindNode(std::string_view AName) const;
  // All child nodes in document order (elements, texts, comments, ...).
  TXmlNodeList ChildNodes() const;
  // The enclosing element (the owning element for an attribute); no node above the root.
  TXmlNode ParentNode() const;

  TXmlNodeList SelectNodes(const std::string& AXPathQuery) const;
  TXmlNode SelectSingleNode(const std::string& AXPathQuery) const;

  // The node's markup.
  std::string XML() const;

  // The DOM node underneath (for an attribute: its element).
  pugi::xml_node DomNode() const { return fNode; }
  const std::shared_ptr<pugi::xml_document>& OwnerDocument() const { return fOwner; }

  friend bool operator==(const TXmlNode& A, const TXmlNode& B) {
    return A.fNode == B.fNode && A.fAttribute == B.fAttribute;
  }

 private:
  std::shared_ptr<pugi::xml_document> fOwner;
  pugi::xml_node fNode;
  pugi::xml_attribute fAttribute;
};

class TXmlNodeList {
 public:
  TXmlNodeList() = default;
  explicit TXmlNodeList(std::vector<TXmlNode> ANodes) : fNodes(std::move(ANodes)) {}

  int Count() const { return static_cast<int>(fNodes.size()); }
  // Raises std::out_of_range past the end.
  const TXmlNode& Nodes(int AIndex) const;
  const TXmlNode& operator[](int AIndex) const { return Nodes(AIndex); }

  std::vector<TXmlNode>::const_iterator begin() const { return fNodes.begin(); }
  std::vector<TXmlNode>::const_iterator end() const { return fNodes.end(); }

 private:
  std::vector<TXmlNode> fNodes;
};

// XPath selection with a node as the context. Queries are XPath 1.0; a malformed query raises
// pugi::xpath_exception.
class TXmlUtils {
 public:
  TXmlUtils() = delete;

  // The first hit in document order, or no node.
  static TXmlNode SelectSingleNode(const TXmlNode& ANode, const std::string& AXPathQuery);
  // Every hit in document order; an empty list when nothing matches (also for no node).
  static TXmlNodeList SelectNodes(const TXmlNode& ANode, const std::string& AXPathQuery);

  // Wrap DOM hits as nodes of ANode's document.
  static TXmlNode XmlDomNodeToXmlNode(const TXmlNode& ANode, const pugi::xpath_node& ADomNode);
  static TXmlNodeList XmlDomNodeListToXmlNodeList(const TXmlNode& ANode,
                                                  const pugi::xpath_node_set& ADomNodes);
};
