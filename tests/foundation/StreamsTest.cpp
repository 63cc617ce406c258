#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
    out.SetSize(5);
  }
  TFileStream in(file, TFileMode::fmOpenRead);
  char buffer[16] = {};
  EXPECT_EQ(in.Read(buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(in.Read(buffer, 4), 0);
  in.SetPosition(3);
  EXPECT_THROW(in.ReadBuffer(buffer, 3), EReadError);

  try {
    TFileStream missing(folder + "none", TFileMode::fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + folder + "none\". No such file or directory");
  }
  EXPECT_THROW(TFileStream(folder, TFileMode::fmOpenRead), EFOpenError);
}

TEST(Streams, MemoryStreamFillsGapsWithZeros) {
  TMemoryStream stream;
  stream.Seek(3, TSeekOrigin::soBeginning);
  stream.WriteBuffer("ab", 2);
  EXPECT_EQ(stream.Bytes(), std::string("\0\0\0ab", 5));
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), 4);
  char c = 0;
  EXPECT_EQ(stream.Read(&c, 5), 1);
  EXPECT_EQ(c, 'b');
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
    EXPECT_EQ(ReadAll(file), "old");
  }  // abandoned
  EXPECT_EQ(ReadAll(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  {
    TReplacingFileStream out(file);
    out.WriteBuffer("new content", 11);
    out.Commit();
  }
  EXPECT_EQ(ReadAll(file), "new content");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  EXPECT_THROW(TReplacingFileStream(folder + "missing/x.xml"), EFOpenError);
}
