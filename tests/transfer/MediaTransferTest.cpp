#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyMusicDatabase.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "readers/BackupDeviceSupport.h"
#include "readers/fixtures/AddressBookBuilder.h"
#include "readers/fixtures/PhotosSqliteBuilder.h"
#include "readers/fixtures/SmsDbBuilder.h"
#include "readers/personal/AddressBookiOS7.h"
#include "readers/personal/SmsDb.h"
#include "readers/photos/PhotoDatabaseLoaders.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "transfer/TransferMediaToPC.h"
#include "transfer/TransferTestSupport.h"
#include "transfer/vCard.h"

using namespace transfer_test;
namespace fs = std::filesystem;

namespace {

template <class T>
std::unique_ptr<T> Item(TMediaType AType) {
  auto item = std::make_unique<T>();
  item->MediaType = AType;
  return item;
}

// A fake device that runs a hook of the test before each stream it opens (the count is 1-based):
// an unplug, a cancel at a chosen item.
class TOpenHookedDevice : public TFakeLyDevice {
 public:
  std::function<void(int)> BeforeOpen;
  std::unique_ptr<TStream> CreateReadOnlyFileStream(const std::string& AFilename) override {
    if (BeforeOpen) BeforeOpen(++fOpens);
    return TFakeLyDevice::CreateReadOnlyFileStream(AFilename);
  }
  int Opens() const { return fOpens.load(); }

 private:
  std::atomic<int> fOpens{0};
};

struct TMediaRig {
  TOpenHookedDevice Device;
  std::shared_ptr<TRecordingDebugLog> Log = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TFixedOptions> Options = std::make_shared<TFixedOptions>();
  std::string Target = platform::Temp::CreateTempFolder("media");

  std::shared_ptr<TTransferMediaToPC> Make(TMediaTransferLists ALists, TMediaTypes ATypes) {
    auto task =
        std::make_shared<TTransferMediaToPC>(&Device, Log, Options, nullptr, std::move(ALists), Target);
    task->fMediaTypes = ATypes;
    return task;
  }
  bool Logged(const std::string& ALine) {
    const auto lines = Log->Lines();
    return std::find(lines.begin(), lines.end(), ALine) != lines.end();
  }
};

const std::string kCjk = "\xE6\xBC\xA2\xE5\xAD\x97";  // two CJK characters
const std::string kEmoji = "\xF0\x9F\x8E\xB5";        // a musical note, outside the BMP

}  // namespace

TEST(MediaTransfer, KindsAndFilters) {
  TMediaRig rig;
  rig.Options->Options.fTransferFileTypeFilter = "*.mp3";
  TLyIdentifiableNamedEntity artist(1, "Band");
  TLyAlbum album(2, "Record");
  std::vector<std::unique_ptr<TLyTrack>> tracks;
  TMediaTransferLists lists;
  auto add = [&](const std::string& AName, const std::string& APath, TMediaType AType) {
    tracks.push_back(std::make_unique<TLyTrack>(10 + tracks.size(), AName));
    tracks.back()->SetArtist(&artist);
    tracks.back()->SetAlbum(&album);
    tracks.back()->SetSourceFilename(APath);
    rig.Device.AddFile(APath, AName);
    lists.Tracks.push_back(Item<TTrackMetaData>(AType));
    lists.Tracks.back()->TrackData = tracks.back().get();
  };
  add("Song", "/iTunes/a.mp3", mtMusic);
  add("Show", "/iTunes/b.mp3", mtPodcast);
  add("Other", "/iTunes/c.m4a", mtMusic);
  auto task = rig.Make(std::move(lists), {mtMusic});
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ((std::vector<std::string>{"Band/Record/Song.mp3"}), FilesBelow(rig.Target));
  EXPECT_EQ("Song", ReadFile(rig.Target + "Band/Record/Song.mp3"));
  EXPECT_EQ(1, task->GetTotalTracksTransferred());
  EXPECT_EQ(1, task->GetTotalItemsTransferred());
  EXPECT_EQ(33, task->GetTotalProgressPercent());
  EXPECT_EQ("", task->Lists().Tracks[1]->TargetFilename);
  // The track the filter passed over is named in the closing box; the podcast, of a kind not
  // asked for, is not.
  EXPECT_EQ(1, task->GetTotalItemsFiltered());
  EXPECT_EQ(
      "The transfer completed: 1 item was copied, 1 item was passed over by the file type filter.\n\n"
      "The log has the details: /logs/DebugLog.txt",
      TransferOutcomeText(*task, "/logs/DebugLog.txt"));
  EXPECT_TRUE(rig.Logged("Transfer: 1 track(s) passed over by the file type filter"));
}

namespace {

// Copies a file of the test into a cache folder as the device's cachers do; ".heic" arrives
// converted to ".jpg"; a name starting with "fail" fails.
class TTestPhotoCacher : public ILyPhotoCacher {
 public:
  TTestPhotoCacher(std::string ASource, std::string ACacheFolder)
      : fSource(std::move(ASource)), fCacheFolder(std::move(ACacheFolder)) {}
  void CacheImage() override {
    const std::string name = fs::path(fSource).filename().string();
    if (name.rfind("fail", 0) == 0) throw std::runtime_error("The photo is not on the device.");
    fs::path cache = fs::path(fCacheFolder) / name;
    if (cache.extension() == ".heic") cache.replace_extension(".jpg");
    fs::copy_file(fSource, cache, fs::copy_options::overwrite_existing);
    fCache = cache.string();
  }
  std::string GetCacheFilename() override {
    return fCache.empty() ? (fs::path(fCacheFolder) / fs::path(fSource).filename()).string() : fCache;
  }

 private:
  std::string fSource, fCacheFolder, fCache;
};

// Photos made from files of a folder of the test, each listed for copying as it joins an album.
struct TTestPhotos {
  const std::string Source = platform::Temp::CreateTempFolder("camera");
  const std::string Cache = platform::Temp::CreateTempFolder("cache");
  std::vector<std::unique_ptr<TLyPhoto>> Photos;
  TMediaTransferLists Lists;

  // The photo AName, whose picture is the folder's file AFile.
  TLyPhoto* Add(const std::string& AFile, const std::string& AName) {
    Photos.push_back(std::make_unique<TLyPhoto>(Photos.size() + 1, AName,
                                                std::make_shared<TTestPhotoCacher>(Source + AFile, Cache)));
    return Photos.back().get();
  }
  void List(TLyPhotoAlbum& AAlbum, TLyPhoto* APhoto) {
    Lists.Images.push_back(Item<TPhotoMetaData>(mtPhoto));
    Lists.Images.back()->PhotoData = AAlbum.AddItem(APhoto);
  }
};

}  // namespace

