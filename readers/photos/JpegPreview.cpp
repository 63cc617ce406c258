#include "readers/photos/JpegPreview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

void PreviewErrorExit(j_common_ptr AInfo) {
  auto* manager = reinterpret_cast<TJpegErrorManager*>(AInfo->err);
  (*AInfo->err->format_message)(AInfo, manager->Message);
  std::longjmp(manager->Jump, 1);
}

void PreviewOutputMessage(j_common_ptr) {}

// Warnings are only counted: a damaged thumbnail is told by them.
void PreviewEmitMessage(j_common_ptr AInfo, int ALevel) {
  if (ALevel < 0) ++AInfo->err->num_warnings;
}

uint32_t ExifRead16(const uint8_t* AAt, bool ALittle) {
  return ALittle ? uint32_t(AAt[0]) | uint32_t(AAt[1]) << 8 : uint32_t(AAt[0]) << 8 | uint32_t(AAt[1]);
}

uint32_t ExifRead32(const uint8_t* AAt, bool ALittle) {
  return ALittle ? ExifRead16(AAt, true) | ExifRead16(AAt + 2, true) << 16
                 : ExifRead16(AAt, false) << 16 | ExifRead16(AAt + 2, false);
}

// One IFD of the TIFF structure inside the EXIF block: AVisit(tag, type, count, value field) for
// each entry; answers the offset of the next IFD, 0 when there is none or this one is broken.
template <class TVisit>
uint64_t VisitExifIfd(const uint8_t* ATiff, uint64_t ASize, bool ALittle, uint64_t AOffset, TVisit&& AVisit) {
  if (AOffset < 8 || AOffset + 2 > ASize) return 0;
  const uint64_t count = ExifRead16(ATiff + AOffset, ALittle);
  const uint64_t end = AOffset + 2 + 12 * count;
  if (end > ASize) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = ATiff + AOffset + 2 + 12 * i;
    AVisit(ExifRead16(entry, ALittle), ExifRead16(entry + 2, ALittle), ExifRead32(entry + 4, ALittle),
           entry + 8);
  }
  return end + 4 <= ASize ? ExifRead32(ATiff + end, ALittle) : 0;
}

// A single SHORT or LONG value.
bool ReadExifInteger(uint32_t AType, uint32_t ACount, const uint8_t* AValue, bool ALittle,
                     uint64_t& AResult) {
  if (ACount != 1) return false;
  if (AType == 3)
    AResult = ExifRead16(AValue, ALittle);
  else if (AType == 4)
    AResult = ExifRead32(AValue, ALittle);
  else
    return false;
  return true;
}

// The orientation from IFD0 and the thumbnail from IFD1 of the TIFF structure at ATiff
// (ATiffOffset into the file), ASize bytes long.
void ReadExifBlock(const uint8_t* ATiff, uint64_t ASize, std::size_t ATiffOffset, TJpegHead& AHead) {
  if (ASize < 8) return;
  bool little = false;
  if (std::memcmp(ATiff, "II*\0", 4) == 0)
    little = true;
  else if (std::memcmp(ATiff, "MM\0*", 4) != 0)
    return;
  const uint64_t ifd1 =
      VisitExifIfd(ATiff, ASize, little, ExifRead32(ATiff + 4, little),
                   [&](uint32_t ATag, uint32_t AType, uint32_t ACount, const uint8_t* AValue) {
                     uint64_t value = 0;
                     if (ATag == 0x0112 && ReadExifInteger(AType, ACount, AValue, little, value) &&
                         value >= 1 && value <= 8)
                       AHead.Orientation = static_cast<int>(value);
                   });
  uint64_t offset = 0, length = 0;
  VisitExifIfd(ATiff, ASize, little, ifd1,
               [&](uint32_t ATag, uint32_t AType, uint32_t ACount, const uint8_t* AValue) {
                 if (ATag == 0x0201) ReadExifInteger(AType, ACount, AValue, little, offset);
                 if (ATag == 0x0202) ReadExifInteger(AType, ACount, AValue, little, length);
               });
  if (offset >= 8 && length >= 4 && length <= ASize && offset <= ASize - length) {
    AHead.ThumbnailOffset = ATiffOffset + static_cast<std::size_t>(offset);
    AHead.ThumbnailSize = static_cast<std::size_t>(length);
  }
}

