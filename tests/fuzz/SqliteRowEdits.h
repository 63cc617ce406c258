#pragma once
// Hostile rows for the SQLite readers. Mutating a database file's bytes mostly breaks SQLite's
// own page checks, so here a case is a script of row edits applied to databases a fixture
// builder wrote: values of the wrong type, NULLs, edge integers, ids that name nothing, long
// texts and blobs, blobs with a field overwritten, rows copied or deleted, indexes dropped, and
// now and then the file cut short; a row filled out to many (a counter in one or two columns)
// and a text of one piece repeated make the large tables and values of the quadratic cases. Any byte string
// is a valid script (missing bytes read as 0), so the harness's mutations stay meaningful.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "sqlite/SQLite3API.h"

namespace fuzz {

class TSqliteRowEdits {
 public:
  enum TOp : uint8_t { kSet, kCopyRow, kDeleteRow, kPatch, kDropIndex, kCut, kSetColumn, kFill, kOpCount };
  // A case makes at most this many edits; what follows them is not read.
  static constexpr int kMaxEdits = 24;
  enum TValueKind : uint8_t {
    kNull,
    kSmall,
    kEdge,
    kInt64,
    kId,
    kText,
    kLongText,
    kBlob,
    kLongBlob,
    kReal,
    kStock,
    kRepeat,
    kKindCount
  };
  // The fills of one case add at most this many rows and this many bytes; a repeated text is at
  // most this long.
  static constexpr std::size_t kMaxFillRows = 1u << 18, kMaxFillBytes = 64u << 20, kMaxRepeatBytes = 4u << 20;
  // What a mutated case may add: the large tables and values are the seeds' own regression cases.
  static constexpr std::size_t kMaxMutatedFillRows = 2000, kMaxMutatedRepeatBytes = 64u << 10;
  static std::size_t MaxFillRows() { return fuzz::Mutating() ? kMaxMutatedFillRows : kMaxFillRows; }
  static std::size_t MaxRepeatBytes() { return fuzz::Mutating() ? kMaxMutatedRepeatBytes : kMaxRepeatBytes; }

