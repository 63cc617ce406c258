/*
 * Tests the stream classes: file streams and their open and read errors, a device-file stream that
 * opens only regular files up to a size limit, a growing in-memory stream, and two ways of
 * replacing a file through a temporary sibling that takes the target's place only on Commit. Each
 * test works in its own temp folder. The replacement tests count the folder's entries to show that
 * no temporary is left behind, whether they commit or abandon. TSiblingTempFile is exercised
 * through its mode fields, through a folder descriptor and through Release.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "foundation/Streams.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

TEST(Streams, FileStreamReadsWritesAndReportsFailures) {
  const std::string folder = platform::Temp::CreateTempFolder("streams");
  const std::string file = folder + "data.bin";
  {
    TFileStream out(file, TFileMode::fmCreate);
    out.WriteBuffer("hello world", 11);
    EXPECT_EQ(out.GetSize(), 11);
    // Truncates to 5 bytes before the stream closes, so the reader below sees "hello".
    out.SetSize(5);
  }
  TFileStream in(file, TFileMode::fmOpenRead);
  char buffer[16] = {};
  EXPECT_EQ(in.Read(buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // At end of file, Read returns 0 rather than throwing; ReadBuffer, asked for 3 bytes at position
  // 3 with only 2 left, throws EReadError.
  EXPECT_EQ(in.Read(buffer, 4), 0);
  in.SetPosition(3);
  EXPECT_THROW(in.ReadBuffer(buffer, 3), EReadError);

  try {
    TFileStream missing(folder + "none", TFileMode::fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    // The message quotes the path and then appends the system's error text.
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + folder + "none\". No such file or directory");
  }
  // Opening a folder for reading is refused with the same exception type.
  EXPECT_THROW(TFileStream(folder, TFileMode::fmOpenRead), EFOpenError);
}

TEST(Streams, ADeviceFileIsARegularFileOfAtMostItsLimit) {
  const std::string folder = platform::Temp::CreateTempFolder("devicefile");
  {
    TFileStream out(folder + "ten", TFileMode::fmCreate);
    out.WriteBuffer("0123456789", 10);
  }
  ASSERT_EQ(::mkfifo((folder + "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder + "zero");
  fs::create_symlink(folder + "ten", folder + "link");
  struct TCase {
    const char* Name;
    int64_t Limit;
    const char* Refusal;  // at the open, or nullptr: read whole
  };
  // The link case follows the symlink to the regular file. A FIFO, a device reached through a
  // symlink and the folder itself are all refused at open, and the 10-byte file is refused under a
  // 9-byte limit, with the limit named in the message.
  const TCase cases[] = {
      {"ten", 10, nullptr},
      {"link", 10, nullptr},  // a link to a file is read
      {"ten", 9, "It is larger than the 9 bytes such a file can hold."},
      {"pipe", 10, "It is not a regular file."},  // at once: nobody writes to it
      {"zero", 10, "It is not a regular file."},
      {"", 10, "It is not a regular file."},  // the folder
  };
  // Each case either reads exactly the 10 bytes or throws from the constructor. An unexpected
  // throw fails the ASSERT on Refusal, and an unexpected read fails the check that Refusal is
  // null.
  for (const TCase& c : cases) {
    const std::string name = folder + c.Name;
    try {
      TDeviceFileStream in(name, c.Limit);
      char buffer[32] = {};
      EXPECT_EQ(in.Read(buffer, sizeof(buffer)), 10) << c.Name;
      EXPECT_EQ(std::string(buffer), "0123456789") << c.Name;
      EXPECT_EQ(c.Refusal, nullptr) << c.Name;
    } catch (const EFOpenError& e) {
      ASSERT_NE(c.Refusal, nullptr) << c.Name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + name + "\". " + c.Refusal) << c.Name;
    }
  }
  // A file that grows past the limit once open is not read past it.
  TDeviceFileStream growing(folder + "ten", 12);
  { std::ofstream(folder + "ten", std::ios::app) << "abc"; }
  char buffer[32] = {};
  // The file now holds 13 bytes against the limit of 12 set at open, so the read throws instead of
  // returning data beyond the limit.
  EXPECT_THROW(growing.Read(buffer, sizeof(buffer)), EReadError);
  fs::remove_all(folder);
}

TEST(Streams, MemoryStreamFillsGapsWithZeros) {
  TMemoryStream stream;
  // Seeking past the end is allowed, and writing at 3 fills bytes 0 to 2 with zeros.
  stream.Seek(3, TSeekOrigin::soBeginning);
  stream.WriteBuffer("ab", 2);
  EXPECT_EQ(stream.Bytes(), std::string("\0\0\0ab", 5));
  // An offset of -1 from the end lands on 4, the last byte 'b', so asking for 5 bytes there yields
  // 1.
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), 4);
  char c = 0;
  EXPECT_EQ(stream.Read(&c, 5), 1);
  EXPECT_EQ(c, 'b');
  // A negative absolute position throws EStreamError.
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}

TEST(Streams, ReplacingFileStreamTouchesTheFileOnlyOnCommit) {
  const std::string folder = platform::Temp::CreateTempFolder("replace");
  const std::string file = folder + "state.xml";
  { std::ofstream(file) << "old"; }
  ::chmod(file.c_str(), 0640);
  {
    TReplacingFileStream out(file);
    out.WriteBuffer("new content", 11);
    // Before Commit the target still holds its old content; the new bytes are kept elsewhere.
    EXPECT_EQ(ReadAll(file), "old");
  }  // abandoned
  EXPECT_EQ(ReadAll(file), "old");
  // Abandoning without Commit leaves only the original file and no temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  {
    TReplacingFileStream out(file);
    out.WriteBuffer("new content", 11);
    out.Commit();
  }
  EXPECT_EQ(ReadAll(file), "new content");
  // The replacement keeps the 0640 mode of the file it replaced.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A missing parent folder fails at construction with EFOpenError.
  EXPECT_THROW(TReplacingFileStream(folder + "missing/x.xml"), EFOpenError);
}

// The writers of the program differ in what they keep: the permissions of the file replaced or
// of the new file, a file already there, a missing folder. Each mode leaves exactly one file.
TEST(Streams, SiblingTempFileModes) {
  // A fixed umask of 022 strips group and other write from modes set at creation, which gives the
  // 0644 expected below; the earlier umask is restored at the end.
  const mode_t umask = ::umask(022);
  struct TCase {
    const char* Name;
    TReplaceMode Mode;
    bool TargetThere;
    std::string Expected;  // the target's content afterwards
    unsigned Permissions;
  };
  // With ReplaceExisting false and a target already present, Commit throws and both the old
  // content and its 0640 mode stay. Onto a free name, the same mode commits normally.
  const TCase cases[] = {
      {"replace, permissions of the replaced file", {}, true, "new", 0640},
      {"replace, permissions as created",
       {.Permissions = TReplaceMode::kPermissionsAsCreated},
       true,
       "new",
       0644},
      {"replace, permissions given", {.Permissions = 0664}, true, "new", 0664},
      {"new file, created mode less the umask", {.CreateMode = 0600, .Sync = true}, false, "new", 0600},
      {"keep an existing file", {.ReplaceExisting = false}, true, "old", 0640},
      {"no-replace onto a free name", {.ReplaceExisting = false}, false, "new", 0644},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = platform::Temp::CreateTempFolder("sibling");
    const std::string target = folder + "file.txt";
    if (c.TargetThere) {
      std::ofstream(target) << "old";
      ::chmod(target.c_str(), 0640);
    }
    {
      TSiblingTempFile temp(target, c.Mode);
      ASSERT_EQ(::write(temp.Handle(), "new", 3), 3);
      // Commit is expected to succeed unless the mode forbids replacing a target that already
      // exists.
      if (c.Mode.ReplaceExisting || !c.TargetThere)
        temp.Commit();
      else
        EXPECT_THROW(temp.Commit(), std::system_error);
    }
    EXPECT_EQ(ReadAll(target), c.Expected);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(c.Permissions));
    // A single entry remains: the temporary is gone whether it was committed or dropped.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove_all(folder);
  }

  // A missing folder is made when asked; a file whose name the caller claims is handed over.
  const std::string folder = platform::Temp::CreateTempFolder("sibling");
  // Without MakeFolder, the missing a/b/ makes construction throw std::system_error.
  EXPECT_THROW(TSiblingTempFile(folder + "a/b/"), std::system_error);
  std::string released;
  {
    TSiblingTempFile temp(folder + "a/b/", {.MakeFolder = true});
    // Release hands the temporary's name to the caller, and the file survives the destructor as a
    // regular file in a/b.
    released = temp.Release();
  }
  EXPECT_EQ(fs::path(released).parent_path(), fs::path(folder + "a/b"));
  EXPECT_TRUE(fs::is_regular_file(released));
  fs::remove_all(folder);
  ::umask(umask);
}

// Given its folder's descriptor, the file is made, renamed and removed there, wherever the path
// now leads; a folder removed meanwhile leaves the path to decide.
TEST(Streams, SiblingTempFileRelativeToItsFolder) {
  const std::string base = platform::Temp::CreateTempFolder("sibling");
  fs::create_directory(base + "in");
  // O_PATH opens the folder only as an anchor for name lookups, not to read its entries.
  const int folder = ::open((base + "in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  {
    TSiblingTempFile temp(folder, base + "in/file.txt");
    ASSERT_EQ(::write(temp.Handle(), "new", 3), 3);
    // The folder moves while the file is written: the file follows it.
    fs::rename(base + "in", base + "moved");
    temp.Commit();
  }
  // The committed file appears under the folder's new name, "moved", not under "in".
  EXPECT_EQ(ReadAll(base + "moved/file.txt"), "new");
  { TSiblingTempFile dropped(folder, base + "in/other.txt"); }
  // The dropped temporary, also made through the descriptor, was removed again, so only file.txt
  // remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(base + "moved"), fs::directory_iterator()), 1);

  fs::remove_all(base + "moved");
  {
    // The folder behind the descriptor has been deleted, so MakeFolder recreates "in" from the
    // path, and the file lands there.
    TSiblingTempFile temp(folder, base + "in/file.txt", {.MakeFolder = true});
    ASSERT_EQ(::write(temp.Handle(), "again", 5), 5);
    temp.Commit();
  }
  EXPECT_EQ(ReadAll(base + "in/file.txt"), "again");
  EXPECT_EQ(std::distance(fs::directory_iterator(base + "in"), fs::directory_iterator()), 1);
  ::close(folder);
  fs::remove_all(base);
}
