/*
 * Wraps the SQLite library binding in a connection, prepared queries and a forward-only dataset,
 * and turns nonzero result codes into exceptions through TSQLiteBase::Check and MakeError. A
 * TSQLiteQuery is opened with SQL and given parameter values, which TSQLiteParameter keeps as raw
 * bytes. On its first MoveFirst it builds its field list by mapping declared column types through
 * the connection's type bindings, then binds every parameter. Each step then lets TSQLiteField
 * read the current row into a TSQLiteVariant, which the As* methods convert with the helpers in
 * the anonymous namespace. A connection opened with ConnectUntrusted keeps a guard that is told
 * when statements start and is asked before a field hands out text or blob bytes.
 */
#include "sqlite/SQLite3.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/BasicExceptions.h"

namespace {

// Lower-case hexadecimal of the bit pattern; a negative code such as -1 prints as ffffffff because
// it is cast to unsigned first.
std::string Hex(int AValue) { return FormatText("%x", static_cast<unsigned>(AValue)); }

// A zero-terminated UTF-16 text from the library.
std::u16string WideFromLibrary(const void* AText) {
  // A null pointer from the library gives an empty text rather than a crash on the scan below.
  if (!AText) return {};
  const auto* p = static_cast<const char16_t*>(AText);
  // Counts char16_t units up to the terminating zero unit, so the length is in code units, not
  // bytes.
  std::size_t n = 0;
  while (p[n] != 0) ++n;
  return std::u16string(p, n);
}

// ---- conversions between the kinds a variant holds --------------------------------------------

const char* KindName(const TSQLiteVariant& AValue) {
  // The order must match the alternatives of TSQLiteVariant exactly, because index() selects the
  // name; a new alternative needs a new name at the same position.
  static const char* const kNames[] = {"Null",   "Boolean", "Integer", "LongWord", "Int64",
                                       "UInt64", "Double",  "Date",    "String",   "UnicodeString"};
  return kNames[AValue.index()];
}

// Marked noreturn so the visitor lambdas below may reach the end of a branch that returns a value
// without a return statement.
[[noreturn]] void RaiseCast(const TSQLiteVariant& AValue, const char* ATarget) {
  throw ESQLException(
      FormatText("Could not convert variant of type (%s) into type (%s)", KindName(AValue), ATarget));
}

// Only the two text kinds give text; UTF-16 is converted to UTF-8, and every other kind yields an
// empty string.
std::string TextOf(const TSQLiteVariant& AValue) {
  if (const auto* s = std::get_if<std::string>(&AValue)) return *s;
  if (const auto* w = std::get_if<std::u16string>(&AValue)) return platform::Text::Utf16ToUtf8(*w);
  return {};
}

bool IsText(const TSQLiteVariant& AValue) {
  return std::holds_alternative<std::string>(AValue) || std::holds_alternative<std::u16string>(AValue);
}

// Text as a whole number or a real; raises when the text is neither.
long double NumberFromText(const TSQLiteVariant& AValue, const char* ATarget) {
  // Blanks and line breaks around the number are trimmed first, so " 42\n" parses as 42.
  const std::string text(platform::Text::Trim(TextOf(AValue), platform::Text::kBlanksAndLineBreaks));
  // The words true and false count as 1 and 0 in any letter case, before any number parsing.
  if (platform::Text::SameTextIgnoreCase(text, "true")) return 1;
  if (platform::Text::SameTextIgnoreCase(text, "false")) return 0;
  if (!text.empty()) {
    errno = 0;
    char* end = nullptr;
    // Whole numbers are tried first so that large integers keep their exact value; "1.5" stops at
    // the dot, leaves end short of the terminator and falls through to strtold.
    const long long whole = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') return static_cast<long double>(whole);
    // errno is cleared again because an out-of-range strtoll leaves ERANGE; "99999999999999999999"
    // overflows long long and is then read by strtold as 1e20.
    errno = 0;
    const long double real = std::strtold(text.c_str(), &end);
    if (errno == 0 && end && *end == '\0') return real;
  }
  // Reached for empty text and for text with trailing characters, such as "12abc".
  RaiseCast(AValue, ATarget);
}

// Every kind but null becomes a long double: bool as 0 or 1, a date-time as its stored real, text
// through NumberFromText, and the numeric kinds by a plain cast.
long double NumberOf(const TSQLiteVariant& AValue, const char* ATarget) {
  return std::visit(
      [&](const auto& v) -> long double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // Null never converts to a number, whatever the target.
          RaiseCast(AValue, ATarget);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? 1 : 0;
        } else if constexpr (std::is_same_v<T, TSQLiteDateTime>) {
          return v.Value;
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>) {
          return NumberFromText(AValue, ATarget);
        } else {
          return static_cast<long double>(v);
        }
      },
      AValue);
}

