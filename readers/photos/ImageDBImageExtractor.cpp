/*
 * Turns stored thumbnail data into 8-bit RGB TPngImage pictures and writes them as 16-bit PNG.
 * TImageExtractorFactory maps a correlation id through a fixed table to a pixel format and size,
 * and ExtractImageAs runs the extractor class for that format through E::Execute. Each extractor's
 * ExecuteInternal decodes fImageData, the bytes LoadImageData reads from the source stream, and
 * moves the picture into fImageOut with ConvertToPNG. Sixteen-bit RGB words, UYVY, YV12 and JPEG
 * are decoded; libjpeg and libpng report errors by longjmp to a setjmp in functions that hold no
 * objects with destructors.
 */
#include "readers/photos/ImageDBImageExtractor.h"

// jpeglib.h wants size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include "foundation/BasicExceptions.h"
#include "readers/photos/JpegPreview.h"

// ---- the picture and its PNG form ---------------------------------------------------------------

void TPngImage::SetSize(int32_t AWidth, int32_t AHeight) {
  // Negative sizes and areas over kMaxPixels are refused before allocating; the area is taken in
  // 64 bits so 65536 x 65536 cannot wrap. Pixels start at 0, so anything a decoder skips stays
  // black.
  if (AWidth < 0 || AHeight < 0 || static_cast<int64_t>(AWidth) * AHeight > kMaxPixels)
    throw std::runtime_error(FormatText("Image size %dx%d is not supported", AWidth, AHeight));
  fPixels.assign(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight) * 3, 0);
  fWidth = AWidth;
  fHeight = AHeight;
}

// The source is left empty at 0 x 0 after its pixels move over.
void TPngImage::Assign(TPngImage&& ASource) {
  fWidth = ASource.fWidth;
  fHeight = ASource.fHeight;
  fPixels = std::move(ASource.fPixels);
  ASource.fWidth = ASource.fHeight = 0;
  ASource.fPixels.clear();
}

namespace {
// Our PNG compression level: thumbnails are temporary copies, so speed counts more than size.
constexpr int kPngCompressionLevel = 1;

struct TPngWriteTarget {
  TStream* Stream;
  std::string Error;
};

void PngWrite(png_structp APng, png_bytep AData, png_size_t ALength) {
  // The stream's exception is kept as text, and libpng's error path carries control back through
  // PngError to EncodePng's setjmp.
  auto* target = static_cast<TPngWriteTarget*>(png_get_io_ptr(APng));
  try {
    target->Stream->WriteBuffer(AData, static_cast<int64_t>(ALength));
  } catch (const std::exception& e) {
    // No exception may cross the library; its error path unwinds to our setjmp instead.
    target->Error = e.what();
    png_error(APng, "write failed");
  }
}

void PngFlush(png_structp) {}

// Keeps only the first message, so the stream's error stored by PngWrite wins over libpng's "write
// failed", then jumps away, since libpng's error handler must not return.
void PngError(png_structp APng, png_const_charp AMessage) {
  auto* target = static_cast<TPngWriteTarget*>(png_get_error_ptr(APng));
  if (target->Error.empty()) target->Error = AMessage;
  png_longjmp(APng, 1);
}

// Warnings are dropped and writing goes on.
void PngWarning(png_structp, png_const_charp) {}

// The encoding itself, free of objects with destructors between setjmp and longjmp.
bool EncodePng(const TPngImage& AImage, TPngWriteTarget& ATarget, png_bytep ARowBuffer) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ATarget, PngError, PngWarning);
  if (!png) {
    ATarget.Error = "png_create_write_struct failed";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // A later error jumps back here with setjmp returning nonzero; the structs are destroyed and the
  // default message is used only when none was stored.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (ATarget.Error.empty()) ATarget.Error = "png_create_info_struct failed";
    return false;
  }
  png_set_write_fn(png, &ATarget, PngWrite, PngFlush);
  png_set_compression_level(png, kPngCompressionLevel);
  // 16 bits per channel RGB, so a row is six bytes per pixel, the size of the buffer SaveToStream
  // passes in.
  png_set_IHDR(png, info, static_cast<png_uint_32>(AImage.Width()), static_cast<png_uint_32>(AImage.Height()),
               16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int32_t width = AImage.Width();
  for (int32_t y = 0; y < AImage.Height(); ++y) {
    const uint8_t* source = AImage.Row(y);
    // v × 257 in big-endian order is the byte v twice.
    for (int32_t i = 0; i < width * 3; ++i) {
      ARowBuffer[2 * i] = source[i];
      ARowBuffer[2 * i + 1] = source[i];
    }
    png_write_row(png, ARowBuffer);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}
}  // namespace

