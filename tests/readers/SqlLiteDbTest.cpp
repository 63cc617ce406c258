// The readers' database base: read-only connections to existing files, queries with named
// parameters, fields by column name, the NULL-replacing reads and the 2001 epoch.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <type_traits>

#include "foundation/IOUtils.h"
#include "platform/DateTimeUtils.h"
#include "platform/TempFiles.h"
#include "readers/SqlLiteDb.h"
#include "readers/fixtures/SqliteWriter.h"
#include "support/StatementBound.h"

// The driver's own routines against the installed library header.
static_assert(std::is_same_v<TSqlLiteDriverAPI::Tsqlite3_open_v2, decltype(&::sqlite3_open_v2)>);
// A mismatch between the driver's typedefs and the library's declarations stops the build here
// instead of showing up as a wrong call through the driver's pointer types.
static_assert(std::is_same_v<TSqlLiteDriverAPI::Tsqlite3_close_v2, decltype(&::sqlite3_close_v2)>);
static_assert(
    std::is_same_v<TSqlLiteDriverAPI::Tsqlite3_extended_errcode, decltype(&::sqlite3_extended_errcode)>);

namespace {

// Opens only an existing file: with fDatabaseMustExist set, a missing path makes EnsureConnected
// throw instead of creating the file, as AMissingFileFailsAndIsNotCreated checks.
class TTestDb : public TSqlLiteDb {
 public:
  explicit TTestDb(const std::string& AFilename) {
    fDatabaseFilename = AFilename;
    fDatabaseMustExist = true;
  }
  // Only changes the name; an open connection stays on the old file until Disconnect, as
  // ConnectKeepsAnOpenConnectionUntilDisconnect shows.
  void SetFilename(const std::string& AFilename) { fDatabaseFilename = AFilename; }
  // Stops the statement running on the connection (from another thread).
  void Interrupt() {
    // The Connected check keeps Session() from being reached while no connection is open.
    if (fConnection->Connected()) fConnection->API().SQLite3_Interrupt(fConnection->Session()->DB);
  }