TEST(MediaTransfer, PhotosAndVideos) {
  TMediaRig rig;
  TLyPhotoAlbum roll(1, "Whatever the device calls it");
  roll.SetIsCameraRoll(true);
  TLyPhotoAlbum trip(2, "Trip: 2024");
  TTestPhotos photos;
  WriteFile(photos.Source + "IMG_1.heic", "heic picture");
  WriteFile(photos.Source + "IMG_2.mov", "movie");
  WriteFile(photos.Source + "fail.jpg", "x");
  for (const char* name : {"IMG_1.heic", "IMG_2.mov", "fail.jpg"}) {
    TLyPhoto* photo = photos.Add(name, fs::path(name).stem().string());
    for (TLyPhotoAlbum* album : {&roll, &trip}) photos.List(*album, photo);
  }
  auto task = rig.Make(std::move(photos.Lists), {mtPhoto, mtMovie});
  task->fPathVideos = rig.Target + "Videos";
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ((std::vector<std::string>{"Camera Roll/IMG_1.jpg", "Trip_ 2024/IMG_1.jpg",
                                      "Videos/Camera Roll/IMG_2.mov", "Videos/Trip_ 2024/IMG_2.mov"}),
            FilesBelow(rig.Target));
  EXPECT_EQ("heic picture", ReadFile(rig.Target + "Camera Roll/IMG_1.jpg"));
  EXPECT_EQ(4, task->GetTotalImagesTransferred());
  EXPECT_EQ(6, task->GetTotalItemsTransferred());
  EXPECT_TRUE(rig.Log->Exceptions().empty());
  EXPECT_EQ(2, task->GetTotalItemsFailed());
  for (const std::string& reason : task->GetFailureReasons())
    EXPECT_NE(std::string::npos, reason.find(": The photo is not on the device.")) << reason;

  // Again without videos: the pictures are numbered, the videos passed over.
  TMediaTransferLists again;
  for (TLyPhotoAlbum* album : {&roll, &trip})
    for (int i = 0; i < album->Items().Count(); ++i) {
      again.Images.push_back(Item<TPhotoMetaData>(mtPhoto));
      again.Images.back()->PhotoData = album->Items()[static_cast<size_t>(i)];
    }
  auto second = rig.Make(std::move(again), {mtPhoto});
  ASSERT_TRUE(RunToEnd(*second));
  EXPECT_TRUE(fs::exists(rig.Target + "Camera Roll/IMG_1(1).jpg"));
  EXPECT_TRUE(fs::exists(rig.Target + "Trip_ 2024/IMG_1(1).jpg"));
  EXPECT_EQ(2, second->GetTotalImagesTransferred());
  EXPECT_EQ(4, second->GetTotalItemsTransferred());  // the two failures count, the videos do not
}

// iOS 17: the library's camera roll lists the camera folder's files again; read and copied, each
// file is one entry of Camera Roll and one file on the computer.
TEST(MediaTransfer, APhotoInBothCameraRollsIsCopiedOnce) {
  TMediaRig rig;
  rig.Device.SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(rig.Log, nullptr, nullptr));
  rig.Device.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "one");
  rig.Device.AddFile("/DCIM/100APPLE/IMG_0002.JPG", "two");
  fixtures::TPhotosSqliteBuilder b;
  b.Generation = {"ZASSET", false, 28, 3};
  b.Assets = {{1, "DCIM/100APPLE", "IMG_0001.JPG", "IMG_0001.JPG"},
              {2, "DCIM/100APPLE", "IMG_0002.JPG", "IMG_0002.JPG"}};
  b.Albums = {{7, "Camera Roll", 1000}};
  b.Members = {{7, 2}, {7, 1}};
  const std::string file = platform::Temp::CreateTempFile(".sqlite", "photos");
  b.Write(file);
  rig.Device.AddFile("/PhotoData/Photos.sqlite", ReadFile(file));
  fs::remove(file);
  TiOSProductVersion version;
  version.Major = [] { return 17; };
  version.Minor = [] { return 0; };
  TlibimobiledevicePhotoDatabaseLoaderFactory factory(&rig.Device, version, rig.Log);
  factory.CreateLyDeviceLoader()->Load(nullptr);

  TLyPhotoAlbum* roll = rig.Device.GetPhotoDatabase()->Albums().GetCameraRollAlbum();
  ASSERT_NE(roll, nullptr);
  TMediaTransferLists lists;
  for (TLyPhotoAlbumItem* item : roll->Items()) {
    lists.Images.push_back(Item<TPhotoMetaData>(mtPhoto));
    lists.Images.back()->PhotoData = item;
  }
  auto task = rig.Make(std::move(lists), {mtPhoto});
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ((std::vector<std::string>{"Camera Roll/IMG_0001.JPG", "Camera Roll/IMG_0002.JPG"}),
            FilesBelow(rig.Target));
  EXPECT_EQ("one", ReadFile(rig.Target + "Camera Roll/IMG_0001.JPG"));
  EXPECT_EQ(2, task->GetTotalImagesTransferred());
}

// Asking for the photos alone: a clip nobody has opened yet is listed as a photo, and is copied
// beside the photos rather than passed over once its copy shows it is a clip.
// The same photos and the same choice give the same folders, whether the album was opened (its
// photos copied) before the transfer or not: a clip is one before anybody copied it.
TEST(MediaTransfer, WhereAClipGoesDoesNotDependOnWhatWasOpenedBefore) {
  const struct {
    TMediaTypes Kinds;
    std::vector<std::string> Files;
  } cases[] = {
      {{mtPhoto, mtMovie}, {"Camera Roll/IMG_1.jpg", "Videos/Camera Roll/IMG_2.mov"}},
      {{mtPhoto}, {"Camera Roll/IMG_1.jpg"}},
  };
  for (const auto& c : cases)
    for (const bool openedBefore : {false, true}) {
      TMediaRig rig;
      TLyPhotoAlbum roll(1, "Camera Roll");
      roll.SetIsCameraRoll(true);
      TTestPhotos photos;
      WriteFile(photos.Source + "IMG_1.jpg", "picture");
      WriteFile(photos.Source + "IMG_2.mov", "movie");
      for (const char* name : {"IMG_1.jpg", "IMG_2.mov"}) {
        TLyPhoto* photo = photos.Add(name, fs::path(name).stem().string());
        if (openedBefore) {
          ASSERT_TRUE(photo->CacheImage());
        }
        photos.List(roll, photo);
      }
      auto task = rig.Make(std::move(photos.Lists), c.Kinds);
      task->fPathVideos = rig.Target + "Videos";
      ASSERT_TRUE(RunToEnd(*task));
      EXPECT_EQ(c.Files, FilesBelow(rig.Target)) << "opened before: " << openedBefore;
    }
}

// Camera-roll photos carry their file's extension in their name; the copy has it once.
TEST(MediaTransfer, APhotoNamedWithItsExtensionIsCopiedWithItOnce) {
  TMediaRig rig;
  struct TCase {
    const char* File;
    const char* Name;
  } const cases[] = {
      {"IMG_3.JPG", "IMG_3.JPG"},    // the camera roll's own name
      {"IMG_4.heic", "IMG_4.HEIC"},  // converted: the copy is a JPEG
      {"IMG_5.mov", "IMG_5.MOV"},    // a clip, any letter case
      {"my.day.jpg", "my.day"},      // a library name keeps its dots
      {"IMG_6.png", "IMG_6.JPG"},    // another extension stays part of the name
  };
  TLyPhotoAlbum roll(1, "Camera Roll");
  roll.SetIsCameraRoll(true);
  TTestPhotos photos;
  for (const TCase& c : cases) {
    WriteFile(photos.Source + c.File, c.File);
    photos.List(roll, photos.Add(c.File, c.Name));
  }
  auto task = rig.Make(std::move(photos.Lists), {mtPhoto, mtMovie});
  task->fPathVideos = rig.Target + "Videos";
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ(
      (std::vector<std::string>{"Camera Roll/IMG_3.JPG", "Camera Roll/IMG_4.jpg", "Camera Roll/IMG_6.JPG.png",
                                "Camera Roll/my.day.jpg", "Videos/Camera Roll/IMG_5.mov"}),
      FilesBelow(rig.Target));
  EXPECT_EQ("IMG_3.JPG", ReadFile(rig.Target + "Camera Roll/IMG_3.JPG"));
}

