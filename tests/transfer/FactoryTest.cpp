/*
 * Checks how TMediaTransferFactory turns device selections into transfer tasks: how track kinds
 * map to media types and folders, how a filtered contact list is taken, how a photo in two albums
 * is handled, how path records are mapped, and the error when the backup service is not
 * registered. TFactoryRig registers a tag extractor and, optionally, a backup stub in a service
 * container, then builds it. Every test gets a factory bound to that container and passes the fake
 * device, log and options to each Create call. As<> casts each returned task to the concrete class
 * whose lists and paths the test inspects.
 */
#include <gtest/gtest.h>

#include "foundation/ServiceContainer.h"
#include "model/LyContact.h"
#include "model/LyMusicDatabase.h"
#include "model/LyPathInfo.h"
#include "model/LyPhotoDatabase.h"
#include "support/FakeLyDevice.h"
#include "support/SilentServices.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransferFactory.h"
#include "transfer/TransferFilesToPC.h"
#include "transfer/TransferMediaToPC.h"
#include "transfer/TransferTestSupport.h"

using namespace transfer_test;

namespace {

// Backup access that caches and extracts nothing, so the container has something to resolve for
// the backup interface without touching real backups.
class TNoBackup : public IAppleMobileDeviceBackupFileAccess {
 public:
  std::string CacheCopyOfBackupFile(const std::string&, const std::string&) override { return {}; }
  bool CacheCopyOfBackupFile(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  bool Extract(const std::string&, const std::string&, const std::string&) override { return false; }
  // Returns the member event so the reference stays valid for as long as the stub lives.
  TMultiCastEvent<>& GetOnDestroying() override { return fEvent; }
  TMultiCastEvent<> fEvent;
};

// Photo cacher that caches nothing and reports a fixed file name, enough to build a TLyPhoto.
class TPhotoNowhere : public ILyPhotoCacher {
 public:
  void CacheImage() override {}
  std::string GetCacheFilename() override { return "/nowhere.jpg"; }
};

// Factory is declared after Container, so member initialisation builds the container first and
// Factory{Container} binds to a constructed object.
struct TFactoryRig {
  TServiceContainer Container;
  TFakeLyDevice Device;
  std::shared_ptr<TRecordingDebugLog> Log = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TFixedOptions> Options = std::make_shared<TFixedOptions>();
  std::shared_ptr<TNoTags> Tags = std::make_shared<TNoTags>();
  TMediaTransferFactory Factory{Container};

