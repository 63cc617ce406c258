#pragma once
// The base of every reader of a device's SQLite database, with the small database driver under
// it: a connection to one file, opened read-only, and forward-only queries with named
// parameters whose fields are found by column name.
//
// The files opened are the loaders' temporary copies of device databases: a connection never
// creates a database and never writes to one. They come from outside, so each is opened as an
// untrusted file (sqlite/SQLiteUntrusted.h): a statement that would read a view or a virtual
// table where it names a table, or that takes more steps than the file's size allows, fails
// with ESqlLiteDbError saying the file is refused. A database in write-ahead-log mode is read
// together with the "-wal" and "-shm" files beside it, when the loader put them there.
//
// Values from outside reach SQL only as bound parameters (SQLite takes its own copy).
//
// Typical use by a reader:
//   EnsureConnected();
//   auto query = CreateQuery();
//   query->SetSQL("SELECT a, b FROM t WHERE c = :c;");
//   query->SetParam("c", int64_t{42});
//   query->Open();
//   if (query->IsEmpty()) return;
//   auto& a = query->FieldByName("a");   // fields stay valid until the query closes
//   for (; !query->Eof(); query->Next()) ... a.AsInt64() ...
//
// One instance is used by one thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/Streams.h"
#include "platform/DateTimeUtils.h"
#include "platform/TextUtils.h"
#include "sqlite/SQLite3API.h"
#include "sqlite/SQLiteUntrusted.h"

// The driver's failures: a file that cannot be opened, SQL the library rejects, a failed step,
// an unknown field or parameter name. The message carries SQLite's own text.
class ESqlLiteDbError : public std::runtime_error {
 public:
  ESqlLiteDbError(const std::string& AMessage, int32_t AErrorCode = 0)
      : std::runtime_error(AMessage), fErrorCode(AErrorCode) {}
  // SQLite's (extended) result code, 0 when the error did not come from the library.
  int32_t ErrorCode() const noexcept { return fErrorCode; }

 private:
  int32_t fErrorCode;
};

// The driver's binding: the library routines, the read-only open among them.
class TSqlLiteDriverAPI : public TSQLiteAPI {
 public:
  TSqlLiteDriverAPI() = default;
};

// An open native connection, shared by the connection object and its open queries, so a query
// that outlives a Disconnect still finalises safely; the handle closes with its last user, before
// the guard the library calls back.
struct TSqlLiteSession {
  std::shared_ptr<TSqlLiteDriverAPI> API;
  std::unique_ptr<TSQLiteUntrustedGuard> Guard;
  sqlite3* DB = nullptr;
  ~TSqlLiteSession();
};

class TSqlLiteConnection {
 public:
  // ADriverName is recorded for messages; only "Sqlite" is known.
  explicit TSqlLiteConnection(std::string ADriverName);
  ~TSqlLiteConnection();
  TSqlLiteConnection(const TSqlLiteConnection&) = delete;
  TSqlLiteConnection& operator=(const TSqlLiteConnection&) = delete;

  // "Database=<file>", read when the connection opens; the connection is read-only, so a
  // missing file fails with or without "FailIfMissing=True".
  std::vector<std::string>& Params() noexcept { return fParams; }

  // Opens read-only as a file from outside (sqlite/SQLiteUntrusted.h); raises ESqlLiteDbError
  // when the file is missing or not a database.
  void Open();
  void Close();
  bool Connected() const noexcept { return fSession != nullptr; }

  const std::shared_ptr<TSqlLiteSession>& Session() const;
  // The open connection's guard (its budget and the most steps a statement took), or nothing.
  const TSQLiteUntrustedGuard* Guard() const noexcept { return fSession ? fSession->Guard.get() : nullptr; }
  TSqlLiteDriverAPI& API() const noexcept { return *fAPI; }

  // How many times a query was opened or reopened on this connection: what a reader's work
  // costs in statements, which must not grow with the rows it reads.
  uint64_t StatementsRun() const noexcept { return fStatementsRun; }
  void CountStatement() noexcept { ++fStatementsRun; }

 private:
  uint64_t fStatementsRun = 0;
  std::string fDriverName;
  std::vector<std::string> fParams;
  std::shared_ptr<TSqlLiteDriverAPI> fAPI;
  std::shared_ptr<TSqlLiteSession> fSession;
};

class TSqlLiteQuery;

// A column of the current row. Reads answer the library's conversion of the stored value; the
// field is valid while its query stays open.
class TSqlLiteField {
 public:
  TSqlLiteField(TSqlLiteQuery& AQuery, std::string AName, int32_t AColumn)
      : fQuery(AQuery), fName(std::move(AName)), fColumn(AColumn) {}

  const std::string& Name() const noexcept { return fName; }
  int32_t Column() const noexcept { return fColumn; }