TEST(MediaTransfer, ContactsNotesAndRecordingsNumberedOnASecondExport) {
  TMediaRig rig;
  rig.Device.AddFile("/Recordings/1.m4a", "memo");
  TLyRecording memo(1, "Memo " + kEmoji);
  memo.SetFilename("/Recordings/1.m4a");
  TLyContact anna(2, "Anna " + kCjk);
  anna.SetFirstName("Anna");
  anna.SetLastName(kCjk);
  anna.AddPhoneNumber("+1 555 0100");
  anna.AddEmailAddress("anna@example.com");
  anna.SetNickname("Annie");
  anna.Image().SetData("\xFF\xD8\xFF");  // the start of a JPEG picture
  TvCard::SetClock([] { return platform::DateTime::Encode({2024, 5, 6, 7, 8, 9, 0}); });
  TLyNote note(3, "Shopping " + kCjk);
  note.SetText("Shopping<div>Milk&nbsp;&amp;&nbsp;eggs " + kEmoji + "</div>");
  for (int run = 0; run < 2; ++run) {
    TMediaTransferLists lists;
    lists.Recordings.push_back(Item<TRecordingMetaData>(mtVoiceMemo));
    lists.Recordings.back()->RecordingData = &memo;
    lists.Contacts.push_back(Item<TContactMetaData>(mtContact));
    lists.Contacts.back()->ContactData = &anna;
    lists.Notes.push_back(Item<TNoteMetaData>(mtNote));
    lists.Notes.back()->NoteData = &note;
    auto task = rig.Make(std::move(lists), {mtVoiceMemo, mtContact, mtNote});
    ASSERT_TRUE(RunToEnd(*task));
    EXPECT_EQ(1, task->GetTotalTracksTransferred());
    EXPECT_EQ(2, task->GetTotalFilesTransferred());
    EXPECT_EQ(3, task->GetTotalItemsTransferred());
  }
  EXPECT_EQ((std::vector<std::string>{"Anna " + kCjk + "(1).vcf", "Anna " + kCjk + ".vcf",
                                      "Memo " + kEmoji + "(1).m4a", "Memo " + kEmoji + ".m4a",
                                      "Shopping " + kCjk + "(1).txt", "Shopping " + kCjk + ".txt"}),
            FilesBelow(rig.Target));
  EXPECT_EQ("Shopping\r\nMilk &amp; eggs " + kEmoji + "\r\n",
            ReadFile(rig.Target + "Shopping " + kCjk + ".txt"));
  EXPECT_EQ("BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + kCjk + ";Anna;;;\r\nFN:Anna " + kCjk +
                "\r\nNICKNAME:Annie\r\nREV:2024-05-06T07:08:09Z\r\nTEL:+1 555 0100\r\n"
                "EMAIL;TYPE=INTERNET:anna@example.com\r\nPHOTO;ENCODING=b;TYPE=JPEG:\r\n /9j/\r\n"
                "END:VCARD\r\n",
            ReadFile(rig.Target + "Anna " + kCjk + ".vcf"));
  TvCard::SetClock(nullptr);
  EXPECT_EQ("memo", ReadFile(rig.Target + "Memo " + kEmoji + "(1).m4a"));
}

TEST(MediaTransfer, ContactsAndNotesGoIntoAFolderThatDoesNotExistYet) {
  TMediaRig rig;
  rig.Target += "typed/by hand/";
  TLyContact anna(2, "Anna Lee");
  anna.SetFirstName("Anna");
  anna.SetLastName("Lee");
  TLyNote note(3, "Plan");
  note.SetText("Plan");
  TMediaTransferLists lists;
  lists.Contacts.push_back(Item<TContactMetaData>(mtContact));
  lists.Contacts.back()->ContactData = &anna;
  lists.Notes.push_back(Item<TNoteMetaData>(mtNote));
  lists.Notes.back()->NoteData = &note;
  auto task = rig.Make(std::move(lists), {mtContact, mtNote});
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ((std::vector<std::string>{"Anna Lee.vcf", "Plan.txt"}), FilesBelow(rig.Target));
  EXPECT_EQ(2, task->GetTotalFilesTransferred());
}

