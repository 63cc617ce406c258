// The SQLite binding's routine types against the installed library header, and the binding against
// the installed library.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <type_traits>

#include "sqlite/SQLite3API.h"

// Each assertion compares a routine type of the binding with the type of the matching function in
// the installed sqlite3.h. Any drift in return type or parameters fails the build rather than a
// call.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_open_v2, decltype(&::sqlite3_open_v2)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_close_v2, decltype(&::sqlite3_close_v2)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_extended_errcode, decltype(&::sqlite3_extended_errcode)>);
// sqlite3_db_config takes a variable argument list after its operation code, so its pointer type
// must be variadic too.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_db_config, decltype(&::sqlite3_db_config)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_limit, decltype(&::sqlite3_limit)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_progress_handler, decltype(&::sqlite3_progress_handler)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_set_authorizer, decltype(&::sqlite3_set_authorizer)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_vfs_find, decltype(&::sqlite3_vfs_find)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_vfs_register, decltype(&::sqlite3_vfs_register)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_vfs_unregister, decltype(&::sqlite3_vfs_unregister)>);
// The last parameter of the blob and text bind routines is the destructor callback, which must
// match the header's function-pointer type exactly.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_bind_blob, decltype(&::sqlite3_bind_blob)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_bind_double, decltype(&::sqlite3_bind_double)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_bind_int, decltype(&::sqlite3_bind_int)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_bind_int64, decltype(&::sqlite3_bind_int64)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_bind_null, decltype(&::sqlite3_bind_null)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_bind_text, decltype(&::sqlite3_bind_text)>);
// The UTF-16 forms take or return const void* rather than a character type.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_bind_text16, decltype(&::sqlite3_bind_text16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_bind_value, decltype(&::sqlite3_bind_value)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_bind_zeroblob, decltype(&::sqlite3_bind_zeroblob)>);
static_assert(
    std::is_same_v<TSQLiteAPI::Tsqlite3_bind_parameter_count, decltype(&::sqlite3_bind_parameter_count)>);
static_assert(
    std::is_same_v<TSQLiteAPI::Tsqlite3_bind_parameter_index, decltype(&::sqlite3_bind_parameter_index)>);
static_assert(
    std::is_same_v<TSQLiteAPI::Tsqlite3_bind_parameter_name, decltype(&::sqlite3_bind_parameter_name)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_busy_handler, decltype(&::sqlite3_busy_handler)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_busy_timeout, decltype(&::sqlite3_busy_timeout)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_changes, decltype(&::sqlite3_changes)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_close, decltype(&::sqlite3_close)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_collation_needed, decltype(&::sqlite3_collation_needed)>);
static_assert(
    std::is_same_v<TSQLiteAPI::Tsqlite3_collation_needed16, decltype(&::sqlite3_collation_needed16)>);
