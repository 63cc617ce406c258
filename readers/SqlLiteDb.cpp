/*
 * Opens one SQLite file read-only under an untrusted-file guard and runs forward-only queries on
 * it, with fields read from the current row. A connection builds a shared session that holds the
 * API, the guard and the native handle. Each open query keeps its own reference to that session,
 * so finalising a statement never outlives its handle. Query::Open prepares the statement, binds
 * the stored named parameters, builds the fields by column and steps to the first row. Next steps
 * on, and each text or blob a field hands out is charged to the guard's budget. TSqlLiteDb wraps
 * one connection for readers and adds reads that default on NULL.
 */
#include "readers/SqlLiteDb.h"

#include <cstring>
#include <utility>

#include "foundation/BasicExceptions.h"

TSqlLiteSession::~TSqlLiteSession() {
  // The handle is closed in the destructor body, which runs before the Guard member is destroyed,
  // so the guard outlives every library call on this handle.
  if (DB) API->SQLite3_Close_v2(DB);
}

// ---- connection -------------------------------------------------------------------------------

TSqlLiteConnection::TSqlLiteConnection(std::string ADriverName)
    : fDriverName(std::move(ADriverName)), fAPI(std::make_shared<TSqlLiteDriverAPI>()) {}

TSqlLiteConnection::~TSqlLiteConnection() { Close(); }

void TSqlLiteConnection::Open() {
  // Opening an open connection does nothing; the existing session and its queries stay as they
  // are.
  if (fSession) return;
  std::string filename;
  // Only the "Database" key is read, matched without regard to case. If it appears twice the last
  // one wins, and an entry without '=' yields an empty name, which fails below.
  for (const std::string& param : fParams) {
    const auto equals = param.find('=');
    const std::string key = param.substr(0, equals);
    if (platform::Text::SameTextIgnoreCase(key, "Database"))
      filename = equals == std::string::npos ? std::string() : param.substr(equals + 1);
  }
  // Read-only: a missing file always fails instead of becoming an empty database, and the
  // copy is never written to.
  if (filename.empty()) throw ESqlLiteDbError("[" + fDriverName + "] No database file name given");
  sqlite3* handle = nullptr;
  // The guard is made before the open so that the name Prepare returns can go to the open call as
  // its VFS.
  auto guard = std::make_unique<TSQLiteUntrustedGuard>();
  const char* layer = guard->Prepare(*fAPI, filename);
  // One thread uses a connection at a time, so the library need not lock it on every call.
  const int result =
      fAPI->SQLite3_Open_v2(filename.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, layer);
  // On failure the library may still return a handle that carries the error text, or none at all
  // when memory ran out. The message is read before that handle is closed.
  if (result != SQLITE_OK) {
    const char* message = handle ? fAPI->SQLite3_Errmsg(handle) : nullptr;
    const std::string text = FormatText("[%s] Cannot open database \"%s\": %s (%d)", fDriverName.c_str(),
                                        filename.c_str(), message ? message : "out of memory", result);
    if (handle) fAPI->SQLite3_Close_v2(handle);
    throw ESqlLiteDbError(text, result);
  }
  // From here the session owns the handle, so any throw below closes it through the session's
  // destructor.
  auto session = std::make_shared<TSqlLiteSession>();
  session->API = fAPI;
  session->DB = handle;  // closed by the session from here on
  session->Guard = std::move(guard);
  const int guarded = session->Guard->Install(*fAPI, handle, filename);
  // If Install fails, the throw drops the local session, which closes the handle, and fSession
  // stays empty.
  if (guarded != SQLITE_OK) {
    const char* message = fAPI->SQLite3_Errmsg(handle);
    throw ESqlLiteDbError(
        FormatText("[%s] Cannot open database \"%s\": %s (%d)", fDriverName.c_str(), filename.c_str(),
                   session->Guard->Explain(message ? message : "unknown error").c_str(), guarded),
        guarded);
  }
  // Only a fully guarded session becomes visible to Connected and Session.
  fSession = std::move(session);
}

// Queries that still hold the session keep the handle open until they close.
void TSqlLiteConnection::Close() { fSession.reset(); }

const std::shared_ptr<TSqlLiteSession>& TSqlLiteConnection::Session() const {
  // Raising here stops Query::Open and Reopen before they touch a null handle.
  if (!fSession) throw ESqlLiteDbError("[" + fDriverName + "] The connection is not open");
  return fSession;
}