TEST(MediaTransfer, ContactsKeepTheKindsOfTheirNumbersAndAddresses) {
  TMediaRig rig;
  TLyContact anna(2, "Anna Lee");
  anna.SetFirstName("Anna");
  anna.SetLastName("Lee");
  struct TKind {
    TLyContactLabel Label;
    const char* Line;  // the line the value is written as, with its value in place of "#"
  };
  const std::vector<TKind> phones = {
      {{lkMobile, "Mobile"}, "TEL;TYPE=VOICE,CELL:#"},
      {{lkiPhone, "iPhone"}, "TEL;TYPE=CELL:#"},
      {{lkHome, "Home"}, "TEL;TYPE=HOME:#"},
      {{lkWork, "Work"}, "TEL;TYPE=WORK:#"},
      {{lkMain, "Main"}, "TEL;TYPE=VOICE;TYPE=PREF:#"},
      {{lkHomeFax, "HomeFAX"}, "TEL;TYPE=FAX;TYPE=HOME:#"},
      {{lkWorkFax, "WorkFAX"}, "TEL;TYPE=FAX;TYPE=WORK:#"},
      {{lkOtherFax, "OtherFAX"}, "TEL;TYPE=FAX:#"},
      {{lkPager, "Pager"}, "TEL;TYPE=PAGER:#"},
      {{lkOther, "Other"}, "TEL:#"},
      {{}, "TEL:#"},
      {{lkCustom, "Bowling club"}, "item1.TEL:#\r\nitem1.X-ABLabel:Bowling club"},
  };
  const std::vector<TKind> emails = {
      {{lkHome, "Home"}, "EMAIL;TYPE=INTERNET;TYPE=HOME:#"},
      {{lkWork, "Work"}, "EMAIL;TYPE=INTERNET;TYPE=WORK:#"},
      {{lkOther, "Other"}, "EMAIL;TYPE=INTERNET:#"},
      {{lkCustom, "Old school"}, "item2.EMAIL;TYPE=INTERNET:#\r\nitem2.X-ABLabel:Old school"},
  };
  // Values sort as text: letters keep the order of the table.
  auto value = [](std::size_t AIndex, const char* ASuffix) {
    return std::string(1, char('a' + AIndex)) + ASuffix;
  };
  for (std::size_t i = 0; i < phones.size(); ++i) anna.AddPhoneNumber(value(i, "-phone"), phones[i].Label);
  for (std::size_t i = 0; i < emails.size(); ++i)
    anna.AddEmailAddress(value(i, "@example.com"), emails[i].Label);
  TMediaTransferLists lists;
  lists.Contacts.push_back(Item<TContactMetaData>(mtContact));
  lists.Contacts.back()->ContactData = &anna;
  auto task = rig.Make(std::move(lists), {mtContact});
  ASSERT_TRUE(RunToEnd(*task));
  const std::string card = ReadFile(rig.Target + "Anna Lee.vcf");
  auto expect = [&](const std::vector<TKind>& AKinds, const char* ASuffix) {
    for (std::size_t i = 0; i < AKinds.size(); ++i) {
      std::string line = AKinds[i].Line;
      line.replace(line.find('#'), 1, value(i, ASuffix));
      EXPECT_NE(card.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << card;
    }
  };
  expect(phones, "-phone");
  expect(emails, "@example.com");
}

namespace {

// Loads an address book through the contacts reader, out of a device backup, into APhone.
void LoadContacts(const fixtures::TAddressBookBuilder& ABook, TFakeLyDevice& APhone,
                  const std::shared_ptr<TRecordingDebugLog>& ALog) {
  const std::string folder = platform::Temp::CreateTempFolder("ab");
  ABook.Write(folder + "main.sqlitedb", folder + "images.sqlitedb");
  readertests::TFolderBackupDevice backup;
  fixtures::TBackupBuilder files(backup.Folder(), false);
  files.AddFile("/Library/AddressBook/AddressBook.sqlitedb", "HomeDomain",
                "Library/AddressBook/AddressBook.sqlitedb", ReadFile(folder + "main.sqlitedb"));
  files.AddFile("/Library/AddressBook/AddressBookImages.sqlitedb", "HomeDomain",
                "Library/AddressBook/AddressBookImages.sqlitedb", ReadFile(folder + "images.sqlitedb"));
  files.Write();
  fs::remove_all(folder);
  APhone.SetContactDatabase(std::make_unique<TLyContactDatabase>(ALog, nullptr, nullptr));
  TlibimobiledeviceContactDatabaseLoader(&APhone, ALog, &backup).Load(nullptr);
}

}  // namespace

// The address book names a value's label by the label's row id. Deleting a label of the user's
// own leaves a gap in the ids; the numbers whose labels come after the gap keep their kinds all
// the way into the exported card.
TEST(MediaTransfer, ContactsFromABackupKeepTheirLabelsPastADeletedOne) {
  fixtures::TAddressBookBuilder book;
  book.Labels = {"_$!<Home>!$_", "Choir", "_$!<Mobile>!$_", "_$!<Work>!$_", "Book club"};
  book.RemovedLabels = {2};  // ids left: 1 Home, 3 Mobile, 4 Work, 5 Book club
  book.Persons = {{.RowId = 1, .First = "Anna", .Last = "Lee"}};
  book.Values = {
      {.Uid = 10, .RecordId = 1, .Property = 3, .Label = int64_t{1}, .Value = "a-home"},
      {.Uid = 11, .RecordId = 1, .Property = 3, .Label = int64_t{3}, .Value = "b-mobile"},
      {.Uid = 12, .RecordId = 1, .Property = 3, .Label = int64_t{4}, .Value = "c-work"},
      {.Uid = 13, .RecordId = 1, .Property = 3, .Label = int64_t{5}, .Value = "d-club"},
      {.Uid = 14, .RecordId = 1, .Property = 3, .Label = int64_t{2}, .Value = "e-deleted"},
      {.Uid = 15, .RecordId = 1, .Property = 4, .Label = int64_t{4}, .Value = "anna@work.example"},
  };
  TMediaRig rig;
  TFakeLyDevice phone;
  LoadContacts(book, phone, rig.Log);
  TLyContact* anna = nullptr;
  ASSERT_TRUE(phone.GetContactDatabase()->Contacts()->TryGetValue(1, anna));
  TMediaTransferLists lists;
  lists.Contacts.push_back(Item<TContactMetaData>(mtContact));
  lists.Contacts.back()->ContactData = anna;
  auto task = rig.Make(std::move(lists), {mtContact});
  ASSERT_TRUE(RunToEnd(*task));
  const std::string card = ReadFile(rig.Target + "Anna Lee.vcf");
  for (const char* line : {"TEL;TYPE=HOME:a-home", "TEL;TYPE=VOICE,CELL:b-mobile", "TEL;TYPE=WORK:c-work",
                           "item1.TEL:d-club\r\nitem1.X-ABLabel:Book club", "TEL:e-deleted",
                           "EMAIL;TYPE=INTERNET;TYPE=WORK:anna@work.example"})
    EXPECT_NE(card.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line << "\n" << card;
}

// Every contact the phone lists gets a card of its own that other programs read as the phone
// holds it: cards kept by an organisation or a nickname alone (shown by that text, with no name
// parts), an organisation holding a ";", a first name alone, two shops of one name. A person with
// nothing to show it by is no contact, so it gets no card. Department and note stay out.
TEST(MediaTransfer, EveryContactOfThePhoneHasACardOfItsOwnThatOtherProgramsRead) {
  const std::string cake = "\xF0\x9F\x8E\x82";
  fixtures::TAddressBookBuilder book;
  book.Labels = {"_$!<Work>!$_"};
  book.Persons = {
      {.RowId = 1, .First = "Anna", .Last = "Lee"},
      {.RowId = 2, .Organization = "Pizza Roma"},
      {.RowId = 3, .Organization = "Pizza Roma", .Department = "Delivery", .Note = "Ring twice"},
      {.RowId = 4, .Nickname = "Nachbar"},
      {.RowId = 5, .First = "Oma " + cake},
      {.RowId = 6, .Organization = "M\xC3\xBCller & S\xC3\xB6hne; Backwaren"},
      {.RowId = 7, .Department = "Sales", .Note = "Nobody"},
  };
  book.Values = {
      {.Uid = 10, .RecordId = 2, .Property = 3, .Label = int64_t{1}, .Value = "+39 06 1"},
      {.Uid = 11, .RecordId = 3, .Property = 3, .Label = int64_t{1}, .Value = "+39 06 2"},
      {.Uid = 12, .RecordId = 7, .Property = 3, .Label = int64_t{1}, .Value = "+1 555 0199"},
  };
  TMediaRig rig;
  TFakeLyDevice phone;
  LoadContacts(book, phone, rig.Log);
  TMediaTransferLists lists;
  for (TLyContact* contact : phone.GetContactDatabase()->Contacts()->AllItems()) {
    lists.Contacts.push_back(Item<TContactMetaData>(mtContact));
    lists.Contacts.back()->ContactData = contact;
  }
  auto task = rig.Make(std::move(lists), {mtContact});
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ(6, task->GetTotalFilesTransferred());

  const char* const kProgram = R"(
import os, sys, vobject
for name in sorted(os.listdir(sys.argv[1])):
    card = vobject.readOne(open(os.path.join(sys.argv[1], name), encoding='utf-8').read())
    n = card.n.value
    parts = [n.family, n.given, n.additional, n.prefix, n.suffix]
    field = lambda key: card.contents[key][0].value if key in card.contents else None
    print(repr(name), repr(card.fn.value), parts if any(parts) else 'no N', repr(field('org')),
          repr(field('nickname')), [t.value for t in card.contents.get('tel', [])], repr(field('note')))
)";
  EXPECT_EQ(
      "'Anna Lee.vcf' 'Anna Lee' ['Lee', 'Anna', '', '', ''] None None [] None\n"
      "'M\xC3\xBCller & S\xC3\xB6hne; Backwaren.vcf' 'M\xC3\xBCller & S\xC3\xB6hne; Backwaren' no N "
      "['M\xC3\xBCller & S\xC3\xB6hne; Backwaren'] None [] None\n"
      "'Nachbar.vcf' 'Nachbar' no N None 'Nachbar' [] None\n"
      "'Oma " +
          cake + ".vcf' 'Oma " + cake + "' ['', 'Oma " + cake +
          "', '', '', ''] None None [] None\n"
          "'Pizza Roma(1).vcf' 'Pizza Roma' no N ['Pizza Roma'] None ['+39 06 2'] None\n"
          "'Pizza Roma.vcf' 'Pizza Roma' no N ['Pizza Roma'] None ['+39 06 1'] None\n",
      RunPython(kProgram, rig.Target));
  // No blank at either end of a shown name, whatever reads it.
  EXPECT_NE(ReadFile(rig.Target + "Oma " + cake + ".vcf").find("\r\nFN:Oma " + cake + "\r\n"),
            std::string::npos);
}

// A folder that cannot be made is the reason given, not the missing folder that follows from it:
// here a link to nowhere holds the folder's name (a read-only disk fails the same step).
TEST(MediaTransfer, AFolderThatCannotBeMadeIsTheReasonGiven) {
  TMediaRig rig;
  fs::create_symlink(rig.Target + "gone", rig.Target + "Band");
  TLyIdentifiableNamedEntity artist(1, "Band");
  TLyAlbum album(2, "Record");
  TLyTrack track(3, "Song");
  track.SetArtist(&artist);
  track.SetAlbum(&album);
  track.SetSourceFilename("/iTunes/a.mp3");
  rig.Device.AddFile("/iTunes/a.mp3", "Song");
  TLyContact anna(4, "Anna");
  anna.SetFirstName("Anna");
  TMediaTransferLists lists;
  lists.Tracks.push_back(Item<TTrackMetaData>(mtMusic));
  lists.Tracks.back()->TrackData = &track;
  lists.Contacts.push_back(Item<TContactMetaData>(mtContact));
  lists.Contacts.back()->ContactData = &anna;
  auto task = rig.Make(std::move(lists), {mtMusic, mtContact});
  task->fPathContacts = rig.Target + "Band/Contacts/";
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ(2, task->GetTotalItemsFailed());
  for (const std::string& reason : task->GetFailureReasons()) {
    EXPECT_NE(std::string::npos, reason.find(": Cannot create the folder " + rig.Target + "Band/")) << reason;
    EXPECT_NE(std::string::npos, reason.find(": File exists")) << reason;
  }
}

// Four tracks of one band, each in an album folder of its own.
struct TBandTracks {
  TLyIdentifiableNamedEntity Artist{1, "Band"};
  std::vector<std::unique_ptr<TLyAlbum>> Albums;
  std::vector<std::unique_ptr<TLyTrack>> Tracks;
  TMediaTransferLists Lists;

  explicit TBandTracks(TMediaRig& ARig) {
    for (const char* name : {"One", "Two", "Three", "Four"}) {
      Albums.push_back(std::make_unique<TLyAlbum>(10 + Albums.size(), std::string("Album ") + name));
      Tracks.push_back(std::make_unique<TLyTrack>(20 + Tracks.size(), name));
      Tracks.back()->SetArtist(&Artist);
      Tracks.back()->SetAlbum(Albums.back().get());
      const std::string path = std::string("/iTunes/") + name + ".mp3";
      Tracks.back()->SetSourceFilename(path);
      ARig.Device.AddFile(path, std::string("audio ") + name);
      Lists.Tracks.push_back(Item<TTrackMetaData>(mtMusic));
      Lists.Tracks.back()->TrackData = Tracks.back().get();
    }
  }
};

// A cancel leaves none of the folders the copy made empty, and every folder that was there
// before, empty or not.
TEST(MediaTransfer, ACancelledCopyRemovesTheEmptyFoldersItMadeAndNoOther) {
  TMediaRig rig;
  TBandTracks band(rig);
  fs::create_directories(rig.Target + "Band/Album Four");  // there before, empty
  fs::create_directories(rig.Target + "Elsewhere");
  auto task = rig.Make(std::move(band.Lists), {mtMusic});
  // The third track is being read, its folder made, when the user cancels.
  rig.Device.BeforeOpen = [&](int AOpen) {
    if (AOpen == 3) task->CancelTask();
  };
  ASSERT_TRUE(RunToEnd(*task));
  ASSERT_TRUE(task->GetTaskCancelled());
  EXPECT_EQ((std::vector<std::string>{"Band/Album One/One.mp3", "Band/Album Two/Two.mp3"}),
            FilesBelow(rig.Target));
  std::vector<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(rig.Target))
    if (entry.is_directory()) folders.push_back(fs::relative(entry.path(), rig.Target).string());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(
      (std::vector<std::string>{"Band", "Band/Album Four", "Band/Album One", "Band/Album Two", "Elsewhere"}),
      folders);
}