// column_blob returns const void* and column_text const unsigned char*, and the aliases must keep
// those exact pointer types.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_blob, decltype(&::sqlite3_column_blob)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_bytes, decltype(&::sqlite3_column_bytes)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_bytes16, decltype(&::sqlite3_column_bytes16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_count, decltype(&::sqlite3_column_count)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_double, decltype(&::sqlite3_column_double)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_int, decltype(&::sqlite3_column_int)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_int64, decltype(&::sqlite3_column_int64)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_text, decltype(&::sqlite3_column_text)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_text16, decltype(&::sqlite3_column_text16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_type, decltype(&::sqlite3_column_type)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_decltype, decltype(&::sqlite3_column_decltype)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_decltype16, decltype(&::sqlite3_column_decltype16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_name, decltype(&::sqlite3_column_name)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_column_name16, decltype(&::sqlite3_column_name16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_complete, decltype(&::sqlite3_complete)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_complete16, decltype(&::sqlite3_complete16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_create_collation, decltype(&::sqlite3_create_collation)>);
static_assert(
    std::is_same_v<TSQLiteAPI::Tsqlite3_create_collation16, decltype(&::sqlite3_create_collation16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_data_count, decltype(&::sqlite3_data_count)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_errcode, decltype(&::sqlite3_errcode)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_errmsg, decltype(&::sqlite3_errmsg)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_errmsg16, decltype(&::sqlite3_errmsg16)>);
// sqlite3_exec's row callback and its error-message out parameter are part of its type, so both
// are checked here.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_exec, decltype(&::sqlite3_exec)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_finalize, decltype(&::sqlite3_finalize)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_free, decltype(&::sqlite3_free)>);
// get_table returns its result through char*** together with row and column counts. The result is
// freed by the matching free_table routine checked next.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_get_table, decltype(&::sqlite3_get_table)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_free_table, decltype(&::sqlite3_free_table)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_interrupt, decltype(&::sqlite3_interrupt)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_last_insert_rowid, decltype(&::sqlite3_last_insert_rowid)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_open, decltype(&::sqlite3_open)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_open16, decltype(&::sqlite3_open16)>);
// Both the original and the _v2 prepare forms are bound, and they share one signature.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_prepare, decltype(&::sqlite3_prepare)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_prepare_v2, decltype(&::sqlite3_prepare_v2)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_prepare16, decltype(&::sqlite3_prepare16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_prepare16_v2, decltype(&::sqlite3_prepare16_v2)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_reset, decltype(&::sqlite3_reset)>);
// The incremental blob routines read and write a blob through an open handle.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_blob_open, decltype(&::sqlite3_blob_open)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_blob_close, decltype(&::sqlite3_blob_close)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_blob_bytes, decltype(&::sqlite3_blob_bytes)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_blob_read, decltype(&::sqlite3_blob_read)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_blob_write, decltype(&::sqlite3_blob_write)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_step, decltype(&::sqlite3_step)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_total_changes, decltype(&::sqlite3_total_changes)>);
// libversion takes no argument, which lets the tests below use it to force loading.
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_libversion, decltype(&::sqlite3_libversion)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_create_function16, decltype(&::sqlite3_create_function16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_value_text16, decltype(&::sqlite3_value_text16)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_result_int, decltype(&::sqlite3_result_int)>);
static_assert(std::is_same_v<TSQLiteAPI::Tsqlite3_result_blob, decltype(&::sqlite3_result_blob)>);
// TSQLiteAPI loads its library lazily: constructing it only stores the name, and the first routine
// called loads the library and maps every routine.
TEST(SQLiteAPITest, MapsEveryRoutineOfTheInstalledLibraryOnFirstCall) {
  TSQLiteAPI api;
  EXPECT_EQ(api.LibraryFilename(), "sqlite3.dll");
  EXPECT_FALSE(api.IsLoaded());
  const char* version = api.SQLite3_Libversion();  // loads and maps all routines
  ASSERT_TRUE(api.IsLoaded());
  ASSERT_NE(version, nullptr);
  // The version string begins with the major version digit, 3 for this library.
  EXPECT_EQ(version[0], '3');
  // sqlite3_complete answers 1 only when the text ends a statement, which needs the closing
  // semicolon. Without it the answer is 0.
  EXPECT_EQ(api.SQLite3_Complete("SELECT 1;"), 1);
  EXPECT_EQ(api.SQLite3_Complete("SELECT 1"), 0);

  sqlite3* db = nullptr;
  // The name :memory: opens a private in-memory database, so the test touches no file.
  ASSERT_EQ(api.SQLite3_Open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // A length of -1 reads the SQL up to its terminating NUL, and the null tail pointer asks for no
  // remainder.
  ASSERT_EQ(api.SQLite3_Prepare_v2(db, "SELECT :a + 1;", -1, &statement, nullptr), SQLITE_OK);
  // The parameter is looked up by its full name with the colon. Indexes start at 1, and 0 means
  // not found.
  ASSERT_EQ(api.SQLite3_Bind_Int(statement, api.SQLite3_Bind_Parameter_Index(statement, ":a"), 41),
            SQLITE_OK);
  // One step yields the single result row, 41 + 1 = 42.
  ASSERT_EQ(api.SQLite3_Step(statement), SQLITE_ROW);
  EXPECT_EQ(api.SQLite3_Column_Int(statement, 0), 42);
  // The statement is finalized before the connection is closed, since sqlite3_close answers
  // SQLITE_BUSY while a statement is still open.
  EXPECT_EQ(api.SQLite3_Finalize(statement), SQLITE_OK);
  EXPECT_EQ(api.SQLite3_Close(db), SQLITE_OK);
}

TEST(SQLiteAPITest, AMissingLibraryFailsEveryCallAlike) {
  // The name given here matches no installed library.
  TSQLiteAPI api("libdoes-not-exist-h16.so.0");
  // The failed load throws ELibraryLoadError and leaves the object unloaded. The next call then
  // fails the same way instead of calling through unmapped pointers.
  EXPECT_THROW(api.SQLite3_Libversion(), ELibraryLoadError);
  EXPECT_FALSE(api.IsLoaded());
  EXPECT_THROW(api.SQLite3_Complete("SELECT 1;"), ELibraryLoadError);
}
