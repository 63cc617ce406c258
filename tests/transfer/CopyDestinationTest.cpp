#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "foundation/Streams.h"
#include "media/MediaFileDataExtractor.h"
#include "model/LyMusicDatabase.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "transfer/CopyDestination.h"
#include "transfer/TransferMediaToPC.h"
#include "transfer/TransferTestSupport.h"

using namespace transfer_test;
namespace fs = std::filesystem;

namespace {

// A destination disk as the copy sees it, over a real folder: one that folds case (exFAT, FAT,
// NTFS without POSIX names) finds a name under any case and keeps one file for all; one that
// refuses characters answers AError for a name holding one, as the FUSE drivers do.
class TDiskAs : public ICopyDestinationFilesystem {
 public:
  bool FoldsCase = false;
  std::string RefusedCharacters;  // ASCII, each refused
  std::string RefusedText;        // refused wherever it appears in a name
  int RefusedError = EINVAL;

  int Stat(const std::string& APath, struct stat& AInfo) override {
    return ::stat(Resolve(APath).c_str(), &AInfo) == 0 ? 0 : errno;
  }
  int MakeFolder(const std::string& APath) override {
    if (Refuses(APath)) return RefusedError;
    const std::string real = Resolve(APath);
    if (::access(real.c_str(), F_OK) == 0) return EEXIST;
    return ::mkdir(real.c_str(), 0777) == 0 ? 0 : errno;
  }
  int Rename(const std::string& AFrom, const std::string& ATo, bool AReplace) override {
    if (Refuses(ATo)) return RefusedError;
    const std::string real = Resolve(ATo);
    if (::access(real.c_str(), F_OK) == 0) {
      if (!AReplace) return EEXIST;
      ::unlink(real.c_str());
    }
    const std::string target = Resolve(ATo.substr(0, ATo.rfind('/'))) + ATo.substr(ATo.rfind('/'));
    return ::rename(Resolve(AFrom).c_str(), target.c_str()) == 0 ? 0 : errno;
  }

 private:
  bool Refuses(const std::string& APath) const {
    const std::string name = APath.substr(APath.rfind('/') + 1);
    return name.find_first_of(RefusedCharacters) != std::string::npos ||
           (!RefusedText.empty() && name.find(RefusedText) != std::string::npos);
  }
  // The entry a name finds: under any case where the disk folds case.
  std::string Resolve(const std::string& APath) const {
    if (!FoldsCase || APath.empty()) return APath;
    std::string real;
    std::size_t start = 1;
    while (start <= APath.size()) {
      std::size_t end = APath.find('/', start);
      if (end == std::string::npos) end = APath.size();
      const std::string name = APath.substr(start, end - start);
      std::string found = name;
      if (!name.empty() && ::access((real + "/" + name).c_str(), F_OK) != 0)
        if (DIR* folder = ::opendir((real.empty() ? std::string("/") : real).c_str())) {
          while (const dirent* entry = ::readdir(folder))
            if (platform::Text::SameTextFolded(entry->d_name, name)) found = entry->d_name;
          ::closedir(folder);
        }
      if (!name.empty()) real += "/" + found;
      start = end + 1;
    }
    return APath.back() == '/' ? real + "/" : real;
  }
};

struct TDiskKind {
  const char* Name;
  bool FoldsCase;
  std::string Refused;
  int RefusedError;
};

const TDiskKind kExt4{"case-sensitive", false, "", 0};
const TDiskKind kExFat{"case-folding", true, "\\:*?\"<>|", ENOENT};
const TDiskKind kNtfs{"refusing", false, "\\:*?\"<>|", EINVAL};

// Tracks as a library holds them: a two-disc album with the same titles on both discs, titles
// that differ only by case, characters Windows disks refuse and an album name of 300 bytes.
struct TLibrary {
  TFakeLyDevice Device;
  std::vector<std::unique_ptr<TLyIdentifiableNamedEntity>> Artists;
  std::vector<std::unique_ptr<TLyAlbum>> Albums;
  std::vector<std::unique_ptr<TLyTrack>> Tracks;
  std::set<std::string> Contents;

