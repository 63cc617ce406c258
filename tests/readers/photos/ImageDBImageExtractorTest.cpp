// The thumbnail decoders: every pixel format against the formulas written out here, the PNG
// they produce, and data that is short, huge or not a picture at all.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "foundation/Streams.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/ImageFiles.h"
#include "readers/photos/ImageDBImageExtractor.h"

namespace {

// Holds channels as plain ints so the formulas below can produce values outside a byte before
// Channel clamps them; the defaulted equality lets ASSERT_EQ compare whole pixels.
struct TRgb {
  int R, G, B;
  bool operator==(const TRgb&) const = default;
};

// Lets gtest print a mismatched pixel as (r,g,b) rather than as raw bytes.
std::ostream& operator<<(std::ostream& AOut, const TRgb& A) {
  return AOut << "(" << A.R << "," << A.G << "," << A.B << ")";
}

// Reads three consecutive bytes per pixel from the row, so the in-memory image is taken to be
// 8-bit RGB even though the saved PNG is 16-bit.
TRgb PixelOf(const TPngImage& AImage, int32_t AX, int32_t AY) {
  const uint8_t* p = AImage.Row(AY) + AX * 3;
  return {p[0], p[1], p[2]};
}

// The formulas as the file format documents them.
TRgb From565(uint16_t V) { return {(V >> 11) << 3, ((V >> 5) & 63) << 2, (V & 31) << 3}; }
// The top bit is ignored, so 0x7FFF and 0xFFFF both give 248, 248, 248, while 0x8000 gives black.
TRgb From555(uint16_t V) { return {((V >> 10) & 31) << 3, ((V >> 5) & 31) << 3, (V & 31) << 3}; }
// std::nearbyint uses the current rounding mode, round-to-nearest-even by default, and the result
// is then clamped; for example, Y = 255 with neutral chroma gives 1.164 * 239 = 278.2, which
// becomes 255.
int Channel(double AValue) {
  const double r = std::nearbyint(AValue);  // halves to even
  return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}
// The pixel's own luma is combined with the U and V shared by its pair of pixels, using
// coefficients rounded to three places.
TRgb FromUyvy(int Y, int U, int V) {
  return {Channel(1.164 * (Y - 16) + 1.596 * (V - 128)),
          Channel(1.164 * (Y - 16) - 0.392 * (U - 128) - 0.813 * (V - 128)),
          Channel(1.164 * (Y - 16) + 2.017 * (U - 128))};
}
// These coefficients are more precise than the UYVY ones, and the decoder is expected to match
// each formula exactly, so the two must not be swapped.
TRgb FromYv12(int Y, int Cb, int Cr) {
  return {Channel(1.164383 * (Y - 16) + 1.596027 * (Cr - 128)),
          Channel(1.164383 * (Y - 16) - 0.391762 * (Cb - 128) - 0.812968 * (Cr - 128)),
          Channel(1.164383 * (Y - 16) + 2.017232 * (Cb - 128))};
}

// Thumbnail bytes at an offset inside a larger shared file, as in an ".ithmb".
struct TIthmb {
  // The thumbnail sits between 0x55 filler and 0xAA trailing bytes, so a decoder that ignores the
  // offset or reads past Size picks up filler instead of the thumbnail.
  explicit TIthmb(const std::string& AThumbnail, uint32_t AOffset = 100) : Offset(AOffset) {
    std::string bytes(AOffset, '\x55');
    bytes += AThumbnail;
    bytes += std::string(37, '\xAA');
    Stream = std::make_unique<TMemoryStream>(bytes);
    // Size counts only the thumbnail's bytes, not the padding on either side.
    Size = static_cast<uint32_t>(AThumbnail.size());
  }
  std::unique_ptr<TMemoryStream> Stream;
  uint32_t Offset;
  uint32_t Size;
};

// The correlation id alone selects both the pixel format and the dimensions; only the image is
// returned.
TPngImage Decode(const std::string& AThumbnail, uint32_t ACorrelationId) {
  TIthmb file(AThumbnail);
  TPngImage image;
  TImageExtractorFactory::ExtractImage(*file.Stream, file.Size, file.Offset, ACorrelationId, image);
  return image;
}

// Serialises 16-bit words in the chosen byte order; for example, 0x1234 becomes 34 12 when little
// endian and 12 34 when big endian.
std::string Words(const std::vector<uint16_t>& AWords, bool ALittleEndian) {
  std::string bytes;
  for (uint16_t w : AWords) {
    const char lo = static_cast<char>(w & 0xFF), hi = static_cast<char>(w >> 8);
    bytes += ALittleEndian ? lo : hi;
    bytes += ALittleEndian ? hi : lo;
  }
  return bytes;
}

// A linear congruential generator keeps the upper 16 bits of its state, which gives repeatable
// data. The first four words are fixed so pixels 0 to 3 of row 0 test all bits set, all but the
// top bit, none, and only the top bit. ACount must be at least 4.
std::vector<uint16_t> SomeWords(std::size_t ACount) {
  std::vector<uint16_t> words(ACount);
  uint32_t seed = 12345;
  for (auto& w : words) w = static_cast<uint16_t>((seed = seed * 1103515245u + 12345u) >> 16);
  words[0] = 0xFFFF;
  words[1] = 0x7FFF;
  words[2] = 0x0000;
  words[3] = 0x8000;
  return words;
}

// JPEG ids report -1 x -1 because their size comes from the stream itself. An unknown id such as
// 1018 returns ippfUnknown and leaves the caller's width and height untouched, here 7 and 9.
TEST(ImageDBImageExtractorTest, CorrelationTableGivesFormatAndSize) {
  struct TCase {
    uint32_t Id;
    TiPodPixelFormat Format;
    int32_t Width, Height;
  };
  const TCase cases[] = {
      {1019, ippfUyvyBe, 720, 480}, {1024, ippfRgb565Le, 320, 240}, {1023, ippfRgb565Be, 176, 132},
      {1067, ippfYV12, 720, 480},   {3008, ippfRgb555Le, 640, 480}, {3107, ippfRecRgb555Le, 176, 176},
      {4035, ippfJpeg, -1, -1},     {1007, ippfRgb565Le, 480, 582}, {2003, ippfRgb565Be, 150, 150}};
  for (const TCase& c : cases) {
    int32_t w = 0, h = 0;
    EXPECT_EQ(TImageExtractorFactory::GetPixelFormatAndDimensions(c.Id, w, h), c.Format) << c.Id;
    EXPECT_EQ(w, c.Width) << c.Id;
    EXPECT_EQ(h, c.Height) << c.Id;
  }
  int32_t w = 7, h = 9;
  EXPECT_EQ(TImageExtractorFactory::GetPixelFormatAndDimensions(1018, w, h), ippfUnknown);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 9);
}

