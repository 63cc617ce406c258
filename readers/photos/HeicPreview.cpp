#include "readers/photos/HeicPreview.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "readers/photos/HeifApi.h"
#include "readers/photos/HeifCodedSizes.h"

namespace {

// A file names at most a few thumbnails per picture; more are not looked at.
constexpr int kMaxThumbnails = 8;
// The library refuses pictures wider or taller than this before it decodes them (a 48-megapixel
// photo is 8064 x 6048); the pixel bound then holds the rest.
constexpr int kMaxHeifSide = 16384;

uint32_t Read32(const uint8_t* AAt) {
  return uint32_t(AAt[0]) << 24 | uint32_t(AAt[1]) << 16 | uint32_t(AAt[2]) << 8 | uint32_t(AAt[3]);
}

bool IsHeifBrand(const uint8_t* ABrand) {
  for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
    if (std::memcmp(ABrand, brand, 4) == 0) return true;
  return false;
}

// What the library hands out, released when this goes.
class THeifObjects {
 public:
  explicit THeifObjects(THeifApi& AApi) : fApi(AApi) {}
  ~THeifObjects() {
    for (heif_image* image : fImages) fApi.image_release(image);
    for (heif_image_handle* handle : fHandles) fApi.image_handle_release(handle);
    if (fOptions) fApi.decoding_options_free(fOptions);
    if (fContext) fApi.context_free(fContext);
  }
  THeifObjects(const THeifObjects&) = delete;
  THeifObjects& operator=(const THeifObjects&) = delete;

  heif_context* Context() {
    if (!fContext) fContext = fApi.context_alloc();
    return fContext;
  }
  heif_image_handle* Keep(heif_image_handle* AHandle) {
    if (AHandle) fHandles.push_back(AHandle);
    return AHandle;
  }
  heif_image* Keep(heif_image* AImage) {
    if (AImage) fImages.push_back(AImage);
    return AImage;
  }
  heif_decoding_options* Options() {
    if (!fOptions) {
      fOptions = fApi.decoding_options_alloc();
      // Transformations stay on (the default): the picture comes out as the photo is shown.
      // Photos of more than 8 bits (HDR) come out in 8 bits, as the picture is made of.
      if (fOptions) fOptions->convert_hdr_to_8bit = 1;
    }
    return fOptions;
  }