  TLibrary() {
    const std::string longAlbum = "Symphonie Nr. 9 " + std::string(284, 'x');
    const struct {
      std::string Artist, Album, Title;
    } tracks[] = {
        {"Band", "Double", "Intro"},
        {"Band", "Double", "Hit Song"},
        {"Band", "Double", "Intro"},
        {"Band", "Double", "Hit Song"},
        {"Twins", "Case", "Track"},
        {"Twins", "Case", "track"},
        {"Twins", "Case", "TRACK"},
        {"Twins", "Case",
         "\xC3\x87"
         "a va"},
        {"Twins", "Case",
         "\xC3\xA7"
         "a va"},
        {"AC/DC", "Live...", "Back: In Black?"},
        {"Orchestra", longAlbum, "I"},
        {"Orchestra", longAlbum, std::string(90, 'm')},
    };
    for (const auto& t : tracks) {
      Artists.push_back(std::make_unique<TLyIdentifiableNamedEntity>(Artists.size() + 1, t.Artist));
      // Both discs of the two-disc album carry its one name.
      Albums.push_back(std::make_unique<TLyAlbum>(Albums.size() + 100, t.Album));
      Tracks.push_back(std::make_unique<TLyTrack>(Tracks.size() + 200, t.Title));
      TLyTrack& track = *Tracks.back();
      track.SetArtist(Artists.back().get());
      track.SetAlbum(Albums.back().get());
      const std::string source = "/iTunes/F" + std::to_string(Tracks.size()) + ".mp3";
      track.SetSourceFilename(source);
      const std::string content = "recording " + std::to_string(Tracks.size()) + " " + t.Title;
      Device.AddFile(source, content);
      Contents.insert(content);
    }
  }
  TMediaTransferLists Lists() const {
    TMediaTransferLists lists;
    for (const auto& track : Tracks) {
      lists.Tracks.push_back(std::make_unique<TTrackMetaData>());
      lists.Tracks.back()->MediaType = mtMusic;
      lists.Tracks.back()->TrackData = track.get();
    }
    return lists;
  }
};

std::vector<std::string> FilesUnder(const std::string& AFolder) {
  std::vector<std::string> files;
  for (const std::string& file : FilesBelow(AFolder))
    if (file.find("/.ly") == std::string::npos) files.push_back(file);
  return files;
}

}  // namespace

// Every track lands in a file of its own, on every kind of disk, and a second run of the same
// download copies nothing twice and replaces nothing: the counts are the files on the disk.
TEST(CopyDestination, EveryTrackOfOneCopyGetsAFileOfItsOwn) {
  for (const TDiskKind& kind : {kExt4, kExFat, kNtfs}) {
    SCOPED_TRACE(kind.Name);
    TLibrary library;
    const std::string target = platform::Temp::CreateTempFolder("copyto");
    auto disk = std::make_shared<TDiskAs>();
    disk->FoldsCase = kind.FoldsCase;
    disk->RefusedCharacters = kind.Refused;
    disk->RefusedError = kind.RefusedError;
    auto log = std::make_shared<TRecordingDebugLog>();
    auto run = [&] {
      auto task = std::make_shared<TTransferMediaToPC>(
          &library.Device, log, std::make_shared<TFixedOptions>(), nullptr, library.Lists(), target);
      task->fMediaTypes = {mtMusic};
      task->SetDestinationFilesystem(disk);
      EXPECT_TRUE(RunToEnd(*task));
      return task;
    };

    const auto first = run();
    const std::vector<std::string> files = FilesUnder(target);
    const auto tracks = static_cast<int64_t>(library.Tracks.size());
    EXPECT_EQ(0, first->GetTotalItemsFailed()) << TransferOutcomeText(*first, "");
    EXPECT_EQ(tracks, first->GetTotalTracksTransferred());
    ASSERT_EQ(static_cast<std::size_t>(tracks), files.size());
    std::set<std::string> contents;
    std::set<std::string> folded;
    for (const std::string& file : files) {
      contents.insert(ReadFile(target + file));
      folded.insert(platform::Text::FoldCase(file));
    }
    EXPECT_EQ(library.Contents, contents) << "every recording is on the disk, byte for byte";
    if (kind.FoldsCase) {
      EXPECT_EQ(files.size(), folded.size()) << "no two names the disk takes for one";
    }
    // The discs' equal titles are numbered; the case twins too where the disk folds case.
    EXPECT_TRUE(fs::exists(target + "Band/Double/Intro.mp3"));
    EXPECT_TRUE(fs::exists(target + "Band/Double/Intro(1).mp3"));
    EXPECT_TRUE(fs::exists(target + (kind.FoldsCase ? "Twins/Case/TRACK(2).mp3" : "Twins/Case/TRACK.mp3")));
    // One album, one folder, its name cut to 255 bytes.
    std::set<std::string> orchestra;
    for (const std::string& file : files)
      if (file.rfind("Orchestra/", 0) == 0) orchestra.insert(file.substr(0, file.rfind('/')));
    ASSERT_EQ(1u, orchestra.size());
    EXPECT_EQ(255u, orchestra.begin()->size() - std::string("Orchestra/").size());

    const auto second = run();
    EXPECT_EQ(files, FilesUnder(target));
    EXPECT_EQ(0, second->GetTotalTracksTransferred());
    EXPECT_EQ(tracks, second->GetTotalItemsSkipped());
    std::set<std::string> again;
    for (const std::string& file : files) again.insert(ReadFile(target + file));
    EXPECT_EQ(contents, again);
  }
}