  // The standard reading loop: one value per row.
  std::vector<std::string> Names(const std::string& ASQL) {
    // Connects on first use, so Names works on a freshly made TTestDb.
    EnsureConnected();
    auto query = CreateQuery();
    query->SetSQL(ASQL);
    query->Open();
    std::vector<std::string> names;
    // Returning before FieldByName means an empty result never needs its column looked up.
    if (query->IsEmpty()) return names;
    // The field is looked up once, and the same reference reads each row as Next advances.
    auto& name = query->FieldByName("name");
    for (; !query->Eof(); query->Next()) names.push_back(name.AsString());
    return names;
  }
};

class SqlLiteDbTest : public ::testing::Test {
 protected:
  // Three rows cover what the tests read: row 1 fills every column, row 2 leaves all but id and
  // name NULL, and row 3 stores 5000000000 in n (above the 32-bit maximum 2147483647) and -1 in
  // secs, with data and r NULL by omission.
  void SetUp() override {
    fFile = platform::Temp::CreateTempFile(".sqlitedb");
    fixtures::TSqliteWriter w(fFile);
    w.Exec("CREATE TABLE t (id INTEGER, name TEXT, n INTEGER, secs INTEGER, data BLOB, r REAL);");
    w.Insert(
        "t", {"id", "name", "n", "secs", "data", "r"},
        {int64_t{1}, std::string("one"), int64_t{7}, int64_t{86400}, std::vector<uint8_t>{1, 2, 3}, 1.5});
    w.Insert("t", {"id", "name", "n", "secs", "data", "r"},
             {int64_t{2}, std::string("two"), std::monostate{}, std::monostate{}, std::monostate{},
              std::monostate{}});
    w.Insert("t", {"id", "name", "n", "secs"},
             {int64_t{3}, std::string("three"), int64_t{5000000000LL}, int64_t{-1}});
  }
  void TearDown() override {
    // The -wal and -shm companions are removed with the main file, since the reader may leave them
    // next to it.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((fFile + suffix).c_str());
  }
  std::string fFile;
};

TEST_F(SqlLiteDbTest, NullReplacingReadsAndTheEpoch) {
  TTestDb db(fFile);
  db.EnsureConnected();
  auto query = db.CreateQuery();
  query->SetSQL("SELECT id, n, secs, data, r FROM t ORDER BY id;");
  query->Open();
  ASSERT_FALSE(query->IsEmpty());
  // Upper-case "N" finds column n, so lookup by column name ignores case.
  auto& n = query->FieldByName("N");
  auto& secs = query->FieldByName("secs");
  auto& data = query->FieldByName("data");
  EXPECT_EQ(db.FieldAsInt32(n, 0), 7);
  EXPECT_EQ(db.FieldAsInt64(n, 0), 7);
  // 86400 seconds is one day after the 2001-01-01 epoch, hence 2001-01-02.
  EXPECT_DOUBLE_EQ(db.FieldAsInt64ToEpoch2001Date(secs, 0), platform::DateTime::Encode({2001, 1, 2}));
  EXPECT_EQ(data.AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
  auto stream = data.CreateBlobStream();
  EXPECT_EQ(stream->GetSize(), 3);
  EXPECT_DOUBLE_EQ(query->FieldByName("r").AsFloat(), 1.5);
  query->Next();
  EXPECT_TRUE(n.IsNull());
  // On a NULL the default passed in comes back: 0 here, -5 on the next line.
  EXPECT_EQ(db.FieldAsInt32(n, 0), 0);
  EXPECT_EQ(db.FieldAsInt64(n, -5), -5);
  // A NULL secs reads as the default 0, which is the epoch itself.
  EXPECT_DOUBLE_EQ(db.FieldAsInt64ToEpoch2001Date(secs, 0), platform::DateTime::Encode({2001, 1, 1}));
  EXPECT_TRUE(data.AsBytes().empty());
  // A NULL blob gives an empty byte vector and a zero-length stream, not an error.
  EXPECT_EQ(data.CreateBlobStream()->GetSize(), 0);
  query->Next();
  // 5000000000 only fits the 64-bit read, which is why only FieldAsInt64 is checked on this row.
  EXPECT_EQ(db.FieldAsInt64(n, 0), 5000000000LL);
  // -1 is one second before the epoch, so it decodes to the last second of 2000.
  const auto parts = platform::DateTime::Decode(db.FieldAsInt64ToEpoch2001Date(secs, 0));
  EXPECT_EQ(parts.Year, 2000);
  EXPECT_EQ(parts.Month, 12);
  EXPECT_EQ(parts.Day, 31);
  EXPECT_EQ(parts.Hour, 23);
  EXPECT_EQ(parts.Minute, 59);
  EXPECT_EQ(parts.Second, 59);
  query->Next();
  EXPECT_TRUE(query->Eof());
  // Past the last row a field read raises rather than handing back the previous row's value.
  EXPECT_THROW(n.AsInt64(), ESqlLiteDbError);  // no row to read
}

TEST_F(SqlLiteDbTest, ParametersAreValuesNeverSql) {
  TTestDb db(fFile);
  db.EnsureConnected();
  auto query = db.CreateQuery();
  query->SetSQL("SELECT name FROM t WHERE name = :name;");
  // The quoted text is bound as a value, so the WHERE only matches a name equal to that whole
  // string, and none is.
  query->SetParam("name", std::string("x' OR '1'='1"));
  query->Open();
  EXPECT_TRUE(query->IsEmpty());
  // Parameter names match regardless of case, and setting one again replaces its value before the
  // second Open.
  query->SetParam("NAME", std::string("two"));
  query->Open();
  ASSERT_FALSE(query->IsEmpty());
  EXPECT_EQ(query->FieldByName("name").AsString(), "two");
  query->SetSQL("SELECT name FROM t WHERE id = :id;");
  query->SetParam("id", int64_t{3});
  // The :name value set earlier stays on the query, and a bound parameter the new statement lacks
  // makes Open fail.
  EXPECT_THROW(query->Open(), ESqlLiteDbError);  // :name is not in this statement
  EXPECT_FALSE(query->Active());
}

TEST_F(SqlLiteDbTest, ReopenRebindsThePreparedStatement) {
  TTestDb db(fFile);
  db.EnsureConnected();
  auto query = db.CreateQuery();
  query->SetSQL("SELECT name FROM t WHERE id >= :id ORDER BY id;");
  query->SetParam("id", int64_t{2});
  query->Reopen();  // nothing prepared yet: a plain open
  // The pointer is kept to show that the Reopens below rebind this statement instead of preparing
  // another.
  sqlite3_stmt* const prepared = query->Statement();
  auto& name = query->FieldByName("name");
  EXPECT_EQ(name.AsString(), "two");
  query->Next();
  query->Next();
  EXPECT_TRUE(query->Eof());
  // id >= 3 yields three first and id >= 1 yields one first, so each Reopen restarts from the
  // first row of the new binding.
  for (const auto& [id, expected] : std::vector<std::pair<int64_t, std::string>>{{3, "three"}, {1, "one"}}) {
    query->SetParam("id", id);
    query->Reopen();
    EXPECT_EQ(query->Statement(), prepared);
    EXPECT_EQ(name.AsString(), expected);  // the field found before still reads
  }
  query->SetParam("id", int64_t{9});
  query->Reopen();
  // No id reaches 9, so the rebound statement has no rows.
  EXPECT_TRUE(query->IsEmpty());
  // New SQL is prepared anew.
  query->SetSQL("SELECT name FROM t WHERE id = :id;");
  query->SetParam("id", int64_t{1});
  query->Reopen();
  EXPECT_EQ(query->FieldByName("name").AsString(), "one");
}

TEST_F(SqlLiteDbTest, UnknownColumnsTablesAndWritesRaise) {
  TTestDb db(fFile);
  // Names connects by itself here; no EnsureConnected comes first.
  EXPECT_EQ(db.Names("SELECT name FROM t ORDER BY id;"), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(db.Names("SELECT name FROM t WHERE id > 5;").empty());
  auto query = db.CreateQuery();
  query->SetSQL("SELECT id FROM t;");
  query->Open();
  // An unknown column raises instead of returning an empty field.
  EXPECT_THROW(query->FieldByName("nope"), ESqlLiteDbError);
  query->SetSQL("SELECT id FROM missing_table;");
  EXPECT_THROW(query->Open(), ESqlLiteDbError);
  // The copy is never written to.
  query->SetSQL("DELETE FROM t;");
  // The DELETE raises, and the count on the next line shows it removed nothing.
  EXPECT_THROW(query->Open(), ESqlLiteDbError);
  EXPECT_EQ(db.Names("SELECT name FROM t;").size(), 3u);
}

// A device's file is read as an untrusted one: a view where a table is read refuses the file with
// the reader's error, and a statement of the reader's own that runs on past the file's budget of
// steps is stopped, leaving the connection usable.
TEST_F(SqlLiteDbTest, AViewWhereATableIsReadAndAStatementPastItsBudgetAreRefused) {
  {
    fixtures::TSqliteWriter w(fFile + "-view");
    // View t hides an endless recursive count behind the name the reader queries as a table.
    w.Exec("CREATE TABLE rows (id INTEGER, name TEXT); INSERT INTO rows VALUES (1, 'one');");
    w.Exec(
        "CREATE VIEW t AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n) "
        "SELECT id, name FROM rows, (SELECT max(i) AS top FROM n);");
  }
  TTestDb view(fFile + "-view");
  try {
    // The lambda handed to TStatementBound interrupts the view's connection; the message check
    // below passes only for the reader's refusal of the view, not for any other error.
    TStatementBound bound([&] { view.Interrupt(); }, "a view that counts for ever");
    view.Names("SELECT name FROM t;");
    ADD_FAILURE() << "the view was read";
  } catch (const ESqlLiteDbError& error) {
    EXPECT_NE(std::string(error.what()).find("the file is refused: \"t\" is a view, not a table"),
              std::string::npos)
        << error.what();
  }
  // TearDown only removes fFile's own names, so the view file is removed here.
  std::remove((fFile + "-view").c_str());

  TTestDb db(fFile);
  try {
    TStatementBound bound([&] { db.Interrupt(); }, "an endless statement");
    // Ordering an endless recursion descending never reaches its LIMIT, so only the step budget
    // can end it.
    db.Names(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n) SELECT i AS name FROM n "
        "ORDER BY i DESC LIMIT 1;");
    ADD_FAILURE() << "the endless statement ended";
  } catch (const ESqlLiteDbError& error) {
    EXPECT_NE(std::string(error.what()).find("the file is refused: reading it took more than"),
              std::string::npos)
        << error.what();
  }
  ASSERT_NE(db.Guard(), nullptr);
  // MostSteps above Budget shows the statement ran past its budget before it was stopped.
  EXPECT_GT(db.Guard()->MostSteps(), db.Guard()->Budget());
  // The same connection then answers an ordinary query in full.
  EXPECT_EQ(db.Names("SELECT name FROM t ORDER BY id;"), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(SqlLiteDbTest, TheRowsHandOutNoMoreThanTheFileCanHoldAndALongDefaultIsRefused) {
  // One text of 100 KB joined to 2,000 rows: a file of some 150 KB whose rows give 200 MB; with
  // a long default added after the rows were written, each of them reads it too.
  struct TCase {
    std::string Added;
    const char* Refusal;
  };
  // Both cases build the same joined file; the second adds a 1000-character default that every row
  // of n then reads, and the refusal names that column instead.
  const TCase cases[] = {
      {"", "the file is refused: its rows hand out more than"},
      {"ALTER TABLE n ADD COLUMN name TEXT DEFAULT '" + std::string(1000, 'd') + "';",
       "the file is refused: the default of \"n\".\"name\" is longer"},
  };
  for (const TCase& c : cases) {
    const std::string file = fFile + "-joined";
    {
      fixtures::TSqliteWriter w(file);
      // printf('%.*c', 100000, 'x') stores one text of 100000 x characters.
      w.Exec("CREATE TABLE big (name TEXT); INSERT INTO big VALUES (printf('%.*c', 100000, 'x'));");
      w.Exec(
          "CREATE TABLE n (i INTEGER); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
          "WHERE i < 2000) INSERT INTO n SELECT i FROM c;");
      if (!c.Added.empty()) w.Exec(c.Added);
    }
    TTestDb joined(file);
    try {
      // 2000 rows of n each joined to the one 100 KB text is about 200 MB of output from a file of
      // about 150 KB.
      joined.Names("SELECT big.name FROM n, big;");
      ADD_FAILURE() << "the rows were read whole";
    } catch (const ESqlLiteDbError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Refusal), std::string::npos) << error.what();
    }
    // The connection is closed before std::remove, and the next case writes to the same path.
    joined.Disconnect();
    std::remove(file.c_str());
  }
}

TEST_F(SqlLiteDbTest, ConnectKeepsAnOpenConnectionUntilDisconnect) {
  const std::string other = platform::Temp::CreateTempFile(".sqlitedb");
  {
    fixtures::TSqliteWriter w(other);
    w.Exec("CREATE TABLE t (name TEXT); INSERT INTO t VALUES ('other');");
  }
  TTestDb db(fFile);
  db.EnsureConnected();
  db.SetFilename(other);
  // Connect on an open connection keeps it, so the query below still reads fFile's three rows.
  db.Connect();
  EXPECT_EQ(db.Names("SELECT name FROM t;").size(), 3u);
  db.Disconnect();
  // Only after Disconnect does the new filename take effect.
  db.EnsureConnected();
  EXPECT_EQ(db.Names("SELECT name FROM t;"), std::vector<std::string>{"other"});
  std::remove(other.c_str());
}

TEST_F(SqlLiteDbTest, AMissingFileFailsAndIsNotCreated) {
  const std::string missing = platform::Temp::CreateTempFolder() + "MediaLibrary.sqlitedb";
  TTestDb db(missing);
  // With the file required to exist, connecting throws and leaves no connection open.
  EXPECT_THROW(db.EnsureConnected(), ESqlLiteDbError);
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(SafeFileExists(missing));
  // A file that is not a database fails at its first query.
  const std::string junk = platform::Temp::CreateTempFile(".sqlitedb");
  {
    TFileStream f(junk, TFileMode::fmCreate);
    // Writes 56 bytes: the 55 characters of the text and its terminating zero.
    f.WriteBuffer("this is no database, just text padding it out to a page", 56);
  }
  TTestDb bad(junk);
  // Names connects and queries in one call, so the error may come from either step.
  EXPECT_THROW(bad.Names("SELECT name FROM t;"), ESqlLiteDbError);
}

TEST_F(SqlLiteDbTest, ReadsRowsThatLiveOnlyInTheWriteAheadLog) {
  const std::string source = platform::Temp::CreateTempFile(".sqlitedb");
  const std::string copy = platform::Temp::CreateTempFile(".sqlitedb");
  {
    fixtures::TSqliteWriter w(source);
    w.Exec("CREATE TABLE t (name TEXT);");
    // Later writes stay in the -wal file because no checkpoint moves them into the main file.
    w.UseWriteAheadLogWithoutCheckpoints();
    w.Exec("INSERT INTO t VALUES ('logged');");
    // The files are copied while the writer is still open, so the copy's log still holds the
    // inserted row.
    w.CopyFilesTo(copy);
  }
  ASSERT_TRUE(SafeFileExists(copy + "-wal"));
  TTestDb db(copy);
  EXPECT_EQ(db.Names("SELECT name FROM t;"), std::vector<std::string>{"logged"});
  // Without its log the same copy has the table but not the row.
  db.Disconnect();
  std::remove((copy + "-wal").c_str());
  std::remove((copy + "-shm").c_str());
  db.EnsureConnected();
  // The table was created before the log was used, so it sits in the main file; the row does not.
  EXPECT_TRUE(db.Names("SELECT name FROM t;").empty());
  for (const std::string& f : {source, copy})
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((f + suffix).c_str());
}

TEST_F(SqlLiteDbTest, AQueryMayOutliveItsConnection) {
  auto db = std::make_unique<TTestDb>(fFile);
  db->EnsureConnected();
  auto query = db->CreateQuery();
  query->SetSQL("SELECT name FROM t;");
  query->Open();
  // Disconnecting leaves the already opened query's statement working.
  db->Disconnect();
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(query->FieldByName("name").AsString(), "one");  // its statement holds the session
  // Even destroying the TTestDb leaves the query able to step to the next row.
  db.reset();
  query->Next();
  EXPECT_EQ(query->FieldByName("name").AsString(), "two");
}

}  // namespace
