// HEIC to JPEG: the binding against the installed MagickWand header, conversions of pictures
// this test writes through the same library, failures, concurrency, and the photo cachers'
// swap of the cached HEIC for its JPEG.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "foundation/CustomDynamicLibrary.h"
#include "foundation/Streams.h"
#include "media/ImageMagickApi.h"
#include "media/ImageMagickProvider.h"
#include "model/LyPhotoDatabase.h"
#include "platform/TempFiles.h"
#include "readers/photos/PhotoCachers.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"

static_assert(std::is_same_v<TImageMagickApi::TMagickWandGenesis, decltype(&::MagickWandGenesis)>);
static_assert(std::is_same_v<TImageMagickApi::TNewMagickWand, decltype(&::NewMagickWand)>);
static_assert(std::is_same_v<TImageMagickApi::TDestroyMagickWand, decltype(&::DestroyMagickWand)>);
static_assert(std::is_same_v<TImageMagickApi::TMagickReadImage, decltype(&::MagickReadImage)>);
static_assert(std::is_same_v<TImageMagickApi::TMagickGetNumberImages, decltype(&::MagickGetNumberImages)>);
static_assert(std::is_same_v<TImageMagickApi::TMagickResetIterator, decltype(&::MagickResetIterator)>);
static_assert(std::is_same_v<TImageMagickApi::TMagickSetImageFormat, decltype(&::MagickSetImageFormat)>);
static_assert(std::is_same_v<TImageMagickApi::TMagickGetImageBlob, decltype(&::MagickGetImageBlob)>);
static_assert(std::is_same_v<TImageMagickApi::TMagickGetException, decltype(&::MagickGetException)>);
static_assert(std::is_same_v<TImageMagickApi::TMagickClearException, decltype(&::MagickClearException)>);
static_assert(std::is_same_v<TImageMagickApi::TMagickRelinquishMemory, decltype(&::MagickRelinquishMemory)>);

// The HEIC encoder that writes this suite's pictures keeps a buffer for the life of the process;
// the program itself never encodes HEIC.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

// A HEIC picture of one colour, written by the library itself.
std::string WriteHeic(std::size_t AWidth, std::size_t AHeight, const char* AColour) {
  const std::string file = platform::Temp::CreateTempFile(".heic", "test");
  MagickWandGenesis();
  MagickWand* wand = NewMagickWand();
  PixelWand* colour = NewPixelWand();
  PixelSetColor(colour, AColour);
  MagickNewImage(wand, AWidth, AHeight, colour);
  MagickSetImageFormat(wand, "HEIC");
  const std::string target = "heic:" + file;
  const bool written = MagickWriteImage(wand, target.c_str()) == MagickTrue;
  DestroyPixelWand(colour);
  DestroyMagickWand(wand);
  if (!written) throw std::runtime_error("cannot write HEIC test picture");
  return file;
}

struct TPicture {
  std::size_t Width = 0, Height = 0;
  std::string Format;
  double Red = 0, Green = 0, Blue = 0;
};

TPicture ReadPicture(const std::string& AFilename) {
  TPicture picture;
  MagickWand* wand = NewMagickWand();
  if (MagickReadImage(wand, AFilename.c_str()) == MagickTrue) {
    picture.Width = MagickGetImageWidth(wand);
    picture.Height = MagickGetImageHeight(wand);
    char* format = MagickGetImageFormat(wand);
    picture.Format = format;
    MagickRelinquishMemory(format);
    PixelWand* pixel = NewPixelWand();
    MagickGetImagePixelColor(wand, static_cast<ssize_t>(picture.Width / 2),
                             static_cast<ssize_t>(picture.Height / 2), pixel);
    picture.Red = PixelGetRed(pixel);
    picture.Green = PixelGetGreen(pixel);
    picture.Blue = PixelGetBlue(pixel);
    DestroyPixelWand(pixel);
  }
  DestroyMagickWand(wand);
  return picture;
}

