// Playable copies: the neighbour walk of each list kind, the copy's life, cancel and failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "media/IPlayableCopyProgress.h"
#include "media/LyPlayableDeviceFile.h"
#include "media/LyPlayableLocalVoicemailFile.h"
#include "media/LyPlayablePhotoAlbumFile.h"
#include "media/LyPlayablePlaylistFile.h"
#include "model/LyContact.h"
#include "platform/Abort.h"
#include "platform/DateTimeUtils.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Only .mp3 and .mp4 count as playable, so the .txt and .jpg entries in the tests are neighbours
// the walk must step over. PlayFile does nothing.
class TMp3Player : public ILyMediaPlayer {
 public:
  bool IsPlayableFileType(const std::string& AExtension) override {
    return AExtension == ".mp3" || AExtension == ".mp4";
  }
  void PlayFile(std::shared_ptr<ILyPlayableFile>, bool) override {}
};

// A copy window whose Cancel the test presses before the copy starts, recording what it shows.
class TScriptedWindow : public IPlayableCopyProgressWindow {
 public:
  // Outlives each window. It counts Show and Close calls and keeps the task and item text last
  // passed to the window maker.
  struct TLog {
    int Shown = 0, Closed = 0;
    std::string Task, Item;
  };
  class TProgress : public TLyProgressPlacebo {
   public:
    // Reports the flag fixed when the window was made, so a cancelling window cancels from the
    // first check.
    bool Cancelled() override { return fCancel; }
    bool fCancel = false;
  };
  // ACancel is copied here, so fCancelNext as it stands when the maker runs decides that copy's
  // fate; changing it later does not affect windows already made.
  TScriptedWindow(TLog& ALog, bool ACancel) : fLog(ALog) { fProgress->fCancel = ACancel; }
  std::shared_ptr<ILyProgress> Progress() override { return fProgress; }
  void Show() override { ++fLog.Shown; }
  void HandleMessages() override {}
  void Close() override { ++fLog.Closed; }

 private:
  TLog& fLog;
  // Held by shared_ptr so Progress hands out the same object each time.
  std::shared_ptr<TProgress> fProgress = std::make_shared<TProgress>();
};

class PlayableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each copy that asks for a progress window gets a new TScriptedWindow logging into
    // fWindowLog. The lambda captures this, so TearDown clears the maker before the fixture is
    // destroyed.
    SetPlayableCopyProgressWindowMaker([this](const std::string& ATask, const std::string& AItem) {
      fWindowLog.Task = ATask;
      fWindowLog.Item = AItem;
      return std::make_unique<TScriptedWindow>(fWindowLog, fCancelNext);
    });
  }
  void TearDown() override { SetPlayableCopyProgressWindowMaker(nullptr); }

  // The files of a device folder, as the tree lists them.
  void Folder(const std::vector<std::pair<std::string, std::string>>& AFiles) {
    // Each file goes onto the fake device and its path info into fFiles in the given order, so an
    // index into fFiles is the file's position in AFiles.
    for (const auto& [name, content] : AFiles) {
      fDevice.AddFile("/Music/" + name, content);
      fFiles.Add(fDevice.GetPathInfo("/Music/" + name));
    }
  }
  // Files of the private temp folder that are playable copies.
  static std::set<std::string> Copies() {
    std::set<std::string> result;
    // rfind at position 0 is a starts-with test on "ly". Tests compare against a set taken before
    // they act, so copies made earlier do not disturb the comparison.
    for (const auto& entry : fs::directory_iterator(platform::Temp::GetPrivateTempFolder()))
      if (entry.path().filename().string().rfind("ly", 0) == 0 && entry.is_regular_file())
        result.insert(entry.path().string());
    return result;
  }

  TMp3Player fPlayer;
  TFakeLyDevice fDevice;
  TLyPathInfoList fFiles;
  TScriptedWindow::TLog fWindowLog;
  bool fCancelNext = false;
};

