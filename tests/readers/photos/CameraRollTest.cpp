// The camera-roll loader and its cacher over the fake device.

#include <gtest/gtest.h>

#include <filesystem>

#include "model/LyPhotoDatabase.h"
#include "readers/ReaderTestSupport.h"
#include "readers/photos/PhotoCachers.h"

namespace {

struct TCameraDevice {
  TCameraDevice() : Log(std::make_shared<TRecordingDebugLog>()), Device(std::make_unique<TFakeLyDevice>()) {
    Device->SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(Log, nullptr, nullptr));
  }
  TLyPhotoDatabase& Photos() const { return *Device->GetPhotoDatabase(); }
  void Load(const std::string& APath = "/DCIM/100APPLE/") const {
    TCameraRollLoader loader(Device.get(), Log);
    loader.Load(APath, std::make_shared<TRecordingProgress>());
  }
  std::shared_ptr<TRecordingDebugLog> Log;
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

}  // namespace