// A whole number of the target's range; reals are rounded half to even.
template <typename T>
T WholeOf(const TSQLiteVariant& AValue, const char* ATarget) {
  // Integer kinds are range-checked exactly, without going through long double, so a large 64-bit
  // value is not rounded.
  if (const auto* i = std::get_if<int64_t>(&AValue)) {
    // For signed targets only the lower bound applies at 64 bits; for unsigned targets a negative
    // value always fails. For example, 3000000000 held as int64 raises for an int32 target.
    if (std::is_signed_v<T>
            ? (*i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
               (sizeof(T) < 8 && *i > static_cast<int64_t>(std::numeric_limits<T>::max())))
            : (*i < 0 || (sizeof(T) < 8 && static_cast<uint64_t>(*i) > std::numeric_limits<T>::max())))
      RaiseCast(AValue, ATarget);
    return static_cast<T>(*i);
  }
  if (const auto* u = std::get_if<uint64_t>(&AValue)) {
    // For an int64 target this rejects values above 2^63-1; for a uint64 target every value
    // passes.
    if (*u > static_cast<uint64_t>(std::numeric_limits<T>::max())) RaiseCast(AValue, ATarget);
    return static_cast<T>(*u);
  }
  // Reals, dates, bools and text are converted by NumberOf, then rounded under the current
  // rounding mode, so 2.5 becomes 2 and 3.5 becomes 4 under the default mode.
  const long double number = std::nearbyint(NumberOf(AValue, ATarget));
  // The comparison is written negated so that NaN, for which both comparisons are false, also
  // raises.
  if (!(number >= static_cast<long double>(std::numeric_limits<T>::min()) &&
        number <= static_cast<long double>(std::numeric_limits<T>::max())))
    RaiseCast(AValue, ATarget);
  return static_cast<T>(number);
}

// Gives the text form of any kind but null, which raises.
std::string StringOf(const TSQLiteVariant& AValue) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          RaiseCast(AValue, "String");
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          // Fifteen significant digits, so 0.1 prints as "0.1" and not with its binary tail.
          return FormatText("%.15g", v);
        } else if constexpr (std::is_same_v<T, TSQLiteDateTime>) {
          // The date-time is decoded to calendar parts and printed to whole seconds; any fraction
          // of a second is dropped.
          const auto p = platform::DateTime::Decode(v.Value);
          return FormatText("%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                            p.Second);
        } else {
          return TextOf(AValue);
        }
      },
      AValue);
}

}  // namespace

// ---- exceptions and error raising -------------------------------------------------------------

ESQLiteException::ESQLiteException(const std::string& AMessage, std::string AContext, int32_t ASQLErrorCode,
                                   std::string ASQLErrorMessage)
    : ESQLException(AMessage),
      fContext(std::move(AContext)),
      fSQLErrorCode(ASQLErrorCode),
      fSQLErrorMessage(std::move(ASQLErrorMessage)) {}

// The connection's message is read at the moment the error is built, so it must happen before any
// further library call on that connection.
ESQLiteException TSQLiteBase::MakeError(int AResult, const std::string& AContext) const {
  const std::string message = fDatabase ? fDatabase->LastErrorMessage() : std::string();
  // The message reads, for example, "ctx\n0x13\ntext" for result 19 with context "ctx"; without a
  // context that first line is left out.
  std::string text = "0x" + Hex(AResult) + "\n" + message;
  if (!AContext.empty()) text = AContext + "\n" + text;
  return ESQLiteException(text, AContext, AResult, message);
}

void TSQLiteBase::Check(int AResult, const std::string& AContext) const {
  // Every nonzero code raises, including the step codes for a row or for completion, so this is
  // only used on calls where 0 means success.
  if (AResult != 0) throw MakeError(AResult, AContext);
}

// ---- connection -------------------------------------------------------------------------------

TSQLiteDatabase::TSQLiteDatabase()
    : TSQLiteBase(this), fAPI(std::make_unique<TSQLiteAPI>(kSQLiteLibraryName)) {}

// Closing here frees the handle even when the owner never called Disconnect.
TSQLiteDatabase::~TSQLiteDatabase() { Disconnect(); }

void TSQLiteDatabase::Connect(const std::string& ADatabaseFile, bool AUseDefaultBindings) {
  // A second Connect while open is ignored silently rather than reopening.
  if (fConnected || fDB) return;
  // The filename is stored before the open, so it stays set even when the open fails.
  fFilename = ADatabaseFile;
  // The path is opened through the UTF-16 entry point, so non-ASCII file names pass unchanged.
  const std::u16string name = platform::Text::Utf8ToUtf16(ADatabaseFile);
  sqlite3* handle = nullptr;
  const int result = fAPI->SQLite3_Open16(name.c_str(), &handle);
  if (result != 0) {
    // The library hands out a handle even when the open fails; keeping it would block every
    // later Connect and leak the connection.
    if (handle) fAPI->SQLite3_Close(handle);
    throw ESQLException(FormatText("Failed to open database: 0x%x", static_cast<unsigned>(result)));
  }
  fDB = handle;
  // Bindings are registered only after the handle is stored, and fConnected is set last.
  if (AUseDefaultBindings) RegisterDefaultTypeBindings();
  fConnected = true;
}