TEST(ImageDBImageExtractorTest, PackedRgbFormatsFollowTheirFormulas) {
  struct TCase {
    uint32_t Id;
    bool LittleEndian;
    bool FiveSixFive;
    int32_t Width, Height;
  };
  // 5-6-5 little and big endian, 5-5-5 little endian, packed-record 5-5-5.
  const TCase cases[] = {{1024, true, true, 320, 240},
                         {1023, false, true, 176, 132},
                         {3009, true, false, 160, 120},
                         {3102, true, false, 256, 256}};
  // The picture is filled with SomeWords in row order, and every 7th row and 3rd column is checked
  // against the formula.
  for (const TCase& c : cases) {
    const std::vector<uint16_t> words = SomeWords(static_cast<std::size_t>(c.Width) * c.Height);
    const TPngImage image = Decode(Words(words, c.LittleEndian), c.Id);
    ASSERT_EQ(image.Width(), c.Width);
    ASSERT_EQ(image.Height(), c.Height);
    for (int32_t y = 0; y < c.Height; y += 7)
      for (int32_t x = 0; x < c.Width; x += 3) {
        const uint16_t v = words[static_cast<std::size_t>(y) * c.Width + x];
        ASSERT_EQ(PixelOf(image, x, y), c.FiveSixFive ? From565(v) : From555(v))
            << c.Id << " at " << x << "," << y;
      }
    // All bits set: 248, 252, 248 for 5-6-5; the top bit of 5-5-5 changes nothing.
    if (c.FiveSixFive) {
      EXPECT_EQ(PixelOf(image, 0, 0), (TRgb{248, 252, 248}));
    } else {
      EXPECT_EQ(PixelOf(image, 0, 0), (TRgb{248, 248, 248}));
      EXPECT_EQ(PixelOf(image, 1, 0), (TRgb{248, 248, 248}));
      EXPECT_EQ(PixelOf(image, 3, 0), (TRgb{0, 0, 0}));
    }
  }
}

TEST(ImageDBImageExtractorTest, BigEndianFiveFiveFiveDecodersAreReachableByFormat) {
  // The four words set only red, only green, only blue, and every bit; the last one shows the top
  // bit is ignored here too.
  const std::vector<uint16_t> words = {0x7C00, 0x03E0, 0x001F, 0xFFFF};
  for (TiPodPixelFormat format : {ippfRgb555Be, ippfRecRgb555Be}) {
    TIthmb file(Words(words, false));
    TPngImage image;
    // ExtractImageAs takes the height before the width, as the 5, 7 call below confirms by giving
    // Width 7 and Height 5.
    TImageExtractorFactory::ExtractImageAs(format, *file.Stream, 2, 2, file.Size, file.Offset, image);
    EXPECT_EQ(PixelOf(image, 0, 0), (TRgb{248, 0, 0}));
    EXPECT_EQ(PixelOf(image, 1, 0), (TRgb{0, 248, 0}));
    EXPECT_EQ(PixelOf(image, 0, 1), (TRgb{0, 0, 248}));
    EXPECT_EQ(PixelOf(image, 1, 1), (TRgb{248, 248, 248}));
  }
}