bool IsJpegFrameHeader(uint8_t AMarker) {
  // SOF0 to SOF15 less DHT (C4), JPG (C8) and DAC (CC).
  return AMarker >= 0xC0 && AMarker <= 0xCF && AMarker != 0xC4 && AMarker != 0xC8 && AMarker != 0xCC;
}

enum class TPreviewDecodeResult { Ok, Unfit, Failed, TooLarge };

// The bytes of the coefficients of a picture of AWidth x AHeight whose components have the
// sampling factors AFactors (horizontal, vertical), counted as libjpeg allocates them: whole
// blocks of 64 coefficients, rows and columns rounded up to the component's factors.
template <class TFactors>
uint64_t CoefficientBytes(uint64_t AWidth, uint64_t AHeight, const TFactors& AFactors) {
  uint64_t maxH = 1, maxV = 1;
  for (const auto& [h, v] : AFactors) {
    maxH = std::max<uint64_t>(maxH, h);
    maxV = std::max<uint64_t>(maxV, v);
  }
  uint64_t bytes = 0;
  for (const auto& [h, v] : AFactors) {
    if (h == 0 || v == 0) continue;
    const uint64_t columns = (AWidth * h + maxH * 8 - 1) / (maxH * 8);
    const uint64_t rows = (AHeight * v + maxV * 8 - 1) / (maxV * 8);
    bytes += (columns + h - 1) / h * h * ((rows + v - 1) / v * v) * 64 * sizeof(JCOEF);
  }
  return bytes;
}

void BoundedProgress(j_common_ptr AInfo) {
  if (!AInfo->is_decompressor) return;
  const auto* info = reinterpret_cast<j_decompress_ptr>(AInfo);
  if (info->input_scan_number > reinterpret_cast<const TJpegBoundedProgress*>(AInfo->progress)->MaxScans)
    (*AInfo->err->error_exit)(AInfo);
}

