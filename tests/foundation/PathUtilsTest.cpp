/*
 * Tests the path helpers against a throwaway home folder: user folder names derived from HOME and
 * the desktop's user-dirs list, symlink shortcuts, private temporary files and folders, the
 * pluggable folder picker, and splitting file names and extensions. The fixture saves HOME and the
 * two XDG variables, points HOME at a new temp folder and unsets the other two. TearDown then
 * restores each variable to its saved value or removes it, so tests cannot leak environment into
 * one another. Folder results are compared in their trailing-slash form.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "foundation/PathUtils.h"
#include "platform/TempFiles.h"

namespace fs = std::filesystem;

namespace {

// A home folder of its own for each test; the environment is put back afterwards.
class PathUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* value = std::getenv(name);
      // nullopt records that the variable was unset, so TearDown removes it rather than setting it
      // to an empty string.
      fSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fHome = platform::Temp::CreateTempFolder("home");
    setenv("HOME", fHome.c_str(), 1);
    // Unset so the helpers fall back to the defaults under HOME, which the expected
    // ".local/share/" and ".config/" results rely on.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : fSaved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  std::string fHome;  // with "/"
  std::vector<std::pair<std::string, std::optional<std::string>>> fSaved;
};

}  // namespace

TEST_F(PathUtilsTest, UserFoldersAreNamedButNotMade) {
  EXPECT_EQ(GetProfilePath(), fHome);
  EXPECT_EQ(GetCurrentUserLocalAppDataPath(), fHome + ".local/share/");
  EXPECT_EQ(GetCurrentUserAppDataPath(), fHome + ".config/");
  // Expected to come back empty even with the create flag set; the Def variant returns the given
  // fallback instead.
  EXPECT_EQ(GetSpecialFolder(CSIDL_PROGRAM_FILES_COMMON, true), "");
  EXPECT_EQ(GetSpecialFolderDef(CSIDL_PROGRAM_FILES_COMMON, "/fallback/"), "/fallback/");
  // The path passes through GetLongPath unchanged, space included.
  EXPECT_EQ(GetLongPath("/a/b c"), "/a/b c");

  // Without user folders configured, and with the desktop's own list (music and documents set,
  // pictures left at the home itself, which means none).
  struct TCase {
    const char* Name;
    const char* UserDirs;
    std::string Music, Pictures, Documents;
  };
  // In the list case, pictures set to "$HOME/" falls back to documents, so Pictures expects
  // "Papers/". In the no-list case, all three folders fall back to "Documents/".
  const TCase cases[] = {
      {"no list", nullptr, "Documents/", "Documents/", "Documents/"},
      {"the desktop's list",
       "XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_PICTURES_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
       "XDG_VIDEOS_DIR=\"$HOME/Films\"\n",
       "Tunes/", "Papers/", "Papers/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.UserDirs) {
      // The file is written only when the second case runs, so the no-list case must come first,
      // while the file is still absent.
      fs::create_directories(fHome + ".config");
      std::ofstream(fHome + ".config/user-dirs.dirs") << c.UserDirs;
    }
    std::set<std::string> before;
    // Snapshot of the home's entries, compared after the calls to show that the getters create
    // nothing.
    for (const auto& entry : fs::directory_iterator(fHome)) before.insert(entry.path().filename().string());

    EXPECT_EQ(GetMyDocumentsPath(), fHome + c.Documents);
    EXPECT_EQ(GetMusicPath(), fHome + c.Music);
    EXPECT_EQ(GetPicturesPath(), fHome + c.Pictures);
    // Videos come from the list's XDG_VIDEOS_DIR when the list is present, and otherwise fall back
    // to documents.
    EXPECT_EQ(GetVideosPath(), fHome + (c.UserDirs ? "Films/" : "Documents/"));
    // Sub-folders sit below music or documents as resolved in this case; for example, with the
    // list, Podcasts is fHome + "Tunes/Podcasts/".
    const std::pair<std::string, std::string> below[] = {
        {GetPodcastsPath(), c.Music + "Podcasts/"},
        {GetAudioBooksPath(), c.Music + "Audiobooks/"},
        {GetRingtonesPath(), c.Music + "Ringtones/"},
        {GetVoiceMemosPath(), c.Music + "Voicememos/"},
        {GetVoicemailsPath(), c.Music + "Voicemails/"},
        {GetNotesPath(), c.Documents + "Notes/"},
        {GetContactVCardsPath(), c.Documents + "Contact VCards/"},
        {GetChatsPath(), c.Documents + "Chats/"}};
    for (const auto& [path, expected] : below) EXPECT_EQ(path, fHome + expected);

    // Nothing was made in the home, no folder and no "My ..." link.
    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator(fHome)) after.insert(entry.path().filename().string());
    EXPECT_EQ(before, after);
    // The resolved documents folder, "Documents/" or "Papers/", is named but never made.
    EXPECT_FALSE(fs::exists(fHome + c.Documents));
  }
}

TEST_F(PathUtilsTest, CreateShortcutReplacesAndReportsFailure) {
  const std::string link = fHome + "link";
  // The second call onto an existing link succeeds and repoints it rather than failing because the
  // name is taken.
  EXPECT_TRUE(CreateShortcut(link, "/first"));
  EXPECT_TRUE(CreateShortcut(link, "/second"));
  EXPECT_EQ(fs::read_symlink(link), fs::path("/second"));
  // The parent folder is missing: CreateShortcut reports false, while the Unhandled variant throws
  // std::system_error for the same call.
  EXPECT_FALSE(CreateShortcut(fHome + "missing/link", "/x"));
  EXPECT_THROW(CreateShortcutUnhandled(fHome + "missing/link", "/x"), std::system_error);
  // Only the one link is left in the home; the failed calls created no parent folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(fHome), fs::directory_iterator()), 1);
}

TEST_F(PathUtilsTest, TempFilesAreExclusiveAndPrivate) {
  const std::string privateFolder = platform::Temp::GetPrivateTempFolder();
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    // Each kept file must exist in the private temp folder with the prefix "db", a ".tmp"
    // extension and owner-only read and write; 50 calls must give 50 distinct names.
    const std::string kept = GetTempFile("", "db", true);
    EXPECT_EQ(kept.rfind(privateFolder + "db", 0), 0u) << kept;
    EXPECT_EQ(fs::path(kept).extension(), ".tmp");
    EXPECT_TRUE(fs::is_regular_file(kept));
    // Masking with perms::all drops the type and special bits, so only the rwx bits are compared.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    names.insert(kept);
  }
  EXPECT_EQ(names.size(), 50u);

  // Not kept: the name is free for a file, a folder or companion files of the caller.
  const std::string dropped = GetTempFile("", "", false);
  EXPECT_EQ(dropped.rfind(privateFolder, 0), 0u);
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::create_directory(dropped));

  const std::string nested = fHome + "a/b/";
  // The folder a/b/ does not exist beforehand, yet the file appears in it, and the given ".png"
  // takes the place of ".tmp".
  const std::string inFolder = GetTempFile(nested, "x", true, ".png");
  EXPECT_EQ(inFolder.rfind(nested + "x", 0), 0u);
  EXPECT_EQ(fs::path(inFolder).extension(), ".png");
  EXPECT_TRUE(fs::exists(inFolder));
}

TEST_F(PathUtilsTest, TempDirectoryIsNamedByAGuid) {
  const std::string a = GetTempDirectory();
  const std::string b = GetTempDirectory();
  EXPECT_NE(a, b);
  // "{8-4-4-4-12}" upper-case hexadecimal, a random (version 4) GUID.
  const std::string name = fs::path(a).parent_path().filename().string();
  // 38 = 2 braces + 32 hex digits + 4 dashes.
  ASSERT_EQ(name.size(), 38u) << a;
  EXPECT_EQ(name.front(), '{');
  EXPECT_EQ(name.back(), '}');
  for (size_t i = 1; i < 37; ++i) {
    // With the opening brace at 0, the dashes fall after groups of 8, 4, 4 and 4 digits: at 9, 14,
    // 19 and 24.
    if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ(name[i], '-') << a;
    else
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(name[i])) || (name[i] >= 'A' && name[i] <= 'F'))
          << a;
  }
  // Index 15 is the first digit of the third group, where the version digit sits.
  EXPECT_EQ(name[15], '4');
  EXPECT_EQ(a.rfind(platform::Temp::GetPrivateTempFolder(), 0), 0u);
  EXPECT_TRUE(fs::is_directory(a));
  // owner_all is 0700: only the owner may read, write or enter the folder.
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(GetTempPath().back(), '/');
}

TEST_F(PathUtilsTest, GetDirectoryUsesTheInstalledPicker) {
  std::string folder = "/start";
  // With no picker installed, GetDirectory returns false and leaves the folder unchanged.
  EXPECT_FALSE(GetDirectory(nullptr, folder, "Pick"));
  EXPECT_EQ(folder, "/start");

  std::string seenStart, seenTitle;
  SetDirectoryPicker([&](void*, std::string& ADirectory, const std::string& ATitle) {
    seenStart = ADirectory;
    seenTitle = ATitle;
    ADirectory = "/chosen/folder";
    return true;
  });
  EXPECT_TRUE(GetDirectory(nullptr, folder, "Pick a folder"));
  // The picker's answer gains a trailing slash, and the picker was given the start folder and
  // title exactly as passed.
  EXPECT_EQ(folder, "/chosen/folder/");
  EXPECT_EQ(seenStart, "/start");
  EXPECT_EQ(seenTitle, "Pick a folder");

  SetDirectoryPicker([](void*, std::string& ADirectory, const std::string&) {
    ADirectory = "/ignored";
    return false;
  });
  // When the picker returns false, whatever it wrote into the folder is discarded and the earlier
  // value stays.
  EXPECT_FALSE(GetDirectory(nullptr, folder, "Pick"));
  EXPECT_EQ(folder, "/chosen/folder/");
  // Uninstalled so that later tests start with no picker, which the first check here depends on.
  SetDirectoryPicker(nullptr);
}

TEST(PathPartsTest, NameAndExtensionComeFromTheLastElement) {
  struct TCase {
    const char* Path;
    const char* Name;
    const char* Ext;
    const char* Changed;  // the extension replaced by ".jpg"
  };
  // ".hidden" counts entirely as the extension, so changing it leaves "/tmp/.jpg". A dot in a
  // folder name is ignored, and "trailing." has "." as its extension.
  for (const TCase& c :
       std::vector<TCase>{{"/music/song.mp3", "song.mp3", ".mp3", "/music/song.jpg"},
                          {"song.tar.M4A", "song.tar.M4A", ".M4A", "song.tar.jpg"},
                          {"/music/no extension", "no extension", "", "/music/no extension.jpg"},
                          {"/music.d/track", "track", "", "/music.d/track.jpg"},
                          {"/tmp/.hidden", ".hidden", ".hidden", "/tmp/.jpg"},
                          {"trailing.", "trailing.", ".", "trailing.jpg"},
                          {"/folder/", "", "", "/folder/.jpg"},
                          {"", "", "", ".jpg"}}) {
    EXPECT_EQ(ExtractPathName(c.Path), c.Name) << c.Path;
    EXPECT_EQ(ExtractPathExt(c.Path), c.Ext) << c.Path;
    EXPECT_EQ(ChangePathExt(c.Path, ".jpg"), c.Changed) << c.Path;
  }
  // An empty new extension simply strips the old one.
  EXPECT_EQ(ChangePathExt("/chats/Anna.html", ""), "/chats/Anna");
}
