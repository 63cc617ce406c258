#pragma once
// Decoders of the thumbnails kept in the shared ".ithmb" files of a Photo Database. A
// thumbnail's pixel format and size are not stored: they follow from its correlation id through
// a fixed table. Each decoder reads one thumbnail's bytes from the stream (seek to its offset,
// read its stored size), builds a 24-bit picture and hands it over as a PNG image (RGB, 16 bits
// per sample).
//
// The bytes are untrusted: a decoder reads only the bytes it got and writes only inside the
// picture; pixels without data stay black. A stored size larger than the file is cut to what
// the file holds, so nothing is allocated for bytes that are not there.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Streams.h"

enum TiPodPixelFormat {
  ippfUnknown = 0,
  ippfRgb565Be = 1,
  ippfRgb565Le = 2,
  ippfUyvyBe = 3,
  ippfRgb555Be = 4,
  ippfRgb555Le = 5,
  ippfRecRgb555Be = 6,
  ippfRecRgb555Le = 7,
  ippfYV12 = 8,
  ippfJpeg = 9
};

// A picture of 8-bit RGB pixels, rows from the top, saved as a PNG of 16-bit RGB samples (each
// value v written as v × 257, which is what drawing an 8-bit picture onto a 16-bit one gives).
class TPngImage {
 public:
  // Largest picture a decoder makes (the biggest JPEG thumbnail it accepts).
  static constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

  // Black pixels of the given size; raises for negative sizes or more than kMaxPixels.
  void SetSize(int32_t AWidth, int32_t AHeight);
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  bool Empty() const { return fWidth == 0 || fHeight == 0; }
  uint8_t* Row(int32_t AY) { return fPixels.data() + static_cast<std::size_t>(AY) * fWidth * 3; }
  const uint8_t* Row(int32_t AY) const { return fPixels.data() + static_cast<std::size_t>(AY) * fWidth * 3; }
  void SetPixel(int32_t AX, int32_t AY, uint8_t ARed, uint8_t AGreen, uint8_t ABlue) {
    uint8_t* p = Row(AY) + static_cast<std::size_t>(AX) * 3;
    p[0] = ARed;
    p[1] = AGreen;
    p[2] = ABlue;
  }
  void Assign(TPngImage&& ASource);

  // Encodes the PNG into the stream at its position; raises when the picture is empty or the
  // stream fails.
  void SaveToStream(TStream& AStream) const;
  // Writes the file aside and renames it into place, so a failed write leaves no partial file.
  void SaveToFile(const std::string& AFilename) const;

 private:
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  std::vector<uint8_t> fPixels;
};

class TCustomImageDBImageExtractor {
 public:
  virtual ~TCustomImageDBImageExtractor() = default;
  TCustomImageDBImageExtractor(const TCustomImageDBImageExtractor&) = delete;
  TCustomImageDBImageExtractor& operator=(const TCustomImageDBImageExtractor&) = delete;

  // Makes a decoder of class TExtractor, reads the thumbnail's bytes and decodes them into
  // AImageOut.
  template <class TExtractor>
  static void Execute(TStream& ASourceStream, int32_t AHeight, int32_t AWidth, uint32_t ASize,
                      uint32_t AFileOffset, TPngImage& AImageOut) {
    TExtractor extractor(ASourceStream, AHeight, AWidth, ASize, AFileOffset, AImageOut);
    TCustomImageDBImageExtractor& base = extractor;
    base.LoadImageData();
    base.ExecuteInternal();
  }

  // Public so that the decoders inherit a public constructor; only concrete decoders are made.
  TCustomImageDBImageExtractor(TStream& ASourceStream, int32_t AHeight, int32_t AWidth, uint32_t ASize,
                               uint32_t AFileOffset, TPngImage& AImageOut);

 protected:
  // Seeks to the offset and reads up to the stored size (no further than the stream's end).
  void LoadImageData();
  virtual void ExecuteInternal() = 0;
  // Hands the decoded picture to the output.
  void ConvertToPNG(TPngImage& ABitmap);

  // Bytes read; fImageSize is what the file claimed.
  std::size_t Available() const { return fImageData.size(); }
  // The 16-bit word at byte AOffset in either byte order; false when the data ends before it.
  bool ReadWord(std::size_t AOffset, bool ALittleEndian, uint16_t& AValue) const;
  // Decodes pixels of one 16-bit word each, width words per row, byte order and channels as the
  // word-format table gives them for AFormat.
  void DecodeWords(TiPodPixelFormat AFormat);

