/*
 * Declares TSQLiteAPI, which reaches SQLite through function pointers instead of linking to it
 * directly. Each bound routine has a pointer alias, a private field of that type that starts as
 * nullptr, and a public wrapper with matching parameters. A field may be called only after the
 * library is mapped, which is why every wrapper calls LibraryNeeded before it forwards. Results,
 * error codes and out-parameters come back exactly as the library gives them; nothing here
 * translates or checks them, so callers must test the SQLite return codes themselves.
 */
#pragma once
// The binding of the SQLite library, loaded at run time on the first call.
//
// One routine pointer and one wrapper of the same name per bound routine; each wrapper loads
// and maps the library when needed and then calls the routine with its arguments unchanged.
// The routine types are written out here by hand and held against the installed library header
// by a test; this file includes the header only for the library's own types and constants.

#include <sqlite3.h>

#include <string>

#include "foundation/CustomDynamicLibrary.h"

// The library file name the program asks for; the platform table maps it to the installed one.
inline constexpr const char* kSQLiteLibraryName = "sqlite3.dll";

class TSQLiteAPI : public TCustomDynamicLibrary {
 public:
  using Tsqlite3_bind_blob = int (*)(sqlite3_stmt*, int, const void*, int, void (*)(void*));
  using Tsqlite3_bind_double = int (*)(sqlite3_stmt*, int, double);
  using Tsqlite3_bind_int = int (*)(sqlite3_stmt*, int, int);
  using Tsqlite3_bind_int64 = int (*)(sqlite3_stmt*, int, sqlite3_int64);
  using Tsqlite3_bind_null = int (*)(sqlite3_stmt*, int);
  using Tsqlite3_bind_text = int (*)(sqlite3_stmt*, int, const char*, int, void (*)(void*));
  using Tsqlite3_bind_text16 = int (*)(sqlite3_stmt*, int, const void*, int, void (*)(void*));
  using Tsqlite3_bind_value = int (*)(sqlite3_stmt*, int, const sqlite3_value*);
  using Tsqlite3_bind_zeroblob = int (*)(sqlite3_stmt*, int, int);
  using Tsqlite3_bind_parameter_count = int (*)(sqlite3_stmt*);
  using Tsqlite3_bind_parameter_index = int (*)(sqlite3_stmt*, const char*);
  using Tsqlite3_bind_parameter_name = const char* (*)(sqlite3_stmt*, int);
  using Tsqlite3_busy_handler = int (*)(sqlite3*, int (*)(void*, int), void*);
  using Tsqlite3_busy_timeout = int (*)(sqlite3*, int);
  using Tsqlite3_changes = int (*)(sqlite3*);
  using Tsqlite3_close = int (*)(sqlite3*);
  using Tsqlite3_collation_needed = int (*)(sqlite3*, void*, void (*)(void*, sqlite3*, int, const char*));
  using Tsqlite3_collation_needed16 = int (*)(sqlite3*, void*, void (*)(void*, sqlite3*, int, const void*));
  using Tsqlite3_column_blob = const void* (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_bytes = int (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_bytes16 = int (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_count = int (*)(sqlite3_stmt*);
  using Tsqlite3_column_double = double (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_int = int (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_int64 = sqlite3_int64 (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_text = const unsigned char* (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_text16 = const void* (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_type = int (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_decltype = const char* (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_decltype16 = const void* (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_name = const char* (*)(sqlite3_stmt*, int);
  using Tsqlite3_column_name16 = const void* (*)(sqlite3_stmt*, int);
  using Tsqlite3_complete = int (*)(const char*);
  using Tsqlite3_complete16 = int (*)(const void*);
  using Tsqlite3_create_collation = int (*)(sqlite3*, const char*, int, void*,
                                            int (*)(void*, int, const void*, int, const void*));
  using Tsqlite3_create_collation16 = int (*)(sqlite3*, const void*, int, void*,
                                              int (*)(void*, int, const void*, int, const void*));
  using Tsqlite3_data_count = int (*)(sqlite3_stmt*);
  using Tsqlite3_errcode = int (*)(sqlite3*);
  using Tsqlite3_errmsg = const char* (*)(sqlite3*);
  using Tsqlite3_errmsg16 = const void* (*)(sqlite3*);
  using Tsqlite3_exec = int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
  using Tsqlite3_finalize = int (*)(sqlite3_stmt*);
  using Tsqlite3_free = void (*)(void*);
  using Tsqlite3_get_table = int (*)(sqlite3*, const char*, char***, int*, int*, char**);
  using Tsqlite3_free_table = void (*)(char**);
  using Tsqlite3_interrupt = void (*)(sqlite3*);
  using Tsqlite3_last_insert_rowid = sqlite3_int64 (*)(sqlite3*);
  using Tsqlite3_open = int (*)(const char*, sqlite3**);
  using Tsqlite3_open16 = int (*)(const void*, sqlite3**);
  using Tsqlite3_prepare = int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
  using Tsqlite3_prepare_v2 = int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
  using Tsqlite3_prepare16 = int (*)(sqlite3*, const void*, int, sqlite3_stmt**, const void**);
  using Tsqlite3_prepare16_v2 = int (*)(sqlite3*, const void*, int, sqlite3_stmt**, const void**);
  using Tsqlite3_reset = int (*)(sqlite3_stmt*);
  using Tsqlite3_blob_open = int (*)(sqlite3*, const char*, const char*, const char*, sqlite3_int64, int,
                                     sqlite3_blob**);
  using Tsqlite3_blob_close = int (*)(sqlite3_blob*);
  using Tsqlite3_blob_bytes = int (*)(sqlite3_blob*);
  using Tsqlite3_blob_read = int (*)(sqlite3_blob*, void*, int, int);
  using Tsqlite3_blob_write = int (*)(sqlite3_blob*, const void*, int, int);
  using Tsqlite3_step = int (*)(sqlite3_stmt*);
  using Tsqlite3_total_changes = int (*)(sqlite3*);
  using Tsqlite3_libversion = const char* (*)();
  using Tsqlite3_create_function16 = int (*)(sqlite3*, const void*, int, int, void*,
                                             void (*)(sqlite3_context*, int, sqlite3_value**),
                                             void (*)(sqlite3_context*, int, sqlite3_value**),
                                             void (*)(sqlite3_context*));
  using Tsqlite3_value_text16 = const void* (*)(sqlite3_value*);
  using Tsqlite3_result_int = void (*)(sqlite3_context*, int);
  using Tsqlite3_result_blob = void (*)(sqlite3_context*, const void*, int, void (*)(void*));
  using Tsqlite3_open_v2 = int (*)(const char*, sqlite3**, int, const char*);
  using Tsqlite3_close_v2 = int (*)(sqlite3*);
  using Tsqlite3_extended_errcode = int (*)(sqlite3*);
  using Tsqlite3_db_config = int (*)(sqlite3*, int, ...);
  using Tsqlite3_limit = int (*)(sqlite3*, int, int);
  using Tsqlite3_progress_handler = void (*)(sqlite3*, int, int (*)(void*), void*);
  using Tsqlite3_vfs_find = sqlite3_vfs* (*)(const char*);
  using Tsqlite3_vfs_register = int (*)(sqlite3_vfs*, int);
  using Tsqlite3_vfs_unregister = int (*)(sqlite3_vfs*);
  using Tsqlite3_set_authorizer =
      int (*)(sqlite3*, int (*)(void*, int, const char*, const char*, const char*, const char*), void*);

  // It is explicit so that a std::string cannot silently become a TSQLiteAPI. With no argument it
  // asks for kSQLiteLibraryName; a caller may pass another file name to bind a different build of
  // the library.
  explicit TSQLiteAPI(std::string ALibraryFilename = kSQLiteLibraryName);

  // AIndex counts parameters from 1, not 0. ADestructor is called by SQLite once it no longer
  // needs AValue. It may instead be SQLITE_STATIC, in which case the caller keeps AValue alive
  // until the statement is rebound or finalized. It may also be SQLITE_TRANSIENT, in which case
  // SQLite copies the value before returning.
  int SQLite3_Bind_Blob(sqlite3_stmt* AStmt, int AIndex, const void* AValue, int ABytes,
                        void (*ADestructor)(void*)) {
    LibraryNeeded();
    return fsqlite3_bind_blob(AStmt, AIndex, AValue, ABytes, ADestructor);
  }
  int SQLite3_Bind_Double(sqlite3_stmt* AStmt, int AIndex, double AValue) {
    LibraryNeeded();
    return fsqlite3_bind_double(AStmt, AIndex, AValue);
  }
  // AValue is already an int here, so values wider than 32 bits must go through SQLite3_Bind_Int64
  // instead.
  int SQLite3_Bind_Int(sqlite3_stmt* AStmt, int AIndex, int AValue) {
    LibraryNeeded();
    return fsqlite3_bind_int(AStmt, AIndex, AValue);
  }
  int SQLite3_Bind_Int64(sqlite3_stmt* AStmt, int AIndex, sqlite3_int64 AValue) {
    LibraryNeeded();
    return fsqlite3_bind_int64(AStmt, AIndex, AValue);
  }
  int SQLite3_Bind_Null(sqlite3_stmt* AStmt, int AIndex) {
    LibraryNeeded();
    return fsqlite3_bind_null(AStmt, AIndex);
  }
  // ABytes counts bytes, not characters. A negative ABytes makes SQLite read AValue up to its
  // first NUL; for example, "abc" with -1 binds 3 bytes. ADestructor follows the same rules as in
  // SQLite3_Bind_Blob.
  int SQLite3_Bind_Text(sqlite3_stmt* AStmt, int AIndex, const char* AValue, int ABytes,
                        void (*ADestructor)(void*)) {
    LibraryNeeded();
    return fsqlite3_bind_text(AStmt, AIndex, AValue, ABytes, ADestructor);
  }
  // AValue is UTF-16 in native byte order and ABytes still counts bytes, so "ab" is 4 bytes, not
  // 2.
  int SQLite3_Bind_Text16(sqlite3_stmt* AStmt, int AIndex, const void* AValue, int ABytes,
                          void (*ADestructor)(void*)) {
    LibraryNeeded();
    return fsqlite3_bind_text16(AStmt, AIndex, AValue, ABytes, ADestructor);
  }
  int SQLite3_Bind_Value(sqlite3_stmt* AStmt, int AIndex, const sqlite3_value* AValue) {
    LibraryNeeded();
    return fsqlite3_bind_value(AStmt, AIndex, AValue);
  }
  // Binds ABytes zero bytes without needing a buffer; the space can be filled later through the
  // SQLite3_Blob_ routines on the stored row.
  int SQLite3_Bind_Zeroblob(sqlite3_stmt* AStmt, int AIndex, int ABytes) {
    LibraryNeeded();
    return fsqlite3_bind_zeroblob(AStmt, AIndex, ABytes);
  }
  // Parameter indices run from 1 up to this count.
  int SQLite3_Bind_Parameter_Count(sqlite3_stmt* AStmt) {
    LibraryNeeded();
    return fsqlite3_bind_parameter_count(AStmt);
  }
  // Returns 0 when no parameter is named AName. AName must include its prefix character, so ":id"
  // is found but "id" is not.
  int SQLite3_Bind_Parameter_Index(sqlite3_stmt* AStmt, const char* AName) {
    LibraryNeeded();
    return fsqlite3_bind_parameter_index(AStmt, AName);
  }
  const char* SQLite3_Bind_Parameter_Name(sqlite3_stmt* AStmt, int AIndex) {
    LibraryNeeded();
    return fsqlite3_bind_parameter_name(AStmt, AIndex);
  }
  // AHandler receives AArg and the number of times it has already been called for this lock.
  // Returning 0 makes the blocked call fail with SQLITE_BUSY, and nonzero retries. Setting a
  // handler replaces any timeout set through SQLite3_Busy_Timeout, and the reverse also holds.
  int SQLite3_Busy_Handler(sqlite3* ADb, int (*AHandler)(void*, int), void* AArg) {
    LibraryNeeded();
    return fsqlite3_busy_handler(ADb, AHandler, AArg);
  }
  // A value of 0 or less removes any busy handler, so a locked database fails at once with
  // SQLITE_BUSY.
  int SQLite3_Busy_Timeout(sqlite3* ADb, int AMilliseconds) {
    LibraryNeeded();
    return fsqlite3_busy_timeout(ADb, AMilliseconds);
  }
  // Gives the rows changed by the latest INSERT, UPDATE or DELETE on ADb. SQLite3_Total_Changes
  // instead sums all changes since the connection opened.
  int SQLite3_Changes(sqlite3* ADb) {
    LibraryNeeded();
    return fsqlite3_changes(ADb);
  }
  // If statements or blob handles on ADb are still unfinalized, this returns SQLITE_BUSY and
  // leaves ADb open. SQLite3_Close_v2 instead accepts the close and defers it until those handles
  // are gone.
  int SQLite3_Close(sqlite3* ADb) {
    LibraryNeeded();
    return fsqlite3_close(ADb);
  }
  // ACallback runs when a statement names a collation that is not yet registered. It receives
  // AArg, ADb, the wanted text encoding and the name, so it can register the collation with
  // SQLite3_Create_Collation before the statement fails.
  int SQLite3_Collation_Needed(sqlite3* ADb, void* AArg,
                               void (*ACallback)(void*, sqlite3*, int, const char*)) {
    LibraryNeeded();
    return fsqlite3_collation_needed(ADb, AArg, ACallback);
  }
  int SQLite3_Collation_Needed16(sqlite3* ADb, void* AArg,
                                 void (*ACallback)(void*, sqlite3*, int, const void*)) {
    LibraryNeeded();
    return fsqlite3_collation_needed16(ADb, AArg, ACallback);
  }
  // Column indices start at 0. The returned pointer belongs to SQLite and stays valid only until
  // the next step, reset or finalize of AStmt, or until another column call converts the same
  // value.
  const void* SQLite3_Column_Blob(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_blob(AStmt, ACol);
  }
  // Call this after SQLite3_Column_Text or SQLite3_Column_Blob for the same column, because a
  // conversion to text can change the length. The count leaves out the terminating NUL.
  int SQLite3_Column_Bytes(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_bytes(AStmt, ACol);
  }
  int SQLite3_Column_Bytes16(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_bytes16(AStmt, ACol);
  }
  // The number of result columns is known as soon as the statement is prepared, and it is 0 for
  // statements that return no rows.
  int SQLite3_Column_Count(sqlite3_stmt* AStmt) {
    LibraryNeeded();
    return fsqlite3_column_count(AStmt);
  }
  double SQLite3_Column_Double(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_double(AStmt, ACol);
  }
  int SQLite3_Column_Int(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_int(AStmt, ACol);
  }
  sqlite3_int64 SQLite3_Column_Int64(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_int64(AStmt, ACol);
  }
  // SQLite converts non-text values to text here; for example, integer 42 becomes "42". A NULL
  // value gives nullptr, which callers must test before using the pointer.
  const unsigned char* SQLite3_Column_Text(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_text(AStmt, ACol);
  }
  const void* SQLite3_Column_Text16(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_text16(AStmt, ACol);
  }
  // Gives the storage class of the value in the current row. Read it before any column call that
  // converts the value, since a conversion can change what it reports.
  int SQLite3_Column_Type(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_type(AStmt, ACol);
  }
  // Returns the type text written in CREATE TABLE for the table column behind this result column.
  // It returns nullptr for expressions such as count(*).
  const char* SQLite3_Column_Decltype(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_decltype(AStmt, ACol);
  }
  const void* SQLite3_Column_Decltype16(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_decltype16(AStmt, ACol);
  }
  const char* SQLite3_Column_Name(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_name(AStmt, ACol);
  }
  const void* SQLite3_Column_Name16(sqlite3_stmt* AStmt, int ACol) {
    LibraryNeeded();
    return fsqlite3_column_name16(AStmt, ACol);
  }
  // Returns nonzero when ASql ends in a complete statement, meaning a semicolon outside strings,
  // comments and trigger bodies. It does not check the syntax.
  int SQLite3_Complete(const char* ASql) {
    LibraryNeeded();
    return fsqlite3_complete(ASql);
  }
  int SQLite3_Complete16(const void* ASql) {
    LibraryNeeded();
    return fsqlite3_complete16(ASql);
  }
  // ACompare receives AArg and then both strings, each with its byte length, and returns a
  // negative, zero or positive result. ATextRep, for example SQLITE_UTF8, sets the encoding in
  // which the strings arrive.
  int SQLite3_Create_Collation(sqlite3* ADb, const char* AName, int ATextRep, void* AArg,
                               int (*ACompare)(void*, int, const void*, int, const void*)) {
    LibraryNeeded();
    return fsqlite3_create_collation(ADb, AName, ATextRep, AArg, ACompare);
  }
  int SQLite3_Create_Collation16(sqlite3* ADb, const void* AName, int ATextRep, void* AArg,
                                 int (*ACompare)(void*, int, const void*, int, const void*)) {
    LibraryNeeded();
    return fsqlite3_create_collation16(ADb, AName, ATextRep, AArg, ACompare);
  }
  // Unlike SQLite3_Column_Count, this is 0 unless the latest SQLite3_Step on AStmt returned
  // SQLITE_ROW.
  int SQLite3_Data_Count(sqlite3_stmt* AStmt) {
    LibraryNeeded();
    return fsqlite3_data_count(AStmt);
  }
  // Reports the latest failing call on ADb, and any later call on the same connection may
  // overwrite it. Read it, and the text from SQLite3_Errmsg, straight after the failure.
  int SQLite3_Errcode(sqlite3* ADb) {
    LibraryNeeded();
    return fsqlite3_errcode(ADb);
  }
  const char* SQLite3_Errmsg(sqlite3* ADb) {
    LibraryNeeded();
    return fsqlite3_errmsg(ADb);
  }
  const void* SQLite3_Errmsg16(sqlite3* ADb) {
    LibraryNeeded();
    return fsqlite3_errmsg16(ADb);
  }
  // Runs every statement in ASql in turn, calling ACallback once per row with the column texts and
  // column names. A nonzero return from ACallback stops the run with SQLITE_ABORT. A message
  // written to *AErrMsg must be released with SQLite3_Free.
  int SQLite3_Exec(sqlite3* ADb, const char* ASql, int (*ACallback)(void*, int, char**, char**), void* AArg,
                   char** AErrMsg) {
    LibraryNeeded();
    return fsqlite3_exec(ADb, ASql, ACallback, AArg, AErrMsg);
  }
  int SQLite3_Finalize(sqlite3_stmt* AStmt) {
    LibraryNeeded();
    return fsqlite3_finalize(AStmt);
  }
  void SQLite3_Free(void* APointer) {
    LibraryNeeded();
    fsqlite3_free(APointer);
  }
  // *AResult holds (ARows + 1) * AColumns strings, and the first AColumns of them are the column
  // names; for example, 2 rows of 3 columns give 9 entries. Release the result with
  // SQLite3_Free_Table, not SQLite3_Free.
  int SQLite3_Get_Table(sqlite3* ADb, const char* ASql, char*** AResult, int* ARows, int* AColumns,
                        char** AErrMsg) {
    LibraryNeeded();
    return fsqlite3_get_table(ADb, ASql, AResult, ARows, AColumns, AErrMsg);
  }
  void SQLite3_Free_Table(char** AResult) {
    LibraryNeeded();
    fsqlite3_free_table(AResult);
  }
  // Makes running statements on ADb stop with SQLITE_INTERRUPT. It may be called from a thread
  // other than the one stepping them.
  void SQLite3_Interrupt(sqlite3* ADb) {
    LibraryNeeded();
    fsqlite3_interrupt(ADb);
  }
  sqlite3_int64 SQLite3_Last_Insert_Rowid(sqlite3* ADb) {
    LibraryNeeded();
    return fsqlite3_last_insert_rowid(ADb);
  }
  // *ADb is normally set even when the open fails, and it must then still be closed to release its
  // error state.
  int SQLite3_Open(const char* AFilename, sqlite3** ADb) {
    LibraryNeeded();
    return fsqlite3_open(AFilename, ADb);
  }
  int SQLite3_Open16(const void* AFilename, sqlite3** ADb) {
    LibraryNeeded();
    return fsqlite3_open16(AFilename, ADb);
  }
  // A negative ABytes reads ASql up to its NUL. When ATail is not nullptr, *ATail points at the
  // first byte left unparsed, so text holding several statements can be prepared one statement at
  // a time. With these first forms, SQLite3_Step reports only SQLITE_ERROR and leaves the detail
  // to SQLite3_Reset; the _v2 forms report the detail directly.
  int SQLite3_Prepare(sqlite3* ADb, const char* ASql, int ABytes, sqlite3_stmt** AStmt, const char** ATail) {
    LibraryNeeded();
    return fsqlite3_prepare(ADb, ASql, ABytes, AStmt, ATail);
  }
  int SQLite3_Prepare_v2(sqlite3* ADb, const char* ASql, int ABytes, sqlite3_stmt** AStmt,
                         const char** ATail) {
    LibraryNeeded();
    return fsqlite3_prepare_v2(ADb, ASql, ABytes, AStmt, ATail);
  }
  int SQLite3_Prepare16(sqlite3* ADb, const void* ASql, int ABytes, sqlite3_stmt** AStmt,
                        const void** ATail) {
    LibraryNeeded();
    return fsqlite3_prepare16(ADb, ASql, ABytes, AStmt, ATail);
  }
  int SQLite3_Prepare16_v2(sqlite3* ADb, const void* ASql, int ABytes, sqlite3_stmt** AStmt,
                           const void** ATail) {
    LibraryNeeded();
    return fsqlite3_prepare16_v2(ADb, ASql, ABytes, AStmt, ATail);
  }
  // Rewinds the statement so it can run again. Its bindings are kept, and the result repeats the
  // error of the last step, if there was one.
  int SQLite3_Reset(sqlite3_stmt* AStmt) {
    LibraryNeeded();
    return fsqlite3_reset(AStmt);
  }
  // Opens the value stored at ATable.AColumn in row ARow of the database ADbName, where "main" is
  // the main file. AFlags of 0 opens it read-only, and nonzero opens it for writing.
  int SQLite3_Blob_Open(sqlite3* ADb, const char* ADbName, const char* ATable, const char* AColumn,
                        sqlite3_int64 ARow, int AFlags, sqlite3_blob** ABlob) {
    LibraryNeeded();
    return fsqlite3_blob_open(ADb, ADbName, ATable, AColumn, ARow, AFlags, ABlob);
  }
  int SQLite3_Blob_Close(sqlite3_blob* ABlob) {
    LibraryNeeded();
    return fsqlite3_blob_close(ABlob);
  }
  int SQLite3_Blob_Bytes(sqlite3_blob* ABlob) {
    LibraryNeeded();
    return fsqlite3_blob_bytes(ABlob);
  }
  // AOffset plus ABytes must not pass SQLite3_Blob_Bytes, or the call returns SQLITE_ERROR. For
  // example, a 100-byte value allows a 40-byte read at offset 60 but not at offset 61.
  // SQLite3_Blob_Write cannot make the value longer either.
  int SQLite3_Blob_Read(sqlite3_blob* ABlob, void* ABuffer, int ABytes, int AOffset) {
    LibraryNeeded();
    return fsqlite3_blob_read(ABlob, ABuffer, ABytes, AOffset);
  }
  int SQLite3_Blob_Write(sqlite3_blob* ABlob, const void* ABuffer, int ABytes, int AOffset) {
    LibraryNeeded();
    return fsqlite3_blob_write(ABlob, ABuffer, ABytes, AOffset);
  }
  // Returns SQLITE_ROW once per result row and SQLITE_DONE at the end. Any other code is an error,
  // or SQLITE_INTERRUPT when a progress handler or SQLite3_Interrupt stopped the statement.
  int SQLite3_Step(sqlite3_stmt* AStmt) {
    LibraryNeeded();
    return fsqlite3_step(AStmt);
  }
  int SQLite3_Total_Changes(sqlite3* ADb) {
    LibraryNeeded();
    return fsqlite3_total_changes(ADb);
  }
  // The answer comes from the mapped library, so it gives the version loaded at run time, not the
  // version of the header compiled against.
  const char* SQLite3_Libversion() {
    LibraryNeeded();
    return fsqlite3_libversion();
  }
  // A scalar function passes AFunc and nullptr for both AStep and AFinal. An aggregate passes
  // nullptr for AFunc and sets both of the others. An AArgCount of -1 accepts any number of
  // arguments.
  int SQLite3_Create_Function16(sqlite3* ADb, const void* AName, int AArgCount, int ATextRep, void* AApp,
                                void (*AFunc)(sqlite3_context*, int, sqlite3_value**),
                                void (*AStep)(sqlite3_context*, int, sqlite3_value**),
                                void (*AFinal)(sqlite3_context*)) {
    LibraryNeeded();
    return fsqlite3_create_function16(ADb, AName, AArgCount, ATextRep, AApp, AFunc, AStep, AFinal);
  }
  const void* SQLite3_Value_Text16(sqlite3_value* AValue) {
    LibraryNeeded();
    return fsqlite3_value_text16(AValue);
  }
  void SQLite3_Result_Int(sqlite3_context* AContext, int AValue) {
    LibraryNeeded();
    fsqlite3_result_int(AContext, AValue);
  }
  // ADestructor follows the same SQLITE_STATIC and SQLITE_TRANSIENT rules as the bind routines.
  void SQLite3_Result_Blob(sqlite3_context* AContext, const void* AValue, int ABytes,
                           void (*ADestructor)(void*)) {
    LibraryNeeded();
    fsqlite3_result_blob(AContext, AValue, ABytes, ADestructor);
  }

  // AFlags must include SQLITE_OPEN_READONLY, SQLITE_OPEN_READWRITE, or SQLITE_OPEN_READWRITE
  // together with SQLITE_OPEN_CREATE. An AVfs of nullptr uses the default VFS; otherwise it names
  // a registered VFS, such as one added with SQLite3_Vfs_Register.
  int SQLite3_Open_v2(const char* AFilename, sqlite3** ADb, int AFlags, const char* AVfs) {
    LibraryNeeded();
    return fsqlite3_open_v2(AFilename, ADb, AFlags, AVfs);
  }
  int SQLite3_Close_v2(sqlite3* ADb) {
    LibraryNeeded();
    return fsqlite3_close_v2(ADb);
  }
  // Works like SQLite3_Errcode but keeps the detail bits; for example, it gives
  // SQLITE_CONSTRAINT_UNIQUE rather than plain SQLITE_CONSTRAINT.
  int SQLite3_Extended_Errcode(sqlite3* ADb) {
    LibraryNeeded();
    return fsqlite3_extended_errcode(ADb);
  }
  // The options that take an int and answer it (SQLITE_DBCONFIG_DEFENSIVE and the like).
  int SQLite3_Db_Config_Int(sqlite3* ADb, int AOption, int AValue, int* AResult) {
    // sqlite3_db_config is variadic, so the types of its trailing arguments are not checked; this
    // wrapper fixes them to an int followed by an int pointer. An AValue below 0 leaves the
    // setting unchanged and only reports it. AResult may be nullptr when the resulting state is
    // not wanted.
    LibraryNeeded();
    return fsqlite3_db_config(ADb, AOption, AValue, AResult);
  }
  // Returns the limit's previous value, and a negative AValue only queries it. A value above the
  // library's compile-time ceiling is lowered to that ceiling.
  int SQLite3_Limit(sqlite3* ADb, int AId, int AValue) {
    LibraryNeeded();
    return fsqlite3_limit(ADb, AId, AValue);
  }
  // AHandler runs about every AInstructions virtual-machine instructions, and returning nonzero
  // stops the running statement with SQLITE_INTERRUPT. An AInstructions below 1, or a nullptr
  // handler, removes the handler.
  void SQLite3_Progress_Handler(sqlite3* ADb, int AInstructions, int (*AHandler)(void*), void* AArg) {
    LibraryNeeded();
    fsqlite3_progress_handler(ADb, AInstructions, AHandler, AArg);
  }
  // The authorizer is consulted while statements are prepared, not while they run. It returns
  // SQLITE_OK, SQLITE_IGNORE or SQLITE_DENY, and SQLITE_DENY makes preparing fail with
  // SQLITE_AUTH.
  int SQLite3_Set_Authorizer(sqlite3* ADb,
                             int (*AAuthorizer)(void*, int, const char*, const char*, const char*,
                                                const char*),
                             void* AArg) {
    LibraryNeeded();
    return fsqlite3_set_authorizer(ADb, AAuthorizer, AArg);
  }
  // An AName of nullptr returns the default VFS, and an unknown name returns nullptr.
  sqlite3_vfs* SQLite3_Vfs_Find(const char* AName) {
    LibraryNeeded();
    return fsqlite3_vfs_find(AName);
  }
  // An AMakeDefault of 0 registers the VFS without changing which one opens use by default. The
  // sqlite3_vfs it points to must stay alive and unchanged until it is unregistered.
  int SQLite3_Vfs_Register(sqlite3_vfs* AVfs, int AMakeDefault) {
    LibraryNeeded();
    return fsqlite3_vfs_register(AVfs, AMakeDefault);
  }
  int SQLite3_Vfs_Unregister(sqlite3_vfs* AVfs) {
    LibraryNeeded();
    return fsqlite3_vfs_unregister(AVfs);
  }

 protected:
  void MapRoutines() override;

 private:
  // These fields are private, so code outside the class reaches them only through the wrappers
  // above, which first make sure the library is mapped.
  Tsqlite3_bind_blob fsqlite3_bind_blob = nullptr;
  Tsqlite3_bind_double fsqlite3_bind_double = nullptr;
  Tsqlite3_bind_int fsqlite3_bind_int = nullptr;
  Tsqlite3_bind_int64 fsqlite3_bind_int64 = nullptr;
  Tsqlite3_bind_null fsqlite3_bind_null = nullptr;
  Tsqlite3_bind_text fsqlite3_bind_text = nullptr;
  Tsqlite3_bind_text16 fsqlite3_bind_text16 = nullptr;
  Tsqlite3_bind_value fsqlite3_bind_value = nullptr;
  Tsqlite3_bind_zeroblob fsqlite3_bind_zeroblob = nullptr;
  Tsqlite3_bind_parameter_count fsqlite3_bind_parameter_count = nullptr;
  Tsqlite3_bind_parameter_index fsqlite3_bind_parameter_index = nullptr;
  Tsqlite3_bind_parameter_name fsqlite3_bind_parameter_name = nullptr;
  Tsqlite3_busy_handler fsqlite3_busy_handler = nullptr;
  Tsqlite3_busy_timeout fsqlite3_busy_timeout = nullptr;
  Tsqlite3_changes fsqlite3_changes = nullptr;
  Tsqlite3_close fsqlite3_close = nullptr;
  Tsqlite3_collation_needed fsqlite3_collation_needed = nullptr;
  Tsqlite3_collation_needed16 fsqlite3_collation_needed16 = nullptr;
  Tsqlite3_column_blob fsqlite3_column_blob = nullptr;
  Tsqlite3_column_bytes fsqlite3_column_bytes = nullptr;
  Tsqlite3_column_bytes16 fsqlite3_column_bytes16 = nullptr;
  Tsqlite3_column_count fsqlite3_column_count = nullptr;
  Tsqlite3_column_double fsqlite3_column_double = nullptr;
  Tsqlite3_column_int fsqlite3_column_int = nullptr;
  Tsqlite3_column_int64 fsqlite3_column_int64 = nullptr;
  Tsqlite3_column_text fsqlite3_column_text = nullptr;
  Tsqlite3_column_text16 fsqlite3_column_text16 = nullptr;
  Tsqlite3_column_type fsqlite3_column_type = nullptr;
  Tsqlite3_column_decltype fsqlite3_column_decltype = nullptr;
  Tsqlite3_column_decltype16 fsqlite3_column_decltype16 = nullptr;
  Tsqlite3_column_name fsqlite3_column_name = nullptr;
  Tsqlite3_column_name16 fsqlite3_column_name16 = nullptr;
  Tsqlite3_complete fsqlite3_complete = nullptr;
  Tsqlite3_complete16 fsqlite3_complete16 = nullptr;
  Tsqlite3_create_collation fsqlite3_create_collation = nullptr;
  Tsqlite3_create_collation16 fsqlite3_create_collation16 = nullptr;
  Tsqlite3_data_count fsqlite3_data_count = nullptr;
  Tsqlite3_errcode fsqlite3_errcode = nullptr;
  Tsqlite3_errmsg fsqlite3_errmsg = nullptr;
  Tsqlite3_errmsg16 fsqlite3_errmsg16 = nullptr;
  Tsqlite3_exec fsqlite3_exec = nullptr;
  Tsqlite3_finalize fsqlite3_finalize = nullptr;
  Tsqlite3_free fsqlite3_free = nullptr;
  Tsqlite3_get_table fsqlite3_get_table = nullptr;
  Tsqlite3_free_table fsqlite3_free_table = nullptr;
  Tsqlite3_interrupt fsqlite3_interrupt = nullptr;
  Tsqlite3_last_insert_rowid fsqlite3_last_insert_rowid = nullptr;
  Tsqlite3_open fsqlite3_open = nullptr;
  Tsqlite3_open16 fsqlite3_open16 = nullptr;
  Tsqlite3_prepare fsqlite3_prepare = nullptr;
  Tsqlite3_prepare_v2 fsqlite3_prepare_v2 = nullptr;
  Tsqlite3_prepare16 fsqlite3_prepare16 = nullptr;
  Tsqlite3_prepare16_v2 fsqlite3_prepare16_v2 = nullptr;
  Tsqlite3_reset fsqlite3_reset = nullptr;
  Tsqlite3_blob_open fsqlite3_blob_open = nullptr;
  Tsqlite3_blob_close fsqlite3_blob_close = nullptr;
  Tsqlite3_blob_bytes fsqlite3_blob_bytes = nullptr;
  Tsqlite3_blob_read fsqlite3_blob_read = nullptr;
  Tsqlite3_blob_write fsqlite3_blob_write = nullptr;
  Tsqlite3_step fsqlite3_step = nullptr;
  Tsqlite3_total_changes fsqlite3_total_changes = nullptr;
  Tsqlite3_libversion fsqlite3_libversion = nullptr;
  Tsqlite3_create_function16 fsqlite3_create_function16 = nullptr;
  Tsqlite3_value_text16 fsqlite3_value_text16 = nullptr;
  Tsqlite3_result_int fsqlite3_result_int = nullptr;
  Tsqlite3_result_blob fsqlite3_result_blob = nullptr;
  Tsqlite3_open_v2 fsqlite3_open_v2 = nullptr;
  Tsqlite3_close_v2 fsqlite3_close_v2 = nullptr;
  Tsqlite3_extended_errcode fsqlite3_extended_errcode = nullptr;
  Tsqlite3_db_config fsqlite3_db_config = nullptr;
  Tsqlite3_limit fsqlite3_limit = nullptr;
  Tsqlite3_progress_handler fsqlite3_progress_handler = nullptr;
  Tsqlite3_set_authorizer fsqlite3_set_authorizer = nullptr;
  Tsqlite3_vfs_find fsqlite3_vfs_find = nullptr;
  Tsqlite3_vfs_register fsqlite3_vfs_register = nullptr;
  Tsqlite3_vfs_unregister fsqlite3_vfs_unregister = nullptr;
};