// Unplugged while the second track is read: the copy stops there, and its outcome says once that
// the device went away, then names what was not copied, without the device's own errors.
TEST(MediaTransfer, AnUnpluggedDeviceEndsTheCopyAndIsNamedOnce) {
  TMediaRig rig;
  TBandTracks band(rig);
  auto task = rig.Make(std::move(band.Lists), {mtMusic});
  rig.Device.BeforeOpen = [&](int AOpen) {
    if (AOpen < 2) return;
    rig.Device.MarkDisconnected();
    throw EReadError();
  };
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ(2, rig.Device.Opens()) << "nothing more is asked of a device that went away";
  EXPECT_EQ((std::vector<std::string>{"Band/Album One/One.mp3"}), FilesBelow(rig.Target));
  EXPECT_FALSE(fs::exists(rig.Target + "Band/Album Two"));
  EXPECT_EQ(3, task->GetTotalItemsFailed());
  EXPECT_EQ(
      "The transfer did not complete: the device was disconnected. 1 item was copied, 3 items were not.\n\n"
      "Among those not copied:\n- Two\n\nThe log has the details: /logs/DebugLog.txt",
      TransferOutcomeText(*task, "/logs/DebugLog.txt"));
}

TEST(MediaTransfer, CleaningNotes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Shopping<div>Milk&nbsp;&amp;&nbsp;eggs</div>", "Shopping\r\nMilk &amp; eggs"},
      {"<div>first</div>", "\r\nfirst"},
      {"a < b", "a < b"},
      {"  \t ", ""},
      {"one\ntwo<Br>three<hr>four", "one\r\ntwo\r\nthree\r\nfour"},
      {"keep<z>hidden</z> this<Z>x</Z>", "keep this"},
      {"open <z>never closed <b>bold</b>", "open never closed bold"},
      {"tag <b>bold</b> and < open", "tag bold and < open"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(expected, TTransferMediaToPC::CleanNoteText(text)) << text;
}

namespace {

// A conversation and the contacts its participants may match.
struct TChatFixture {
  TLyChatParticipant Number{1};
  TLyChatParticipant Friend{2};
  TLyChat Chat{3, "chat"};
  std::string Attachments = platform::Temp::CreateTempFolder("attachments");

  TChatFixture() {
    Number.SetRemoteId("+15550199");
    Friend.SetRemoteId("bob@example.com");
    WriteFile(Attachments + "IMG_1.jpg", "picture one");
    WriteFile(Attachments + "other.jpg", "picture two");
    WriteFile(Attachments + "evil", "evil");
    auto editor = Chat.Messages()->BeginUpdate();
    auto add = [&](int64_t AId, bool AFromMe, TLyChatParticipant* AWho, const std::string& AText, int AHour) {
      auto message = std::make_unique<TLyChatMessage>(AId);
      message->SetIsFromMe(AFromMe);
      message->SetParticipant(AWho);
      message->SetText(AText);
      // Hour 0 stands for midnight exactly, which shows without a time.
      message->SetTimestamp(AHour == 0 ? platform::DateTime::Encode({2016, 3, 7, 0, 0, 0, 0})
                                       : platform::DateTime::Encode({2016, 3, 7, AHour, 5, 9, 0}));
      TLyChatMessage* raw = message.get();
      editor->Add(std::move(message));
      return raw;
    };
    add(10, true, &Number, "Hello " + kCjk + " " + kEmoji, 14);
    TLyChatMessage* photo = add(11, false, &Number, "Photos", 0);
    auto attach = [&](int64_t AId, const std::string& ANoPath, const std::string& ALocal) {
      auto attachment = std::make_unique<TLyChatMessageAttachment>(AId);
      attachment->SetDeviceFilenameNoPath(ANoPath);
      attachment->SetLocalFilename(ALocal);
      photo->AddAttachment(std::move(attachment));
    };
    attach(20, "IMG_1.jpg", Attachments + "IMG_1.jpg");
    attach(21, "IMG_1.jpg", Attachments + "other.jpg");
    attach(22, "../../evil", Attachments + "evil");
    attach(23, "gone.jpg", Attachments + "missing.jpg");
    add(12, false, &Friend, "Hi \"all\"", 9);
    Chat.Messages()->EndUpdate();
  }
};

}  // namespace

TEST(MediaTransfer, ConversationWithAttachments) {
  TMediaRig rig;
  TChatFixture fixture;
  TMediaTransferLists lists;
  lists.Chats.push_back(Item<TChatMetaData>(mtChat));
  lists.Chats.back()->ChatData = &fixture.Chat;
  auto task = rig.Make(std::move(lists), {mtChat});
  task->fPathChats = rig.Target + "Chats";
  fs::create_directories(rig.Target + "Chats");
  ASSERT_TRUE(RunToEnd(*task));
  // Without contacts the participants are their remote identifiers, sorted.
  const std::string name = "+15550199,bob@example.com";
  EXPECT_EQ((std::vector<std::string>{"Chats/" + name + " attachments/.._.._evil",
                                      "Chats/" + name + " attachments/IMG_1(2).jpg",
                                      "Chats/" + name + " attachments/IMG_1.jpg", "Chats/" + name + ".txt"}),
            FilesBelow(rig.Target));
  EXPECT_EQ("picture two", ReadFile(rig.Target + "Chats/" + name + " attachments/IMG_1(2).jpg"));
  // The test runs in the C locale: its short date and long time.
  EXPECT_EQ("[03/07/16 14:05:09] You: Hello " + kCjk + " " + kEmoji +
                "\r\n[03/07/16] +15550199: Photos\r\n[03/07/16 09:05:09] bob@example.com: Hi \"all\"\r\n",
            ReadFile(rig.Target + "Chats/" + name + ".txt"));
  // Each line's date is the one the messages view shows for the message.
  const TLyChatMessageList& messages = *fixture.Chat.Messages();
  const std::string exported = ReadFile(rig.Target + "Chats/" + name + ".txt");
  for (int i = 0; i < messages.GetCount(); ++i)
    EXPECT_NE(exported.find("[" + platform::DateTime::ToLocaleText(messages.GetItems(i)->Timestamp()) + "] "),
              std::string::npos)
        << i;
  EXPECT_EQ(1, task->GetTotalFilesTransferred());
  // The attachment without a local copy is an item not copied, with its reason, while the
  // conversation itself counts as copied.
  EXPECT_EQ(1, task->GetTotalItemsFailed());
  ASSERT_EQ(1u, task->GetFailureReasons().size());
  EXPECT_EQ(0u, task->GetFailureReasons()[0].rfind("gone.jpg: ", 0)) << task->GetFailureReasons()[0];
  const std::string outcome = TransferOutcomeText(*task, "");
  EXPECT_NE(outcome.find("1 item was copied, 1 item was not"), std::string::npos) << outcome;
  EXPECT_NE(outcome.find("- gone.jpg: "), std::string::npos) << outcome;
  const auto lines = rig.Log->Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& ALine) {
    return ALine.find("gone.jpg") != std::string::npos;
  }));
  EXPECT_TRUE(rig.Log->Exceptions().empty());
}