void TSQLiteDatabase::ConnectUntrusted(const std::string& ADatabaseFile, bool AUseDefaultBindings) {
  if (fConnected || fDB) return;
  fFilename = ADatabaseFile;
  sqlite3* handle = nullptr;
  auto guard = std::make_unique<TSQLiteUntrustedGuard>();
  // The guard supplies the name passed as the open call's fourth argument, which selects the layer
  // the file is read through; the file is opened read-only.
  const char* layer = guard->Prepare(*fAPI, ADatabaseFile);
  int result = fAPI->SQLite3_Open_v2(ADatabaseFile.c_str(), &handle, SQLITE_OPEN_READONLY, layer);
  // The guard is installed only on a successfully opened handle, and its failure takes the same
  // path as a failed open.
  if (result == SQLITE_OK) result = guard->Install(*fAPI, handle, ADatabaseFile);
  if (result != SQLITE_OK) {
    // Without a handle the library has no message to give, so the text falls back to out of memory
    // before the guard explains it.
    const char* message = handle ? fAPI->SQLite3_Errmsg(handle) : nullptr;
    const std::string reason = guard->Explain(message ? message : "out of memory");
    if (handle) fAPI->SQLite3_Close_v2(handle);
    throw ESQLException(
        FormatText("Failed to open database: 0x%x\n%s", static_cast<unsigned>(result), reason.c_str()));
  }
  // The guard is kept only on success; on failure it is destroyed with this scope after the handle
  // is closed.
  fGuard = std::move(guard);
  fDB = handle;
  if (AUseDefaultBindings) RegisterDefaultTypeBindings();
  fConnected = true;
}

void TSQLiteDatabase::Disconnect() {
  // fConnected, not fDB, decides whether there is anything to undo.
  if (!fConnected) return;
  if (fDB) fAPI->SQLite3_Close(fDB);  // a failed close leaves nothing to do here
  fDB = nullptr;
  // The guard is released only after the handle is closed, because the open connection calls back
  // into it.
  fGuard.reset();
  // Type bindings belong to the connection, so a later Connect needs them registered again or asks
  // for the defaults.
  ClearTypeBindings();
  fConnected = false;
}

void TSQLiteDatabase::RegisterTypeBinding(const std::string& ATypeName, TSQLiteFieldType AFieldType) {
  // ftUnknown is what GetTypeBinding returns for a missing name, so binding it would make a name
  // look unbound.
  if (AFieldType == ftUnknown) throw ESQLException("ftUnknown cannot be bound.");
  // The map compares names without regard to case, so "text" collides with "TEXT".
  if (fTypeBindings.count(ATypeName))
    throw ESQLException(FormatText("Datatype \"%s\" is already bound.", ATypeName.c_str()));
  fTypeBindings.emplace(ATypeName, AFieldType);
}

void TSQLiteDatabase::UnregisterTypeBinding(const std::string& ATypeName) { fTypeBindings.erase(ATypeName); }

TSQLiteFieldType TSQLiteDatabase::GetTypeBinding(const std::string& ATypeName) const {
  const auto it = fTypeBindings.find(ATypeName);
  // Unknown names give ftUnknown rather than raising; InitializeFields decides what that means.
  return it == fTypeBindings.end() ? ftUnknown : it->second;
}

void TSQLiteDatabase::RegisterDefaultTypeBindings() {
  // Boolean type names map to ftInteger, so such columns read back as 32-bit integers, not as
  // bool.
  static const std::pair<const char*, TSQLiteFieldType> kDefaults[] = {
      {"ANSI_TEXT", ftString},   {"TEXT", ftWidestring},
      {"VARCHAR", ftWidestring}, {"INTEGER", ftInteger},
      {"INT32", ftInteger},      {"UINT32", ftCardinal},
      {"INT64", ftInt64},        {"UINT64", ftUint64},
      {"DOUBLE", ftDouble},      {"DOUBLE_DATETIME", ftDateTime},
      {"TIMESTAMP", ftDateTime}, {"INT32_BOOLEAN", ftInteger},
      {"BOOLEAN", ftInteger},    {"BOOL", ftInteger},
      {"BLOB", ftBlob}};
  for (const auto& [name, type] : kDefaults) RegisterTypeBinding(name, type);
}

void TSQLiteDatabase::Exec(const char* ASQL) {
  char* error = nullptr;
  const int result = fAPI->SQLite3_Exec(fDB, ASQL, nullptr, nullptr, &error);
  // The library's error text is freed at once; Check reads the message again from the connection.
  if (error) fAPI->SQLite3_Free(error);
  Check(result);
}

void TSQLiteDatabase::BeginTransaction() { Exec("BEGIN;"); }
// In SQLite, END is the same as COMMIT.
void TSQLiteDatabase::CommitTransaction() { Exec("END;"); }
void TSQLiteDatabase::RollbackTransaction() { Exec("ROLLBACK;"); }

void TSQLiteDatabase::Handing(uint64_t ABytes) {
  // Without a guard there is no budget, so every size passes.
  if (fGuard && !fGuard->Handing(ABytes)) throw ESQLException(fGuard->Refusal());
}

std::string TSQLiteDatabase::LastErrorMessage() const {
  if (!fDB) return {};
  const std::string message = platform::Text::Utf16ToUtf8(WideFromLibrary(fAPI->SQLite3_Errmsg16(fDB)));
  // With a guard, the library's text is passed through its Explain together with the SQL of the
  // statement last started, so a refusal names what was refused.
  return fGuard ? fGuard->Explain(message.c_str(), fStatementSQL) : message;
}