namespace {

// Recordings that share a name, each a tagged MP3 on the device: the two discs of one album (the
// same titles and track numbers, lengths a second apart), and two titles a disk that folds case
// takes for one name.
struct TSharedNames {
  TFakeLyDevice Device;
  TLyIdentifiableNamedEntity Band{1, "Band"}, Twins{2, "Twins"};
  TLyAlbum Double{3, "Double"}, Case{4, "Case"};
  std::vector<std::unique_ptr<TLyTrack>> Tracks;
  // Each recording's bytes, and what the test calls it.
  std::map<std::string, std::string> Labels;

  explicit TSharedNames(IMediaFileTagExtractor& ATags) {
    const std::string folder = platform::Temp::CreateTempFolder("shared");
    const struct {
      TLyIdentifiableNamedEntity* Artist;
      TLyAlbum* Album;
      std::string Title;
      int Track, Disc, Seconds;
    } recordings[] = {
        {&Band, &Double, "Intro", 1, 1, 2}, {&Band, &Double, "Encore", 9, 1, 3},
        {&Band, &Double, "Intro", 1, 2, 3}, {&Band, &Double, "Encore", 9, 2, 2},
        {&Twins, &Case, "Hello", 1, 0, 2},  {&Twins, &Case, "hello", 2, 0, 2},
    };
    for (const auto& r : recordings) {
      const std::string file = folder + std::to_string(Tracks.size()) + ".mp3";
      std::vector<std::pair<std::string, std::string>> tags{{"title", r.Title},
                                                            {"artist", r.Artist->Name()},
                                                            {"album", r.Album->Name()},
                                                            {"track", std::to_string(r.Track)}};
      if (r.Disc > 0) tags.emplace_back("disc", std::to_string(r.Disc) + "/2");
      MakeMp3(file, r.Seconds, 128, tags);
      Tracks.push_back(std::make_unique<TLyTrack>(Tracks.size() + 10, r.Title));
      TLyTrack& track = *Tracks.back();
      track.SetArtist(r.Artist);
      track.SetAlbum(r.Album);
      track.SetDiscTrackNumber(r.Track);
      track.SetAlbumDiscNumber(r.Disc);
      // The device's database holds what the file holds.
      EXPECT_TRUE(ATags.LoadMediaFile(file));
      track.SetDurationInMs(static_cast<int32_t>(ATags.GetDurationInMs()));
      track.SetBitRate(ATags.GetBitRate());
      track.SetSourceFilename("/iTunes/F" + std::to_string(Tracks.size()) + ".mp3");
      Device.AddFile(track.SourceFilename(), ReadFile(file));
      Labels[ReadFile(file)] = r.Title + (r.Disc > 0 ? " of disc " + std::to_string(r.Disc) : std::string());
    }
  }
  // What AFile holds, by its label.
  std::string LabelOf(const std::string& AFile) const {
    const auto label = Labels.find(ReadFile(AFile));
    return label == Labels.end() ? "something else" : label->second;
  }
  TMediaTransferLists Lists(const std::vector<int>& AOrder) const {
    TMediaTransferLists lists;
    for (const int index : AOrder) {
      lists.Tracks.push_back(std::make_unique<TTrackMetaData>());
      lists.Tracks.back()->MediaType = mtMusic;
      lists.Tracks.back()->TrackData = Tracks[static_cast<std::size_t>(index)].get();
    }
    return lists;
  }
};

}  // namespace

