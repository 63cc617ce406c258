/*
 * Wraps pugixml nodes and attributes in value objects that share ownership of their document, so a
 * node can be held after the code that parsed the file is gone. An attribute is kept as its
 * element plus the attribute, and every method checks fAttribute first. Navigation, XPath
 * selection and lists pass fOwner on to each node they create. TXmlUtils runs the XPath queries
 * and converts the hits.
 */
#include "foundation/XmlUtils.h"

#include <sstream>

TXmlNode::TXmlNode(std::shared_ptr<pugi::xml_document> AOwner, pugi::xml_node ANode)
    : fOwner(ANode ? std::move(AOwner) : nullptr), fNode(ANode) {}

TXmlNode::TXmlNode(std::shared_ptr<pugi::xml_document> AOwner, pugi::xml_node AElement,
                   pugi::xml_attribute AAttribute)
    : fOwner(std::move(AOwner)), fNode(AElement), fAttribute(AAttribute) {
  // The owner is kept when either the element or the attribute exists.
  if (!fAttribute && !fNode) fOwner.reset();
}

TXmlNodeType TXmlNode::NodeType() const {
  // For an attribute wrapper fNode is the owning element, so the attribute check must come first.
  if (fAttribute) return TXmlNodeType::ntAttribute;
  switch (fNode.type()) {
    case pugi::node_element:
      return TXmlNodeType::ntElement;
    case pugi::node_pcdata:
      return TXmlNodeType::ntText;
    case pugi::node_cdata:
      return TXmlNodeType::ntCData;
    case pugi::node_comment:
      return TXmlNodeType::ntComment;
    case pugi::node_pi:
      return TXmlNodeType::ntProcessingInstr;
    case pugi::node_doctype:
      return TXmlNodeType::ntDocType;
    case pugi::node_document:
      return TXmlNodeType::ntDocument;
    case pugi::node_declaration:
      return TXmlNodeType::ntDeclaration;
    case pugi::node_null:
      break;
  }
  return TXmlNodeType::ntNone;
}

std::string TXmlNode::NodeName() const {
  if (fAttribute) return fAttribute.name();
  return fNode.name();
}

