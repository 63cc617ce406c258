#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "foundation/LyProgress.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

void Write(const std::string& AFile, const std::string& AText) {
  std::ofstream(AFile, std::ios::binary) << AText;
}

mode_t Mode(const std::string& AFile) {
  struct stat st {};
  ::lstat(AFile.c_str(), &st);
  return st.st_mode & 07777;
}

// Makes a file that cannot be removed: immutable for root, else in a folder without write
// permission. Undone by the destructor.
class TUndeletable {
 public:
  explicit TUndeletable(const std::string& AFolder) : fFolder(AFolder), fFile(AFolder + "locked") {
    Write(fFile, "x");
    if (::geteuid() == 0) {
      const int fd = ::open(fFile.c_str(), O_RDONLY);
      int flags = 0;
      fOk = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
            (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
      if (fd >= 0) ::close(fd);
      fImmutable = fOk;
    } else {
      fOk = ::chmod(fFolder.c_str(), 0555) == 0;
    }
  }
  ~TUndeletable() {
    if (fImmutable) {
      const int fd = ::open(fFile.c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    } else {
      ::chmod(fFolder.c_str(), 0755);
    }
  }
  bool Ok() const { return fOk; }
  const std::string& File() const { return fFile; }

 private:
  std::string fFolder, fFile;
  bool fOk = false, fImmutable = false;
};

class TRecordingProgress : public TLyProgressPlacebo {
 public:
  bool Cancelled() override { return fCancelAfter >= 0 && fSteps >= fCancelAfter; }
  void SetProgressDeterminate(int32_t AMax) override {
    fMax = AMax;
    ++fDeterminateCalls;
  }
  void StepProgress() override { ++fSteps; }
  int fCancelAfter = -1;
  int32_t fMax = -1;
  int fDeterminateCalls = 0;
  int fSteps = 0;
};

}  // namespace

TEST(IOUtils, SafeFileAndDirectoryExists) {
  const std::string folder = platform::Temp::CreateTempFolder("exists");
  Write(folder + "f", "1");
  fs::create_symlink(folder + "none", folder + "dangling");
  fs::create_symlink(folder + "f", folder + "link");
  fs::create_directory(folder + "sub");
  fs::create_directory_symlink(folder + "sub", folder + "sublink");
  ASSERT_EQ(::mkfifo((folder + "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(SafeDirectoryExists(folder + "sub"));
  EXPECT_TRUE(SafeDirectoryExists(folder + "sublink"));
  EXPECT_TRUE(SafeDirectoryExists(folder + "sub/"));
  for (const char* name : {"f", "link", "pipe", "none", "dangling"})
    EXPECT_FALSE(SafeDirectoryExists(folder + name)) << name;
  EXPECT_FALSE(SafeDirectoryExists(""));
  EXPECT_TRUE(SafeFileExists(folder + "f"));
  EXPECT_TRUE(SafeFileExists(folder + "link"));
  EXPECT_FALSE(SafeFileExists(folder + "pipe"));
  EXPECT_FALSE(SafeFileExists(folder));
  EXPECT_FALSE(SafeFileExists(folder + "none"));
  EXPECT_FALSE(SafeFileExists(folder + "dangling"));
  EXPECT_FALSE(SafeFileExists(""));
}

TEST(IOUtils, RemoveReadOnlyFlagGivesTheOwnerWriteOnly) {
  const std::string folder = platform::Temp::CreateTempFolder("ro");
  Write(folder + "f", "1");
  ::chmod((folder + "f").c_str(), 0444);
  EXPECT_EQ(RemoveReadOnlyFlag(folder + "f", 3, 0), 0);
  EXPECT_EQ(Mode(folder + "f"), 0644u);
  EXPECT_EQ(RemoveReadOnlyFlag(folder + "missing", 3, 0), ENOENT);

  // A link is not followed: the file it points to keeps its mode.
  Write(folder + "target", "t");
  ::chmod((folder + "target").c_str(), 0444);
  fs::create_symlink(folder + "target", folder + "link");
  EXPECT_EQ(RemoveReadOnlyFlag(folder + "link", 3, 0), 0);
  EXPECT_EQ(Mode(folder + "target"), 0444u);
}

TEST(IOUtils, DeleteFile) {
  const std::string folder = platform::Temp::CreateTempFolder("del");
  EXPECT_EQ(DeleteFile(folder + "missing", 3, 0), ENOENT);

  Write(folder + "ro", "1");
  ::chmod((folder + "ro").c_str(), 0444);
  EXPECT_EQ(DeleteFile(folder + "ro", 3, 0), 0);
  EXPECT_FALSE(fs::exists(folder + "ro"));

  // No attempt allowed does nothing and answers 0.
  Write(folder + "kept", "1");
  EXPECT_EQ(DeleteFile(folder + "kept", 0, 0), 0);
  EXPECT_TRUE(fs::exists(folder + "kept"));

  EXPECT_EQ(DeleteFile(folder, 2, 0), EISDIR);
}

TEST(IOUtils, DeleteFileThatStaysLockedTriesEveryTimeWithItsPause) {
  const std::string folder = platform::Temp::CreateTempFolder("locked");
  TUndeletable locked(folder);
  if (!locked.Ok()) GTEST_SKIP() << "cannot make an undeletable file here";
  const auto start = std::chrono::steady_clock::now();
  const int result = DeleteFile(locked.File(), 4, 30);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result == EACCES || result == EPERM) << result;
  EXPECT_TRUE(fs::exists(locked.File()));
  // Four denied attempts, each followed by its pause.
  EXPECT_GE(elapsed, std::chrono::milliseconds(4 * 30));
}

// ForceFolder makes the missing folders of a path and says why it cannot; the folders it made in
// a scope go again at the scope's end when they are empty, and no others do.
TEST(IOUtils, ForceFolderAndTheFoldersAScopeMade) {
  const std::string base = platform::Temp::CreateTempFolder("force");
  fs::create_directories(base + "old/empty");
  {
    const TFoldersMadeScope scope;
    ForceFolder(base + "old/a/b/");
    ForceFolder(base + "old/a/c");
    ForceFolder(base + "old/empty/");  // there before: not made here
    ForceFolder(base + "new/full/");
    std::ofstream(base + "new/full/file") << "x";
    {
      const TFoldersMadeScope inner;
      ForceFolder(base + "new/full/inner/");
      ForceFolder(base + "new/kept/");
      std::ofstream(base + "new/kept/file") << "x";
    }
    EXPECT_FALSE(fs::exists(base + "new/full/inner"));  // the inner scope's own, empty
    // Emptied after the inner scope ended: the outer one takes it.
    fs::remove(base + "new/kept/file");
    EXPECT_TRUE(fs::is_directory(base + "old/a/b"));
  }
  EXPECT_FALSE(fs::exists(base + "old/a"));
  EXPECT_TRUE(fs::is_directory(base + "old/empty"));
  EXPECT_FALSE(fs::exists(base + "new/kept"));
  EXPECT_TRUE(fs::is_regular_file(base + "new/full/file"));
  // Without a scope nothing is taken away.
  ForceFolder(base + "free/x/");
  EXPECT_TRUE(fs::is_directory(base + "free/x"));

  // What stands in the way is the reason given.
  std::ofstream(base + "file") << "x";
  fs::create_symlink(base + "nowhere", base + "dangling");
  for (const std::string& path : {base + "file", base + "file/sub/", base + "dangling/sub/"}) {
    try {
      ForceFolder(path);
      ADD_FAILURE() << path;
    } catch (const std::system_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Cannot create the folder " + path + ": ", 0), 0u) << e.what();
    }
  }
}

TEST(IOUtils, CopyFileReplacesTheTargetAndLeavesTheSourceAlone) {
  const std::string folder = platform::Temp::CreateTempFolder("copy");
  const std::string source = folder + "source.db";
  const std::string target = folder + "target.db";
  Write(source, std::string(200000, 'a') + "end");
  ::chmod(source.c_str(), 0444);
  const fs::file_time_type stamp = fs::file_time_type::clock::now() - std::chrono::hours(50);
  fs::last_write_time(source, stamp);
  Write(target, "old");
  ::chmod(target.c_str(), 0444);

  EXPECT_EQ(CopyFile(source, target, 3, 0), 0);
  EXPECT_EQ(ReadAll(target), ReadAll(source));
  EXPECT_EQ(Mode(source), 0444u);
  EXPECT_EQ(Mode(target), 0444u);
  EXPECT_EQ(fs::last_write_time(target), stamp);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  EXPECT_EQ(CopyFile(folder + "missing", target, 3, 0), ENOENT);
  EXPECT_EQ(CopyFile(source, folder + "no/such/folder", 3, 0), ENOENT);
  EXPECT_EQ(CopyFile(source, folder + "fresh", 0, 0), 0);
  EXPECT_FALSE(fs::exists(folder + "fresh"));

  // A copy that fails leaves the target as it was and no stray file.
  fs::create_directory(folder + "adir");
  Write(folder + "keep", "keep me");
  EXPECT_EQ(CopyFile(folder + "adir", folder + "keep", 2, 0), EISDIR);
  EXPECT_EQ(ReadAll(folder + "keep"), "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
}

TEST(IOUtils, DeleteTreeGoesToTheTrash) {
  const std::string home = platform::Temp::CreateTempFolder("trashhome");
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);

  const std::string tree = home + "work/Logs folder";
  fs::create_directories(tree + "/inner");
  Write(tree + "/inner/Log.txt", "log");
  DeleteTreeUnhandled(tree + "/");
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(ReadAll(home + "data/Trash/files/Logs folder/inner/Log.txt"), "log");
  const std::string info = ReadAll(home + "data/Trash/info/Logs folder.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + home + "work/Logs%20folder\nDeletionDate=", 0), 0u) << info;

  // A second item of the same name gets a name of its own in the trash.
  fs::create_directories(tree);
  DeleteTreeUnhandled(tree);
  EXPECT_TRUE(fs::is_directory(home + "data/Trash/files/Logs folder.2"));
  EXPECT_TRUE(fs::exists(home + "data/Trash/info/Logs folder.2.trashinfo"));

  try {
    DeleteTreeUnhandled(home + "work/missing");
    FAIL();
  } catch (const EZTLExceptionBase& e) {
    EXPECT_STREQ(e.what(), "[DeleteTreeUnhandled]: SHFileOperation failed: 0x2");
  }
  EXPECT_THROW(DeleteTreeUnhandled("/"), EZTLExceptionBase);
  EXPECT_THROW(DeleteTreeUnhandled(""), EZTLExceptionBase);

  // A path far longer than any fixed buffer is handled like any other.
  std::string deep = home + "work/";
  for (int i = 0; i < 30; ++i) deep += "level-" + std::to_string(i) + "-with-a-long-name/";
  fs::create_directories(deep);
  DeleteTreeUnhandled(home + "work/level-0-with-a-long-name");
  EXPECT_FALSE(fs::exists(home + "work/level-0-with-a-long-name"));

  if (saved)
    setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

// A tmpfs of its own, mounted in a mount namespace private to this test process, so it goes
// away with the process whatever happens.
class TPrivateTmpfs {
 public:
  explicit TPrivateTmpfs(const std::string& AFolder) : fFolder(AFolder) {
    if (::unshare(CLONE_NEWNS) != 0) {
      fReason = std::string("cannot make a mount namespace: ") + std::strerror(errno);
      return;
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("lytrash", AFolder.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) {
      fReason = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    fMounted = true;
  }
  ~TPrivateTmpfs() {
    if (fMounted) ::umount2(fFolder.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return fMounted; }
  const std::string& Reason() const { return fReason; }

 private:
  std::string fFolder;
  std::string fReason;
  bool fMounted = false;
};

TEST(IOUtils, DeleteTreeOnAnotherFileSystemGoesToThatMountsTrash) {
  const std::string home = platform::Temp::CreateTempFolder("trashhome");
  const std::string mount = home + "mnt";
  fs::create_directory(mount);
  TPrivateTmpfs tmpfs(mount);
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Reason();
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
  const std::string uid = std::to_string(::geteuid());

  // No shared trash: the user's own $top/.Trash-$uid, the path in its entry relative to $top.
  fs::create_directories(mount + "/music/Old tree/a");
  Write(mount + "/music/Old tree/a/f", "x");
  DeleteTreeUnhandled(mount + "/music/Old tree");
  EXPECT_FALSE(fs::exists(mount + "/music/Old tree"));
  EXPECT_EQ(ReadAll(mount + "/.Trash-" + uid + "/files/Old tree/a/f"), "x");
  const std::string info = ReadAll(mount + "/.Trash-" + uid + "/info/Old tree.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=music/Old%20tree\nDeletionDate=", 0), 0u) << info;
  EXPECT_EQ(Mode(mount + "/.Trash-" + uid), 0700u);
  EXPECT_FALSE(fs::exists(home + "data/Trash/info/Old tree.trashinfo"));

  // A sticky shared $top/.Trash takes the user's folder inside it.
  fs::create_directory(mount + "/.Trash");
  ::chmod((mount + "/.Trash").c_str(), 01777);
  Write(mount + "/single", "s");
  DeleteTreeUnhandled(mount + "/single");
  EXPECT_EQ(ReadAll(mount + "/.Trash/" + uid + "/files/single"), "s");
  EXPECT_TRUE(fs::exists(mount + "/.Trash/" + uid + "/info/single.trashinfo"));

  // The user's own trash, or a folder in it, that others may write is refused: the tree stays.
  ::chmod((mount + "/.Trash").c_str(), 0777);
  for (const auto& [folder, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"", 0777}, {"", 0770}, {"", 0702}, {"/files", 0777}, {"/info", 0770}}) {
    SCOPED_TRACE(folder + " " + std::to_string(mode));
    const std::string trash = mount + "/.Trash-" + uid;
    fs::create_directories(trash + "/files");
    fs::create_directories(trash + "/info");
    ::chmod((trash + folder).c_str(), mode);
    fs::create_directories(mount + "/open/inner");
    EXPECT_THROW(DeleteTreeUnhandled(mount + "/open"), EZTLExceptionBase);
    EXPECT_TRUE(fs::is_directory(mount + "/open/inner"));
    ::chmod((trash + folder).c_str(), 0700);
  }

  // Neither usable (a shared trash without the sticky bit, the user's one a link elsewhere):
  // the call refuses and the tree stays where it was.
  ::chmod((mount + "/.Trash").c_str(), 0777);
  fs::remove_all(mount + "/.Trash-" + uid);
  fs::create_directory(home + "elsewhere");
  fs::create_directory_symlink(home + "elsewhere", mount + "/.Trash-" + uid);
  fs::create_directories(mount + "/kept/inner");
  EXPECT_THROW(DeleteTreeUnhandled(mount + "/kept"), EZTLExceptionBase);
  EXPECT_TRUE(fs::is_directory(mount + "/kept/inner"));
  EXPECT_TRUE(fs::is_empty(home + "elsewhere"));

  if (saved)
    setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

// A trash folder in the user's name that another user owns (made by that user before ours could
// be) is not used: whoever owns it could take what is put there. The tree stays where it was.
TEST(IOUtils, ATrashFolderOwnedByAnotherUserIsNotUsed) {
  const std::string home = platform::Temp::CreateTempFolder("trashhome");
  const std::string mount = home + "mnt";
  fs::create_directory(mount);
  TPrivateTmpfs tmpfs(mount);
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Reason();
  const std::string trash = mount + "/.Trash-" + std::to_string(::geteuid());
  for (const std::string& folder : {trash, trash + "/files", trash + "/info"}) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    // Giving a folder away takes root: the continuous-integration run is root.
    if (::chown(folder.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a folder to another user";
  }
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
  fs::create_directories(mount + "/kept/inner");
  EXPECT_THROW(DeleteTreeUnhandled(mount + "/kept"), EZTLExceptionBase);
  EXPECT_TRUE(fs::is_directory(mount + "/kept/inner"));
  EXPECT_TRUE(fs::is_empty(trash + "/files"));
  EXPECT_TRUE(fs::is_empty(trash + "/info"));
  if (saved)
    setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(IOUtils, CopyStreamCopiesInBlocksWithProgress) {
  const std::string data(61440 * 2 + 100, 'q');
  {
    TMemoryStream source(data);
    source.SetPosition(500);  // a count of 0 means the whole source from its start
    TMemoryStream dest;
    TRecordingProgress progress;
    EXPECT_EQ(CopyStream(source, dest, 0, progress), static_cast<int64_t>(data.size()));
    EXPECT_EQ(dest.Bytes(), data);
    EXPECT_EQ(progress.fMax, 2);
    EXPECT_EQ(progress.fDeterminateCalls, 1);
    EXPECT_EQ(progress.fSteps, 3);
  }
  {
    TMemoryStream source(std::string("0123456789"));
    source.SetPosition(2);
    TMemoryStream dest;
    TRecordingProgress progress;
    EXPECT_EQ(CopyStream(source, dest, 5, progress), 5);
    EXPECT_EQ(dest.Bytes(), "23456");
    EXPECT_EQ(progress.fMax, 1);
  }
  {
    TMemoryStream source(data);
    TMemoryStream dest;
    TRecordingProgress progress;
    progress.fCancelAfter = 1;
    CopyStream(source, dest, 0, progress);
    EXPECT_EQ(dest.GetSize(), 61440);  // what was written stays
  }
  {
    TMemoryStream source(std::string(100, 'x'));
    TMemoryStream dest;
    TRecordingProgress progress;
    EXPECT_THROW(CopyStream(source, dest, 200, progress), EReadError);
  }
}

// The kernel-confined open answers only what it can judge without following a link; the rest is
// Missing, for the caller's path-following check.
TEST(IOUtils, OpenFileBeneathOpensOnlyRegularFilesReachedWithoutLinks) {
  const std::string folder = platform::Temp::CreateTempFolder("beneath");
  fs::create_directories(folder + "root/sub");
  Write(folder + "root/a.txt", "first");
  Write(folder + "root/sub/b.txt", "second");
  Write(folder + "outside.txt", "outside");
  fs::create_symlink("a.txt", folder + "root/inner-link");
  fs::create_symlink(folder + "outside.txt", folder + "root/outer-link");
  fs::create_symlink(folder + "root/sub", folder + "root/folder-link");
  ASSERT_EQ(::mkfifo((folder + "root/pipe").c_str(), 0600), 0);
  const int root = ::open((folder + "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  struct TCase {
    const char* Relative;
    TConfinedOpen Expected;
    const char* Content;
  };
  for (const TCase& c : std::vector<TCase>{{"a.txt", TConfinedOpen::Opened, "first"},
                                           {"sub/b.txt", TConfinedOpen::Opened, "second"},
                                           {"sub", TConfinedOpen::NotRegular, nullptr},
                                           // A pipe is turned away at once, never waited on.
                                           {"pipe", TConfinedOpen::NotRegular, nullptr},
                                           {"inner-link", TConfinedOpen::Missing, nullptr},
                                           {"outer-link", TConfinedOpen::Missing, nullptr},
                                           {"folder-link/b.txt", TConfinedOpen::Missing, nullptr},
                                           {"../outside.txt", TConfinedOpen::Missing, nullptr},
                                           {"sub/../../outside.txt", TConfinedOpen::Missing, nullptr},
                                           {"missing.txt", TConfinedOpen::Missing, nullptr},
                                           {"", TConfinedOpen::Missing, nullptr}}) {
    SCOPED_TRACE(c.Relative);
    int descriptor = -1, error = 0;
    int64_t size = 0;
    EXPECT_EQ(OpenFileBeneath(root, c.Relative, descriptor, error, &size), c.Expected);
    if (!c.Content) {
      EXPECT_EQ(descriptor, -1);
      EXPECT_EQ(size, -1);
      continue;
    }
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(size, static_cast<int64_t>(std::strlen(c.Content)));
    // An ordinary descriptor: one left non-blocking makes the kernel's copy read only what is
    // cached already.
    EXPECT_EQ(::fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
    char buffer[16] = {};
    EXPECT_EQ(::read(descriptor, buffer, sizeof buffer), static_cast<ssize_t>(std::strlen(c.Content)));
    EXPECT_STREQ(buffer, c.Content);
    ::close(descriptor);
  }
  // An absolute path is never taken relative to the folder.
  int descriptor = -1, error = 0;
  EXPECT_EQ(OpenFileBeneath(root, folder + "root/a.txt", descriptor, error), TConfinedOpen::Missing);
  ::close(root);
  fs::remove_all(folder);
}
