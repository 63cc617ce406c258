// Small pictures of HEIC photos: when the thumbnail item is used and when the photo itself is
// decoded, the file's own rotation and mirroring, and files that are not what they claim.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/TempFiles.h"
#include "readers/fixtures/HeicFiles.h"
#include "readers/photos/HeicPreview.h"
#include "readers/photos/HeifCodedSizes.h"
#include "support/TestFiles.h"

// The HEIC encoder that writes the pictures keeps a buffer for the life of the process; the
// program itself never encodes HEIC.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

using fixtures::EncodeHeic;
using fixtures::SplitPicture;
using fixtures::THeicOptions;

std::string Be32(uint32_t AValue) {
  return {char(AValue >> 24), char(AValue >> 16), char(AValue >> 8), char(AValue)};
}

constexpr fixtures::TRgb kRed{230, 20, 20}, kBlue{20, 20, 230}, kGreen{20, 200, 20};

// A photo of 256 x 192 in blue, with a red thumbnail of AThumbnailWidth x AThumbnailHeight
// (none at 0).
std::string BluePhoto(int AThumbnailWidth, int AThumbnailHeight) {
  THeicOptions options;
  if (AThumbnailWidth > 0) options.Thumbnail = SplitPicture(AThumbnailWidth, AThumbnailHeight, kRed, kRed);
  return EncodeHeic(SplitPicture(256, 192, kBlue, kBlue), options);
}

// Decoded from a copy of exactly the file's bytes, so a read past the end is caught by the sanitizer.
bool HeicPreviewOf(const std::string& AFile, int32_t ABoxWidth, int32_t ABoxHeight, TJpegPicture& APicture) {
  const std::vector<uint8_t> bytes(AFile.begin(), AFile.end());
  return DecodeHeicPreview(bytes.data(), bytes.size(), ABoxWidth, ABoxHeight, APicture);
}

// The colour nearest the pixel at AX, AY of the picture.
char ColourAt(const TJpegPicture& APicture, int32_t AX, int32_t AY) {
  const uint8_t* p = APicture.Pixels.data() + static_cast<std::size_t>(AY) * APicture.Stride +
                     static_cast<std::size_t>(AX) * 3;
  if (p[0] > 150 && p[1] < 100 && p[2] < 100) return 'r';
  if (p[2] > 150 && p[0] < 100 && p[1] < 100) return 'b';
  if (p[1] > 150 && p[0] < 100 && p[2] < 100) return 'g';
  return '?';
}

char Middle(const TJpegPicture& APicture) {
  return ColourAt(APicture, APicture.Width / 2, APicture.Height / 2);
}

TEST(HeicPreview, TheThumbnailItemServesACellItFills) {
  const std::string photo = BluePhoto(128, 96);
  TJpegPicture picture;
  ASSERT_TRUE(HeicPreviewOf(photo, 120, 96, picture));
  EXPECT_TRUE(picture.FromThumbnail);
  EXPECT_EQ(picture.Width, 128);
  EXPECT_EQ(picture.Height, 96);
  EXPECT_EQ(picture.Stride % 4, 0);
  EXPECT_EQ(picture.PhotoWidth, 256);
  EXPECT_EQ(picture.PhotoHeight, 192);
  EXPECT_EQ(picture.Orientation, 1);
  EXPECT_EQ(Middle(picture), 'r');

  // The same from the file, which the library reads itself.
  const std::string file = platform::Temp::CreateTempFile(".heic", "test");
  WriteFile(file, photo);
  TJpegPicture fromFile;
  ASSERT_TRUE(DecodeHeicPreviewFile(file, 120, 96, fromFile));
  EXPECT_TRUE(fromFile.FromThumbnail);
  EXPECT_EQ(fromFile.Pixels, picture.Pixels);
}

