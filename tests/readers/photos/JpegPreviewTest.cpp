// Small pictures of JPEG photos: when the EXIF thumbnail is used and when the photo is decoded
// at a reduced scale instead, the orientation read, and EXIF blocks that lie about their offsets.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "readers/fixtures/ImageFiles.h"
#include "readers/photos/JpegPreview.h"

namespace {

using fixtures::EncodeSolidJpeg;
using fixtures::TExifFields;
using fixtures::WithExif;

// A photo of 640 x 480 in blue with a red thumbnail of 160 x 120 (a camera's proportions).
std::string CameraPhoto(int AOrientation = 0) {
  return WithExif(EncodeSolidJpeg(640, 480, 0, 0, 255), AOrientation, EncodeSolidJpeg(160, 120, 255, 0, 0));
}

// Decoded from a copy of exactly ASize bytes, so a read past the end is caught by the sanitizer.
TJpegPreviewResult Preview(const std::string& AFile, std::size_t ASize, bool AWhole, int32_t ABoxWidth,
                           int32_t ABoxHeight, TJpegPicture& APicture) {
  const std::vector<uint8_t> bytes(AFile.begin(), AFile.begin() + static_cast<std::ptrdiff_t>(ASize));
  return DecodeJpegPreview(bytes.data(), bytes.size(), AWhole, ABoxWidth, ABoxHeight, APicture);
}

TJpegPreviewResult Preview(const std::string& AFile, int32_t ABoxWidth, int32_t ABoxHeight,
                           TJpegPicture& APicture) {
  return Preview(AFile, AFile.size(), true, ABoxWidth, ABoxHeight, APicture);
}

// The picture's middle pixel is mostly red (the thumbnail) or mostly blue (the photo).
bool IsRed(const TJpegPicture& APicture) {
  const uint8_t* pixel = APicture.Pixels.data() +
                         static_cast<std::size_t>(APicture.Height / 2) * APicture.Stride +
                         static_cast<std::size_t>(APicture.Width / 2) * 3;
  return pixel[0] > 200 && pixel[2] < 60;
}

TEST(JpegPreview, TheThumbnailServesACellItFills) {
  const std::string photo = CameraPhoto();
  TJpegHead head;
  ASSERT_EQ(ReadJpegHead(reinterpret_cast<const uint8_t*>(photo.data()), photo.size(), head),
            TJpegHeadResult::Ok);
  EXPECT_EQ(head.Width, 640);
  EXPECT_EQ(head.Height, 480);
  EXPECT_GT(head.ThumbnailSize, 0u);

  TJpegPicture picture;
  // Only the head is at hand: the thumbnail lies in it, so the rest of the file is not wanted.
  ASSERT_EQ(Preview(photo, 2048, false, 120, 96, picture), TJpegPreviewResult::Done);
  EXPECT_TRUE(picture.FromThumbnail);
  // At 6/8 the thumbnail is the cell's 120 x 90 (the photo's proportions in a 120 x 96 cell).
  EXPECT_EQ(picture.Width, 120);
  EXPECT_EQ(picture.Height, 90);
  EXPECT_EQ(picture.PhotoWidth, 640);
  EXPECT_TRUE(IsRed(picture));
}

TEST(JpegPreview, ALargerCellTakesThePhotoAtTheSmallestScaleThatFillsIt) {
  const std::string photo = CameraPhoto();
  struct TCase {
    int32_t BoxWidth, BoxHeight;
    int32_t Width, Height;  // decoded
  };
  // 640 x 480 in eighths: 1/8 is 80 x 60, 3/8 240 x 180, 4/8 320 x 240, 5/8 400 x 300.
  for (const TCase& c : {TCase{200, 150, 240, 180}, TCase{320, 1000, 320, 240}, TCase{321, 1000, 400, 300},
                         TCase{2000, 2000, 640, 480}}) {
    TJpegPicture picture;
    EXPECT_EQ(Preview(photo, photo.size(), false, c.BoxWidth, c.BoxHeight, picture),
              TJpegPreviewResult::NeedWholeFile);
    ASSERT_EQ(Preview(photo, c.BoxWidth, c.BoxHeight, picture), TJpegPreviewResult::Done) << c.BoxWidth;
    EXPECT_FALSE(picture.FromThumbnail);
    EXPECT_EQ(picture.Width, c.Width) << c.BoxWidth;
    EXPECT_EQ(picture.Height, c.Height) << c.BoxWidth;
    EXPECT_FALSE(IsRed(picture));
  }
  // Without a thumbnail the smallest scale serves a small cell.
  TJpegPicture picture;
  ASSERT_EQ(Preview(EncodeSolidJpeg(640, 480, 0, 0, 255), 60, 60, picture), TJpegPreviewResult::Done);
  EXPECT_EQ(picture.Width, 80);
  EXPECT_EQ(picture.Stride % 4, 0);
}

TEST(JpegPreview, AThumbnailThatDoesNotShowThePhotoIsPassedOver) {
  const std::string red = EncodeSolidJpeg(160, 120, 255, 0, 0);
  // Markers inside the coded data, which libjpeg reports as corrupt data.
  std::string broken = red;
  for (std::size_t at = broken.size() - 40; at + 2 < broken.size(); at += 6)
    broken.replace(at, 2, "\xFF\xD5");
  const struct {
    const char* What;
    std::string Thumbnail;
  } cases[] = {
      {"other proportions (a square)", EncodeSolidJpeg(160, 160, 255, 0, 0)},
      {"cut short", red.substr(0, red.size() / 2)},
      {"damaged inside", broken},
      {"no JPEG at all", std::string(500, 'x')},
  };
  for (const auto& c : cases) {
    TExifFields exif;
    exif.Thumbnail = c.Thumbnail;
    const std::string photo = WithExif(EncodeSolidJpeg(640, 480, 0, 0, 255), exif);
    TJpegPicture picture;
    ASSERT_EQ(Preview(photo, 120, 96, picture), TJpegPreviewResult::Done) << c.What;
    EXPECT_FALSE(picture.FromThumbnail) << c.What;
    EXPECT_FALSE(IsRed(picture)) << c.What;
    EXPECT_EQ(picture.Width, 160) << c.What;
  }
}

TEST(JpegPreview, TheOrientationTurnsTheCellBeforeTheSizesAreCompared) {
  // Turned a quarter, the 640 x 480 photo is shown 480 x 640; a cell of 120 x 160 wants 120 x 160
  // shown, that is 160 x 120 stored: the thumbnail does.
  TJpegPicture picture;
  ASSERT_EQ(Preview(CameraPhoto(6), 120, 160, picture), TJpegPreviewResult::Done);
  EXPECT_EQ(picture.Orientation, 6);
  EXPECT_TRUE(picture.FromThumbnail);
  // A cell of 130 x 200 wants 130 x 97 of the photo as stored, which the thumbnail does; turned, it
  // wants 130 x 173 shown, 173 x 130 stored: more than the thumbnail.
  ASSERT_EQ(Preview(CameraPhoto(1), 130, 200, picture), TJpegPreviewResult::Done);
  EXPECT_TRUE(picture.FromThumbnail);
  ASSERT_EQ(Preview(CameraPhoto(8), 130, 200, picture), TJpegPreviewResult::Done);
  EXPECT_EQ(picture.Orientation, 8);
  EXPECT_FALSE(picture.FromThumbnail);
  EXPECT_EQ(picture.Width, 240);
  // Values outside 1 to 8 are no orientation.
  ASSERT_EQ(Preview(CameraPhoto(9), 120, 96, picture), TJpegPreviewResult::Done);
  EXPECT_EQ(picture.Orientation, 1);
}

TEST(JpegPreview, EXIFOffsetsPastTheEndAreNeverFollowed) {
  const std::string red = EncodeSolidJpeg(160, 120, 255, 0, 0);
  const auto fields = [&](int AOrientation, bool AThumbnail, auto AEdit) {
    TExifFields exif;
    exif.Orientation = AOrientation;
    if (AThumbnail) exif.Thumbnail = red;
    AEdit(exif);
    return exif;
  };
  const struct {
    const char* What;
    TExifFields Exif;
  } cases[] = {
      {"thumbnail offset past the block",
       fields(0, true, [](TExifFields& A) { A.ThumbnailOffset = 0xFFFFFF00; })},
      {"thumbnail length past the block",
       fields(0, true, [](TExifFields& A) { A.ThumbnailLength = 0x7FFFFFFF; })},
      {"offset and length that wrap", fields(0, true,
                                             [](TExifFields& A) {
                                               A.ThumbnailOffset = 0xFFFFFFF0;
                                               A.ThumbnailLength = 0x20;
                                             })},
      {"IFD0 past the block", fields(6, false, [](TExifFields& A) { A.Ifd0Offset = 0xFFFFFFFF; })},
      {"IFD0 with more entries than bytes", fields(6, false, [](TExifFields& A) { A.Ifd0Count = 0xFFFF; })},
      {"IFD1 past the block", fields(0, true, [](TExifFields& A) { A.Ifd1Offset = 0x80000000; })},
      {"IFD1 inside the header", fields(0, true, [](TExifFields& A) { A.Ifd1Offset = 2; })},
      {"big-endian, offset past the block", fields(0, true,
                                                   [](TExifFields& A) {
                                                     A.BigEndian = true;
                                                     A.ThumbnailOffset = 0x00FFFFFF;
                                                   })},
  };
  for (const auto& c : cases) {
    const std::string photo = WithExif(EncodeSolidJpeg(64, 48, 0, 0, 255), c.Exif);
    TJpegPicture picture;
    ASSERT_EQ(Preview(photo, 40, 30, picture), TJpegPreviewResult::Done) << c.What;
    EXPECT_FALSE(picture.FromThumbnail) << c.What;
    EXPECT_EQ(picture.Orientation, 1) << c.What;
  }
  // A big-endian block read right.
  TJpegPicture picture;
  ASSERT_EQ(Preview(WithExif(EncodeSolidJpeg(640, 480, 0, 0, 255),
                             fields(3, true, [](TExifFields& A) { A.BigEndian = true; })),
                    120, 96, picture),
            TJpegPreviewResult::Done);
  EXPECT_TRUE(picture.FromThumbnail);
  EXPECT_EQ(picture.Orientation, 3);
}

TEST(JpegPreview, AProgressivePhotoDecodesAtTheScaleItsCellWants) {
  const std::string photo = fixtures::EncodeProgressiveJpeg(640, 480);
  TJpegPicture picture;
  ASSERT_EQ(Preview(photo, 120, 96, picture), TJpegPreviewResult::Done);
  EXPECT_EQ(picture.Width, 160);
  EXPECT_EQ(picture.Height, 120);
  EXPECT_EQ(picture.PhotoWidth, 640);
  // The pattern's first pixels are dark, its last ones light: the picture is the photo's.
  EXPECT_LT(picture.Pixels[0], 40);
  EXPECT_GT(picture.Pixels[static_cast<std::size_t>(picture.Height - 1) * picture.Stride +
                           static_cast<std::size_t>(picture.Width - 1) * 3 + 2],
            150);
}

// A few hundred bytes that declare a huge picture: libjpeg fills in the missing data, so what such
// a file costs is set by the size it declares alone.
TEST(JpegPreview, WhatAPictureMayDeclareIsBoundedBeforeItIsDecoded) {
  using fixtures::WithFrameSize;
  const std::string progressive = fixtures::EncodeProgressiveJpeg(16, 16);
  const std::string baseline = EncodeSolidJpeg(16, 16, 0, 0, 255);
  const struct {
    const char* What;
    std::string File;
    TJpegPreviewResult Result;
  } cases[] = {
      {"progressive, 20000 x 20000", WithFrameSize(progressive, 20000, 20000), TJpegPreviewResult::TooLarge},
      // 4:2:0 coefficients of 8000 x 8000 take 183 MiB.
      {"progressive, 8000 x 8000", WithFrameSize(progressive, 8000, 8000), TJpegPreviewResult::TooLarge},
      {"baseline, 65500 x 65500", WithFrameSize(baseline, 65500, 65500), TJpegPreviewResult::TooLarge},
      {"baseline, 65500 x 1100", WithFrameSize(baseline, 65500, 1100), TJpegPreviewResult::TooLarge},
      // A 48-megapixel camera photo (baseline, as cameras write it) still shows; progressive, its
      // coefficients (140 MiB) are past the bound, which 33 megapixels at 4:2:0 keep within.
      {"baseline, 8064 x 6048", WithFrameSize(baseline, 8064, 6048), TJpegPreviewResult::Done},
      {"progressive, 8064 x 6048", WithFrameSize(progressive, 8064, 6048), TJpegPreviewResult::TooLarge},
      {"progressive, 7680 x 4320", WithFrameSize(progressive, 7680, 4320), TJpegPreviewResult::Done},
      {"baseline, 8064 x 6048, no data after the header",
       fixtures::CutAfterFirstScanHeader(WithFrameSize(baseline, 8064, 6048)), TJpegPreviewResult::Done},
      {"baseline, 65500 x 1000 (a panorama)", WithFrameSize(baseline, 65500, 1000), TJpegPreviewResult::Done},
  };
  for (const auto& c : cases) {
    TJpegPicture picture;
    ASSERT_EQ(Preview(c.File, 120, 96, picture), c.Result) << c.What;
    EXPECT_EQ(ProbeJpegHeader(reinterpret_cast<const uint8_t*>(c.File.data()), c.File.size()),
              c.Result == TJpegPreviewResult::Done ? TJpegHeaderProbe::Within : TJpegHeaderProbe::TooLarge)
        << c.What;
    if (c.Result != TJpegPreviewResult::Done) {
      EXPECT_TRUE(picture.Pixels.empty()) << c.What;
      continue;
    }
    // Not much larger than the cell: at most four times it along the side that fills it.
    int32_t width = 0, height = 0;
    FitJpegSize(picture.PhotoWidth, picture.PhotoHeight, 120, 96, width, height);
    EXPECT_TRUE(picture.Width <= 4 * std::max(width, 1) || picture.Height <= 4 * std::max(height, 1))
        << c.What << ": " << picture.Width << " x " << picture.Height;
    EXPECT_GE(picture.Width, width) << c.What;
    EXPECT_GE(picture.Height, height) << c.What;
  }
  // A progressive file that repeats a scan is stopped after a hundred scans (fewer when large).
  TJpegPicture picture;
  EXPECT_EQ(
      Preview(fixtures::WithRepeatedScan(fixtures::EncodeProgressiveJpeg(64, 64), 200), 40, 40, picture),
      TJpegPreviewResult::Failed);
  EXPECT_EQ(Preview(fixtures::WithRepeatedScan(fixtures::EncodeProgressiveJpeg(64, 64), 20), 40, 40, picture),
            TJpegPreviewResult::Done);
}

TEST(JpegPreview, EveryCutOfAFileIsReadWithinItsBytes) {
  const std::string photo =
      WithExif(EncodeSolidJpeg(48, 32, 0, 0, 255), 6, EncodeSolidJpeg(24, 16, 255, 0, 0));
  // The frame header (baseline, three components: 19 bytes) follows the EXIF block.
  const std::size_t exifEnd = 4 + (static_cast<uint8_t>(photo[4]) << 8 | static_cast<uint8_t>(photo[5]));
  const std::size_t frameEnd = photo.find("\xFF\xC0", exifEnd) + 19;
  ASSERT_GT(frameEnd, exifEnd + 19);
  for (std::size_t size = 0; size < photo.size(); ++size) {
    TJpegPicture picture;
    const TJpegPreviewResult head = Preview(photo, size, false, 16, 16, picture);
    if (size < 2)
      EXPECT_EQ(head, TJpegPreviewResult::Failed) << size;
    else if (size < frameEnd)
      EXPECT_EQ(head, TJpegPreviewResult::NeedWholeFile) << size;
    else
      EXPECT_TRUE(head == TJpegPreviewResult::Done && picture.FromThumbnail) << size;
    // The whole of a cut file decodes (libjpeg fills what is missing) or fails, within its bytes.
    EXPECT_NE(Preview(photo, size, true, 16, 16, picture), TJpegPreviewResult::NeedWholeFile) << size;
  }
}

}  // namespace
