// The object layer over the SQLite binding: connection, declared-type bindings, queries with
// named parameters, the forward-only dataset and its typed fields.

#include <gtest/gtest.h>

#include <string>

#include "platform/TempFiles.h"
#include "sqlite/SQLite3.h"

namespace {

// Each test gets its own temporary database file holding one table of three rows, and the file is
// removed after the test.
class SQLite3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    fFile = platform::Temp::CreateTempFile(".sqlite");
    // The true asks for the default declared-type bindings. Without them a column declared TEXT
    // maps to ftUnknown, as the connect test at the end shows.
    fDb.Connect(fFile, true);
    TSQLiteQuery query(&fDb);
    // Column odd is declared FLOAT, a type name that the tests below treat as having no binding.
    query.ExecSQL(
        "CREATE TABLE files (id INTEGER, name TEXT, flag BOOLEAN, big INT64, data BLOB, "
        "ratio DOUBLE, ansi ANSI_TEXT, odd FLOAT);");
    // Row 1 holds a value past the 32-bit range in big and a three-byte blob. Row 2 holds a
    // negative big and a NULL blob. Row 3 holds an empty name and an empty blob.
    query.ExecSQL("INSERT INTO files VALUES (1, 'one', 1, 5000000000, x'00FF10', 0.5, 'a', 1.5);");
    query.ExecSQL("INSERT INTO files VALUES (2, 'two', 0, -1, NULL, 2.25, 'b', 2.5);");
    query.ExecSQL("INSERT INTO files VALUES (3, '', 0, 7, x'', 0, '', 0);");
  }
  // Disconnect comes first so the file is closed when it is removed.
  void TearDown() override {
    fDb.Disconnect();
    std::remove(fFile.c_str());
  }

  std::string fFile;
  TSQLiteDatabase fDb;
};

// COUNT(*) has no declared type, yet its field still comes out as ftCardinal. Likewise max(big)
// comes out as ftInt64, under the name big.
TEST_F(SQLite3Test, CountWithoutDeclaredTypeIsCardinalAndExecuteScalarAnswersIt) {
  TSQLiteQuery query(&fDb);
  query.Open("SELECT COUNT(*) FROM files");
  EXPECT_EQ(query.ExecuteScalar(), 3);
  EXPECT_EQ(query.GetFieldByIndex(0).DataType(), ftCardinal);

  // max(...) becomes a 64-bit field named after its argument.
  query.Open("SELECT max(big) FROM files");
  query.MoveFirst();
  EXPECT_EQ(query.GetFieldByName("big").DataType(), ftInt64);
  EXPECT_EQ(query.GetFieldByName("big").AsInt64(), 5000000000LL);
}

// The declared type is looked up at the first MoveFirst, not at Open, so Open succeeds here. The
// message quotes the column's expression and its empty declared type.
TEST_F(SQLite3Test, AnExpressionWithoutDeclaredTypeFailsAtFirstMoveFirst) {
  TSQLiteQuery query(&fDb);
  query.Open("SELECT id + 1 FROM files");
  try {
    query.MoveFirst();
    FAIL() << "no exception";
  } catch (const ESQLException& e) {
    EXPECT_STREQ(e.what(), "Column \"id + 1\" type \"\" is not bound to a datatype.");
  }
  // A declared type the table does not know fails the same way.
  query.Open("SELECT odd FROM files");
  EXPECT_THROW(query.MoveFirst(), ESQLException);
}

// Type names match without case both ways: the table's lower-case text finds the TEXT binding, and
// the field is found as T or as t.
TEST_F(SQLite3Test, DeclaredTypesCompareWithoutCaseAndBindingsAreChecked) {
  TSQLiteQuery create(&fDb);
  create.ExecSQL("CREATE TABLE lower_case (t text);");
  create.ExecSQL("INSERT INTO lower_case VALUES ('x');");
  TSQLiteQuery query(&fDb);
  query.Open("SELECT t FROM lower_case");
  query.MoveFirst();
  EXPECT_EQ(query.GetFieldByName("T").DataType(), ftWidestring);
  EXPECT_EQ(query.GetFieldByName("t").AsWideString(), u"x");

  EXPECT_EQ(fDb.GetTypeBinding("integer"), ftInteger);
  EXPECT_EQ(fDb.GetTypeBinding("NOPE"), ftUnknown);
  try {
    // Registering a name that is already bound, even in other case, throws instead of replacing
    // the binding.
    fDb.RegisterTypeBinding("text", ftString);
    FAIL();
  } catch (const ESQLException& e) {
    EXPECT_STREQ(e.what(), "Datatype \"text\" is already bound.");
  }
  try {
    // ftUnknown is what GetTypeBinding answers for an unbound name, so it cannot itself be bound.
    fDb.RegisterTypeBinding("OTHER", ftUnknown);
    FAIL();
  } catch (const ESQLException& e) {
    EXPECT_STREQ(e.what(), "ftUnknown cannot be bound.");
  }
  fDb.UnregisterTypeBinding("Text");
  EXPECT_EQ(fDb.GetTypeBinding("TEXT"), ftUnknown);
}