  bool IsNull() const;
  int64_t AsInt64() const;
  int32_t AsInt32() const;
  double AsFloat() const;
  std::string AsString() const;
  // The text where the library keeps it, without a copy (empty for NULL); valid until the query
  // moves on or closes.
  std::string_view AsStringView() const;
  std::vector<uint8_t> AsBytes() const;
  // The blob where the library keeps it, without a copy (empty for NULL); valid until the query
  // moves on or closes.
  std::string_view AsBlobView() const;
  // A read stream over a copy of the blob (empty for NULL), positioned at 0; the caller owns it.
  std::unique_ptr<TStream> CreateBlobStream() const;

 private:
  TSqlLiteQuery& fQuery;
  std::string fName;
  int32_t fColumn;
};

using TSqlLiteParamValue = std::variant<std::monostate, int64_t, double, std::string>;

class TSqlLiteQuery {
 public:
  explicit TSqlLiteQuery(TSqlLiteConnection& AConnection);
  ~TSqlLiteQuery();
  TSqlLiteQuery(const TSqlLiteQuery&) = delete;
  TSqlLiteQuery& operator=(const TSqlLiteQuery&) = delete;

  // One statement; a query that is open is closed first. Parameters are kept.
  void SetSQL(const std::string& ASQL);
  const std::string& SQL() const noexcept { return fSQL; }
  // The value of ":" + AName, bound when the query opens.
  void SetParam(const std::string& AName, const TSqlLiteParamValue& AValue);

  // Prepares, binds and moves to the first row. A parameter the statement lacks raises.
  void Open();
  // Open again with the parameters as they are now: the statement prepared by an earlier Open of
  // the same SQL on the same connection is reset and rebound, not prepared anew; otherwise Open.
  // Fields found before stay valid.
  void Reopen();
  void Close();
  bool Active() const noexcept { return fStatement != nullptr; }

  bool IsEmpty() const noexcept { return fRowCount == 0 && fEof; }
  bool Eof() const noexcept { return fEof; }
  void Next();

  // Found without regard to case; an unknown name raises.
  TSqlLiteField& FieldByName(const std::string& AName);
  int32_t FieldCount() const noexcept { return static_cast<int32_t>(fFields.size()); }

  // Used by the fields.
  sqlite3_stmt* Statement() const noexcept { return fStatement; }
  TSqlLiteDriverAPI& API() const noexcept { return *fAPI; }
  bool OnRow() const noexcept { return fStatement && !fEof; }
  // A field hands out ABytes of text or blob: past the file's budget for them raises.
  void Handing(uint64_t ABytes) const;

 private:
  [[noreturn]] void RaiseLibraryError(int AResult, const std::string& AWhat) const;
  void Step();
  void BindParams();

  TSqlLiteConnection& fConnection;
  std::shared_ptr<TSqlLiteDriverAPI> fAPI;
  std::shared_ptr<TSqlLiteSession> fSession;
  std::string fSQL;
  std::vector<std::pair<std::string, TSqlLiteParamValue>> fParams;
  sqlite3_stmt* fStatement = nullptr;
  std::vector<std::unique_ptr<TSqlLiteField>> fFields;
  std::map<std::string, TSqlLiteField*, platform::Text::TLessIgnoreCase> fFieldIndex;
  bool fEof = true;
  uint64_t fRowCount = 0;
};

class TSqlLiteDb {
 public:
  TSqlLiteDb();
  virtual ~TSqlLiteDb();
  TSqlLiteDb(const TSqlLiteDb&) = delete;
  TSqlLiteDb& operator=(const TSqlLiteDb&) = delete;

  // Opens fDatabaseFilename unless the connection is open (a changed name takes effect only
  // after Disconnect).
  void Connect();
  void Disconnect();
  void EnsureConnected();
  bool Connected() const noexcept { return fConnection->Connected(); }

  // A new query on the connection; the caller owns it.
  std::unique_ptr<TSqlLiteQuery> CreateQuery();

  // ADefault for NULL, else the value.
  int32_t FieldAsInt32(const TSqlLiteField& AField, int32_t ADefault) const;
  int64_t FieldAsInt64(const TSqlLiteField& AField, int64_t ADefault) const;
  // The epoch 2001-01-01 plus the field's seconds (ADefault seconds for NULL).
  TDateTime FieldAsInt64ToEpoch2001Date(const TSqlLiteField& AField, int64_t ADefault) const;

  const std::string& DatabaseFilename() const noexcept { return fDatabaseFilename; }
  // Queries opened or reopened so far, over every connection of this reader.
  uint64_t StatementsRun() const noexcept { return fConnection->StatementsRun(); }
  const TSQLiteUntrustedGuard* Guard() const noexcept { return fConnection->Guard(); }

 protected:
  std::unique_ptr<TSqlLiteConnection> fConnection;
  std::string fDatabaseFilename;
  bool fDatabaseMustExist = false;
  TDateTime fEpoch2001;
};
