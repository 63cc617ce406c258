// A database file from outside opened as an untrusted file: the library's safety options and
// limits set, reads through a view, a virtual table or a computed column refused with the reason,
// a statement stopped past its budget of steps (and the next one given a whole budget), a file
// with triggers read as usual; a schema whose column default is too long refused, and what the
// rows hand out and the statements keep in temporary files held to budgets by the file's size.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/TempFiles.h"
#include "sqlite/SQLite3.h"
#include "support/StatementBound.h"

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
             "CREATE VIRTUAL TABLE spaced USING fts4(text);",
             "CREATE VIRTUAL TABLE commented USING fts4(text);",
             "CREATE VIRTUAL TABLE broken USING fts4(text);",
             "CREATE VIRTUAL TABLE Chats USING fts4(text);",
             // The library writes the statement's opening words as it likes; a file may spell them
             // in any way that still reads back.
             "PRAGMA writable_schema = ON;",
             "UPDATE sqlite_schema SET sql = replace(sql, 'VIRTUAL TABLE', 'VIRTUAL  TABLE') "
             "WHERE name = 'spaced';",
             "UPDATE sqlite_schema SET sql = replace(sql, 'VIRTUAL TABLE', 'VIRTUAL/**/TABLE') "
             "WHERE name = 'commented';",
             "UPDATE sqlite_schema SET sql = replace(sql, 'VIRTUAL TABLE', 'VIRTUAL' || char(10) || 'TABLE') "
             "WHERE name = 'broken';",
             "UPDATE sqlite_schema SET sql = replace(sql, 'CREATE VIRTUAL', 'create virtual') "
             "WHERE name = 'Chats';",
             "PRAGMA writable_schema = OFF;",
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
      {"SELECT text FROM spaced;", "\"spaced\" is a virtual table, not a table"},
      {"SELECT text FROM commented;", "\"commented\" is a virtual table, not a table"},
      {"SELECT text FROM broken;", "\"broken\" is a virtual table, not a table"},
      {"SELECT text FROM chats;", "\"Chats\" is a virtual table, not a table"},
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
  std::string answer;
  {
    TStatementBound bound([&] { fDb.API().SQLite3_Interrupt(fDb.DB()); }, "an endless statement");
    answer = First(endless);
  }
  EXPECT_NE(answer.find("the file is refused: reading it took more than"), std::string::npos) << answer;
  // Well within the budget of a small file: 100,000 rows.
  EXPECT_EQ(First("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                  "SELECT count(*) FROM n;"),
            "100000");
}

// A file written through a trusted connection by ASQL, opened untrusted; the open's failure as
// its message.
std::string OpenUntrusted(TSQLiteDatabase& ADb, const std::string& AFile,
                          const std::vector<std::string>& ASQL) {
  {
    TSQLiteDatabase writer;
    writer.Connect(AFile, false);
    TSQLiteQuery query(&writer);
    for (const std::string& sql : ASQL) query.ExecSQL(sql);
  }
  try {
    ADb.ConnectUntrusted(AFile, true);
  } catch (const ESQLException& error) {
    return error.what();
  }
  return {};
}

// A column added after the rows were written reads its default in each of them: a default a
// thousand times the file's size in all is refused when the file is opened, one of a real
// schema's size is read.
TEST(SQLiteUntrustedDefaults, AColumnDefaultLongerThanRealOnesIsRefusedAtTheOpen) {
  const int longest = TSQLiteUntrustedGuard::kMaxDefaultBytes - 2;  // the quotes count too
  struct TCase {
    std::string Default;
    bool Refused;
  };
  const TCase cases[] = {
      {"'" + std::string(longest, 'x') + "'", false},
      {"'" + std::string(longest + 1, 'x') + "'", true},
      {"x'" + std::string(1000, '0') + "'", true},
      {"0", false},
      {"NULL", false},
      {"''", false},
  };
  for (const TCase& c : cases) {
    const std::string file = platform::Temp::CreateTempFile(".sqlite", "defaults");
    TSQLiteDatabase db;
    const std::string failure =
        OpenUntrusted(db, file,
                      {"CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);",
                       "INSERT INTO message (text) VALUES ('a'), ('b');",
                       "ALTER TABLE message ADD COLUMN extra TEXT DEFAULT " + c.Default + ";"});
    if (c.Refused) {
      EXPECT_FALSE(db.Connected()) << c.Default.size();
      EXPECT_NE(failure.find("the file is refused: the default of \"message\".\"extra\" is longer than"),
                std::string::npos)
          << failure;
    } else {
      ASSERT_TRUE(db.Connected()) << c.Default.substr(0, 8) << ": " << failure;
      TSQLiteQuery query(&db);
      query.Open("SELECT count(*) FROM message;");
      EXPECT_EQ(query.ExecuteScalar(), 2);
    }
    db.Disconnect();
    std::remove(file.c_str());
  }
}