TEST(HeicPreview, ThePhotoItselfServesWhereNoThumbnailFits) {
  struct TCase {
    const char* What;
    int ThumbnailWidth, ThumbnailHeight;
    int32_t BoxWidth, BoxHeight;
    int32_t Width, Height;  // handed over: the photo sampled down to at least twice the fitted size
  };
  for (const TCase& c : {TCase{"no thumbnail", 0, 0, 120, 96, 256, 192},
                         TCase{"a thumbnail smaller than the cell", 64, 48, 120, 96, 256, 192},
                         TCase{"a thumbnail of other proportions", 128, 128, 120, 96, 256, 192},
                         TCase{"a cell larger than the thumbnail", 128, 96, 200, 200, 256, 192},
                         TCase{"a tiny cell, no thumbnail", 0, 0, 30, 30, 64, 48}}) {
    SCOPED_TRACE(c.What);
    TJpegPicture picture;
    ASSERT_TRUE(
        HeicPreviewOf(BluePhoto(c.ThumbnailWidth, c.ThumbnailHeight), c.BoxWidth, c.BoxHeight, picture));
    EXPECT_FALSE(picture.FromThumbnail);
    EXPECT_EQ(picture.Width, c.Width);
    EXPECT_EQ(picture.Height, c.Height);
    EXPECT_EQ(Middle(picture), 'b');
  }
}

TEST(HeicPreview, TheFilesRotationAndMirroringAreAppliedOnceToThumbnailAndPhoto) {
  // Stored: red on the left, blue on the right; green and blue in the thumbnail, so each half
  // tells where it went and which picture was decoded.
  struct TCase {
    int Orientation;
    bool Turned;
    char First, Last;  // the top-left and bottom-right colours shown (by thumbnail: g for r)
  };
  for (const TCase& c : {TCase{6, true, 'r', 'b'}, TCase{8, true, 'b', 'r'}, TCase{2, false, 'b', 'r'},
                         TCase{3, false, 'b', 'r'}}) {
    SCOPED_TRACE(c.Orientation);
    THeicOptions options;
    options.Orientation = c.Orientation;
    options.Thumbnail = SplitPicture(128, 96, kGreen, kBlue);
    const std::string photo = EncodeHeic(SplitPicture(256, 192, kRed, kBlue), options);
    for (const bool thumbnail : {true, false}) {
      TJpegPicture picture;
      // A box the thumbnail fills, then one it does not.
      ASSERT_TRUE(HeicPreviewOf(photo, thumbnail ? 90 : 400, thumbnail ? 90 : 400, picture));
      EXPECT_EQ(picture.FromThumbnail, thumbnail);
      EXPECT_EQ(picture.PhotoWidth, c.Turned ? 192 : 256);
      EXPECT_EQ(picture.PhotoHeight, c.Turned ? 256 : 192);
      EXPECT_EQ(picture.Width < picture.Height, c.Turned);
      const auto shown = [&](char AColour) { return thumbnail && AColour == 'r' ? 'g' : AColour; };
      EXPECT_EQ(ColourAt(picture, 2, 2), shown(c.First));
      EXPECT_EQ(ColourAt(picture, picture.Width - 3, picture.Height - 3), shown(c.Last));
    }
  }
}

TEST(HeicPreview, FilesThatAreNoHeicOrAreBrokenFailWithoutAPicture) {
  const std::string photo = BluePhoto(128, 96);
  std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"a box header only", photo.substr(0, 8)},
      {"the type box only", photo.substr(0, 40)},
      {"cut in the middle", photo.substr(0, photo.size() / 2)},
      {"not a HEIF file", std::string(4096, '\x7f')},
  };
  // The pictures' data overwritten: the boxes that describe it stay.
  std::string noData = photo;
  for (std::size_t i = noData.size() - noData.size() / 3; i < noData.size(); ++i) noData[i] = '\x55';
  cases.emplace_back("the coded pictures overwritten", noData);
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    TJpegPicture picture;
    picture.Width = 7;
    // Whatever it answers, no picture comes without success and none with a wrong size.
    if (HeicPreviewOf(file, 120, 96, picture)) {
      EXPECT_EQ(picture.Pixels.size(), static_cast<std::size_t>(picture.Stride) * picture.Height);
    } else {
      EXPECT_TRUE(picture.Pixels.empty());
      EXPECT_EQ(picture.Width, 0);
    }
  }
  TJpegPicture picture;
  EXPECT_FALSE(HeicPreviewOf(photo.substr(0, photo.size() / 2), 120, 96, picture));
  EXPECT_FALSE(DecodeHeicPreviewFile("/nonexistent/photo.heic", 120, 96, picture));
}

