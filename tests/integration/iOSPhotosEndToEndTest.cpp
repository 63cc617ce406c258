// Photos of iOS devices from end to end, through the real device library against the fake
// device peer: the device manager finds the device, its photo database loads (camera folder and
// Photos.sqlite, or the Photo Database before iOS 5), and every photo is cached from the device,
// a HEIC picture converted to JPEG.

#include <gtest/gtest.h>
#include <wand/MagickWand.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceManagerBuilder.h"
#include "device/LyDeviceManager.h"
#include "device/drives/FolderDriveSource.h"
#include "model/LyPhotoDatabase.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/PhotoDatabaseBuilder.h"
#include "readers/fixtures/PhotosSqliteBuilder.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"
#include "tests/device/ios/peer/FakeDevicePeer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The HEIC encoder that writes this suite's picture keeps a buffer for the life of the process;
// the program itself never encodes HEIC.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

constexpr const char* kUdid = "00008101-000A1B2C3D4E001E";

// A HEIC picture written by the converter library itself.
void WriteHeic(const std::string& APath) {
  fs::create_directories(fs::path(APath).parent_path());
  MagickWandGenesis();
  MagickWand* wand = NewMagickWand();
  PixelWand* colour = NewPixelWand();
  PixelSetColor(colour, "orange");
  MagickNewImage(wand, 48, 32, colour);
  MagickSetImageFormat(wand, "HEIC");
  const std::string target = "heic:" + APath;
  const bool written = MagickWriteImage(wand, target.c_str()) == MagickTrue;
  DestroyPixelWand(colour);
  DestroyMagickWand(wand);
  if (!written) throw std::runtime_error("cannot write HEIC");
}

class iOSPhotosEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainThread::SetMainThread();
    fBase = platform::Temp::CreateTempFolder("iosphotos");
    fMedia = fBase + "media/";
    fLog = std::make_shared<TRecordingDebugLog>();
  }
  void TearDown() override {
    if (fManager) fManager->Stop();
    fManager.reset();
    fPeer.reset();
    std::error_code error;
    fs::remove_all(fBase, error);
  }

  // Starts the peer with one device of the version over the media folder, and the manager.
  TLyDevice* Connect(const std::string& AVersion) {
    fPeer = std::make_unique<TFakeDevicePeer>(
        fBase, std::string("{\"devices\": [{\"udid\": \"") + kUdid +
                   "\", \"values\": {\"DeviceName\": \"Photo Phone\", \"ProductVersion\": \"" + AVersion +
                   "\", \"DeviceClass\": \"iPhone\"}, \"media\": " + TFakeDevicePeer::Json(fMedia) +
                   ", \"paired\": true, \"attached\": true}]}");
    TLyDeviceKindManagerMakers kinds;
    kinds.MockiPodDrives = std::make_shared<TFolderDriveSource>();
    kinds.iOS = MakeiOSDeviceManagerMaker(TlibimobiledeviceDeviceServices{});
    fManager =
        std::make_unique<TLyDeviceManager>(fLog, nullptr, nullptr, nullptr, true, fBase + "none.xml",
                                           std::make_shared<TLyDeviceContentFactories>(), std::move(kinds));
    fManager->SubscribeToDeviceConnect([this](void*, TLyDevice* ADevice) { fConnected.push_back(ADevice); });
    fManager->Start();
    if (!platform::MainThread::WaitUntil([&] { return !fConnected.empty(); }, 20s)) return nullptr;
    return fConnected.front();
  }

  std::string fBase, fMedia;
  std::shared_ptr<TRecordingDebugLog> fLog;
  std::unique_ptr<TFakeDevicePeer> fPeer;
  std::unique_ptr<TLyDeviceManager> fManager;
  std::vector<TLyDevice*> fConnected;
};

