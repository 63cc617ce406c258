#pragma once
// SOAP 1.1 document/literal messages, built and read from a description record.
//
// A service is described once (its operations, each with a request and a response wrapper, and
// the complex types they carry); messages are generic objects whose fields are looked up by
// name in that description. The description's field order is the order on the wire. Every
// element below the body is qualified with the service's namespace, which is a setting and so
// is passed with each message rather than kept in the description.
//
// Answers come from the network and are untrusted: a document type declaration, malformed XML,
// a value that does not fit its type and a body above the size limit are refused with
// ESoapError; a SOAP fault raises ESoapFault.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTimeUtils.h"

namespace soap {

// Answers larger than this are refused. The largest answers of the service are lists of news and
// of product versions, a few kilobytes; this holds a thousand news items. Decoding costs many
// times an answer's size in memory, which this keeps to some tens of megabytes.
inline constexpr std::size_t kMaxAnswerBytes = 1u * 1024u * 1024u;

class ESoapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fault the service answered with; what() is the fault string.
class ESoapFault : public ESoapError {
 public:
  ESoapFault(std::string AFaultCode, const std::string& AFaultString)
      : ESoapError(AFaultString), fFaultCode(std::move(AFaultCode)) {}
  const std::string& FaultCode() const { return fFaultCode; }

 private:
  std::string fFaultCode;
};

enum class TKind { String, Int, Long, Boolean, Bytes, DateTime, Enum, Array };

struct TTypeDef;

struct TFieldDef {
  std::string Name;
  TKind Kind = TKind::String;
  bool Optional = false;  // sent only when assigned
  bool Nillable = false;
  const TTypeDef* ItemType = nullptr;  // Array: the type of the items
  std::string ItemName;                // Array: the element name of each item
  std::vector<std::string> EnumNames;  // Enum: the known names
};

struct TTypeDef {
  std::string Name;
  std::vector<TFieldDef> Fields;
  const TFieldDef* Find(std::string_view AName) const;
};

struct TOperationDef {
  std::string Name;
  TTypeDef Request;   // element named as the operation
  TTypeDef Response;  // element named as the operation + "Response"
};

struct TServiceDef {
  std::string PortType;
  std::vector<TOperationDef> Operations;
  // Raises ESoapError for an operation the description does not hold.
  const TOperationDef& Operation(std::string_view AName) const;
};

class TObject;

// One field's value. Which member counts depends on the field's kind.
struct TValue {
  bool Assigned = false;
  bool Nil = false;
  std::string Text;  // String; Enum (the name as sent or received)
  int64_t Int = 0;   // Int, Long
  bool Bool = false;
  std::vector<uint8_t> Bytes;
  TDateTime DateTime = 0;  // local wall-clock time
  std::vector<TObject> Items;
};

// A request, a response or an item of an array: the values of one described type.
class TObject {
 public:
  TObject() = default;
  explicit TObject(const TTypeDef& AType) : fType(&AType) {}

  const TTypeDef& Type() const;

  // Setters raise the field's assigned flag; they raise ESoapError for a name the type lacks
  // or a field of another kind.
  TObject& SetString(std::string_view AField, std::string AValue);
  TObject& SetInt(std::string_view AField, int64_t AValue);
  TObject& SetBytes(std::string_view AField, std::vector<uint8_t> AValue);
  TObject& SetDateTime(std::string_view AField, TDateTime AValue);
  // Assigns the array (empty until items are added) and appends one item.
  TObject& AddItem(std::string_view AField);
  void AssignEmptyArray(std::string_view AField);

  // Getters answer the empty value for an unassigned field.
  bool IsAssigned(std::string_view AField) const;
  std::string GetString(std::string_view AField) const;
  int64_t GetInt(std::string_view AField) const;
  bool GetBool(std::string_view AField) const;
  TDateTime GetDateTime(std::string_view AField) const;
  std::string GetEnum(std::string_view AField) const;
  const std::vector<TObject>& GetItems(std::string_view AField) const;

  // The raw value (encoder and decoder).
  const TValue* Find(std::string_view AField) const;
  TValue& Slot(std::string_view AField, TKind AKind);

 private:
  const TTypeDef* fType = nullptr;
  std::map<std::string, TValue, std::less<>> fValues;
};

// The SOAPAction of an operation: the namespace immediately followed by its name.
std::string SoapAction(const std::string& ANamespace, const std::string& AOperation);

// The envelope of a request (UTF-8, with declaration).
std::string EncodeRequest(const TOperationDef& AOperation, const std::string& ANamespace,
                          const TObject& ARequest);

// Reads an answer. A fault raises ESoapFault; anything that is not the operation's response
// raises ESoapError.
TObject DecodeResponse(const TOperationDef& AOperation, const std::string& ANamespace,
                       std::string_view AAnswer);

// Pieces the codec uses, public for the tests.
std::string Base64Encode(const std::vector<uint8_t>& AData);
std::vector<uint8_t> Base64Decode(std::string_view AText);  // ESoapError when not base64
// Replaces invalid UTF-8 and characters XML cannot carry with U+FFFD.
std::string MakeXmlSafe(std::string_view AText);
// xs:dateTime with the machine's UTC offset of that local time, milliseconds included.
std::string FormatDateTime(TDateTime ALocal);
// Accepts "Z", an offset or no zone (then taken as local time); answers local time.
TDateTime ParseDateTime(std::string_view AText);

}  // namespace soap