TEST_F(SQLite3Test, NextPastTheEndFailsAndMoveFirstStartsOver) {
  TSQLiteQuery query(&fDb);
  query.Open("SELECT id FROM files ORDER BY id");
  query.MoveFirst();
  EXPECT_EQ(query.GetFieldByName("id").AsInteger(), 1);
  query.Next();
  query.Next();
  // RecordNumber counts from 1: MoveFirst sets 1, and two Next calls reach 3. A third Next goes
  // past the last row to Eof.
  EXPECT_EQ(query.RecordNumber(), 3u);
  query.Next();
  EXPECT_TRUE(query.Eof());
  try {
    query.Next();
    FAIL();
  } catch (const ESQLException& e) {
    EXPECT_STREQ(e.what(), "Dataset is at EOF.");
  }
  // After Eof, MoveFirst runs the query again from row 1.
  query.MoveFirst();
  EXPECT_FALSE(query.Eof());
  EXPECT_EQ(query.RecordNumber(), 1u);
  EXPECT_EQ(query.GetFieldByName("id").AsInteger(), 1);
  EXPECT_EQ(query.RecordCount(), 3u);
  EXPECT_EQ(query.GetFieldByName("id").AsInteger(), 1);  // RecordCount starts over
}

TEST_F(SQLite3Test, AQueryWithNoRowsIsAtEndAfterExecute) {
  TSQLiteQuery query(&fDb);
  query.Open("SELECT id FROM files WHERE id > 100");
  // With no row to read, Execute leaves the dataset at Eof with RecordNumber 0, and a field read
  // returns zero.
  query.Execute();
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.RecordNumber(), 0u);
  EXPECT_EQ(query.GetFieldByName("id").AsInteger(), 0);  // no row: no read of the library
}

TEST_F(SQLite3Test, FieldsAreSortedByNameAndFoundWithoutCase) {
  TSQLiteQuery query(&fDb);
  // Fields are ordered by name, so a comes first at index 0 while Column keeps its position 1 in
  // the SELECT list, and b is index 1.
  query.Open("SELECT name AS b, id AS a FROM files WHERE id = 1");
  query.MoveFirst();
  EXPECT_EQ(query.GetFieldByIndex(0).Name(), "a");
  EXPECT_EQ(query.GetFieldByIndex(0).Column(), 1);
  EXPECT_EQ(query.GetFieldByIndex(1).AsString(), "one");
  EXPECT_EQ(query.GetFieldByName("A").AsInteger(), 1);
  try {
    query.GetFieldByName("c");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Field \"c\" not in dataset");
  }
}

TEST_F(SQLite3Test, ParametersAreBoundByNameAndUnknownOnesIgnored) {
  TSQLiteQuery query(&fDb);
  // Parameters are named without the colon when set.
  query.Open("SELECT name FROM files WHERE id = :id");
  query.SetParamValue("id", int32_t{2});
  // The call does not throw, and the query still runs with only :id bound.
  query.SetParamValue("unused", std::string("x"));  // the statement has no :unused
  query.MoveFirst();
  EXPECT_EQ(query.GetFieldByName("name").AsString(), "two");

  // Text with quotes travels as a value, never as SQL.
  query.Open("SELECT COUNT(*) FROM files WHERE name = :name");
  query.SetParamValue("name", std::string("x' OR '1'='1"));
  // No name equals the whole quoted text, so the count is 0 rather than 3.
  EXPECT_EQ(query.ExecuteScalar(), 0);
  // An empty text is an empty value, not NULL.
  query.Open("SELECT COUNT(*) FROM files WHERE name = :name");
  query.SetParamValue("name", std::u16string());
  // Only row 3 has an empty name, hence a count of 1.
  EXPECT_EQ(query.ExecuteScalar(), 1);
}