// Copies of recordings that share a name, into one folder, in either order and in several runs:
// no recording replaces or hides another, each is on the disk exactly once, and a copy repeated
// leaves every file as it is.
TEST(CopyDestination, RecordingsOfOneNameAreEachKeptWhateverTheOrderAndTheRuns) {
  static TAudioGenieMediaFileDataExtractor extractor;
  TSharedNames library(*extractor.GetTagExtractor());
  const std::vector<int> all{0, 1, 2, 3, 4, 5}, reversed{5, 4, 3, 2, 1, 0};
  const struct {
    const char* Name;
    std::vector<std::vector<int>> Runs;
  } scenarios[] = {
      {"all, then all sorted the other way, then all again", {all, reversed, all}},
      {"disc 1 and one twin, then disc 2 and the other, then all the other way",
       {{0, 1, 4}, {2, 3, 5}, reversed}},
  };
  for (const TDiskKind& kind : {kExt4, kExFat, kNtfs})
    for (const auto& scenario : scenarios) {
      SCOPED_TRACE(std::string(kind.Name) + ": " + scenario.Name);
      const std::string target = platform::Temp::CreateTempFolder("copyto");
      auto disk = std::make_shared<TDiskAs>();
      disk->FoldsCase = kind.FoldsCase;
      disk->RefusedCharacters = kind.Refused;
      disk->RefusedError = kind.RefusedError;
      std::map<std::string, std::string> before;
      int64_t copied = 0;
      for (const auto& run : scenario.Runs) {
        auto task = std::make_shared<TTransferMediaToPC>(
            &library.Device, std::make_shared<TRecordingDebugLog>(), std::make_shared<TFixedOptions>(),
            extractor.GetTagExtractor(), library.Lists(run), target);
        task->fMediaTypes = {mtMusic};
        task->SetDestinationFilesystem(disk);
        ASSERT_TRUE(RunToEnd(*task));
        EXPECT_EQ(0, task->GetTotalItemsFailed()) << TransferOutcomeText(*task, "");
        std::map<std::string, std::string> after;
        for (const std::string& file : FilesUnder(target)) after[file] = library.LabelOf(target + file);
        // What was on the disk stays as it was: nothing replaced, nothing removed.
        for (const auto& [file, content] : before) EXPECT_EQ(content, after[file]) << file;
        EXPECT_EQ(static_cast<int64_t>(after.size() - before.size()), task->GetTotalTracksTransferred());
        EXPECT_EQ(static_cast<int64_t>(run.size()) - task->GetTotalTracksTransferred(),
                  task->GetTotalItemsSkipped());
        copied += task->GetTotalTracksTransferred();
        before = std::move(after);
      }
      std::multiset<std::string> labels, expected;
      for (const auto& [file, label] : before) labels.insert(label);
      for (const auto& [content, label] : library.Labels) expected.insert(label);
      EXPECT_EQ(expected, labels) << "every recording on the disk exactly once";
      EXPECT_EQ(6, copied);
      EXPECT_TRUE(before.count(kind.FoldsCase ? "Twins/Case/hello(1).mp3" : "Twins/Case/hello.mp3"));
    }
}

