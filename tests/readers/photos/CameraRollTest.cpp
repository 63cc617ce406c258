// The camera-roll loader and its cacher over the fake device.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "model/LyPhotoDatabase.h"
#include "readers/ReaderTestSupport.h"
#include "readers/photos/PhotoCachers.h"
#include "support/TestFiles.h"

namespace {

// Writes "jpeg of " and the source's bytes; fails while Fail is set.
class TRecordingConverter : public IImageMagickProvider {
 public:
  void ConvertHeicToJpeg(const std::string& ASource, const std::string& ATarget) override {
    ++Conversions;
    if (Fail) throw std::runtime_error("Image Conversion Error (ReadFile)");
    WriteFile(ATarget, "jpeg of " + readertests::ReadBytes(ASource));
  }
  int Conversions = 0;
  bool Fail = false;
};

struct TCameraDevice {
  TCameraDevice()
      : Log(std::make_shared<TRecordingDebugLog>()),
        Converter(std::make_shared<TRecordingConverter>()),
        Device(std::make_unique<TFakeLyDevice>("fake-device-0001", "Fake Device", 1, nullptr, Converter)) {
    Device->SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(Log, nullptr, nullptr));
  }
  TLyPhotoDatabase& Photos() const { return *Device->GetPhotoDatabase(); }
  void Load(const std::string& APath = "/DCIM/100APPLE/") const {
    TCameraRollLoader loader(Device.get(), Log);
    loader.Load(APath, std::make_shared<TRecordingProgress>());
  }
  std::shared_ptr<TRecordingDebugLog> Log;
  std::shared_ptr<TRecordingConverter> Converter;
  std::unique_ptr<TFakeLyDevice> Device;
};

