/*
 * Exercises TBinaryStreamReader over an in-memory TMemoryStream. Each Read method takes a
 * TByteOrdering: AsStored uses the bytes in the order the stream holds them, and Reversed swaps
 * them before the value is formed. The tests fix the edge behaviour. A short read keeps its bytes
 * and does not swap them. Reads at or past the end give zero or empty and do not move the
 * position. A wide string drops an odd trailing byte but still consumes it. The reader frees a
 * stream handed over by unique_ptr but not one passed by reference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "foundation/BinaryStreamReader.h"
#include "foundation/Endianness.h"

namespace {

using R = TByteOrdering;

// Values above 127 wrap through char, so 0xFF becomes the byte FF.
std::string Bytes(std::initializer_list<int> AValues) {
  std::string out;
  for (int v : AValues) out += static_cast<char>(v);
  return out;
}

}  // namespace

TEST(BinaryStreamReader, FixedSizeValuesInBothOrders) {
  // The reads below take 4+4+2+2+4+8+8+1+3 = 36 bytes, exactly these three rows of 12, so Eof must
  // hold afterwards.
  TMemoryStream stream(Bytes({1, 0, 0,    0,    0,    0,    0,    1,    0xFF, 0xFE, 0x80, 0x00,
                              0, 0, 0x80, 0x3F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              1, 2, 3,    4,    5,    6,    7,    8,    0xAB, 0x01, 0x02, 0x03}));
  TBinaryStreamReader reader(stream);
  EXPECT_EQ(reader.ReadCardinal(R::AsStored), 1u);
  // Reversed, the bytes 0 0 0 1 give 1, the same value that 1 0 0 0 gives read as stored.
  EXPECT_EQ(reader.ReadCardinal(R::Reversed), 1u);
  EXPECT_EQ(reader.ReadSmallInt(R::AsStored), -257);  // FF FE
  // Reversed, the bytes 80 00 form 0x8000; read as stored they would form 0x0080.
  EXPECT_EQ(reader.ReadWord(R::Reversed), 0x8000u);
  EXPECT_FLOAT_EQ(reader.ReadSingle(R::AsStored), 1.0f);
  EXPECT_EQ(reader.ReadInt64(R::AsStored), -2);
  EXPECT_EQ(reader.ReadUInt64(R::Reversed), 0x0102030405060708ull);
  EXPECT_EQ(reader.ReadByte(), 0xABu);
  // Reversed, the three bytes 01 02 03 form 0x010203.
  EXPECT_EQ(reader.ReadUInt24(R::Reversed), 0x010203u);
  EXPECT_TRUE(reader.Eof());
}

TEST(BinaryStreamReader, BoolLooksAtTheLeastSignificantByteOnly) {
  struct Case {
    std::string bytes;
    R order;
    bool expected;
  } cases[] = {
      {Bytes({1, 0, 0, 0}), R::AsStored, true},
      {Bytes({0, 0, 0, 1}), R::AsStored, false},  // 0x01000000
      {Bytes({0, 0, 0, 1}), R::Reversed, true},
      {Bytes({0, 1, 1, 1}), R::AsStored, false},
  };
  // Only the low byte of the ordered value decides. Read as stored, 0 0 0 1 is 0x01000000, whose
  // low byte is 0, so the result is false even though the value is nonzero.
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    EXPECT_EQ(TBinaryStreamReader(stream).ReadBool(c.order), c.expected);
  }
}

TEST(BinaryStreamReader, ShortReadKeepsTheBytesReadAndIsNotReversed) {
  TMemoryStream stream(Bytes({1, 2}));
  TBinaryStreamReader reader(stream);
  // Only two of the four bytes arrive, and they form 0x0201.
  EXPECT_EQ(reader.ReadCardinal(R::AsStored), 0x0201u);
  EXPECT_TRUE(reader.Eof());

  TMemoryStream again(Bytes({1, 2}));
  // Reversed gives the same 0x0201, so a truncated value is not swapped.
  EXPECT_EQ(TBinaryStreamReader(again).ReadCardinal(R::Reversed), 0x0201u);
}

TEST(BinaryStreamReader, EveryReadAtTheEndGivesZeroAndStays) {
  TMemoryStream stream(Bytes({9, 9}));
  stream.SetPosition(2);
  TBinaryStreamReader reader(stream);
  // Each lambda calls one Read method at the end of the data and reports whether it gave zero or
  // empty. The loop also checks that no read moved the position away from 2.
  const std::function<bool()> reads[] = {
      [&] { return reader.ReadBool(R::Reversed) == false; },
      [&] { return reader.ReadByte() == 0; },
      [&] { return reader.ReadBytes(4, R::AsStored).empty(); },
      [&] { return reader.ReadCardinal() == 0; },
      [&] { return reader.ReadInt64() == 0; },
      [&] { return reader.ReadInteger() == 0; },
      [&] { return reader.ReadSingle() == 0.0f; },
      [&] { return reader.ReadSmallInt() == 0; },
      [&] { return reader.ReadString(3).empty(); },
      [&] { return reader.ReadStringWide(4, 2, R::Reversed).empty(); },
      [&] { return reader.ReadUInt24() == 0; },
      [&] { return reader.ReadUInt64() == 0; },
      [&] { return reader.ReadWord() == 0; },
  };
  for (size_t i = 0; i < std::size(reads); ++i) {
    EXPECT_TRUE(reads[i]()) << "read " << i;
    EXPECT_EQ(stream.GetPosition(), 2) << "read " << i;
  }
  // Past the end is the end too.
  stream.SetPosition(10);
  EXPECT_TRUE(reader.Eof());
  // Past the end, a read still gives 0.
  EXPECT_EQ(reader.ReadCardinal(), 0u);
}

TEST(BinaryStreamReader, WideStrings) {
  TMemoryStream big(Bytes({0, 'A', 0, 'B'}));
  // ReadStringWide takes a byte count, a code-unit size and an order, and converts the UTF-16
  // units to UTF-8. Reversed, the units 00 41 and 00 42 become "AB".
  EXPECT_EQ(TBinaryStreamReader(big).ReadStringWide(4, 2, R::Reversed), "AB");

  TMemoryStream little(Bytes({0xE9, 0, 'x', 0}));
  // A stored unit above 0x7F comes out as two UTF-8 bytes.
  EXPECT_EQ(TBinaryStreamReader(little).ReadStringWide(4, 2, R::AsStored), "\xC3\xA9x");

  // An odd byte count: the last byte belongs to no code unit, but is consumed.
  TMemoryStream odd(Bytes({'A', 0, 'B', 0, 'C', 7}));
  TBinaryStreamReader reader(odd);
  EXPECT_EQ(reader.ReadStringWide(5, 2, R::AsStored), "AB");
  // Five bytes hold two whole units. The fifth byte is consumed, so the stream stands at 5 and the
  // next byte read is the 7.
  EXPECT_EQ(odd.GetPosition(), 5);
  EXPECT_EQ(reader.ReadByte(), 7u);

  TMemoryStream any(Bytes({'A', 0}));
  // A code-unit size of 0 is rejected with std::invalid_argument.
  EXPECT_THROW(TBinaryStreamReader(any).ReadStringWide(2, 0), std::invalid_argument);
}

TEST(BinaryStreamReader, BytesAndStrings) {
  TMemoryStream stream(Bytes({1, 2, 3, 'a', 'b', 'c', 'x', 'y'}));
  TBinaryStreamReader reader(stream);
  EXPECT_TRUE(reader.ReadBytes(0).empty());
  // A count of zero or a negative count gives an empty result and leaves the position at 0.
  EXPECT_TRUE(reader.ReadBytes(-5).empty());
  EXPECT_EQ(stream.GetPosition(), 0);
  // Reversed on a run of bytes turns the whole run around: 1 2 3 becomes 3 2 1, and "abc" below
  // becomes "cba".
  EXPECT_EQ(reader.ReadBytes(3, R::Reversed), (std::vector<uint8_t>{3, 2, 1}));
  EXPECT_EQ(reader.ReadString(3, R::Reversed), "cba");
  // A count beyond the data (as a damaged file may give) reads what is there and nothing more.
  EXPECT_EQ(reader.ReadString(int64_t{1} << 40, R::Reversed), "xy");
  EXPECT_TRUE(reader.Eof());
}

TEST(BinaryStreamReader, OwnsTheStreamWhenGivenOne) {
  // Passing a unique_ptr gives ownership to the reader, so OwnsStream is true and the reset frees
  // the stream.
  auto reader = std::make_unique<TBinaryStreamReader>(std::make_unique<TMemoryStream>(Bytes({5})));
  EXPECT_TRUE(reader->OwnsStream());
  EXPECT_EQ(reader->ReadByte(), 5u);
  reader.reset();  // frees the stream (the leak checker of the sanitizer build would tell)

  TMemoryStream kept(Bytes({6}));
  {
    // A reader built on a reference only borrows the stream, so kept is still whole after the
    // reader's scope ends.
    TBinaryStreamReader borrowed(kept);
    EXPECT_FALSE(borrowed.OwnsStream());
  }
  EXPECT_EQ(kept.GetSize(), 1);
}

TEST(Endianness, Swap32) {
  EXPECT_EQ(Swap32(uint32_t{0x11223344}), 0x44332211u);
  EXPECT_EQ(Swap32(int32_t{1}), 0x01000000);
  // -2 is FF FF FF FE; reversed, it becomes FE FF FF FF.
  EXPECT_EQ(Swap32(int32_t{-2}), static_cast<int32_t>(0xFEFFFFFF));
}
