// Loading an sms.db of N messages (N / 100 chats, 60% as many handles, an attachment every 50th
// message or so) into a chat database, next to SQLite alone stepping the same six statements the
// reader runs (each table, the two join tables included, read in one pass), back to back in each
// iteration. Each load is a user's first: it runs in a new process of this program, on a fresh
// heap, on a thread started for it as the program's loader threads are. Goals: the load within
// 3 times SQLite's own stepping ("x_sqlite") and, at 500,000 messages, under 5 s, growing at most
// x12 from 50,000. Runs at 50,000 and 500,000 messages and prints the ratio of their times;
// --benchmark_filter=/50000 runs the quick size alone. The texts vary in length and words as a
// phone's do (BenchPhoneText.h); the figures below were taken with one short text for all.
//
// Where the time goes: on a fresh heap most of a load was first touches of fresh memory, one page
// fault per 4 KB of messages, texts and read records. These now come from blocks backed by huge
// pages (one fault per 2 MB), which took 500,000 messages from 59,000 page faults to 24,000; the
// rest are the word indexes, built on a few threads, and the lists of the conversations. Measured
// on the shared development VM under a load of 20-30 (medians of 5, the two builds one after the
// other): 50,000 messages x_sqlite 4.79 before, 2.59 after; 500,000 messages 9.30 before, 4.87
// after. The zeroing of fresh pages by the kernel is slow on that VM, so idle figures differ.
// Later the word indexes were built once the read's records are given back, in the pages they
// leave, with their words, hits and search tables in the block pool: at 500,000 messages peak
// memory 234 MB -> 170 MB, page faults 24,000 -> 8,700, mprotect calls 13,900 -> 8,200 (5,700 ->
// 4,000 on the loader thread). Alternated with the build before, load 4-6, medians of three runs:
// 50,000 messages x_sqlite 2.23 -> 1.80, 500,000 messages 3.23 -> 2.76.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchPhoneText.h"
#include "BenchReport.h"
#include "model/LyChat.h"
#include "platform/TempFiles.h"
#include "readers/SqlLiteDb.h"
#include "readers/fixtures/SmsDbBuilder.h"
#include "readers/personal/SmsDb.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"

namespace {

const std::string& DatabaseFile(int64_t AMessages) {
  static std::map<int64_t, std::string> files;
  std::string& file = files[AMessages];
  if (!file.empty()) return file;
  const int64_t chats = std::max<int64_t>(1, AMessages / 100);
  const int64_t handles = std::max<int64_t>(1, chats * 3 / 5);
  std::mt19937 random(150);
  fixtures::TSmsDbBuilder b;
  for (int64_t h = 1; h <= handles; ++h) b.Handles.push_back({h, "+1555" + std::to_string(1000000 + h)});
  for (int64_t c = 1; c <= chats; ++c) b.Chats.emplace_back(c, "chat" + std::to_string(c));
  int64_t attachment = 0;
  for (int64_t m = 1; m <= AMessages; ++m) {
    const int64_t chat = 1 + static_cast<int64_t>(random() % chats);
    const int64_t handle = 1 + (chat * 7 + static_cast<int64_t>(random() % 2)) % handles;
    b.Messages.push_back({m, handle, static_cast<int64_t>(600000000 + m * 37) * 1000000000,
                          lybench::PhoneMessageText(random), int64_t(random() % 2)});
    b.ChatMessages.emplace_back(chat, m);
    if (random() % 50 == 0) {
      ++attachment;
      b.Attachments.push_back(
          {attachment, "~/Library/SMS/Attachments/aa/" + std::to_string(attachment) + "/IMG.jpg"});
      b.MessageAttachments.emplace_back(m, attachment);
    }
  }
  file = platform::Temp::CreateTempFile(".db", "smsbench");
  b.Write(file);
  return file;
}

double SqliteSeconds(const std::string& AFile) {
  static TSqlLiteDriverAPI api;
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  api.SQLite3_Open_v2(AFile.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  int64_t sum = 0;
  auto step = [&](sqlite3_stmt* AStatement) {
    const int columns = api.SQLite3_Column_Count(AStatement);
    while (api.SQLite3_Step(AStatement) == SQLITE_ROW)
      for (int c = 0; c < columns; ++c)
        sum += api.SQLite3_Column_Type(AStatement, c) == SQLITE_TEXT
                   ? api.SQLite3_Column_Bytes(AStatement, c)
                   : api.SQLite3_Column_Int64(AStatement, c);
  };
  auto prepare = [&](const char* ASql) {
    sqlite3_stmt* statement = nullptr;
    api.SQLite3_Prepare_v2(db, ASql, -1, &statement, nullptr);
    return statement;
  };
  // The reader's statements, in its order.
  for (const char* sql :
       {"SELECT ROWID, id, service FROM handle", "SELECT ROWID, filename, mime_type FROM attachment",
        "SELECT message_id, attachment_id FROM message_attachment_join",
        "SELECT ROWID, handle_id, date, text, is_from_me FROM message ORDER BY date",
        "SELECT ROWID, chat_identifier FROM chat", "SELECT chat_id, message_id FROM chat_message_join"}) {
    sqlite3_stmt* statement = prepare(sql);
    step(statement);
    api.SQLite3_Finalize(statement);
  }
  api.SQLite3_Close_v2(db);
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// In a process of its own: SQLite's stepping of AFile.
TLyBenchFigures SqliteInProcess(const std::string& AFile) { return {{"seconds", SqliteSeconds(AFile)}}; }

// In a process of its own: the load of AFile into a chat database, the first of the process.
TLyBenchFigures LoadInProcess(const std::string& AFile) {
  const std::string backupFolder = platform::Temp::CreateTempFolder("smsbackup");
  auto log = std::make_shared<TRecordingDebugLog>();
  TFakeLyDevice device;
  device.SetChatDatabase(std::make_unique<TLyChatDatabase>(log, nullptr, nullptr));
  TLyProgressPlacebo progress;
  // On a thread of its own, started for the load, as the program's loads run (a new loader thread
  // for each): the thread's first allocations come from a heap arena of its own, not the main
  // thread's.
  double seconds = 0;
  std::thread([&] {
    const auto start = std::chrono::steady_clock::now();
    TSMSLoader(&device, 15, log).Load(AFile, backupFolder, progress);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }).join();
  std::filesystem::remove_all(backupFolder);
  return {{"seconds", seconds},
          {"chats", static_cast<double>(device.GetChatDatabase()->Chats()->GetCount())}};
}

const bool kChildren = LyBenchChild("sqlite", SqliteInProcess) && LyBenchChild("load", LoadInProcess);

// Each load and each SQLite stepping beside it runs in a new process of this program, in turn
// (which goes first alternates), so every load is a first load on a fresh heap, as after the
// program starts. The time is the load's; "x_sqlite" is the median of the pairs' ratios.
void BM_LoadSmsDb(benchmark::State& AState) {
  const std::string& file = DatabaseFile(AState.range(0));
  TLyBenchFigures load = LyBenchTimeFreshPairs(AState, file, "_s", 1.0);
  AState.counters["chats"] = load["chats"];
}

BENCHMARK(BM_LoadSmsDb)
    ->Arg(50000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(LyBenchIterations(6))
    ->UseManualTime();

const bool kGoals = [] {
  LyBenchGoal("BM_LoadSmsDb", "x_sqlite <= 3, under 5000 ms at 500000, x12 at most per decade", "x_sqlite");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