// ---- parameters -------------------------------------------------------------------------------

TSQLiteParameter::TSQLiteParameter(TSQLiteDatabase* ADatabase, TSQLiteQuery* AQuery, std::string AName)
    : TSQLiteBase(ADatabase), fName(std::move(AName)), fQuery(AQuery) {}

namespace {
// Copies the value's bytes in native layout; the buffer takes exactly sizeof(T) bytes.
template <typename T>
void StoreBytes(std::vector<uint8_t>& ABuffer, const T& AValue) {
  ABuffer.resize(sizeof(T));
  std::memcpy(ABuffer.data(), &AValue, sizeof(T));
}
template <typename T>
T LoadBytes(const std::vector<uint8_t>& ABuffer) {
  // Zero-initialised and copied only up to the buffer's size, so an empty or shorter buffer reads
  // as zero or as a zero-filled tail instead of overreading.
  T value{};
  std::memcpy(&value, ABuffer.data(), std::min(sizeof(T), ABuffer.size()));
  return value;
}
}  // namespace

void TSQLiteParameter::SetValue(const TSQLiteVariant& AValue) {
  // The old bytes are dropped first so that a null value leaves an empty buffer.
  fInternalValue.clear();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // Null is kept as ftUnknown, which Bind skips.
          fDataType = ftUnknown;
        } else if constexpr (std::is_same_v<T, bool>) {
          fDataType = ftBoolean;
          // A bool is stored as a 4-byte integer, 1 or 0, so Bind can treat it like ftInteger.
          StoreBytes<int32_t>(fInternalValue, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          fDataType = ftInteger;
          StoreBytes(fInternalValue, v);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          fDataType = ftCardinal;
          StoreBytes(fInternalValue, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          fDataType = ftInt64;
          StoreBytes(fInternalValue, v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          fDataType = ftUint64;
          StoreBytes(fInternalValue, v);
        } else if constexpr (std::is_same_v<T, double>) {
          fDataType = ftDouble;
          StoreBytes(fInternalValue, v);
        } else if constexpr (std::is_same_v<T, TSQLiteDateTime>) {
          fDataType = ftDateTime;
          StoreBytes(fInternalValue, v.Value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          fDataType = ftString;
          fInternalValue.assign(v.begin(), v.end());
        } else {
          fDataType = ftWidestring;
          // Two bytes per UTF-16 code unit, copied as they are in memory.
          fInternalValue.resize(v.size() * 2);
          if (!v.empty()) std::memcpy(fInternalValue.data(), v.data(), fInternalValue.size());
        }
      },
      AValue);
}

TSQLiteVariant TSQLiteParameter::GetValue() const {
  switch (fDataType) {
    case ftBoolean:
      return LoadBytes<int32_t>(fInternalValue) != 0;
    case ftInteger:
      return LoadBytes<int32_t>(fInternalValue);
    case ftCardinal:
      return LoadBytes<uint32_t>(fInternalValue);
    case ftInt64:
      return LoadBytes<int64_t>(fInternalValue);
    case ftUint64:
      return LoadBytes<uint64_t>(fInternalValue);
    case ftDouble:
      return LoadBytes<double>(fInternalValue);
    case ftDateTime:
      return TSQLiteDateTime{LoadBytes<double>(fInternalValue)};
    case ftString:
      return std::string(fInternalValue.begin(), fInternalValue.end());
    case ftWidestring: {
      // The byte count is halved, so a stray odd byte would be dropped.
      std::u16string text(fInternalValue.size() / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), fInternalValue.data(), text.size() * 2);
      return text;
    }
    case ftBlob:
      // Blob bytes come back in the 8-bit text kind, since the variant has no blob kind.
      return std::string(fInternalValue.begin(), fInternalValue.end());
    case ftUnknown:
      break;
  }
  return std::monostate{};
}

void TSQLiteParameter::SetBlobData(TStream& AStream) {
  // Read in 1 MiB steps: the stream may come from anywhere, its size is only a hint.
  std::vector<uint8_t> data;
  // The stream is rewound, so its whole contents are taken whatever its current position.
  AStream.SetPosition(0);
  constexpr int64_t kStep = 1 << 20;
  for (;;) {
    const std::size_t used = data.size();
    data.resize(used + kStep);
    const int64_t got = AStream.Read(data.data() + used, kStep);
    // A negative read counts as zero bytes, and the buffer is shrunk to what was actually read.
    data.resize(used + static_cast<std::size_t>(std::max<int64_t>(got, 0)));
    // A short read ends the loop: a 2.5 MiB stream takes reads of 1, 1 and 0.5 MiB, and an exact 2
    // MiB stream ends on a third read of 0.
    if (got < kStep) break;
  }
  fInternalValue = std::move(data);
  fDataType = ftBlob;
}

void TSQLiteParameter::SetBlobData(const std::string& AFilename) {
  // The file stream lives only for this call; its bytes are copied into the parameter.
  TFileStream file(AFilename, TFileMode::fmOpenRead);
  SetBlobData(file);
}

