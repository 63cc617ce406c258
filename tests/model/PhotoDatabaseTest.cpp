#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/ListErrors.h"
#include "model/LyPhotoDatabase.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "support/ThreadProbe.h"

using namespace std::chrono_literals;

namespace {

// A cacher that counts its work, can fail, can hold its work until released, and takes the
// file-system lock of a device for its work as the real cachers do.
class TCountingCacher : public ILyPhotoCacher {
 public:
  explicit TCountingCacher(std::string AFilename, std::vector<std::string>* AEvents = nullptr)
      : fFilename(std::move(AFilename)), fEvents(AEvents) {}
  ~TCountingCacher() override {
    if (fEvents) fEvents->push_back("photo");
  }

  void CacheImage() override {
    if (fFilesystem) fFilesystem->LockFilesystem();
    ++fCalls;
    {
      std::unique_lock lock(fSync);
      fEntered = true;
      fChanged.notify_all();
      fChanged.wait(lock, [this] { return !fHold; });
    }
    if (fFilesystem) fFilesystem->UnlockFilesystem();
    if (fFail) throw std::runtime_error("device went away");
  }
  std::string GetCacheFilename() override { return fFilename; }
  ILyDeviceFilesystem* GetDeviceFilesystem() override { return fFilesystem; }

  void SetFilename(std::string AFilename) { fFilename = std::move(AFilename); }
  void SetFail(bool AFail) { fFail = AFail; }
  void SetFilesystem(ILyDeviceFilesystem* AFilesystem) { fFilesystem = AFilesystem; }
  void Hold() {
    std::lock_guard lock(fSync);
    fHold = true;
  }
  void Release() {
    std::lock_guard lock(fSync);
    fHold = false;
    fChanged.notify_all();
  }
  void WaitUntilEntered() {
    std::unique_lock lock(fSync);
    fChanged.wait(lock, [this] { return fEntered; });
  }
  int Calls() const { return fCalls.load(); }

 private:
  std::string fFilename;
  std::vector<std::string>* fEvents;
  std::atomic<int> fCalls{0};
  std::atomic<bool> fFail{false};
  ILyDeviceFilesystem* fFilesystem = nullptr;
  std::mutex fSync;
  std::condition_variable fChanged;
  bool fHold = false;
  bool fEntered = false;
};

struct TPhotoWithCacher {
  std::unique_ptr<TLyPhoto> Photo;
  std::shared_ptr<TCountingCacher> Cacher;
};

TPhotoWithCacher MakePhoto(int64_t AId, const std::string& AFilename) {
  auto cacher = std::make_shared<TCountingCacher>(AFilename);
  return {std::make_unique<TLyPhoto>(AId, "photo", cacher), cacher};
}

// Runs AWork on a thread and tells whether it ended within a generous limit; a thread that did
// not end is left behind, so a deadlock fails the test instead of hanging it.
bool EndsInTime(std::function<void()> AWork) {
  std::packaged_task<void()> task(std::move(AWork));
  std::future<void> done = task.get_future();
  std::thread(std::move(task)).detach();
  return done.wait_for(20s) == std::future_status::ready;
}

}  // namespace

// Whether a photo is a clip is known before anything is copied, so it does not depend on which
// view happened to copy it first.
TEST(PhotoModel, NewPhotoIsUncachedAndKnowsItsType) {
  auto [photo, cacher] = MakePhoto(7, "/tmp/clip.mov");
  EXPECT_EQ(photo->Id(), 7);
  EXPECT_FALSE(photo->Cached());
  EXPECT_EQ(photo->CacheError(), nullptr);
  EXPECT_EQ(photo->GetImageType(), itVideo);
  EXPECT_FALSE(photo->Cached());
  EXPECT_EQ(cacher->Calls(), 0);
  photo->SetNativeDatabaseId(-42);
  EXPECT_EQ(photo->NativeDatabaseId(), -42);
  EXPECT_THROW(TLyPhoto(1, "x", std::shared_ptr<ILyPhotoCacher>()), std::invalid_argument);
  EXPECT_THROW(TLyPhoto(1, "x", std::shared_ptr<TLyPhotoCache>()), std::invalid_argument);
}