TEST_F(PlayableFiles, DeviceFolderStepsOverUnplayableFilesBothWays) {
  Folder({{"A.mp3", "aaa"}, {"B.txt", "bbb"}, {"C.mp3", "ccc"}});
  // Index 2 is C.mp3. Construction copies it at once through one progress window, which is shown
  // and closed once.
  auto c = std::make_shared<TLyPlayableDeviceFile>(&fPlayer, &fDevice, &fFiles, 2, "");
  EXPECT_EQ(c->GetTitle(), "C.mp3");
  EXPECT_EQ(fs::path(c->GetFilename()).extension(), ".mp3");
  EXPECT_EQ(ReadAll(c->GetFilename()), "ccc");
  EXPECT_EQ(fWindowLog.Task, "Downloading File");
  EXPECT_EQ(fWindowLog.Item, "/Music/C.mp3");
  EXPECT_EQ(fWindowLog.Shown, 1);
  EXPECT_EQ(fWindowLog.Closed, 1);

  // Next from C wraps past the end to A.mp3.
  EXPECT_EQ(c->Next()->GetTitle(), "A.mp3");
  // A fresh object at index 2 is used so Previous starts from C: it skips B.txt to reach A, and
  // A's Next skips B.txt again to reach C.
  auto c2 = std::make_shared<TLyPlayableDeviceFile>(&fPlayer, &fDevice, &fFiles, 2, "");
  auto a = c2->Previous();
  EXPECT_EQ(ReadAll(a->GetFilename()), "aaa");
  EXPECT_EQ(a->Next()->GetTitle(), "C.mp3");
}

TEST_F(PlayableFiles, SinglePlayableItemStepsOntoItselfWithAFreshCopy) {
  Folder({{"note.txt", "x"}, {"only.mp3", "one"}});
  auto only = std::make_shared<TLyPlayableDeviceFile>(&fPlayer, &fDevice, &fFiles, 1, "");
  // With one playable item, each direction wraps back onto that item. Next makes a new copy with
  // its own file name and the same contents.
  auto again = only->Next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetTitle(), "only.mp3");
  EXPECT_NE(again->GetFilename(), only->GetFilename());
  EXPECT_EQ(ReadAll(again->GetFilename()), "one");
  EXPECT_EQ(only->Previous()->GetTitle(), "only.mp3");
}

TEST_F(PlayableFiles, NoPlayableNeighbourGivesNone) {
  Folder({{"a.txt", "x"}, {"b.txt", "y"}});
  // Index 0 is itself unplayable, and with no playable item anywhere both directions give nullptr.
  auto file = std::make_shared<TLyPlayableDeviceFile>(&fPlayer, &fDevice, &fFiles, 0, "");
  EXPECT_EQ(file->Next(), nullptr);
  EXPECT_EQ(file->Previous(), nullptr);
}

TEST_F(PlayableFiles, LastReferenceDeletesTheCopy) {
  Folder({{"A.mp3", "aaa"}});
  const auto before = Copies();
  std::string name;
  {
    auto file = std::make_shared<TLyPlayableDeviceFile>(&fPlayer, &fDevice, &fFiles, 0, "");
    name = file->GetFilename();
    std::shared_ptr<ILyPlayableFile> second = file;
    // The copy lives while any shared_ptr holds the object. After file.reset(), second still holds
    // it, so the file stays; it goes when second leaves the block.
    file.reset();
    EXPECT_TRUE(fs::exists(name));
  }
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(Copies(), before);
}

TEST_F(PlayableFiles, CancelledOrFailedCopyMakesNothingAndLeavesNoFile) {
  Folder({{"A.mp3", "aaa"}, {"B.mp3", "bbb"}});
  const auto before = Copies();
  // A cancelled window makes the constructor throw EAbort. The window is still closed and no copy
  // file stays behind.
  fCancelNext = true;
  EXPECT_THROW(TLyPlayableDeviceFile(&fPlayer, &fDevice, &fFiles, 0, ""), EAbort);
  EXPECT_EQ(Copies(), before);
  EXPECT_EQ(fWindowLog.Closed, 1);

  fCancelNext = false;
  // Removing B's backing file makes its copy fail, and that failure also leaves no file.
  fs::remove(fDevice.LocalPathOf("/Music/B.mp3"));
  EXPECT_ANY_THROW(TLyPlayableDeviceFile(&fPlayer, &fDevice, &fFiles, 1, ""));
  EXPECT_EQ(Copies(), before);

  // A cancel on the way to the neighbour reaches the caller of Next.
  auto a = std::make_shared<TLyPlayableDeviceFile>(&fPlayer, &fDevice, &fFiles, 0, "");
  // B is put back so Next from A has a playable neighbour to copy. That copy's window cancels, and
  // the EAbort comes out of Next.
  fDevice.AddFile("/Music/B.mp3", "bbb");
  fCancelNext = true;
  EXPECT_THROW(a->Next(), EAbort);
}

