/*
 * Checks platform helpers that depend on the environment and the file system. These cover special
 * folders under XDG variables, the private temp folder and its files, and removing folders left by
 * processes that have ended. They also cover the table that maps requested library names and the
 * check for whether a library exists. Several tests set environment variables such as XDG_*, HOME,
 * TMPDIR and LD_LIBRARY_PATH, and some restore the old values before returning.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/DynamicLibraries.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(Folders, XdgFoldersAndFallbacks) {
  const std::string root = Temp::CreateTempFolder("xdg");
  // root ends with a slash, and an absolute XDG_DATA_HOME is used as given with a slash appended.
  setenv("XDG_DATA_HOME", (root + "data").c_str(), 1);
  // A relative value is ignored, so RoamingAppData falls back to $HOME/.config, as 677 checks.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", root.c_str(), 1);
  // With true the folder is created, as 676 checks.
  EXPECT_EQ(Folders::GetSpecialFolder(Folders::TSpecialFolder::LocalAppData, true), root + "data/");
  EXPECT_TRUE(fs::is_directory(root + "data"));
  EXPECT_EQ(Folders::GetSpecialFolder(Folders::TSpecialFolder::RoamingAppData, false), root + ".config/");
  // A folder with no equivalent here yields an empty string.
  EXPECT_EQ(Folders::GetSpecialFolder(Folders::TSpecialFolder::ProgramFilesCommon, true), "");
  // Music is empty while user-dirs.dirs does not exist.
  EXPECT_EQ(Folders::GetSpecialFolder(Folders::TSpecialFolder::Music, true), "");
  fs::create_directories(root + ".config");
  {
    std::FILE* f = std::fopen((root + ".config/user-dirs.dirs").c_str(), "w");
    // Values may start with $HOME; Videos pointing at $HOME itself yields an empty string at 687.
    std::fputs("XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(Folders::GetSpecialFolder(Folders::TSpecialFolder::Music, true), root + "Tunes/");
  EXPECT_EQ(Folders::GetSpecialFolder(Folders::TSpecialFolder::Videos, true), "");
  // The program folder is the parent of the program path with a trailing slash.
  EXPECT_EQ(Folders::GetProgramFolder(), fs::path(Folders::GetProgramPath()).parent_path().string() + "/");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Temp, PrivateFolderIsOwnerOnlyAndFilesAreUnique) {
  const std::string folder = Temp::GetPrivateTempFolder();
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // Only the owner may read, write or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    const std::string file = Temp::CreateTempFile(".sqlitedb");
    // rfind with position 0 is a prefix test: each file lies inside the private folder.
    EXPECT_EQ(file.rfind(folder, 0), 0u);
    EXPECT_EQ(fs::path(file).extension(), ".sqlitedb");
    EXPECT_TRUE(fs::exists(file));
    names.insert(file);
  }
  // 200 files give 200 distinct names.
  EXPECT_EQ(names.size(), 200u);
  const std::string sub = Temp::CreateTempFolder("pkg");
  EXPECT_TRUE(fs::is_directory(sub));
  // The third argument names a subfolder that does not exist yet, and the file is placed under it.
  const std::string inSub = Temp::CreateTempFile(".txt", "x", sub + "deeper/");
  EXPECT_EQ(inSub.rfind(sub + "deeper/", 0), 0u);
}

TEST(Temp, RemovedFolderIsRemadeOnNextUse) {
  const std::string before = Temp::GetPrivateTempFolder();
  Temp::RemovePrivateTempFolder();
  EXPECT_FALSE(fs::exists(before));
  // The next call makes the folder again.
  EXPECT_TRUE(fs::is_directory(Temp::GetPrivateTempFolder()));
}

// A number no process runs under now: that of a child that has ended and been reaped.
pid_t EndedProcessId() {
  // /bin/true is spawned and then reaped by waitpid, so the returned id no longer belongs to a
  // live child.
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  char* envp[] = {nullptr};
  EXPECT_EQ(posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp), 0);
  EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
  return pid;
}

// A process killed with SIGKILL cannot remove its folder; a later start removes what such
// processes left, and nothing else.
TEST(Temp, FoldersLeftByEndedProcessesAreRemovedOnlyThose) {
  // A fresh folder from mkdtemp, with TMPDIR pointing at it, confines RemoveLeftPrivateFolders to
  // this test's entries.
  std::string temp = Folders::GetTempPath() + "lytmpdir-XXXXXX";
  ASSERT_NE(mkdtemp(temp.data()), nullptr);
  temp += "/";
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", temp.c_str(), 1);
  const std::string ended = std::to_string(EndedProcessId());
  // Matches "lyrabox-<pid>-" plus six characters, with a nested subfolder and a file that removal
  // has to handle.
  const std::string left = temp + "lyrabox-" + ended + "-a1B2c3";
  fs::create_directories(left + "/sub");
  std::ofstream(left + "/sub/file") << "left";
  const std::string empty = temp + "lyrabox-" + ended + "-Zz9Yy8";
  fs::create_directory(empty);
  // Kept: a running process's and this one's, names not of this pattern, a link (its target untouched), a
  // file.
  const std::string running = temp + "lyrabox-" + std::to_string(getppid()) + "-qwerty";
  const std::string target = temp + "target/";
  fs::create_directory(target);
  std::ofstream(target + "keep") << "keep";
  // Kept besides that one: this process's own folder, the runtime folder, a five-character suffix,
  // a pid followed by 'x', an empty pid, and a different prefix.
  const std::vector<std::string> kept = {running,
                                         temp + "lyrabox-" + std::to_string(getpid()) + "-ownabc",
                                         temp + "lyrabox-runtime-" + std::to_string(geteuid()),
                                         temp + "lyrabox-" + ended + "-short",
                                         temp + "lyrabox-" + ended + "x-abcdef",
                                         temp + "lyrabox--abcdef",
                                         temp + "other-" + ended + "-abcdef"};
  for (const std::string& folder : kept) fs::create_directory(folder);
  fs::create_directory_symlink(target, temp + "lyrabox-" + ended + "-link00");
  std::ofstream(temp + "lyrabox-" + ended + "-file00") << "a file";

  // Only the two folders of the ended process count: the full one and the empty one.
  EXPECT_EQ(Temp::RemoveLeftPrivateFolders(), 2);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(empty));
  for (const std::string& folder : kept) EXPECT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_TRUE(fs::is_symlink(temp + "lyrabox-" + ended + "-link00"));
  EXPECT_TRUE(fs::exists(target + "keep"));
  EXPECT_TRUE(fs::exists(temp + "lyrabox-" + ended + "-file00"));
  // A second pass finds nothing more to remove.
  EXPECT_EQ(Temp::RemoveLeftPrivateFolders(), 0);

  saved ? setenv("TMPDIR", savedValue.c_str(), 1) : unsetenv("TMPDIR");
  fs::remove_all(temp);
}

TEST(Libraries, TableMapsRequestedNamesToDebianLibraries) {
  // The table lookup ignores case: "SQLITE3.DLL" resolves here and "sqlite3.dll" loads at 779.
  EXPECT_EQ(Libraries::ResolveLibraryName("SQLITE3.DLL"), "libsqlite3.so.0");
  // A name not in the table is returned unchanged.
  EXPECT_EQ(Libraries::ResolveLibraryName("/opt/own/libx.so"), "/opt/own/libx.so");
  std::string error;
  void* sqlite = Libraries::LoadLibrary("sqlite3.dll", error);
  ASSERT_NE(sqlite, nullptr) << error;
  EXPECT_NE(Libraries::GetProcAddress(sqlite, "sqlite3_libversion"), nullptr);
  EXPECT_EQ(Libraries::GetProcAddress(sqlite, "no_such_routine"), nullptr);
  Libraries::FreeLibrary(sqlite);
  // This name loads nothing and is reported as unavailable.
  EXPECT_EQ(Libraries::LoadLibrary("QTMLClient.dll", error), nullptr);
  EXPECT_TRUE(Libraries::IsUnavailableLibrary("QTMLClient.dll"));
  EXPECT_EQ(Libraries::LoadLibrary("libdoesnotexist.so.9", error), nullptr);
  // The error text names the library that was not found.
  EXPECT_NE(error.find("libdoesnotexist"), std::string::npos);
}

TEST(Libraries, ExistsAnswersAsLoadingWouldWithoutLoading) {
  // Names of the table, found or not as the loader finds them (the media libraries are not
  // loaded here: unloading them again leaves what they allocate on loading behind).
  for (const char* name : {"sqlite3.dll", "libdoesnotexist.so.9", "QTMLClient.dll"}) {
    SCOPED_TRACE(name);
    std::string error;
    void* handle = Libraries::LoadLibrary(name, error);
    // LibraryExists must agree with whether LoadLibrary returned a handle.
    EXPECT_EQ(Libraries::LibraryExists(name), handle != nullptr);
    Libraries::FreeLibrary(handle);
  }
  // These are answered without loading them.
  EXPECT_TRUE(Libraries::LibraryExists("avcodec-59.dll"));
  EXPECT_TRUE(Libraries::LibraryExists("SDL2.dll"));
  // A folder of LD_LIBRARY_PATH counts; a file there that is no library of this word size does not.
  const std::string folder = Temp::CreateTempFolder("libs");
  std::string error;
  void* sqlite = Libraries::LoadLibrary("sqlite3.dll", error);
  ASSERT_NE(sqlite, nullptr) << error;
  Dl_info info{};
  // dladdr gives the file the loaded sqlite came from, so a real shared object of this word size
  // can be copied.
  ASSERT_NE(dladdr(Libraries::GetProcAddress(sqlite, "sqlite3_libversion"), &info), 0);
  fs::copy_file(info.dli_fname, folder + "libmadeup.so.1");
  Libraries::FreeLibrary(sqlite);
  { std::ofstream(folder + "libtext.so.1") << "not a library"; }
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string saved = before ? before : "";
  // The entry that does not exist is passed over and the search goes on to folder.
  setenv("LD_LIBRARY_PATH", ("/nowhere:" + folder).c_str(), 1);
  EXPECT_TRUE(Libraries::LibraryExists("libmadeup.so.1"));
  // A file with a library name but no library inside does not count.
  EXPECT_FALSE(Libraries::LibraryExists("libtext.so.1"));
  before ? setenv("LD_LIBRARY_PATH", saved.c_str(), 1) : unsetenv("LD_LIBRARY_PATH");
  // Once LD_LIBRARY_PATH is restored the bare name is not found, while the full path at 819 still
  // is.
  EXPECT_FALSE(Libraries::LibraryExists("libmadeup.so.1"));
  EXPECT_TRUE(Libraries::LibraryExists(folder + "libmadeup.so.1"));
  EXPECT_FALSE(Libraries::LibraryExists(folder + "libtext.so.1"));
  fs::remove_all(folder);
}