TEST(PhotoModel, AReleasedCopyIsMadeAgainWhenAskedAndAFailureStays) {
  // A cacher that can delete its copy.
  class TDroppingCacher : public TCountingCacher {
   public:
    using TCountingCacher::TCountingCacher;
    bool DeleteCopy() override {
      ++Deletes;
      return true;
    }
    int Deletes = 0;
  };
  auto cacher = std::make_shared<TDroppingCacher>("/tmp/a.jpg");
  TLyPhoto photo(1, "photo", cacher);
  // Another photo of the same file shares the state: one copy for both.
  TLyPhoto sameFile(2, "same", photo.Cache());
  EXPECT_FALSE(photo.Cache()->ReleaseCopy());  // nothing to let go yet
  ASSERT_TRUE(sameFile.CacheImage());
  EXPECT_TRUE(photo.Cached());
  EXPECT_TRUE(photo.Cache()->ReleaseCopy());
  EXPECT_EQ(cacher->Deletes, 1);
  EXPECT_FALSE(photo.Cached());
  EXPECT_FALSE(sameFile.Cached());
  ASSERT_TRUE(photo.CacheImage());
  EXPECT_EQ(cacher->Calls(), 2);

  // A failed attempt keeps its error and is not tried again; a cacher that cannot delete its copy
  // keeps it.
  auto failing = std::make_shared<TDroppingCacher>("/tmp/b.jpg");
  failing->SetFail(true);
  TLyPhoto lost(3, "lost", failing);
  EXPECT_FALSE(lost.CacheImage());
  EXPECT_FALSE(lost.Cache()->ReleaseCopy());
  EXPECT_NE(lost.CacheError(), nullptr);
  EXPECT_EQ(failing->Deletes, 0);
  auto keeping = std::make_shared<TCountingCacher>("/tmp/c.jpg");
  TLyPhoto kept(4, "kept", keeping);
  ASSERT_TRUE(kept.CacheImage());
  EXPECT_FALSE(kept.Cache()->ReleaseCopy());
  EXPECT_TRUE(kept.Cached());
}

TEST(PhotoModel, ImageTypeFollowsTheCachedFileExtension) {
  const struct {
    const char* Filename;
    TLyImageType Expected;
  } cases[] = {
      {"/tmp/ly/IMG_0002.MOV", itVideo},
      {"/tmp/ly/a.Mp4", itVideo},
      {"/tmp/ly/b.3gp", itVideo},
      {"/tmp/ly/IMG_0001.jpg", itImage},
      {"/tmp/ly/c.heic", itImage},
      {"/tmp/ly/noextension", itImage},
      {"/tmp/ly.mov/noextension", itImage},
      {"/tmp/ly/clip.mov.jpg", itImage},
      {"/tmp/ly/.mov", itVideo},
  };
  for (const auto& c : cases) {
    auto [photo, cacher] = MakePhoto(1, c.Filename);
    EXPECT_EQ(photo->GetImageType(), c.Expected) << c.Filename;
    // Remembered: a later change of the cacher's name does not change the answer.
    cacher->SetFilename("/tmp/ly/other.mp4");
    EXPECT_EQ(photo->GetImageType(), c.Expected) << c.Filename;
  }
}

TEST(PhotoModel, CachesOnceAfterSuccess) {
  auto [photo, cacher] = MakePhoto(1, "/tmp/ly/a.jpg");
  EXPECT_TRUE(photo->CacheImage());
  EXPECT_TRUE(photo->CacheImage());
  EXPECT_EQ(cacher->Calls(), 1);
  EXPECT_TRUE(photo->Cached());
  EXPECT_EQ(photo->CacheError(), nullptr);
  EXPECT_EQ(photo->GetFilename(), "/tmp/ly/a.jpg");
}

TEST(PhotoModel, FailedCachingIsKeptAndNotRetried) {
  auto [photo, cacher] = MakePhoto(1, "/tmp/ly/a.jpg");
  cacher->SetFail(true);
  EXPECT_FALSE(photo->CacheImage());
  ASSERT_NE(photo->CacheError(), nullptr);
  try {
    std::rethrow_exception(photo->CacheError());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "device went away");
  }
  cacher->SetFail(false);
  EXPECT_FALSE(photo->CacheImage());
  EXPECT_EQ(cacher->Calls(), 1);
  EXPECT_TRUE(photo->Cached());
  // The file name still answers what the cacher reports.
  EXPECT_EQ(photo->GetFilename(), "/tmp/ly/a.jpg");
}

