#include "sqlite/SQLiteUntrusted.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Instructions between two calls of the progress handler: the grain of the budget.
constexpr int kProgressGrain = 1000;

std::string Folded(const char* AText) {
  std::string text = AText ? AText : "";
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

uint64_t FileBytes(const std::string& AFile) {
  struct stat info {};
  return ::stat(AFile.c_str(), &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The rows of a statement with two text columns; the library's error code when it fails.
int TextPairs(TSQLiteAPI& AAPI, sqlite3* ADb, const char* ASQL,
              std::vector<std::pair<std::string, std::string>>& ARows) {
  sqlite3_stmt* statement = nullptr;
  int result = AAPI.SQLite3_Prepare_v2(ADb, ASQL, -1, &statement, nullptr);
  if (result != SQLITE_OK) {
    if (statement) AAPI.SQLite3_Finalize(statement);
    return result;
  }
  while ((result = AAPI.SQLite3_Step(statement)) == SQLITE_ROW) {
    const auto* first = reinterpret_cast<const char*>(AAPI.SQLite3_Column_Text(statement, 0));
    const auto* second = reinterpret_cast<const char*>(AAPI.SQLite3_Column_Text(statement, 1));
    ARows.emplace_back(first ? first : "", second ? second : "");
  }
  AAPI.SQLite3_Finalize(statement);
  return result == SQLITE_DONE ? SQLITE_OK : result;
}

}  // namespace

int TSQLiteUntrustedGuard::Install(TSQLiteAPI& AAPI, sqlite3* ADb, const std::string& AFile) {
  const uint64_t bytes = FileBytes(AFile) + FileBytes(AFile + "-wal");
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  fBudget = bytes > (most - kStepFloor) / kStepsPerByte ? most : kStepFloor + bytes * kStepsPerByte;
  // The file may not change the library's own tables, nor run SQL of its own: no views, no
  // triggers, no functions or virtual tables that are not marked harmless.
  for (const auto& [option, value] :
       {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        std::pair{SQLITE_DBCONFIG_ENABLE_VIEW, 0}, std::pair{SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}}) {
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
  AAPI.SQLite3_Progress_Handler(ADb, kProgressGrain, &TSQLiteUntrustedGuard::OnProgress, this);

  // What is not a plain table: views (for the message: the library refuses them), virtual
  // tables, and columns computed when read.
  StatementStarting();
  std::vector<std::pair<std::string, std::string>> rows;
  int result = TextPairs(AAPI, ADb, "SELECT name, '' FROM sqlite_schema WHERE type = 'view'", rows);
  if (result != SQLITE_OK) return result;
  for (const auto& row : rows) fViews.push_back(row.first);
  rows.clear();
  result = TextPairs(AAPI, ADb,
                     "SELECT name, '' FROM sqlite_schema WHERE type = 'table' AND "
                     "sql LIKE 'CREATE VIRTUAL TABLE%'",
                     rows);
  if (result != SQLITE_OK) return result;
  for (const auto& row : rows)
    fNotTables.emplace(Folded(row.first.c_str()), "\"" + row.first + "\" is a virtual table, not a table");
  rows.clear();
  result = TextPairs(AAPI, ADb,
                     "SELECT s.name, c.name FROM sqlite_schema AS s, pragma_table_xinfo(s.name) AS c "
                     "WHERE s.type = 'table' AND s.sql NOT LIKE 'CREATE VIRTUAL TABLE%' AND c.hidden = 2",
                     rows);
  if (result != SQLITE_OK) return result;
  for (const auto& [table, column] : rows)
    fNotTables.emplace(Folded(table.c_str()) + '\x1f' + Folded(column.c_str()),
                       "\"" + table + "\".\"" + column + "\" is computed when read, not stored");
  return AAPI.SQLite3_Set_Authorizer(ADb, &TSQLiteUntrustedGuard::OnAuthorize, this);
}

void TSQLiteUntrustedGuard::StatementStarting() noexcept {
  fSteps = 0;
  fRefusal.clear();
}

std::string TSQLiteUntrustedGuard::Explain(const char* AMessage, const std::string& ASQL) const {
  if (!fRefusal.empty()) return fRefusal;
  // Views are refused by the library itself (views are off), whose message may name something
  // the view holds instead: a view the statement names is the reason.
  const std::string sql = Folded(ASQL.c_str());
  auto isWordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (const std::string& view : fViews) {
    const std::string name = Folded(view.c_str());
    if (name.empty()) continue;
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
  guard.fSteps += kProgressGrain;
  guard.fMostSteps = std::max(guard.fMostSteps, guard.fSteps);
  if (guard.fSteps <= guard.fBudget) return 0;
  guard.fRefusal = "the file is refused: reading it took more than the " + std::to_string(guard.fBudget) +
                   " steps a database of its size can need";
  return 1;
}

int TSQLiteUntrustedGuard::OnAuthorize(void* AGuard, int AAction, const char* AArg1, const char* AArg2,
                                       const char* /*ADb*/, const char* /*AInner*/) {
  auto& guard = *static_cast<TSQLiteUntrustedGuard*>(AGuard);
  if (AAction == SQLITE_ATTACH || AAction == SQLITE_DETACH) return SQLITE_DENY;
  if (AAction != SQLITE_READ || !AArg1) return SQLITE_OK;
  const std::string table = Folded(AArg1);
  auto found = guard.fNotTables.find(table);
  if (found == guard.fNotTables.end() && AArg2) found = guard.fNotTables.find(table + '\x1f' + Folded(AArg2));
  if (found == guard.fNotTables.end()) return SQLITE_OK;
  guard.fRefusal = "the file is refused: " + found->second;
  return SQLITE_DENY;
}
