/*
 * Keeps registry hives as UTF-8 text files and serves keys and values from an in-memory tree
 * parsed from them. Each hive file has one THiveFile per path; readers lock its mutex and call
 * Refresh, which reads the file again only when its stat identity changed since the last read or
 * write. Writers go through ModifyHive: create the folder, take the flock on the ".lock" file
 * beside the hive, refresh, apply the change, then serialize the whole tree to a temporary file
 * that is renamed over the hive. A file that cannot be parsed is renamed aside or, failing that,
 * read as empty and never overwritten. Problems go to stderr and to a diagnostic handler, queued
 * until one is set.
 */
#include "platform/Registry.h"

// Hive file format (UTF-8 text, one entry per line):
//
//   LYRABOX-REGISTRY-HIVE 1                  first line, always
//   ; comment                                blank lines and lines starting ";" or "#" are skipped
//   [Software\ZTL\Lyrabox\8]                 a key; "[]" is the hive's root. In key names "%" and
//                                            control characters are written as %HH.
//   "DebugLoggingLevel"=dword:3              a value of the key above; @ names the default value
//   "Name"=sz:"text" | expand_sz:"text" | dword:N | qword:N | hex:00ff10 | multi_sz:"a","b"
//
// Quoted texts escape \\ \" \n \r \t, and write other control characters and bytes that are not
// UTF-8 as \xHH. "multi_sz:" with nothing after it is the empty list; "hex:" is no bytes.
// Every key is written, also one without values, so an empty key survives.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"