TEST_F(PlayableFiles, NeighbourSearchTakesAShrunkListBackIntoRange) {
  Folder({{"A.mp3", "a"}, {"B.mp3", "b"}, {"C.mp3", "c"}});
  TLyPathInfoList shrinking;
  for (int i = 0; i < 3; ++i) shrinking.Add(fFiles.Items(i));
  auto c = std::make_shared<TLyPlayableDeviceFile>(&fPlayer, &fDevice, &shrinking, 2, "");
  // After c is made at index 2, the list shrinks to one entry. Next brings the position back into
  // range and finds A; once the list is empty, Previous gives nullptr.
  shrinking.Clear();
  shrinking.Add(fFiles.Items(0));
  auto next = c->Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->GetTitle(), "A.mp3");
  shrinking.Clear();
  EXPECT_EQ(c->Previous(), nullptr);
}

TEST_F(PlayableFiles, PlaylistWalksOnlyTheEntriesThatPassTheSearch) {
  TLyMusicDatabase database(std::make_shared<TRecordingDebugLog>(), nullptr, nullptr);
  TLyPlaylist playlist(1, "Mix");
  std::vector<std::unique_ptr<TLyTrack>> tracks;
  const std::vector<std::string> names = {"Blue Song", "Red Song", "Blue Tune", "Green Song"};
  auto editor = playlist.Items()->BeginUpdate();
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto track = std::make_unique<TLyTrack>(static_cast<int64_t>(i + 1), names[i]);
    // Each track's device file contains the track's own name, so ReadAll shows which track was
    // copied.
    track->SetSourceFilename("/iTunes_Control/Music/F00/T" + std::to_string(i) + ".mp3");
    fDevice.AddFile(track->SourceFilename(), names[i]);
    editor->Add(std::make_unique<TLyPlaylistItem>(track.get(), static_cast<int32_t>(i)));
    tracks.push_back(std::move(track));
  }
  playlist.Items()->EndUpdate();
  playlist.Items()->SetFilter("blue");
  // The filter keeps the two names containing Blue, despite the lower-case filter text. The walk
  // uses only these two: Blue Tune's Next wraps to Blue Song.
  ASSERT_EQ(playlist.Items()->GetCount(), 2);

  auto first = std::make_shared<TLyPlayablePlaylistFile>(&fPlayer, &fDevice, &playlist, 0);
  EXPECT_EQ(first->GetTitle(), "Blue Song");
  EXPECT_EQ(ReadAll(first->GetFilename()), "Blue Song");
  // MountedPath is empty once the copy is done.
  EXPECT_EQ(fDevice.MountedPath(), "");
  auto second = first->Next();
  EXPECT_EQ(second->GetTitle(), "Blue Tune");
  EXPECT_EQ(second->Next()->GetTitle(), "Blue Song");
}

// CacheImage does nothing unless fFail is set, when it throws; the cache file is the path given at
// construction.
class TFileCacher : public ILyPhotoCacher {
 public:
  explicit TFileCacher(std::string AFile) : fFile(std::move(AFile)) {}
  void CacheImage() override {
    if (fFail) throw std::runtime_error("gone");
  }
  std::string GetCacheFilename() override { return fFile; }
  bool fFail = false;

 private:
  std::string fFile;
};

TEST_F(PlayableFiles, AlbumStepsOnlyOntoCachedVideos) {
  const std::string folder = platform::Temp::CreateTempFolder("cache");
  // Each photo's file contains its own name and is cached only when ACache is set.
  auto photo = [&](int64_t AId, const std::string& AName, bool ACache) {
    std::ofstream(folder + AName) << AName;
    auto result = std::make_unique<TLyPhoto>(AId, AName, std::make_shared<TFileCacher>(folder + AName));
    if (ACache) result->CacheImage();
    return result;
  };
  // v1 is a cached video, p2 a cached picture, and v3 an uncached video.
  auto v1 = photo(1, "v1.mp4", true), p2 = photo(2, "p2.jpg", true), v3 = photo(3, "v3.mp4", false);
  TLyPhotoAlbum album(1, "Camera Roll");
  album.AddItem(v1.get());
  album.AddItem(p2.get());
  album.AddItem(v3.get());

  auto current = std::make_shared<TLyPlayablePhotoAlbumFile>(&fPlayer, &fDevice, &album, 0);
  EXPECT_EQ(ReadAll(current->GetFilename()), "v1.mp4");
  // v3 is not cached yet: the only other video is skipped, v1 comes again.
  EXPECT_EQ(current->Next()->GetTitle(), "v1.mp4");
  EXPECT_EQ(current->Previous()->GetTitle(), "v1.mp4");

  // Made directly, an uncached video is cached first; then it takes part in the walk.
  auto third = std::make_shared<TLyPlayablePhotoAlbumFile>(&fPlayer, &fDevice, &album, 2);
  EXPECT_EQ(ReadAll(third->GetFilename()), "v3.mp4");
  EXPECT_EQ(third->Previous()->GetTitle(), "v1.mp4");
  // The walk moved the object's own position onto v1, so the next step back is v3.
  EXPECT_EQ(third->Previous()->GetTitle(), "v3.mp4");
}