// ---- fields -----------------------------------------------------------------------------------

namespace {
[[noreturn]] void RaiseNoRow(const std::string& AField) {
  throw ESqlLiteDbError(FormatText("Field \"%s\": the query stands on no row", AField.c_str()));
}
}  // namespace

bool TSqlLiteField::IsNull() const {
  // Off a row, a field reads as NULL instead of raising, unlike the value readers below.
  if (!fQuery.OnRow()) return true;
  return fQuery.API().SQLite3_Column_Type(fQuery.Statement(), fColumn) == SQLITE_NULL;
}

int64_t TSqlLiteField::AsInt64() const {
  if (!fQuery.OnRow()) RaiseNoRow(fName);
  return fQuery.API().SQLite3_Column_Int64(fQuery.Statement(), fColumn);
}

int32_t TSqlLiteField::AsInt32() const {
  if (!fQuery.OnRow()) RaiseNoRow(fName);
  // The library's 32-bit conversion is used as it is; no range check is made here.
  return fQuery.API().SQLite3_Column_Int(fQuery.Statement(), fColumn);
}

double TSqlLiteField::AsFloat() const {
  if (!fQuery.OnRow()) RaiseNoRow(fName);
  return fQuery.API().SQLite3_Column_Double(fQuery.Statement(), fColumn);
}

std::string TSqlLiteField::AsString() const { return std::string(AsStringView()); }

// A NULL column gives a null pointer and an empty view, and nothing is charged. Otherwise the
// bytes are charged before the view is returned, so a refusal raises before the caller sees them;
// a 300-byte text charges 300.
std::string_view TSqlLiteField::AsStringView() const {
  if (!fQuery.OnRow()) RaiseNoRow(fName);
  auto& api = fQuery.API();
  // The text first, then its size, as the library asks.
  const unsigned char* text = api.SQLite3_Column_Text(fQuery.Statement(), fColumn);
  if (!text) return {};
  const auto size = static_cast<std::size_t>(api.SQLite3_Column_Bytes(fQuery.Statement(), fColumn));
  fQuery.Handing(size);
  return std::string_view(reinterpret_cast<const char*>(text), size);
}

std::vector<uint8_t> TSqlLiteField::AsBytes() const {
  if (!fQuery.OnRow()) RaiseNoRow(fName);
  auto& api = fQuery.API();
  // The pointer first, then its size, as the library asks.
  const auto* data = static_cast<const uint8_t*>(api.SQLite3_Column_Blob(fQuery.Statement(), fColumn));
  const int size = api.SQLite3_Column_Bytes(fQuery.Statement(), fColumn);
  // A NULL or zero-length blob returns empty without charging the budget.
  if (!data || size <= 0) return {};
  fQuery.Handing(static_cast<uint64_t>(size));
  return std::vector<uint8_t>(data, data + size);
}