// Each stored pixel is two bytes, chroma then luma; the chroma of even x is U and that of odd x is
// V. Output rows interleave two fields: even rows come from the first half of the stored rows and
// odd rows from the second half.
TEST(ImageDBImageExtractorTest, UyvyRowsAreTwoFieldsAndChromaIsShared) {
  const int w = 720, h = 480;
  std::string data(static_cast<std::size_t>(w) * h * 2, '\0');
  auto luma = [](int AX, int ARow) { return (AX * 7 + ARow * 3) % 256; };
  auto chroma = [](int AX, int ARow) { return (AX * 13 + ARow * 5 + 40) % 256; };
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      data[(static_cast<std::size_t>(row) * w + x) * 2] = static_cast<char>(chroma(x, row));
      data[(static_cast<std::size_t>(row) * w + x) * 2 + 1] = static_cast<char>(luma(x, row));
    }
  const TPngImage image = Decode(data, 1019);
  ASSERT_EQ(image.Width(), w);
  ASSERT_EQ(image.Height(), h);
  for (int out : {0, 1, 2, 3, 478, 479}) {
    const int stored = out % 2 == 0 ? out / 2 : h / 2 + out / 2;  // row 1 is stored row 240
    for (int x : {0, 1, 2, 3, 358, 359, 718, 719}) {
      // Both pixels of a pair read chroma from the pair's start; for example, x = 359 uses U at
      // 358 and V at 359, taken from the same stored row.
      const int even = x - x % 2;
      const TRgb want = FromUyvy(luma(x, stored), chroma(even, stored), chroma(even + 1, stored));
      ASSERT_EQ(PixelOf(image, x, out), want) << "row " << out << " x " << x;
    }
  }
}

// The layout is a w*h luma plane, then a quarter-size Cb plane, then Cr. Each chroma sample covers
// a 2x2 block; for example, pixel (3, 1) uses Cb and Cr at (1, 0).
TEST(ImageDBImageExtractorTest, Yv12ReadsTheBlueDifferencePlaneFirst) {
  const int w = 720, h = 480;
  std::string data(static_cast<std::size_t>(w) * h * 3 / 2, '\0');
  auto luma = [](int AX, int AY) { return (AX + 2 * AY) % 256; };
  auto cb = [](int AX, int AY) { return (3 * AX + AY) % 256; };
  auto cr = [](int AX, int AY) { return (AX + 5 * AY + 17) % 256; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) data[static_cast<std::size_t>(y) * w + x] = static_cast<char>(luma(x, y));
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      data[static_cast<std::size_t>(w) * h + y * (w / 2) + x] = static_cast<char>(cb(x, y));
      data[static_cast<std::size_t>(w) * h + w * h / 4 + y * (w / 2) + x] = static_cast<char>(cr(x, y));
    }
  const TPngImage image = Decode(data, 1067);
  for (int y : {0, 1, 2, 101, 478, 479})
    for (int x : {0, 1, 2, 3, 500, 719})
      ASSERT_EQ(PixelOf(image, x, y), FromYv12(luma(x, y), cb(x / 2, y / 2), cr(x / 2, y / 2)))
          << x << "," << y;
}

TEST(ImageDBImageExtractorTest, ShortDataLeavesTheRestBlackAndHugeSizesAllocateNothing) {
  // Half of a 5-6-5 thumbnail: the lower rows are black.
  const std::vector<uint16_t> half(320 * 120, 0xFFFF);
  // 320 * 120 words fill exactly the top half of the 320 x 240 picture for id 1024, so row 119 is
  // white and row 120 is black.
  TPngImage image = Decode(Words(half, true), 1024);
  EXPECT_EQ(PixelOf(image, 5, 119), (TRgb{248, 252, 248}));
  EXPECT_EQ(PixelOf(image, 5, 120), (TRgb{0, 0, 0}));
  EXPECT_EQ(PixelOf(image, 319, 239), (TRgb{0, 0, 0}));

  // A stored size of 4 GiB and an offset past the end: every format decodes what is there.
  for (uint32_t id : {1024u, 1019u, 1067u, 3008u, 3101u}) {
    TIthmb file(std::string(64, '\x7F'));
    TPngImage big;
    TImageExtractorFactory::ExtractImage(*file.Stream, 0xFFFFFFFFu, file.Offset, id, big);
    EXPECT_FALSE(big.Empty()) << id;
    TImageExtractorFactory::ExtractImage(*file.Stream, 0xFFFFFFFFu, 0xFFFFFF00u, id, big);
    EXPECT_EQ(PixelOf(big, 0, 0), (TRgb{0, 0, 0})) << id;
  }
  // Odd sizes stay inside the row and the picture.
  for (TiPodPixelFormat format : {ippfUyvyBe, ippfYV12}) {
    TIthmb file(std::string(200, '\x90'));
    TPngImage odd;
    TImageExtractorFactory::ExtractImageAs(format, *file.Stream, 5, 7, file.Size, file.Offset, odd);
    EXPECT_EQ(odd.Width(), 7);
    EXPECT_EQ(odd.Height(), 5);
  }
}