// Decodes AData at the smallest scale whose picture is at least AMinWidth x AMinHeight. With
// APhoto (a thumbnail is being decoded) a picture smaller than that or of other proportions is
// Unfit, and one that makes libjpeg warn is Failed. Holds no object with a destructor between
// setjmp and longjmp.
TPreviewDecodeResult DecodeJpegScaled(const uint8_t* AData, std::size_t ASize, int32_t AMinWidth,
                                      int32_t AMinHeight, const TJpegHead* APhoto, TJpegPicture& APicture) {
  TJpegErrorManager errors;
  jpeg_decompress_struct info;
  info.err = JpegErrorManagerInstall(errors);
  if (setjmp(errors.Jump)) {
    jpeg_destroy_decompress(&info);
    return TPreviewDecodeResult::Failed;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, AData, static_cast<unsigned long>(ASize));
  jpeg_read_header(&info, TRUE);
  TJpegBoundedProgress progress{};
  if (!JpegDecodeBounded(info, progress)) {
    jpeg_destroy_decompress(&info);
    return TPreviewDecodeResult::TooLarge;
  }
  if (APhoto &&
      (static_cast<int64_t>(info.image_width) < AMinWidth ||
       static_cast<int64_t>(info.image_height) < AMinHeight ||
       !SamePictureProportions(info.image_width, info.image_height, APhoto->Width, APhoto->Height))) {
    jpeg_destroy_decompress(&info);
    return TPreviewDecodeResult::Unfit;
  }
  info.out_color_space = JCS_RGB;
  // Finish is lost in the scaling down that follows; speed is not.
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  // The smallest of libjpeg's scales (eighths) whose picture fills the box.
  info.scale_num = 8;
  info.scale_denom = 8;
  for (unsigned num = 1; num < 8; ++num) {
    if ((static_cast<uint64_t>(info.image_width) * num + 7) / 8 >= static_cast<uint64_t>(AMinWidth) &&
        (static_cast<uint64_t>(info.image_height) * num + 7) / 8 >= static_cast<uint64_t>(AMinHeight)) {
      info.scale_num = num;
      break;
    }
  }
  jpeg_calc_output_dimensions(&info);
  if (info.output_components != 3 || info.output_width == 0 || info.output_height == 0 ||
      static_cast<int64_t>(info.output_width) * info.output_height > kMaxPreviewPixels) {
    jpeg_destroy_decompress(&info);
    return TPreviewDecodeResult::Failed;
  }
  // An eighth of a large photo is still many times a small box: every sample-th pixel of every
  // sample-th row is kept, so the picture stays at least twice the box (the caller's smooth
  // scaling keeps its finish) and not much more.
  const JDIMENSION sample = std::max<JDIMENSION>(
      1, std::min(info.output_width / static_cast<JDIMENSION>(std::max(1, 2 * AMinWidth)),
                  info.output_height / static_cast<JDIMENSION>(std::max(1, 2 * AMinHeight))));
  APicture.Width = static_cast<int32_t>((info.output_width + sample - 1) / sample);
  APicture.Height = static_cast<int32_t>((info.output_height + sample - 1) / sample);
  APicture.Stride = (APicture.Width * 3 + 3) & ~3;
  APicture.Pixels.resize(static_cast<std::size_t>(APicture.Stride) *
                         static_cast<std::size_t>(APicture.Height));
  jpeg_start_decompress(&info);
  // The decoded row when rows are sampled; from the decoder's pool, freed with it on every path.
  JSAMPARRAY decoded = sample == 1 ? nullptr
                                   : (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                               JPOOL_IMAGE, info.output_width * 3, 1);
  while (info.output_scanline < info.output_height) {
    const JDIMENSION y = info.output_scanline;
    uint8_t* to = APicture.Pixels.data() + static_cast<std::size_t>(y / sample) * APicture.Stride;
    if (!decoded) {
      JSAMPROW row = to;
      jpeg_read_scanlines(&info, &row, 1);
      continue;
    }
    jpeg_read_scanlines(&info, decoded, 1);
    if (y % sample != 0) continue;
    for (int32_t x = 0; x < APicture.Width; ++x)
      std::memcpy(to + static_cast<std::size_t>(x) * 3, decoded[0] + static_cast<std::size_t>(x) * sample * 3,
                  3);
  }
  jpeg_finish_decompress(&info);
  const bool warned = info.err->num_warnings > 0;
  jpeg_destroy_decompress(&info);
  return APhoto && warned ? TPreviewDecodeResult::Failed : TPreviewDecodeResult::Ok;
}

}  // namespace

bool JpegWithinBounds(int64_t AWidth, int64_t AHeight, bool AProgressive, uint64_t ACoefficientBytes) {
  return AWidth > 0 && AHeight > 0 && AWidth <= 65535 && AHeight <= 65535 &&
         AWidth * AHeight <= kMaxPreviewPixels &&
         (!AProgressive || ACoefficientBytes <= kMaxJpegCoefficientBytes);
}

bool JpegDecodeBounded(jpeg_decompress_struct& AInfo, TJpegBoundedProgress& AProgress) {
  std::vector<std::pair<uint64_t, uint64_t>> factors;
  for (int i = 0; i < AInfo.num_components && AInfo.comp_info; ++i)
    factors.emplace_back(AInfo.comp_info[i].h_samp_factor, AInfo.comp_info[i].v_samp_factor);
  const uint64_t coefficients = CoefficientBytes(AInfo.image_width, AInfo.image_height, factors);
  if (!JpegWithinBounds(AInfo.image_width, AInfo.image_height, AInfo.progressive_mode != FALSE, coefficients))
    return false;
  AInfo.mem->max_memory_to_use = kMaxJpegMemoryBytes;
  AProgress.Public = jpeg_progress_mgr{};
  AProgress.Public.progress_monitor = BoundedProgress;
  AProgress.MaxScans =
      static_cast<int>(std::clamp<uint64_t>(kMaxProgressiveScanBytes / std::max<uint64_t>(1, coefficients),
                                            kMinProgressiveScans, kMaxProgressiveScans));
  AInfo.progress = &AProgress.Public;
  return true;
}

