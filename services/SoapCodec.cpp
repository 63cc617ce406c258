/*
 * Builds SOAP 1.1 request envelopes from TObject values and reads answers back into TObjects, both
 * guided by the TTypeDef field lists of one operation. Encoding writes each field, in description
 * order, as a "tns:"-prefixed child of the operation wrapper and recurses into array items.
 * Decoding checks the size, parses with pugixml, refuses a doctype, finds Envelope and Body,
 * raises on a Fault, and then matches children by resolved namespace and local name, building a
 * chain of TNamespaceScope objects as it descends. TObject keeps one TValue per field name, and
 * its setters and Slot check each field's kind. Helpers for base64, XML-safe text and xs:dateTime
 * complete the codec.
 */
#include "services/SoapCodec.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <unordered_map>

#include "platform/Base64.h"
#include "platform/TextUtils.h"

namespace soap {

using platform::Text::kBlanksAndLineBreaks;
using platform::Text::Trim;

namespace {

// Names are matched against these URIs after their prefix is resolved, so any prefix bound to them
// is accepted.
constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// Supplies the kind's name for the mismatch message that Slot raises; "?" covers a value outside
// the enumerators.
const char* KindName(TKind AKind) {
  switch (AKind) {
    case TKind::String:
      return "string";
    case TKind::Int:
      return "int";
    case TKind::Long:
      return "long";
    case TKind::Boolean:
      return "boolean";
    case TKind::Bytes:
      return "base64Binary";
    case TKind::DateTime:
      return "dateTime";
    case TKind::Enum:
      return "enumeration";
    case TKind::Array:
      return "array";
  }
  return "?";
}

// "soap:Body" gives "Body"; a name without a colon is returned whole.
std::string_view LocalName(const char* AName) {
  std::string_view name(AName);
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// "Body" gives an empty prefix, which Resolve looks up as the default namespace.
std::string_view Prefix(const char* AName) {
  std::string_view name(AName);
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// The namespace declarations in force at an element: its own "xmlns" attributes over those of
// its parents. Each element's attributes are read once, when its scope is made, and a lookup
// probes one table per enclosing element that declares anything, so an answer that piles
// attributes onto an element costs time in proportion to its size, not to its square.
class TNamespaceScope {
 public:
  // The map keys and values are views into the pugi document's attribute strings, so a scope must
  // not outlive the xml_document it was built from.
  TNamespaceScope(pugi::xml_node AElement, const TNamespaceScope* AParent) {
    for (pugi::xml_attribute a : AElement.attributes()) {
      const std::string_view name = a.name();
      // emplace keeps the first of repeated declarations, as a lookup by name would find it.
      if (name == "xmlns")
        fDeclared.emplace(std::string_view(), a.value());
      else if (name.substr(0, 6) == "xmlns:")
        fDeclared.emplace(name.substr(6), a.value());
    }
    // Scopes that declare nothing are stepped over.
    fOuter = AParent && AParent->fDeclared.empty() ? AParent->fOuter : AParent;
  }
  // Child scopes hold their parent's address, so scopes are built in place (see the optional in
  // DecodeResponse) and never copied.
  TNamespaceScope(const TNamespaceScope&) = delete;
  TNamespaceScope& operator=(const TNamespaceScope&) = delete;

  // The namespace APrefix (empty: the default one) stands for; empty when undeclared.
  std::string_view Resolve(std::string_view APrefix) const {
    // The innermost declaring scope wins, so a prefix redeclared on a child shadows the outer
    // binding.
    for (const TNamespaceScope* s = this; s; s = s->fOuter) {
      const auto it = s->fDeclared.find(APrefix);
      if (it != s->fDeclared.end()) return it->second;
    }
    return {};
  }

 private:
  const TNamespaceScope* fOuter = nullptr;
  std::unordered_map<std::string_view, std::string_view> fDeclared;
};

// AScope is the element's own scope (its declarations apply to its name).
bool IsElement(pugi::xml_node ANode, const TNamespaceScope& AScope, std::string_view ALocal,
               std::string_view ANamespace) {
  // Type, local name and resolved namespace must all agree; "x:Body" with x bound to the envelope
  // URI matches "Body".
  return ANode.type() == pugi::node_element && LocalName(ANode.name()) == ALocal &&
         AScope.Resolve(Prefix(ANode.name())) == ANamespace;
}

// Only a prefixed "nil" whose prefix resolves to the XSI URI counts; the first such attribute
// decides, and "true" or "1" mean nil.
bool IsNilElement(pugi::xml_node ANode, const TNamespaceScope& AScope) {
  for (pugi::xml_attribute a : ANode.attributes()) {
    if (LocalName(a.name()) != "nil") continue;
    const std::string_view prefix = Prefix(a.name());
    if (prefix.empty() || AScope.Resolve(prefix) != kXsiNs) continue;
    const std::string_view v = a.value();
    return v == "true" || v == "1";
  }
  return false;
}

// Trims, allows one leading '+' (which from_chars rejects), and needs the whole text consumed and
// within range: " +42 " gives 42, while "42abc" or "3000000000" for an Int raises.
int64_t ParseInteger(const std::string& AText, int64_t AMin, int64_t AMax, const std::string& AField) {
  const std::string text(Trim(AText, kBlanksAndLineBreaks));
  const char* begin = text.c_str();
  // For empty text begin points at the terminator; the empty case is refused below.
  if (*begin == '+') ++begin;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(begin, text.c_str() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.c_str() + text.size() || value < AMin || value > AMax)
    throw ESoapError("The service answered an invalid number \"" + MakeXmlSafe(AText.substr(0, 64)) +
                     "\" for " + AField);
  return value;
}

// Declared ahead so array fields can recurse into their item type.
void Encode(pugi::xml_node AParent, const TTypeDef& AType, const TObject& AObject,
            const std::string& APrefix);

// An optional unassigned field is omitted; a required unassigned one is still written with its
// kind's empty value, for example Int 0 or Boolean false.
void EncodeField(pugi::xml_node AParent, const TFieldDef& AField, const TValue* AValue,
                 const std::string& APrefix) {
  const bool assigned = AValue && AValue->Assigned;
  if (AField.Optional && !assigned) return;
  pugi::xml_node e = AParent.append_child((APrefix + AField.Name).c_str());
  if (assigned && AValue->Nil) {
    // The "xsi" prefix is the one EncodeRequest declares on the envelope.
    e.append_attribute("xsi:nil") = "true";
    return;
  }
  // Stands in for the value of a required field that was never assigned.
  static const TValue empty;
  const TValue& v = assigned ? *AValue : empty;
  std::string text;
  switch (AField.Kind) {
    case TKind::String:
      text = MakeXmlSafe(v.Text);
      break;
    case TKind::Enum:
      // An Enum with empty text sends the first known name.
      text = MakeXmlSafe(v.Text.empty() && !AField.EnumNames.empty() ? AField.EnumNames.front() : v.Text);
      break;
    case TKind::Int:
    case TKind::Long:
      text = std::to_string(v.Int);
      break;
    case TKind::Boolean:
      text = v.Bool ? "true" : "false";
      break;
    case TKind::Bytes:
      text = Base64Encode(v.Bytes);
      break;
    case TKind::DateTime:
      text = FormatDateTime(v.DateTime);
      break;
    // Each item becomes an ItemName child filled with its own fields; an empty array leaves just
    // the empty field element.
    case TKind::Array:
      for (const TObject& item : v.Items) {
        pugi::xml_node ie = e.append_child((APrefix + AField.ItemName).c_str());
        Encode(ie, *AField.ItemType, item, APrefix);
      }
      return;
  }
  // Empty text adds no text node, so an empty string is written as a self-closed element.
  if (!text.empty()) e.append_child(pugi::node_pcdata).set_value(text.c_str());
}

void Encode(pugi::xml_node AParent, const TTypeDef& AType, const TObject& AObject,
            const std::string& APrefix) {
  for (const TFieldDef& field : AType.Fields) EncodeField(AParent, field, AObject.Find(field.Name), APrefix);
}

void Decode(pugi::xml_node AElement, const TNamespaceScope& AScope, const TTypeDef& AType, TObject& AObject,
            const std::string& ANamespace, int ADepth);

// The slot is marked assigned even when the element is nil; Slot raises if the description gives
// the field another kind.
void DecodeField(pugi::xml_node AElement, const TNamespaceScope& AScope, const TFieldDef& AField,
                 TObject& AObject, const std::string& ANamespace, int ADepth) {
  TValue& v = AObject.Slot(AField.Name, AField.Kind);
  v.Assigned = true;
  if (IsNilElement(AElement, AScope)) {
    v.Nil = true;
    return;
  }
  // String keeps the text untrimmed; the other scalar kinds trim blanks and line breaks first.
  const std::string text = AElement.text().get();
  const std::string where = AObject.Type().Name + "." + AField.Name;
  switch (AField.Kind) {
    case TKind::String:
      v.Text = text;
      break;
    case TKind::Enum:
      v.Text = Trim(text, kBlanksAndLineBreaks);
      break;
    case TKind::Int:
      // An Int is held in int64 but must fit the 32-bit range.
      v.Int = ParseInteger(text, INT32_MIN, INT32_MAX, where);
      break;
    case TKind::Long:
      v.Int = ParseInteger(text, INT64_MIN, INT64_MAX, where);
      break;
    case TKind::Boolean: {
      const std::string t(Trim(text, kBlanksAndLineBreaks));
      if (t == "true" || t == "1")
        v.Bool = true;
      else if (t == "false" || t == "0")
        v.Bool = false;
      else
        throw ESoapError("The service answered an invalid boolean \"" + MakeXmlSafe(t.substr(0, 64)) +
                         "\" for " + where);
      break;
    }
    case TKind::Bytes:
      v.Bytes = Base64Decode(text);
      break;
    case TKind::DateTime:
      v.DateTime = ParseDateTime(Trim(text, kBlanksAndLineBreaks));
      break;
    // Only element children with the item name in the service namespace become items; others are
    // skipped. Each gets a scope chained to the field's scope.
    case TKind::Array:
      for (pugi::xml_node item : AElement.children()) {
        if (item.type() != pugi::node_element) continue;
        const TNamespaceScope itemScope(item, &AScope);
        if (!IsElement(item, itemScope, AField.ItemName, ANamespace)) continue;
        v.Items.emplace_back(*AField.ItemType);
        Decode(item, itemScope, *AField.ItemType, v.Items.back(), ANamespace, ADepth + 1);
      }
      break;
  }
}

void Decode(pugi::xml_node AElement, const TNamespaceScope& AScope, const TTypeDef& AType, TObject& AObject,
            const std::string& ANamespace, int ADepth) {
  // Caps recursion through nested arrays; the top-level response is depth 0.
  if (ADepth > 16) throw ESoapError("The service's answer is nested too deeply");
  // Children outside the namespace or unknown to the type are ignored. A repeated scalar field
  // keeps the last value, and a repeated array field keeps appending items.
  for (pugi::xml_node child : AElement.children()) {
    if (child.type() != pugi::node_element) continue;
    const TNamespaceScope childScope(child, &AScope);
    if (childScope.Resolve(Prefix(child.name())) != ANamespace) continue;
    if (const TFieldDef* field = AType.Find(LocalName(child.name())))
      DecodeField(child, childScope, *field, AObject, ANamespace, ADepth);
  }
  // A nillable int that is absent or nil reads -1, as "for no product" is meant.
  for (const TFieldDef& field : AType.Fields) {
    // Runs after the children, so it sees fields that never appeared as well as nil ones.
    if (!field.Nillable || (field.Kind != TKind::Int && field.Kind != TKind::Long)) continue;
    const TValue* v = AObject.Find(field.Name);
    if (!v || v->Nil) {
      TValue& slot = AObject.Slot(field.Name, field.Kind);
      slot.Assigned = true;
      slot.Nil = true;
      slot.Int = -1;
    }
  }
}

}  // namespace

// Linear search; the first field with the name wins.
const TFieldDef* TTypeDef::Find(std::string_view AName) const {
  for (const TFieldDef& f : Fields)
    if (f.Name == AName) return &f;
  return nullptr;
}

const TOperationDef& TServiceDef::Operation(std::string_view AName) const {
  for (const TOperationDef& op : Operations)
    if (op.Name == AName) return op;
  throw ESoapError("The port type " + PortType + " has no operation " + std::string(AName));
}

// A default-constructed object answers a static empty description, so messages then show an empty
// type name.
const TTypeDef& TObject::Type() const {
  static const TTypeDef none;
  return fType ? *fType : none;
}

// Creates a default TValue on the first use of a known field; the name and kind checks come first,
// so no entry is made for a bad call.
TValue& TObject::Slot(std::string_view AField, TKind AKind) {
  const TFieldDef* field = fType ? fType->Find(AField) : nullptr;
  if (!field) throw ESoapError("The type " + Type().Name + " has no field " + std::string(AField));
  if (field->Kind != AKind)
    throw ESoapError("The field " + Type().Name + "." + std::string(AField) + " is of type " +
                     KindName(field->Kind));
  // std::less<> makes the map transparent, so a string_view lookup builds no string.
  auto it = fValues.find(AField);
  if (it == fValues.end()) it = fValues.emplace(std::string(AField), TValue{}).first;
  return it->second;
}

const TValue* TObject::Find(std::string_view AField) const {
  const auto it = fValues.find(AField);
  return it == fValues.end() ? nullptr : &it->second;
}

namespace {
// Clears Nil as well, so setting a value after a nil decode sends the value.
TValue& Assign(TObject& AObject, std::string_view AField, TKind AKind) {
  TValue& v = AObject.Slot(AField, AKind);
  v.Assigned = true;
  v.Nil = false;
  return v;
}
}  // namespace

TObject& TObject::SetString(std::string_view AField, std::string AValue) {
  Assign(*this, AField, TKind::String).Text = std::move(AValue);
  return *this;
}
TObject& TObject::SetInt(std::string_view AField, int64_t AValue) {
  const TFieldDef* field = fType ? fType->Find(AField) : nullptr;
  // One setter serves both integer kinds; for an unknown field Slot raises.
  Assign(*this, AField, field && field->Kind == TKind::Long ? TKind::Long : TKind::Int).Int = AValue;
  return *this;
}
TObject& TObject::SetBytes(std::string_view AField, std::vector<uint8_t> AValue) {
  Assign(*this, AField, TKind::Bytes).Bytes = std::move(AValue);
  return *this;
}
TObject& TObject::SetDateTime(std::string_view AField, TDateTime AValue) {
  Assign(*this, AField, TKind::DateTime).DateTime = AValue;
  return *this;
}
// The returned reference points into the items vector, so a later AddItem on the same field may
// move it.
TObject& TObject::AddItem(std::string_view AField) {
  TValue& v = Assign(*this, AField, TKind::Array);
  v.Items.emplace_back(*fType->Find(AField)->ItemType);
  return v.Items.back();
}
// Lets an optional array be sent as an empty element instead of being omitted.
void TObject::AssignEmptyArray(std::string_view AField) { Assign(*this, AField, TKind::Array); }

bool TObject::IsAssigned(std::string_view AField) const {
  const TValue* v = Find(AField);
  return v && v->Assigned;
}
// Getters read the raw member without checking the field's kind.
std::string TObject::GetString(std::string_view AField) const {
  const TValue* v = Find(AField);
  return v ? v->Text : std::string();
}
int64_t TObject::GetInt(std::string_view AField) const {
  const TValue* v = Find(AField);
  return v ? v->Int : 0;
}
bool TObject::GetBool(std::string_view AField) const {
  const TValue* v = Find(AField);
  return v && v->Bool;
}
TDateTime TObject::GetDateTime(std::string_view AField) const {
  const TValue* v = Find(AField);
  return v ? v->DateTime : 0;
}
std::string TObject::GetEnum(std::string_view AField) const { return GetString(AField); }
const std::vector<TObject>& TObject::GetItems(std::string_view AField) const {
  static const std::vector<TObject> none;
  const TValue* v = Find(AField);
  return v ? v->Items : none;
}

std::string SoapAction(const std::string& ANamespace, const std::string& AOperation) {
  return ANamespace + AOperation;
}

std::string EncodeRequest(const TOperationDef& AOperation, const std::string& ANamespace,
                          const TObject& ARequest) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  // All namespaces are declared on the envelope, and fields below the wrapper use the "tns:"
  // prefix bound to ANamespace.
  pugi::xml_node env = doc.append_child("soap:Envelope");
  env.append_attribute("xmlns:soap") = kEnvelopeNs;
  env.append_attribute("xmlns:xsi") = kXsiNs;
  env.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
  // The namespace is a setting, so it goes through MakeXmlSafe before becoming an attribute value.
  env.append_attribute("xmlns:tns") = MakeXmlSafe(ANamespace).c_str();
  pugi::xml_node body = env.append_child("soap:Body");
  pugi::xml_node wrapper = body.append_child(("tns:" + AOperation.Name).c_str());
  Encode(wrapper, AOperation.Request, ARequest, "tns:");
  std::ostringstream out;
  // format_raw writes no indentation or line breaks between elements.
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

TObject DecodeResponse(const TOperationDef& AOperation, const std::string& ANamespace,
                       std::string_view AAnswer) {
  // The size is checked before parsing; the message reads 1 MiB because 1048576 >> 20 is 1.
  if (AAnswer.size() > kMaxAnswerBytes)
    throw ESoapError("The service's answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MiB");
  pugi::xml_document doc;
  // parse_doctype keeps a doctype as a node, so the loop below can find and refuse it.
  const pugi::xml_parse_result parsed = doc.load_buffer(
      AAnswer.data(), AAnswer.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed)
    throw ESoapError(std::string("The service's answer is not well-formed XML: ") + parsed.description());
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_doctype)
      throw ESoapError("The service's answer carries a document type declaration");
  pugi::xml_node env = doc.document_element();
  const TNamespaceScope envScope(env, nullptr);
  if (!IsElement(env, envScope, "Envelope", kEnvelopeNs))
    throw ESoapError("The service's answer is not a SOAP envelope");
  pugi::xml_node body;
  // Held in an optional because scopes cannot be copied; emplace rebuilds it in place, so the last
  // Body element found wins.
  std::optional<TNamespaceScope> bodyScope;
  for (pugi::xml_node child : env.children()) {
    if (child.type() != pugi::node_element) continue;
    const TNamespaceScope scope(child, &envScope);
    if (IsElement(child, scope, "Body", kEnvelopeNs)) {
      body = child;
      bodyScope.emplace(child, &envScope);
    }
  }
  if (!body) throw ESoapError("The service's answer has no SOAP body");
  // Only the first element child of the body is examined.
  pugi::xml_node first;
  for (pugi::xml_node child : body.children())
    if (child.type() == pugi::node_element) {
      first = child;
      break;
    }
  if (!first) throw ESoapError("The service's answer does not hold " + AOperation.Name + "Response");
  const TNamespaceScope firstScope(first, &*bodyScope);
  if (IsElement(first, firstScope, "Fault", kEnvelopeNs)) {
    // faultcode and faultstring are unqualified in SOAP 1.1; take them by local name.
    std::string code, text;
    for (pugi::xml_node c : first.children()) {
      if (LocalName(c.name()) == "faultcode") code = Trim(c.text().get(), kBlanksAndLineBreaks);
      if (LocalName(c.name()) == "faultstring") text = c.text().get();
    }
    // The fault code is trimmed; an empty fault string is replaced by a generic message.
    throw ESoapFault(code, text.empty() ? "The service answered with a fault" : text);
  }
  const std::string expected = AOperation.Name + "Response";
  if (!IsElement(first, firstScope, expected, ANamespace))
    throw ESoapError("The service's answer does not hold " + expected);
  // The response keeps a pointer to AOperation.Response, so it must not outlive the operation
  // description.
  TObject response(AOperation.Response);
  Decode(first, firstScope, AOperation.Response, response, ANamespace, 0);
  return response;
}

std::string Base64Encode(const std::vector<uint8_t>& AData) {
  return platform::Base64::Encode64(
      std::string_view(reinterpret_cast<const char*>(AData.data()), AData.size()));
}

std::vector<uint8_t> Base64Decode(std::string_view AText) {
  // SkipBlanks lets line-wrapped base64 decode; any other invalid input becomes nullopt and
  // raises.
  const std::optional<std::string> data =
      platform::Base64::Decode64(AText, platform::Base64::TDecoding::SkipBlanks);
  if (!data) throw ESoapError("The service answered invalid base64 data");
  return std::vector<uint8_t>(data->begin(), data->end());
}

// Walks the bytes: ASCII controls other than tab, LF and CR are replaced, and multi-byte sequences
// are decoded and checked. A bad lead byte consumes one byte, so E2 82 41 gives two replacements
// and then "A".
std::string MakeXmlSafe(std::string_view AText) {
  // The replacement character, as UTF-8.
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(AText.size());
  const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
  const std::size_t n = AText.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        out += kReplacement;
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // 110xxxxx opens 2 bytes, 1110xxxx 3 and 11110xxx 4; a stray continuation byte or F8 and above
    // leaves len 0 and is replaced.
    int len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok) {
      // kMin refuses overlong forms (C0 80 decodes to 0, below 0x80); code points above 0x10FFFF,
      // surrogates, FFFE and FFFF are refused too.
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
           cp != 0xFFFF;
    }
    if (ok) {
      out.append(AText.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::string FormatDateTime(TDateTime ALocal) {
  const auto p = platform::DateTime::Decode(ALocal);
  // mktime normalizes the local fields and fills tm_gmtoff, seconds east of UTC; when mktime fails
  // the offset stays 0 and "+00:00" is written.
  std::tm probe = platform::DateTime::ToTm(ALocal);
  long offset = 0;
  if (mktime(&probe) != static_cast<time_t>(-1)) offset = probe.tm_gmtoff;
  char buf[64];
  const char sign = offset < 0 ? '-' : '+';
  // Offset minutes: 3600 seconds gives 60, written "+01:00"; -19800 gives 330, written "-05:30".
  const long a = std::labs(offset) / 60;
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.Millisecond, sign, a / 60, a % 60);
  return buf;
}

TDateTime ParseDateTime(std::string_view AText) {
  const std::string text(AText);
  int year, month, day, hour, minute, consumed = 0;
  // sscanf still returns 5 when the colon after the minutes is missing, but %n is then never
  // reached; consumed staying 0 catches that.
  if (std::sscanf(text.c_str(), "%5d-%2d-%2dT%2d:%2d:%n", &year, &month, &day, &hour, &minute, &consumed) !=
          5 ||
      consumed == 0)
    throw ESoapError("The service answered an invalid date-time \"" + MakeXmlSafe(text.substr(0, 64)) + "\"");
  std::size_t pos = consumed;
  auto digits = [&](std::size_t count) {
    int v = 0;
    for (std::size_t k = 0; k < count; ++k, ++pos) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
        throw ESoapError("The service answered an invalid date-time \"" + MakeXmlSafe(text.substr(0, 64)) +
                         "\"");
      v = v * 10 + (text[pos] - '0');
    }
    return v;
  };
  // Seconds must be exactly two digits.
  const int second = digits(2);
  double fraction = 0;
  // A fraction of any length is accepted, but a '.' with no digit after it raises through
  // digits(1).
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    double scale = 0.1;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += (text[pos++] - '0') * scale;
      scale /= 10;
    }
    if (pos == start) digits(1);  // raises
  }
  bool zoned = false;
  int offsetMinutes = 0;
  // The zone is either "Z" or ±hh:mm; a missing colon in the offset raises through digits(1).
  if (pos < text.size() && text[pos] == 'Z') {
    zoned = true;
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    const int h = digits(2);
    if (pos >= text.size() || text[pos] != ':') digits(1);  // raises
    ++pos;
    const int m = digits(2);
    zoned = true;
    offsetMinutes = sign * (h * 60 + m);
  }
  // Trailing characters raise; hour 24 and second 60 pass these bounds, and the offset must lie
  // within ±14 hours.
  if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 ||
      second > 60 || year < 1 || offsetMinutes < -14 * 60 || offsetMinutes > 14 * 60)
    throw ESoapError("The service answered an invalid date-time \"" + MakeXmlSafe(text.substr(0, 64)) + "\"");
  platform::DateTime::TDateTimeParts parts;
  parts.Year = year;
  parts.Month = month;
  parts.Day = day;
  // The time of day becomes a fraction of a day: 12:00:00 adds 0.5.
  TDateTime value =
      platform::DateTime::Encode(parts) + (hour * 3600.0 + minute * 60.0 + second + fraction) / 86400.0;
  // Text without a zone is taken as local time already.
  if (!zoned) return value;
  // Subtracting the offset gives UTC: "10:00+02:00" loses 120/1440 of a day and becomes 08:00,
  // which is then converted to local time.
  value -= offsetMinutes / 1440.0;
  return platform::DateTime::UtcToLocal(value);
}

}  // namespace soap