  // AFiles: databases a builder wrote. Their bytes are kept; every case starts from them again.
  // AStock: blobs the builder's fixtures provide (a compressed body, a bomb) that a value may name.
  explicit TSqliteRowEdits(std::vector<std::string> AFiles, std::vector<std::string> AStock = {})
      : fFiles(std::move(AFiles)), fStock(std::move(AStock)) {
    for (std::size_t f = 0; f < fFiles.size(); ++f) {
      std::ifstream in(fFiles[f], std::ios::binary);
      fPristine.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      sqlite3* db = Open(fFiles[f]);
      for (const std::string& table : Strings(db,
                                              "SELECT name FROM sqlite_master WHERE type='table' AND name "
                                              "NOT LIKE 'sqlite_%' ORDER BY name")) {
        TTable t{f,
                 table,
                 Strings(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"),
                 {},
                 {}};
        // A copied row takes a new id when the table's key is its rowid.
        t.CopyList = Strings(db, "SELECT name FROM pragma_table_info('" + table +
                                     "') WHERE NOT (pk = 1 AND upper(type) = 'INTEGER') ORDER BY cid");
        for (const std::string& column : t.CopyList)
          t.CopyColumns += (t.CopyColumns.empty() ? "\"" : ", \"") + column + "\"";
        if (!t.Columns.empty() && !t.CopyColumns.empty()) fTables.push_back(std::move(t));
      }
      fIndexes.push_back(static_cast<int>(Strings(db, kIndexesSql).size()));
      fApi.SQLite3_Close(db);
    }
    if (fTables.empty()) throw std::runtime_error("the fuzzed databases have no tables");
  }

  // Writes every database back as the builder made it, then applies AScript. Answers how many of
  // its edits were made (a refused one, say a copy that breaks a unique key, is not).
  int Apply(const std::string& AScript) {
    fMade = 0;
    fFilled = 0;
    for (std::size_t f = 0; f < fFiles.size(); ++f) {
      for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((fFiles[f] + suffix).c_str());
      std::ofstream(fFiles[f], std::ios::binary | std::ios::trunc) << fPristine[f];
    }
    TScript s{AScript};
    std::vector<sqlite3*> dbs;
    for (const std::string& file : fFiles) {
      dbs.push_back(Open(file));
      // A scratch copy: nothing is gained by waiting for the disk after every edit.
      Run(dbs.back(), "PRAGMA synchronous = OFF");
      Run(dbs.back(), "PRAGMA journal_mode = MEMORY");
    }
    std::vector<std::pair<std::size_t, uint8_t>> cuts;
    for (int op = 0; op < kMaxEdits && !s.AtEnd(); ++op) {
      const uint8_t kind = s.Byte() % kOpCount;
      if (kind == kCut) {
        const std::size_t file = s.Byte() % fFiles.size();
        cuts.emplace_back(file, s.Byte());
        ++fMade;
        continue;
      }
      if (kind == kDropIndex) {
        sqlite3* db = dbs[s.Byte() % dbs.size()];
        const auto names = Strings(db, kIndexesSql);
        const uint8_t which = s.Byte();
        if (!names.empty())
          fMade += Run(db, "DROP INDEX \"" + names[which % names.size()] + "\"", nullptr, false);
        continue;
      }
      const TTable& table = fTables[s.Byte() % fTables.size()];
      sqlite3* db = dbs[table.File];
      const std::string name = "\"" + table.Name + "\"";
      const int64_t row = RowId(db, name, s.Byte());
      const std::string column = "\"" + table.Columns[s.Byte() % table.Columns.size()] + "\"";
      switch (kind) {
        case kSet:
          if (row >= 0)
            fMade += Run(
                db, "UPDATE " + name + " SET " + column + " = ? WHERE rowid = " + std::to_string(row), &s);
          else
            BindValue(nullptr, s);
          break;
        case kSetColumn:
          fMade += Run(db, "UPDATE " + name + " SET " + column + " = ?", &s);
          break;
        case kCopyRow:
          if (row >= 0)
            fMade +=
                Run(db, "INSERT INTO " + name + " (" + table.CopyColumns + ") SELECT " + table.CopyColumns +
                            " FROM " + name + " WHERE rowid = " + std::to_string(row));
          break;
        case kDeleteRow:
          if (row >= 0) fMade += Run(db, "DELETE FROM " + name + " WHERE rowid = " + std::to_string(row));
          break;
        case kPatch:
          if (row >= 0)
            Patch(db, name, column, row, s);
          else
            s.Take(4);
          break;
        case kFill: {
          const std::string args = s.Take(6);
          if (row >= 0) fMade += Fill(db, table, row, column, args);
          break;
        }
        default:
          break;
      }
    }
    for (sqlite3* db : dbs) fApi.SQLite3_Close(db);
    for (const auto& [file, fraction] : cuts) {
      const std::size_t size = fPristine[file].size() * fraction / 256;
      if (::truncate(fFiles[file].c_str(), static_cast<off_t>(size)) != 0) --fMade;
    }
    return fMade;
  }

  // Every seed's edits are all made: a seed naming a table or row that refuses its edit would
  // test nothing of what it says.
  bool SeedsTakeEffect(const std::vector<TSeed>& ASeeds) {
    for (const TSeed& seed : ASeeds) {
      const std::vector<std::size_t> ends = OpEnds(seed.Bytes);
      if (!ends.empty() && ends.back() < seed.Bytes.size()) {
        std::fprintf(stderr, "fuzz: seed \"%s\": more than %d edits, the rest are never made\n",
                     seed.Name.c_str(), kMaxEdits);
        return false;
      }
      if (Apply(seed.Bytes) == static_cast<int>(ends.size())) continue;
      // Name the first edit that was not made.
      for (std::size_t op = 0; op < ends.size(); ++op)
        if (Apply(seed.Bytes.substr(0, ends[op])) != static_cast<int>(op) + 1) {
          std::fprintf(stderr, "fuzz: seed \"%s\": its edit %zu of %zu was not made\n", seed.Name.c_str(),
                       op + 1, ends.size());
          break;
        }
      return false;
    }
    return true;
  }

  // Runs statements of a seed's own on file AFile after Apply: the shapes a row edit cannot make
  // (a table recreated without its key, a table that became a view). A statement that fails ends
  // the run: a seed never tests less than it says.
  void Exec(std::size_t AFile, const std::string& ASql) {
    sqlite3* db = Open(fFiles.at(AFile));
    char* error = nullptr;
    const int result = fApi.SQLite3_Exec(db, ASql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    if (error) fApi.SQLite3_Free(error);
    fApi.SQLite3_Close(db);
    if (result != SQLITE_OK) Fail("the seed's own statements failed: " + message);
  }

  // Script pieces for the seeds, naming tables and columns as the builder wrote them.
  std::string Set(const std::string& ATable, int ARow, const std::string& AColumn,
                  const std::string& AValue) const {
    return std::string{char(kSet), Table(ATable), char(ARow), Column(ATable, AColumn)} + AValue;
  }
  std::string SetColumn(const std::string& ATable, const std::string& AColumn,
                        const std::string& AValue) const {
    return std::string{char(kSetColumn), Table(ATable), 0, Column(ATable, AColumn)} + AValue;
  }
  std::string CopyRow(const std::string& ATable, int ARow) const {
    return std::string{char(kCopyRow), Table(ATable), char(ARow), 0};
  }
  std::string DeleteRow(const std::string& ATable, int ARow) const {
    return std::string{char(kDeleteRow), Table(ATable), char(ARow), 0};
  }
  // Overwrites 4 bytes at AOffset of a blob or text with AValue (big-endian when ABigEndian).
  std::string Patch(const std::string& ATable, int ARow, const std::string& AColumn, uint16_t AOffset,
                    uint8_t AEdge, bool ABigEndian) const {
    return std::string{char(kPatch),       Table(ATable), char(ARow),  Column(ATable, AColumn),
                       char(AOffset >> 8), char(AOffset), char(AEdge), char(ABigEndian)};
  }
  // Drops every index the builder made in the file.
  std::string DropIndexes(uint8_t AFile = 0) const {
    std::string script;
    for (int i = 0; i < fIndexes.at(AFile); ++i) script += std::string{char(kDropIndex), char(AFile), 0};
    return script;
  }
  static std::string Cut(uint8_t AFile, uint8_t AFraction) {
    return {char(kCut), char(AFile), char(AFraction)};
  }
  // Adds ACount copies of row ARow; copy i holds AStart + i in ACounter and, when given,
  // AStart + i - 1 in APrevious (a chain of parents).
  std::string Fill(const std::string& ATable, int ARow, uint32_t ACount, const std::string& ACounter,
                   uint16_t AStart, const std::string& APrevious = {}) const {
    return std::string{char(kFill),        Table(ATable),
                       char(ARow),         Column(ATable, ACounter),
                       char(ACount >> 16), char(ACount >> 8),
                       char(ACount),       APrevious.empty() ? char(0xFF) : Column(ATable, APrevious),
                       char(AStart >> 8),  char(AStart)};
  }

  // Values for Set and SetColumn.
  static std::string Null() { return {char(kNull), 0}; }
  static std::string Edge(uint8_t AIndex) { return {char(kEdge), char(AIndex)}; }
  static std::string Id(uint8_t AId) { return {char(kId), char(AId)}; }
  static std::string Int(int64_t AValue) {
    std::string value{char(kInt64)};
    for (int i = 7; i >= 0; --i) value += static_cast<char>(static_cast<uint64_t>(AValue) >> (8 * i));
    return value;
  }
  static std::string Text(const std::string& AText) {
    return std::string{char(kText), char(AText.size())} + AText;
  }
  static std::string LongText(uint8_t APages) { return {char(kLongText), char(APages)}; }
  static std::string Blob(const std::string& ABytes) {
    return std::string{char(kBlob), char(ABytes.size())} + ABytes;
  }
  static std::string LongBlob(uint8_t APages) { return {char(kLongBlob), char(APages)}; }
  static std::string Real(uint8_t AIndex) { return {char(kReal), char(AIndex)}; }
  static std::string Stock(uint8_t AIndex) { return {char(kStock), char(AIndex)}; }
  // APiece (at most 255 bytes) ACount times, as text.
  static std::string Repeat(const std::string& APiece, uint32_t ACount) {
    return std::string{char(kRepeat), char(APiece.size())} + APiece +
           std::string{char(ACount >> 16), char(ACount >> 8), char(ACount)};
  }

  static constexpr int64_t kEdges[] = {
      0,         -1, 1,     INT32_MAX, INT32_MIN, UINT32_MAX, INT64_MAX,  INT64_MIN,      1LL << 31,
      1LL << 40, -2, 65536, 100000000, -100000,   INT16_MAX,  0x40000008, (1LL << 53) + 1};

 private:
  struct TTable {
    std::size_t File;
    std::string Name;
    std::vector<std::string> Columns;
    std::string CopyColumns;
    std::vector<std::string> CopyList;  // the columns of CopyColumns
  };

  struct TScript {
    const std::string& Bytes;
    std::size_t At = 0;
    bool AtEnd() const { return At >= Bytes.size(); }
    uint8_t Byte() { return At < Bytes.size() ? static_cast<uint8_t>(Bytes[At++]) : 0; }
    std::string Take(std::size_t ACount) {
      const std::size_t from = std::min(At, Bytes.size());
      At = std::min(Bytes.size(), At + ACount);
      return Bytes.substr(from, At - from);
    }
  };

  char Table(const std::string& AName) const {
    for (std::size_t i = 0; i < fTables.size(); ++i)
      if (fTables[i].Name == AName) return static_cast<char>(i);
    throw std::runtime_error("no table " + AName + " in the fuzzed databases");
  }
  char Column(const std::string& ATable, const std::string& AName) const {
    const auto& columns = fTables[static_cast<uint8_t>(Table(ATable))].Columns;
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == AName) return static_cast<char>(i);
    throw std::runtime_error("no column " + AName + " in " + ATable);
  }

  sqlite3* Open(const std::string& AFile) {
    sqlite3* db = nullptr;
    if (fApi.SQLite3_Open(AFile.c_str(), &db) != SQLITE_OK) {
      if (db) fApi.SQLite3_Close(db);
      throw std::runtime_error("cannot open " + AFile);
    }
    return db;
  }

  std::vector<std::string> Strings(sqlite3* ADb, const std::string& ASql) {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    if (fApi.SQLite3_Prepare_v2(ADb, ASql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
      while (fApi.SQLite3_Step(statement) == SQLITE_ROW)
        if (const auto* text = fApi.SQLite3_Column_Text(statement, 0))
          out.emplace_back(reinterpret_cast<const char*>(text));
    fApi.SQLite3_Finalize(statement);
    return out;
  }

  // The rowid of the row AIndex modulo the table's rows; -1 for an empty table (or one without rowids).
  int64_t RowId(sqlite3* ADb, const std::string& ATable, uint8_t AIndex) {
    const auto count = Strings(ADb, "SELECT count(*) FROM " + ATable);
    const long rows = count.empty() ? 0 : std::stol(count[0]);
    if (rows <= 0) return -1;
    const auto id = Strings(ADb, "SELECT rowid FROM " + ATable + " ORDER BY rowid LIMIT 1 OFFSET " +
                                     std::to_string(AIndex % rows));
    return id.empty() ? -1 : std::stoll(id[0]);
  }

  // Runs ASql, binding one value read from AScript when given; a refused edit (a constraint, a
  // table without rowids) is simply not made.
  // Answers 1 when the statement changed rows (or, with ACountRows false, simply succeeded).
  int Run(sqlite3* ADb, const std::string& ASql, TScript* AScript = nullptr, bool ACountRows = true) {
    sqlite3_stmt* statement = nullptr;
    if (fApi.SQLite3_Prepare_v2(ADb, ASql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      fApi.SQLite3_Finalize(statement);
      if (AScript) BindValue(nullptr, *AScript);  // keep the script's reading in step
      return 0;
    }
    if (AScript) BindValue(statement, *AScript);
    const bool done = fApi.SQLite3_Step(statement) == SQLITE_DONE;
    fApi.SQLite3_Finalize(statement);
    return done && (!ACountRows || fApi.SQLite3_Changes(ADb) > 0) ? 1 : 0;
  }

  // Where each edit of a script ends, read as Apply reads it.
  static std::vector<std::size_t> OpEnds(const std::string& AScript) {
    TScript s{AScript};
    std::vector<std::size_t> ends;
    for (int ops = 0; ops < kMaxEdits && !s.AtEnd(); ++ops) {
      const uint8_t kind = s.Byte() % kOpCount;
      s.Take(kind == kCut || kind == kDropIndex ? 2 : 3);
      if (kind == kPatch) s.Take(4);
      if (kind == kFill) s.Take(6);
      if (kind == kSet || kind == kSetColumn) {
        const uint8_t value = s.Byte() % kKindCount;
        const uint8_t arg = s.Byte();
        if (value == kInt64) s.Take(7);
        if (value == kText || value == kBlob || value == kRepeat) s.Take(arg);
        if (value == kRepeat) s.Take(3);
      }
      ends.push_back(s.At);
    }
    return ends;
  }

  void BindValue(sqlite3_stmt* AStatement, TScript& AScript) {
    static constexpr double kReals[] = {
        std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 0.5, -0.0, 4e9, 1e-320};
    const uint8_t kind = AScript.Byte() % kKindCount;
    const uint8_t arg = AScript.Byte();
    auto bindInt = [&](int64_t AValue) {
      if (AStatement) fApi.SQLite3_Bind_Int64(AStatement, 1, AValue);
    };
    auto bindText = [&](const std::string& AText) {
      if (AStatement)
        fApi.SQLite3_Bind_Text(AStatement, 1, AText.data(), static_cast<int>(AText.size()), SQLITE_TRANSIENT);
    };
    auto bindBlob = [&](const std::string& ABytes) {
      if (AStatement)
        fApi.SQLite3_Bind_Blob(AStatement, 1, ABytes.data(), static_cast<int>(ABytes.size()),
                               SQLITE_TRANSIENT);
    };
    switch (kind) {
      case kSmall:
        bindInt(static_cast<int8_t>(arg));
        break;
      case kEdge:
        bindInt(kEdges[arg % std::size(kEdges)]);
        break;
      case kInt64: {
        uint64_t value = arg;
        for (int i = 0; i < 7; ++i) value = value << 8 | AScript.Byte();
        bindInt(static_cast<int64_t>(value));
        break;
      }
      case kId:
        bindInt(arg % 32);
        break;
      case kText:
        bindText(AScript.Take(arg));
        break;
      // Up to 1 MiB: long enough to show a text copied per row, small enough for many cases.
      case kLongText:
        bindText(std::string((1 + std::size_t(arg)) * 4096, 'x'));
        break;
      case kBlob:
        bindBlob(AScript.Take(arg));
        break;
      case kLongBlob:
        bindBlob(std::string((1 + std::size_t(arg)) * 4096, '\xFF'));
        break;
      case kReal:
        if (AStatement) fApi.SQLite3_Bind_Double(AStatement, 1, kReals[arg % std::size(kReals)]);
        break;
      case kStock:
        if (!fStock.empty()) bindBlob(fStock[arg % fStock.size()]);
        break;
      case kRepeat: {
        const std::string piece = AScript.Take(arg);
        const std::string count = AScript.Take(3) + std::string(3, '\0');
        std::size_t times = static_cast<uint8_t>(count[0]) << 16 | static_cast<uint8_t>(count[1]) << 8 |
                            static_cast<uint8_t>(count[2]);
        if (!piece.empty()) times = std::min(times, MaxRepeatBytes() / piece.size());
        std::string text;
        text.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) text += piece;
        bindText(text);
        break;
      }
      default:
        break;  // NULL: an unbound parameter is NULL
    }
  }

  // Copies of one row, a counter in one column (and the counter less one in another): AArgs holds
  // the count (3 bytes), the second column (0xFF for none) and the counter's start (2 bytes).
  int Fill(sqlite3* ADb, const TTable& ATable, int64_t ARow, const std::string& ACounter,
           const std::string& AArgs) {
    const std::string args = AArgs + std::string(6, '\0');
    auto byte = [&](std::size_t AAt) { return static_cast<std::size_t>(static_cast<uint8_t>(args[AAt])); };
    std::size_t count = byte(0) << 16 | byte(1) << 8 | byte(2);
    const std::string previous =
        byte(3) == 0xFF ? std::string() : "\"" + ATable.Columns[byte(3) % ATable.Columns.size()] + "\"";
    const std::string start = std::to_string(byte(4) << 8 | byte(5));
    std::string size;
    for (const std::string& column : ATable.Columns) size += " + coalesce(length(\"" + column + "\"), 0)";
    const auto bytes = Strings(
        ADb, "SELECT 1" + size + " FROM \"" + ATable.Name + "\" WHERE rowid = " + std::to_string(ARow));
    const std::size_t rowBytes = bytes.empty() ? 1 : std::stoull(bytes[0]);
    count = std::min({count, MaxFillRows() - std::min(fFilled, MaxFillRows()), kMaxFillBytes / rowBytes});
    if (count == 0) return 0;
    fFilled += count;
    std::string columns, values;
    auto add = [&](const std::string& AColumn, const std::string& AValue) {
      columns += (columns.empty() ? "" : ", ") + AColumn;
      values += (values.empty() ? "" : ", ") + AValue;
    };
    for (const std::string& plain : ATable.CopyList) {
      const std::string column = "\"" + plain + "\"";
      if (column != ACounter && column != previous) add(column, "t." + column);
    }
    add(ACounter, start + " + n.i");
    if (!previous.empty() && previous != ACounter) add(previous, start + " + n.i - 1");
    return Run(ADb, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(count - 1) + ") INSERT INTO \"" + ATable.Name + "\" (" + columns +
                        ") SELECT " + values + " FROM \"" + ATable.Name +
                        "\" AS t, n WHERE t.rowid = " + std::to_string(ARow));
  }

  // Overwrites 4 bytes of a text or blob cell with an edge value: a length or count field inside
  // the blob (a list of ids, a compressed body, an archived object) becomes hostile.
  void Patch(sqlite3* ADb, const std::string& ATable, const std::string& AColumn, int64_t ARow,
             TScript& AScript) {
    const std::size_t high = AScript.Byte();
    const std::size_t offset = high << 8 | AScript.Byte();
    const int64_t value = kEdges[AScript.Byte() % std::size(kEdges)];
    const bool bigEndian = AScript.Byte() & 1;
    sqlite3_stmt* statement = nullptr;
    const std::string where = " FROM " + ATable + " WHERE rowid = " + std::to_string(ARow);
    std::string bytes;
    int type = SQLITE_NULL;
    if (fApi.SQLite3_Prepare_v2(ADb, ("SELECT " + AColumn + where).c_str(), -1, &statement, nullptr) ==
            SQLITE_OK &&
        fApi.SQLite3_Step(statement) == SQLITE_ROW) {
      type = fApi.SQLite3_Column_Type(statement, 0);
      const void* data = fApi.SQLite3_Column_Blob(statement, 0);
      const int size = fApi.SQLite3_Column_Bytes(statement, 0);
      if (data && size > 0) bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    fApi.SQLite3_Finalize(statement);
    if (bytes.size() < 4 || (type != SQLITE_BLOB && type != SQLITE_TEXT)) return;
    const std::size_t at = offset % (bytes.size() - 3);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (bigEndian ? 3 - i : i)));
    statement = nullptr;
    if (fApi.SQLite3_Prepare_v2(
            ADb,
            ("UPDATE " + ATable + " SET " + AColumn + " = ? WHERE rowid = " + std::to_string(ARow)).c_str(),
            -1, &statement, nullptr) == SQLITE_OK) {
      if (type == SQLITE_BLOB)
        fApi.SQLite3_Bind_Blob(statement, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      else
        fApi.SQLite3_Bind_Text(statement, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      if (fApi.SQLite3_Step(statement) == SQLITE_DONE) ++fMade;
    }
    fApi.SQLite3_Finalize(statement);
  }

  std::vector<std::string> fFiles;
  static constexpr const char* kIndexesSql =
      "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name";
  int fMade = 0;
  std::size_t fFilled = 0;  // rows the fills of this case added
  std::vector<int> fIndexes;
  std::vector<std::string> fStock;
  std::vector<std::string> fPristine;
  std::vector<TTable> fTables;
  TSQLiteAPI fApi;
};

}  // namespace fuzz