  // Registrations run in the constructor body after Factory exists; Build() seals them before any
  // test asks the factory for a task.
  explicit TFactoryRig(bool ABackup = true) {
    Container.RegisterBuilder<IMediaFileTagExtractor>(TServiceLifetime::Singleton,
                                                      [this](TServiceContainer&) { return Tags; });
    // With ABackup false the backup interface stays unregistered; PathRecords uses this to see the
    // container's error.
    if (ABackup)
      Container.RegisterBuilder<IAppleMobileDeviceBackupFileAccess>(
          TServiceLifetime::Singleton, [](TServiceContainer&) { return std::make_shared<TNoBackup>(); });
    Container.Build();
  }
};

// Uses EXPECT rather than ASSERT, so a wrong task type is recorded as a failure and the possibly
// null cast result is still returned.
template <class T, class I>
std::shared_ptr<T> As(const std::shared_ptr<I>& ATask) {
  auto task = std::dynamic_pointer_cast<T>(ATask);
  EXPECT_NE(nullptr, task);
  return task;
}

}  // namespace

TEST(TransferFactory, TrackKinds) {
  TFactoryRig rig;
  TLyTrackList tracks;
  const std::vector<std::pair<TLyTrackKind, TMediaType>> table = {
      {tkUnknown, mtMusic},       {tkMusic, mtMusic},         {tkiTunesU, mtMusic},
      {tkAudioBook, mtAudiobook}, {tkMovie, mtMovie},         {tkMusicVideo, mtMovie},
      {tkTvShow, mtMovie},        {tkPodcast, mtPodcast},     {tkVideoPodcast, mtPodcast},
      {tkRingtone, mtRingtone},   {tkVoiceMemo, mtVoiceMemo},
  };
  // Track ids run 1..11 in table order, so items[i] can be matched to tracks.GetItems(i).
  for (size_t i = 0; i < table.size(); ++i) {
    auto track = std::make_unique<TLyTrack>(static_cast<int64_t>(i + 1), "t");
    track->SetKind(table[i].first);
    tracks.Add(std::move(track));
  }
  auto odd = std::make_unique<TLyTrack>(100, "odd");
  // A kind value that appears nowhere in the table; the size check below requires it to produce no
  // item.
  odd->SetKind(static_cast<TLyTrackKind>(14));
  tracks.Add(std::move(odd));
  TLyTrackRefList selection;
  for (TLyTrack* track : tracks) selection.Add(track);
  auto task = As<TTransferMediaToPC>(rig.Factory.CreateTransferMediaToPcTask(
      &rig.Device, rig.Log, rig.Options, TMediaTypes{mtMusic}, "/all", "/photos", &selection, nullptr));
  const auto& items = task->Lists().Tracks;
  // Eleven table tracks plus the odd one are selected, but exactly eleven items must come back, in
  // selection order.
  ASSERT_EQ(table.size(), items.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].second, items[i]->MediaType) << i;
    EXPECT_EQ(tracks.GetItems(static_cast<int>(i)), items[i]->TrackData);
  }
  EXPECT_EQ(TMediaTypes{mtMusic}, task->fMediaTypes);
  // Folders come back with a trailing slash, so "/all" becomes "/all/"; a movie has no folder of
  // its own here and falls back to the folder for all kinds.
  EXPECT_EQ("/all/", task->GetPathForMediaType(mtMusic));
  EXPECT_EQ("/photos/", task->GetPathForMediaType(mtPhoto));
  EXPECT_EQ("/all/", task->GetPathForMediaType(mtMovie));

  // Without a folder for all kinds the videos of the photo library go with the photos.
  auto photosOnly = As<TTransferMediaToPC>(rig.Factory.CreateTransferMediaToPcTask(
      &rig.Device, rig.Log, rig.Options, TMediaTypes{mtPhoto, mtMovie}, "", "/photos", nullptr, nullptr));
  EXPECT_EQ("/photos/", photosOnly->GetPathForMediaType(mtMovie));
}

TEST(TransferFactory, FilteredContactsAndAPhotoInTwoAlbums) {
  TFactoryRig rig;
  TLyContactList contacts;
  {
    // Contacts are added between BeginUpdate and EndUpdate, with ids 1, 2 and 3.
    auto editor = contacts.BeginUpdate();
    int64_t id = 0;
    for (const char* last : {"Smith", "Jones", "Smithers"}) {
      auto contact = std::make_unique<TLyContact>(++id, last);
      contact->SetLastName(last);
      editor->Add(std::move(contact));
    }
    contacts.EndUpdate();
  }
  // The test requires the lowercase filter to pass at least one and fewer than three of the
  // contacts, and the task to hold exactly as many as passed.
  contacts.SetFilter("smith");
  auto contactsTask = As<TTransferMediaToPC>(
      rig.Factory.CreateTransferMediaToPcTask(&rig.Device, rig.Log, rig.Options, "/vcards", contacts));
  ASSERT_EQ(static_cast<size_t>(contacts.GetCount()), contactsTask->Lists().Contacts.size());
  EXPECT_LT(contacts.GetCount(), 3);
  EXPECT_GE(contacts.GetCount(), 1);
  for (const auto& item : contactsTask->Lists().Contacts)
    EXPECT_NE(std::string::npos, item->ContactData->LastName().find("Smith"));
  EXPECT_EQ(TMediaTypes{mtContact}, contactsTask->fMediaTypes);
  EXPECT_EQ("/vcards/", contactsTask->GetPathForMediaType(mtContact));

  TLyPhoto photo(1, "IMG_1", std::make_shared<TPhotoNowhere>());
  TLyPhotoAlbumList albums;
  for (const char* name : {"One", "Two"}) {
    // The album ids are GetCount()+10, so they come out as 10 and 11.
    auto album = std::make_unique<TLyPhotoAlbum>(albums.GetCount() + 10, name);
    album->AddItem(&photo);
    albums.Add(std::move(album));
  }
  // Uses the overload with one folder per media type; only the album list is given as a source,
  // and the rest are null.
  auto all = As<TTransferMediaToPC>(rig.Factory.CreateTransferMediaToPcTask(
      &rig.Device, rig.Log, rig.Options, TMediaTypes{mtPhoto}, "/m", "/p", "/v", "/pc", "/ab", "/r", "/vm",
      "/c", "/ch", "/vo", "/n", nullptr, nullptr, &albums, nullptr, nullptr, nullptr, nullptr));
  // A photo that sits in two albums yields one item per album: the image is the same and the
  // albums differ.
  ASSERT_EQ(2u, all->Lists().Images.size());
  EXPECT_EQ(all->Lists().Images[0]->PhotoData->Image(), all->Lists().Images[1]->PhotoData->Image());
  EXPECT_NE(all->Lists().Images[0]->PhotoData->Album(), all->Lists().Images[1]->PhotoData->Album());
  EXPECT_EQ(mtPhoto, all->Lists().Images[0]->MediaType);
  // Unlike the first test, an explicit movie folder "/v" is given and wins over the photo folder.
  EXPECT_EQ("/v/", all->GetPathForMediaType(mtMovie));
  EXPECT_EQ("/vo/", all->GetPathForMediaType(mtVoicemail));
}