// Every "ispe" box (a picture's size) of AFile set to AWidth x AHeight.
std::string WithStatedSize(std::string AFile, uint32_t AWidth, uint32_t AHeight) {
  for (std::size_t at = AFile.find("ispe"); at != std::string::npos; at = AFile.find("ispe", at + 4))
    AFile.replace(at + 8, 8, Be32(AWidth) + Be32(AHeight));
  return AFile;
}

std::string Box(const char* AType, const std::string& APayload) {
  return Be32(static_cast<uint32_t>(8 + APayload.size())) + AType + APayload;
}

// The sequence parameter set in the first "hvcC" box of AFile (its first array's first unit).
std::string SequenceParameters(const std::string& AFile) {
  const std::size_t config = AFile.find("hvcC") + 4;
  for (std::size_t at = config + 23, arrays = static_cast<uint8_t>(AFile[config + 22]); arrays > 0;
       --arrays) {
    const unsigned type = static_cast<uint8_t>(AFile[at]) & 0x3F;
    const std::size_t units = static_cast<uint8_t>(AFile[at + 1]) << 8 | static_cast<uint8_t>(AFile[at + 2]);
    at += 3;
    for (std::size_t u = 0; u < units; ++u) {
      const std::size_t length = static_cast<uint8_t>(AFile[at]) << 8 | static_cast<uint8_t>(AFile[at + 1]);
      if (type == 33) return AFile.substr(at + 2, length);
      at += 2 + length;
    }
  }
  throw std::runtime_error("no sequence parameters");
}

// A HEIF file of one HEVC item stated at 96 x 64 whose configuration holds no parameter sets; its
// data (in the file or in the meta box's "idat") is one unit: ASps.
std::string ParametersInTheData(const std::string& ASps, bool AInIdat) {
  const std::string ftyp = Box("ftyp", std::string("heic\0\0\0\0mif1", 12));
  const std::string unit = Be32(static_cast<uint32_t>(ASps.size())) + ASps;
  const std::string infe = Box("infe", std::string("\x02\0\0\0\0\x01\0\0hvc1\0", 13));
  const std::string iinf = Box("iinf", std::string("\0\0\0\0\0\x01", 6) + infe);
  const std::string hvcC = Box("hvcC", std::string(23, '\0'));
  const std::string ispe = Box("ispe", std::string(4, '\0') + Be32(96) + Be32(64));
  const std::string ipma = Box("ipma", std::string("\0\0\0\0\0\0\0\x01\0\x01\x02\x81\x02", 13));
  const std::string iprp = Box("iprp", Box("ipco", hvcC + ispe) + ipma);
  // Version 1 locations: offsets and lengths of 4 bytes, construction method 1 (idat) or 0.
  const auto iloc = [&](uint32_t AOffset) {
    return Box("iloc", std::string("\x01\0\0\0\x44\0\0\x01\0\x01\0", 11) + (AInIdat ? '\x01' : '\0') +
                           std::string("\0\0\0\x01", 4) + Be32(AOffset) +
                           Be32(static_cast<uint32_t>(unit.size())));
  };
  const std::string idat = AInIdat ? Box("idat", unit) : "";
  const auto meta = [&](uint32_t AOffset) {
    return Box("meta", std::string(4, '\0') + iinf + iloc(AOffset) + iprp + idat);
  };
  if (AInIdat) return ftyp + meta(0);
  const uint32_t offset = static_cast<uint32_t>(ftyp.size() + meta(0).size() + 8);
  return ftyp + meta(offset) + Box("mdat", unit);
}

