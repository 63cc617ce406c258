/*
 * Builds every typed read on two primitives: GuardedRead for fixed-size values and BoundedRead for
 * caller-counted byte runs. Both check the stream's position against its size before reading, so
 * the typed methods only choose a size and a byte order.
 */
#include "foundation/BinaryStreamReader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/TextUtils.h"

TBinaryStreamReader::TBinaryStreamReader(TStream& AStream) : fStream(&AStream) {}

TBinaryStreamReader::TBinaryStreamReader(std::unique_ptr<TStream> AStream)
    : fOwnsStream(std::move(AStream)), fStream(fOwnsStream.get()) {
  if (!fStream) throw std::invalid_argument("TBinaryStreamReader needs a stream");
}

// Past the end counts as the end too, so a parser looping until Eof cannot spin forever after
// a seek beyond the data.
bool TBinaryStreamReader::Eof() const { return fStream->GetPosition() >= fStream->GetSize(); }

void TBinaryStreamReader::GuardedRead(void* ABuffer, int ACount, TByteOrdering AByteOrder) {
  // Zeroing first is what makes a short or skipped read yield the bytes that came, followed by
  // zeros.
  std::memset(ABuffer, 0, static_cast<size_t>(ACount));
  if (Eof()) return;
  const int64_t got = fStream->Read(ABuffer, ACount);
  if (got == ACount && AByteOrder == TByteOrdering::Reversed) {
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    // Example: the stored bytes 12 34 read by ReadWord give 0x3412 as stored and 0x1234 reversed.
    std::reverse(bytes, bytes + ACount);
  }
}

std::string TBinaryStreamReader::BoundedRead(int64_t ACount, bool& AComplete) {
  AComplete = false;
  if (ACount <= 0) return {};
  const int64_t position = fStream->GetPosition();
  const int64_t size = fStream->GetSize();
  if (position >= size) return {};
  // Example: at position 90 of 100 with ACount 1000, only 10 bytes are allocated and read, and
  // AComplete stays false.
  std::string buffer(static_cast<size_t>(std::min(ACount, size - position)), '\0');
  const int64_t got = fStream->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
  // A negative result from Read is treated as nothing read.
  buffer.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  AComplete = got == ACount;
  return buffer;
}

bool TBinaryStreamReader::ReadBool(TByteOrdering AByteOrder) {
  // Four bytes are consumed; the byte tested is the first stored one as stored and the last one
  // reversed. Stored 00 00 00 01 gives false as stored and true reversed.
  return (ReadCardinal(AByteOrder) & 0xFFu) != 0;
}

uint8_t TBinaryStreamReader::ReadByte() {
  uint8_t value;
  GuardedRead(&value, sizeof(value), TByteOrdering::AsStored);
  return value;
}

std::vector<uint8_t> TBinaryStreamReader::ReadBytes(int64_t ACount, TByteOrdering AByteOrder) {
  bool complete;
  const std::string bytes = BoundedRead(ACount, complete);
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  if (complete && AByteOrder == TByteOrdering::Reversed) std::reverse(out.begin(), out.end());
  return out;
}

uint32_t TBinaryStreamReader::ReadCardinal(TByteOrdering AByteOrder) {
  uint32_t value;
  GuardedRead(&value, sizeof(value), AByteOrder);
  return value;
}

int64_t TBinaryStreamReader::ReadInt64(TByteOrdering AByteOrder) {
  int64_t value;
  GuardedRead(&value, sizeof(value), AByteOrder);
  return value;
}

int32_t TBinaryStreamReader::ReadInteger(TByteOrdering AByteOrder) {
  int32_t value;
  GuardedRead(&value, sizeof(value), AByteOrder);
  return value;
}

float TBinaryStreamReader::ReadSingle(TByteOrdering AByteOrder) {
  float value;
  GuardedRead(&value, sizeof(value), AByteOrder);
  return value;
}

int16_t TBinaryStreamReader::ReadSmallInt(TByteOrdering AByteOrder) {
  int16_t value;
  GuardedRead(&value, sizeof(value), AByteOrder);
  return value;
}

std::string TBinaryStreamReader::ReadString(int64_t ACount, TByteOrdering AByteOrder) {
  bool complete;
  std::string text = BoundedRead(ACount, complete);
  if (complete && AByteOrder == TByteOrdering::Reversed) std::reverse(text.begin(), text.end());
  return text;
}

std::string TBinaryStreamReader::ReadStringWide(int64_t ACount, int32_t ADivideCountBy,
                                                TByteOrdering AByteOrder) {
  if (ADivideCountBy < 1) throw std::invalid_argument("ReadStringWide: ADivideCountBy must be at least 1");
  bool complete;
  std::string bytes = BoundedRead(ACount, complete);
  // The text holds ACount div ADivideCountBy code units at most, and only whole ones.
  const int64_t units = std::min<int64_t>(ACount / ADivideCountBy, static_cast<int64_t>(bytes.size() / 2));
  bytes.resize(static_cast<size_t>(units * 2));
  if (complete && AByteOrder == TByteOrdering::Reversed)
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return platform::Text::Utf16LEBytesToUtf8(bytes);
}

uint32_t TBinaryStreamReader::ReadUInt24(TByteOrdering AByteOrder) {
  uint8_t bytes[3];
  GuardedRead(bytes, sizeof(bytes), AByteOrder);
  // Assembled byte by byte as little-endian, so stored 01 02 03 gives 0x030201 as stored and
  // 0x010203 reversed.
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16);
}

uint64_t TBinaryStreamReader::ReadUInt64(TByteOrdering AByteOrder) {
  uint64_t value;
  GuardedRead(&value, sizeof(value), AByteOrder);
  return value;
}

uint16_t TBinaryStreamReader::ReadWord(TByteOrdering AByteOrder) {
  uint16_t value;
  GuardedRead(&value, sizeof(value), AByteOrder);
  return value;
}
