// The photo loaders of iOS devices (over the fake device) and of disk-mode iPods (over a folder
// standing for the drive): camera folder, photo database choice, locks, and every photo cached.

#include <gtest/gtest.h>

#include <filesystem>

#include "device/ipod/iPodLyDevice.h"
#include "model/LyPhotoDatabase.h"
#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/ImageFiles.h"
#include "readers/fixtures/PhotoDatabaseBuilder.h"
#include "readers/fixtures/PhotosSqliteBuilder.h"
#include "readers/photos/PhotoCachers.h"
#include "readers/photos/PhotoDatabaseLoaders.h"

namespace {

using fixtures::TPdbAlbum;
using fixtures::TPdbImage;
using fixtures::TPdbPicture;

// One image with a 5-6-5 thumbnail of a single colour in "F1024_1.ithmb", in one album.
fixtures::TPhotoDatabaseBuilder OneImageDatabase(uint32_t AId, const std::string& AAlbum) {
  // The builder's fields are filled in and returned unbuilt, so callers can edit them before
  // calling Build.
  fixtures::TPhotoDatabaseBuilder b;
  TPdbImage image;
  image.Id = AId;
  TPdbPicture thumb;
  thumb.CorrelationId = 1024;
  // Two bytes per 5-6-5 pixel: 320 * 240 * 2 = 153600 bytes.
  thumb.Size = 320 * 240 * 2;
  // A colon-separated location relative to the Photos folder, which the tests satisfy by putting
  // the file at "Photos/Thumbs/F1024_1.ithmb".
  thumb.Location = ":Thumbs:F1024_1.ithmb";
  image.Pictures = {thumb};
  b.Images = {image};
  TPdbAlbum album;
  album.Texts = {AAlbum};
  album.Items = {AId};
  b.Albums = {album};
  return b;
}

std::string Thumbnail565(uint16_t AWord) {
  std::string bytes;
  for (int i = 0; i < 320 * 240; ++i) {
    // Each pixel is written low byte first, so 0xF800 becomes the bytes 0x00, 0xF8.
    bytes += static_cast<char>(AWord & 0xFF);
    bytes += static_cast<char>(AWord >> 8);
  }
  return bytes;
}

// A Photos.sqlite of iOS 11 with two assets, one in an album.
std::string PhotosSqlite() {
  fixtures::TPhotosSqliteBuilder b;
  b.Generation = {"ZGENERICASSET", false, 20, 27};
  b.Assets = {{1, "DCIM/100APPLE", "IMG_0001.JPG", "IMG_0001.JPG"},
              {2, "DCIM/100APPLE", "IMG_0002.MOV", "IMG_0002.MOV"}};
  b.Albums = {{7, "Favourites", 2}};
  // Album 7 holds asset 2.
  b.Members = {{7, 2}};
  // The builder writes to a path, so the database goes through a temporary file that is read back
  // and deleted.
  const std::string file = platform::Temp::CreateTempFile(".sqlite", "fixture");
  b.Write(file);
  const std::string bytes = readertests::ReadBytes(file);
  std::filesystem::remove(file);
  return bytes;
}

struct TiOSDevice {
  explicit TiOSDevice(int AMajor, int AMinor = 0)
      : Log(std::make_shared<TRecordingDebugLog>()), Device(std::make_unique<TFakeLyDevice>()) {
    Device->SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(Log, nullptr, nullptr));
    Version.Major = [AMajor] { return AMajor; };
    // Captures this, so a TiOSDevice must stay where it was built; MinorAsked counts how often the
    // loader asks for the minor number.
    Version.Minor = [AMinor, this] {
      ++MinorAsked;
      return AMinor;
    };
  }
  TLyPhotoDatabase& Photos() const { return *Device->GetPhotoDatabase(); }
  void Load() {
    TlibimobiledevicePhotoDatabaseLoaderFactory factory(Device.get(), Version, Log);
    // The test later checks that the mount is cleared after the load.
    Device->MountPath("com.example.app");
    factory.CreateLyDeviceLoader()->Load(std::make_shared<TRecordingProgress>());
  }
  std::shared_ptr<TRecordingDebugLog> Log;
  std::unique_ptr<TFakeLyDevice> Device;
  TiOSProductVersion Version;
  int MinorAsked = 0;
};