// The row buffer is allocated here, outside EncodePng, so no destructor lies on the path a longjmp
// skips.
void TPngImage::SaveToStream(TStream& AStream) const {
  if (Empty()) throw std::runtime_error("The image is empty");
  TPngWriteTarget target{&AStream, {}};
  std::vector<png_byte> row(static_cast<std::size_t>(fWidth) * 6);
  if (!EncodePng(*this, target, row.data())) throw std::runtime_error("PNG encoding failed: " + target.Error);
}

// Commit follows only a complete encoding; an exception from SaveToStream never reaches it.
void TPngImage::SaveToFile(const std::string& AFilename) const {
  TReplacingFileStream file(AFilename);
  SaveToStream(file);
  file.Commit();
}

// ---- JPEG decoding -------------------------------------------------------------------------------

namespace {
enum class TJpegResult { Ok, Failed, TooLarge };

// Decodes into AImage; free of objects with destructors between setjmp and longjmp.
TJpegResult DecodeJpegInto(const uint8_t* AData, std::size_t ASize, TPngImage& AImage,
                           TJpegErrorManager& AErrors, int32_t& AWidth, int32_t& AHeight) {
  jpeg_decompress_struct info;
  info.err = JpegErrorManagerInstall(AErrors);
  // Reached again with a nonzero result when the error manager jumps out of any libjpeg call
  // below.
  if (setjmp(AErrors.Jump)) {
    jpeg_destroy_decompress(&info);
    return TJpegResult::Failed;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, AData, static_cast<unsigned long>(ASize));
  jpeg_read_header(&info, TRUE);
  // Sizes are clamped to int32 only for the caller's message.
  AWidth = static_cast<int32_t>(std::min<JDIMENSION>(info.image_width, 0x7FFFFFFF));
  AHeight = static_cast<int32_t>(std::min<JDIMENSION>(info.image_height, 0x7FFFFFFF));
  TJpegBoundedProgress progress{};
  // Over kMaxJpegThumbnailPixels, or refused by JpegDecodeBounded, the decode stops as TooLarge
  // before any scanline is read.
  if (static_cast<int64_t>(info.image_width) * info.image_height > kMaxJpegThumbnailPixels ||
      !JpegDecodeBounded(info, progress)) {
    jpeg_destroy_decompress(&info);
    return TJpegResult::TooLarge;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // The output must match the image DecodeJpeg sized from ReadJpegSize's header; any difference is
  // a failure, so no row is written past its end.
  if (info.output_components != 3 || static_cast<int32_t>(info.output_width) != AImage.Width() ||
      static_cast<int32_t>(info.output_height) != AImage.Height()) {
    jpeg_destroy_decompress(&info);
    return TJpegResult::Failed;
  }
  while (info.output_scanline < info.output_height) {
    // Scanlines go straight into the image rows, one at a time.
    JSAMPROW row = AImage.Row(static_cast<int32_t>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return TJpegResult::Ok;
}

// The header alone, for the size check before the picture is allocated.
bool ReadJpegSize(const uint8_t* AData, std::size_t ASize, TJpegErrorManager& AErrors, JDIMENSION& AWidth,
                  JDIMENSION& AHeight) {
  // A separate header pass lets the picture be allocated at its size before DecodeJpegInto reads
  // the data again.
  jpeg_decompress_struct info;
  info.err = JpegErrorManagerInstall(AErrors);
  if (setjmp(AErrors.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, AData, static_cast<unsigned long>(ASize));
  jpeg_read_header(&info, TRUE);
  AWidth = info.image_width;
  AHeight = info.image_height;
  jpeg_destroy_decompress(&info);
  return true;
}
}  // namespace

void DecodeJpeg(const uint8_t* AData, std::size_t ASize, TPngImage& AImageOut) {
  // Empty input is refused before libjpeg sees it.
  if (ASize == 0) throw std::runtime_error("JPEG decoding failed: no data");
  TJpegErrorManager errors;
  JDIMENSION width = 0, height = 0;
  if (!ReadJpegSize(AData, ASize, errors, width, height))
    throw std::runtime_error(std::string("JPEG decoding failed: ") + errors.Message);
  // The pixel limit is checked on the header's size, and each side must fit int32 for SetSize.
  if (static_cast<int64_t>(width) * height > kMaxJpegThumbnailPixels || width > 0x7FFFFFFF ||
      height > 0x7FFFFFFF)
    throw std::runtime_error(FormatText("JPEG image too large: %ux%u", width, height));
  TPngImage image;
  image.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  int32_t w = 0, h = 0;
  switch (DecodeJpegInto(AData, ASize, image, errors, w, h)) {
    case TJpegResult::Ok:
      break;
    case TJpegResult::TooLarge:
      throw std::runtime_error(FormatText("JPEG image too large: %dx%d", w, h));
    case TJpegResult::Failed:
      throw std::runtime_error(std::string("JPEG decoding failed: ") + errors.Message);
  }
  // AImageOut changes only on success; every failure path throws before this.
  AImageOut.Assign(std::move(image));
}

// ---- the decoders --------------------------------------------------------------------------------

TCustomImageDBImageExtractor::TCustomImageDBImageExtractor(TStream& ASourceStream, int32_t AHeight,
                                                           int32_t AWidth, uint32_t ASize,
                                                           uint32_t AFileOffset, TPngImage& AImageOut)
    : fSourceStream(ASourceStream),
      fImageOut(AImageOut),
      fImageHeight(AHeight),
      fImageWidth(AWidth),
      fImageSize(ASize),
      fImageFileOffset(AFileOffset) {}

void TCustomImageDBImageExtractor::LoadImageData() {
  const int64_t size = fSourceStream.GetSize();
  // The count is clamped to what the stream holds past the offset. Example: a 1000-byte stream,
  // offset 900 and size 300 read 100 bytes; an offset past the end reads none and skips the seek.
  const int64_t available = std::max<int64_t>(0, size - static_cast<int64_t>(fImageFileOffset));
  const int64_t count = std::min<int64_t>(fImageSize, available);
  fImageData.resize(static_cast<std::size_t>(count));
  if (count == 0) return;
  fSourceStream.Seek(fImageFileOffset, TSeekOrigin::soBeginning);
  int64_t done = 0;
  while (done < count) {
    const int64_t read = fSourceStream.Read(fImageData.data() + done, count - done);
    // A read of 0 or less ends the loop, and the buffer shrinks to the bytes that came.
    if (read <= 0) break;
    done += read;
  }
  fImageData.resize(static_cast<std::size_t>(done));
}

void TCustomImageDBImageExtractor::ConvertToPNG(TPngImage& ABitmap) { fImageOut.Assign(std::move(ABitmap)); }

bool TCustomImageDBImageExtractor::ReadWord(std::size_t AOffset, bool ALittleEndian, uint16_t& AValue) const {
  // false when the word would pass the end of the data.
  if (AOffset + 2 > fImageData.size()) return false;
  const uint8_t a = fImageData[AOffset];
  const uint8_t b = fImageData[AOffset + 1];
  AValue = ALittleEndian ? static_cast<uint16_t>(a | (b << 8)) : static_cast<uint16_t>((a << 8) | b);
  return true;
}

namespace {
// Rounded to the nearest integer, halves to even, and clamped to a byte.
uint8_t ClampChannel(double AValue) {
  // Example: 254.5 rounds to 254, 300 clamps to 255 and -3 to 0.
  const double rounded = std::nearbyint(AValue);
  if (rounded <= 0) return 0;
  if (rounded >= 255) return 255;
  return static_cast<uint8_t>(rounded);
}

// Where each channel sits in a 16-bit pixel word and how far it is shifted up to eight bits.
struct TRgbWordLayout {
  struct TChannel {
    int Shift;
    uint16_t Mask;
    int Up;
  };
  TChannel Red, Green, Blue;
};

// Example with kRgb565: the word 0xF800 gives red (0xF800 >> 11) & 31 = 31, shifted up 3 to 248,
// and green and blue 0.
constexpr TRgbWordLayout kRgb565{{11, 31, 3}, {5, 63, 2}, {0, 31, 3}};
constexpr TRgbWordLayout kRgb555{{10, 31, 3}, {5, 31, 3}, {0, 31, 3}};

struct TWordFormat {
  TiPodPixelFormat Format;
  const TRgbWordLayout* Layout;
  bool LittleEndian;
};

// Each format names its channel layout and byte order; the Rec formats use the 555 layout.
constexpr TWordFormat kWordFormats[] = {
    {ippfRgb565Be, &kRgb565, false}, {ippfRgb565Le, &kRgb565, true},     {ippfRgb555Be, &kRgb555, false},
    {ippfRgb555Le, &kRgb555, true},  {ippfRecRgb555Be, &kRgb555, false}, {ippfRecRgb555Le, &kRgb555, true},
};

const TWordFormat& WordFormat(TiPodPixelFormat AFormat) {
  for (const TWordFormat& entry : kWordFormats)
    if (entry.Format == AFormat) return entry;
  // Formats without a row in the table, such as UYVY, YV12 and JPEG, throw here.
  throw std::runtime_error("Unknown pixel format");
}

uint8_t Channel(uint16_t AWord, const TRgbWordLayout::TChannel& AChannel) {
  // The field is masked then shifted left, leaving the low bits 0, so a 5-bit 31 becomes 248, not
  // 255.
  return static_cast<uint8_t>(((AWord >> AChannel.Shift) & AChannel.Mask) << AChannel.Up);
}

// Luma and colour-difference weights of the standard a YCbCr format was written with.
struct TYCbCrCoefficients {
  double Luma, RedFromCr, GreenFromCb, GreenFromCr, BlueFromCb;
};
// The UYVY weights are the YV12 ones rounded to three decimals.
constexpr TYCbCrCoefficients kUyvyCoefficients{1.164, 1.596, 0.392, 0.813, 2.017};
constexpr TYCbCrCoefficients kYV12Coefficients{1.164383, 1.596027, 0.391762, 0.812968, 2.017232};

// AY, ACb, ACr: the stored bytes.
void SetYCbCrPixel(TPngImage& ABitmap, int32_t AX, int32_t ARow, double AY, double ACb, double ACr,
                   const TYCbCrCoefficients& AK) {
  // Example: Y 16 with Cb and Cr at 128 gives 0 on every channel, black; Y 235 with the same
  // chroma gives 1.164 x 219, about 255, on each.
  const double luma = AK.Luma * (AY - 16);
  const double cb = ACb - 128;
  const double cr = ACr - 128;
  ABitmap.SetPixel(AX, ARow, ClampChannel(luma + AK.RedFromCr * cr),
                   ClampChannel(luma - AK.GreenFromCb * cb - AK.GreenFromCr * cr),
                   ClampChannel(luma + AK.BlueFromCb * cb));
}
}  // namespace

void TCustomImageDBImageExtractor::DecodeWords(TiPodPixelFormat AFormat) {
  const TWordFormat& format = WordFormat(AFormat);
  const TRgbWordLayout& layout = *format.Layout;
  TPngImage bitmap;
  bitmap.SetSize(fImageWidth, fImageHeight);
  std::size_t offset = 0;
  for (int32_t y = 0; y < fImageHeight; ++y)
    for (int32_t x = 0; x < fImageWidth; ++x, offset += 2) {
      uint16_t v;
      // Words are read row-major, two bytes a pixel; once the data runs out every later read fails
      // too, so the rest of the picture stays black.
      if (!ReadWord(offset, format.LittleEndian, v)) break;
      bitmap.SetPixel(x, y, Channel(v, layout.Red), Channel(v, layout.Green), Channel(v, layout.Blue));
    }
  ConvertToPNG(bitmap);
}

void TImageDBImageExtractorUYVY::ExecuteInternal() {
  TPngImage bitmap;
  bitmap.SetSize(fImageWidth, fImageHeight);
  const std::size_t rowBytes = static_cast<std::size_t>(fImageWidth) * 2;
  const int32_t half = fImageHeight / 2;
  for (int32_t row = 0; row < fImageHeight; ++row) {
    // Two fields: output row 2k is stored row k, output row 2k + 1 stored row height / 2 + k.
    // An odd last row takes the stored row of the same number.
    int32_t stored = row;
    // Example: with 480 rows half is 240, so output row 3 takes stored row 241 and row 4 stored
    // row 2.
    if (row < 2 * half) stored = (row % 2 == 0) ? row / 2 : half + row / 2;
    const std::size_t base = static_cast<std::size_t>(stored) * rowBytes;
    for (int32_t x = 0; x < fImageWidth; ++x) {
      // The partner unit holding the other chroma value stays inside the row.
      int32_t partner = (x % 2 == 0) ? x + 1 : x - 1;
      // On an odd width the last even column has no partner to its right and borrows the one to
      // its left; a width of 1 uses its own unit for both values.
      if (partner >= fImageWidth) partner = x > 0 ? x - 1 : x;
      const std::size_t unit = base + static_cast<std::size_t>(x) * 2;
      const std::size_t other = base + static_cast<std::size_t>(partner) * 2;
      if (unit + 2 > Available() || other + 2 > Available()) continue;  // no data: black
      // Each 2-byte unit is a chroma byte then luma; even columns hold U and odd columns V, so
      // each pair of columns shares both.
      const double u = (x % 2 == 0 || partner > x) ? fImageData[unit] : fImageData[other];
      const double v = (x % 2 == 0 || partner > x) ? fImageData[other] : fImageData[unit];
      SetYCbCrPixel(bitmap, x, row, fImageData[unit + 1], u, v, kUyvyCoefficients);
    }
  }
  ConvertToPNG(bitmap);
}

void TImageDBImageExtractorYV12::ExecuteInternal() {
  TPngImage bitmap;
  bitmap.SetSize(fImageWidth, fImageHeight);
  const std::size_t w = static_cast<std::size_t>(fImageWidth);
  const std::size_t h = static_cast<std::size_t>(fImageHeight);
  // Planes lie as w x h luma, then a quarter-size plane read as Cb, then one read as Cr. Example:
  // 720 x 480 puts Cb at 345600 and Cr at 432000.
  const std::size_t cbPlane = w * h;
  const std::size_t crPlane = w * h + w * h / 4;
  const std::size_t chromaRow = w / 2;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t lumaAt = y * w + x;
      // Each chroma sample covers a 2 x 2 block of luma.
      const std::size_t chromaAt = (y / 2) * chromaRow + x / 2;
      if (x / 2 >= chromaRow && chromaRow > 0) continue;  // an odd width's last column has no chroma
      if (crPlane + chromaAt >= Available() || cbPlane + chromaAt >= Available() || lumaAt >= Available())
        continue;  // no data: black
      SetYCbCrPixel(bitmap, static_cast<int32_t>(x), static_cast<int32_t>(y), fImageData[lumaAt],
                    fImageData[cbPlane + chromaAt], fImageData[crPlane + chromaAt], kYV12Coefficients);
    }
  ConvertToPNG(bitmap);
}

void TImageDBImageExtractorJPEGFile::ExecuteInternal() {
  TPngImage bitmap;
  // The whole buffer is one JPEG, and its size comes from its own header rather than from the
  // table.
  DecodeJpeg(fImageData.data(), fImageData.size(), bitmap);
  ConvertToPNG(bitmap);
}

// ---- the factory ---------------------------------------------------------------------------------

namespace {
struct TCorrelation {
  uint32_t Id;
  TiPodPixelFormat Format;
  int32_t Width;
  int32_t Height;
};

// Maps each correlation id to its stored pixel format and size; the JPEG row has -1 sizes because
// its size comes from its own header.
constexpr TCorrelation kCorrelations[] = {
    {1005, ippfRgb565Le, 80, 80},      {1007, ippfRgb565Le, 480, 582}, {1009, ippfRgb565Le, 42, 30},
    {1010, ippfRgb565Le, 240, 225},    {1013, ippfRgb565Le, 50, 47},   {1015, ippfRgb565Le, 130, 88},
    {1016, ippfRgb565Le, 140, 140},    {1017, ippfRgb565Le, 56, 56},   {1019, ippfUyvyBe, 720, 480},
    {1023, ippfRgb565Be, 176, 132},    {1024, ippfRgb565Le, 320, 240}, {1027, ippfRgb565Le, 100, 100},
    {1028, ippfRgb565Le, 100, 100},    {1029, ippfRgb565Le, 200, 200}, {1031, ippfRgb565Le, 42, 42},
    {1032, ippfRgb565Le, 42, 37},      {1036, ippfRgb565Le, 50, 41},   {1055, ippfRgb565Le, 128, 128},
    {1060, ippfRgb565Le, 320, 320},    {1061, ippfRgb565Le, 56, 56},   {1064, ippfRgb565Le, 320, 240},
    {1066, ippfRgb565Le, 64, 64},      {1067, ippfYV12, 720, 480},     {1092, ippfRgb565Le, 80, 80},
    {1093, ippfRgb565Le, 512, 512},    {2002, ippfRgb565Be, 50, 50},   {2003, ippfRgb565Be, 150, 150},
    {3005, ippfRgb555Le, 320, 320},    {3008, ippfRgb555Le, 640, 480}, {3009, ippfRgb555Le, 160, 120},
    {3011, ippfRgb555Le, 80, 79},      {3039, ippfRgb555Le, 160, 120}, {3101, ippfRecRgb555Le, 512, 512},
    {3102, ippfRecRgb555Le, 256, 256}, {3105, ippfRgb555Le, 640, 640}, {3106, ippfRgb555Le, 112, 112},
    {3107, ippfRecRgb555Le, 176, 176}, {3141, ippfRgb555Le, 160, 150}, {3143, ippfRgb555Le, 112, 110},
    {4035, ippfJpeg, -1, -1},
};
}  // namespace

TiPodPixelFormat TImageExtractorFactory::GetPixelFormatAndDimensions(uint32_t ACorrelationId, int32_t& AWidth,
                                                                     int32_t& AHeight) {
  // Linear search where the first match wins; for an unknown id AWidth and AHeight are left as
  // they were.
  for (const TCorrelation& entry : kCorrelations)
    if (entry.Id == ACorrelationId) {
      AWidth = entry.Width;
      AHeight = entry.Height;
      return entry.Format;
    }
  return ippfUnknown;
}

void TImageExtractorFactory::ExtractImage(TStream& ASourceStream, uint32_t ASize, uint32_t AFileOffset,
                                          uint32_t ACorrelationId, TPngImage& AImageOut) {
  int32_t width = 0, height = 0;
  const TiPodPixelFormat format = GetPixelFormatAndDimensions(ACorrelationId, width, height);
  if (format == ippfUnknown)
    throw std::runtime_error(FormatText("Unknown correlation id %d", static_cast<int32_t>(ACorrelationId)));
  // Height goes before width, the order ExtractImageAs and the extractor constructor take.
  ExtractImageAs(format, ASourceStream, height, width, ASize, AFileOffset, AImageOut);
}

void TImageExtractorFactory::ExtractImageAs(TiPodPixelFormat AFormat, TStream& ASourceStream, int32_t AHeight,
                                            int32_t AWidth, uint32_t ASize, uint32_t AFileOffset,
                                            TPngImage& AImageOut) {
  using E = TCustomImageDBImageExtractor;
  using TDecode = void (*)(TStream&, int32_t, int32_t, uint32_t, uint32_t, TPngImage&);
  struct TDecoder {
    TiPodPixelFormat Format;
    TDecode Decode;
  };
  // One Execute instantiation per format; each fits TDecode, so the table holds them as plain
  // function pointers.
  static constexpr TDecoder kDecoders[] = {
      {ippfRgb565Be, &E::Execute<TImageDBImageExtractor565>},
      {ippfRgb565Le, &E::Execute<TImageDBImageExtractor565SwapBytes>},
      {ippfUyvyBe, &E::Execute<TImageDBImageExtractorUYVY>},
      {ippfRgb555Be, &E::Execute<TImageDBImageExtractor555>},
      {ippfRgb555Le, &E::Execute<TImageDBImageExtractor555SwapBytes>},
      {ippfRecRgb555Be, &E::Execute<TImageDBImageExtractorRec555>},
      {ippfRecRgb555Le, &E::Execute<TImageDBImageExtractorRec555SwapBytes>},
      {ippfYV12, &E::Execute<TImageDBImageExtractorYV12>},
      {ippfJpeg, &E::Execute<TImageDBImageExtractorJPEGFile>},
  };
  for (const TDecoder& decoder : kDecoders)
    if (decoder.Format == AFormat)
      return decoder.Decode(ASourceStream, AHeight, AWidth, ASize, AFileOffset, AImageOut);
  // ippfUnknown and any format without a row here end in this throw.
  throw std::runtime_error("Unknown pixel format");
}
