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
#include <cstdint>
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
  // From the frame header: a progressive picture, and the bytes its coefficients take (what a
  // decoder holds of a progressive picture until its last scan).
  bool Progressive = false;
  uint64_t CoefficientBytes = 0;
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
  // Not a JPEG this decoder takes (damaged, CMYK, ...).
  Failed,
  // A picture that declares more than a decode may cost (JpegWithinBounds): no decoder is to be
  // asked.
  TooLarge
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

// What a picture may declare before it is decoded: a damaged or hostile header cannot make a
// decoder allocate or work without limit. 64 Mi pixels take a 48-megapixel photo (8064 x 6048) and
// a phone's panorama (up to 63 megapixels).
constexpr int64_t kMaxPreviewPixels = 64LL * 1024 * 1024;
// A progressive picture keeps every coefficient (2 bytes a sample) until its last scan, even when
// its data ends after the header: its declared size and components bound that buffer, which must
// not exceed this. That takes progressive pictures of 33 megapixels with halved colour (4:2:0,
// 7680 x 4320) or 16 megapixels with full colour; the photos cameras take (48 megapixels
// included) are baseline, which hold a few rows at a time. A decode at the bound costs about a
// second and 100 MiB, whatever the file holds.
constexpr uint64_t kMaxJpegCoefficientBytes = 96ull * 1024 * 1024;
// All libjpeg may allocate for one picture: the coefficients and its row buffers.
constexpr long kMaxJpegMemoryBytes = 128l * 1024 * 1024;
// A progressive picture is made of about ten scans; each further scan costs a pass over the
// picture, so a file that repeats scans is stopped at this many, and a large picture sooner: at
// as many as make kMaxProgressiveScanBytes of coefficients passed over (21 scans at the bound
// above), but never below kMinProgressiveScans.
constexpr int kMaxProgressiveScans = 100;
constexpr int kMinProgressiveScans = 16;
constexpr uint64_t kMaxProgressiveScanBytes = 2ull * 1024 * 1024 * 1024;

// The progress monitor JpegDecodeBounded installs, with the scan limit it set.
struct TJpegBoundedProgress {
  jpeg_progress_mgr Public;
  int MaxScans;
};

// Whether a picture of AWidth x AHeight whose coefficients take ACoefficientBytes (when
// progressive) may be decoded.
bool JpegWithinBounds(int64_t AWidth, int64_t AHeight, bool AProgressive, uint64_t ACoefficientBytes);

// After jpeg_read_header: whether the picture AInfo declares may be decoded. When it may, the
// decompressor is given the memory limit and a scan count limit (a fatal error past either), so
// AProgress (kept by the caller while it decodes) becomes its progress monitor.
bool JpegDecodeBounded(jpeg_decompress_struct& AInfo, TJpegBoundedProgress& AProgress);

enum class TJpegHeaderProbe { Within, TooLarge, Unreadable };
// The header of the JPEG in AData as libjpeg reads it (garbage between markers skipped, as every
// libjpeg-based reader skips it), checked against JpegWithinBounds.
TJpegHeaderProbe ProbeJpegHeader(const uint8_t* AData, std::size_t ASize);

// Whether a thumbnail of AWidth x AHeight shows what a photo of APhotoWidth x APhotoHeight shows:
// proportions within 2%.
bool SamePictureProportions(int64_t AWidth, int64_t AHeight, int64_t APhotoWidth, int64_t APhotoHeight);

// The size of AWidth x AHeight fitted into ABoxWidth x ABoxHeight keeping its proportions (up or
// down), rounded as the windows round it.
void FitJpegSize(int32_t AWidth, int32_t AHeight, int32_t ABoxWidth, int32_t ABoxHeight, int32_t& AFitWidth,
                 int32_t& AFitHeight);
