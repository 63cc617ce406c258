// A database file from outside opened as an untrusted file: the library's safety options and
// limits set, reads through a view, a virtual table or a computed column refused with the reason,
// a statement stopped past its budget of steps (and the next one given a whole budget), and a
// file with triggers read as usual.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/TempFiles.h"
#include "sqlite/SQLite3.h"

namespace {

// A file written through a trusted connection, then opened untrusted.
class SQLiteUntrustedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fFile = platform::Temp::CreateTempFile(".sqlite", "untrusted");
    TSQLiteDatabase writer;
    writer.Connect(fFile, false);
    TSQLiteQuery query(&writer);
    for (const char* sql : {
             "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, body TEXT, "
             "big TEXT GENERATED ALWAYS AS (printf('%.*c', 1000000, 'x')) VIRTUAL);",
             "INSERT INTO message (text, body) VALUES ('hi', 'b'), ('yo', 'c');",
             "CREATE TABLE rows (ROWID INTEGER PRIMARY KEY, text TEXT);",
             "INSERT INTO rows (text) VALUES ('r');",
             "CREATE TABLE log (n INTEGER);",
             "CREATE TRIGGER counted AFTER INSERT ON rows BEGIN INSERT INTO log VALUES (1); END;",
             "CREATE VIEW chat AS SELECT ROWID, text FROM rows;",
             "CREATE VIRTUAL TABLE words USING fts4(text);",
         })
      query.ExecSQL(sql);
    writer.Disconnect();
    fDb.ConnectUntrusted(fFile, true);
  }
  void TearDown() override {
    fDb.Disconnect();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((fFile + suffix).c_str());
  }
  // The first column of the first row, or the refusal's text.
  std::string First(const std::string& ASQL) {
    try {
      TSQLiteQuery query(&fDb);
      query.Open(ASQL);
      query.MoveFirst();
      return query.Eof() ? "(none)" : query.GetFieldByIndex(0).AsString();
    } catch (const ESQLException& error) {
      return std::string("refused: ") + error.what();
    }
  }

  std::string fFile;
  TSQLiteDatabase fDb;
};

TEST_F(SQLiteUntrustedTest, TheLibrarysSafetyOptionsAndLimitsAreSet) {
  TSQLiteAPI& api = fDb.API();
  for (const auto& [option, expected] :
       {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        std::pair{SQLITE_DBCONFIG_ENABLE_VIEW, 0}, std::pair{SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}}) {
    int value = -1;
    ASSERT_EQ(api.SQLite3_Db_Config_Int(fDb.DB(), option, -1, &value), SQLITE_OK);
    EXPECT_EQ(value, expected) << "option " << option;
  }
  EXPECT_EQ(api.SQLite3_Limit(fDb.DB(), SQLITE_LIMIT_LENGTH, -1), TSQLiteUntrustedGuard::kMaxValueBytes);
  EXPECT_EQ(api.SQLite3_Limit(fDb.DB(), SQLITE_LIMIT_EXPR_DEPTH, -1), 200);
  EXPECT_EQ(api.SQLite3_Limit(fDb.DB(), SQLITE_LIMIT_ATTACHED, -1), 0);
  // Read-only: nothing is written, whatever a statement asks.
  EXPECT_NE(First("INSERT INTO rows (text) VALUES ('w') RETURNING text;").find("refused"), std::string::npos);
}

TEST_F(SQLiteUntrustedTest, ReadsThroughAViewAVirtualTableOrAComputedColumnAreRefusedWithTheReason) {
  struct TCase {
    const char* SQL;
    const char* Answer;
  };
  const TCase cases[] = {
      {"SELECT text FROM message WHERE ROWID = 2;", "yo"},
      {"SELECT text FROM rows;", "r"},  // a table with a trigger reads as usual
      {"SELECT text FROM chat;", "\"chat\" is a view, not a table"},
      {"SELECT text FROM words;", "\"words\" is a virtual table, not a table"},
      {"SELECT big FROM message;", "\"message\".\"big\" is computed when read, not stored"},
      {"SELECT * FROM message;", "\"message\".\"big\" is computed when read, not stored"},
      {"SELECT text FROM message ORDER BY ROWID;", "hi"},  // the refusal before does not stay
  };
  for (const TCase& c : cases)
    EXPECT_NE(First(c.SQL).find(c.Answer), std::string::npos) << c.SQL << ": " << First(c.SQL);
}

TEST_F(SQLiteUntrustedTest, AStatementPastItsBudgetIsStoppedAndTheNextHasAWholeBudget) {
  const std::string endless =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n;";
  const std::string answer = First(endless);
  EXPECT_NE(answer.find("the file is refused: reading it took more than"), std::string::npos) << answer;
  // Well within the budget of a small file: 100,000 rows.
  EXPECT_EQ(First("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                  "SELECT count(*) FROM n;"),
            "100000");
}

}  // namespace
