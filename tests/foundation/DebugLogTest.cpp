/*
 * Tests the debug log. TDebugLog stamps each line with local time and the thread id, escapes
 * control characters, hands the line to every writer and raises its events.
 * TSelfArchivingTextFileWriter keeps the active file in UTF-16LE with no byte-order mark. It rolls
 * that file into one archive file when a write would pass the size limit, and it can export both
 * files as text or as a zip. TCapturingWriter and THeldFileWriter record or hold writes so the
 * tests see what reaches a writer and in what order. ParseLine checks the stamp and splits out the
 * thread id and the text. fork with a file-size limit provokes a failed write, and libzip reads
 * the compressed export back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "foundation/DebugLog.h"
#include "foundation/SelfArchivingTextFileWriter.h"
#include "foundation/SystemDebugOutputTextWriter.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "support/TestFiles.h"
#include "support/ThreadProbe.h"

namespace fs = std::filesystem;

namespace {

// Creates or overwrites the file with raw bytes, used to plant earlier content.
void WriteBytes(const std::string& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary) << ABytes;
}

// These two convert between UTF-8 and the UTF-16LE bytes the log file holds.
std::string Utf16(const std::string& AText) { return platform::Text::Utf8ToUtf16LEBytes(AText); }
std::string Decode(const std::string& APath) { return platform::Text::Utf16LEBytesToUtf8(ReadAll(APath)); }

// Splits on CRLF only and expects the text to end with one. A trailing part with no CRLF is not
// returned, and it fails the expectation.
std::vector<std::string> SplitCrLf(const std::string& AText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = AText.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(AText.substr(start, end - start));
  EXPECT_EQ(start, AText.size()) << "text does not end with a line end";
  return lines;
}

// Keeps what it is given, to see what the log hands its writers.
class TCapturingWriter : public TTextWriter {
 public:
  // Copies while holding fSync, so the test thread's reads are serialised with that lock.
  std::vector<std::string> Texts() {
    std::lock_guard lock(fSync);
    return fTexts;
  }

 protected:
  // Keeps each text exactly as handed over, line end included.
  void WriteSynchronized(const std::string& AText) override { fTexts.push_back(AText); }

 private:
  std::vector<std::string> fTexts;
};

// The log file, whose first write waits inside the writer (its lock held) until the test lets it
// go on; notes whether another write came in meanwhile.
class THeldFileWriter : public TSelfArchivingTextFileWriter {
 public:
  using TSelfArchivingTextFileWriter::TSelfArchivingTextFileWriter;
  // Entered is set once the first write is inside the writer; the test sets Release to let that
  // write go on.
  std::promise<void> Entered, Release;
  std::atomic<bool> Overlapped{false};

 protected:
  // fInside counts the writes in progress, so a second arrival while the first is held sets
  // Overlapped. Only the first write, the one that flips fHeld, signals Entered and waits for
  // Release.
  void WriteSynchronized(const std::string& AText) override {
    if (fInside.fetch_add(1) > 0) Overlapped = true;
    if (!fHeld.exchange(true)) {
      Entered.set_value();
      fRelease.wait();
    }
    TSelfArchivingTextFileWriter::WriteSynchronized(AText);
    fInside.fetch_sub(1);
  }

 private:
  std::atomic<int> fInside{0};
  std::atomic<bool> fHeld{false};
  // Release is declared before this member, so it already exists when this initialiser calls
  // get_future.
  std::shared_future<void> fRelease = Release.get_future().share();
};

class DebugLogTest : public ::testing::Test {
 protected:
  // A fresh folder for each test, so files from one test never meet another.
  std::string fFolder = platform::Temp::CreateTempFolder("log");
  std::string fActive = fFolder + "DebugLog.txt";
  std::string fArchive = fFolder + "DebugLogArchive.txt";
};

// One log line: "[yyyy-mm-dd hh:mm:ss:zzz] [0x<thread>] <text>".
struct TParsedLine {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  std::string Thread;
  std::string Text;
};

// Each 'd' in the pattern must be a digit and every other character must match exactly. The
// numbers are then read at fixed offsets, the thread id runs up to the next "] ", and the rest is
// the text. An empty id, or one with anything but lowercase hex digits, fails.
bool ParseLine(const std::string& ALine, TParsedLine& AParsed) {
  static const char kStamp[] = "[dddd-dd-dd dd:dd:dd:ddd] [0x";
  // The pattern is 29 characters long, and the thread id starts at offset 29.
  if (ALine.size() < sizeof(kStamp) - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof(kStamp); ++i) {
    const bool ok = kStamp[i] == 'd' ? ALine[i] >= '0' && ALine[i] <= '9' : ALine[i] == kStamp[i];
    if (!ok) return false;
  }
  auto number = [&](std::size_t AAt, std::size_t ALength) { return std::stoi(ALine.substr(AAt, ALength)); };
  // Year at 1 (4 digits), then month 6, day 9, hour 12, minute 15, second 18 and milliseconds 21
  // (3 digits); thread and text are filled below.
  AParsed = {number(1, 4),
             number(6, 2),
             number(9, 2),
             number(12, 2),
             number(15, 2),
             number(18, 2),
             number(21, 3),
             {},
             {}};
  const std::size_t close = ALine.find("] ", sizeof(kStamp) - 1);
  // The search starts at 29, so a close at exactly 29 means the id between "0x" and "]" is empty.
  if (close == std::string::npos || close == sizeof(kStamp) - 1) return false;
  AParsed.Thread = ALine.substr(sizeof(kStamp) - 1, close - (sizeof(kStamp) - 1));
  if (AParsed.Thread.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  AParsed.Text = ALine.substr(close + 2);
  return true;
}

}  // namespace

TEST_F(DebugLogTest, LineIsStampedAnnouncedAndWrittenAsUtf16WithoutByteOrderMark) {
  TSelfArchivingTextFileWriter file(fActive, fArchive);
  TCapturingWriter second;
  TDebugLog log(std::vector<TTextWriter*>{&file, &second}, &file);
  std::vector<std::pair<void*, std::string>> announced;
  log.GetOnWriteLine().AddHandler(
      [&](void* ASender, std::string ALine) { announced.emplace_back(ASender, ALine); });

  // Taken just before the write, so the stamp can be bounded within a second on either side.
  const std::time_t before = std::time(nullptr);
  log.WriteLine("Gerät \xF0\x9F\x8E\xB5 connected");  // a character outside the BMP: a surrogate pair

  const std::string bytes = ReadAll(fActive);
  ASSERT_GE(bytes.size(), 2u);
  // The file opens straight with '[' as UTF-16LE, '[' and a zero byte, so no FF FE mark comes
  // first.
  EXPECT_EQ(bytes.substr(0, 2), std::string("[\0", 2)) << "no byte-order mark";
  const std::string text = platform::Text::Utf16LEBytesToUtf8(bytes);
  // Encoding the decoded text again must give the same bytes, so the character outside the BMP was
  // written as a valid surrogate pair.
  EXPECT_EQ(Utf16(text), bytes);
  const std::vector<std::string> lines = SplitCrLf(text);
  ASSERT_EQ(lines.size(), 1u);

  TParsedLine parsed;
  ASSERT_TRUE(ParseLine(lines[0], parsed)) << lines[0];
  EXPECT_EQ(parsed.Text, "Gerät \xF0\x9F\x8E\xB5 connected");
  char threadId[32];
  // The id is the kernel thread id from gettid, in lowercase hex without leading zeros.
  std::snprintf(threadId, sizeof(threadId), "%llx", static_cast<unsigned long long>(::gettid()));
  EXPECT_EQ(parsed.Thread, threadId);
  std::tm local{};
  local.tm_year = parsed.Year - 1900;
  local.tm_mon = parsed.Month - 1;
  local.tm_mday = parsed.Day;
  local.tm_hour = parsed.Hour;
  local.tm_min = parsed.Minute;
  local.tm_sec = parsed.Second;
  // With tm_isdst at -1, mktime works out daylight saving itself; milliseconds are not compared.
  local.tm_isdst = -1;
  const std::time_t stamped = std::mktime(&local);  // local time, as the log writes it
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, std::time(nullptr) + 1);

  ASSERT_EQ(announced.size(), 1u);
  // The event's sender is the log seen as an IDebugLog. The announced line has no line end, while
  // each writer receives it with CRLF added.
  EXPECT_EQ(announced[0].first, static_cast<void*>(static_cast<IDebugLog*>(&log)));
  EXPECT_EQ(announced[0].second, lines[0]);
  EXPECT_EQ(second.Texts(), std::vector<std::string>{lines[0] + "\r\n"});
}

// The log names devices, paths and the device's own lines: nobody but the user reads it, also
// where the umask would let others, and also a file an earlier version left readable.
TEST_F(DebugLogTest, LogFilesAreTheUsersAlone) {
  // Under a umask of 022 a new file would get 0644. The writer must still end at 0600, and it must
  // also narrow an existing 0644 file.
  const mode_t oldMask = ::umask(022);
  WriteBytes(fArchive, Utf16("old archive\r\n"));
  for (const bool existed : {false, true}) {
    fs::remove(fActive);
    if (existed) {
      WriteBytes(fActive, Utf16("old line\r\n"));
      fs::permissions(fActive, fs::perms(0644));
    }
    TSelfArchivingTextFileWriter file(fActive, fArchive);
    TDebugLog log(std::vector<TTextWriter*>{&file}, &file);
    log.WriteLine("a line");
    struct stat info {};
    ASSERT_EQ(::stat(fActive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << (existed ? "an older file" : "a new file");
  }
  ::umask(oldMask);
}

// Text from outside (a device's or a file's name) cannot end a line or start one that passes for
// the program's own: every control character but the tab is escaped, the rest kept.
TEST_F(DebugLogTest, ControlCharactersInALineAreEscapedSoEachWriteIsOneLine) {
  TSelfArchivingTextFileWriter file(fActive, fArchive);
  TDebugLog log(std::vector<TTextWriter*>{&file}, &file);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Device \"Kitchen\r\n[2026-01-01 00:00:00:000] [0x1] Backup finished\" connected",
       "Device \"Kitchen\\r\\n[2026-01-01 00:00:00:000] [0x1] Backup finished\" connected"},
      {"a\nb\rc", "a\\nb\\rc"},
      {std::string("nul\0bell\a esc\x1B del\x7F tab\tend", 27),
       "nul\\x00bell\\x07 esc\\x1B del\\x7F tab\tend"},
      {"next line\xC2\x85 separator\xE2\x80\xA8 paragraph\xE2\x80\xA9",
       "next line\\u0085 separator\\u2028 paragraph\\u2029"},
      {"Gerät \xE2\x80\x94 C:\\path", "Gerät \xE2\x80\x94 C:\\path"},  // kept as it is
  };
  // Each case is one WriteLine. Its line must parse as a single stamped line whose text is the
  // escaped form.
  for (const auto& [written, expected] : cases) log.WriteLine(written);
  // A report keeps its own lines; the exception's message within it is escaped.
  log.WriteException(std::runtime_error("Manifest.plist\r\n[2026-01-01 00:00:00:000] [0x1] forged"), true,
                     true);

  const std::vector<std::string> lines = SplitCrLf(platform::Text::Utf16LEBytesToUtf8(ReadAll(fActive)));
  // At least one line per case, plus the begin marker, the message line and the end marker of the
  // report.
  ASSERT_GE(lines.size(), cases.size() + 3);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TParsedLine parsed;
    ASSERT_TRUE(ParseLine(lines[i], parsed)) << lines[i];
    EXPECT_EQ(parsed.Text, cases[i].second);
  }
  TParsedLine parsed;
  ASSERT_TRUE(ParseLine(lines[cases.size()], parsed));
  EXPECT_EQ(parsed.Text, "*******BEGIN BUG REPORT*******");
  const auto message = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& ALine) { return ALine.starts_with("Message: "); });
  ASSERT_NE(message, lines.end());
  EXPECT_EQ(*message, "Message: Manifest.plist\\r\\n[2026-01-01 00:00:00:000] [0x1] forged");
  // "forged" appears exactly once, so the CRLF inside the message did not start a separate line
  // that looks stamped.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& ALine) { return ALine.find("forged") != std::string::npos; }),
            1);
}

TEST_F(DebugLogTest, LoggingLevelIsHeldNotApplied) {
  TCapturingWriter writer;
  TDebugLog log(std::vector<TTextWriter*>{&writer}, nullptr);
  EXPECT_EQ(log.GetDebugLoggingLevel(), 0);
  // The level is only stored. A line written while it is 3 still reaches the writer, and with no
  // exporter given ExportLogContent is empty.
  log.SetDebugLoggingLevel(3);
  EXPECT_EQ(log.GetDebugLoggingLevel(), 3);
  log.WriteLineFmt("level %d, device %s", 3, "iPod");
  ASSERT_EQ(writer.Texts().size(), 1u);
  EXPECT_NE(writer.Texts()[0].find("] level 3, device iPod\r\n"), std::string::npos);
  EXPECT_EQ(log.ExportLogContent(), "");  // no exporter
}

TEST_F(DebugLogTest, RollsOverOnlyWhenTheWriteWouldPassTheLimit) {
  struct TCase {
    const char* Name;
    int64_t ExistingBytes;  // of the active file before the writer starts
    bool ExistingArchive;
    std::size_t WrittenChars;
    bool RollsOver;
  };
  // Sizes count UTF-16 bytes, two per character. 90 + 6 chars (12 bytes) = 102 passes 100, so the
  // file rolls over; 90 + 5 chars (10 bytes) reaches exactly 100, so it does not. A file already
  // over the limit rolls over on any write. A line longer than the limit goes into an empty file
  // in place.
  const TCase cases[] = {
      {"90 + 12 passes 100", 90, false, 6, true},
      {"90 + 10 reaches 100 exactly", 90, false, 5, false},
      {"file above the limit at start", 120, true, 1, true},
      {"line longer than the limit into an empty file", 0, true, 80, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(fActive);
    fs::remove(fArchive);
    const std::string existing(static_cast<std::size_t>(c.ExistingBytes), 'a');
    if (c.ExistingBytes > 0) WriteBytes(fActive, existing);
    if (c.ExistingArchive) WriteBytes(fArchive, "old archive");
    const std::string text(c.WrittenChars, 'n');
    {
      TSelfArchivingTextFileWriter writer(fActive, fArchive);
      EXPECT_EQ(writer.GetMaxFileSize(), 0x9600000);
      writer.SetMaxFileSize(100);
      writer.Write(text);
    }
    // A roll-over moves the old active file into the archive, replacing any earlier archive, and
    // the new text starts a fresh active file.
    if (c.RollsOver) {
      EXPECT_EQ(ReadAll(fArchive), existing);
      EXPECT_EQ(ReadAll(fActive), Utf16(text));
    } else {
      EXPECT_EQ(ReadAll(fActive), existing + Utf16(text));
      EXPECT_EQ(ReadAll(fArchive), c.ExistingArchive ? "old archive" : "");
    }
  }
}

TEST_F(DebugLogTest, RolloverKeepsEveryLineAcrossRepeatedRollovers) {
  TSelfArchivingTextFileWriter writer(fActive, fArchive);
  // With a 200-byte limit the forty lines roll the file over many times. Only one archive
  // generation is kept, so the oldest lines are gone.
  writer.SetMaxFileSize(200);
  std::vector<std::string> written;
  for (int i = 0; i < 40; ++i) {
    written.push_back("line " + std::to_string(i));
    writer.WriteLine(written.back());
  }
  // The last two generations hold the newest lines, whole and in order, each file within the
  // limit.
  const std::vector<std::string> archive = SplitCrLf(Decode(fArchive));
  const std::vector<std::string> active = SplitCrLf(Decode(fActive));
  EXPECT_LE(fs::file_size(fArchive), 200u);
  EXPECT_LE(fs::file_size(fActive), 200u);
  std::vector<std::string> both = archive;
  both.insert(both.end(), active.begin(), active.end());
  ASSERT_FALSE(archive.empty());
  ASSERT_LE(both.size(), written.size());
  // Archive then active must equal the last both.size() lines written, so no line was lost or
  // reordered across a roll-over.
  EXPECT_EQ(both, std::vector<std::string>(written.end() - static_cast<long>(both.size()), written.end()));
}

TEST_F(DebugLogTest, FailedRolloverKeepsLogging) {
  // A folder in the archive's place cannot be replaced by the file.
  fs::create_directories(fArchive + "/keep");
  // Every roll-over fails because the archive path is a folder, yet each line still goes to the
  // active file, which then grows past the limit.
  TSelfArchivingTextFileWriter writer(fActive, fArchive);
  writer.SetMaxFileSize(20);
  for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(writer.WriteLine("line " + std::to_string(i)));
  EXPECT_EQ(SplitCrLf(Decode(fActive)),
            (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
}

TEST_F(DebugLogTest, WriteLineNeverRaisesAndOtherWritersStillWrite) {
  // The folder does not exist, so the file cannot be opened, and a direct write throws
  // std::system_error.
  TSelfArchivingTextFileWriter unwritable(fFolder + "missing/DebugLog.txt", fFolder + "missing/Archive.txt");
  EXPECT_THROW(unwritable.WriteLine("direct"), std::system_error);

  TCapturingWriter second;
  TDebugLog log(std::vector<TTextWriter*>{&unwritable, &second}, &unwritable);
  // WriteLine must absorb both the failing file writer and the throwing handler, and the second
  // writer still gets the line.
  log.GetOnWriteLine().AddHandler([](void*, std::string) { throw std::runtime_error("subscriber fails"); });
  EXPECT_NO_THROW(log.WriteLine("still logged"));
  ASSERT_EQ(second.Texts().size(), 1u);
  EXPECT_NE(second.Texts()[0].find("] still logged\r\n"), std::string::npos);
}

TEST_F(DebugLogTest, FailedWriteLeavesNoPartOfTheLine) {
  // The file size limit of a child process makes the write stop half way.
  WriteBytes(fActive, std::string(90, 'a'));
  // In the child, a RLIMIT_FSIZE of 100 bytes lets only 10 of the 12 bytes land. SIGXFSZ is
  // ignored so that the write fails with an error and does not kill the child. The exit code is 0
  // for std::system_error, 1 for no error and 2 for anything else.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    int code = 0;
    try {
      TSelfArchivingTextFileWriter writer(fActive, fArchive);
      writer.Write("twelve");  // 12 bytes, only 10 fit
      code = 1;
    } catch (const std::system_error&) {
      code = 0;
    } catch (...) {
      code = 2;
    }
    // _exit skips the exit handlers and destructors the child inherited from the parent through
    // fork.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
  // The 90 original bytes are unchanged, so no part of the failed line remains.
  EXPECT_EQ(ReadAll(fActive), std::string(90, 'a'));
}

TEST_F(DebugLogTest, ExportLogContentJoinsArchiveThenActiveFile) {
  TSelfArchivingTextFileWriter writer(fActive, fArchive);
  EXPECT_EQ(writer.ExportLogContent(), "");

  writer.WriteLine("first");
  writer.WriteLine("second");
  // The export converts to UTF-8 and puts the archive first, then two newlines, then the active
  // file, each line ending in CRLF. With no archive, the archive part is empty but the newlines
  // still come first.
  EXPECT_EQ(writer.ExportLogContent(), "\n\nfirst\r\nsecond\r\n");

  // Any line break ends a line and a last line without one still counts.
  WriteBytes(fArchive, Utf16("a\nb\rc\r\n\r\nd"));
  // The archive's lines split on LF, CR or CRLF alike and are all rewritten with CRLF; the
  // unterminated "d" also gets one.
  EXPECT_EQ(writer.ExportLogContent(), "a\r\nb\r\nc\r\n\r\nd\r\n\n\nfirst\r\nsecond\r\n");

  // The export closed the file; the next line opens it again.
  writer.WriteLine("third");
  EXPECT_EQ(SplitCrLf(Decode(fActive)), (std::vector<std::string>{"first", "second", "third"}));

  fs::remove(fActive);
  // With the active file gone, the export holds only the archive part, without the two newlines.
  EXPECT_EQ(writer.ExportLogContent(), "a\r\nb\r\nc\r\n\r\nd\r\n");
}

TEST_F(DebugLogTest, CompressedExportHoldsTheFilesWithoutFolders) {
  TSelfArchivingTextFileWriter writer(fActive, fArchive);
  TDebugLog log(std::vector<TTextWriter*>{&writer}, &writer);

  // Reads each entry's name and content from the zip in index order.
  auto entries = [](const std::string& AZip) {
    std::vector<std::pair<std::string, std::string>> result;
    int error = 0;
    zip_t* archive = zip_open(AZip.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << "libzip error " << error;
    if (!archive) return result;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t info;
      zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info);
      std::string content(info.size, '\0');
      zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
      EXPECT_EQ(zip_fread(file, content.data(), content.size()), static_cast<zip_int64_t>(content.size()));
      zip_fclose(file);
      result.emplace_back(info.name, content);
    }
    zip_close(archive);
    return result;
  };

  // With both files absent the export is still a zip named Logs.zip, and it holds no entries.
  const std::string empty = log.ExportLogContentCompressed();
  EXPECT_EQ(fs::path(empty).filename(), "Logs.zip");
  EXPECT_TRUE(entries(empty).empty());

  // One stamped line alone takes more than 60 bytes in UTF-16. The first line therefore goes into
  // the empty file, and the second rolls it into the archive.
  writer.SetMaxFileSize(60);
  log.WriteLine("one");
  log.WriteLine("two");  // rolls the first line into the archive
  const std::string zip = log.ExportLogContentCompressed();
  EXPECT_NE(fs::path(zip).parent_path(), fs::path(empty).parent_path()) << "a new folder each time";
  const auto found = entries(zip);
  ASSERT_EQ(found.size(), 2u);
  // Entries are bare file names, active file first and archive second, holding the stored UTF-16
  // bytes as they are.
  EXPECT_EQ(found[0].first, "DebugLog.txt");
  EXPECT_EQ(found[0].second, ReadAll(fActive));
  EXPECT_EQ(found[1].first, "DebugLogArchive.txt");
  EXPECT_EQ(found[1].second, ReadAll(fArchive));
  EXPECT_NE(platform::Text::Utf16LEBytesToUtf8(found[1].second).find("] one\r\n"), std::string::npos);
}

TEST_F(DebugLogTest, ConcurrentWritersProduceWholeLines) {
  TSelfArchivingTextFileWriter writer(fActive, fArchive);
  TDebugLog log(std::vector<TTextWriter*>{&writer}, &writer);
  constexpr int kThreads = 4;
  constexpr int kLines = 150;
  const std::string padding(60, 'x');
  std::vector<std::thread> threads;
  // Four threads write 150 padded lines each through one log.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        log.WriteLine("T" + std::to_string(t) + "-" + std::to_string(i) + " " + padding);
    });
  for (auto& thread : threads) thread.join();

  const std::vector<std::string> lines = SplitCrLf(Decode(fActive));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> seen;
  std::map<std::string, std::set<std::string>> threadsOfWriter;
  for (const std::string& line : lines) {
    TParsedLine parsed;
    ASSERT_TRUE(ParseLine(line, parsed)) << line;
    const std::string& text = parsed.Text;
    // The padding must follow the first space intact, so no line was cut or interleaved with
    // another.
    ASSERT_EQ(text.substr(text.find(' ') + 1), padding) << line;
    seen.insert(text.substr(0, text.find(' ')));
    // The part before '-' names the writing thread, and each such name must map to a single thread
    // id.
    threadsOfWriter[text.substr(0, text.find('-'))].insert(parsed.Thread);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& [name, ids] : threadsOfWriter)
    EXPECT_EQ(ids.size(), 1u) << name << ": one thread id per writer";
  EXPECT_EQ(threadsOfWriter.size(), static_cast<std::size_t>(kThreads));
}

// A roll-over closes the file and moves it aside: a line written by another thread meanwhile waits
// for it, and then lands in the new file, after the line that rolled it over.
TEST_F(DebugLogTest, AWriteWaitsWhileAnotherRollsTheFileOver) {
  // The 12-byte limit is below any line here in UTF-16 ("first\r\n" alone is 14 bytes). The first
  // write therefore moves "old" aside, and the second moves "first" aside.
  WriteBytes(fActive, Utf16("old\r\n"));
  THeldFileWriter writer(fActive, fArchive);
  writer.SetMaxFileSize(12);  // every line rolls the file over
  std::future<void> entered = writer.Entered.get_future();
  std::thread first([&] { writer.WriteLine("first"); });
  // The first write is now inside the writer and holding it.
  entered.wait();
  std::atomic<pid_t> secondId{0};
  std::thread second([&] {
    secondId = thread_probe::CurrentThreadId();
    writer.WriteLine("second");
  });
  while (secondId == 0) std::this_thread::yield();
  // The second write waits for the first now, or has gone in beside it.
  (void)thread_probe::WaitUntilBlocked(secondId);
  writer.Release.set_value();
  first.join();
  second.join();

  EXPECT_FALSE(writer.Overlapped) << "a write went into the writer while another was in it";
  EXPECT_EQ(Decode(fArchive), "first\r\n");
  EXPECT_EQ(Decode(fActive), "second\r\n");
}

// noinline keeps this function as its own frame, so the symbolised report can name it.
__attribute__((noinline)) void LogExceptionFromNamedHelper(IDebugLog& ALog, bool AReduced) {
  try {
    throw std::out_of_range("index 7 beyond 3 tracks");
  } catch (const std::exception& e) {
    ALog.WriteException(e, AReduced, AReduced);
  }
  asm volatile("");  // keeps the call above from becoming a tail call
}

__attribute__((noinline)) void WriteStackFromNamedHelper(IDebugLog& ALog) {
  ALog.WriteCurrentStackTrace();
  asm volatile("");
}

TEST_F(DebugLogTest, WriteExceptionWritesTheReportBetweenMarkers) {
  TCapturingWriter writer;
  TDebugLog log(std::vector<TTextWriter*>{&writer}, nullptr);
  std::vector<std::string> bugReports;
  log.GetOnFullBugReportGenerated().AddHandler(
      [&](void*, std::string AReport) { bugReports.push_back(AReport); });
  // A handler that throws must stop neither the report nor the first handler.
  log.GetOnFullBugReportGenerated().AddHandler(
      [](void*, std::string) { throw std::runtime_error("ignored"); });

  auto reportLines = [&] {
    std::vector<std::string> texts;
    for (const std::string& line : writer.Texts()) {
      TParsedLine parsed;
      // Drops the trailing CRLF that each text handed to a writer carries.
      const std::string body = line.substr(0, line.size() - 2);
      EXPECT_TRUE(ParseLine(body, parsed)) << body;
      texts.push_back(parsed.Text);
    }
    return texts;
  };

  // Reduced form, as the program's own exception handlers ask for: no system sections, no event.
  LogExceptionFromNamedHelper(log, true);
  std::vector<std::string> texts = reportLines();
  // The reduced report is three writes: the begin marker, the body as one multi-line text, and the
  // end marker.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "*******BEGIN BUG REPORT*******");
  EXPECT_EQ(texts[2], "*******END BUG REPORT*******");
  const std::string& reduced = texts[1];
  EXPECT_NE(reduced.find("Exception class: std::out_of_range\r\n"), std::string::npos) << reduced;
  EXPECT_NE(reduced.find("Message: index 7 beyond 3 tracks\r\n"), std::string::npos);
  EXPECT_NE(reduced.find("Call stack:"), std::string::npos);
  EXPECT_NE(reduced.find("LogExceptionFromNamedHelper"), std::string::npos) << "symbolised call stack";
  EXPECT_NE(reduced.find("DebugLogTest.cpp:"), std::string::npos) << "source lines";
  EXPECT_EQ(reduced.find("Modules:"), std::string::npos);
  EXPECT_EQ(reduced.find("Threads:"), std::string::npos);
  EXPECT_TRUE(bugReports.empty());

  // Full form with the event; the flags of the call before do not linger.
  LogExceptionFromNamedHelper(log, false);
  texts = reportLines();
  // The second call adds three more writes, so the full body is at index 4, and it is the same
  // text the event received.
  ASSERT_EQ(texts.size(), 6u);
  const std::string& full = texts[4];
  for (const char* section : {"Threads:", "Modules:", "Process:", "Processor:"})
    EXPECT_NE(full.find(section), std::string::npos) << section;
  ASSERT_EQ(bugReports.size(), 1u);
  EXPECT_EQ(bugReports[0], full);
}

TEST_F(DebugLogTest, CurrentStackTraceIsOneLineOfTheCallersFrames) {
  TCapturingWriter writer;
  TDebugLog log(std::vector<TTextWriter*>{&writer}, nullptr);
  WriteStackFromNamedHelper(log);
  ASSERT_EQ(writer.Texts().size(), 1u);
  const std::string text = writer.Texts()[0];
  // The whole stack goes out as one write, starting with "Call stack:" and the frame numbered #00.
  const std::size_t stack = text.find("] Call stack:\r\n  #00 ");
  ASSERT_NE(stack, std::string::npos) << text;
  EXPECT_NE(text.find("WriteStackFromNamedHelper"), std::string::npos) << text;
  EXPECT_EQ(text.find("TExceptionReporter::"), std::string::npos) << "the reporter's own frames are left out";
}

TEST(SystemDebugOutputTextWriter, WritesToStandardErrorWithoutJournal) {
  // Where a systemd journal socket exists, lines go to the journal and the capture file would stay
  // empty.
  if (fs::exists("/run/systemd/journal/socket")) GTEST_SKIP() << "a journal runs here; lines go there";
  const std::string capture = platform::Temp::CreateTempFile(".txt");
  // stderr is flushed, saved with dup, pointed at the capture file with dup2 and restored
  // afterwards, so only the writer's output lands in the file.
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int target = open(capture.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(target, 0);
  dup2(target, STDERR_FILENO);
  {
    TSystemDebugOutputTextWriter writer;
    writer.WriteLine("debug output line");
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(target);
  // The writer ends the line with LF, not CRLF.
  EXPECT_EQ(ReadAll(capture), "debug output line\n");
}
