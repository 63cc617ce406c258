/*
 * Decodes protocol buffer wire data into the note store's message tree. TProtobufReader walks a
 * byte view by position, taking varints, tags, fixed 32-bit values and length-delimited slices,
 * and throws EProtobufError at any overrun. TProtobufMessage::Parse loops over tags and hands each
 * to the message's ReadField, skipping fields that ReadField declines. It calls CheckRequired once
 * the bytes are used up. Each ReadField switches on field number, checks the wire type through
 * small helpers, and parses nested messages recursively from their slice.
 */
#include "readers/personal/Protobuf_NoteStore.h"

#include <cstring>

using TWireType = TProtobufReader::TWireType;

// ---- the wire format ----------------------------------------------------------------------------

std::string_view TProtobufReader::Take(std::size_t ACount) {
  // Comparing against the bytes left, rather than adding ACount to fPosition, keeps a huge count
  // from wrapping around.
  if (ACount > fData.size() - fPosition) throw EProtobufError("Truncated message");
  const std::string_view part = fData.substr(fPosition, ACount);
  fPosition += ACount;
  return part;
}

uint64_t TProtobufReader::ReadVarint() {
  uint64_t value = 0;
  // Example: bytes 0xAC 0x02 give 0x2C | (0x02 << 7) = 300. Ten bytes carry 70 bits, and in the
  // tenth byte only the lowest bit fits in 64 bits; the others are shifted out.
  for (int i = 0; i < 10; ++i) {
    if (AtEnd()) throw EProtobufError("Truncated varint");
    const auto byte = static_cast<uint8_t>(fData[fPosition++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  throw EProtobufError("Varint longer than 10 bytes");
}

void TProtobufReader::ReadTag(uint32_t& ANumber, TWireType& AWireType) {
  const uint64_t tag = ReadVarint();
  // Example: tag 0x1A gives field number 3 with wire type 2, the length-delimited type.
  const uint64_t number = tag >> 3;
  const auto type = static_cast<uint32_t>(tag & 7);
  // 0x1FFFFFFF is 2^29 - 1, the largest field number protobuf allows. Wire types 3 and 4, the
  // group markers, pass this check and are refused later by Skip or Expect.
  if (number == 0 || number > 0x1FFFFFFF) throw EProtobufError("Invalid field number");
  if (type > wtFixed32) throw EProtobufError("Invalid wire type");
  ANumber = static_cast<uint32_t>(number);
  AWireType = static_cast<TWireType>(type);
}

uint32_t TProtobufReader::ReadFixed32() {
  const std::string_view bytes = Take(4);
  uint32_t value = 0;
  // Little-endian: bytes 01 02 03 04 give 0x04030201.
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

float TProtobufReader::ReadFloat() {
  const uint32_t bits = ReadFixed32();
  float value;
  // memcpy reinterprets the bits without accessing a uint32_t through a float pointer.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string_view TProtobufReader::ReadLengthDelimited() {
  const uint64_t length = ReadVarint();
  // Checked on the 64-bit value before narrowing to size_t, so a huge length cannot wrap into a
  // small one.
  if (length > fData.size() - fPosition) throw EProtobufError("Length past the end of the message");
  return Take(static_cast<std::size_t>(length));
}

void TProtobufReader::Skip(TWireType AWireType) {
  switch (AWireType) {
    case wtVarint:
      ReadVarint();
      return;
    case wtFixed64:
      Take(8);
      return;
    case wtLengthDelimited:
      ReadLengthDelimited();
      return;
    case wtFixed32:
      Take(4);
      return;
    default:
      // Reached for the group wire types that ReadTag lets through.
      throw EProtobufError("Groups are not supported");
  }
}

void TProtobufReader::Expect(uint32_t ANumber, TWireType AActual, TWireType AExpected) {
  if (AActual != AExpected)
    throw EProtobufError("Field " + std::to_string(ANumber) + " has the wrong wire type");
}

void TProtobufMessage::Parse(std::string_view ABytes) {
  TProtobufReader reader(ABytes);
  // Fields may come in any order and may repeat; a repeated scalar field overwrites the earlier
  // value.
  while (!reader.AtEnd()) {
    uint32_t number = 0;
    TWireType type = TProtobufReader::wtVarint;
    reader.ReadTag(number, type);
    // Unknown field numbers are skipped by their wire type, so fields this reader does not know do
    // not break parsing.
    if (!ReadField(reader, number, type)) reader.Skip(type);
  }
  // Required fields are checked only after all bytes are read, since they may appear anywhere in
  // the message.
  CheckRequired();
}

void TProtobufMessage::Require(bool APresent, const char* AMessage, const char* AField) {
  if (!APresent)
    throw EProtobufError(std::string("Required field ") + AMessage + "." + AField + " not found");
}

// ---- the note store's messages --------------------------------------------------------------------

namespace {
// Each helper checks the wire type before reading, so a field with the right number but the wrong
// type throws instead of misreading the bytes.
int32_t Int32(TProtobufReader& AReader, uint32_t ANumber, TWireType AType, bool& AHas) {
  TProtobufReader::Expect(ANumber, AType, TProtobufReader::wtVarint);
  AHas = true;
  return AReader.ReadInt32();
}
float Float(TProtobufReader& AReader, uint32_t ANumber, TWireType AType, bool& AHas) {
  TProtobufReader::Expect(ANumber, AType, TProtobufReader::wtFixed32);
  AHas = true;
  return AReader.ReadFloat();
}
std::string Text(TProtobufReader& AReader, uint32_t ANumber, TWireType AType, bool& AHas) {
  TProtobufReader::Expect(ANumber, AType, TProtobufReader::wtLengthDelimited);
  AHas = true;
  return std::string(AReader.ReadLengthDelimited());
}
// The child parses only its own slice, including its own CheckRequired. AHas is set only after
// that parse succeeded.
void Nested(TProtobufReader& AReader, uint32_t ANumber, TWireType AType, TProtobufMessage& AMessage,
            bool& AHas) {
  TProtobufReader::Expect(ANumber, AType, TProtobufReader::wtLengthDelimited);
  AMessage.Parse(AReader.ReadLengthDelimited());
  AHas = true;
}
}  // namespace

// Both fields read here are required by CheckRequired below; any other number is left for Parse to
// skip.
bool TChecklist::ReadField(TProtobufReader& AReader, uint32_t ANumber, TWireType AType) {
  switch (ANumber) {
    case 1:
      uuid = Text(AReader, ANumber, AType, has_uuid);
      return true;
    case 2:
      done = Int32(AReader, ANumber, AType, has_done);
      return true;
    default:
      return false;
  }
}
void TChecklist::CheckRequired() const {
  Require(has_uuid, "Checklist", "uuid");
  Require(has_done, "Checklist", "done");
}

// Fields 1, 2, 4, 5 and 8 are read; other numbers, among them 3, 6 and 7, go back to Parse to be
// skipped.
bool TParagraphStyle::ReadField(TProtobufReader& AReader, uint32_t ANumber, TWireType AType) {
  switch (ANumber) {
    case 1:
      style_type = Int32(AReader, ANumber, AType, has_style_type);
      return true;
    case 2:
      alignment = Int32(AReader, ANumber, AType, has_alignment);
      return true;
    case 4:
      indent_amount = Int32(AReader, ANumber, AType, has_indent_amount);
      return true;
    case 5:
      Nested(AReader, ANumber, AType, *checklist, has_checklist);
      return true;
    case 8:
      block_quote = Int32(AReader, ANumber, AType, has_block_quote);
      return true;
    default:
      return false;
  }
}

bool TFont::ReadField(TProtobufReader& AReader, uint32_t ANumber, TWireType AType) {
  switch (ANumber) {
    case 1:
      font_name = Text(AReader, ANumber, AType, has_font_name);
      return true;
    case 2:
      // point_size is a 32-bit float carried on the fixed32 wire type.
      point_size = Float(AReader, ANumber, AType, has_point_size);
      return true;
    case 3:
      font_hints = Int32(AReader, ANumber, AType, has_font_hints);
      return true;
    default:
      return false;
  }
}

bool TColor::ReadField(TProtobufReader& AReader, uint32_t ANumber, TWireType AType) {
  switch (ANumber) {
    case 1:
      red = Float(AReader, ANumber, AType, has_red);
      return true;
    case 2:
      green = Float(AReader, ANumber, AType, has_green);
      return true;
    case 3:
      blue = Float(AReader, ANumber, AType, has_blue);
      return true;
    case 4:
      alpha = Float(AReader, ANumber, AType, has_alpha);
      return true;
    default:
      return false;
  }
}
// A color parses only when all four components are present.
void TColor::CheckRequired() const {
  Require(has_red, "Color", "red");
  Require(has_green, "Color", "green");
  Require(has_blue, "Color", "blue");
  Require(has_alpha, "Color", "alpha");
}

bool TAttachmentInfo::ReadField(TProtobufReader& AReader, uint32_t ANumber, TWireType AType) {
  switch (ANumber) {
    case 1:
      attachment_identifier = Text(AReader, ANumber, AType, has_attachment_identifier);
      return true;
    case 2:
      type_uti = Text(AReader, ANumber, AType, has_type_uti);
      return true;
    default:
      return false;
  }
}

// Only length is required (see CheckRequired); the nested style, font, color and attachment info
// are optional.
bool TAttributeRun::ReadField(TProtobufReader& AReader, uint32_t ANumber, TWireType AType) {
  switch (ANumber) {
    case 1:
      length = Int32(AReader, ANumber, AType, has_length);
      return true;
    case 2:
      Nested(AReader, ANumber, AType, *paragraph_style, has_paragraph_style);
      return true;
    case 3:
      Nested(AReader, ANumber, AType, *font, has_font);
      return true;
    case 5:
      font_weight = Int32(AReader, ANumber, AType, has_font_weight);
      return true;
    case 6:
      underlined = Int32(AReader, ANumber, AType, has_underlined);
      return true;
    case 7:
      strikethrough = Int32(AReader, ANumber, AType, has_strikethrough);
      return true;
    case 8:
      superscript = Int32(AReader, ANumber, AType, has_superscript);
      return true;
    case 9:
      link = Text(AReader, ANumber, AType, has_link);
      return true;
    case 10:
      Nested(AReader, ANumber, AType, *color, has_color);
      return true;
    case 12:
      Nested(AReader, ANumber, AType, *attachment_info, has_attachment_info);
      return true;
    default:
      return false;
  }
}
void TAttributeRun::CheckRequired() const { Require(has_length, "AttributeRun", "length"); }

bool TNote::ReadField(TProtobufReader& AReader, uint32_t ANumber, TWireType AType) {
  switch (ANumber) {
    case 2:
      note_text = Text(AReader, ANumber, AType, has_note_text);
      return true;
    case 5: {
      // The cap is checked before each new run, so a body with ever more runs throws after
      // kMaxAttributeRuns of them instead of growing the list without end.
      if (attribute_run.size() >= kMaxAttributeRuns) throw EProtobufError("Too many attribute runs");
      auto run = std::make_unique<TAttributeRun>();
      bool present = false;
      // Each run is a fresh object, so a repeated field 5 appends rather than overwrites.
      Nested(AReader, ANumber, AType, *run, present);
      attribute_run.push_back(std::move(run));
      return true;
    }
    default:
      return false;
  }
}
// Only the text is required, so a note without runs parses.
void TNote::CheckRequired() const { Require(has_note_text, "Note", "note_text"); }

bool TDocument::ReadField(TProtobufReader& AReader, uint32_t ANumber, TWireType AType) {
  switch (ANumber) {
    case 2:
      version = Int32(AReader, ANumber, AType, has_version);
      return true;
    case 3:
      Nested(AReader, ANumber, AType, *note, has_note);
      return true;
    default:
      return false;
  }
}
void TDocument::CheckRequired() const {
  Require(has_version, "Document", "version");
  Require(has_note, "Document", "note");
}

bool TNoteStoreProto::ReadField(TProtobufReader& AReader, uint32_t ANumber, TWireType AType) {
  // Only field 2 is read at the top level; everything else is skipped.
  if (ANumber != 2) return false;
  Nested(AReader, ANumber, AType, *document, has_document);
  return true;
}
void TNoteStoreProto::CheckRequired() const { Require(has_document, "NoteStoreProto", "document"); }
