#pragma once
// Small pictures of JPEG photos, decoded only as far as the size shown needs. A camera photo
// carries a thumbnail of its own in its EXIF data; when that is as large as the picture shown and
// of the photo's proportions, it alone is decoded. Otherwise the photo is decoded at the smallest
// of libjpeg's reduced scales (1/8, 1/4, 1/2) that still fills the box, with its faster methods:
// the caller scales the result down to the box anyway.

// jpeglib.h wants size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// libjpeg's fatal errors become a jump back to the caller's setjmp; its warnings are counted
// (num_warnings) and never printed.
struct TJpegErrorManager {
  jpeg_error_mgr Public;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};
// Sets AErrors up and returns what goes into the decompressor's err field.
jpeg_error_mgr* JpegErrorManagerInstall(TJpegErrorManager& AErrors);

// What the markers before a JPEG's frame header tell.
struct TJpegHead {
  int32_t Width = 0;
  int32_t Height = 0;
  // EXIF orientation, 1 to 8 (1: shown as stored; 5 to 8 swap width and height).
  int Orientation = 1;
  // The embedded thumbnail's JPEG data, as offset and size within the file; size 0: none.
  std::size_t ThumbnailOffset = 0;
  std::size_t ThumbnailSize = 0;
};

enum class TJpegHeadResult {
  Ok,
  // The data ends before the frame header: more of the file is needed.
  Incomplete,
  // No JPEG, or one whose markers make no sense.
  Invalid
};

// Walks the markers of AData up to the frame header. Every offset and count read from the file
// is checked against ASize; a broken EXIF block only loses the orientation and thumbnail.
TJpegHeadResult ReadJpegHead(const uint8_t* AData, std::size_t ASize, TJpegHead& AHead);

// A decoded picture, as stored (the orientation not applied): RGB, rows from the top, each row
// Stride bytes (a multiple of 4).
struct TJpegPicture {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
  std::vector<uint8_t> Pixels;
  // The photo's own size and orientation (from its head), whichever picture was decoded.
  int32_t PhotoWidth = 0;
  int32_t PhotoHeight = 0;
  int Orientation = 1;
  bool FromThumbnail = false;
};

enum class TJpegPreviewResult {
  Done,
  // The head of the file does not do: call again with the whole file.
  NeedWholeFile,
  // Not a JPEG this decoder takes (damaged, CMYK, too large, ...).
  Failed
};

// How much of a file to read first: enough for the EXIF block (at most 64 KB) and the markers
// around it in the files cameras write.
constexpr std::size_t kJpegHeadBytes = 128 * 1024;

// The picture of the JPEG in AData for a box of ABoxWidth x ABoxHeight as shown (orientation
// applied): the photo fitted into the box keeping its proportions, scaled up or down, is what the
// caller makes of APicture; APicture is at least that size wherever the photo is. AWhole: AData is
// the whole file, else its first bytes.
TJpegPreviewResult DecodeJpegPreview(const uint8_t* AData, std::size_t ASize, bool AWhole, int32_t ABoxWidth,
                                     int32_t ABoxHeight, TJpegPicture& APicture);

// Decoded pictures are bounded like the Photo Database's: a damaged or hostile header cannot
// make a decoder allocate without limit.
constexpr int64_t kMaxPreviewPixels = 64LL * 1024 * 1024;

// Whether a thumbnail of AWidth x AHeight shows what a photo of APhotoWidth x APhotoHeight shows:
// proportions within 2%.
bool SamePictureProportions(int64_t AWidth, int64_t AHeight, int64_t APhotoWidth, int64_t APhotoHeight);

// The size of AWidth x AHeight fitted into ABoxWidth x ABoxHeight keeping its proportions (up or
// down), rounded as the windows round it.
void FitJpegSize(int32_t AWidth, int32_t AHeight, int32_t ABoxWidth, int32_t ABoxHeight, int32_t& AFitWidth,
                 int32_t& AFitHeight);
