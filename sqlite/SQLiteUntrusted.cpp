/*
 * Hardens a SQLite connection that reads a database file from an untrusted source.
 * TSQLiteUntrustedGuard sizes three budgets from the file's size: statement steps, bytes handed
 * out, and temporary-file bytes. Prepare registers a VFS layer named for the guard, whose
 * temporary files count their own growth, and Install locks down the opened connection with
 * db_config options, limits, a progress handler and an authorizer. When a budget or the authorizer
 * refuses, the reason goes into fRefusal, and Explain prefers it over the library's own message.
 * StatementStarting clears the step count and the reason, so it belongs before each statement the
 * guard should measure.
 */
#include "sqlite/SQLiteUntrusted.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Instructions between two calls of the progress handler: the grain of the budget.
constexpr int kProgressGrain = 1000;

// Lowers ASCII letters only, as SQLite does for identifiers, and leaves every other byte, UTF-8
// included, as it is. For example, "Users" becomes "users", and a null AText gives "".
std::string Folded(const char* AText) {
  std::string text = AText ? AText : "";
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The part of a size past which a budget cannot grow: the budget stays put instead.
uint64_t Sized(uint64_t AFloor, uint64_t APerByte, uint64_t ABytes) {
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  // (most - AFloor) / APerByte, rounded down, is the largest size whose product still fits, so the
  // multiplication never overflows. For example, a floor of 1000 with 10 per byte and 500 bytes
  // gives 6000.
  return ABytes > (most - AFloor) / APerByte ? most : AFloor + ABytes * APerByte;
}

uint64_t FileBytes(const std::string& AFile) {
  struct stat info {};
  // A failed stat, or a size of 0 or less, counts as 0 bytes, so a missing -wal file adds nothing.
  return ::stat(AFile.c_str(), &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The rows of a statement with two text columns; the library's error code when it fails.
int TextPairs(TSQLiteAPI& AAPI, sqlite3* ADb, const std::string& ASQL,
              std::vector<std::pair<std::string, std::string>>& ARows) {
  sqlite3_stmt* statement = nullptr;
  // -1 reads the SQL up to its NUL. Only the first statement is prepared, because the tail is not
  // asked for.
  int result = AAPI.SQLite3_Prepare_v2(ADb, ASQL.c_str(), -1, &statement, nullptr);
  if (result != SQLITE_OK) {
    if (statement) AAPI.SQLite3_Finalize(statement);
    return result;
  }
  while ((result = AAPI.SQLite3_Step(statement)) == SQLITE_ROW) {
    const auto* first = reinterpret_cast<const char*>(AAPI.SQLite3_Column_Text(statement, 0));
    const auto* second = reinterpret_cast<const char*>(AAPI.SQLite3_Column_Text(statement, 1));
    // NULL columns become empty strings. Rows are appended to ARows without replacing what it
    // already held, so callers must clear it between queries.
    ARows.emplace_back(first ? first : "", second ? second : "");
  }
  AAPI.SQLite3_Finalize(statement);
  // Any other end of stepping, such as SQLITE_INTERRUPT from the progress handler, is returned as
  // the error, and the rows read so far stay in ARows.
  return result == SQLITE_DONE ? SQLITE_OK : result;
}

}  // namespace

// ---- temporary files ----------------------------------------------------------------------------

// A temporary file of the connection (a sort's runs, a temporary table, a statement journal):
// the library's own file, placed right behind, with the bytes it holds counted against the guard.
// Only the first version of the file routines is offered, so the library never maps these files.
struct TSQLiteUntrustedGuard::TTemporaryFile {
  // This must be the first member, so that the sqlite3_file* the library passes in can be cast
  // back to the whole struct by Of.
  sqlite3_file Base;
  TSQLiteUntrustedGuard* Guard;
  sqlite3_int64 Extent;  // the bytes counted for the file
  // The base VFS's own file object sits in the bytes just past this struct, which is why Prepare
  // sets szOsFile to the sum of both sizes.
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  static TTemporaryFile& Of(sqlite3_file* AFile) { return *reinterpret_cast<TTemporaryFile*>(AFile); }
  static sqlite3_file* RealOf(sqlite3_file* AFile) { return Of(AFile).Real(); }

  // Only lowers the count: a target at or above Extent changes nothing, and a negative target
  // counts as 0. For example, a file at Extent 8192 truncated to 4096 returns 4096 bytes to the
  // guard.
  void Shrink(sqlite3_int64 ATo) {
    if (ATo >= Extent) return;
    Guard->fTemporary -= static_cast<uint64_t>(Extent - std::max<sqlite3_int64>(ATo, 0));
    Extent = std::max<sqlite3_int64>(ATo, 0);
  }

  static int Close(sqlite3_file* AFile) {
    // Every counted byte goes back to the guard before the real file closes, so a closed file
    // holds none of the budget.
    Of(AFile).Shrink(0);
    return RealOf(AFile)->pMethods->xClose(RealOf(AFile));
  }
  static int Read(sqlite3_file* AFile, void* ABuffer, int AAmount, sqlite3_int64 AOffset) {
    return RealOf(AFile)->pMethods->xRead(RealOf(AFile), ABuffer, AAmount, AOffset);
  }
  static int Write(sqlite3_file* AFile, const void* ABuffer, int AAmount, sqlite3_int64 AOffset) {
    TTemporaryFile& file = Of(AFile);
    // Only growth past Extent is counted. For example, with Extent 4096, a 1024-byte write at
    // offset 4096 asks for 1024 bytes, while rewriting at offset 0 asks for nothing.
    const sqlite3_int64 end = AOffset + std::max(AAmount, 0);
    if (end > file.Extent) {
      // On refusal the real write is never made, and the library sees the disk as full.
      if (!file.Guard->TemporaryGrowing(static_cast<uint64_t>(end - file.Extent))) return SQLITE_FULL;
      file.Extent = end;
    }
    return file.Real()->pMethods->xWrite(file.Real(), ABuffer, AAmount, AOffset);
  }
  static int Truncate(sqlite3_file* AFile, sqlite3_int64 ASize) {
    Of(AFile).Shrink(ASize);
    return RealOf(AFile)->pMethods->xTruncate(RealOf(AFile), ASize);
  }
  static int Sync(sqlite3_file* AFile, int AFlags) {
    return RealOf(AFile)->pMethods->xSync(RealOf(AFile), AFlags);
  }
  static int FileSize(sqlite3_file* AFile, sqlite3_int64* ASize) {
    return RealOf(AFile)->pMethods->xFileSize(RealOf(AFile), ASize);
  }
  static int Lock(sqlite3_file* AFile, int ALevel) {
    return RealOf(AFile)->pMethods->xLock(RealOf(AFile), ALevel);
  }
  static int Unlock(sqlite3_file* AFile, int ALevel) {
    return RealOf(AFile)->pMethods->xUnlock(RealOf(AFile), ALevel);
  }
  static int CheckReservedLock(sqlite3_file* AFile, int* AResult) {
    return RealOf(AFile)->pMethods->xCheckReservedLock(RealOf(AFile), AResult);
  }
  static int FileControl(sqlite3_file* AFile, int AOperation, void* AArg) {
    // A size hint would let the file take room on the disk that no write counted.
    if (AOperation == SQLITE_FCNTL_SIZE_HINT) return SQLITE_NOTFOUND;
    return RealOf(AFile)->pMethods->xFileControl(RealOf(AFile), AOperation, AArg);
  }
  static int SectorSize(sqlite3_file* AFile) { return RealOf(AFile)->pMethods->xSectorSize(RealOf(AFile)); }
  static int DeviceCharacteristics(sqlite3_file* AFile) {
    return RealOf(AFile)->pMethods->xDeviceCharacteristics(RealOf(AFile));
  }

  static const sqlite3_io_methods kMethods;
};

const sqlite3_io_methods TSQLiteUntrustedGuard::TTemporaryFile::kMethods = {
    1,
    &TTemporaryFile::Close,
    &TTemporaryFile::Read,
    &TTemporaryFile::Write,
    &TTemporaryFile::Truncate,
    &TTemporaryFile::Sync,
    &TTemporaryFile::FileSize,
    &TTemporaryFile::Lock,
    &TTemporaryFile::Unlock,
    &TTemporaryFile::CheckReservedLock,
    &TTemporaryFile::FileControl,
    &TTemporaryFile::SectorSize,
    &TTemporaryFile::DeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

namespace {

// pAppData holds the base VFS that Prepare recorded.
sqlite3_vfs& BaseOf(sqlite3_vfs* AVfs) { return *static_cast<sqlite3_vfs*>(AVfs->pAppData); }

// The routines of the library's own layer that look at the layer they are given get it, not this one.
int DeleteFile(sqlite3_vfs* AVfs, const char* AName, int ASync) {
  return BaseOf(AVfs).xDelete(&BaseOf(AVfs), AName, ASync);
}
int Access(sqlite3_vfs* AVfs, const char* AName, int AFlags, int* AResult) {
  return BaseOf(AVfs).xAccess(&BaseOf(AVfs), AName, AFlags, AResult);
}
int FullPathname(sqlite3_vfs* AVfs, const char* AName, int ASize, char* AOut) {
  return BaseOf(AVfs).xFullPathname(&BaseOf(AVfs), AName, ASize, AOut);
}
int Randomness(sqlite3_vfs* AVfs, int ASize, char* AOut) {
  return BaseOf(AVfs).xRandomness(&BaseOf(AVfs), ASize, AOut);
}
int Sleep(sqlite3_vfs* AVfs, int AMicroseconds) { return BaseOf(AVfs).xSleep(&BaseOf(AVfs), AMicroseconds); }
int CurrentTime(sqlite3_vfs* AVfs, double* ANow) { return BaseOf(AVfs).xCurrentTime(&BaseOf(AVfs), ANow); }
int GetLastError(sqlite3_vfs* AVfs, int ASize, char* AOut) {
  return BaseOf(AVfs).xGetLastError(&BaseOf(AVfs), ASize, AOut);
}
int CurrentTimeInt64(sqlite3_vfs* AVfs, sqlite3_int64* ANow) {
  return BaseOf(AVfs).xCurrentTimeInt64(&BaseOf(AVfs), ANow);
}

}  // namespace

// Temporary files are counted; the connection's own files are the library's, untouched.
int TSQLiteUntrustedGuard::OpenFile(sqlite3_vfs* AVfs, const char* AName, sqlite3_file* AFile, int AFlags,
                                    int* AOutFlags) {
  sqlite3_vfs& base = BaseOf(AVfs);
  constexpr int kTemporary =
      SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL;
  // Named main files and their journals go straight to the base VFS with no wrapper. A null AName,
  // meaning the VFS picks the name, is treated as temporary whatever its flags.
  if (AName && !(AFlags & kTemporary)) return base.xOpen(&base, AName, AFile, AFlags, AOutFlags);
  auto& file = TTemporaryFile::Of(AFile);
  // Both pMethods pointers stay nullptr until the real open succeeds. The library calls xClose
  // only on a file whose pMethods is set, so a failed open never reaches the wrapper's Close.
  file.Base.pMethods = nullptr;
  file.Guard = reinterpret_cast<TLayer*>(AVfs)->Guard;
  file.Extent = 0;
  sqlite3_file* real = file.Real();
  real->pMethods = nullptr;
  const int result = base.xOpen(&base, AName, real, AFlags, AOutFlags);
  if (result != SQLITE_OK) {
    // The library sees only the wrapper, so a real file that was left half-open has to be closed
    // here.
    if (real->pMethods) real->pMethods->xClose(real);
    return result;
  }
  file.Base.pMethods = &TTemporaryFile::kMethods;
  return SQLITE_OK;
}

bool TSQLiteUntrustedGuard::TemporaryGrowing(uint64_t ABytes) noexcept {
  // Comparing against the budget minus what is used keeps the sum from overflowing. For example,
  // with a budget of 10000 and 9000 used, a request for 2000 is refused and a request for 1000
  // fits.
  if (ABytes > fTemporaryBudget - fTemporary) {
    fRefusal = "the file is refused: reading it needed more than the " + std::to_string(fTemporaryBudget) +
               " bytes of temporary storage a database of its size can need";
    return false;
  }
  fTemporary += ABytes;
  // The peak is kept apart from fTemporary, because Shrink lowers fTemporary again.
  fMostTemporary = std::max(fMostTemporary, fTemporary);
  return true;
}

// ---- the guard ------------------------------------------------------------------------------------

TSQLiteUntrustedGuard::~TSQLiteUntrustedGuard() {
  // The layer must leave the library's list before fLayer, which the registration points into, is
  // destroyed.
  if (fVfsRegistered) fAPI->SQLite3_Vfs_Unregister(&fLayer.Vfs);
}

void TSQLiteUntrustedGuard::SizeBudgets(const std::string& AFile) {
  // The bytes in the -wal file belong to the database when it is read, so they enlarge every
  // budget too.
  const uint64_t bytes = FileBytes(AFile) + FileBytes(AFile + "-wal");
  fBudget = Sized(kStepFloor, kStepsPerByte, bytes);
  fHandedBudget = Sized(kHandedFloor, kHandedPerByte, bytes);
  fTemporaryBudget = Sized(kTemporaryFloor, kTemporaryPerByte, bytes);
}

const char* TSQLiteUntrustedGuard::Prepare(TSQLiteAPI& AAPI, const std::string& AFile) {
  SizeBudgets(AFile);
  // A later call only resizes the budgets and hands back the layer that is already registered.
  if (fVfsRegistered) return fVfsName.c_str();
  fBaseVfs = AAPI.SQLite3_Vfs_Find(nullptr);
  // Version 2 or higher is needed because xCurrentTimeInt64 is copied and forwarded below.
  if (!fBaseVfs || fBaseVfs->iVersion < 2) return nullptr;
  fAPI = &AAPI;
  // A name of its own per connection, so what its temporary files hold is counted for it alone.
  char name[48];
  std::snprintf(name, sizeof name, "ly-untrusted-%p", static_cast<void*>(this));
  fVfsName = name;
  fLayer.Guard = this;
  sqlite3_vfs& vfs = fLayer.Vfs;
  // Copying the base first keeps its version, path length and any routines not replaced below.
  // Clearing pNext leaves no link from the library's list in the copy.
  vfs = *fBaseVfs;
  vfs.pNext = nullptr;
  vfs.zName = fVfsName.c_str();
  vfs.pAppData = fBaseVfs;
  vfs.szOsFile = static_cast<int>(sizeof(TTemporaryFile)) + fBaseVfs->szOsFile;
  vfs.xOpen = &TSQLiteUntrustedGuard::OpenFile;
  vfs.xDelete = &DeleteFile;
  vfs.xAccess = &Access;
  vfs.xFullPathname = &FullPathname;
  vfs.xRandomness = &Randomness;
  vfs.xSleep = &Sleep;
  vfs.xCurrentTime = &CurrentTime;
  vfs.xGetLastError = &GetLastError;
  vfs.xCurrentTimeInt64 = &CurrentTimeInt64;
  // Passing 0 leaves the default VFS as it was, so other connections are unaffected.
  if (AAPI.SQLite3_Vfs_Register(&vfs, 0) != SQLITE_OK) return nullptr;
  fVfsRegistered = true;
  return fVfsName.c_str();
}

int TSQLiteUntrustedGuard::Install(TSQLiteAPI& AAPI, sqlite3* ADb, const std::string& AFile) {
  SizeBudgets(AFile);
  // The file may not change the library's own tables, nor run SQL of its own: no views, no
  // triggers, no functions or virtual tables that are not marked harmless.
  for (const auto& [option, value] :
       {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        std::pair{SQLITE_DBCONFIG_ENABLE_VIEW, 0}, std::pair{SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}}) {
    // nullptr means the setting is made without reading it back. The first option that fails ends
    // Install with its code.
    const int result = AAPI.SQLite3_Db_Config_Int(ADb, option, value, nullptr);
    if (result != SQLITE_OK) return result;
  }
  // Values, statements and expressions of sizes no device database needs; no attached files,
  // no helper threads.
  AAPI.SQLite3_Limit(ADb, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  AAPI.SQLite3_Limit(ADb, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
  AAPI.SQLite3_Limit(ADb, SQLITE_LIMIT_EXPR_DEPTH, 200);
  AAPI.SQLite3_Limit(ADb, SQLITE_LIMIT_COMPOUND_SELECT, 64);
  AAPI.SQLite3_Limit(ADb, SQLITE_LIMIT_FUNCTION_ARG, 64);
  AAPI.SQLite3_Limit(ADb, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1000);
  AAPI.SQLite3_Limit(ADb, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
  AAPI.SQLite3_Limit(ADb, SQLITE_LIMIT_ATTACHED, 0);
  AAPI.SQLite3_Limit(ADb, SQLITE_LIMIT_WORKER_THREADS, 0);
  // Every kProgressGrain instructions, OnProgress receives this guard and adds to its step count.
  AAPI.SQLite3_Progress_Handler(ADb, kProgressGrain, &TSQLiteUntrustedGuard::OnProgress, this);

  // What is not a plain table: views (for the message: the library refuses them), virtual
  // tables, and columns computed when read.
  StatementStarting();
  std::vector<std::pair<std::string, std::string>> rows;
  int result = TextPairs(AAPI, ADb, "SELECT name, '' FROM sqlite_schema WHERE type = 'view'", rows);
  if (result != SQLITE_OK) return result;
  // Only the names are kept, for Explain. Views need no authorizer entry because views are turned
  // off.
  for (const auto& row : rows) fViews.push_back(row.first);
  // What a table is, the library says (its text may spell "CREATE VIRTUAL TABLE" in many ways).
  rows.clear();
  result = TextPairs(
      AAPI, ADb, "SELECT name, '' FROM pragma_table_list WHERE schema = 'main' AND type = 'virtual'", rows);
  if (result != SQLITE_OK) return result;
  for (const auto& row : rows)
    fNotTables.emplace(Folded(row.first.c_str()), "\"" + row.first + "\" is a virtual table, not a table");
  rows.clear();
  result = TextPairs(AAPI, ADb,
                     "SELECT t.name, c.name FROM pragma_table_list AS t, pragma_table_xinfo(t.name) AS c "
                     "WHERE t.schema = 'main' AND t.type IN ('table', 'shadow') AND c.hidden = 2",
                     rows);
  if (result != SQLITE_OK) return result;
  for (const auto& [table, column] : rows)
    fNotTables.emplace(Folded(table.c_str()) + '\x1f' + Folded(column.c_str()),
                       "\"" + table + "\".\"" + column + "\" is computed when read, not stored");
  rows.clear();
  result = TextPairs(AAPI, ADb,
                     "SELECT t.name, c.name FROM pragma_table_list AS t, pragma_table_xinfo(t.name) AS c "
                     "WHERE t.schema = 'main' AND t.type IN ('table', 'shadow') AND length(c.dflt_value) > " +
                         std::to_string(kMaxDefaultBytes),
                     rows);
  if (result != SQLITE_OK) return result;
  if (!rows.empty()) {
    fRefusal = "the file is refused: the default of \"" + rows.front().first + "\".\"" + rows.front().second +
               "\" is longer than the " + std::to_string(kMaxDefaultBytes) + " bytes a database needs";
    // One over-long default refuses the whole file, and only the first such column is named in the
    // reason.
    return SQLITE_CONSTRAINT;
  }
  // The authorizer is installed last, so the schema queries above run without it.
  return AAPI.SQLite3_Set_Authorizer(ADb, &TSQLiteUntrustedGuard::OnAuthorize, this);
}

void TSQLiteUntrustedGuard::StatementStarting() noexcept {
  fSteps = 0;
  fRefusal.clear();
}

bool TSQLiteUntrustedGuard::Handing(uint64_t ABytes) noexcept {
  // On refusal fHanded is set to the full budget, so every later request for at least one byte is
  // refused too. For example, with a budget of 500 and 400 handed, a request for 200 fails, and a
  // following request for 1 fails as well.
  if (ABytes > fHandedBudget - fHanded) {
    fRefusal = "the file is refused: its rows hand out more than the " + std::to_string(fHandedBudget) +
               " bytes a database of its size can hold";
    fHanded = fHandedBudget;
    return false;
  }
  fHanded += ABytes;
  return true;
}

std::string TSQLiteUntrustedGuard::Explain(const char* AMessage, const std::string& ASQL) const {
  if (!fRefusal.empty()) return fRefusal;
  // Views are refused by the library itself (views are off), whose message may name something
  // the view holds instead: a view the statement names is the reason.
  const std::string sql = Folded(ASQL.c_str());
  // Bytes 0x80 and above count as word characters, so a view name is not matched inside a longer
  // UTF-8 identifier.
  auto isWordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (const std::string& view : fViews) {
    const std::string name = Folded(view.c_str());
    if (name.empty()) continue;
    // Searching again from at + 1 finds every occurrence, overlapping ones included. A match
    // counts only when a non-word character or the edge of the text lies on both sides; for
    // example, view "v" matches "from v where" but not "from vv".
    for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + 1)) {
      const bool starts = at == 0 || !isWordChar(sql[at - 1]);
      const bool ends = at + name.size() == sql.size() || !isWordChar(sql[at + name.size()]);
      if (starts && ends) return "the file is refused: \"" + view + "\" is a view, not a table";
    }
  }
  return AMessage ? AMessage : "";
}

int TSQLiteUntrustedGuard::OnProgress(void* AGuard) {
  auto& guard = *static_cast<TSQLiteUntrustedGuard*>(AGuard);
  // Steps grow in whole grains. For example, with a budget of 5500, the sixth call reaches 6000
  // and stops the statement.
  guard.fSteps += kProgressGrain;
  guard.fMostSteps = std::max(guard.fMostSteps, guard.fSteps);
  if (guard.fSteps <= guard.fBudget) return 0;
  guard.fRefusal = "the file is refused: reading it took more than the " + std::to_string(guard.fBudget) +
                   " steps a database of its size can need";
  // A nonzero return stops the running statement with SQLITE_INTERRUPT, and the stored reason
  // explains why.
  return 1;
}

int TSQLiteUntrustedGuard::OnAuthorize(void* AGuard, int AAction, const char* AArg1, const char* AArg2,
                                       const char* /*ADb*/, const char* /*AInner*/) {
  auto& guard = *static_cast<TSQLiteUntrustedGuard*>(AGuard);
  // Attaching is also limited to 0 files, but denying it here refuses the statement while it is
  // prepared, before any file is opened.
  if (AAction == SQLITE_ATTACH || AAction == SQLITE_DETACH) return SQLITE_DENY;
  // For SQLITE_READ, AArg1 is the table and AArg2 the column; every other action is allowed.
  if (AAction != SQLITE_READ || !AArg1) return SQLITE_OK;
  const std::string table = Folded(AArg1);
  auto found = guard.fNotTables.find(table);
  // The whole-table key, used for a virtual table, is tried first, then the table-and-column key
  // of a computed column.
  if (found == guard.fNotTables.end() && AArg2) found = guard.fNotTables.find(table + '\x1f' + Folded(AArg2));
  if (found == guard.fNotTables.end()) return SQLITE_OK;
  guard.fRefusal = "the file is refused: " + found->second;
  // SQLITE_DENY makes the statement fail to prepare, with SQLITE_AUTH.
  return SQLITE_DENY;
}