TEST(HeicPreview, AStreamCodedLargerThanThePhotoStatesIsNeverDecoded) {
  const std::string honest = EncodeHeic(SplitPicture(1024, 1024, kBlue, kBlue));
  const std::string lying = WithStatedSize(honest, 96, 64);
  std::string reason;
  const auto check = [&](const std::string& AFile) {
    return CheckHeifCodedSizes(reinterpret_cast<const uint8_t*>(AFile.data()), AFile.size(), reason);
  };
  EXPECT_EQ(check(honest), THeifCodedSizeCheck::Ok) << reason;
  ASSERT_EQ(check(lying), THeifCodedSizeCheck::Larger);
  EXPECT_EQ(reason, "The HEIC picture 1 is coded at 1024 x 1024 but states 96 x 64");
  TJpegPicture picture;
  EXPECT_FALSE(HeicPreviewOf(lying, 120, 96, picture));
  EXPECT_TRUE(picture.Pixels.empty());
  const std::string file = platform::Temp::CreateTempFile(".heic", "test");
  WriteFile(file, lying);
  EXPECT_EQ(CheckHeifFileCodedSizes(file, reason), THeifCodedSizeCheck::Larger);
  EXPECT_FALSE(DecodeHeicPreviewFile(file, 120, 96, picture));
  // The parameters a decoder also takes from the item's own data, in the file or in the meta box.
  const std::string sps = SequenceParameters(honest);
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(ReadHevcSpsSize(reinterpret_cast<const uint8_t*>(sps.data()), sps.size(), width, height));
  EXPECT_EQ(width, 1024u);
  EXPECT_EQ(height, 1024u);
  for (const bool inIdat : {false, true}) {
    EXPECT_EQ(check(ParametersInTheData(sps, inIdat)), THeifCodedSizeCheck::Larger) << inIdat << reason;
    // Parameters cut short are not read as a size.
    EXPECT_EQ(check(ParametersInTheData(sps.substr(0, 8), inIdat)), THeifCodedSizeCheck::Unreadable)
        << inIdat;
  }
  // A photo stated turned a quarter (as some writers state it) costs the same.
  EXPECT_EQ(check(WithStatedSize(EncodeHeic(SplitPicture(128, 64, kBlue, kBlue)), 64, 128)),
            THeifCodedSizeCheck::Ok)
      << reason;
}

TEST(HeicPreview, TheSignatureNamesHeifBrandsOnly) {
  const std::string photo = BluePhoto(0, 0);
  EXPECT_TRUE(IsHeifFile(reinterpret_cast<const uint8_t*>(photo.data()), kHeifSignatureBytes));
  struct TCase {
    std::string Head;
    bool Heif;
  };
  const std::string zeros(4, '\0');
  for (const TCase& c : {TCase{std::string("\0\0\0\x18"
                                           "ftypheic",
                                           12) +
                                   zeros + "mif1heic",
                               true},
                         // The brand among the compatible ones only.
                         TCase{std::string("\0\0\0\x18"
                                           "ftypxxxx",
                                           12) +
                                   zeros + "isommif1",
                               true},
                         // A video file of the same box structure.
                         TCase{std::string("\0\0\0\x18"
                                           "ftypqt  ",
                                           12) +
                                   zeros + "qt  isom",
                               false},
                         // A compatible brand past the box's own end.
                         TCase{std::string("\0\0\0\x10"
                                           "ftypxxxx",
                                           12) +
                                   zeros + "heic",
                               false},
                         TCase{std::string("\0\0\0\x18"
                                           "ftyp",
                                           8),
                               false},
                         TCase{"\xFF\xD8\xFF\xE0 JFIF data", false}}) {
    EXPECT_EQ(IsHeifFile(reinterpret_cast<const uint8_t*>(c.Head.data()), c.Head.size()), c.Heif) << c.Head;
  }
}

}  // namespace