TJpegHeaderProbe ProbeJpegHeader(const uint8_t* AData, std::size_t ASize) {
  TJpegErrorManager errors;
  jpeg_decompress_struct info;
  info.err = JpegErrorManagerInstall(errors);
  if (setjmp(errors.Jump)) {
    jpeg_destroy_decompress(&info);
    return TJpegHeaderProbe::Unreadable;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, AData, static_cast<unsigned long>(ASize));
  jpeg_read_header(&info, TRUE);
  TJpegBoundedProgress progress{};
  const bool within = JpegDecodeBounded(info, progress);
  jpeg_destroy_decompress(&info);
  return within ? TJpegHeaderProbe::Within : TJpegHeaderProbe::TooLarge;
}

bool SamePictureProportions(int64_t AWidth, int64_t AHeight, int64_t APhotoWidth, int64_t APhotoHeight) {
  const int64_t a = AWidth * APhotoHeight, b = AHeight * APhotoWidth;
  return (a > b ? a - b : b - a) * 50 <= a;
}

jpeg_error_mgr* JpegErrorManagerInstall(TJpegErrorManager& AErrors) {
  jpeg_error_mgr* manager = jpeg_std_error(&AErrors.Public);
  manager->error_exit = PreviewErrorExit;
  manager->output_message = PreviewOutputMessage;
  manager->emit_message = PreviewEmitMessage;
  AErrors.Message[0] = '\0';
  return manager;
}