TEST(TransferFactory, PathRecords) {
  TFactoryRig rig;
  TLyPathInfoList records;
  TLyPathInfo live;
  live.Name = "a.txt";
  live.FullPath = "/Documents/a.txt";
  live.MountPoint = "com.example.app";
  records.Add(live);
  TLyPathInfo backup;
  backup.Name = "sms.db";
  backup.FullPath = "/backups/udid/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28";
  backup.FullDevicePath = "/Library/SMS/sms.db";
  records.Add(backup);
  TLyPathInfo folder;
  folder.Name = "DCIM";
  folder.FullPath = "/DCIM";
  folder.IsDirectory = true;
  records.Add(folder);

  auto files = As<TCustomFileTransfer>(
      rig.Factory.CreateTransferFilesToPcTask(&rig.Device, rig.Log, rig.Options, records, "/target"));
  auto fromBackup = As<TCustomFileTransfer>(
      rig.Factory.CreateExtractFilesFromBackupTask(&rig.Device, rig.Log, rig.Options, records, "/target"));
  // Both factory methods must map the records the same way. A live record keeps FullPath as its
  // source with no local copy. A backup record takes FullDevicePath as its source and FullPath as
  // its local copy. The folder keeps IsDirectory and the file media type.
  for (const auto& task : {files, fromBackup}) {
    const auto& items = task->SourcePaths();
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ("/Documents/a.txt", items[0]->SourcePath);
    EXPECT_EQ("", items[0]->SourcePathLocal);
    EXPECT_EQ("com.example.app", items[0]->MountPoint);
    EXPECT_EQ("/Library/SMS/sms.db", items[1]->SourcePath);
    EXPECT_EQ(backup.FullPath, items[1]->SourcePathLocal);
    EXPECT_TRUE(items[2]->IsDirectory);
    EXPECT_EQ(mtFile, items[2]->MediaType);
    // fPathFiles keeps the target exactly as given, with no trailing slash added.
    EXPECT_EQ("/target", task->fPathFiles);
    EXPECT_EQ(TMediaTypes{mtFile}, task->fMediaTypes);
  }

  // Until the backup access is registered, the backup operation reports the container's error.
  TFactoryRig withoutBackup(false);
  EXPECT_THROW(withoutBackup.Factory.CreateExtractFilesFromBackupTask(&rig.Device, rig.Log, rig.Options,
                                                                      records, "/t"),
               EContainerException);
}