  TStream& fSourceStream;  // not owned
  std::vector<uint8_t> fImageData;
  TPngImage& fImageOut;  // not owned
  int32_t fImageHeight;
  int32_t fImageWidth;
  uint32_t fImageSize;
  uint32_t fImageFileOffset;
};

// Pixels of one 16-bit word each, width words per row: 5-6-5 or 5-5-5 bits (the top bit
// ignored), in either byte order; the packed-record 5-5-5 thumbnails have the same words and
// order as the plain ones. AFormat is the row of the word-format table that says which.
template <TiPodPixelFormat AFormat>
class TImageDBWordImageExtractor final : public TCustomImageDBImageExtractor {
 public:
  using TCustomImageDBImageExtractor::TCustomImageDBImageExtractor;

 protected:
  void ExecuteInternal() override { DecodeWords(AFormat); }
};
using TImageDBImageExtractor565 = TImageDBWordImageExtractor<ippfRgb565Be>;
using TImageDBImageExtractor565SwapBytes = TImageDBWordImageExtractor<ippfRgb565Le>;
using TImageDBImageExtractor555 = TImageDBWordImageExtractor<ippfRgb555Be>;
using TImageDBImageExtractor555SwapBytes = TImageDBWordImageExtractor<ippfRgb555Le>;
using TImageDBImageExtractorRec555 = TImageDBWordImageExtractor<ippfRecRgb555Be>;
using TImageDBImageExtractorRec555SwapBytes = TImageDBWordImageExtractor<ippfRecRgb555Le>;

// Interleaved 4:2:2, a chroma byte then a luma byte per pixel; the rows are stored as two
// fields (even output rows first, then the odd ones).
class TImageDBImageExtractorUYVY final : public TCustomImageDBImageExtractor {
 public:
  using TCustomImageDBImageExtractor::TCustomImageDBImageExtractor;

 protected:
  void ExecuteInternal() override;
};

// Planar 4:2:0: the luma plane, then the blue difference, then the red difference.
class TImageDBImageExtractorYV12 final : public TCustomImageDBImageExtractor {
 public:
  using TCustomImageDBImageExtractor::TCustomImageDBImageExtractor;

 protected:
  void ExecuteInternal() override;
};

// A complete JPEG file, decoded at its own size.
class TImageDBImageExtractorJPEGFile final : public TCustomImageDBImageExtractor {
 public:
  using TCustomImageDBImageExtractor::TCustomImageDBImageExtractor;

 protected:
  void ExecuteInternal() override;
};

class TImageExtractorFactory {
 public:
  // The format and size for a correlation id; ippfUnknown (width and height untouched) for an
  // id not in the table.
  static TiPodPixelFormat GetPixelFormatAndDimensions(uint32_t ACorrelationId, int32_t& AWidth,
                                                      int32_t& AHeight);
  // Decodes the thumbnail of ASize bytes at AFileOffset; raises "Unknown correlation id %d" or
  // "Unknown pixel format".
  static void ExtractImage(TStream& ASourceStream, uint32_t ASize, uint32_t AFileOffset,
                           uint32_t ACorrelationId, TPngImage& AImageOut);
  // The decoder of a pixel format; "Unknown pixel format" for ippfUnknown and values outside
  // the enumeration.
  static void ExtractImageAs(TiPodPixelFormat AFormat, TStream& ASourceStream, int32_t AHeight,
                             int32_t AWidth, uint32_t ASize, uint32_t AFileOffset, TPngImage& AImageOut);
};

// A JPEG entry of the database is a thumbnail, decoded whole at its own size: one past 16 Mi
// pixels (4096 x 4096) is none, and is not decoded.
constexpr int64_t kMaxJpegThumbnailPixels = 16LL * 1024 * 1024;

// Decodes a JPEG file held in memory into the picture; raises when it is no JPEG, is damaged,
// has more than kMaxJpegThumbnailPixels pixels or costs more than JpegDecodeBounded allows
// (checked before anything is allocated).
void DecodeJpeg(const uint8_t* AData, std::size_t ASize, TPngImage& AImageOut);
