#pragma once
// The note store's body messages, read by a small reader of the protocol-buffer wire format of
// our own: varints of at most 10 bytes, lengths bounded by the bytes left, unknown fields of wire
// types 0, 1, 2 and 5 skipped (3 and 4, the old groups, are an error), and the required fields
// of every message checked when its bytes end.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class EProtobufError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the fields of one message from its bytes.
class TProtobufReader {
 public:
  enum TWireType : uint32_t {
    wtVarint = 0,
    wtFixed64 = 1,
    wtLengthDelimited = 2,
    wtStartGroup = 3,
    wtEndGroup = 4,
    wtFixed32 = 5
  };

  explicit TProtobufReader(std::string_view ABytes) : fData(ABytes) {}
  bool AtEnd() const { return fPosition >= fData.size(); }
  // The next field's number and wire type; raises for number 0 or an unknown wire type.
  void ReadTag(uint32_t& ANumber, TWireType& AWireType);
  uint64_t ReadVarint();
  int32_t ReadInt32() { return static_cast<int32_t>(ReadVarint()); }
  uint32_t ReadFixed32();
  float ReadFloat();
  std::string_view ReadLengthDelimited();
  // Skips a field of that wire type.
  void Skip(TWireType AWireType);
  // Raises unless the field has the wire type its definition gives.
  static void Expect(uint32_t ANumber, TWireType AActual, TWireType AExpected);

 private:
  std::string_view Take(std::size_t ACount);
  std::string_view fData;
  std::size_t fPosition = 0;
};

// Every message: parsed from its bytes; a required field missing at the end raises.
class TProtobufMessage {
 public:
  virtual ~TProtobufMessage() = default;
  void Parse(std::string_view ABytes);

 protected:
  // Reads a known field; answers false for a number the message does not define.
  virtual bool ReadField(TProtobufReader& AReader, uint32_t ANumber,
                         TProtobufReader::TWireType AWireType) = 0;
  // Raises naming the first required field that was not read.
  virtual void CheckRequired() const = 0;
  static void Require(bool APresent, const char* AMessage, const char* AField);
};

class TChecklist : public TProtobufMessage {
 public:
  std::string uuid;
  int32_t done = 0;
  bool has_uuid = false, has_done = false;

 protected:
  bool ReadField(TProtobufReader& AReader, uint32_t ANumber, TProtobufReader::TWireType AWireType) override;
  void CheckRequired() const override;
};

class TParagraphStyle : public TProtobufMessage {
 public:
  int32_t style_type = -1;
  int32_t alignment = 0;
  int32_t indent_amount = 0;
  std::unique_ptr<TChecklist> checklist = std::make_unique<TChecklist>();
  int32_t block_quote = 0;
  bool has_style_type = true, has_alignment = false, has_indent_amount = false, has_checklist = false,
       has_block_quote = false;

 protected:
  bool ReadField(TProtobufReader& AReader, uint32_t ANumber, TProtobufReader::TWireType AWireType) override;
  void CheckRequired() const override {}
};

class TFont : public TProtobufMessage {
 public:
  std::string font_name;
  float point_size = 0;
  int32_t font_hints = 0;
  bool has_font_name = false, has_point_size = false, has_font_hints = false;

 protected:
  bool ReadField(TProtobufReader& AReader, uint32_t ANumber, TProtobufReader::TWireType AWireType) override;
  void CheckRequired() const override {}
};

class TColor : public TProtobufMessage {
 public:
  float red = 0, green = 0, blue = 0, alpha = 0;
  bool has_red = false, has_green = false, has_blue = false, has_alpha = false;

 protected:
  bool ReadField(TProtobufReader& AReader, uint32_t ANumber, TProtobufReader::TWireType AWireType) override;
  void CheckRequired() const override;
};

class TAttachmentInfo : public TProtobufMessage {
 public:
  std::string attachment_identifier;
  std::string type_uti;
  bool has_attachment_identifier = false, has_type_uti = false;

 protected:
  bool ReadField(TProtobufReader& AReader, uint32_t ANumber, TProtobufReader::TWireType AWireType) override;
  void CheckRequired() const override {}
};

class TAttributeRun : public TProtobufMessage {
 public:
  int32_t length = 0;
  std::unique_ptr<TParagraphStyle> paragraph_style = std::make_unique<TParagraphStyle>();
  std::unique_ptr<TFont> font = std::make_unique<TFont>();
  int32_t font_weight = 0, underlined = 0, strikethrough = 0, superscript = 0;
  std::string link;
  std::unique_ptr<TColor> color = std::make_unique<TColor>();
  std::unique_ptr<TAttachmentInfo> attachment_info = std::make_unique<TAttachmentInfo>();
  bool has_length = false, has_paragraph_style = false, has_font = false, has_font_weight = false,
       has_underlined = false, has_strikethrough = false, has_superscript = false, has_link = false,
       has_color = false, has_attachment_info = false;

 protected:
  bool ReadField(TProtobufReader& AReader, uint32_t ANumber, TProtobufReader::TWireType AWireType) override;
  void CheckRequired() const override;
};

class TNote : public TProtobufMessage {
 public:
  // Each run is a few heap objects made from as little as four bytes: a body of more runs than
  // this is taken for hostile data (a real note has a few hundred).
  static constexpr std::size_t kMaxAttributeRuns = 100000;

  std::string note_text;
  std::vector<std::unique_ptr<TAttributeRun>> attribute_run;
  bool has_note_text = false;

 protected:
  bool ReadField(TProtobufReader& AReader, uint32_t ANumber, TProtobufReader::TWireType AWireType) override;
  void CheckRequired() const override;
};

class TDocument : public TProtobufMessage {
 public:
  int32_t version = 0;
  std::unique_ptr<TNote> note = std::make_unique<TNote>();
  bool has_version = false, has_note = false;

 protected:
  bool ReadField(TProtobufReader& AReader, uint32_t ANumber, TProtobufReader::TWireType AWireType) override;
  void CheckRequired() const override;
};

class TNoteStoreProto : public TProtobufMessage {
 public:
  std::unique_ptr<TDocument> document = std::make_unique<TDocument>();
  bool has_document = false;

 protected:
  bool ReadField(TProtobufReader& AReader, uint32_t ANumber, TProtobufReader::TWireType AWireType) override;
  void CheckRequired() const override;
};