TEST(iOSPhotoLoaderTest, CameraFolderThenPhotosSqlite) {
  TiOSDevice ios(11);
  ios.Device->AddFile("/DCIM/100APPLE/IMG_0001.JPG", "jpeg");
  ios.Device->AddFile("/DCIM/100APPLE/IMG_0002.MOV", "movie");
  ios.Device->AddFile("/DCIM/100APPLE/IMG_0003.DAT", "dat");
  // Absent from the expected names below, so this file is never loaded.
  ios.Device->AddFile("/DCIM/101APPLE/IMG_0100.JPG", "not listed");
  ios.Device->AddFile("/PhotoData/Photos.sqlite", PhotosSqlite());
  // On iOS 11 this database is ignored: its album "Old" does not appear.
  ios.Device->AddFile("/Photos/Photo Database", OneImageDatabase(5, "Old").Build());
  ios.Load();

  EXPECT_EQ(ios.Device->MountedPath(), "");
  EXPECT_EQ(ios.MinorAsked, 0);  // only iOS 8 needs the minor number
  // Camera-folder entries keep their extension and library assets do not; the .DAT file is
  // skipped.
  EXPECT_EQ(readertests::Names(ios.Photos().Images()),
            (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.MOV", "IMG_0001", "IMG_0002"}));
  EXPECT_EQ(readertests::Names(ios.Photos().Albums()),
            (std::vector<std::string>{"Camera Roll", "All Photos", "Favourites"}));
  for (TLyPhoto* photo : ios.Photos().Images()) EXPECT_TRUE(photo->CacheImage()) << photo->Name();
  EXPECT_EQ(ios.Photos().Images().GetItems(1)->GetImageType(), itVideo);
  // The library's IMG_0001 resolves to the same file as the camera entry, so it caches the bytes
  // "jpeg".
  EXPECT_EQ(readertests::ReadBytes(ios.Photos().Images().GetItems(2)->GetFilename()), "jpeg");
  EXPECT_TRUE(ios.Log->Exceptions().empty());
}

// iOS 16 and 17 (as 5 to 8) keep a camera-roll album in the library over the same files as the
// camera folder: each file is one entry of Camera Roll, whichever listing named it first.
TEST(iOSPhotoLoaderTest, TheLibrarysCameraRollAddsNoFileTwice) {
  TiOSDevice ios(17);
  ios.Device->AddFile("/DCIM/100APPLE/IMG_0001.JPG", "one");
  ios.Device->AddFile("/DCIM/100APPLE/IMG_0002.JPG", "two");
  fixtures::TPhotosSqliteBuilder b;
  b.Generation = {"ZASSET", false, 28, 3};
  b.Assets = {{1, "DCIM/100APPLE", "IMG_0001.JPG", "IMG_0001.JPG"},
              {2, "DCIM/100APPLE", "IMG_0002.JPG", "IMG_0002.JPG"},
              {3, "DCIM/101APPLE", "IMG_0100.JPG", "IMG_0100.JPG"}};  // only in the library
  b.Albums = {{7, "Camera Roll", 1000}, {8, "Trip", 2}};
  // Album 7 lists all three assets, including IMG_0100, which lies only in the library.
  b.Members = {{7, 1}, {7, 2}, {7, 3}, {8, 1}};
  const std::string file = platform::Temp::CreateTempFile(".sqlite", "fixture");
  b.Write(file);
  ios.Device->AddFile("/PhotoData/Photos.sqlite", readertests::ReadBytes(file));
  std::filesystem::remove(file);
  ios.Load();

  TLyPhotoAlbum* roll = ios.Photos().Albums().GetCameraRollAlbum();
  std::vector<std::string> names;
  for (TLyPhotoAlbumItem* item : roll->Items()) names.push_back(item->Image()->Name());
  // The first two come from the camera folder, with extensions; IMG_0100 joins from the library
  // without one, and no file appears twice.
  EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0100"}));
  EXPECT_EQ(readertests::Names(ios.Photos().Albums()),
            (std::vector<std::string>{"Camera Roll", "All Photos", "Trip"}));
  EXPECT_EQ(ios.Photos().Albums().GetItems(1)->Items().Count(), 3);  // other albums keep theirs
  EXPECT_EQ(ios.Photos().Albums().GetItems(2)->Items().Count(), 1);
}

TEST(iOSPhotoLoaderTest, BeforeiOS5ThePhotoDatabaseIsRead) {
  // Before iOS 5 the Photo Database is read and Photos.sqlite is passed over.
  TiOSDevice ios(4);
  ios.Device->AddFile("/PhotoData/Photos.sqlite", PhotosSqlite());
  ios.Device->AddFile("/Photos/Photo Database", OneImageDatabase(5, "Old").Build());
  ios.Device->AddFile("/Photos/Thumbs/F1024_1.ithmb", Thumbnail565(0xF800));
  ios.Load();
  ASSERT_EQ(ios.Photos().Images().GetCount(), 1);
  EXPECT_EQ(readertests::Names(ios.Photos().Albums()), (std::vector<std::string>{"Old"}));
  TLyPhoto* photo = ios.Photos().Images().GetItems(0);
  ASSERT_TRUE(photo->CacheImage());
  const fixtures::TPngFile png = fixtures::ReadPngFile(photo->GetFilename());
  // 0xF800 sets all five red bits: 31 << 3 = 248, widened to 16 bits by 257.
  EXPECT_EQ(png.Sample(0, 0, 0), 248 * 257);  // red
  EXPECT_EQ(png.Sample(0, 0, 2), 0);

  // iOS 8.4: the minor number is asked for; a device without either database has only its
  // camera roll.
  TiOSDevice eight(8, 4);
  eight.Device->AddFile("/DCIM/100APPLE/IMG_0001.JPG", "jpeg");
  // An empty Photos.sqlite; opening it as a database fails the whole load.
  eight.Device->AddFile("/PhotoData/Photos.sqlite", "");
  EXPECT_ANY_THROW(eight.Load());  // a file that is no database fails the load
  EXPECT_EQ(eight.MinorAsked, 1);
  // With neither database, only the camera folder's file is listed.
  TiOSDevice bare(12);
  bare.Device->AddFile("/DCIM/100APPLE/IMG_0001.JPG", "jpeg");
  bare.Load();
  EXPECT_EQ(bare.Photos().Images().GetCount(), 1);
}

// A folder standing for a disk-mode iPod's drive.
struct TDiskModeiPod {
  TDiskModeiPod()
      : Log(std::make_shared<TRecordingDebugLog>()), Mount(platform::Temp::CreateTempFolder("ipod")) {
    auto native = std::make_unique<TiPodDevice>(Mount, Log, TiPodPlatform{});
    // The raw pointer is taken before ownership moves into the Ly device, because the factory
    // needs both.
    Native = native.get();
    Device = std::make_unique<TiPodLyDevice>(1, nullptr, nullptr, std::move(native));
    Device->SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(Log, nullptr, nullptr));
  }
  ~TDiskModeiPod() {
    // Releases the device before its folder is removed; members would otherwise be destroyed only
    // after this body.
    Device.reset();
    std::filesystem::remove_all(Mount);
  }
  void Put(const std::string& ARelative, const std::string& ABytes) const {
    const std::filesystem::path path = Mount + ARelative;
    // Creates any missing folders above the file first.
    std::filesystem::create_directories(path.parent_path());
    TFileStream file(path.string(), TFileMode::fmCreate);
    file.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  }
  TLyPhotoDatabase& Photos() const { return *Device->GetPhotoDatabase(); }
  void Load() const {
    TiPodPhotoDatabaseLoaderFactory factory(Device.get(), Native, Log);
    factory.CreateLyDeviceLoader()->Load(std::make_shared<TRecordingProgress>());
  }

  std::shared_ptr<TRecordingDebugLog> Log;
  std::string Mount;  // with a trailing "/"
  TiPodDevice* Native = nullptr;
  std::unique_ptr<TiPodLyDevice> Device;
};

TEST(iPodPhotoLoaderTest, CameraFolderAndPhotoDatabaseFromTheDrive) {
  TDiskModeiPod ipod;
  ipod.Put("DCIM/000APPLE/IMG_0001.JPG", "jpeg");
  ipod.Put("DCIM/000APPLE/INFO.DAT", "dat");
  ipod.Put("Photos/Photo Database", OneImageDatabase(9, "Holiday").Build());
  // 0x07E0 sets all six green bits: 63 << 2 = 252, widened to 16 bits by 257.
  ipod.Put("Photos/Thumbs/F1024_1.ithmb", Thumbnail565(0x07E0));
  ipod.Load();
  EXPECT_EQ(readertests::Names(ipod.Photos().Albums()), (std::vector<std::string>{"Camera Roll", "Holiday"}));
  ASSERT_EQ(ipod.Photos().Images().GetCount(), 2);
  for (TLyPhoto* photo : ipod.Photos().Images()) ASSERT_TRUE(photo->CacheImage()) << photo->Name();
  // The camera file comes first and is served as its own JPG file.
  EXPECT_TRUE(ipod.Photos().Images().GetItems(0)->GetFilename().ends_with(".JPG"));
  const fixtures::TPngFile png = fixtures::ReadPngFile(ipod.Photos().Images().GetItems(1)->GetFilename());
  EXPECT_EQ(png.Sample(5, 5, 1), 252 * 257);  // green

  // A location that climbs out of the drive is refused when the picture is read, although a
  // thumbnail file lies where it leads.
  TDiskModeiPod hostile;
  const std::string outside = platform::Temp::CreateTempFile(".ithmb", "outside");
  {
    TFileStream file(outside, TFileMode::fmCreate);
    const std::string bytes = Thumbnail565(0xFFFF);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  ASSERT_EQ(std::filesystem::path(outside).parent_path(),
            std::filesystem::path(hostile.Mount).parent_path().parent_path());
  fixtures::TPhotoDatabaseBuilder b = OneImageDatabase(1, "x");
  // Resolved from the Photos folder, each ".." climbs one level: to the mount, then to the folder
  // with the outside file.
  b.Images[0].Pictures[0].Location = ":..:..:" + std::filesystem::path(outside).filename().string();
  hostile.Put("Photos/Photo Database", b.Build());
  hostile.Load();
  // The image is still listed; only reading its picture is refused.
  ASSERT_EQ(hostile.Photos().Images().GetCount(), 1);
  EXPECT_FALSE(hostile.Photos().Images().GetItems(0)->CacheImage());
  std::filesystem::remove(outside);
}

}  // namespace