void TSQLiteParameter::Bind() {
  auto& api = fDatabase->API();
  sqlite3_stmt* statement = fQuery->CompiledSQL();
  // Only the colon prefix is looked up, so parameters written with other prefixes in the SQL are
  // not found.
  const std::string name = ":" + fName;
  const int index = api.SQLite3_Bind_Parameter_Index(statement, name.c_str());
  if (index == 0) return;  // the statement has no such parameter
  const void* data = fInternalValue.empty() ? nullptr : fInternalValue.data();
  // Lengths above INT_MAX are capped, because the library's bind calls take an int size.
  const int size =
      static_cast<int>(std::min<std::size_t>(fInternalValue.size(), std::numeric_limits<int>::max()));
  int result = SQLITE_OK;
  switch (fDataType) {
    case ftBoolean:
    case ftInteger:
    case ftCardinal:
      // All three 32-bit kinds are bound as a signed 32-bit integer, read from the first four
      // bytes.
      result = api.SQLite3_Bind_Int(statement, index, LoadBytes<int32_t>(fInternalValue));
      break;
    case ftInt64:
    case ftUint64:
      result = api.SQLite3_Bind_Int64(statement, index, LoadBytes<int64_t>(fInternalValue));
      break;
    case ftDouble:
    case ftDateTime:
      result = api.SQLite3_Bind_Double(statement, index, LoadBytes<double>(fInternalValue));
      break;
    // Empty texts and blobs stay empty values, not NULL: a query for '' must find ''.
    case ftString:
      result = api.SQLite3_Bind_Text(statement, index, data ? static_cast<const char*>(data) : "", size,
                                     SQLITE_TRANSIENT);
      break;
    case ftWidestring:
      // The UTF-16 size is given in bytes, which is what fInternalValue.size() already counts.
      result = api.SQLite3_Bind_Text16(statement, index, data ? data : u"", size, SQLITE_TRANSIENT);
      break;
    case ftBlob:
      result = data ? api.SQLite3_Bind_Blob(statement, index, data, size, SQLITE_TRANSIENT)
                    : api.SQLite3_Bind_Zeroblob(statement, index, 0);
      break;
    case ftUnknown:
      // A null or never-set parameter is not bound at all, and the statement keeps whatever it
      // held before; SQLite treats an unbound parameter as NULL.
      return;
  }
  if (result != 0) {
    // The error is built first so that the connection's message is kept, then raised again with
    // the parameter's name added to its text.
    const ESQLiteException error = MakeError(result, {});
    throw ESQLiteException(std::string(error.what()) + "\nParam: " + fName, error.Context(),
                           error.SQLErrorCode(), error.SQLErrorMessage());
  }
}

TSQLiteParameters::TSQLiteParameters(TSQLiteDatabase* ADatabase, TSQLiteQuery* AQuery)
    : TSQLiteBase(ADatabase), fQuery(AQuery) {}

TSQLiteParameter& TSQLiteParameters::GetItems(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw ESQLException(FormatText("List index out of bounds (%d)", AIndex));
  // The index is creation order, the same order in which Bind runs.
  return *fItems[static_cast<std::size_t>(AIndex)];
}

TSQLiteParameter& TSQLiteParameters::GetItemsByName(const std::string& AName) {
  const auto it = fNameIndex.find(AName);
  // An existing parameter is returned as is; lookup ignores case, so "Id" and "ID" share one
  // parameter.
  if (it != fNameIndex.end()) return *it->second;
  // The parameter is created on first use, so reading an unknown name also adds a null parameter.
  fItems.push_back(std::make_unique<TSQLiteParameter>(fDatabase, fQuery, AName));
  fNameIndex.emplace(AName, fItems.back().get());
  return *fItems.back();
}

void TSQLiteParameters::Clear() {
  // References handed out by GetItems or GetItemsByName end here, because the map and the owning
  // vector are both emptied.
  fNameIndex.clear();
  fItems.clear();
}

void TSQLiteParameters::Bind() {
  // Runs on a statement that is compiled and not yet stepped; TSQLiteQuery calls it from
  // FieldsInitialized.
  for (const auto& item : fItems) item->Bind();
}

// ---- fields -----------------------------------------------------------------------------------

TSQLiteField::TSQLiteField(TSQLiteDatabase* ADatabase, TSQLiteDataset* ADataSet, std::string AFieldName,
                           TSQLiteFieldType AFieldType, int32_t AColumn)
    : TSQLiteBase(ADatabase),
      fName(std::move(AFieldName)),
      fDataType(AFieldType),
      fDataSet(ADataSet),
      fColumn(AColumn) {}