TEST_F(iOSPhotosEndToEndTest, CameraFolderAndPhotosSqliteWithAHeicPicture) {
  WriteFile(fMedia + "DCIM/100APPLE/IMG_0001.JPG", "jpeg bytes");
  WriteFile(fMedia + "DCIM/100APPLE/IMG_0002.MOV", "movie bytes");
  WriteFile(fMedia + "DCIM/100APPLE/IMG_0003.DAT", "dat");
  WriteHeic(fMedia + "DCIM/100APPLE/IMG_0004.HEIC");
  WriteFile(fMedia + "DCIM/101APPLE/IMG_0100.JPG", "not the camera folder");
  fixtures::TPhotosSqliteBuilder library;
  library.Generation = {"ZGENERICASSET", false, 26, 34};  // iOS 13 to 15
  library.Assets = {{1, "DCIM/100APPLE", "IMG_0001.JPG", "IMG_0001.JPG"},
                    {4, "DCIM/100APPLE", "IMG_0004.HEIC", "IMG_0004.HEIC"}};
  library.Albums = {{20, "Trip", 2}};
  library.Members = {{20, 4}};
  fs::create_directories(fMedia + "PhotoData");
  library.Write(fMedia + "PhotoData/Photos.sqlite");

  TLyDevice* device = Connect("15.4.1");
  ASSERT_NE(device, nullptr) << readertests::ReadBytes(fPeer->LogPath());
  ASSERT_NE(device->GetImageConverter(), nullptr);
  TLyPhotoDatabase& photos = *device->GetPhotoDatabase();
  photos.Load(std::make_shared<TRecordingProgress>());
  ASSERT_EQ(photos.GetStatus(), dsLoaded);
  EXPECT_TRUE(fLog->Exceptions().empty()) << (fLog->Exceptions().empty() ? "" : fLog->Exceptions()[0]);

  EXPECT_EQ(
      readertests::Names(photos.Images()),
      (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.MOV", "IMG_0004.HEIC", "IMG_0001", "IMG_0004"}));
  EXPECT_EQ(readertests::Names(photos.Albums()),
            (std::vector<std::string>{"Camera Roll", "All Photos", "Trip"}));
  // The library's photos of the camera folder's files share their copies: each file is fetched
  // once, whichever album shows it.
  EXPECT_EQ(photos.Images().GetItems(3)->Cache(), photos.Images().GetItems(0)->Cache());
  EXPECT_EQ(photos.Images().GetItems(4)->Cache(), photos.Images().GetItems(2)->Cache());
  for (TLyPhoto* photo : photos.Images()) {
    ASSERT_TRUE(photo->CacheImage()) << photo->Name();
    EXPECT_TRUE(fs::exists(photo->GetFilename())) << photo->Name();
  }
  EXPECT_EQ(readertests::ReadBytes(photos.Images().GetItems(0)->GetFilename()), "jpeg bytes");
  EXPECT_EQ(photos.Images().GetItems(1)->GetImageType(), itVideo);
  for (int i : {2, 4}) {  // the HEIC picture, from the camera folder and from Photos.sqlite
    const std::string jpeg = photos.Images().GetItems(i)->GetFilename();
    EXPECT_TRUE(jpeg.ends_with(".jpg")) << jpeg;
    EXPECT_EQ(readertests::ReadBytes(jpeg).substr(0, 2), "\xFF\xD8");
  }
  EXPECT_EQ(photos.Albums().GetItems(2)->Items()[0]->Image()->Id(), 4);
}

TEST_F(iOSPhotosEndToEndTest, TheCameraFolderIsListedWithoutAskingAboutEachPicture) {
  // Pictures and clips by their names; a side file, a folder and a folder named like a picture are
  // what the walk has to ask about.
  std::vector<std::string> names;
  for (int i = 1; i <= 40; ++i) {
    const std::string number = std::to_string(1000 + i);
    names.push_back("IMG_" + number +
                    (i % 4 == 0   ? ".MOV"
                     : i % 4 == 1 ? ".JPG"
                     : i % 4 == 2 ? ".heic"
                                  : ".PNG"));
    WriteFile(fMedia + "DCIM/100APPLE/" + names.back(), "picture " + number);
  }
  WriteFile(fMedia + "DCIM/100APPLE/IMG_1001.AAE", "edits");
  WriteFile(fMedia + "DCIM/100APPLE/Burst/IMG_2001.JPG", "burst");
  fs::create_directories(fMedia + "DCIM/100APPLE/Odd.JPG");

  TLyDevice* device = Connect("15.4.1");
  ASSERT_NE(device, nullptr) << readertests::ReadBytes(fPeer->LogPath());
  const std::string before = fPeer->Command("{\"cmd\": \"requests\"}");
  TLyPhotoDatabase& photos = *device->GetPhotoDatabase();
  photos.Load(std::make_shared<TRecordingProgress>());
  ASSERT_EQ(photos.GetStatus(), dsLoaded);
  const std::string requests = fPeer->Command("{\"cmd\": \"requests\"}").substr(before.size() - 2);
  auto asked = [&](const std::string& AKind) {
    std::vector<std::string> paths;
    const std::string marker = "\"afc\": \"" + AKind + "\", \"Path\": \"";
    for (std::size_t at = requests.find(marker); at != std::string::npos;
         at = requests.find(marker, at + 1)) {
      const std::size_t from = at + marker.size();
      const std::string path = requests.substr(from, requests.find('"', from) - from);
      if (path.find("DCIM/100APPLE/") != std::string::npos) paths.push_back(path);
    }
    return paths;
  };
  // One listing per folder; the device is asked only about the folder itself (whether it is
  // there) and the names that are no picture or clip.
  EXPECT_EQ(asked("ReadDirectory").size(), 2u) << requests;
  std::vector<std::string> informations = asked("GetFileInfo");
  std::sort(informations.begin(), informations.end());
  EXPECT_EQ(informations, (std::vector<std::string>{"/DCIM/100APPLE/", "/DCIM/100APPLE/Burst",
                                                    "/DCIM/100APPLE/IMG_1001.AAE"}))
      << requests;
  // Every picture and clip is a photo, the folder's own included; the folder named like a
  // picture is taken for one (it fails when copied).
  std::vector<std::string> found = readertests::Names(photos.Images());
  std::sort(found.begin(), found.end());
  names.insert(names.end(), {"IMG_1001.AAE", "IMG_2001.JPG", "Odd.JPG"});
  std::sort(names.begin(), names.end());
  EXPECT_EQ(found, names);
}

TEST_F(iOSPhotosEndToEndTest, BeforeiOS5ThePhotoDatabaseWins) {
  fixtures::TPhotosSqliteBuilder library;
  library.Generation = {"ZGENERICASSET", true, 6, 11};
  library.Assets = {{1, "DCIM/100APPLE", "IMG_0001.JPG", "IMG_0001.JPG"}};
  fs::create_directories(fMedia + "PhotoData");
  library.Write(fMedia + "PhotoData/Photos.sqlite");
  fixtures::TPhotoDatabaseBuilder database;
  fixtures::TPdbImage image;
  image.Id = 64;
  fixtures::TPdbPicture thumb;
  thumb.CorrelationId = 1024;
  thumb.Size = 320 * 240 * 2;
  thumb.Location = ":Thumbs:F1024_1.ithmb";
  image.Pictures = {thumb};
  database.Images = {image};
  fixtures::TPdbAlbum album;
  album.Texts = {"Old Album"};
  album.Items = {64};
  database.Albums = {album};
  WriteFile(fMedia + "Photos/Photo Database", database.Build());
  WriteFile(fMedia + "Photos/Thumbs/F1024_1.ithmb", std::string(320 * 240 * 2, '\x1F'));

  TLyDevice* device = Connect("4.3.5");
  ASSERT_NE(device, nullptr) << readertests::ReadBytes(fPeer->LogPath());
  TLyPhotoDatabase& photos = *device->GetPhotoDatabase();
  photos.Load(std::make_shared<TRecordingProgress>());
  EXPECT_TRUE(fLog->Exceptions().empty()) << (fLog->Exceptions().empty() ? "" : fLog->Exceptions()[0]);
  ASSERT_EQ(photos.Images().GetCount(), 1);
  EXPECT_EQ(photos.Images().GetItems(0)->Id(), 64);
  EXPECT_EQ(readertests::Names(photos.Albums()), (std::vector<std::string>{"Old Album"}));
  TLyPhoto* photo = photos.Images().GetItems(0);
  ASSERT_TRUE(photo->CacheImage());
  EXPECT_TRUE(photo->GetFilename().ends_with(".png"));
  EXPECT_EQ(readertests::ReadBytes(photo->GetFilename()).substr(1, 3), "PNG");
}

}  // namespace
