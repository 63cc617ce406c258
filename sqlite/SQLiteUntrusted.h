#pragma once
// A database file from outside the program (a device's database, a backup's manifest) opened as
// SQLite's advice for untrusted files says: defensive mode, the schema not trusted, limits on
// lengths and nesting, and a budget of virtual-machine steps per statement sized from the file.
// What a reader reads as a table must be one: a statement that reads a view (views are off), a
// virtual table or a computed (virtual generated) column is refused when it is prepared, so no
// SQL of the file's own runs while it is read. Tables with triggers read as usual: triggers run
// only on writes (and are off too), and these connections never write. A schema with a column
// default longer than real ones is refused at the open, and what the rows hand out and what the
// statements keep in temporary files is held to budgets sized from the file.
//
// One guard per connection, installed right after the open, kept until the connection closes
// (the library calls it back).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sqlite/SQLite3API.h"

class TSQLiteUntrustedGuard {
 public:
  // Virtual-machine steps a statement may take: a floor for small files, and so many per byte
  // of the file. A statement that reads every row of a table, its joins included, stays far
  // below it: the messages reader's costliest statement over a 500,000-message sms.db (68 MB,
  // bench/sms_load.cpp) takes 4 million steps, 0.06 a byte, of a budget of 1.1 billion.
  static constexpr uint64_t kStepFloor = 20'000'000;
  static constexpr uint64_t kStepsPerByte = 16;
  // The longest text or blob a value may be; a longer one stored in the file fails the read.
  static constexpr int kMaxValueBytes = 64 << 20;
  // The longest column default the schema may give, as written in it. Real schemas give 0, '',
  // NULL, x'' or a call; a long one is read anew in every row written before the column was
  // added, so a small file would hand out its default a thousand times over.
  static constexpr int kMaxDefaultBytes = 256;
  // The bytes of text and blob the rows of one connection may hand out, and the bytes of
  // temporary storage (sorts, temporary tables) its statements may hold at once: a floor, and so
  // many per byte of the file. A reader reads each value a few times at most.
  static constexpr uint64_t kHandedFloor = 64u << 20;
  static constexpr uint64_t kHandedPerByte = 16;
  static constexpr uint64_t kTemporaryFloor = 64u << 20;
  static constexpr uint64_t kTemporaryPerByte = 8;

  TSQLiteUntrustedGuard() = default;
  ~TSQLiteUntrustedGuard();
  TSQLiteUntrustedGuard(const TSQLiteUntrustedGuard&) = delete;
  TSQLiteUntrustedGuard& operator=(const TSQLiteUntrustedGuard&) = delete;

  // Before the open of AFile: sizes the budgets from the file, and answers the name of the file
  // system layer to open it with (its temporary files are counted against this guard), or null
  // when the library's own must do. The layer stays registered while the guard lives, so the
  // guard must outlive the connection.
  const char* Prepare(TSQLiteAPI& AAPI, const std::string& AFile);
  // Sets the connection ADb of AFile up; answers the library's error code, SQLITE_OK when done
  // (the file's schema is read here: a damaged one, or one this guard refuses, fails now, with
  // the reason in Refusal()).
  int Install(TSQLiteAPI& AAPI, sqlite3* ADb, const std::string& AFile);

  // A statement starts: its budget is whole again, and no refusal is pending.
  void StatementStarting() noexcept;
  // A read hands out ABytes of a text or blob: false, with the refusal set, once the
  // connection's budget for them is spent.
  bool Handing(uint64_t ABytes) noexcept;
  // Why the guard stopped the last statement (a refused view, a budget spent), or empty when it
  // did not: the text to give instead of the library's "not authorized" or "interrupted".
  const std::string& Refusal() const noexcept { return fRefusal; }
  // The text for a failed statement ASQL whose library message is AMessage: the refusal when
  // there is one, a view it names, else the message.
  std::string Explain(const char* AMessage, const std::string& ASQL = {}) const;

  uint64_t Budget() const noexcept { return fBudget; }
  // The most steps one statement took so far (to the progress handler's grain).
  uint64_t MostSteps() const noexcept { return fMostSteps; }
  uint64_t HandedBudget() const noexcept { return fHandedBudget; }
  uint64_t TemporaryBudget() const noexcept { return fTemporaryBudget; }
  // The most bytes of temporary storage held at once so far.
  uint64_t MostTemporary() const noexcept { return fMostTemporary; }

 private:
  struct TTemporaryFile;
  static int OnProgress(void* AGuard);
  static int OnAuthorize(void* AGuard, int AAction, const char* AArg1, const char* AArg2, const char* ADb,
                         const char* AInner);
  void SizeBudgets(const std::string& AFile);
  static int OpenFile(sqlite3_vfs* AVfs, const char* AName, sqlite3_file* AFile, int AFlags, int* AOutFlags);
  bool TemporaryGrowing(uint64_t ABytes) noexcept;

  // Tables that are not plain ones, by name (case folded), with what they are.
  std::map<std::string, std::string> fNotTables;
  std::vector<std::string> fViews;
  uint64_t fBudget = kStepFloor;
  uint64_t fSteps = 0;
  uint64_t fMostSteps = 0;
  uint64_t fHandedBudget = kHandedFloor;
  uint64_t fHanded = 0;
  uint64_t fTemporaryBudget = kTemporaryFloor;
  uint64_t fTemporary = 0;
  uint64_t fMostTemporary = 0;
  std::string fRefusal;
  // The file system layer of the connection: the library's own, with temporary files counted.
  TSQLiteAPI* fAPI = nullptr;
  sqlite3_vfs* fBaseVfs = nullptr;
  struct TLayer {
    sqlite3_vfs Vfs{};  // first: the library's pointer to the layer is one to this
    TSQLiteUntrustedGuard* Guard = nullptr;
  };
  TLayer fLayer;
  bool fVfsRegistered = false;
  std::string fVfsName;
};