// The column is read again on every call, and fValue is overwritten, so the returned reference
// holds only until the next Value call on this field.
const TSQLiteVariant& TSQLiteField::Value() {
  auto& api = fDatabase->API();
  sqlite3_stmt* statement = fDataSet->CompiledSQL();
  // Off a row (no rows, or past the last) the library's reads are undefined: the type's zero.
  const bool onRow = fDataSet->OnRow();
  switch (fDataType) {
    case ftBoolean:
      fValue = onRow && api.SQLite3_Column_Int(statement, fColumn) != 0;
      break;
    case ftString: {
      std::string text;
      if (onRow) {
        const unsigned char* p = api.SQLite3_Column_Text(statement, fColumn);
        if (p) {
          // The byte count is read after the text pointer, as the library requires for the count
          // to match that text.
          const auto size = static_cast<std::size_t>(api.SQLite3_Column_Bytes(statement, fColumn));
          // The guard is asked before copying, so a refusal raises before the bytes are taken.
          fDatabase->Handing(size);
          text.assign(reinterpret_cast<const char*>(p), size);
        }
      }
      fValue = std::move(text);
      break;
    }
    case ftWidestring: {
      std::u16string text;
      if (onRow) {
        const void* p = api.SQLite3_Column_Text16(statement, fColumn);
        if (p) {
          const auto size = static_cast<std::size_t>(api.SQLite3_Column_Bytes16(statement, fColumn));
          fDatabase->Handing(size);
          // Bytes16 counts bytes, so it is halved to get code units.
          text.assign(static_cast<const char16_t*>(p), size / 2);
        }
      }
      fValue = std::move(text);
      break;
    }
    case ftInteger:
      fValue = static_cast<int32_t>(onRow ? api.SQLite3_Column_Int(statement, fColumn) : 0);
      break;
    case ftCardinal:
      // The 32-bit signed read is cast to unsigned, so a stored -1 reads as 4294967295.
      fValue = static_cast<uint32_t>(onRow ? api.SQLite3_Column_Int(statement, fColumn) : 0);
      break;
    case ftInt64:
      fValue = static_cast<int64_t>(onRow ? api.SQLite3_Column_Int64(statement, fColumn) : 0);
      break;
    case ftUint64:
      fValue = static_cast<uint64_t>(onRow ? api.SQLite3_Column_Int64(statement, fColumn) : 0);
      break;
    case ftDouble:
      fValue = onRow ? api.SQLite3_Column_Double(statement, fColumn) : 0.0;
      break;
    case ftDateTime:
      fValue = TSQLiteDateTime{onRow ? api.SQLite3_Column_Double(statement, fColumn) : 0.0};
      break;
    case ftBlob:
    case ftUnknown:
      // Blob fields have no variant value; their bytes are read through AsBlobArray and the AsBlob
      // methods.
      fValue = std::monostate{};
      break;
  }
  return fValue;
}

// For a blob or unknown field, Value is null, so this raises.
std::string TSQLiteField::AsString() { return StringOf(Value()); }

std::u16string TSQLiteField::AsWideString() {
  const TSQLiteVariant& value = Value();
  // UTF-16 text is returned as it is; every other kind goes through its UTF-8 text form.
  if (const auto* w = std::get_if<std::u16string>(&value)) return *w;
  return platform::Text::Utf8ToUtf16(StringOf(value));
}

bool TSQLiteField::AsBoolean() {
  const TSQLiteVariant& value = Value();
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  // Text such as "true", "0" or "1.5" is accepted through NumberFromText; any nonzero number is
  // true.
  return NumberOf(value, "Boolean") != 0;
}

int32_t TSQLiteField::AsInteger() { return WholeOf<int32_t>(Value(), "Integer"); }
uint32_t TSQLiteField::AsCardinal() { return WholeOf<uint32_t>(Value(), "LongWord"); }
int64_t TSQLiteField::AsInt64() { return WholeOf<int64_t>(Value(), "Int64"); }
uint64_t TSQLiteField::AsUInt64() { return WholeOf<uint64_t>(Value(), "UInt64"); }

double TSQLiteField::AsFloat() {
  const TSQLiteVariant& value = Value();
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return static_cast<double>(NumberOf(value, "Double"));
}

TDateTime TSQLiteField::AsDateTime() {
  const TSQLiteVariant& value = Value();
  // Text raises even when it holds a number, so only numeric, bool and date-time values convert.
  if (IsText(value)) RaiseCast(value, "Date");
  return static_cast<TDateTime>(NumberOf(value, "Date"));
}

void TSQLiteField::RequireBlob() const {
  if (fDataType != ftBlob) throw ESQLException("Field is not a BLOB type.");
}

std::vector<uint8_t> TSQLiteField::AsBlobArray() {
  RequireBlob();
  // Off a row the blob is empty rather than an undefined read.
  if (!fDataSet->OnRow()) return {};
  auto& api = fDatabase->API();
  sqlite3_stmt* statement = fDataSet->CompiledSQL();
  // The blob pointer is only valid once its size is known: read the pointer first.
  const auto* data = static_cast<const uint8_t*>(api.SQLite3_Column_Blob(statement, fColumn));
  const int size = api.SQLite3_Column_Bytes(statement, fColumn);
  // A NULL column or a zero-length blob both give an empty vector.
  if (!data || size <= 0) return {};
  fDatabase->Handing(static_cast<uint64_t>(size));
  return std::vector<uint8_t>(data, data + size);
}

TStream& TSQLiteField::AsBlob(TStream& AStream) {
  RequireBlob();
  const std::vector<uint8_t> bytes = AsBlobArray();
  // The stream is truncated first, so old bytes beyond the new length do not remain.
  AStream.SetSize(0);
  AStream.SetPosition(0);
  if (!bytes.empty()) AStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  AStream.SetPosition(0);
  return AStream;
}