std::string_view TSqlLiteField::AsBlobView() const {
  if (!fQuery.OnRow()) RaiseNoRow(fName);
  auto& api = fQuery.API();
  // The pointer first, then its size, as the library asks.
  const auto* data = static_cast<const char*>(api.SQLite3_Column_Blob(fQuery.Statement(), fColumn));
  const int size = api.SQLite3_Column_Bytes(fQuery.Statement(), fColumn);
  if (!data || size <= 0) return {};
  fQuery.Handing(static_cast<uint64_t>(size));
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::unique_ptr<TStream> TSqlLiteField::CreateBlobStream() const {
  // This goes through AsBlobView, so the copied bytes are charged like any view.
  return std::make_unique<TMemoryStream>(std::string(AsBlobView()));
}

// ---- queries ----------------------------------------------------------------------------------

TSqlLiteQuery::TSqlLiteQuery(TSqlLiteConnection& AConnection) : fConnection(AConnection) {}

TSqlLiteQuery::~TSqlLiteQuery() { Close(); }

void TSqlLiteQuery::SetSQL(const std::string& ASQL) {
  // Closing first keeps fields of the old SQL from ever reading the new statement.
  Close();
  fSQL = ASQL;
}

void TSqlLiteQuery::SetParam(const std::string& AName, const TSqlLiteParamValue& AValue) {
  // Names match without regard to case: setting "C" after "c" replaces the value and keeps the
  // first spelling, which is the one bound.
  for (auto& [name, value] : fParams) {
    if (platform::Text::SameTextIgnoreCase(name, AName)) {
      value = AValue;
      return;
    }
  }
  fParams.emplace_back(AName, AValue);
}

// The connection's extended code and message win over AResult, which is used only when no handle
// is at hand. The guard, when present, may rewrite the text with the SQL to explain a refusal.
void TSqlLiteQuery::RaiseLibraryError(int AResult, const std::string& AWhat) const {
  const char* message = fSession && fSession->DB ? fAPI->SQLite3_Errmsg(fSession->DB) : nullptr;
  const int code = fSession && fSession->DB ? fAPI->SQLite3_Extended_Errcode(fSession->DB) : AResult;
  const std::string text = fSession && fSession->Guard
                               ? fSession->Guard->Explain(message ? message : "unknown error", fSQL)
                               : std::string(message ? message : "unknown error");
  throw ESqlLiteDbError(FormatText("[Sqlite] %s: %s (%d)", AWhat.c_str(), text.c_str(), code), code);
}

void TSqlLiteQuery::Open() {
  Close();
  // The count is taken before preparing, so an open that fails still counts.
  fConnection.CountStatement();
  fSession = fConnection.Session();
  fAPI = fSession->API;
  if (fSession->Guard) fSession->Guard->StatementStarting();
  sqlite3_stmt* statement = nullptr;
  const int prepared = fAPI->SQLite3_Prepare_v2(fSession->DB, fSQL.c_str(), static_cast<int>(fSQL.size()),
                                                &statement, nullptr);
  // SQLITE_OK with no statement means the text held only whitespace or comments.
  if (prepared != SQLITE_OK || !statement) {
    if (statement) fAPI->SQLite3_Finalize(statement);
    if (prepared == SQLITE_OK) {
      fSession.reset();
      throw ESqlLiteDbError("[Sqlite] The query holds no statement: " + fSQL);
    }
    // RaiseLibraryError always throws; the catch drops the session so a failed Open leaves the
    // query closed, then rethrows the same error.
    try {
      RaiseLibraryError(prepared, "Cannot prepare \"" + fSQL + "\"");
    } catch (...) {
      fSession.reset();
      throw;
    }
  }
  fStatement = statement;
  // From here Close cleans up: any throw finalises the statement and drops the fields and the
  // session.
  try {
    BindParams();
    const int count = fAPI->SQLite3_Column_Count(fStatement);
    fFields.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const char* name = fAPI->SQLite3_Column_Name(fStatement, i);
      fFields.push_back(std::make_unique<TSqlLiteField>(*this, name ? name : "", i));
      // Because the index ignores case, columns "Name" and "name" both map to column 0.
      fFieldIndex.emplace(fFields.back()->Name(), fFields.back().get());  // the first of equal names wins
    }
    fEof = false;
    fRowCount = 0;
    // One step here makes Eof and IsEmpty right straight after Open: a query with no rows has Eof
    // true and fRowCount 0.
    Step();
  } catch (...) {
    Close();
    throw;
  }
}