TEST(MediaTransfer, AnAttachmentNameTakenJustBeforeTheRenameIsNotOverwritten) {
  TMediaRig rig;
  TChatFixture fixture;
  TMediaTransferLists lists;
  lists.Chats.push_back(Item<TChatMetaData>(mtChat));
  lists.Chats.back()->ChatData = &fixture.Chat;
  auto task = rig.Make(std::move(lists), {mtChat});
  task->fPathChats = rig.Target + "Chats";
  fs::create_directories(rig.Target + "Chats");
  // Another program writes the first attachment's chosen name after it was found free.
  std::vector<std::string> planted;
  task->SetBeforePlacingAttachment([&](const std::string& ATarget) {
    if (!planted.empty()) return;
    WriteFile(ATarget, "someone else's");
    planted.push_back(ATarget);
  });
  ASSERT_TRUE(RunToEnd(*task));
  const std::string folder = rig.Target + "Chats/+15550199,bob@example.com attachments/";
  ASSERT_EQ(planted, std::vector<std::string>{folder + "IMG_1.jpg"});
  EXPECT_EQ("someone else's", ReadFile(folder + "IMG_1.jpg"));
  // Both attachments still arrive, under the next free names.
  EXPECT_EQ("picture one", ReadFile(folder + "IMG_1(2).jpg"));
  EXPECT_EQ("picture two", ReadFile(folder + "IMG_1(3).jpg"));
  EXPECT_TRUE(rig.Log->Exceptions().empty());
}