// A track listed twice (twice in a playlist) is one recording: one file, the second listing
// counted as there.
TEST(CopyDestination, ATrackListedTwiceIsCopiedOnce) {
  TLibrary library;
  const std::string target = platform::Temp::CreateTempFolder("copyto");
  TMediaTransferLists lists;
  for (int i = 0; i < 2; ++i) {
    lists.Tracks.push_back(std::make_unique<TTrackMetaData>());
    lists.Tracks.back()->MediaType = mtMusic;
    lists.Tracks.back()->TrackData = library.Tracks.front().get();
  }
  auto task = std::make_shared<TTransferMediaToPC>(&library.Device, std::make_shared<TRecordingDebugLog>(),
                                                   std::make_shared<TFixedOptions>(), nullptr,
                                                   std::move(lists), target);
  task->fMediaTypes = {mtMusic};
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ((std::vector<std::string>{"Band/Double/Intro.mp3"}), FilesUnder(target));
  EXPECT_EQ(1, task->GetTotalTracksTransferred());
  EXPECT_EQ(1, task->GetTotalItemsSkipped());
  EXPECT_EQ(target + "Band/Double/Intro.mp3", task->Lists().Tracks[1]->TargetFilename);
}

// A folder name the destination refuses is made with the refused characters replaced, and said
// in the log; a name it refuses for a rule of its own fails that item with a true reason, named
// in the closing box.
TEST(CopyDestination, RefusedNamesAreReplacedOrNamedWithTheirReason) {
  TLibrary library;
  const std::string base = platform::Temp::CreateTempFolder("copyto");
  auto disk = std::make_shared<TDiskAs>();
  disk->FoldsCase = true;
  // "?" as the user typed it in the destination; "\xC3\xA7" a rule no replacement mends.
  disk->RefusedCharacters = "?";
  disk->RefusedText = "\xC3\xA7";
  disk->RefusedError = ENOENT;
  auto log = std::make_shared<TRecordingDebugLog>();
  auto task = std::make_shared<TTransferMediaToPC>(&library.Device, log, std::make_shared<TFixedOptions>(),
                                                   nullptr, library.Lists(), base + "Music?");
  task->fMediaTypes = {mtMusic};
  task->SetDestinationFilesystem(disk);
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_TRUE(fs::is_directory(base + "Music_/Band/Double"));
  const auto lines = log->Lines();
  EXPECT_NE(lines.end(),
            std::find(lines.begin(), lines.end(),
                      "Transfer: the destination does not allow the folder name \"Music?\"; made "
                      "\"Music_\" in its place"));
  EXPECT_EQ(1, task->GetTotalItemsFailed());
  EXPECT_EQ(static_cast<int64_t>(library.Tracks.size()) - 1, task->GetTotalTracksTransferred());
  EXPECT_EQ(static_cast<std::size_t>(task->GetTotalTracksTransferred()), FilesUnder(base).size());
  const std::string box = TransferOutcomeText(*task, "");
  EXPECT_NE(std::string::npos,
            box.find("\xC3\xA7"
                     "a va: The destination's file system does not allow the name \"\xC3\xA7"
                     "a va(1).mp3\"."))
      << box;
}

// What a copy cut short left (its hidden part file) goes at the next copy into that folder; a
// part file someone is still writing stays.
TEST(CopyDestination, TheNextCopyRemovesWhatACutShortCopyLeft) {
  const std::string folder = platform::Temp::CreateTempFolder("copyto");
  const std::string left = folder + ".ly0123456789ab.part";
  WriteFile(left, std::string(4096, 'p'));
  TSiblingTempFile writing(folder);
  WriteFile(folder + ".lyzz.part", "not one of ours");

  TCopyDestination destination;
  destination.Visit(folder);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(writing.Name()));
  EXPECT_TRUE(fs::exists(folder + ".lyzz.part"));
}

TEST(CopyDestination, RefusedCharactersReplaced) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AC\\DC: \"Live\" <*> | ?", "AC_DC_ _Live_ ___ _ _"},
      {"Live...", "Live___"},
      {"Trailing. ", "Trailing__"},
      {"Intro.mp3", "Intro.mp3"},
      {"Tab\there", "Tab_here"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(expected, TLyFilenameBuilder::ReplaceRefusedCharacters(name)) << name;
}