TEST(PhotoModel, TwoThreadsCachingOnePhotoDoTheWorkOnce) {
  for (const bool fail : {false, true}) {
    auto [photo, cacher] = MakePhoto(1, "/tmp/ly/a.mov");
    cacher->SetFail(fail);
    cacher->Hold();
    bool first = !fail, second = !fail;
    std::thread one([&, p = photo.get()] { first = p->CacheImage(); });
    cacher->WaitUntilEntered();
    std::atomic<pid_t> twoId{0};
    std::thread two([&, p = photo.get()] {
      twoId = thread_probe::CurrentThreadId();
      second = p->CacheImage();
    });
    // The second thread reaches the photo and waits there while the first is still at work.
    while (twoId == 0) std::this_thread::yield();
    EXPECT_TRUE(thread_probe::WaitUntilBlocked(twoId));
    EXPECT_FALSE(photo->Cached());
    cacher->Release();
    one.join();
    two.join();
    EXPECT_EQ(cacher->Calls(), 1) << "fail=" << fail;
    EXPECT_EQ(first, !fail);
    EXPECT_EQ(second, !fail);
    EXPECT_EQ(photo->CacheError() != nullptr, fail);
  }
}

// The transfers hold the device's file-system lock while they ask a photo to cache itself,
// while a gallery thread may be caching the same photo with a cacher that takes that lock.
TEST(PhotoModel, CachingUnderTheFilesystemLockBesideAnotherThreadDoesNotDeadlock) {
  TFakeLyDevice device;
  auto [photo, cacher] = MakePhoto(1, "/tmp/ly/a.jpg");
  cacher->SetFilesystem(&device);
  std::atomic<bool> transferResult{false}, galleryResult{false};
  std::thread gallery;
  const bool ended = EndsInTime([&, p = photo.get()] {
    device.LockFilesystem();
    std::atomic<pid_t> galleryId{0};
    gallery = std::thread([&, p] {
      galleryId = thread_probe::CurrentThreadId();
      galleryResult = p->CacheImage();
    });
    // The gallery thread waits for the lock this thread holds before the transfer caches.
    while (galleryId == 0) std::this_thread::yield();
    (void)thread_probe::WaitUntilBlocked(galleryId);
    transferResult = p->CacheImage();
    device.UnlockFilesystem();
    gallery.join();
  });
  ASSERT_TRUE(ended) << "caching deadlocked";
  EXPECT_TRUE(transferResult);
  EXPECT_TRUE(galleryResult);
  EXPECT_EQ(cacher->Calls(), 1);
}

TEST(PhotoModel, LoadGraphicCachesThenLoadsTheCachedFile) {
  auto [photo, cacher] = MakePhoto(1, "/tmp/ly/a.png");
  int loads = 0;
  const std::string loaded = photo->LoadGraphic([&](const std::string& AFilename) {
    ++loads;
    EXPECT_TRUE(photo->Cached());
    return "picture of " + AFilename;
  });
  EXPECT_EQ(loaded, "picture of /tmp/ly/a.png");
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(cacher->Calls(), 1);

  // A failed copy is not raised by the caching step; the loader's error on the file is.
  auto [broken, brokenCacher] = MakePhoto(2, "/tmp/ly/missing.png");
  brokenCacher->SetFail(true);
  EXPECT_THROW(
      broken->LoadGraphic([](const std::string&) -> int { throw std::runtime_error("cannot open"); }),
      std::runtime_error);
  EXPECT_TRUE(broken->Cached());
}

TEST(PhotoModel, VideoCountCachesNothing) {
  TLyPhotoList photos;
  std::vector<std::shared_ptr<TCountingCacher>> cachers;
  for (const char* name : {"/t/a.mov", "/t/b.MP4", "/t/c.jpg", "/t/d.3gp"}) {
    cachers.push_back(std::make_shared<TCountingCacher>(name));
    photos.Add(std::make_unique<TLyPhoto>(static_cast<int64_t>(cachers.size()), name, cachers.back()));
  }
  TLyPhotoAlbum album(100, "Holiday");
  for (TLyPhoto* photo : photos) album.AddItem(photo);
  album.AddItem(photos.GetItems(0));  // the same video twice counts twice

  EXPECT_EQ(photos.VideoCount(), 3);
  EXPECT_EQ(album.VideoCount(), 4);
  for (const auto& cacher : cachers) EXPECT_EQ(cacher->Calls(), 0) << "VideoCount must not cache";
  for (TLyPhoto* photo : photos) photo->CacheImage();
  EXPECT_EQ(photos.VideoCount(), 3);
  EXPECT_EQ(album.VideoCount(), 4);
}