namespace {

// "#!AMR\n" and 100 frames of mode 7 (12.2 kbit/s, 32 bytes each): 2 s of silence.
void WriteAmr(const std::string& AName) {
  std::string data = "#!AMR\n";
  for (int i = 0; i < 100; ++i) {
    data += char(0x3C);
    data += std::string(31, '\0');
  }
  WriteFile(AName, data);
}

// The sample rate of the first MPEG audio frame after an ID3v2 tag.
int Mp3SampleRate(const std::string& AData) {
  size_t at = 0;
  if (AData.rfind("ID3", 0) == 0 && AData.size() > 10)
    at =
        10 + ((AData[6] & 0x7F) << 21 | (AData[7] & 0x7F) << 14 | (AData[8] & 0x7F) << 7 | (AData[9] & 0x7F));
  for (; at + 3 < AData.size(); ++at) {
    const auto b1 = static_cast<unsigned char>(AData[at + 1]);
    if (static_cast<unsigned char>(AData[at]) != 0xFF || (b1 & 0xE0) != 0xE0) continue;
    const int version = (b1 >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int index = (static_cast<unsigned char>(AData[at + 2]) >> 2) & 3;
    static const int kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    return index < 3 ? kRates[version][index] : 0;
  }
  return 0;
}

struct TVoicemailFixture {
  std::string Audio = platform::Temp::CreateTempFolder("vm");
  TLyVoicemail Voicemail{1};
  TVoicemailFixture() {
    WriteAmr(Audio + "1.amr");
    Voicemail.SetDateCreated(platform::DateTime::Encode({2016, 3, 7, 14, 5, 0, 0}));
    Voicemail.SetSenderNumber("+1 555 0100");
    Voicemail.SetAudioFilenameDevice("/var/mobile/Library/Voicemail/1.amr");
    Voicemail.SetAudioFilenameLocal(Audio + "1.amr");
  }
  TMediaTransferLists Lists() {
    TMediaTransferLists lists;
    lists.Voicemails.push_back(Item<TVoicemailMetaData>(mtVoicemail));
    lists.Voicemails.back()->VoicemailData = &Voicemail;
    return lists;
  }
};

const std::string kVoicemailName = "03-07-2016 14-05 +1 555 0100";

}  // namespace

// Group chats in which only the user wrote have no participant: read from sms.db, each stays a
// conversation of its own, in the model and in the exported text, beside a chat with someone.
TEST(MediaTransfer, GroupChatsWithoutParticipantsStayApartFromReadToExport) {
  TMediaRig rig;
  fixtures::TSmsDbBuilder db;
  db.Handles = {{1, "+15550001"}};
  db.Messages = {{1, int64_t{0}, int64_t{10}, "to the first group", 1},
                 {2, int64_t{0}, int64_t{20}, "to the second group", 1},
                 {3, int64_t{1}, int64_t{30}, "from a friend"},
                 {4, int64_t{0}, int64_t{40}, "again to the first", 1}};
  db.Chats = {{1, "chat1"}, {2, "chat2"}, {3, "+15550001"}};
  db.ChatMessages = {{1, 1}, {2, 2}, {3, 3}, {1, 4}};
  const std::string file = platform::Temp::CreateTempFolder("groupchats") + "sms.db";
  db.Write(file);
  rig.Device.SetChatDatabase(std::make_unique<TLyChatDatabase>(rig.Log, nullptr, nullptr));
  TLyProgressPlacebo progress;
  TSMSLoader(&rig.Device, 10, rig.Log).Load(file, "", progress);
  fs::remove_all(fs::path(file).parent_path());

  TLyChatList& chats = *rig.Device.GetChatDatabase()->Chats();
  ASSERT_EQ(chats.GetCount(), 3);
  std::vector<std::vector<std::string>> texts;
  TMediaTransferLists lists;
  for (TLyChat* chat : chats) {
    texts.emplace_back();
    for (const TLyChatMessage* message : chat->Messages()->AllItems())
      texts.back().emplace_back(message->Text());
    lists.Chats.push_back(Item<TChatMetaData>(mtChat));
    lists.Chats.back()->ChatData = chat;
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts,
            (std::vector<std::vector<std::string>>{
                {"from a friend"}, {"to the first group", "again to the first"}, {"to the second group"}}));

  auto task = rig.Make(std::move(lists), {mtChat});
  task->fPathChats = rig.Target + "Chats";
  fs::create_directories(rig.Target + "Chats");
  ASSERT_TRUE(RunToEnd(*task));
  const std::vector<std::string> files = FilesBelow(rig.Target);
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::size_t> lines;
  for (const std::string& name : files) {
    const std::string text = ReadFile(rig.Target + name);
    lines.push_back(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    // Each file holds one conversation's messages only.
    int conversations = 0;
    for (const char* mark : {"first", "second group", "friend"})
      conversations += text.find(mark) != std::string::npos;
    EXPECT_EQ(conversations, 1) << text;
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 1, 2}));
}

TEST(MediaTransfer, VoicemailConvertedToMp3) {
  TMediaRig rig;
  TVoicemailFixture fixture;
  auto task = rig.Make(fixture.Lists(), {mtVoicemail});
  task->fPathVoicemails = rig.Target;
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ((std::vector<std::string>{kVoicemailName + ".amr", kVoicemailName + ".mp3"}),
            FilesBelow(rig.Target));
  EXPECT_EQ(ReadFile(fixture.Audio + "1.amr"), ReadFile(rig.Target + kVoicemailName + ".amr"));
  EXPECT_EQ(22050, Mp3SampleRate(ReadFile(rig.Target + kVoicemailName + ".mp3")));
  EXPECT_TRUE(rig.Log->Exceptions().empty());
  EXPECT_EQ(1, task->GetTotalItemsTransferred());
}

namespace {

// A disk without no-replace renames (exFAT, NTFS through their FUSE drivers answer the flag with
// EINVAL): the name is looked up before a plain rename. Every name a finished file is given is
// recorded, so a file placed around the destination shows.
class TDiskWithoutNoReplace : public ICopyDestinationFilesystem {
 public:
  std::set<std::string> Placed;

  int Stat(const std::string& APath, struct stat& AInfo) override {
    return ::stat(APath.c_str(), &AInfo) == 0 ? 0 : errno;
  }
  int MakeFolder(const std::string& APath) override { return ::mkdir(APath.c_str(), 0777) == 0 ? 0 : errno; }
  int Rename(const std::string& AFrom, const std::string& ATo, bool AReplace) override {
    if (!AReplace && ::access(ATo.c_str(), F_OK) == 0) return EEXIST;
    if (::rename(AFrom.c_str(), ATo.c_str()) != 0) return errno;
    Placed.insert(ATo);
    return 0;
  }
};

}  // namespace

// Attachments and the voicemail's MP3 are placed by the run's destination like every other file,
// so they arrive on a disk without no-replace renames, numbered as anywhere else.
TEST(MediaTransfer, AttachmentsAndVoicemailMp3sArePlacedByTheDestination) {
  TMediaRig rig;
  TChatFixture chat;
  TVoicemailFixture voicemail;
  TMediaTransferLists lists = voicemail.Lists();
  lists.Chats.push_back(Item<TChatMetaData>(mtChat));
  lists.Chats.back()->ChatData = &chat.Chat;
  auto task = rig.Make(std::move(lists), {mtChat, mtVoicemail});
  auto disk = std::make_shared<TDiskWithoutNoReplace>();
  task->SetDestinationFilesystem(disk);
  ASSERT_TRUE(RunToEnd(*task));
  const std::string name = "+15550199,bob@example.com";
  const std::vector<std::string> files = FilesBelow(rig.Target);
  EXPECT_EQ((std::vector<std::string>{name + " attachments/.._.._evil", name + " attachments/IMG_1(2).jpg",
                                      name + " attachments/IMG_1.jpg", name + ".txt", kVoicemailName + ".amr",
                                      kVoicemailName + ".mp3"}),
            files);
  std::set<std::string> placed;
  for (const std::string& file : disk->Placed) placed.insert(file.substr(rig.Target.size()));
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), placed);
  // Only the attachment without a local copy is not there.
  EXPECT_EQ(1, task->GetTotalItemsFailed());
  EXPECT_TRUE(task->GetNotices().empty());
}