TEST_F(PlayableFiles, AlbumWithoutCachedVideoGivesNoneAndAFailedCacheRaises) {
  const std::string folder = platform::Temp::CreateTempFolder("cache");
  std::ofstream(folder + "p.jpg") << "p";
  TLyPhoto picture(1, "p.jpg", std::make_shared<TFileCacher>(folder + "p.jpg"));
  picture.CacheImage();
  auto cacher = std::make_shared<TFileCacher>(folder + "v.mp4");
  cacher->fFail = true;
  TLyPhoto video(2, "v.mp4", cacher);
  TLyPhotoAlbum album(1, "A");
  album.AddItem(&picture);
  album.AddItem(&video);

  // Index 0 is the picture; construction there succeeds, but Next finds no cached playable item
  // and gives nullptr.
  auto current = std::make_shared<TLyPlayablePhotoAlbumFile>(&fPlayer, &fDevice, &album, 0);
  EXPECT_EQ(current->Next(), nullptr);
  const auto before = Copies();
  // Construction at the video index caches it first; the cacher throws std::runtime_error, which
  // escapes without leaving a copy file.
  EXPECT_THROW(TLyPlayablePhotoAlbumFile(&fPlayer, &fDevice, &album, 1), std::runtime_error);
  EXPECT_EQ(Copies(), before);
}

TEST_F(PlayableFiles, VoicemailTitleNamesTheKnownContactAndStepsRound) {
  const std::string folder = platform::Temp::CreateTempFolder("vm");
  auto contacts =
      std::make_unique<TLyContactDatabase>(std::make_shared<TRecordingDebugLog>(), nullptr, nullptr);
  {
    auto editor = contacts->Contacts()->BeginUpdate();
    // A single known contact. The first voicemail's sender number differs in format from the
    // contact's stored number, yet the title uses the contact's name; the second sender is
    // unknown, so its raw number is shown.
    auto contact = std::make_unique<TLyContact>(1, "Ann Lee");
    contact->SetFirstName("Ann");
    contact->SetLastName("Lee");
    contact->AddPhoneNumber("+44 20 7946 0018");
    editor->Add(std::move(contact));
    contacts->Contacts()->EndUpdate();
  }
  fDevice.SetContactDatabase(std::move(contacts));

  TLyVoicemailList list;
  const TDateTime when = platform::DateTime::Encode({2026, 3, 5, 14, 30, 0, 0});
  {
    auto editor = list.BeginUpdate();
    for (int i = 0; i < 2; ++i) {
      auto voicemail = std::make_unique<TLyVoicemail>(i + 1);
      voicemail->SetDateCreated(when);
      voicemail->SetSenderNumber(i == 0 ? "442079460018" : "5550100");
      std::ofstream(folder + std::to_string(i) + ".amr") << "vm" << i;
      voicemail->SetAudioFilenameLocal(folder + std::to_string(i) + ".amr");
      editor->Add(std::move(voicemail));
    }
    list.EndUpdate();
  }
  // A local voicemail is copied without a progress window, keeping the .amr extension.
  TLyPlayableLocalVoicemailFile first(&fDevice, &list, 0);
  EXPECT_EQ(first.GetTitle(), platform::DateTime::ToLocaleText(when) + " - Ann Lee");
  EXPECT_EQ(fs::path(first.GetFilename()).extension(), ".amr");
  EXPECT_EQ(ReadAll(first.GetFilename()), "vm0");
  EXPECT_EQ(fWindowLog.Shown, 0);  // no window for a local copy

  auto second = first.Next();
  EXPECT_EQ(second->GetTitle(), platform::DateTime::ToLocaleText(when) + " - 5550100");
  // Next from the second voicemail wraps to the first; a fresh object at index 0 steps back around
  // to the second.
  EXPECT_EQ(second->Next()->GetTitle(), first.GetTitle());
  TLyPlayableLocalVoicemailFile again(&fDevice, &list, 0);
  EXPECT_EQ(again.Previous()->GetTitle(), second->GetTitle());

  // A missing sound file raises instead of giving an object over nothing.
  fs::remove(folder + "1.amr");
  // With 1.amr removed, construction at index 1 throws.
  EXPECT_ANY_THROW(TLyPlayableLocalVoicemailFile(&fDevice, &list, 1));
}

}  // namespace