TEST_F(SQLite3Test, ParameterValuesKeepTheirKindAndSize) {
  TSQLiteQuery query(&fDb);
  struct Case {
    TSQLiteVariant value;
    TSQLiteFieldType type;
    int64_t size;
  };
  // Size is in bytes of the stored value: 4 for a Boolean or 32-bit value, 8 for 64-bit and
  // floating ones, 3 for three narrow characters, 6 for three UTF-16 units and 0 for no value.
  const Case cases[] = {
      {true, ftBoolean, 4},
      {int32_t{-5}, ftInteger, 4},
      {uint32_t{5}, ftCardinal, 4},
      {int64_t{-5}, ftInt64, 8},
      {uint64_t{5}, ftUint64, 8},
      {2.5, ftDouble, 8},
      {TSQLiteDateTime{36892.5}, ftDateTime, 8},
      {std::string("abc"), ftString, 3},
      {std::u16string(u"abc"), ftWidestring, 6},
      {std::monostate{}, ftUnknown, 0},
  };
  // Each case reuses the name p, so the one parameter is replaced in place. Looking it up as P
  // shows that names match without case, and the count afterwards stays 1.
  for (const Case& c : cases) {
    query.SetParamValue("p", c.value);
    TSQLiteParameter& p = query.Parameters().GetItemsByName("P");
    EXPECT_EQ(p.DataType(), c.type);
    EXPECT_EQ(p.Size(), c.size);
    EXPECT_EQ(query.GetParamValue("p"), c.value);
  }
  EXPECT_EQ(query.Parameters().Count(), 1);
  // This is checked at compile time, so a reordering of the variant's alternatives shows up here.
  static_assert(std::is_same_v<std::variant_alternative_t<8, TSQLiteVariant>, std::string>);
  query.SetParamValue("q", "literal");  // a character literal is text, not a Boolean
  EXPECT_EQ(query.Parameters().GetItemsByName("q").DataType(), ftString);
}

TEST_F(SQLite3Test, ParametersAreCopiedWhenBound) {
  TSQLiteQuery query(&fDb);
  query.Open("SELECT id FROM files WHERE name = :name");
  query.SetParamValue("name", std::string("two"));
  query.MoveFirst();
  // Replacing the parameter's buffer after binding must not change what the statement holds.
  query.SetParamValue("name", std::string("a much longer replacement value that reallocates"));
  // The second MoveFirst still finds row 2. The statement therefore keeps the value bound at the
  // first MoveFirst, and the longer replacement is not bound.
  query.MoveFirst();
  EXPECT_FALSE(query.Eof());
  EXPECT_EQ(query.GetFieldByName("id").AsInteger(), 2);
}

TEST_F(SQLite3Test, TypedReadsAndBlobs) {
  TSQLiteQuery query(&fDb);
  query.Open("SELECT id, name, flag, big, data, ratio, ansi FROM files ORDER BY id");
  query.MoveFirst();
  EXPECT_EQ(query.GetFieldByName("big").AsInt64(), 5000000000LL);
  EXPECT_EQ(query.GetFieldByName("ratio").AsFloat(), 0.5);
  EXPECT_EQ(query.GetFieldByName("ansi").AsString(), "a");
  EXPECT_EQ(query.GetFieldByName("flag").AsBoolean(), true);
  // Reads convert between kinds: the integer id reads as the text "1".
  EXPECT_EQ(query.GetFieldByName("id").AsString(), "1");
  // AsBlobString renders the bytes as upper-case hex, two digits per byte.
  EXPECT_EQ(query.GetFieldByName("data").AsBlobString(), "00FF10");
  EXPECT_EQ(query.GetFieldByName("data").AsBlobArray(), (std::vector<uint8_t>{0, 0xFF, 0x10}));
  auto stream = query.GetFieldByName("data").AsBlob();
  EXPECT_EQ(stream->GetSize(), 3);
  // AsBlob returns a stream at position 0 over all three bytes.
  EXPECT_EQ(stream->GetPosition(), 0);
  try {
    query.GetFieldByName("name").AsBlobArray();
    FAIL();
  } catch (const ESQLException& e) {
    EXPECT_STREQ(e.what(), "Field is not a BLOB type.");
  }
  // A blob field has no scalar value.
  EXPECT_THROW(query.GetFieldByName("data").AsInteger(), ESQLException);
  // A text that is no number does not convert.
  EXPECT_THROW(query.GetFieldByName("name").AsInteger(), ESQLException);
  query.Next();
  // Row 2 holds NULL in data, which reads as an empty array. Its big is -1, which AsUInt64 refuses
  // rather than wrapping.
  EXPECT_TRUE(query.GetFieldByName("data").AsBlobArray().empty());  // NULL
  EXPECT_EQ(query.GetFieldByName("big").AsInt64(), -1);
  EXPECT_THROW(query.GetFieldByName("big").AsUInt64(), ESQLException);

  // Blobs go in as parameters, from a stream.
  TSQLiteQuery insert(&fDb);
  insert.Open("INSERT INTO files (id, data) VALUES (9, :data)");
  // The length argument keeps all four bytes in the string.
  TMemoryStream source(std::string("\x01\x02\x03\x04", 4));
  insert.Parameters().GetItemsByName("data").SetBlobData(source);
  insert.Execute();
  insert.Close();
  query.Open("SELECT data FROM files WHERE id = 9");
  query.MoveFirst();
  // Four bytes give eight hex digits.
  EXPECT_EQ(query.GetFieldByName("data").AsBlobString(), "01020304");
}