// Neither a deep destination nor a long conversation name stops a conversation or its
// attachments: paths are as long as the disk takes, and the attachments folder's name is cut to
// what one name on disk holds.
TEST(MediaTransfer, AConversationPathLongerThanWindowsPathsIsWritten) {
  TMediaRig rig;
  TChatFixture fixture;
  std::string cjk;
  for (int i = 0; i < 45; ++i) cjk += kCjk;  // 90 characters, 270 bytes
  fixture.Number.SetRemoteId(cjk);
  std::string deep = rig.Target;
  while (deep.size() < 230) deep += std::string(40, 'd') + "/";
  fs::create_directories(deep);
  TMediaTransferLists lists;
  lists.Chats.push_back(Item<TChatMetaData>(mtChat));
  lists.Chats.back()->ChatData = &fixture.Chat;
  auto task = rig.Make(std::move(lists), {mtChat});
  task->fPathChats = deep;
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ(1, task->GetTotalFilesTransferred());
  EXPECT_EQ(1, task->GetTotalItemsFailed()) << TransferOutcomeText(*task, "");
  const std::vector<std::string> files = FilesBelow(deep);
  ASSERT_EQ(4u, files.size());
  const std::string text = files.back();
  ASSERT_EQ(".txt", text.substr(text.size() - 4));
  EXPECT_LE(text.size(), 255u);
  const std::string folder = files.front().substr(0, files.front().find('/'));
  // Cut on a whole character: within three bytes of the limit.
  EXPECT_LE(folder.size(), 255u);
  EXPECT_GT(folder.size(), 252u);
  EXPECT_EQ(" attachments", folder.substr(folder.size() - 12));
  EXPECT_EQ(0u, text.rfind(folder.substr(0, folder.size() - 12), 0));
  EXPECT_EQ("picture one", ReadFile(deep + folder + "/IMG_1.jpg"));
  EXPECT_EQ("picture two", ReadFile(deep + folder + "/IMG_1(2).jpg"));
  EXPECT_GT((deep + folder + "/IMG_1(2).jpg").size(), 259u);
}

TEST(MediaTransfer, AVoicemailThatIsAPlaylistReadsNothingElse) {
  // A ".amr" that is an HLS playlist naming another file of the user's: probed, the converter
  // would follow it and write that file's sound into the MP3.
  TVoicemailFixture fixture;
  const std::string secret = fixture.Audio + "secret.mp3";
  auto maker =
      platform::Processes::Spawn("ffmpeg", {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                            "-f", "lavfi", "-i", "sine=frequency=440:duration=1", secret});
  maker.Wait();
  ASSERT_EQ(maker.ExitCode(), 0);
  WriteFile(fixture.Audio + "1.amr",
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\n" + secret + "\n#EXT-X-ENDLIST\n");
  TMediaRig rig;
  auto task = rig.Make(fixture.Lists(), {mtVoicemail});
  task->fPathVoicemails = rig.Target;
  ASSERT_TRUE(RunToEnd(*task));
  // The copy is made; the conversion fails as for any damaged voicemail.
  EXPECT_EQ((std::vector<std::string>{kVoicemailName + ".amr"}), FilesBelow(rig.Target));
  EXPECT_EQ(0, task->GetTotalItemsFailed());
  EXPECT_EQ(1u, task->GetNotices().size());
}

// A voicemail whose MP3 cannot be made is still copied: the user is told it was, that its
// conversion failed and why (the converter's own words where it ran).
TEST(MediaTransfer, VoicemailConverterFailures) {
  TVoicemailFixture fixture;
  TVoicemailFixture damaged;
  WriteFile(damaged.Audio + "1.amr", "#!AMR\n\x3C not a frame");
  const struct {
    TVoicemailFixture& Voicemail;
    std::string Converter;
    std::string Why;
  } cases[] = {
      {fixture, "/nonexistent/ffmpeg", "spawn /nonexistent/ffmpeg: No such file or directory"},
      {damaged, "", "the converter ended with exit code "},
  };
  for (const auto& c : cases) {
    TMediaRig rig;
    auto task = rig.Make(c.Voicemail.Lists(), {mtVoicemail});
    task->fPathVoicemails = rig.Target;
    task->SetConverterProgram(c.Converter);
    ASSERT_TRUE(RunToEnd(*task));
    EXPECT_EQ((std::vector<std::string>{kVoicemailName + ".amr"}), FilesBelow(rig.Target));
    EXPECT_EQ(ReadFile(c.Voicemail.Audio + "1.amr"), ReadFile(rig.Target + kVoicemailName + ".amr"));
    EXPECT_EQ(0, task->GetTotalItemsFailed());
    const std::string text = TransferOutcomeText(*task, "/logs/DebugLog.txt");
    EXPECT_NE(std::string::npos, text.find("The transfer completed: 1 item was copied.")) << text;
    EXPECT_NE(std::string::npos,
              text.find("- " + kVoicemailName +
                        ".amr: the voicemail was copied; its conversion to MP3 failed: " + c.Why))
        << text;
  }
  {  // the converter's last complaint is the reason given
    TMediaRig rig;
    auto task = rig.Make(damaged.Lists(), {mtVoicemail});
    task->fPathVoicemails = rig.Target;
    ASSERT_TRUE(RunToEnd(*task));
    ASSERT_EQ(1u, task->GetNotices().size());
    const std::string notice = task->GetNotices().front();
    // ffmpeg's exit code for undecodable input differs between its versions.
    const std::size_t code = notice.find("the converter ended with exit code ");
    ASSERT_NE(std::string::npos, code) << notice;
    const std::size_t colon = notice.find(": ", code);
    ASSERT_NE(std::string::npos, colon) << notice;
    EXPECT_GT(notice.size(), colon + 2) << "the converter's own words follow: " << notice;
    EXPECT_EQ(std::string::npos, notice.find('\n')) << notice;
  }
  {  // an existing MP3 is kept
    TMediaRig rig;
    WriteFile(rig.Target + kVoicemailName + ".mp3", "earlier");
    auto task = rig.Make(fixture.Lists(), {mtVoicemail});
    task->fPathVoicemails = rig.Target;
    ASSERT_TRUE(RunToEnd(*task));
    EXPECT_EQ("earlier", ReadFile(rig.Target + kVoicemailName + ".mp3"));
    EXPECT_TRUE(fs::exists(rig.Target + kVoicemailName + ".amr"));
  }
  {  // a cancel during the conversion stops the converter; nothing half-written stays
    TMediaRig rig;
    const std::string tools = platform::Temp::CreateTempFolder("tools");
    // The input is the argument after "-i", wherever the converter's other options put it.
    WriteFile(tools + "slow",
              "#!/bin/sh\n"
              "while [ $# -gt 0 ]; do\n"
              "  if [ \"$1\" = -i ] && [ $# -gt 1 ]; then input=\"$2\"; fi\n"
              "  shift\n"
              "done\n"
              "touch \"${input#file:}.started\"\n"
              "exec sleep 60\n");
    ::chmod((tools + "slow").c_str(), 0755);
    auto task = rig.Make(fixture.Lists(), {mtVoicemail});
    task->fPathVoicemails = rig.Target;
    task->SetConverterProgram(tools + "slow");
    // However the block is left, a failed assertion included, the task is stopped and has ended
    // before the rig and the fixture it uses go.
    struct TStopTask {
      TTransferMediaToPC& Task;
      ~TStopTask() {
        Task.CancelTask();
        platform::MainThread::WaitUntil([&] { return Task.GetTaskFinished(); }, std::chrono::seconds(60));
      }
    } stop{*task};
    task->StartTask();
    ASSERT_TRUE(platform::MainThread::WaitUntil(
        [&] { return fs::exists(rig.Target + kVoicemailName + ".amr.started"); }, std::chrono::seconds(20)));
    const auto cancelled = std::chrono::steady_clock::now();
    task->CancelTask();
    ASSERT_TRUE(
        platform::MainThread::WaitUntil([&] { return task->GetTaskFinished(); }, std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
    EXPECT_EQ((std::vector<std::string>{kVoicemailName + ".amr", kVoicemailName + ".amr.started"}),
              FilesBelow(rig.Target));
    EXPECT_TRUE(rig.Log->Exceptions().empty());  // a cancel is no failure
    EXPECT_EQ(0, task->GetTotalItemsFailed());
  }
}