std::unique_ptr<TStream> TSQLiteField::AsBlob() {
  auto stream = std::make_unique<TMemoryStream>();
  // Raises from RequireBlob before anything is returned; the new stream is freed if that happens.
  AsBlob(*stream);
  return stream;
}

std::string TSQLiteField::AsBlobString() {
  static const char kDigits[] = "0123456789ABCDEF";
  const std::vector<uint8_t> bytes = AsBlobArray();
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    // High nibble first: the byte 60 gives '3' from 60 >> 4 and 'C' from 60 & 15.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// ---- dataset ----------------------------------------------------------------------------------

TSQLiteDataset::TSQLiteDataset(TSQLiteDatabase* ADatabase) : TSQLiteBase(ADatabase) {}

TSQLiteDataset::~TSQLiteDataset() = default;

void TSQLiteDataset::QueryOpened() {
  // A freshly prepared statement has not been stepped, so no reset is needed before the first
  // MoveFirst.
  fNeedsReset = false;
  fRecordNumber = 0;
  fEOF = false;
  // Fields are built lazily by the first MoveFirst, from the new statement's columns.
  ClearFields();
}

void TSQLiteDataset::ClearFields() {
  fFields.clear();
  fFieldsInitialized = false;
}

void TSQLiteDataset::InitializeFields() {
  ClearFields();
  auto& api = fDatabase->API();
  // Columns come from the compiled statement, so this works before the first step.
  const int count = api.SQLite3_Column_Count(fCompiledSQL);
  for (int i = 0; i < count; ++i) {
    const char* rawName = api.SQLite3_Column_Name(fCompiledSQL, i);
    const char* rawType = api.SQLite3_Column_Decltype(fCompiledSQL, i);
    std::string name = rawName ? rawName : "";
    const std::string declared = rawType ? rawType : "";
    // The declared type is looked up by name without regard to case; expressions have no declared
    // type and get an empty name.
    TSQLiteFieldType type = fDatabase->GetTypeBinding(declared);
    if (type == ftUnknown) {
      // Aggregates have no declared type: counts are unsigned, maxima 64-bit.
      const std::string lower = platform::Text::LowerCaseAscii(name);
      // This matches on the column's name text, so any name containing count(*) takes the UINT32
      // binding; if that name is unbound the check below raises.
      if (lower.find("count(*)") != std::string::npos) {
        type = fDatabase->GetTypeBinding("UINT32");
      } else if (lower.find("max(") != std::string::npos) {
        type = fDatabase->GetTypeBinding("INT64");
        // The name is cut to what lies inside the parentheses: "max(id)" has size 7, so substr(4,
        // 2) gives "id".
        name = name.size() > 5 ? name.substr(4, name.size() - 5) : std::string();
      }
    }
    // Any column without a usable binding stops the whole field list from being built.
    if (type == ftUnknown)
      throw ESQLException(FormatText("Column \"%s\" type \"%s\" is not bound to a datatype.", name.c_str(),
                                     declared.c_str()));
    fFields.emplace_back(name, std::make_unique<TSQLiteField>(fDatabase, this, name, type, i));
  }
  // Sorted by name without regard to case, and stable so duplicate names keep column order;
  // GetFieldByName relies on this order for its binary search.
  std::stable_sort(fFields.begin(), fFields.end(), [](const auto& A, const auto& B) {
    return platform::Text::CompareTextIgnoreCase(A.first, B.first) < 0;
  });
  fFieldsInitialized = true;
  // The hook runs only when the field list is first built after Open; for a query this is where
  // parameters get bound, so values must be set between Open and the first MoveFirst.
  FieldsInitialized();
}

void TSQLiteDataset::MoveFirst() {
  RaiseIfNotOpen();
  if (fNeedsReset) {
    // The guard's budget starts over with each run of the statement, but the SQL it names stays as
    // set by Open.
    fDatabase->StatementStarting();
    // The reset's return value is ignored.
    fDatabase->API().SQLite3_Reset(fCompiledSQL);  // the step's error was raised when it happened
    fRecordNumber = 0;
    fEOF = false;
    fNeedsReset = false;
  }
  // Fields survive a reset, so the hook that binds parameters does not run again on later
  // MoveFirst calls.
  if (!fFieldsInitialized) InitializeFields();
  Next();
}

void TSQLiteDataset::Next() {
  RaiseIfNotOpen();
  if (fEOF) throw ESQLException("Dataset is at EOF.");
  // Set before the step, so OnRow is true as soon as a row arrives, and the next MoveFirst knows
  // to reset.
  fNeedsReset = true;
  auto& api = fDatabase->API();
  const int result = api.SQLite3_Step(fCompiledSQL);
  if (result == SQLITE_ROW) {
    ++fRecordNumber;
  } else if (result == SQLITE_DONE) {
    fEOF = true;
  } else {
    fEOF = true;  // nothing more can be read from a failed statement until it starts over
    // The connection's error code is used rather than the step's result; -1 stands in when there
    // is no handle.
    throw MakeError(fDatabase->DB() ? api.SQLite3_Errcode(fDatabase->DB()) : -1, {});
  }
}

uint64_t TSQLiteDataset::RecordCount() {
  // With three rows, MoveFirst reaches record 1 and Next reaches 2 and 3, then completion; the
  // count is 3 and the final MoveFirst stands on row 1 again. With no rows the count is 0.
  MoveFirst();
  while (!fEOF) Next();
  const uint64_t count = fRecordNumber;
  MoveFirst();
  return count;
}

TSQLiteField& TSQLiteDataset::GetFieldByName(const std::string& AName) {
  const auto it = std::lower_bound(fFields.begin(), fFields.end(), AName,
                                   [](const auto& AEntry, const std::string& AKey) {
                                     return platform::Text::CompareTextIgnoreCase(AEntry.first, AKey) < 0;
                                   });
  // lower_bound finds the first entry not below the name, so a missing name lands on a neighbour
  // and the case-insensitive compare rejects it.
  if (it == fFields.end() || !platform::Text::SameTextIgnoreCase(it->first, AName))
    throw std::runtime_error(FormatText("Field \"%s\" not in dataset", AName.c_str()));
  return *it->second;
}

TSQLiteField& TSQLiteDataset::GetFieldByIndex(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= FieldCount())
    throw ESQLException(FormatText("List index out of bounds (%d)", AIndex));
  // Indexes follow the sorted names, not the statement's column positions.
  return *fFields[static_cast<std::size_t>(AIndex)].second;
}