 private:
  THeifApi& fApi;
  heif_context* fContext = nullptr;
  heif_decoding_options* fOptions = nullptr;
  std::vector<heif_image_handle*> fHandles;
  std::vector<heif_image*> fImages;
};

bool Succeeded(const heif_error& AError) { return AError.code == heif_error_Ok; }

bool AcceptableSize(int64_t AWidth, int64_t AHeight) {
  return AWidth > 0 && AHeight > 0 && AWidth <= kMaxHeifSide && AHeight <= kMaxHeifSide &&
         AWidth * AHeight <= kMaxPreviewPixels;
}

// Decodes AHandle into APicture's pixels, every ASample-th pixel of every ASample-th row with
// ASample chosen so the picture stays at least AMinWidth x AMinHeight.
bool DecodeHandle(THeifApi& AApi, THeifObjects& AObjects, heif_image_handle* AHandle, int32_t AMinWidth,
                  int32_t AMinHeight, TJpegPicture& APicture) {
  heif_decoding_options* options = AObjects.Options();
  if (!options) return false;
  heif_image* image = nullptr;
  if (!Succeeded(
          AApi.decode_image(AHandle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options))) {
    AObjects.Keep(image);
    return false;
  }
  AObjects.Keep(image);
  if (!image) return false;
  // The decoded size, not the one the file gave beforehand: they may differ in a broken file.
  const int width = AApi.image_get_width(image, heif_channel_interleaved);
  const int height = AApi.image_get_height(image, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = AApi.image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  if (!plane || !AcceptableSize(width, height) || stride < width * 3) return false;
  // The caller scales the picture down smoothly; twice the box keeps that scaling's finish.
  const int sample =
      std::max(1, std::min(width / std::max(1, 2 * AMinWidth), height / std::max(1, 2 * AMinHeight)));
  APicture.Width = (width + sample - 1) / sample;
  APicture.Height = (height + sample - 1) / sample;
  APicture.Stride = (APicture.Width * 3 + 3) & ~3;
  APicture.Pixels.assign(
      static_cast<std::size_t>(APicture.Stride) * static_cast<std::size_t>(APicture.Height), 0);
  for (int32_t y = 0; y < APicture.Height; ++y) {
    const uint8_t* from = plane + static_cast<std::size_t>(y) * sample * static_cast<std::size_t>(stride);
    uint8_t* to = APicture.Pixels.data() + static_cast<std::size_t>(y) * APicture.Stride;
    if (sample == 1) {
      std::memcpy(to, from, static_cast<std::size_t>(width) * 3);
      continue;
    }
    for (int32_t x = 0; x < APicture.Width; ++x, to += 3)
      std::memcpy(to, from + static_cast<std::size_t>(x) * sample * 3, 3);
  }
  return true;
}

// With the file read into AObjects' context.
bool DecodeRead(THeifApi& AApi, THeifObjects& AObjects, int32_t ABoxWidth, int32_t ABoxHeight,
                TJpegPicture& APicture) {
  heif_image_handle* primary = nullptr;
  if (!Succeeded(AApi.context_get_primary_image_handle(AObjects.Context(), &primary))) return false;
  AObjects.Keep(primary);
  if (!primary) return false;
  const int photoWidth = AApi.image_handle_get_width(primary);
  const int photoHeight = AApi.image_handle_get_height(primary);
  if (!AcceptableSize(photoWidth, photoHeight)) return false;
  int32_t width = 0, height = 0;
  FitJpegSize(photoWidth, photoHeight, std::max(1, ABoxWidth), std::max(1, ABoxHeight), width, height);
  width = std::max(1, width);
  height = std::max(1, height);

  // The smallest thumbnail that fills the box and shows what the photo shows.
  const int count = std::min(AApi.image_handle_get_number_of_thumbnails(primary), kMaxThumbnails);
  std::array<heif_item_id, kMaxThumbnails> ids{};
  const int listed = count > 0 ? AApi.image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count) : 0;
  heif_image_handle* best = nullptr;
  int64_t bestArea = 0;
  for (int i = 0; i < std::min(listed, count); ++i) {
    heif_image_handle* thumbnail = nullptr;
    if (!Succeeded(AApi.image_handle_get_thumbnail(primary, ids[static_cast<std::size_t>(i)], &thumbnail))) {
      AObjects.Keep(thumbnail);
      continue;
    }
    AObjects.Keep(thumbnail);
    if (!thumbnail) continue;
    const int64_t w = AApi.image_handle_get_width(thumbnail), h = AApi.image_handle_get_height(thumbnail);
    if (!AcceptableSize(w, h) || w < width || h < height ||
        !SamePictureProportions(w, h, photoWidth, photoHeight))
      continue;
    if (!best || w * h < bestArea) {
      best = thumbnail;
      bestArea = w * h;
    }
  }
  APicture.PhotoWidth = photoWidth;
  APicture.PhotoHeight = photoHeight;
  APicture.Orientation = 1;
  if (best) {
    TJpegPicture thumbnail;
    // A thumbnail that decodes to something else than it announced is passed over like a broken one.
    if (DecodeHandle(AApi, AObjects, best, width, height, thumbnail) && thumbnail.Width >= width &&
        thumbnail.Height >= height &&
        SamePictureProportions(thumbnail.Width, thumbnail.Height, photoWidth, photoHeight)) {
      APicture.Width = thumbnail.Width;
      APicture.Height = thumbnail.Height;
      APicture.Stride = thumbnail.Stride;
      APicture.Pixels = std::move(thumbnail.Pixels);
      APicture.FromThumbnail = true;
      return true;
    }
  }
  return DecodeHandle(AApi, AObjects, primary, width, height, APicture);
}

// ACheck: the result of CheckHeifCodedSizes for the file; the library is not asked otherwise.
template <class TRead>
bool DecodeWith(THeifCodedSizeCheck ACheck, int32_t ABoxWidth, int32_t ABoxHeight, TJpegPicture& APicture,
                TRead&& ARead) {
  APicture = TJpegPicture();
  if (ACheck != THeifCodedSizeCheck::Ok) return false;
  THeifApi& api = THeifApi::Instance();
  try {
    api.LibraryNeeded();
  } catch (const std::exception&) {
    return false;
  }
  THeifObjects objects(api);
  heif_context* context = objects.Context();
  if (!context) return false;
  api.context_set_maximum_image_size_limit(context, kMaxHeifSide);
  // The gallery decodes several pictures at once on threads of its own.
  api.context_set_max_decoding_threads(context, 0);
  if (!Succeeded(ARead(api, context))) return false;
  const bool decoded = DecodeRead(api, objects, ABoxWidth, ABoxHeight, APicture);
  if (!decoded) APicture = TJpegPicture();
  return decoded;
}

}  // namespace

bool IsHeifFile(const uint8_t* AData, std::size_t ASize) {
  if (ASize < 12 || std::memcmp(AData + 4, "ftyp", 4) != 0) return false;
  const uint32_t boxSize = Read32(AData);
  if (boxSize < 16) return false;
  if (IsHeifBrand(AData + 8)) return true;
  // The compatible brands follow the minor version, as far as the box and the bytes at hand go.
  const std::size_t end = std::min<std::size_t>(boxSize, ASize);
  for (std::size_t at = 16; at + 4 <= end; at += 4)
    if (IsHeifBrand(AData + at)) return true;
  return false;
}

bool DecodeHeicPreview(const uint8_t* AData, std::size_t ASize, int32_t ABoxWidth, int32_t ABoxHeight,
                       TJpegPicture& APicture) {
  std::string reason;
  return DecodeWith(CheckHeifCodedSizes(AData, ASize, reason), ABoxWidth, ABoxHeight, APicture,
                    [&](THeifApi& AApi, heif_context* AContext) {
                      return AApi.context_read_from_memory_without_copy(AContext, AData, ASize, nullptr);
                    });
}

bool DecodeHeicPreviewFile(const std::string& AFilename, int32_t ABoxWidth, int32_t ABoxHeight,
                           TJpegPicture& APicture) {
  std::string reason;
  return DecodeWith(CheckHeifFileCodedSizes(AFilename, reason), ABoxWidth, ABoxHeight, APicture,
                    [&](THeifApi& AApi, heif_context* AContext) {
                      return AApi.context_read_from_file(AContext, AFilename.c_str(), nullptr);
                    });
}
