// Cut and bit-flipped copies of the contacts, messages, voicemail and recordings databases end in
// a read or an error, never in a crash (the sanitizer build watches the memory).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/AddressBookBuilder.h"
#include "readers/fixtures/RecordingsDbBuilder.h"
#include "readers/fixtures/SmsDbBuilder.h"
#include "readers/fixtures/VoicemailDbBuilder.h"
#include "readers/personal/AddressBookiOS7.h"
#include "readers/personal/RecordingsDbiOS7.h"
#include "readers/personal/SmsDb.h"
#include "readers/personal/VoiceMailDb.h"

namespace {

// Runs ARead over 20 cut and 40 bit-flipped copies of AFile; answers how many ended in an error.
int Damage(const std::string& AFile, const std::function<void(const std::string&)>& ARead) {
  // The whole original is read once, and every damaged copy below starts from these bytes.
  const std::string bytes = readertests::ReadBytes(AFile);
  // Copies go to a separate ".damaged" path, so the original stays whole for later rounds and for
  // the baseline reads.
  const std::string copy = AFile + ".damaged";
  // A fixed seed gives the same cuts and flips on every run, so a failing copy can be reproduced.
  std::mt19937 random(7);
  int errors = 0;
  for (int i = 0; i < 60; ++i) {
    // For the first 20 rounds the copy is a prefix of i/20 of the file: a 1000-byte file at i = 5
    // gives 250 bytes, and i = 0 gives an empty file. The later 40 rounds start from the full
    // bytes.
    std::string damaged = i < 20 ? bytes.substr(0, bytes.size() * static_cast<std::size_t>(i) / 20) : bytes;
    // Each of these rounds flips 16 single bits, each at a random byte.
    if (i >= 20)
      for (int f = 0; f < 16; ++f)
        damaged[random() % damaged.size()] ^= static_cast<char>(1 << (random() % 8));
    // The temporary stream is flushed and closed at the end of this statement, before ARead opens
    // the file. trunc drops the previous round's longer contents.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << damaged;
    try {
      // Only std::exception is counted as an error. Anything else thrown leaves Damage and fails
      // the test.
      ARead(copy);
    } catch (const std::exception&) {
      ++errors;
    }
    // Removes the copy and any -wal, -shm or -journal companion the read left, so no stale side
    // file is applied to the next round's copy.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(copy + suffix);
  }
  return errors;
}

TEST(BackedUpContentFuzz, DamagedDatabasesReadOrRaise) {
  // Paths are made by appending names directly to this folder ("ab", "sms"), so they depend on the
  // returned path ending in a separator.
  const std::string folder = platform::Temp::CreateTempFolder("fuzz");
  auto log = std::make_shared<TRecordingDebugLog>();

  fixtures::TAddressBookBuilder book;
  book.Labels = {"_$!<Home>!$_"};
  book.Persons = {{.RowId = 1, .First = "Ada", .Birthday = "100"}, {.RowId = 2, .Last = "Bo"}};
  book.Values = {{.Uid = 1, .RecordId = 1, .Property = 4, .Label = int64_t{1}, .Value = "a@b.c"}};
  book.Groups = {{3, "G"}};
  book.Members = {{3, 1}};
  book.Pictures = {{1, fixtures::TSqlValue{std::vector<uint8_t>{0xFF, 0xD8, 0xFF}}}};
  // Writes the main contacts database and its separate images database.
  book.Write(folder + "ab", folder + "abi");
  auto readBook = [&](const std::string& AMain, const std::string& AImages) {
    TAddressBookiOS7 result;
    TAddressBookDbiOS7(AMain, AImages).Load(result);
    return result.GetPersonCount();
  };
  // The undamaged pair must read both persons before any damage is tried.
  EXPECT_EQ(readBook(folder + "ab", folder + "abi"), 2);
  // At least one of the 60 damaged main databases must raise.
  EXPECT_GT(Damage(folder + "ab", [&](const std::string& F) { readBook(F, folder + "abi"); }), 0);
  // Damaging the images database has no expectation on errors; it only has to read or raise
  // without a crash.
  Damage(folder + "abi", [&](const std::string& F) { readBook(folder + "ab", F); });

  fixtures::TSmsDbBuilder sms;
  sms.Handles = {{1, "x@y.z"}};
  sms.Attachments = {{1, "~/Library/SMS/a.jpg"}};
  sms.Messages = {{1, int64_t{1}, int64_t{5}, "hi"}, {2, int64_t{1}, int64_t{6}, "yo"}};
  sms.MessageAttachments = {{2, 1}};
  sms.Chats = {{1, "x"}};
  sms.ChatMessages = {{1, 1}, {1, 2}};
  sms.Write(folder + "sms");
  auto readSms = [&](const std::string& AFile) {
    TSmsDbContent content;
    // The folder is passed alongside the file, so attachment paths are resolved there.
    TSmsDbiOS11(AFile, folder, log).Load(content);
    return content.Chats.size();
  };
  EXPECT_EQ(readSms(folder + "sms"), 1u);
  // The lambda's count is discarded, because Damage takes a callable returning void.
  EXPECT_GT(Damage(folder + "sms", readSms), 0);

  fixtures::TVoicemailDbBuilder voicemail;
  voicemail.Rows = {{1, int64_t{5}, "123"}, {2, int64_t{6}, "456"}};
  voicemail.Write(folder + "vm");
  auto readVoicemail = [&](const std::string& AFile) {
    std::vector<TVoiceMailiOS7> items;
    TVoiceMailDbiOS7(AFile, folder).Load(items);
    return items.size();
  };
  EXPECT_EQ(readVoicemail(folder + "vm"), 2u);
  EXPECT_GT(Damage(folder + "vm", readVoicemail), 0);

  fixtures::TRecordingsDbBuilder recordings;
  recordings.Rows = {{1, 5.0, 1.5, "a", "a.m4a"}};
  recordings.Write(folder + "rec");
  auto readRecordings = [&](const std::string& AFile) {
    std::vector<TRecordingiOS7> items;
    TRecordingsDbiOS7(AFile).Load(items);
    return items.size();
  };
  EXPECT_EQ(readRecordings(folder + "rec"), 1u);
  EXPECT_GT(Damage(folder + "rec", readRecordings), 0);
  // Removes the folder with every fixture left in it.
  std::filesystem::remove_all(folder);
}

}  // namespace