namespace {

// A disk pulled (or unmounted) during the copy: from the moment it goes, the chosen folder's path
// answers as the empty mount point left on the computer's own disk (another device), while the
// folders and files below it stay where they were, so that anything still written there shows.
class TPulledDisk : public TDiskAs {
 public:
  std::string Root;      // the chosen folder, without trailing "/"
  int PullAtPlace = -1;  // pulled once this many files were placed
  int PullAtMake = -1;   // pulled while this folder is made (1: the first)
  bool Pulled = false;
  std::set<std::string> AtPull;  // what was below the root when it went

  int Stat(const std::string& APath, struct stat& AInfo) override {
    const int error = TDiskAs::Stat(APath, AInfo);
    if (Pulled && error == 0 && APath == Root) AInfo.st_dev ^= 1;
    return error;
  }
  int MakeFolder(const std::string& APath) override {
    if (++fMade == PullAtMake) Pull();
    return TDiskAs::MakeFolder(APath);
  }
  int Rename(const std::string& AFrom, const std::string& ATo, bool AReplace) override {
    const int error = TDiskAs::Rename(AFrom, ATo, AReplace);
    if (error == 0 && ++fPlaced == PullAtPlace) Pull();
    return error;
  }

 private:
  void Pull() {
    Pulled = true;
    AtPull = Tree();
  }

 public:
  std::set<std::string> Tree() const {
    std::set<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(Root))
      if (entry.path().filename().string().rfind(".ly", 0) != 0) tree.insert(entry.path().string());
    return tree;
  }

 private:
  int fMade = 0;
  int fPlaced = 0;
};

}  // namespace

// Whether the disk goes between two tracks or while a folder is made, nothing more is written
// below the chosen folder, and every track not copied counts as not copied, for that one reason.
TEST(CopyDestination, ADestinationThatGoesAwayStopsTheCopy) {
  struct TCase {
    const char* Name;
    int PullAtPlace, PullAtMake;
    int64_t Copied;
  };
  // The first two tracks make Band/Double/, the third and fourth go into it.
  for (const TCase& c : {TCase{"between two tracks", 3, -1, 3}, TCase{"while a folder is made", -1, 4, 4}}) {
    SCOPED_TRACE(c.Name);
    TLibrary library;
    const std::string target = platform::Temp::CreateTempFolder("copyto");
    auto disk = std::make_shared<TPulledDisk>();
    disk->Root = target.substr(0, target.size() - 1);
    disk->PullAtPlace = c.PullAtPlace;
    disk->PullAtMake = c.PullAtMake;
    auto task = std::make_shared<TTransferMediaToPC>(&library.Device, std::make_shared<TRecordingDebugLog>(),
                                                     std::make_shared<TFixedOptions>(), nullptr,
                                                     library.Lists(), target);
    task->fMediaTypes = {mtMusic};
    task->SetDestinationFilesystem(disk);
    ASSERT_TRUE(RunToEnd(*task));
    ASSERT_TRUE(disk->Pulled);
    // Empty folders of the copy's own may go at its end; nothing is added.
    const std::set<std::string> after = disk->Tree();
    EXPECT_TRUE(std::includes(disk->AtPull.begin(), disk->AtPull.end(), after.begin(), after.end()))
        << "nothing is written once the disk went";
    const auto tracks = static_cast<int64_t>(library.Tracks.size());
    EXPECT_EQ(c.Copied, task->GetTotalTracksTransferred());
    EXPECT_EQ(tracks - c.Copied, task->GetTotalItemsFailed());
    EXPECT_EQ(tracks, task->GetTotalItemsTransferred());
    EXPECT_EQ(std::vector<std::string>{"The destination " + disk->Root + " is no longer there."},
              task->GetFailureReasons());
    // That one reason is every failure's.
    const std::string box = TransferOutcomeText(*task, "");
    EXPECT_NE(std::string::npos, box.find("were not.\n\nReasons:\n- The destination ")) << box;
  }
}