TJpegHeadResult ReadJpegHead(const uint8_t* AData, std::size_t ASize, TJpegHead& AHead) {
  AHead = TJpegHead();
  if (ASize < 2 || AData[0] != 0xFF || AData[1] != 0xD8) return TJpegHeadResult::Invalid;
  bool exifSeen = false;
  std::size_t at = 2;
  for (;;) {
    if (ASize - at < 2) return TJpegHeadResult::Incomplete;
    if (AData[at] != 0xFF) return TJpegHeadResult::Invalid;
    const uint8_t marker = AData[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    // A scan, an end or a second start before any frame header: nothing a decoder takes.
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return TJpegHeadResult::Invalid;
    if (ASize - at < 2) return TJpegHeadResult::Incomplete;
    const std::size_t length = ExifRead16(AData + at, false);
    if (length < 2) return TJpegHeadResult::Invalid;
    if (ASize - at < length) return TJpegHeadResult::Incomplete;
    const uint8_t* payload = AData + at + 2;
    const std::size_t size = length - 2;
    if (IsJpegFrameHeader(marker)) {
      if (size < 6) return TJpegHeadResult::Invalid;
      AHead.Height = static_cast<int32_t>(ExifRead16(payload + 1, false));
      AHead.Width = static_cast<int32_t>(ExifRead16(payload + 3, false));
      // SOF2, SOF6, SOF10 and SOF14 are progressive.
      AHead.Progressive = (marker & 3) == 2;
      std::vector<std::pair<uint64_t, uint64_t>> factors;
      for (std::size_t i = 0; i < payload[5] && 6 + 3 * i + 3 <= size; ++i)
        factors.emplace_back(payload[6 + 3 * i + 1] >> 4, payload[6 + 3 * i + 1] & 15);
      AHead.CoefficientBytes =
          CoefficientBytes(static_cast<uint64_t>(AHead.Width), static_cast<uint64_t>(AHead.Height), factors);
      // A height of 0 (given at the end of the scan) is left to the full decoders.
      return AHead.Width > 0 && AHead.Height > 0 ? TJpegHeadResult::Ok : TJpegHeadResult::Invalid;
    }
    if (marker == 0xE1 && !exifSeen && size >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
      exifSeen = true;
      ReadExifBlock(payload + 6, size - 6, static_cast<std::size_t>(payload + 6 - AData), AHead);
    }
    at += length;
  }
}

void FitJpegSize(int32_t AWidth, int32_t AHeight, int32_t ABoxWidth, int32_t ABoxHeight, int32_t& AFitWidth,
                 int32_t& AFitHeight) {
  if (AWidth <= 0 || AHeight <= 0) {
    AFitWidth = ABoxWidth;
    AFitHeight = ABoxHeight;
    return;
  }
  const int64_t width = static_cast<int64_t>(ABoxHeight) * AWidth / AHeight;
  if (width <= ABoxWidth) {
    AFitWidth = static_cast<int32_t>(width);
    AFitHeight = ABoxHeight;
  } else {
    AFitWidth = ABoxWidth;
    AFitHeight = static_cast<int32_t>(static_cast<int64_t>(ABoxWidth) * AHeight / AWidth);
  }
}

TJpegPreviewResult DecodeJpegPreview(const uint8_t* AData, std::size_t ASize, bool AWhole, int32_t ABoxWidth,
                                     int32_t ABoxHeight, TJpegPicture& APicture) {
  APicture = TJpegPicture();
  TJpegHead head;
  switch (ReadJpegHead(AData, ASize, head)) {
    case TJpegHeadResult::Ok:
      break;
    case TJpegHeadResult::Incomplete:
      if (!AWhole) return TJpegPreviewResult::NeedWholeFile;
      [[fallthrough]];
    case TJpegHeadResult::Invalid:
      // Markers this walk does not take may still be read by libjpeg: the caller learns whether
      // another reader may be asked.
      return ProbeJpegHeader(AData, ASize) == TJpegHeaderProbe::TooLarge ? TJpegPreviewResult::TooLarge
                                                                         : TJpegPreviewResult::Failed;
  }
  if (!JpegWithinBounds(head.Width, head.Height, head.Progressive, head.CoefficientBytes))
    return TJpegPreviewResult::TooLarge;
  APicture.PhotoWidth = head.Width;
  APicture.PhotoHeight = head.Height;
  APicture.Orientation = head.Orientation;
  // The box as stored: orientations 5 to 8 show the photo turned a quarter.
  const bool turned = head.Orientation >= 5;
  int32_t width = 0, height = 0;
  FitJpegSize(turned ? head.Height : head.Width, turned ? head.Width : head.Height, ABoxWidth, ABoxHeight,
              width, height);
  if (turned) std::swap(width, height);
  if (head.ThumbnailSize > 0 && head.ThumbnailOffset + head.ThumbnailSize <= ASize) {
    TJpegPicture thumbnail;
    if (DecodeJpegScaled(AData + head.ThumbnailOffset, head.ThumbnailSize, width, height, &head, thumbnail) ==
        TPreviewDecodeResult::Ok) {
      APicture.Width = thumbnail.Width;
      APicture.Height = thumbnail.Height;
      APicture.Stride = thumbnail.Stride;
      APicture.Pixels = std::move(thumbnail.Pixels);
      APicture.FromThumbnail = true;
      return TJpegPreviewResult::Done;
    }
  }
  if (!AWhole) return TJpegPreviewResult::NeedWholeFile;
  switch (DecodeJpegScaled(AData, ASize, width, height, nullptr, APicture)) {
    case TPreviewDecodeResult::Ok:
      return TJpegPreviewResult::Done;
    case TPreviewDecodeResult::TooLarge:
      APicture = TJpegPicture();
      return TJpegPreviewResult::TooLarge;
    default:
      APicture = TJpegPicture();
      return TJpegPreviewResult::Failed;
  }
}