TEST(ImageDBImageExtractorTest, JpegThumbnailsDecodeAtTheirOwnSize) {
  std::vector<uint8_t> rgb(40 * 24 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 40;
    rgb[i + 2] = 90;
  }
  // JPEG is lossy, so the middle pixel is compared within 3 of each channel.
  const TPngImage image = Decode(fixtures::EncodeJpeg(40, 24, rgb), 4035);
  ASSERT_EQ(image.Width(), 40);
  ASSERT_EQ(image.Height(), 24);
  const TRgb p = PixelOf(image, 20, 12);
  EXPECT_NEAR(p.R, 200, 3);
  EXPECT_NEAR(p.G, 40, 3);
  EXPECT_NEAR(p.B, 90, 3);

  // A header claiming 60000 x 60000 pixels is refused before anything is allocated.
  std::string huge = fixtures::EncodeJpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 128));
  // SOF0 holds a 2-byte length and a 1-byte precision, then big-endian height at +5 and width at
  // +7; both are overwritten with 60000.
  const std::size_t sof = huge.find("\xFF\xC0", 0, 2);
  ASSERT_NE(sof, std::string::npos);
  for (std::size_t at : {sof + 5, sof + 7}) {
    huge[at] = static_cast<char>(0xEA);
    huge[at + 1] = static_cast<char>(0x60);
  }
  try {
    Decode(huge, 4035);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
  }
  // A few bytes declaring 8000 x 8000, progressive (every coefficient held) or not: no thumbnail is
  // that large. One at the bound decodes, grey where its data is missing.
  for (const std::string& small : {fixtures::EncodeProgressiveJpeg(16, 16),
                                   fixtures::EncodeJpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 128))}) {
    try {
      Decode(fixtures::WithFrameSize(small, 8000, 8000), 4035);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(
      Decode(fixtures::WithFrameSize(fixtures::EncodeProgressiveJpeg(16, 16), 4096, 4096), 4035).Width(),
      4096);
  // Text that is not a JPEG, and an empty string, both throw instead of returning an empty image.
  EXPECT_THROW(Decode("not a jpeg at all", 4035), std::runtime_error);
  EXPECT_THROW(Decode("", 4035), std::runtime_error);
}

// The messages are compared in full, so changing their wording breaks this test.
TEST(ImageDBImageExtractorTest, UnknownIdsAndFormatsRaise) {
  TIthmb file("abcd");
  TPngImage image;
  try {
    TImageExtractorFactory::ExtractImage(*file.Stream, 4, file.Offset, 9999, image);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unknown correlation id 9999");
  }
  try {
    TImageExtractorFactory::ExtractImageAs(ippfUnknown, *file.Stream, 1, 1, 4, file.Offset, image);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unknown pixel format");
  }
}

TEST(ImageDBImageExtractorTest, PngIsSixteenBitRgbWithEachValueTimes257) {
  const std::vector<uint16_t> words = SomeWords(64 * 64);
  // Id 1066 must decode as 64 x 64 5-6-5 little endian for the From565 comparison below to hold.
  const TPngImage image = Decode(Words(words, true), 1066);
  const std::string file = platform::Temp::CreateTempFile(".png", "test");
  image.SaveToFile(file);
  const fixtures::TPngFile png = fixtures::ReadPngFile(file);
  EXPECT_EQ(png.Width, 64u);
  EXPECT_EQ(png.Height, 64u);
  EXPECT_EQ(png.BitDepth, 16);
  EXPECT_EQ(png.ColorType, PNG_COLOR_TYPE_RGB);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const TRgb want = From565(words[y * 64 + x]);
      // Multiplying by 257 maps 8-bit values onto the full 16-bit range; for example, 248 becomes
      // 63736 and 255 would become 65535.
      ASSERT_EQ(png.Sample(x, y, 0), want.R * 257);
      ASSERT_EQ(png.Sample(x, y, 1), want.G * 257);
      ASSERT_EQ(png.Sample(x, y, 2), want.B * 257);
    }
  // The file is removed first, so the check below shows that saving an empty image throws without
  // creating a file.
  std::filesystem::remove(file);
  EXPECT_THROW(TPngImage().SaveToFile(file), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(file));  // a failed write leaves no file
}

}  // namespace