namespace platform::Registry {
namespace {

// Must match the first line exactly after trimming blanks and a trailing "\r"; Serialize writes it
// and the parser refuses any non-empty file without it.
constexpr std::string_view kSignature = "LYRABOX-REGISTRY-HIVE 1";
// Deeper key paths are refused; keeps recursion over the tree bounded.
constexpr size_t kMaxDepth = 512;

// ---------------------------------------------------------------------------------------------
// The tree

struct TValue {
  // Only the fields that belong to Type are set; the others keep their defaults, so the defaulted
  // == compares two values of one type by their payload alone.
  TValueType Type = TValueType::String;
  std::string Text;                  // String, ExpandString
  std::uint64_t Number = 0;          // DWord, QWord
  std::vector<std::uint8_t> Bytes;   // Binary
  std::vector<std::string> Strings;  // MultiString
  bool operator==(const TValue&) const = default;
};

struct TKeyNode {
  // The map keys keep the spelling of the first write.
  std::map<std::string, std::unique_ptr<TKeyNode>, Text::TLessIgnoreCase> SubKeys;
  std::map<std::string, TValue, Text::TLessIgnoreCase> Values;
};

using TPath = std::vector<std::string>;

// Walks one name per level through the case-insensitive maps; an empty path yields the root
// itself, and any missing name yields null.
const TKeyNode* FindKey(const TKeyNode& ARoot, const TPath& APath) {
  const TKeyNode* node = &ARoot;
  for (const std::string& name : APath) {
    auto it = node->SubKeys.find(name);
    if (it == node->SubKeys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

// Shares the const lookup for callers holding a mutable tree.
TKeyNode* FindKey(TKeyNode& ARoot, const TPath& APath) {
  return const_cast<TKeyNode*>(FindKey(static_cast<const TKeyNode&>(ARoot), APath));
}

// Returns the key, creating what is missing; ACreated tells whether anything was.
TKeyNode& EnsureKey(TKeyNode& ARoot, const TPath& APath, bool* ACreated = nullptr) {
  // ACreated is only ever set to true here, so the caller must start it at false; a path that
  // already exists leaves it untouched.
  TKeyNode* node = &ARoot;
  for (const std::string& name : APath) {
    auto it = node->SubKeys.find(name);
    if (it == node->SubKeys.end()) {
      it = node->SubKeys.emplace(name, std::make_unique<TKeyNode>()).first;
      if (ACreated) *ACreated = true;
    }
    node = it->second.get();
  }
  return *node;
}

// Only used in the text of the error for a value read as the wrong type.
const char* TypeName(TValueType AType) {
  switch (AType) {
    case TValueType::String:
      return "string";
    case TValueType::ExpandString:
      return "expandable string";
    case TValueType::DWord:
      return "DWORD";
    case TValueType::QWord:
      return "QWORD";
    case TValueType::Binary:
      return "binary";
    case TValueType::MultiString:
      return "multi-string";
  }
  return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Paths

TPath SplitPath(const std::string& APath) {
  // Leading and trailing backslashes are dropped first, so "\\Software\\ZTL\\" gives {"Software",
  // "ZTL"} and an empty path gives no names, which means the hive's root.
  size_t begin = 0, end = APath.size();
  while (begin < end && APath[begin] == '\\') ++begin;
  while (end > begin && APath[end - 1] == '\\') --end;
  TPath parts;
  while (begin < end) {
    const size_t sep = APath.find('\\', begin);
    const size_t stop = (sep == std::string::npos || sep > end) ? end : sep;
    // Only a doubled backslash inside the path gets here, e.g. "A\\\\B".
    if (stop == begin) throw ERegistryError("Invalid registry key path \"" + APath + "\": empty key name");
    parts.emplace_back(APath, begin, stop - begin);
    // Checked as each name is added, so an over-deep path is refused before it is fully split.
    if (parts.size() > kMaxDepth)
      throw ERegistryError("Invalid registry key path \"" + APath + "\": too deep");
    begin = stop + 1;
  }
  return parts;
}

// Rebuilds the normalized path without the outer backslashes that SplitPath dropped; this is the
// form TRegistryKey::Path returns.
std::string JoinPath(const TPath& AParts) {
  std::string out;
  for (const std::string& part : AParts) {
    if (!out.empty()) out += '\\';
    out += part;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Text escaping

// Length of the well-formed UTF-8 sequence at AIndex, 0 when there is none.
size_t Utf8SequenceLength(std::string_view AText, size_t AIndex) {
  // Callers only pass an AIndex below AText.size(); the length check further down keeps the
  // continuation reads inside the text.
  const auto at = [&](size_t i) { return static_cast<unsigned char>(AText[i]); };
  const unsigned char lead = at(AIndex);
  if (lead < 0x80) return 1;
  size_t length;
  // Narrowing the first continuation byte rejects overlong forms (E0 needs A0 or more, F0 needs 90
  // or more), UTF-16 surrogates (ED at most 9F) and code points above U+10FFFF (F4 at most 8F);
  // C0, C1 and F5 and above are never lead bytes.
  unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else
    return 0;
  // A sequence cut off by the end of the text counts as malformed, and only its lead byte gets
  // escaped.
  if (AIndex + length > AText.size()) return 0;
  if (at(AIndex + 1) < low || at(AIndex + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (at(AIndex + i) < 0x80 || at(AIndex + i) > 0xBF) return 0;
  return length;
}

// Output is lower-case; HexValue accepts either case when reading.
constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& AOut, unsigned char AByte) {
  AOut += kHexDigits[AByte >> 4];
  AOut += kHexDigits[AByte & 15];
}

int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// Copies AText to AOut, handing every byte that is not printable UTF-8 to AEscape.
template <typename TEscape>
void AppendEscaped(std::string& AOut, std::string_view AText, TEscape AEscape) {
  for (size_t i = 0; i < AText.size();) {
    const auto byte = static_cast<unsigned char>(AText[i]);
    // Control bytes, DEL and the escaper's own special bytes are escaped before any UTF-8 check,
    // so a tab inside a key name becomes "%09" and inside a quoted text becomes "\t".
    if (byte < 0x20 || byte == 0x7F || AEscape.Special(byte)) {
      AEscape.Write(AOut, byte);
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(AText, i);
    // A malformed lead byte is escaped alone and the scan resumes at the next byte: the bytes C3
    // 28 come out as "\xc3(", since 28 is no continuation byte.
    if (length == 0) {
      AEscape.Write(AOut, byte);
      ++i;
      continue;
    }
    AOut.append(AText, i, length);
    i += length;
  }
}

struct TQuotedEscape {
  // Backslash and quote are the two bytes that would otherwise end or confuse a quoted text; Write
  // turns them into "\\" and "\"".
  static bool Special(unsigned char AByte) { return AByte == '\\' || AByte == '"'; }
  static void Write(std::string& AOut, unsigned char AByte) {
    switch (AByte) {
      case '\\':
        AOut += "\\\\";
        return;
      case '"':
        AOut += "\\\"";
        return;
      case '\n':
        AOut += "\\n";
        return;
      case '\r':
        AOut += "\\r";
        return;
      case '\t':
        AOut += "\\t";
        return;
      default:
        AOut += "\\x";
        AppendHexByte(AOut, AByte);
    }
  }
};

struct TKeyNameEscape {
  // Only "%" needs escaping in key names, as it introduces the escape itself; "%" is written as
  // "%25". Backslash never reaches here, as SplitPath and ParseKeyPath never keep one inside a
  // name.
  static bool Special(unsigned char AByte) { return AByte == '%'; }
  static void Write(std::string& AOut, unsigned char AByte) {
    AOut += '%';
    AppendHexByte(AOut, AByte);
  }
};

void AppendQuoted(std::string& AOut, std::string_view AText) {
  AOut += '"';
  AppendEscaped(AOut, AText, TQuotedEscape{});
  AOut += '"';
}

// ---------------------------------------------------------------------------------------------
// Writing a hive

void AppendValue(std::string& AOut, const std::string& AName, const TValue& AValue) {
  // The empty name is the default value, written as @; a quoted "" name is read back as the same
  // empty name.
  if (AName.empty())
    AOut += '@';
  else
    AppendQuoted(AOut, AName);
  AOut += '=';
  switch (AValue.Type) {
    case TValueType::String:
      AOut += "sz:";
      AppendQuoted(AOut, AValue.Text);
      break;
    case TValueType::ExpandString:
      AOut += "expand_sz:";
      AppendQuoted(AOut, AValue.Text);
      break;
    case TValueType::DWord:
      // DWord and QWord are both kept in the 64-bit Number, written as plain decimal.
      AOut += "dword:" + std::to_string(AValue.Number);
      break;
    case TValueType::QWord:
      AOut += "qword:" + std::to_string(AValue.Number);
      break;
    case TValueType::Binary:
      AOut += "hex:";
      for (std::uint8_t byte : AValue.Bytes) AppendHexByte(AOut, byte);
      break;
    case TValueType::MultiString:
      AOut += "multi_sz:";
      for (size_t i = 0; i < AValue.Strings.size(); ++i) {
        if (i) AOut += ',';
        AppendQuoted(AOut, AValue.Strings[i]);
      }
      break;
  }
  AOut += '\n';
}

void AppendKey(std::string& AOut, const TKeyNode& AKey, std::string& APath, bool AIsRoot) {
  // The root is written as "[]" only when it holds values; every other key is written even without
  // values, so an empty key comes back after a read.
  if (!AIsRoot || !AKey.Values.empty()) {
    AOut += "\n[" + APath + "]\n";
    for (const auto& [name, value] : AKey.Values) AppendValue(AOut, name, value);
  }
  for (const auto& [name, child] : AKey.SubKeys) {
    const size_t mark = APath.size();
    // The path is built in place and cut back to the mark after each child; children of the root
    // get no leading backslash, so the root's child "Software" is written as "[Software]".
    if (!AIsRoot) APath += '\\';
    AppendEscaped(APath, name, TKeyNameEscape{});
    AppendKey(AOut, *child, APath, false);
    APath.resize(mark);
  }
}

std::string Serialize(const TKeyNode& ARoot, const std::string& AHiveName) {
  // The two comment lines after the signature start with ";" and are skipped when the file is read
  // again.
  std::string out(kSignature);
  out +=
      "\n; " + AHiveName +
      ". One entry per line: [key\\path], then its values as \"name\"=type:data (@ is the default value).\n"
      "; Types: sz, expand_sz, dword, qword, hex, multi_sz. Quoted texts escape \\\\ \\\" \\n \\r \\t \\xHH; key names escape %HH.\n";
  std::string path;
  AppendKey(out, ARoot, path, true);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading a hive

class TParser {
 public:
  explicit TParser(std::string_view AText) : fText(AText) {}

  // The tree, or null with AError set.
  std::unique_ptr<TKeyNode> Parse(std::string& AError) {
    // Parse errors are thrown as EParse (std::runtime_error) from deep inside and caught here, so
    // the caller gets one message with the line where parsing stopped.
    auto root = std::make_unique<TKeyNode>();
    try {
      ParseInto(*root);
      return root;
    } catch (const std::runtime_error& e) {
      AError = "line " + std::to_string(fLineNumber) + ": " + e.what();
      return nullptr;
    }
  }

 private:
  std::string_view fText;
  size_t fLineNumber = 0;
  // Consume, Expect, ParseQuoted, ParseNumber and ParseValue all take their characters from the
  // front of this view.
  std::string_view fLine;  // the rest of the current line
  using EParse = std::runtime_error;

  void ParseInto(TKeyNode& ARoot) {
    std::string_view rest = fText;
    // A completely empty file needs no signature; a file of only whitespace fails the signature
    // test instead.
    if (rest.empty()) return;  // an empty file is an empty hive
    // A UTF-8 byte order mark is skipped; a file of only the mark then parses as an empty hive.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    TKeyNode* key = nullptr;
    while (!rest.empty()) {
      const size_t newline = rest.find('\n');
      std::string_view line = rest.substr(0, newline);
      rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
      ++fLineNumber;
      // Trimming "\r" lets files with CRLF line ends be read too.
      line = Text::Trim(line, " \t\r");
      if (fLineNumber == 1) {
        if (line != kSignature)
          throw EParse("not a registry hive (the first line is not \"" + std::string(kSignature) + "\")");
        continue;
      }
      if (line.empty() || line.front() == ';' || line.front() == '#') continue;
      if (line.front() == '[') {
        // "[]" has size 2 and names the root; "[" alone fails the "]" test since its last
        // character is "[".
        if (line.back() != ']' || line.size() < 2) throw EParse("a key line must end with \"]\"");
        // A key repeated later in the file gets merged into the same node rather than replaced,
        // and its values are added to those already read.
        key = &EnsureKey(ARoot, ParseKeyPath(line.substr(1, line.size() - 2)));
      } else if (line.front() == '"' || line.front() == '@') {
        if (!key) throw EParse("a value before the first key");
        fLine = line;
        ParseValue(*key);
      } else {
        throw EParse("unrecognised line");
      }
    }
  }

  static TPath ParseKeyPath(std::string_view AText) {
    // Decode per name, so an escaped "\" can never split a name.
    TPath parts;
    size_t begin = 0, end = AText.size();
    while (begin < end && AText[begin] == '\\') ++begin;
    while (end > begin && AText[end - 1] == '\\') --end;
    while (begin < end) {
      size_t stop = AText.find('\\', begin);
      if (stop == std::string_view::npos || stop > end) stop = end;
      if (stop == begin) throw EParse("empty key name in a key path");
      std::string name;
      for (size_t i = begin; i < stop; ++i) {
        if (AText[i] != '%') {
          name += AText[i];
          continue;
        }
        // Both digits must lie before the end of this name: "%4" at the end of a name, or "%zz",
        // is refused.
        const int high = i + 2 < stop ? HexValue(AText[i + 1]) : -1;
        const int low = i + 2 < stop ? HexValue(AText[i + 2]) : -1;
        if (high < 0 || low < 0) throw EParse("bad %-escape in a key name");
        // The decoded byte may be any value, including "\\", which stays inside the name instead
        // of separating names.
        name += static_cast<char>(high * 16 + low);
        i += 2;
      }
      parts.push_back(std::move(name));
      if (parts.size() > kMaxDepth) throw EParse("key path too deep");
      begin = stop + 1;
    }
    return parts;
  }

  // Used for the optional "@" and for separators; Expect turns a miss into a parse error.
  bool Consume(char AChar) {
    if (fLine.empty() || fLine.front() != AChar) return false;
    fLine.remove_prefix(1);
    return true;
  }

  void Expect(char AChar) {
    if (!Consume(AChar)) throw EParse(std::string("expected \"") + AChar + "\"");
  }

  void SkipBlanks() {
    while (!fLine.empty() && (fLine.front() == ' ' || fLine.front() == '\t')) fLine.remove_prefix(1);
  }

  std::string ParseQuoted() {
    Expect('"');
    std::string out;
    while (true) {
      if (fLine.empty()) throw EParse("unterminated text");
      const char c = fLine.front();
      fLine.remove_prefix(1);
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (fLine.empty()) throw EParse("unterminated text");
      const char escape = fLine.front();
      fLine.remove_prefix(1);
      switch (escape) {
        case '\\':
          out += '\\';
          break;
        case '"':
          out += '"';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'x': {
          // Exactly two hex digits follow "\x", so "\x41" gives "A" and "\x4" at the end of the
          // line is refused.
          const int high = fLine.size() >= 2 ? HexValue(fLine[0]) : -1;
          const int low = fLine.size() >= 2 ? HexValue(fLine[1]) : -1;
          if (high < 0 || low < 0) throw EParse("bad \\x escape");
          out += static_cast<char>(high * 16 + low);
          fLine.remove_prefix(2);
          break;
        }
        default:
          throw EParse(std::string("unknown escape \\") + escape);
      }
    }
  }

  // std::from_chars accepts neither a sign nor leading blanks, so "-1" and "+1" are refused; AMax
  // turns "dword:4294967296" into an error while qword accepts the full 64-bit range.
  std::uint64_t ParseNumber(std::uint64_t AMax) {
    std::uint64_t value = 0;
    const char* first = fLine.data();
    const char* last = fLine.data() + fLine.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first || value > AMax) throw EParse("bad number");
    fLine.remove_prefix(static_cast<size_t>(end - first));
    return value;
  }

  void ParseValue(TKeyNode& AKey) {
    std::string name;
    // Without "@" the name must be a quoted text; a line starting with "@" but not followed by "="
    // fails at Expect.
    if (!Consume('@')) name = ParseQuoted();
    SkipBlanks();
    Expect('=');
    SkipBlanks();
    const size_t colon = fLine.find(':');
    if (colon == std::string_view::npos) throw EParse("missing value type");
    const std::string_view type = fLine.substr(0, colon);
    fLine.remove_prefix(colon + 1);
    TValue value;
    // The type is everything up to the first colon, so a type written with blanks, such as "sz :",
    // is an unknown type.
    if (type == "sz" || type == "expand_sz") {
      value.Type = type == "sz" ? TValueType::String : TValueType::ExpandString;
      value.Text = ParseQuoted();
    } else if (type == "dword") {
      value.Type = TValueType::DWord;
      value.Number = ParseNumber(0xFFFFFFFFu);
    } else if (type == "qword") {
      value.Type = TValueType::QWord;
      value.Number = ParseNumber(~std::uint64_t{0});
    } else if (type == "hex") {
      value.Type = TValueType::Binary;
      // The rest of the line must be digits only, two per byte: "hex:00ff10" gives 00, FF, 10, and
      // "hex:" gives no bytes.
      if (fLine.size() % 2) throw EParse("odd number of hex digits");
      value.Bytes.reserve(fLine.size() / 2);
      for (size_t i = 0; i < fLine.size(); i += 2) {
        const int high = HexValue(fLine[i]), low = HexValue(fLine[i + 1]);
        if (high < 0 || low < 0) throw EParse("bad hex digit");
        value.Bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
      }
      fLine = {};
    } else if (type == "multi_sz") {
      value.Type = TValueType::MultiString;
      SkipBlanks();
      // Quoted texts separated by commas, with blanks allowed around them; "multi_sz:" followed by
      // nothing is the empty list.
      while (!fLine.empty()) {
        value.Strings.push_back(ParseQuoted());
        SkipBlanks();
        if (fLine.empty()) break;
        Expect(',');
        SkipBlanks();
      }
    } else {
      throw EParse("unknown value type \"" + std::string(type) + "\"");
    }
    SkipBlanks();
    if (!fLine.empty()) throw EParse("unexpected text after the value");
    // A name given twice in one key keeps the later value; insert_or_assign keeps the spelling of
    // the name first stored, since the maps ignore case.
    AKey.Values.insert_or_assign(std::move(name), std::move(value));
  }
};

// ---------------------------------------------------------------------------------------------
// Diagnostics

std::mutex gDiagnosticMutex;
// An empty handler means lines are queued in gPendingDiagnostics instead of delivered.
TDiagnosticHandler gDiagnosticHandler;        // guarded by gDiagnosticMutex
std::deque<std::string> gPendingDiagnostics;  // guarded by gDiagnosticMutex
// Past this many queued lines the oldest is dropped, so a process that never sets a handler keeps
// at most 32.
constexpr std::size_t kMaxPendingDiagnostics = 32;

void Deliver(const TDiagnosticHandler& AHandler, const std::string& ALine) {
  try {
    AHandler(ALine);
  } catch (...) {
    // A failing logger must not break registry access.
  }
}

void Report(const std::string& ALine) {
  // Every line goes to stderr whether or not a handler is set.
  std::fprintf(stderr, "%s\n", ALine.c_str());
  std::fflush(stderr);
  TDiagnosticHandler handler;
  {
    std::lock_guard lock(gDiagnosticMutex);
    // The handler is copied under the lock and called outside it, so a handler that itself reaches
    // Report does not block on gDiagnosticMutex.
    handler = gDiagnosticHandler;
    if (!handler) {
      // The settings are read before the log exists: the line waits for it.
      gPendingDiagnostics.push_back(ALine);
      if (gPendingDiagnostics.size() > kMaxPendingDiagnostics) gPendingDiagnostics.pop_front();
      return;
    }
  }
  Deliver(handler, ALine);
}

// The message text of an errno value, used in the errors and reports below.
std::string ErrnoText(int AError) { return std::system_category().message(AError); }

// ---------------------------------------------------------------------------------------------
// Hive files

struct TFileIdentity {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  // Device, inode, size and both timestamps together: a file replaced by rename gets a new inode,
  // and one written in place changes size or times, so any of these differing means read it again.
  std::int64_t ModifiedSec = 0, ModifiedNsec = 0, ChangedSec = 0, ChangedNsec = 0;
  bool operator==(const TFileIdentity&) const = default;
};

TFileIdentity IdentityOf(const struct stat& AStat) {
  TFileIdentity id;
  id.Exists = true;
  id.Device = AStat.st_dev;
  id.Inode = AStat.st_ino;
  id.Size = AStat.st_size;
  id.ModifiedSec = AStat.st_mtim.tv_sec;
  id.ModifiedNsec = AStat.st_mtim.tv_nsec;
  id.ChangedSec = AStat.st_ctim.tv_sec;
  id.ChangedNsec = AStat.st_ctim.tv_nsec;
  return id;
}

// One per hive file path for the life of the process; TRegistryKey::TImpl points at it directly.
struct THiveFile {
  THive Hive;
  std::string Folder;    // with a trailing "/"
  std::string FileName;  // "HKEY_CURRENT_USER.txt"
  std::string Path;
  std::string LockPath;
  // Applied to the lock file and, through fchmod, to every saved hive file.
  mode_t Mode;  // the user's hive is private, the machine's is readable by everybody

  std::mutex Mutex;  // guards everything below
  std::unique_ptr<TKeyNode> Root = std::make_unique<TKeyNode>();
  // False at first and after a failed write, which makes the next Refresh read the file whatever
  // its identity.
  bool Known = false;  // Root matches the file described by Identity
  TFileIdentity Identity;
  // While set, ModifyHive refuses to write, so a file that could not be moved aside is never
  // overwritten.
  bool CorruptInPlace = false;  // the file at Identity cannot be parsed and could not be moved
};

std::string HiveFolder(THive AHive) {
  const char* root = std::getenv("LY_REGISTRY_ROOT");
  // LY_REGISTRY_ROOT puts both hives in one folder, told apart by their file names.
  if (root && *root) return Folders::IncludeTrailingPathDelimiter(root);
  if (AHive == THive::LocalMachine) return "/etc/ZTL/registry/";
  const std::string config = Folders::GetSpecialFolder(Folders::TSpecialFolder::RoamingAppData, false);
  // An empty folder means no place for the user's hive; GetHiveFile turns it into an error and
  // GetHiveFilePath into an empty path.
  return config.empty() ? std::string() : config + "ZTL/registry/";
}

std::mutex gHiveFilesMutex;
// Entries are only ever added here, so a reference to a THiveFile stays valid for the rest of the
// process.
std::map<std::string, std::unique_ptr<THiveFile>> gHiveFiles;  // by file path

THiveFile& GetHiveFile(THive AHive) {
  const std::string folder = HiveFolder(AHive);
  if (folder.empty()) throw ERegistryError("No folder for the registry hive " + HiveName(AHive));
  const std::string fileName = HiveName(AHive) + ".txt";
  const std::string path = folder + fileName;
  std::lock_guard lock(gHiveFilesMutex);
  // The folder is worked out on every call, so a changed LY_REGISTRY_ROOT leads to a separate
  // entry for the new path.
  auto& slot = gHiveFiles[path];
  if (!slot) {
    slot = std::make_unique<THiveFile>();
    slot->Hive = AHive;
    slot->Folder = folder;
    slot->FileName = fileName;
    slot->Path = path;
    slot->LockPath = path + ".lock";
    slot->Mode = AHive == THive::CurrentUser ? 0600 : 0644;
  }
  return *slot;
}

// The advisory lock every writer of a hive holds, on a file beside it. Closing releases it.
class THiveLock {
 public:
  THiveLock() = default;
  THiveLock(const THiveLock&) = delete;
  THiveLock& operator=(const THiveLock&) = delete;
  ~THiveLock() {
    if (fFd >= 0) ::close(fFd);
  }

  // 0 on success, else the errno.
  int Acquire(const THiveFile& AFile) {
    // The lock is taken on a separate file because the hive itself is replaced by rename: a lock
    // on the hive would stay on the old inode while the new file is already in place.
    fFd = ::open(AFile.LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, AFile.Mode);
    if (fFd < 0) return errno;
    // flock waits for other writers, in this or another process, and is only retried when a signal
    // interrupts the wait.
    while (::flock(fFd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fFd);
      fFd = -1;
      return error;
    }
    return 0;
  }

 private:
  int fFd = -1;
};

// Whether this process may change the hive: its folder exists or can be made, and the lock
// file can be opened for writing.
bool CanWrite(const THiveFile& AFile) {
  // Checked before opening a key for writing so that OpenKey and DeleteKey can answer null or
  // false instead of failing later in ModifyHive.
  if (!Folders::ForceDirectories(AFile.Folder)) return false;
  if (::access(AFile.Folder.c_str(), W_OK) != 0) return false;
  // Creates the lock file when missing, with the hive's mode, just as THiveLock::Acquire does.
  const int fd = ::open(AFile.LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, AFile.Mode);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The empty tree is marked as matching AIdentity, so Refresh does not read the same file again
// until it changes.
void ResetToEmpty(THiveFile& AFile, const TFileIdentity& AIdentity) {
  AFile.Root = std::make_unique<TKeyNode>();
  AFile.Identity = AIdentity;
  AFile.Known = true;
  AFile.CorruptInPlace = false;
}

std::string CorruptTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // UTC date and time without separators except the dash, so names set aside sort by time.
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// A hive file that cannot be parsed is moved aside, never overwritten. The move happens under
// the hive lock and only when the file is still the one that failed, so a good file another
// process has just put in place is never moved. Returns false when the file changed meanwhile
// (read it again).
bool SetAsideCorrupt(THiveFile& AFile, const TFileIdentity& AIdentity, const std::string& AError,
                     bool AHoldingLock) {
  const std::string problem =
      "Registry: the hive file \"" + AFile.Path + "\" cannot be parsed (" + AError + ")";
  THiveLock lock;
  if (!AHoldingLock) {
    const int error = lock.Acquire(AFile);
    if (error != 0) {
      // Without the lock nothing may be written to this hive anyway; read it as empty.
      Report(problem + "; it cannot be set aside (" + ErrnoText(error) + ") and is read as empty.");
      ResetToEmpty(AFile, AIdentity);
      AFile.CorruptInPlace = true;
      return true;
    }
    struct stat st {};
    // Once the lock is held, the file must still be the one that failed; otherwise another writer
    // put a new file in place and false makes Refresh read again.
    if (::stat(AFile.Path.c_str(), &st) != 0 || !(IdentityOf(st) == AIdentity)) return false;
  }
  const std::string base = AFile.Path + ".corrupt-" + CorruptTimestamp();
  int error = 0;
  // RENAME_NOREPLACE never overwrites an earlier copy set aside in the same second; such a clash
  // gets "-2", "-3" and so on appended, up to 1000 tries.
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, AFile.Path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      Report(problem + "; it was moved to \"" + target + "\" and the hive starts empty.");
      // The file is gone from its path now, so the empty tree matches a missing file.
      ResetToEmpty(AFile, TFileIdentity{});
      return true;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  Report(problem + "; it cannot be set aside (" + ErrnoText(error) + ") and is read as empty.");
  // The identity of the unparseable file is kept, so later reads do not try to parse it again
  // until it changes.
  ResetToEmpty(AFile, AIdentity);
  AFile.CorruptInPlace = true;
  return true;
}

// Retries reads interrupted by a signal; any other read error leaves errno set for the caller.
bool ReadWholeFile(int AFd, std::string& AOut) {
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(AFd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    AOut.append(buffer, static_cast<size_t>(got));
  }
}

// Brings AFile.Root up to date with the file. Caller holds AFile.Mutex.
void Refresh(THiveFile& AFile, bool AHoldingLock) {
  // Each retry follows a file replaced between stat and open, or changed before it could be set
  // aside; after 100 such retries it gives up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct stat st {};
    if (::stat(AFile.Path.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        throw ERegistryError("Cannot read the registry hive \"" + AFile.Path + "\": " + ErrnoText(errno));
      // A missing hive reads as empty; when the tree already matches a missing file it is left as
      // it is.
      if (!AFile.Known || AFile.Identity.Exists) ResetToEmpty(AFile, TFileIdentity{});
      return;
    }
    // The usual path: the file did not change since it was last read or saved, so the tree in
    // memory is used.
    if (AFile.Known && IdentityOf(st) == AFile.Identity) return;

    const int fd = ::open(AFile.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // The file vanished between stat and open, as when another writer renames a new one into
      // place; the loop stats again.
      if (errno == ENOENT) continue;  // replaced or removed between stat and open
      throw ERegistryError("Cannot read the registry hive \"" + AFile.Path + "\": " + ErrnoText(errno));
    }
    std::string text;
    // The identity is taken from the open descriptor so it describes exactly the file that was
    // read, not whatever the path names by now.
    const bool ok = ::fstat(fd, &st) == 0 && ReadWholeFile(fd, text);
    const int error = errno;
    ::close(fd);
    if (!ok)
      throw ERegistryError("Cannot read the registry hive \"" + AFile.Path + "\": " + ErrnoText(error));
    const TFileIdentity identity = IdentityOf(st);

    std::string parseError;
    std::unique_ptr<TKeyNode> root = TParser(text).Parse(parseError);
    if (root) {
      AFile.Root = std::move(root);
      AFile.Identity = identity;
      AFile.Known = true;
      AFile.CorruptInPlace = false;
      return;
    }
    // SetAsideCorrupt returns false only when the file changed under it, and the loop then reads
    // the new one.
    if (SetAsideCorrupt(AFile, identity, parseError, AHoldingLock)) return;
  }
  throw ERegistryError("The registry hive \"" + AFile.Path + "\" keeps changing while it is read");
}

// Writes the tree to a new file beside the hive and renames it into place. Caller holds the
// hive lock. The program's one writer of this kind (foundation/Streams) stands above this layer.
void SaveHive(THiveFile& AFile) {
  // The whole tree is written every time; there are no partial updates to a hive file.
  const std::string text = Serialize(*AFile.Root, HiveName(AFile.Hive));
  const auto fail = [&](const std::string& AWhat, int AError) {
    throw ERegistryError("Cannot write the registry hive \"" + AFile.Path + "\": " + AWhat + ": " +
                         ErrnoText(AError));
  };
  std::string temp;
  try {
    // The temporary file is made in the hive's own folder, so the rename below replaces the hive
    // within one file system.
    temp = Temp::CreateTempFile(".tmp", AFile.FileName + ".", AFile.Folder);
  } catch (const std::system_error& e) {
    fail("cannot create a temporary file", e.code().value());
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    fail("cannot open " + temp, error);
  }
  size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  // The temporary file's mode is set explicitly, so the hive gets 0600 or 0644 whatever mode the
  // temporary file was created with.
  if (!error && ::fchmod(fd, AFile.Mode) != 0) error = errno;
  // The contents reach the disk before the rename, so a crash leaves either the old file or the
  // complete new one under the hive's name.
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  // Any earlier error skips the rename and removes the temporary file, leaving the old hive in
  // place.
  if (!error && ::rename(temp.c_str(), AFile.Path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    fail("cannot replace the file", error);
  }
  // Make the rename itself durable.
  const int dir = ::open(AFile.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // Recording the identity of the file just written spares the next Refresh from reading back what
  // is already in memory; if stat fails, Known false forces that read.
  struct stat st {};
  if (::stat(AFile.Path.c_str(), &st) == 0) {
    AFile.Identity = IdentityOf(st);
    AFile.Known = true;
  } else {
    AFile.Known = false;
  }
}

// Applies AChange (returns whether it changed anything) to the current content of the hive and
// writes the result, all under the hive lock. Caller holds AFile.Mutex.
template <typename TChange>
bool ModifyHive(THiveFile& AFile, TChange&& AChange) {
  // The folder must exist before THiveLock can create its lock file there.
  if (!Folders::ForceDirectories(AFile.Folder))
    throw ERegistryError("Cannot write the registry hive \"" + AFile.Path + "\": cannot create its folder");
  THiveLock lock;
  if (const int error = lock.Acquire(AFile); error != 0)
    throw ERegistryError("Cannot lock the registry hive \"" + AFile.Path + "\": " + ErrnoText(error));
  // The change is applied to what is on disk now, under the lock, so a value another process saved
  // meanwhile is kept and not overwritten by a stale tree.
  Refresh(AFile, true);
  // A hive read as empty because it could not be parsed or moved must not be replaced by a file
  // built from that empty tree.
  if (AFile.CorruptInPlace)
    throw ERegistryError("The registry hive \"" + AFile.Path + "\" cannot be parsed and is not overwritten");
  try {
    // A change that alters nothing skips the save, so the file and its identity stay as they are.
    if (!AChange(*AFile.Root)) return false;
    SaveHive(AFile);
  } catch (...) {
    // The change may have altered the tree before failing, or the save may have failed after it;
    // the tree no longer surely matches the file.
    AFile.Known = false;  // the tree may differ from the file now: read it again next time
    throw;
  }
  return true;
}

// An empty path is the hive's root and is named by the hive alone, e.g. "HKEY_CURRENT_USER".
std::string Describe(THive AHive, const std::string& APath) {
  return APath.empty() ? HiveName(AHive) : HiveName(AHive) + "\\" + APath;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TRegistryKey

struct TRegistryKey::TImpl {
  // Points into gHiveFiles, whose entries are never removed.
  THiveFile* File;
  THive Hive;
  TPath Parts;
  std::string Path;
  TAccess Access;

  // The full name shown in error texts, e.g. "HKEY_LOCAL_MACHINE\\Software\\ZTL".
  std::string Name() const { return Describe(Hive, Path); }

  // Runs AUse on the current node of the key (null when the key is gone), under the hive mutex.
  template <typename TUse>
  auto WithKey(TUse&& AUse) const {
    // Every read takes the hive mutex and refreshes, so it sees what another process saved since
    // the last read.
    std::lock_guard lock(File->Mutex);
    Refresh(*File, false);
    return AUse(FindKey(*File->Root, Parts));
  }

  // The value must hold one of ATypes; AWanted names the wanted kind in the error text for any
  // other type.
  template <typename TResult, typename TGet>
  TResult Read(const std::string& AName, std::initializer_list<TValueType> ATypes, const char* AWanted,
               TGet&& AGet) const {
    return WithKey([&](const TKeyNode* AKey) -> TResult {
      if (!AKey) throw ERegistryError("Registry key \"" + Name() + "\" does not exist");
      const auto it = AKey->Values.find(AName);
      if (it == AKey->Values.end())
        throw ERegistryError("Registry value \"" + AName + "\" does not exist in \"" + Name() + "\"");
      for (TValueType type : ATypes)
        if (it->second.Type == type) return AGet(it->second);
      throw ERegistryError("Invalid data type for registry value \"" + AName + "\" in \"" + Name() +
                           "\": it holds a " + TypeName(it->second.Type) + ", not a " + AWanted);
    });
  }

  // Checked before the mutex is taken, so a key opened for reading fails without touching the
  // file.
  void RequireWrite() const {
    if (Access != TAccess::ReadWrite)
      throw ERegistryError("Registry key \"" + Name() + "\" was opened for reading only");
  }

  template <typename TChange>
  bool Modify(TChange&& AChange) {
    RequireWrite();
    std::lock_guard lock(File->Mutex);
    // The key is looked up again in the refreshed tree: another process may have deleted it since
    // the key was opened.
    return ModifyHive(*File, [&](TKeyNode& ARoot) {
      TKeyNode* key = FindKey(ARoot, Parts);
      if (!key) throw ERegistryError("Registry key \"" + Name() + "\" was deleted");
      return AChange(*key);
    });
  }

  // Writes only when the name is new or its value differs; writing the same value again leaves the
  // file untouched.
  void Write(const std::string& AName, TValue AValue) {
    Modify([&](TKeyNode& AKey) {
      const auto it = AKey.Values.find(AName);
      if (it == AKey.Values.end()) {
        AKey.Values.emplace(AName, std::move(AValue));
        return true;
      }
      // Type and payload are compared together, so dword:1 and qword:1 count as different.
      if (it->second == AValue) return false;
      it->second = std::move(AValue);
      return true;
    });
  }
};

TRegistryKey::TRegistryKey(std::unique_ptr<TImpl> AImpl) : fImpl(std::move(AImpl)) {}
TRegistryKey::~TRegistryKey() = default;

THive TRegistryKey::Hive() const { return fImpl->Hive; }
const std::string& TRegistryKey::Path() const { return fImpl->Path; }
TAccess TRegistryKey::Access() const { return fImpl->Access; }

// A key deleted since it was opened gives empty lists here rather than an error.
std::vector<std::string> TRegistryKey::GetKeyNames() const {
  return fImpl->WithKey([](const TKeyNode* AKey) {
    std::vector<std::string> names;
    if (AKey)
      for (const auto& entry : AKey->SubKeys) names.push_back(entry.first);
    return names;
  });
}

std::vector<std::string> TRegistryKey::GetValueNames() const {
  return fImpl->WithKey([](const TKeyNode* AKey) {
    std::vector<std::string> names;
    if (AKey)
      for (const auto& entry : AKey->Values) names.push_back(entry.first);
    return names;
  });
}

// False as well when the key no longer exists.
bool TRegistryKey::HasSubKeys() const {
  return fImpl->WithKey([](const TKeyNode* AKey) { return AKey && !AKey->SubKeys.empty(); });
}

// Goes through GetValueType, so a missing key also yields false instead of an error.
bool TRegistryKey::ValueExists(const std::string& AName) const { return GetValueType(AName).has_value(); }

std::optional<TValueType> TRegistryKey::GetValueType(const std::string& AName) const {
  return fImpl->WithKey([&](const TKeyNode* AKey) -> std::optional<TValueType> {
    if (!AKey) return std::nullopt;
    const auto it = AKey->Values.find(AName);
    if (it == AKey->Values.end()) return std::nullopt;
    return it->second.Type;
  });
}

// Accepts an ExpandString too and returns its text as stored; nothing here expands it.
std::string TRegistryKey::ReadString(const std::string& AName) const {
  return fImpl->Read<std::string>(AName, {TValueType::String, TValueType::ExpandString}, "string",
                                  [](const TValue& AValue) { return AValue.Text; });
}

std::uint32_t TRegistryKey::ReadDWord(const std::string& AName) const {
  return fImpl->Read<std::uint32_t>(AName, {TValueType::DWord}, "DWORD", [](const TValue& AValue) {
    return static_cast<std::uint32_t>(AValue.Number);
  });
}

std::uint64_t TRegistryKey::ReadQWord(const std::string& AName) const {
  return fImpl->Read<std::uint64_t>(AName, {TValueType::QWord}, "QWORD",
                                    [](const TValue& AValue) { return AValue.Number; });
}

std::vector<std::uint8_t> TRegistryKey::ReadBinary(const std::string& AName) const {
  return fImpl->Read<std::vector<std::uint8_t>>(AName, {TValueType::Binary}, "binary value",
                                                [](const TValue& AValue) { return AValue.Bytes; });
}

std::vector<std::string> TRegistryKey::ReadMultiString(const std::string& AName) const {
  return fImpl->Read<std::vector<std::string>>(AName, {TValueType::MultiString}, "multi-string",
                                               [](const TValue& AValue) { return AValue.Strings; });
}

// The stored unsigned DWORD is reinterpreted: 4294967295 reads as -1.
std::int32_t TRegistryKey::ReadInteger(const std::string& AName) const {
  return static_cast<std::int32_t>(ReadDWord(AName));
}

// Any non-zero DWORD is true; a value of another type throws as in ReadDWord.
bool TRegistryKey::ReadBool(const std::string& AName) const { return ReadDWord(AName) != 0; }

void TRegistryKey::WriteString(const std::string& AName, const std::string& AValue) {
  TValue value;
  value.Type = TValueType::String;
  value.Text = AValue;
  fImpl->Write(AName, std::move(value));
}

void TRegistryKey::WriteExpandString(const std::string& AName, const std::string& AValue) {
  TValue value;
  value.Type = TValueType::ExpandString;
  value.Text = AValue;
  fImpl->Write(AName, std::move(value));
}

void TRegistryKey::WriteDWord(const std::string& AName, std::uint32_t AValue) {
  TValue value;
  value.Type = TValueType::DWord;
  value.Number = AValue;
  fImpl->Write(AName, std::move(value));
}

void TRegistryKey::WriteQWord(const std::string& AName, std::uint64_t AValue) {
  TValue value;
  value.Type = TValueType::QWord;
  value.Number = AValue;
  fImpl->Write(AName, std::move(value));
}

void TRegistryKey::WriteBinary(const std::string& AName, const std::vector<std::uint8_t>& AValue) {
  TValue value;
  value.Type = TValueType::Binary;
  value.Bytes = AValue;
  fImpl->Write(AName, std::move(value));
}

void TRegistryKey::WriteMultiString(const std::string& AName, const std::vector<std::string>& AValue) {
  TValue value;
  value.Type = TValueType::MultiString;
  value.Strings = AValue;
  fImpl->Write(AName, std::move(value));
}

// Stored as an unsigned DWORD: -1 is written as "dword:4294967295" and read back as -1 by
// ReadInteger.
void TRegistryKey::WriteInteger(const std::string& AName, std::int32_t AValue) {
  WriteDWord(AName, static_cast<std::uint32_t>(AValue));
}

void TRegistryKey::WriteBool(const std::string& AName, bool AValue) { WriteDWord(AName, AValue ? 1 : 0); }

// True only when the value existed; deleting a missing value saves nothing.
bool TRegistryKey::DeleteValue(const std::string& AName) {
  return fImpl->Modify([&](TKeyNode& AKey) { return AKey.Values.erase(AName) > 0; });
}

// ---------------------------------------------------------------------------------------------
// Keys

std::unique_ptr<TRegistryKey> OpenKey(THive AHive, const std::string& APath, TAccess AAccess, bool ACreate) {
  // Path errors (an empty name, too deep) throw before any file is touched.
  TPath parts = SplitPath(APath);
  THiveFile& file = GetHiveFile(AHive);
  bool exists;
  {
    std::lock_guard lock(file.Mutex);
    Refresh(file, false);
    exists = FindKey(*file.Root, parts) != nullptr;
  }
  // The mutex is released between the check and the create; if another thread or process creates
  // the key meanwhile, EnsureKey reports nothing created and no save happens.
  if (!exists) {
    // Without ACreate, or without the right to write the hive, a missing key is null rather than
    // an error.
    if (!ACreate || !CanWrite(file)) return nullptr;
    std::lock_guard lock(file.Mutex);
    ModifyHive(file, [&](TKeyNode& ARoot) {
      bool created = false;
      EnsureKey(ARoot, parts, &created);
      return created;
    });
  }
  // A ReadWrite key is refused up front when the hive cannot be written, even for a key that
  // already exists.
  if (AAccess == TAccess::ReadWrite && !CanWrite(file)) return nullptr;
  auto impl = std::make_unique<TRegistryKey::TImpl>();
  impl->File = &file;
  impl->Hive = AHive;
  // The stored path is the normalized one, without outer backslashes, whatever the caller passed.
  impl->Path = JoinPath(parts);
  impl->Parts = std::move(parts);
  impl->Access = AAccess;
  return std::make_unique<TRegistryKey>(std::move(impl));
}

// Each call refreshes from the file, so the answer reflects other processes' writes.
bool KeyExists(THive AHive, const std::string& APath) {
  const TPath parts = SplitPath(APath);
  THiveFile& file = GetHiveFile(AHive);
  std::lock_guard lock(file.Mutex);
  Refresh(file, false);
  return FindKey(*file.Root, parts) != nullptr;
}

// Only creation matters, so the key is opened for reading and dropped at once; an existing key
// also gives true.
bool CreateKey(THive AHive, const std::string& APath) {
  return OpenKey(AHive, APath, TAccess::Read, true) != nullptr;
}

// False when the key does not exist or the hive cannot be written; the key's whole subtree goes
// with it.
bool DeleteKey(THive AHive, const std::string& APath) {
  const TPath parts = SplitPath(APath);
  if (parts.empty())
    throw ERegistryError("The root of the registry hive " + HiveName(AHive) + " cannot be deleted");
  // Checked first so a missing key does not need a writable hive or the lock.
  if (!KeyExists(AHive, APath)) return false;
  THiveFile& file = GetHiveFile(AHive);
  if (!CanWrite(file)) return false;
  std::lock_guard lock(file.Mutex);
  return ModifyHive(file, [&](TKeyNode& ARoot) {
    // The parent is looked up again under the lock, and false results when another process already
    // removed the key.
    TKeyNode* parent = FindKey(ARoot, TPath(parts.begin(), parts.end() - 1));
    return parent && parent->SubKeys.erase(parts.back()) > 0;
  });
}

std::string HiveName(THive AHive) {
  return AHive == THive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Unlike GetHiveFile this never throws: with no folder for the hive the path is empty.
std::string GetHiveFilePath(THive AHive) {
  const std::string folder = HiveFolder(AHive);
  return folder.empty() ? std::string() : folder + HiveName(AHive) + ".txt";
}

// Lines queued before any handler was set are handed to the first non-empty handler in the order
// they arrived.
void SetDiagnosticHandler(TDiagnosticHandler AHandler) {
  std::deque<std::string> pending;
  {
    std::lock_guard lock(gDiagnosticMutex);
    gDiagnosticHandler = AHandler;
    // An empty handler leaves the queue in place for a later one.
    if (AHandler) pending.swap(gPendingDiagnostics);
  }
  // Delivered outside the lock, so a handler that logs through Report does not wait on
  // gDiagnosticMutex.
  for (const std::string& line : pending) Deliver(AHandler, line);
}

}  // namespace platform::Registry
