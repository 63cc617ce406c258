#pragma once
// A small object layer over the SQLite binding: a connection with a table of declared column
// types, prepared queries with named parameters, a forward-only dataset of typed fields, and
// SQLite's errors as exceptions.
//
// Parameter values are bound so that SQLite takes its own copy (SQLITE_TRANSIENT): a parameter
// may be set again or dropped while the statement lives. Values from outside always travel as
// parameters, never inside the SQL text.
//
// None of the objects is safe for use from two threads at once; queries are freed before the
// connection they work on.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/Streams.h"
#include "platform/DateTimeUtils.h"
#include "platform/TextUtils.h"
#include "sqlite/SQLite3API.h"
#include "sqlite/SQLiteUntrusted.h"

enum TSQLiteFieldType {
  ftUnknown,
  ftBoolean,
  ftString,      // 8-bit text (UTF-8 here)
  ftWidestring,  // UTF-16 text
  ftInteger,     // signed 32-bit
  ftCardinal,    // unsigned 32-bit
  ftInt64,
  ftUint64,
  ftDouble,
  ftDateTime,  // the model's date-time, a 64-bit real
  ftBlob
};

enum TSQLiteQueryState { qsOpen, qsClosed };

// A date-time as a value of its own kind, so it is not taken for a plain real.
struct TSQLiteDateTime {
  TDateTime Value = 0;
  bool operator==(const TSQLiteDateTime&) const = default;
};

// The values that fields and parameters hold. std::monostate is null; std::string is 8-bit
// text, std::u16string UTF-16 text.
using TSQLiteVariant = std::variant<std::monostate, bool, int32_t, uint32_t, int64_t, uint64_t, double,
                                    TSQLiteDateTime, std::string, std::u16string>;

class ESQLException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A result code of the SQLite library other than success.
class ESQLiteException : public ESQLException {
 public:
  ESQLiteException(const std::string& AMessage, std::string AContext, int32_t ASQLErrorCode,
                   std::string ASQLErrorMessage);
  const std::string& Context() const noexcept { return fContext; }
  int32_t SQLErrorCode() const noexcept { return fSQLErrorCode; }
  const std::string& SQLErrorMessage() const noexcept { return fSQLErrorMessage; }

 private:
  std::string fContext;
  int32_t fSQLErrorCode;
  std::string fSQLErrorMessage;
};

class TSQLiteDatabase;

class TSQLiteBase {
 public:
  explicit TSQLiteBase(TSQLiteDatabase* ADatabase) : fDatabase(ADatabase) {}
  virtual ~TSQLiteBase() = default;
  TSQLiteBase(const TSQLiteBase&) = delete;
  TSQLiteBase& operator=(const TSQLiteBase&) = delete;

  TSQLiteDatabase* Database() const noexcept { return fDatabase; }

 protected:
  // Raises ESQLiteException for any result but 0, with the connection's message.
  void Check(int AResult, const std::string& AContext = {}) const;
  // The exception Check raises, for callers that add to its message.
  ESQLiteException MakeError(int AResult, const std::string& AContext) const;

  TSQLiteDatabase* fDatabase;
};

class TSQLiteDatabase : public TSQLiteBase {
 public:
  TSQLiteDatabase();
  ~TSQLiteDatabase() override;

  // Opens the file unless connected; raises ESQLException "Failed to open database: 0x%x".
  void Connect(const std::string& ADatabaseFile, bool AUseDefaultBindings);
  // Opens a file from outside read-only, as an untrusted file (sqlite/SQLiteUntrusted.h); raises
  // as Connect does, and a statement the guard stops raises with the guard's reason.
  void ConnectUntrusted(const std::string& ADatabaseFile, bool AUseDefaultBindings);
  // A statement starts (ASQL when it is prepared anew): the guard of an untrusted file gives it a
  // whole budget, and its text names a view it is refused for.
  void StatementStarting(const std::string* ASQL = nullptr) {
    if (!fGuard) return;
    fGuard->StatementStarting();
    if (ASQL) fStatementSQL = *ASQL;
  }
  // A field hands out ABytes of text or blob: past the untrusted file's budget for them raises
  // ESQLException with the guard's reason.
  void Handing(uint64_t ABytes);
  void Disconnect();

  void RegisterTypeBinding(const std::string& ATypeName, TSQLiteFieldType AFieldType);
  void UnregisterTypeBinding(const std::string& ATypeName);
  TSQLiteFieldType GetTypeBinding(const std::string& ATypeName) const;
  void RegisterDefaultTypeBindings();
  void ClearTypeBindings() { fTypeBindings.clear(); }

  void BeginTransaction();
  void CommitTransaction();
  void RollbackTransaction();

  bool Connected() const noexcept { return fConnected; }
  const std::string& DatabaseFilename() const noexcept { return fFilename; }
  TSQLiteAPI& API() const noexcept { return *fAPI; }
  sqlite3* DB() const noexcept { return fDB; }
  // The guard of a file opened untrusted, or nothing.
  const TSQLiteUntrustedGuard* Guard() const noexcept { return fGuard.get(); }

  // The connection's last error text (UTF-16 from the library), empty without a handle.
  std::string LastErrorMessage() const;

 private:
  void Exec(const char* ASQL);

  std::unique_ptr<TSQLiteAPI> fAPI;
  sqlite3* fDB = nullptr;
  std::unique_ptr<TSQLiteUntrustedGuard> fGuard;  // outlives fDB, which calls it back
  std::string fStatementSQL;
  std::string fFilename;
  std::map<std::string, TSQLiteFieldType, platform::Text::TLessIgnoreCase> fTypeBindings;
  bool fConnected = false;
};

class TSQLiteQuery;
class TSQLiteDataset;