TEST(PhotoModel, PhotoListLooksPhotosUpByIdentifier) {
  TLyPhotoList photos;
  for (int64_t id : {10, 20, 30})
    photos.Add(std::make_unique<TLyPhoto>(id, "p" + std::to_string(id),
                                          std::make_shared<TCountingCacher>("/t/x.jpg")));
  EXPECT_EQ(photos.GetItemsById(20)->Name(), "p20");
  TLyPhoto* found = nullptr;
  EXPECT_TRUE(photos.TryGetValue(30, found));
  EXPECT_EQ(found->Name(), "p30");
  EXPECT_FALSE(photos.ContainsId(40));
  EXPECT_THROW(photos.GetItemsById(40), EListError);
}

TEST(PhotoModel, AlbumItemsReferToAlbumAndPhotoWithoutOwningThePhoto) {
  TLyPhotoList photos;
  photos.Add(std::make_unique<TLyPhoto>(1, "p", std::make_shared<TCountingCacher>("/t/x.jpg")));
  TLyPhoto* photo = photos.GetItems(0);
  {
    TLyPhotoAlbum album(5, "Trip");
    EXPECT_FALSE(album.IsCameraRoll());
    TLyPhotoAlbumItem* first = album.AddItem(photo);
    TLyPhotoAlbumItem* second = album.AddItem(photo);
    EXPECT_NE(first, second);
    ASSERT_EQ(album.Items().Count(), 2);
    EXPECT_EQ(album.Items()[0], first);
    EXPECT_EQ(first->Album(), &album);
    EXPECT_EQ(second->Image(), photo);
    EXPECT_THROW(album.AddItem(nullptr), std::invalid_argument);
    EXPECT_EQ(album.Items().Count(), 2);
  }
  // The album and its items are gone; the photo is not.
  EXPECT_EQ(photos.GetItems(0)->Name(), "p");
  EXPECT_TRUE(photos.GetItems(0)->CacheImage());
}

TEST(PhotoModel, CameraRollAlbumIsFoundOrMadeOnce) {
  TLyPhotoAlbumList albums;
  albums.Add(std::make_unique<TLyPhotoAlbum>(1, "Trip"));
  albums.Add(std::make_unique<TLyPhotoAlbum>(2, "Pets"));

  TLyPhotoAlbum* roll = albums.GetCameraRollAlbum();
  ASSERT_EQ(albums.GetCount(), 3);
  EXPECT_EQ(albums.GetItems(2), roll);
  EXPECT_EQ(roll->Name(), "Camera Roll");
  EXPECT_TRUE(roll->IsCameraRoll());
  EXPECT_EQ(albums.GetItemsById(roll->Id()), roll);
  EXPECT_EQ(albums.GetCameraRollAlbum(), roll);
  EXPECT_EQ(albums.GetCount(), 3);

  // The first flagged album in list order wins, whatever its name.
  TLyPhotoAlbumList flagged;
  flagged.Add(std::make_unique<TLyPhotoAlbum>(1, "Trip"));
  flagged.Add(std::make_unique<TLyPhotoAlbum>(2, "Mine"));
  flagged.Add(std::make_unique<TLyPhotoAlbum>(3, "Also mine"));
  flagged.GetItems(1)->SetIsCameraRoll(true);
  flagged.GetItems(2)->SetIsCameraRoll(true);
  EXPECT_EQ(flagged.GetCameraRollAlbum(), flagged.GetItems(1));
  EXPECT_EQ(flagged.GetCount(), 3);
}

namespace {

// An album that notes when it goes, to check that albums go before the photos they list.
class TNotingAlbum : public TLyPhotoAlbum {
 public:
  TNotingAlbum(int64_t AId, std::string AName, std::vector<std::string>& AEvents)
      : TLyPhotoAlbum(AId, std::move(AName)), fEvents(AEvents) {}
  ~TNotingAlbum() override { fEvents.push_back("album"); }