std::string ConversionError(IImageMagickProvider& AProvider, const std::string& ASource,
                            const std::string& ATarget) {
  try {
    AProvider.ConvertHeicToJpeg(ASource, ATarget);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(ImageMagickProviderTest, ConvertsHeicToJpegOfTheSameSize) {
  const std::string heic = WriteHeic(96, 64, "red");
  const std::string jpeg = platform::Temp::CreateTempFile(".jpg", "test");
  {
    TFileStream old(jpeg, TFileMode::fmCreate);
    old.WriteBuffer("old content that must go", 24);
  }
  TImageMagickProvider provider;
  provider.ConvertHeicToJpeg(heic, jpeg);
  const std::string bytes = ReadAll(jpeg);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");  // the old target was replaced by a JPEG
  const TPicture picture = ReadPicture(jpeg);
  EXPECT_EQ(picture.Format, "JPEG");
  EXPECT_EQ(picture.Width, 96u);
  EXPECT_EQ(picture.Height, 64u);
  EXPECT_GT(picture.Red, 0.9);
  EXPECT_LT(picture.Green, 0.1);
  EXPECT_TRUE(std::filesystem::exists(heic));  // the source stays
}

TEST(ImageMagickProviderTest, UnreadableSourcesLeaveNoTarget) {
  TImageMagickProvider provider;
  const std::string target = platform::Temp::CreateTempFolder("conv") + "out.jpg";
  // Not a picture, and a HEIF file that holds none (the HEIC coder then fails without a word): the
  // box always says what failed.
  const auto write = [](const std::string& ABytes) {
    const std::string file = platform::Temp::CreateTempFile(".heic", "test");
    TFileStream stream(file, TFileMode::fmCreate);
    stream.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
    return file;
  };
  const std::string emptyHeif = std::string(
      "\0\0\0\x10"
      "ftypheic\0\0\0\0"
      "\0\0\0\x0C"
      "meta\0\0\0\0",
      28);
  for (const std::string& source : {write("this is not a picture"), write(emptyHeif)}) {
    const std::string error = ConversionError(provider, source, target);
    EXPECT_EQ(error.rfind("Image Conversion Error (ReadFile). Message: ", 0), 0u) << error;
    EXPECT_EQ(error.find("Message:  - Description: "), std::string::npos) << error;
    EXPECT_FALSE(error.ends_with("Description: ")) << error;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  // A picture in another format is not read either: only the HEIC coder is asked.
  const std::string png = platform::Temp::CreateTempFile(".heic", "test");
  {
    MagickWand* wand = NewMagickWand();
    PixelWand* colour = NewPixelWand();
    PixelSetColor(colour, "red");
    MagickNewImage(wand, 8, 8, colour);
    const std::string name = "png:" + png;
    MagickWriteImage(wand, name.c_str());
    DestroyPixelWand(colour);
    DestroyMagickWand(wand);
  }
  ASSERT_EQ(ReadPicture(png).Format, "PNG");
  EXPECT_EQ(ConversionError(provider, png, target).rfind("Image Conversion Error (ReadFile).", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(target));
  // A missing file: the library's own text.
  const std::string missing = ConversionError(provider, "/nonexistent/picture.heic", target);
  EXPECT_EQ(missing.rfind("Image Conversion Error (ReadFile). Message: unable to open image", 0), 0u)
      << missing;
  EXPECT_FALSE(std::filesystem::exists(target));
  // A picture whose stream codes 1024 x 1024 where the file states 96 x 64: the coder would decode
  // the coded size, so it is not asked.
  std::string large = ReadAll(WriteHeic(1024, 1024, "green"));
  std::size_t sizes = 0;
  for (std::size_t at = large.find("ispe"); at != std::string::npos; at = large.find("ispe", at + 4), ++sizes)
    large.replace(at + 8, 8, std::string("\0\0\0\x60\0\0\0\x40", 8));
  ASSERT_GT(sizes, 0u);
  const std::string refused = ConversionError(provider, write(large), target);
  EXPECT_EQ(refused.rfind(
                "Image Conversion Error (ReadFile). Message: The HEIC picture 1 is coded at 1024 x 1024 but "
                "states 96 x 64",
                0),
            0u)
      << refused;
  EXPECT_FALSE(std::filesystem::exists(target));
  // A target that cannot be written: the write error, nothing left behind.
  const std::string heic = WriteHeic(8, 8, "blue");
  const std::string error = ConversionError(provider, heic, "/nonexistent/folder/out.jpg");
  EXPECT_EQ(error.rfind("Image Conversion Error (WriteStream). Message: ", 0), 0u) << error;
}

TEST(ImageMagickProviderTest, TwoThreadsConvertAtOnce) {
  const std::string red = WriteHeic(64, 32, "red");
  const std::string blue = WriteHeic(32, 64, "blue");
  const std::string redJpeg = platform::Temp::CreateTempFile(".jpg", "test");
  const std::string blueJpeg = platform::Temp::CreateTempFile(".jpg", "test");
  TImageMagickProvider first;
  TImageMagickProvider second;  // providers of two devices
  std::thread a([&] {
    for (int i = 0; i < 3; ++i) first.ConvertHeicToJpeg(red, redJpeg);
  });
  std::thread b([&] {
    for (int i = 0; i < 3; ++i) second.ConvertHeicToJpeg(blue, blueJpeg);
  });
  a.join();
  b.join();
  const TPicture r = ReadPicture(redJpeg);
  const TPicture bl = ReadPicture(blueJpeg);
  EXPECT_EQ(r.Width, 64u);
  EXPECT_GT(r.Red, 0.9);
  EXPECT_EQ(bl.Width, 32u);
  EXPECT_GT(bl.Blue, 0.9);
}

TEST(ImageMagickProviderTest, AMissingLibraryFailsEachConversionWithTheLoadError) {
  TImageMagickProvider provider("libMagickWand-missing.so.6");
  const std::string heic = WriteHeic(8, 8, "red");
  for (int i = 0; i < 2; ++i)
    EXPECT_THROW(provider.ConvertHeicToJpeg(heic, heic + ".jpg"), ELibraryLoadError);
}

// A device whose camera roll holds a HEIC picture, with the given converter.
struct THeicDevice {
  explicit THeicDevice(std::shared_ptr<IImageMagickProvider> AConverter)
      : Log(std::make_shared<TRecordingDebugLog>()),
        Device(std::make_unique<TFakeLyDevice>("heic-device", "Heic Device", 1, nullptr,
                                               std::move(AConverter))) {
    Device->SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(Log, nullptr, nullptr));
  }
  TLyPhoto* AddPhoto(const std::string& ADevicePath, const std::string& AContent) {
    Device->AddFile(ADevicePath, AContent);
    auto photo = std::make_unique<TLyPhoto>(
        1, "IMG_0001.HEIC", std::make_shared<TCameraRollImageCacher>(ADevicePath, Device.get()));
    TLyPhoto* added = photo.get();
    Device->GetPhotoDatabase()->Images().Add(std::move(photo));
    return added;
  }
  std::shared_ptr<TRecordingDebugLog> Log;
  std::unique_ptr<TFakeLyDevice> Device;
};

TEST(ImageMagickProviderTest, CachersSwapTheHeicForItsJpeg) {
  const std::string heic = WriteHeic(40, 30, "lime");
  THeicDevice device(std::make_shared<TImageMagickProvider>());
  TLyPhoto* photo = device.AddPhoto("/DCIM/100APPLE/IMG_0001.HEIC", ReadAll(heic));
  // The gallery's order: the HEIC copy first, its conversion next.
  ASSERT_TRUE(photo->CachePreview());
  const std::string heicCopy = photo->GetPreviewFilename();
  ASSERT_TRUE(photo->CacheImage());
  const std::string jpeg = photo->GetFilename();
  EXPECT_TRUE(jpeg.ends_with(".jpg"));
  EXPECT_EQ(ReadPicture(jpeg).Width, 40u);
  EXPECT_EQ(photo->GetImageType(), itImage);
  // The HEIC copy the JPEG was made from stays beside it for the gallery's small pictures.
  EXPECT_EQ(photo->GetPreviewFilename(), heicCopy);
  EXPECT_TRUE(heicCopy.ends_with(".HEIC"));
  EXPECT_TRUE(std::filesystem::exists(heicCopy));
  device.Device->GetPhotoDatabase()->Clear();
  EXPECT_FALSE(std::filesystem::exists(jpeg));  // both gone with the photo
  EXPECT_FALSE(std::filesystem::exists(heicCopy));
}

TEST(ImageMagickProviderTest, AFailedConversionKeepsTheHeicAndIsThePhotosError) {
  THeicDevice device(std::make_shared<TImageMagickProvider>());
  TLyPhoto* photo = device.AddPhoto("/DCIM/100APPLE/IMG_0002.heic", "not a picture");
  EXPECT_FALSE(photo->CacheImage());
  EXPECT_TRUE(photo->GetFilename().ends_with(".heic"));
  EXPECT_TRUE(std::filesystem::exists(photo->GetFilename()));
  try {
    std::rethrow_exception(photo->CacheError());
  } catch (const EImageConversionError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Image Conversion Error (ReadFile)", 0), 0u);
  }

  // Without the library the load error is the photo's error.
  THeicDevice missing(std::make_shared<TImageMagickProvider>("libMagickWand-missing.so.6"));
  TLyPhoto* other = missing.AddPhoto("/DCIM/100APPLE/IMG_0003.HEIC", "bytes");
  EXPECT_FALSE(other->CacheImage());
  EXPECT_THROW(std::rethrow_exception(other->CacheError()), ELibraryLoadError);
}

}  // namespace