TEST(CameraRollLoaderTest, EveryFileButDatFilesBecomesACameraRollPhoto) {
  TCameraDevice device;
  device.Device->AddFile("/DCIM/100APPLE/IMG_0001.JPG", "jpeg");
  device.Device->AddFile("/DCIM/100APPLE/IMG_0002.MOV", "movie");
  device.Device->AddFile("/DCIM/100APPLE/.MISC/Info.DAT", "dat");
  device.Device->AddFile("/DCIM/100APPLE/THUMB.dat", "dat");
  device.Device->AddFile("/DCIM/100APPLE/Sub/IMG_0003.PNG", "png");
  device.Device->AddFile("/DCIM/101APPLE/IMG_0100.JPG", "sibling folder");
  device.Load();

  EXPECT_EQ(readertests::Names(device.Photos().Images()),
            (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.MOV", "IMG_0003.PNG"}));
  ASSERT_EQ(device.Photos().Albums().GetCount(), 1);
  TLyPhotoAlbum* roll = device.Photos().Albums().GetItems(0);
  EXPECT_TRUE(roll->IsCameraRoll());
  EXPECT_EQ(roll->Name(), "Camera Roll");
  ASSERT_EQ(roll->Items().Count(), 3);
  EXPECT_NE(device.Photos().Images().GetItems(0)->Id(), device.Photos().Images().GetItems(1)->Id());

  // The movie is cached as itself, under its own extension, and is a video.
  TLyPhoto* movie = device.Photos().Images().GetItems(1);
  ASSERT_TRUE(movie->CacheImage());
  EXPECT_TRUE(movie->GetFilename().ends_with(".MOV"));
  EXPECT_EQ(readertests::ReadBytes(movie->GetFilename()), "movie");
  EXPECT_EQ(movie->GetImageType(), itVideo);
}

TEST(CameraRollLoaderTest, EmptyFoldersMakeNoAlbumAndDatFilesAnEmptyOne) {
  TCameraDevice empty;
  empty.Device->AddFolder("/DCIM/100APPLE");
  empty.Load();
  EXPECT_EQ(empty.Photos().Albums().GetCount(), 0);

  TCameraDevice onlyDat;
  onlyDat.Device->AddFile("/DCIM/100APPLE/A.DAT", "x");
  onlyDat.Load();
  ASSERT_EQ(onlyDat.Photos().Albums().GetCount(), 1);
  EXPECT_EQ(onlyDat.Photos().Albums().GetItems(0)->Items().Count(), 0);
  EXPECT_EQ(onlyDat.Photos().Images().GetCount(), 0);
}

TEST(CameraRollCacherTest, OneExclusiveCacheFileKeptAndDeletedWithTheCacher) {
  TCameraDevice device;
  device.Device->AddFile("/DCIM/100APPLE/IMG_0001.JPG", "first");
  auto cacher = std::make_shared<TCameraRollImageCacher>("/DCIM/100APPLE/IMG_0001.JPG", device.Device.get());
  EXPECT_EQ(cacher->GetDeviceFilesystem(), device.Device.get());
  const std::string name = cacher->GetCacheFilename();
  EXPECT_EQ(cacher->GetCacheFilename(), name);
  EXPECT_TRUE(name.ends_with(".JPG"));
  EXPECT_TRUE(std::filesystem::exists(name));  // made exclusively, never handed out twice
  device.Device->MountPath("com.example.app");
  cacher->CacheImage();
  EXPECT_EQ(device.Device->MountedPath(), "");
  EXPECT_EQ(readertests::ReadBytes(name), "first");

  // A second cacher of the same device file gets a file of its own.
  auto other = std::make_shared<TCameraRollImageCacher>("/DCIM/100APPLE/IMG_0001.JPG", device.Device.get());
  EXPECT_NE(other->GetCacheFilename(), name);
  cacher.reset();
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(CameraRollCacherTest, AHeicPhotosOwnCopyComesFirstAndItsJpegIsMadeFromIt) {
  TCameraDevice device;
  device.Device->AddFile("/DCIM/100APPLE/IMG_0002.HEIC", "heic bytes");
  device.Device->AddFile("/DCIM/100APPLE/IMG_0003.JPG", "jpeg bytes");
  auto heicCacher =
      std::make_shared<TCameraRollImageCacher>("/DCIM/100APPLE/IMG_0002.HEIC", device.Device.get());
  TLyPhoto heic(1, "IMG_0002.HEIC", heicCacher);
  TLyPhoto jpeg(2, "IMG_0003.JPG",
                std::make_shared<TCameraRollImageCacher>("/DCIM/100APPLE/IMG_0003.JPG", device.Device.get()));

  // The HEIC copy alone: nothing converted yet, and the photo not cached.
  ASSERT_TRUE(heic.CachePreview());
  EXPECT_TRUE(heic.PreviewCached());
  EXPECT_FALSE(heic.Cached());
  EXPECT_EQ(device.Converter->Conversions, 0);
  const std::string copy = heic.GetPreviewFilename();
  EXPECT_TRUE(copy.ends_with(".HEIC"));
  EXPECT_EQ(readertests::ReadBytes(copy), "heic bytes");
  EXPECT_TRUE(heic.CachePreview());  // once only

  // The JPEG is converted from that copy, not from a second download, and the copy stays.
  device.Device->AddFile("/DCIM/100APPLE/IMG_0002.HEIC", "changed on the device");
  ASSERT_TRUE(heic.CacheImage());
  EXPECT_EQ(device.Converter->Conversions, 1);
  const std::string converted = heic.GetFilename();
  EXPECT_TRUE(converted.ends_with(".jpg"));
  EXPECT_EQ(readertests::ReadBytes(converted), "jpeg of heic bytes");
  EXPECT_EQ(heic.GetPreviewFilename(), copy);
  EXPECT_TRUE(std::filesystem::exists(copy));

  // Any other photo has no part of its own: its preview is its whole copy.
  ASSERT_TRUE(jpeg.CachePreview());
  EXPECT_FALSE(jpeg.PreviewCached());
  EXPECT_TRUE(jpeg.Cached());
  EXPECT_EQ(jpeg.GetPreviewFilename(), jpeg.GetFilename());
  EXPECT_EQ(readertests::ReadBytes(jpeg.GetFilename()), "jpeg bytes");

  // Both copies go with the cacher.
  heicCacher->DeleteCachedFile();
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(converted));
}

TEST(CameraRollCacherTest, AFailedConversionOrDownloadIsTheCachingErrorAndKeepsWhatWasCopied) {
  TCameraDevice device;
  device.Device->AddFile("/DCIM/100APPLE/IMG_0002.HEIC", "heic bytes");
  device.Converter->Fail = true;
  TLyPhoto heic(
      1, "IMG_0002.HEIC",
      std::make_shared<TCameraRollImageCacher>("/DCIM/100APPLE/IMG_0002.HEIC", device.Device.get()));
  ASSERT_TRUE(heic.CachePreview());
  EXPECT_FALSE(heic.CacheImage());
  EXPECT_TRUE(heic.CacheError());
  // The gallery still has the copy to draw.
  EXPECT_EQ(readertests::ReadBytes(heic.GetPreviewFilename()), "heic bytes");

  // A photo whose copy cannot be made fails as a whole, through the caching that reports it.
  TLyPhoto missing(
      2, "IMG_0009.HEIC",
      std::make_shared<TCameraRollImageCacher>("/DCIM/100APPLE/IMG_0009.HEIC", device.Device.get()));
  EXPECT_FALSE(missing.CachePreview());
  EXPECT_FALSE(missing.PreviewCached());
  EXPECT_TRUE(missing.Cached());
  EXPECT_TRUE(missing.CacheError());
}

}  // namespace