// ---- query ------------------------------------------------------------------------------------

TSQLiteQuery::TSQLiteQuery(TSQLiteDatabase* ADatabase)
    : TSQLiteDataset(ADatabase), fParameters(std::make_unique<TSQLiteParameters>(ADatabase, this)) {}

// Exceptions must not leave a destructor, so a failing finalize is swallowed here.
TSQLiteQuery::~TSQLiteQuery() {
  try {
    Close();
  } catch (...) {
    // The statement is gone either way; the error belonged to its last step.
  }
}

void TSQLiteQuery::Open(const std::string& ASQL) {
  // Closing first also clears the parameters, so values set before Open are lost.
  Close();
  fDatabase->StatementStarting(&ASQL);
  const std::u16string sql = platform::Text::Utf8ToUtf16(ASQL);
  sqlite3_stmt* statement = nullptr;
  const int result = fDatabase->API().SQLite3_Prepare16_v2(
      fDatabase->DB(), sql.c_str(), static_cast<int>(sql.size() * 2), &statement, nullptr);
  if (result != 0) {
    // A statement handed out on failure is finalized before Check raises; the query then stays
    // closed.
    if (statement) fDatabase->API().SQLite3_Finalize(statement);
    Check(result);
  }
  fCompiledSQL = statement;
  fQueryState = qsOpen;
  QueryOpened();
}

void TSQLiteQuery::Close() {
  if (!fCompiledSQL) return;
  // The finalize result is checked only after every piece of state is cleared, so the query ends
  // closed even when this raises.
  const int result = fDatabase->API().SQLite3_Finalize(fCompiledSQL);
  fCompiledSQL = nullptr;
  fQueryState = qsClosed;
  fParameters->Clear();
  ClearFields();
  fNeedsReset = false;
  fEOF = false;
  fRecordNumber = 0;
  Check(result);
}

void TSQLiteQuery::SetParamValue(const std::string& AName, const TSQLiteVariant& AValue) {
  fParameters->GetItemsByName(AName).SetValue(AValue);
}

TSQLiteVariant TSQLiteQuery::GetParamValue(const std::string& AName) {
  return fParameters->GetItemsByName(AName).GetValue();
}

int32_t TSQLiteQuery::Execute() {
  RaiseIfNotOpen();
  // For statements without result rows, the single step runs them to completion.
  MoveFirst();
  // The value is the connection's total change count, not the changes of this statement alone.
  return RowsAffected();
}

int32_t TSQLiteQuery::ExecuteScalar() {
  RaiseIfNotOpen();
  MoveFirst();
  // Index 0 is the first field in name order, which is the first column only when the statement
  // has a single column.
  return GetFieldByIndex(0).AsInteger();
}

int32_t TSQLiteQuery::ExecSQL(const std::string& ASQL) {
  Open(ASQL);
  int32_t result = 0;
  try {
    result = Execute();
  } catch (...) {
    // Close runs on the failure path so no statement is left open, and its own error is dropped in
    // favour of the first one.
    try {
      Close();
    } catch (...) {
      // The first failure is the one to report.
    }
    // The original exception is raised again unchanged.
    throw;
  }
  Close();
  return result;
}

int32_t TSQLiteQuery::RowsAffected() const { return fDatabase->API().SQLite3_Total_Changes(fDatabase->DB()); }

// Binding is done here because this runs after the statement is prepared and before its first
// step.
void TSQLiteQuery::FieldsInitialized() { fParameters->Bind(); }

void TSQLiteQuery::RaiseIfNotOpen() {
  if (fQueryState != qsOpen) throw ESQLException("Query must be open to perform this operation.");
}