 private:
  std::vector<std::string>& fEvents;
};

struct TPhotoLoadScript {
  TLyPhotoDatabase* Database = nullptr;
  std::vector<std::string>* Events = nullptr;
};

// Fills the database as the photo readers do: photos, then albums with their items.
class TPhotoLoader : public TLyDeviceLoader {
 public:
  explicit TPhotoLoader(TPhotoLoadScript& AScript) : fScript(AScript) {}
  void Load(const std::shared_ptr<ILyProgress>&) override {
    TLyPhotoDatabase& database = *fScript.Database;
    for (int64_t id = 1; id <= 3; ++id)
      database.Images().Add(std::make_unique<TLyPhoto>(
          id, "IMG_" + std::to_string(id), std::make_shared<TCountingCacher>("/t/x.jpg", fScript.Events)));
    TLyPhotoAlbum* roll = database.Albums().GetCameraRollAlbum();
    for (TLyPhoto* photo : database.Images()) roll->AddItem(photo);
    auto album = std::make_unique<TNotingAlbum>(50, "Pets", *fScript.Events);
    album->AddItem(database.Images().GetItemsById(2));
    database.Albums().Add(std::move(album));
  }

 private:
  TPhotoLoadScript& fScript;
};

class TPhotoLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  explicit TPhotoLoaderFactory(TPhotoLoadScript& AScript) : fScript(AScript) {}
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TPhotoLoader>(fScript);
  }

 private:
  TPhotoLoadScript& fScript;
};

}  // namespace

TEST(PhotoModel, DatabaseClearFreesAlbumsBeforePhotosAndLoadsAgain) {
  std::vector<std::string> events;
  TPhotoLoadScript script;
  script.Events = &events;
  auto log = std::make_shared<TRecordingDebugLog>();
  TLyPhotoDatabase database(log, nullptr, std::make_unique<TPhotoLoaderFactory>(script));
  script.Database = &database;

  database.Load(nullptr);
  ASSERT_EQ(database.GetStatus(), dsLoaded);
  ASSERT_EQ(database.Images().GetCount(), 3);
  ASSERT_EQ(database.Albums().GetCount(), 2);
  EXPECT_EQ(database.Albums().GetCameraRollAlbum()->Items().Count(), 3);
  EXPECT_TRUE(log->Exceptions().empty());

  database.Clear();
  EXPECT_EQ(database.GetStatus(), dsNotLoaded);
  EXPECT_EQ(database.Images().GetCount(), 0);
  EXPECT_EQ(database.Albums().GetCount(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"album", "photo", "photo", "photo"}));

  events.clear();
  database.Load(nullptr);
  EXPECT_EQ(database.Images().GetCount(), 3);
  EXPECT_EQ(database.Albums().GetCount(), 2);
  EXPECT_TRUE(events.empty());
}

TEST(PhotoModel, DatabaseDestructionFreesAlbumsBeforePhotos) {
  std::vector<std::string> events;
  TPhotoLoadScript script;
  script.Events = &events;
  {
    auto database =
        std::make_unique<TLyPhotoDatabase>(nullptr, nullptr, std::make_unique<TPhotoLoaderFactory>(script));
    script.Database = database.get();
    database->Load(nullptr);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"album", "photo", "photo", "photo"}));
}

TEST(PhotoModel, DeviceHandsOutItsPhotoDatabase) {
  std::vector<std::string> events;  // outlives the device, whose photos note their end here
  TPhotoLoadScript script;
  script.Events = &events;
  TFakeLyDevice device;
  EXPECT_EQ(device.GetPhotoDatabase(), nullptr);
  auto database =
      std::make_unique<TLyPhotoDatabase>(nullptr, nullptr, std::make_unique<TPhotoLoaderFactory>(script));
  TLyPhotoDatabase* raw = database.get();
  script.Database = raw;
  device.SetPhotoDatabase(std::move(database));
  EXPECT_EQ(device.GetPhotoDatabase(), raw);
  EXPECT_EQ(raw->GetDevice(), &device);
  raw->Load(nullptr);
  device.ReInitialize();
  EXPECT_EQ(raw->GetStatus(), dsNotLoaded);
  EXPECT_EQ(raw->Images().GetCount(), 0);
}