// One text of 100 KB joined to 2,000 rows: a file of some 150 KB whose rows give 200 MB.
class SQLiteUntrustedJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fFile = platform::Temp::CreateTempFile(".sqlite", "joined");
    ASSERT_EQ(
        OpenUntrusted(fDb, fFile,
                      {"CREATE TABLE big (t TEXT);", "INSERT INTO big VALUES (printf('%.*c', 100000, 'x'));",
                       "CREATE TABLE n (i INTEGER);",
                       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2000) "
                       "INSERT INTO n SELECT i FROM c;"}),
        "");
  }
  void TearDown() override {
    fDb.Disconnect();
    std::remove(fFile.c_str());
  }
  // The rows read, each value taken, until the end or a refusal; the refusal's text.
  std::string ReadAll(const std::string& ASQL, int& ARows) {
    ARows = 0;
    try {
      TSQLiteQuery query(&fDb);
      query.Open(ASQL);
      for (query.MoveFirst(); !query.Eof(); query.Next()) {
        if (query.GetFieldByIndex(0).AsString().size() < 100000) return "a short value";
        ++ARows;
      }
    } catch (const ESQLException& error) {
      return error.what();
    }
    return {};
  }

  std::string fFile;
  TSQLiteDatabase fDb;
};

TEST_F(SQLiteUntrustedJoinTest, TheRowsOfAConnectionHandOutNoMoreThanItsFileCanHold) {
  int rows = 0;
  const std::string refusal = ReadAll("SELECT big.t FROM n, big;", rows);
  EXPECT_NE(refusal.find("the file is refused: its rows hand out more than"), std::string::npos) << refusal;
  ASSERT_NE(fDb.Guard(), nullptr);
  EXPECT_GT(rows, 0);
  EXPECT_LE(static_cast<uint64_t>(rows) * 100000, fDb.Guard()->HandedBudget())
      << "rows read before the refusal";
  // Spent for the connection, not for the statement.
  EXPECT_NE(ReadAll("SELECT t FROM big;", rows).find("hand out more than"), std::string::npos);
}

TEST_F(SQLiteUntrustedJoinTest, WhatAStatementKeepsInTemporaryFilesIsHeldToTheFilesSize) {
  int rows = 0;
  // Sorted, the rows are all kept before the first is given.
  const std::string refusal = ReadAll("SELECT big.t FROM n, big ORDER BY big.t || n.i;", rows);
  EXPECT_NE(refusal.find("the file is refused: reading it needed more than"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("bytes of temporary storage"), std::string::npos) << refusal;
  EXPECT_EQ(rows, 0);
  ASSERT_NE(fDb.Guard(), nullptr);
  EXPECT_LE(fDb.Guard()->MostTemporary(), fDb.Guard()->TemporaryBudget());
  EXPECT_GT(fDb.Guard()->MostTemporary(), fDb.Guard()->TemporaryBudget() / 2);
  // A sort within the budget is read whole, its temporary files given back.
  EXPECT_EQ(ReadAll("SELECT big.t FROM n, big WHERE n.i <= 100 ORDER BY big.t || n.i;", rows), "");
  EXPECT_EQ(rows, 100);
}

}  // namespace