std::string TXmlNode::Text() const {
  if (fAttribute) return fAttribute.value();
  if (fNode.type() != pugi::node_element) return fNode.value();
  std::string text;
  // Only the direct text and CDATA children are joined, so <a>x<b>y</b>z</a> gives "xz".
  for (pugi::xml_node child = fNode.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

void TXmlNode::SetText(std::string_view AText) {
  const std::string text(AText);
  if (fAttribute) {
    fAttribute.set_value(text.c_str());
    return;
  }
  if (fNode.type() != pugi::node_element) {
    // pugixml's set_value fails on nodes that hold no value, such as a null node.
    if (!fNode.set_value(text.c_str())) throw EXMLDocError("This node holds no text");
    return;
  }
  while (fNode.first_child()) fNode.remove_child(fNode.first_child());
  fNode.append_child(pugi::node_pcdata).set_value(text.c_str());
}

std::optional<std::string> TXmlNode::Attribute(std::string_view AName) const {
  // No value is returned for attributes, for non-elements and for a missing attribute, so a
  // missing attribute stays distinct from an empty one.
  if (fAttribute || fNode.type() != pugi::node_element) return std::nullopt;
  const pugi::xml_attribute attribute = fNode.attribute(std::string(AName).c_str());
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

void TXmlNode::SetAttribute(std::string_view AName, std::string_view AValue) {
  if (fAttribute || fNode.type() != pugi::node_element) throw EXMLDocError("Only elements have attributes");
  const std::string name(AName);
  pugi::xml_attribute attribute = fNode.attribute(name.c_str());
  // The attribute is appended only when missing, so setting a value twice leaves one attribute.
  if (!attribute) attribute = fNode.append_attribute(name.c_str());
  attribute.set_value(std::string(AValue).c_str());
}

TXmlNode TXmlNode::AddChild(std::string_view AName) {
  if (fAttribute || fNode.type() != pugi::node_element)
    throw EXMLDocError("Only elements have child elements");
  return TXmlNode(fOwner, fNode.append_child(std::string(AName).c_str()));
}

TXmlNode TXmlNode::FindNode(std::string_view AName) const {
  // Gives the first child element with that name, or a null node; an attribute has no children.
  if (fAttribute) return {};
  return TXmlNode(fOwner, fNode.child(std::string(AName).c_str()));
}

TXmlNodeList TXmlNode::ChildNodes() const {
  std::vector<TXmlNode> nodes;
  if (!fAttribute)
    for (pugi::xml_node child = fNode.first_child(); child; child = child.next_sibling())
      nodes.emplace_back(fOwner, child);
  return TXmlNodeList(std::move(nodes));
}

TXmlNode TXmlNode::ParentNode() const {
  // An attribute's parent is the element it belongs to.
  if (fAttribute) return TXmlNode(fOwner, fNode);
  const pugi::xml_node parent = fNode.parent();
  // The document itself is not a node callers navigate to.
  if (parent.type() != pugi::node_element) return {};
  return TXmlNode(fOwner, parent);
}

TXmlNodeList TXmlNode::SelectNodes(const std::string& AXPathQuery) const {
  return TXmlUtils::SelectNodes(*this, AXPathQuery);
}

TXmlNode TXmlNode::SelectSingleNode(const std::string& AXPathQuery) const {
  return TXmlUtils::SelectSingleNode(*this, AXPathQuery);
}

std::string TXmlNode::XML() const {
  if (fAttribute) {
    // An attribute's markup, escaped as the document would write it.
    pugi::xml_document scratch;
    scratch.append_child("a").append_attribute(fAttribute.name()).set_value(fAttribute.value());
    std::ostringstream out;
    scratch.document_element().print(out, "", pugi::format_raw);
    std::string markup = out.str();  // <a name="value"/>
    // For <a name="value"/> the text runs from after the first space to the last quote, giving
    // name="value".
    const size_t start = markup.find(' ');
    const size_t end = markup.rfind('"');
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                  : markup.substr(start + 1, end - start);
  }
  std::ostringstream out;
  // format_raw writes the markup without indentation or line breaks.
  fNode.print(out, "", pugi::format_raw);
  return out.str();
}

const TXmlNode& TXmlNodeList::Nodes(int AIndex) const {
  // Negative or too-large indexes throw; with three nodes, index 3 gives "List index out of bounds
  // (3)".
  if (AIndex < 0 || AIndex >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(AIndex) + ")");
  return fNodes[static_cast<size_t>(AIndex)];
}

TXmlNode TXmlUtils::SelectSingleNode(const TXmlNode& ANode, const std::string& AXPathQuery) {
  // A query needs a DOM node to start from, so a null node or an attribute gives an empty result.
  if (ANode.IsNull() || ANode.NodeType() == TXmlNodeType::ntAttribute) return {};
  return XmlDomNodeToXmlNode(ANode, ANode.DomNode().select_node(AXPathQuery.c_str()));
}

TXmlNodeList TXmlUtils::SelectNodes(const TXmlNode& ANode, const std::string& AXPathQuery) {
  if (ANode.IsNull() || ANode.NodeType() == TXmlNodeType::ntAttribute) return {};
  pugi::xpath_node_set hits = ANode.DomNode().select_nodes(AXPathQuery.c_str());
  // Sorting puts the hits into document order.
  hits.sort();
  return XmlDomNodeListToXmlNodeList(ANode, hits);
}

TXmlNode TXmlUtils::XmlDomNodeToXmlNode(const TXmlNode& ANode, const pugi::xpath_node& ADomNode) {
  // An attribute hit is wrapped together with its parent element, in the same form the two-part
  // constructor expects.
  if (ADomNode.attribute()) return TXmlNode(ANode.OwnerDocument(), ADomNode.parent(), ADomNode.attribute());
  return TXmlNode(ANode.OwnerDocument(), ADomNode.node());
}

TXmlNodeList TXmlUtils::XmlDomNodeListToXmlNodeList(const TXmlNode& ANode,
                                                    const pugi::xpath_node_set& ADomNodes) {
  std::vector<TXmlNode> nodes;
  nodes.reserve(ADomNodes.size());
  for (const pugi::xpath_node& hit : ADomNodes) nodes.push_back(XmlDomNodeToXmlNode(ANode, hit));
  return TXmlNodeList(std::move(nodes));
}
