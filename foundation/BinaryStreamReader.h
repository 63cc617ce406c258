#pragma once
// Typed reads from a stream, in the stored byte order or reversed.
//
// Reads never fail at the end of the data: a read at the end gives 0 (an empty text or array)
// and leaves the position where it is; a short read gives the bytes that were there followed by
// zeros, and is never reversed. Parsers find the end through Eof or their own lengths. The
// variable-length reads (bytes and texts) take a count from the caller, often out of the file
// itself, so they never deliver, or allocate for, more than the stream still holds: their
// result is as long as what was read. A failure of the medium itself (an I/O error) is not the
// end of the data and travels on as the stream's exception.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Streams.h"

enum class TByteOrdering {
  AsStored,  // the bytes as they are: little-endian values on this machine
  Reversed   // the bytes of each value reversed first: big-endian values
};

class TBinaryStreamReader {
 public:
  // Reads from a stream the caller keeps and frees.
  explicit TBinaryStreamReader(TStream& AStream);
  // Reads from a stream the reader owns and frees.
  explicit TBinaryStreamReader(std::unique_ptr<TStream> AStream);
  virtual ~TBinaryStreamReader() = default;
  TBinaryStreamReader(const TBinaryStreamReader&) = delete;
  TBinaryStreamReader& operator=(const TBinaryStreamReader&) = delete;

  TStream& Stream() const { return *fStream; }
  bool OwnsStream() const { return fOwnsStream != nullptr; }

  // At or past the end of the stream.
  bool Eof() const;

  // True when the least significant byte of the 32-bit value is not 0.
  virtual bool ReadBool(TByteOrdering AByteOrder = TByteOrdering::AsStored);
  virtual uint8_t ReadByte();
  // Empty without reading when ACount <= 0; the whole array reversed for Reversed.
  virtual std::vector<uint8_t> ReadBytes(int64_t ACount, TByteOrdering AByteOrder = TByteOrdering::AsStored);
  virtual uint32_t ReadCardinal(TByteOrdering AByteOrder = TByteOrdering::AsStored);
  virtual int64_t ReadInt64(TByteOrdering AByteOrder = TByteOrdering::AsStored);
  virtual int32_t ReadInteger(TByteOrdering AByteOrder = TByteOrdering::AsStored);
  virtual float ReadSingle(TByteOrdering AByteOrder = TByteOrdering::AsStored);
  virtual int16_t ReadSmallInt(TByteOrdering AByteOrder = TByteOrdering::AsStored);
  // ACount 8-bit characters taken as they are (the whole text reversed for Reversed).
  virtual std::string ReadString(int64_t ACount, TByteOrdering AByteOrder = TByteOrdering::AsStored);
  // UTF-16 text of ACount bytes holding ACount div ADivideCountBy code units (callers pass 2,
  // making ACount the byte length), returned as UTF-8. ACount bytes are consumed; an odd last
  // byte belongs to no code unit and is dropped. Reversed swaps the two bytes of every code unit
  // (big-endian UTF-16). ADivideCountBy below 1 is a programming error (std::invalid_argument).
  virtual std::string ReadStringWide(int64_t ACount, int32_t ADivideCountBy = 2,
                                     TByteOrdering AByteOrder = TByteOrdering::AsStored);
  // Three bytes as an unsigned number.
  virtual uint32_t ReadUInt24(TByteOrdering AByteOrder = TByteOrdering::AsStored);
  virtual uint64_t ReadUInt64(TByteOrdering AByteOrder = TByteOrdering::AsStored);
  virtual uint16_t ReadWord(TByteOrdering AByteOrder = TByteOrdering::AsStored);

 protected:
  // The guarded read of a fixed-size value: zeros, then up to ACount bytes; reversed only when
  // all of them came and AByteOrder is Reversed.
  void GuardedRead(void* ABuffer, int ACount, TByteOrdering AByteOrder);
  // The guarded read of a variable-length value, bounded by what the stream still holds: the
  // bytes read, not reversed (the caller reverses when Complete is set).
  std::string BoundedRead(int64_t ACount, bool& AComplete);

 private:
  std::unique_ptr<TStream> fOwnsStream;
  TStream* fStream;
};