void TSqlLiteQuery::BindParams() {
  for (const auto& [name, value] : fParams) {
    const std::string key = ":" + name;
    // Index 0 means the statement has no such parameter, and that raises rather than being
    // skipped.
    const int index = fAPI->SQLite3_Bind_Parameter_Index(fStatement, key.c_str());
    if (index == 0) throw ESqlLiteDbError(FormatText("[Sqlite] Parameter \"%s\" not found", name.c_str()));
    int result = SQLITE_OK;
    if (const auto* i = std::get_if<int64_t>(&value)) {
      result = fAPI->SQLite3_Bind_Int64(fStatement, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      result = fAPI->SQLite3_Bind_Double(fStatement, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      // With SQLITE_TRANSIENT the library copies the text, so the stored string may change after
      // binding.
      result = fAPI->SQLite3_Bind_Text(fStatement, index, s->c_str(), static_cast<int>(s->size()),
                                       SQLITE_TRANSIENT);
    } else {
      // Only std::monostate reaches here, and it binds NULL.
      result = fAPI->SQLite3_Bind_Null(fStatement, index);
    }
    if (result != SQLITE_OK) RaiseLibraryError(result, "Cannot bind \"" + name + "\"");
  }
}

void TSqlLiteQuery::Reopen() {
  // A fresh Open is needed when nothing is prepared or the connection was reopened since, because
  // the statement belongs to the old handle. Session raises when the connection is closed.
  if (!fStatement || fSession != fConnection.Session()) {
    Open();
    return;
  }
  fConnection.CountStatement();
  if (fSession->Guard) fSession->Guard->StatementStarting();
  try {
    // Reset keeps the prepared statement and its columns, so fFields stay valid, and BindParams
    // then overwrites each bound value.
    fAPI->SQLite3_Reset(fStatement);  // an earlier step's error was raised when it happened
    BindParams();
    fEof = false;
    fRowCount = 0;
    Step();
  } catch (...) {
    Close();
    throw;
  }
}

void TSqlLiteQuery::Step() {
  // Each row is counted. Any other result ends the query, and only DONE ends it quietly.
  const int result = fAPI->SQLite3_Step(fStatement);
  if (result == SQLITE_ROW) {
    ++fRowCount;
    return;
  }
  fEof = true;
  if (result != SQLITE_DONE) RaiseLibraryError(result, "Cannot read \"" + fSQL + "\"");
}

void TSqlLiteQuery::Next() {
  // Next on a closed or finished query does nothing.
  if (!fStatement || fEof) return;
  Step();
}

void TSqlLiteQuery::Close() {
  // The fields go first, then the statement is finalised while fSession still keeps the handle
  // open; the session is released last. Calling Close twice is harmless.
  fFieldIndex.clear();
  fFields.clear();
  if (fStatement) fAPI->SQLite3_Finalize(fStatement);  // a step's error was raised when it happened
  fStatement = nullptr;
  fEof = true;
  fRowCount = 0;
  fSession.reset();
}

void TSqlLiteQuery::Handing(uint64_t ABytes) const {
  // Without a session or a guard, nothing is limited.
  if (fSession && fSession->Guard && !fSession->Guard->Handing(ABytes))
    throw ESqlLiteDbError("[Sqlite] Cannot read \"" + fSQL + "\": " + fSession->Guard->Refusal());
}

TSqlLiteField& TSqlLiteQuery::FieldByName(const std::string& AName) {
  const auto it = fFieldIndex.find(AName);
  if (it == fFieldIndex.end())
    throw ESqlLiteDbError(FormatText("[Sqlite] Field \"%s\" not found", AName.c_str()));
  // The pointer refers into fFields and stays valid until Close.
  return *it->second;
}

// ---- the reader base --------------------------------------------------------------------------

TSqlLiteDb::TSqlLiteDb()
    : fConnection(std::make_unique<TSqlLiteConnection>("Sqlite")),
      fEpoch2001(platform::DateTime::kAppleEpoch) {}

TSqlLiteDb::~TSqlLiteDb() = default;

void TSqlLiteDb::Connect() {
  if (fConnection->Connected()) return;
  auto& params = fConnection->Params();
  // The params are cleared on each Connect, so a reconnect never carries entries from an earlier
  // file.
  params.clear();
  params.push_back("Database=" + fDatabaseFilename);
  if (fDatabaseMustExist) params.push_back("FailIfMissing=True");
  fConnection->Open();
}

void TSqlLiteDb::Disconnect() {
  if (fConnection->Connected()) fConnection->Close();
}

void TSqlLiteDb::EnsureConnected() {
  if (!fConnection->Connected()) Connect();
}

std::unique_ptr<TSqlLiteQuery> TSqlLiteDb::CreateQuery() {
  return std::make_unique<TSqlLiteQuery>(*fConnection);
}

int32_t TSqlLiteDb::FieldAsInt32(const TSqlLiteField& AField, int32_t ADefault) const {
  // When off a row, IsNull answers true, so ADefault comes back instead of an error.
  return AField.IsNull() ? ADefault : AField.AsInt32();
}

int64_t TSqlLiteDb::FieldAsInt64(const TSqlLiteField& AField, int64_t ADefault) const {
  // The library converts any stored value to a 64-bit integer, so the read cannot fail and
  // needs no 32-bit fallback.
  return AField.IsNull() ? ADefault : AField.AsInt64();
}

TDateTime TSqlLiteDb::FieldAsInt64ToEpoch2001Date(const TSqlLiteField& AField, int64_t ADefault) const {
  const int64_t seconds = AField.IsNull() ? ADefault : AField.AsInt64();
  // Whole milliseconds added to the epoch, as the date columns hold whole seconds.
  return fEpoch2001 + static_cast<double>(seconds) * 1000.0 / (platform::DateTime::kSecondsPerDay * 1000.0);
}