TEST_F(SQLite3Test, ErrorsCarryTheLibraryCodeAndMessage) {
  TSQLiteQuery query(&fDb);
  try {
    // Open prepares the statement, so the missing table fails there and the query stays qsClosed.
    // what() holds the code in hex, a newline and the library's message.
    query.Open("SELECT * FROM no_such_table");
    FAIL();
  } catch (const ESQLiteException& e) {
    EXPECT_EQ(e.SQLErrorCode(), SQLITE_ERROR);
    EXPECT_EQ(e.SQLErrorMessage(), "no such table: no_such_table");
    EXPECT_STREQ(e.what(), "0x1\nno such table: no_such_table");
  }
  EXPECT_EQ(query.QueryState(), qsClosed);
  try {
    query.MoveFirst();
    FAIL();
  } catch (const ESQLException& e) {
    EXPECT_STREQ(e.what(), "Query must be open to perform this operation.");
  }
  // A failing step raises the connection's error.
  TSQLiteQuery bad(&fDb);
  // The sum is the smallest 64-bit integer, whose absolute value does not fit. SQLite therefore
  // raises an overflow when the row is stepped, not when the statement is prepared.
  bad.Open("INSERT INTO files (id) VALUES (abs(-9223372036854775807 - 1))");
  EXPECT_THROW(bad.Execute(), ESQLiteException);
  EXPECT_THROW(bad.Close(), ESQLiteException);  // finalize reports the same failure
  EXPECT_EQ(bad.QueryState(), qsClosed);
}

TEST_F(SQLite3Test, TransactionsAndRowsAffected) {
  TSQLiteQuery query(&fDb);
  // The rolled-back delete still adds its one row to RowsAffected.
  const int32_t before = query.RowsAffected();
  fDb.BeginTransaction();
  query.ExecSQL("DELETE FROM files WHERE id = 3;");
  fDb.RollbackTransaction();
  EXPECT_EQ(query.RowsAffected(), before + 1);
  query.Open("SELECT COUNT(*) FROM files");
  EXPECT_EQ(query.ExecuteScalar(), 3);
  query.Close();
  // After the rollback no transaction is open, so commit fails with the library's error.
  EXPECT_THROW(fDb.CommitTransaction(), ESQLiteException);  // no transaction is open
}

TEST(SQLite3ConnectTest, AFileThatCannotBeOpenedLeavesTheConnectionClosed) {
  TSQLiteDatabase db;
  const std::string folder = platform::Temp::CreateTempFolder();
  try {
    // The parent folders do not exist, so opening fails, and the message carries the library's
    // code in hex.
    db.Connect(folder + "missing/deeper/x.db", true);
    FAIL();
  } catch (const ESQLException& e) {
    EXPECT_STREQ(e.what(), "Failed to open database: 0xe");
  }
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.DB(), nullptr);
  const std::string file = folder + "ok.db";
  db.Connect(file, false);
  EXPECT_TRUE(db.Connected());
  // Connect with false registers no default bindings.
  EXPECT_EQ(db.GetTypeBinding("TEXT"), ftUnknown);  // default bindings only when asked
  db.Connect(folder + "other.db", true);            // already connected: nothing changes
  EXPECT_EQ(db.DatabaseFilename(), file);
  db.Disconnect();
  EXPECT_FALSE(db.Connected());
}

}  // namespace