class TSQLiteParameter : public TSQLiteBase {
 public:
  TSQLiteParameter(TSQLiteDatabase* ADatabase, TSQLiteQuery* AQuery, std::string AName);

  const std::string& Name() const noexcept { return fName; }
  TSQLiteFieldType DataType() const noexcept { return fDataType; }
  // Bytes held.
  int64_t Size() const noexcept { return static_cast<int64_t>(fInternalValue.size()); }

  TSQLiteVariant GetValue() const;
  void SetValue(const TSQLiteVariant& AValue);

  // The whole stream, from its start, becomes the value (ftBlob).
  void SetBlobData(TStream& AStream);
  // The file's contents, the file opened read-only.
  void SetBlobData(const std::string& AFilename);

  // Binds the value to the query's statement parameter ":" + name, when it has one.
  void Bind();

 private:
  std::string fName;
  TSQLiteFieldType fDataType = ftUnknown;
  TSQLiteQuery* fQuery;
  std::vector<uint8_t> fInternalValue;
};

class TSQLiteParameters : public TSQLiteBase {
 public:
  TSQLiteParameters(TSQLiteDatabase* ADatabase, TSQLiteQuery* AQuery);

  TSQLiteParameter& GetItems(int32_t AIndex) const;
  // Created and added when missing; names compare without regard to case.
  TSQLiteParameter& GetItemsByName(const std::string& AName);
  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  void Clear();
  // Every parameter, in creation order.
  void Bind();

 private:
  TSQLiteQuery* fQuery;
  std::vector<std::unique_ptr<TSQLiteParameter>> fItems;
  std::map<std::string, TSQLiteParameter*, platform::Text::TLessIgnoreCase> fNameIndex;
};

class TSQLiteField : public TSQLiteBase {
 public:
  TSQLiteField(TSQLiteDatabase* ADatabase, TSQLiteDataset* ADataSet, std::string AFieldName,
               TSQLiteFieldType AFieldType, int32_t AColumn);

  const std::string& Name() const noexcept { return fName; }
  TSQLiteFieldType DataType() const noexcept { return fDataType; }
  TSQLiteDataset* DataSet() const noexcept { return fDataSet; }
  int32_t Column() const noexcept { return fColumn; }

  // The current row's value in the field's kind (null for blobs and unknown types).
  const TSQLiteVariant& Value();

  std::string AsString();
  std::u16string AsWideString();
  bool AsBoolean();
  int32_t AsInteger();
  uint32_t AsCardinal();
  int64_t AsInt64();
  uint64_t AsUInt64();
  double AsFloat();
  TDateTime AsDateTime();

  // Blob reads; ESQLException "Field is not a BLOB type." for any other type.
  // The stream is emptied, filled and rewound; without one a new memory stream is made.
  std::unique_ptr<TStream> AsBlob();
  TStream& AsBlob(TStream& AStream);
  std::vector<uint8_t> AsBlobArray();
  // Two upper-case hexadecimal digits per byte.
  std::string AsBlobString();

 private:
  void RequireBlob() const;

  std::string fName;
  TSQLiteFieldType fDataType;
  TSQLiteDataset* fDataSet;
  int32_t fColumn;
  TSQLiteVariant fValue;
};

class TSQLiteDataset : public TSQLiteBase {
 public:
  explicit TSQLiteDataset(TSQLiteDatabase* ADatabase);
  ~TSQLiteDataset() override;

  void MoveFirst();
  void Next();
  // Steps through all rows and starts over on the first one.
  uint64_t RecordCount();

  TSQLiteField& GetFieldByName(const std::string& AName);
  // The field list is sorted by column name, not by the statement's column order.
  TSQLiteField& GetFieldByIndex(int32_t AIndex);
  int32_t FieldCount() const noexcept { return static_cast<int32_t>(fFields.size()); }

  uint64_t RecordNumber() const noexcept { return fRecordNumber; }
  bool Eof() const noexcept { return fEOF; }
  sqlite3_stmt* CompiledSQL() const noexcept { return fCompiledSQL; }
  // Whether the statement stands on a row that can be read.
  bool OnRow() const noexcept { return fCompiledSQL && fNeedsReset && !fEOF; }

 protected:
  virtual void FieldsInitialized() {}
  // Forgets position and fields after a new statement was prepared.
  virtual void QueryOpened();
  virtual void RaiseIfNotOpen() = 0;
  void ClearFields();

  bool fNeedsReset = false;
  std::vector<std::pair<std::string, std::unique_ptr<TSQLiteField>>> fFields;
  uint64_t fRecordNumber = 0;
  bool fEOF = false;
  bool fFieldsInitialized = false;
  sqlite3_stmt* fCompiledSQL = nullptr;

 private:
  void InitializeFields();
};

class TSQLiteQuery : public TSQLiteDataset {
 public:
  explicit TSQLiteQuery(TSQLiteDatabase* ADatabase);
  ~TSQLiteQuery() override;

  void Open(const std::string& ASQL);
  void Close();

  void SetParamValue(const std::string& AName, const TSQLiteVariant& AValue);
  TSQLiteVariant GetParamValue(const std::string& AName);

  // Runs to the first row; the connection's total changes since it was opened.
  int32_t Execute();
  // Runs to the first row; the field at index 0 as an integer.
  int32_t ExecuteScalar();
  // Open, Execute, and Close in any case.
  int32_t ExecSQL(const std::string& ASQL);
  int32_t RowsAffected() const;

  TSQLiteQueryState QueryState() const noexcept { return fQueryState; }
  TSQLiteParameters& Parameters() noexcept { return *fParameters; }

 protected:
  void FieldsInitialized() override;
  void RaiseIfNotOpen() override;

 private:
  std::unique_ptr<TSQLiteParameters> fParameters;
  TSQLiteQueryState fQueryState = qsClosed;
};
