/*
 * Converts property lists between their serialised forms, the native trees of the libplist library
 * and an owned tree of TPropertyListNode objects. Loading reads the whole input into a buffer. It
 * then measures nesting and size without recursion (CheckBinaryNesting or TXmlNestingScan) before
 * the library parses it, and NativeToNode copies the native tree into nodes. Saving runs the other
 * way: NodeToNative builds a native tree, Serialise turns it into bytes, and SaveToFile writes
 * them through a replacing file. Arrays and dictionaries own their child nodes and hold the
 * persist object that creates new ones. TPropertyList holds one root node with either its own
 * library binding or a borrowed persist.
 */
#include "device/plist/LibPList.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include "model/ListErrors.h"
#include "platform/OwnedHandle.h"
#include "platform/TextUtils.h"

namespace {

constexpr const char* kUnsupportedNodeType = "Unsupported node type";
constexpr const char* kItemNotFound = "Item not found";
// Shared by dictionary Add and the map export whenever a key is already present.
constexpr const char* kDuplicatesNotAllowed = "Duplicates not allowed";
constexpr TDateTime kNewDateValue = 2.0;  // 1900-01-01 00:00
// 24 * 60 * 60 * 1000: the unit step of the linear millisecond scale used for dates.
constexpr int64_t kMillisecondsPerDay = 86400000;

// Also raised for malformed binary layouts, reference cycles and input the library could not
// parse, not only for unknown types.
[[noreturn]] void RaiseUnsupportedNodeType() { throw EPropertyListError(kUnsupportedNodeType); }

[[noreturn]] void RaiseTooDeep() {
  throw EPropertyListError("Property list nested deeper than " + std::to_string(kMaxPropertyListDepth) +
                           " levels");
}

// The root is depth 1; a node at exactly kMaxPropertyListDepth is still accepted.
void CheckDepth(int ADepth) {
  if (ADepth > kMaxPropertyListDepth) RaiseTooDeep();
}

// A native tree freed when the scope ends, unless handed on.
class TNativeTree {
 public:
  TNativeTree(TLibPListApi& AApi, plist_t ANode) : fApi(AApi), fNode(ANode) {}
  // A null tree, as after a failed parse, frees nothing.
  ~TNativeTree() {
    if (fNode) fApi.plist_free(fNode);
  }
  TNativeTree(const TNativeTree&) = delete;
  TNativeTree& operator=(const TNativeTree&) = delete;
  plist_t Get() const { return fNode; }
  // After Release the destructor frees nothing and the caller owns the tree.
  plist_t Release() { return std::exchange(fNode, nullptr); }

 private:
  TLibPListApi& fApi;
  plist_t fNode;
};

// A buffer or iterator that the library handed out.
using TLibraryBuffer = platform::TOwnedHandle<char, TLibPListApi::FreeBuffer>;

// A null from a library constructor is taken as failed allocation and thrown as bad_alloc, so no
// null ever goes into a native tree.
plist_t CheckAllocated(plist_t ANode) {
  if (!ANode) throw std::bad_alloc();
  return ANode;
}

// Date-times as a running count of milliseconds. Before 1899-12-30 the fraction of a date-time
// counts away from zero (-1.25 is 1899-12-29 06:00), so the day and the time of day are taken
// apart first.
int64_t ToLinearMilliseconds(TDateTime AValue) {
  const double days = std::trunc(AValue);
  const double fraction = std::fabs(AValue - days);
  // Example: -1.25 gives days -1 and fraction 0.25, so -86,400,000 + 21,600,000 = -64,800,000 ms.
  return std::llround(days * kMillisecondsPerDay) + std::llround(fraction * kMillisecondsPerDay);
}

TDateTime FromLinearMilliseconds(int64_t AMilliseconds) {
  // Integer division truncates toward zero, so a negative remainder is moved into the day below.
  int64_t day = AMilliseconds / kMillisecondsPerDay;
  int64_t rest = AMilliseconds % kMillisecondsPerDay;
  if (rest < 0) {
    --day;
    rest += kMillisecondsPerDay;
  }
  const double fraction = static_cast<double>(rest) / kMillisecondsPerDay;
  // Example: -64,800,000 gives day 0 and rest -64,800,000, adjusted to day -1 and rest 21,600,000;
  // the fraction 0.25 is subtracted, giving -1.25 again.
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

std::string FormatReal(double AValue) {
  char text[64];
  // Fifteen significant digits: 0.1 prints as "0.1" and 1e20 as "1e+20".
  std::snprintf(text, sizeof(text), "%.15g", AValue);
  return text;
}

// Date and time, or the date alone at midnight.
std::string FormatDateTime(TDateTime AValue) {
  const auto parts = platform::DateTime::Decode(AValue);
  char text[64];
  // E.g. 2.0 prints "1900-01-01" and 2.5 prints "1900-01-01 12:00:00".
  if (parts.Hour == 0 && parts.Minute == 0 && parts.Second == 0)
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
  else
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", parts.Year, parts.Month, parts.Day,
                  parts.Hour, parts.Minute, parts.Second);
  return text;
}

bool IsBinaryHeader(std::string_view AHeader) {
  // Case is ignored over all eight bytes, so "BPLIST00" counts as binary too; fewer than eight
  // bytes never do.
  return AHeader.size() >= 8 && platform::Text::SameTextIgnoreCase(AHeader.substr(0, 8), "bplist00");
}

uint64_t ReadBigEndian(const unsigned char* AData, unsigned ACount) {
  uint64_t value = 0;
  // E.g. bytes 01 02 give 0x0102 = 258. Every caller keeps ACount at 8 or less, so no byte is
  // shifted out.
  for (unsigned i = 0; i < ACount; ++i) value = (value << 8) | AData[i];
  return value;
}

// The parser of the library descends recursively into nested arrays and dictionaries, so deep
// nesting in hostile input would exhaust its stack before our own conversion could refuse it.
// These scans measure the input first, without recursion, and refuse what is too deep or, for
// the binary form, what would expand far beyond its size.

// Binary form: where the trailer says the objects and their offsets lie, checked to lie inside
// the data.
struct TBinaryLayout {
  const unsigned char* Data = nullptr;
  std::size_t Length = 0;
  // Bytes per offset-table entry; 1 to 8 once checked.
  unsigned OffsetSize = 0;
  // Bytes per object reference inside arrays, sets and dictionaries; 1 to 8 once checked.
  unsigned RefSize = 0;
  uint64_t ObjectCount = 0;
  // Index of the root object in the offset table.
  uint64_t TopObject = 0;
  // Byte position of the offset table, at 8 or beyond so it never overlaps the header.
  uint64_t OffsetTable = 0;
};

TBinaryLayout ReadBinaryLayout(const char* AData, std::size_t ALength) {
  constexpr std::size_t kTrailerSize = 32;
  TBinaryLayout layout;
  layout.Data = reinterpret_cast<const unsigned char*>(AData);
  layout.Length = ALength;
  // At least the 8-byte header and the 32-byte trailer, 40 bytes in all.
  if (ALength < 8 + kTrailerSize) RaiseUnsupportedNodeType();
  const unsigned char* trailer = layout.Data + ALength - kTrailerSize;
  // The trailer holds the offset size at byte 6 and the reference size at byte 7, then three
  // 8-byte big-endian numbers.
  layout.OffsetSize = trailer[6];
  layout.RefSize = trailer[7];
  layout.ObjectCount = ReadBigEndian(trailer + 8, 8);
  layout.TopObject = ReadBigEndian(trailer + 16, 8);
  layout.OffsetTable = ReadBigEndian(trailer + 24, 8);
  // The bytes before the trailer; the whole offset table must fit within them.
  const uint64_t tableRoom = ALength - kTrailerSize;
  // Example: 100 bytes leave 68 before the trailer, and a table at 60 with 2-byte offsets has room
  // for (68 - 60) / 2 = 4 objects, so an ObjectCount of 5 is refused. Dividing keeps ObjectCount *
  // OffsetSize from overflowing.
  if (layout.OffsetSize < 1 || layout.OffsetSize > 8 || layout.RefSize < 1 || layout.RefSize > 8 ||
      layout.OffsetTable < 8 || layout.OffsetTable >= tableRoom || layout.ObjectCount == 0 ||
      layout.ObjectCount > (tableRoom - layout.OffsetTable) / layout.OffsetSize ||
      layout.TopObject >= layout.ObjectCount)
    RaiseUnsupportedNodeType();
  return layout;
}

// All zeros means the object has no references to follow and no bytes to count.
struct TBinaryContainer {
  uint64_t RefsAt = 0;  // byte position of the first reference
  uint64_t RefCount = 0;
  uint64_t Bytes = 0;       // the content of a text or data object, which reading copies
  bool Dictionary = false;  // the first half of the references are the keys
};

// The references of a container object, or the bytes of a text or data object; none for any
// other object or one that lies outside. Texts are checked on the way: the library cannot hand
// out a text with a NUL inside and stops the program on one, so such input is refused here.
TBinaryContainer BinaryContainerOf(const TBinaryLayout& ALayout, uint64_t AObject) {
  const unsigned char* data = ALayout.Data;
  const std::size_t length = ALayout.Length;
  TBinaryContainer container;
  // The offset entry itself lies inside the table, because every caller passes an index below
  // ObjectCount.
  const uint64_t at =
      ReadBigEndian(data + ALayout.OffsetTable + AObject * ALayout.OffsetSize, ALayout.OffsetSize);
  // An offset past the data gives the empty result, which the walk treats as a leaf.
  if (at >= length) return container;
  const unsigned marker = data[at];
  const unsigned kind = marker >> 4;
  const bool isContainer = kind == 0xA || kind == 0xC || kind == 0xD;  // array, set, dictionary
  const bool isText = kind == 0x5 || kind == 0x6;                      // ASCII, UTF-16
  const bool isData = kind == 0x4;
  if (!isContainer && !isText && !isData) return container;
  // The low nibble is the count; 0x0F means an integer object follows that holds it (a marker of
  // 0xA3 is an array of 3).
  uint64_t count = marker & 0x0F;
  uint64_t contentAt = at + 1;
  if (count == 0x0F) {
    // That integer's marker must be of kind 1, with its width as a power of two in the low nibble:
    // 0x11 means a 2-byte count.
    if (contentAt >= length || (data[contentAt] >> 4) != 0x1) return container;
    const unsigned width = 1u << (data[contentAt] & 0x0F);
    // Widths of 16 bytes or more, and counts that run past the data, give the empty result.
    if (width > 8 || contentAt + 1 + width > length) return container;
    count = ReadBigEndian(data + contentAt + 1, width);
    contentAt += 1 + width;
  }
  if (isText || isData) {
    // UTF-16 texts count code units of two bytes each.
    const uint64_t unit = kind == 0x6 ? 2 : 1;
    // Written as a division so that count * unit cannot overflow.
    if (contentAt > length || count > (length - contentAt) / unit) return container;
    for (uint64_t i = 0; isText && i < count; ++i) {
      const unsigned char* code = data + contentAt + i * unit;
      // A UTF-16 unit is NUL only when both of its bytes are zero.
      if (code[0] == 0 && (unit == 1 || code[1] == 0))
        throw EPropertyListError("Property list text contains a NUL character");
    }
    container.Bytes = count * unit;
    return container;
  }
  if (kind == 0xD) {
    // Keeps the doubling below from overflowing.
    if (count > std::numeric_limits<uint64_t>::max() / 2) return container;
    count *= 2;  // keys, then values
  }
  // References that would run past the data leave the container without children instead of
  // reading outside it.
  if (contentAt > length || count > (length - contentAt) / ALayout.RefSize) return container;
  container.RefsAt = contentAt;
  container.RefCount = count;
  container.Dictionary = kind == 0xD;
  return container;
}

// Binary form: the longest chain of container references from the top object, and the size of
// the tree it expands to, in nodes and in the bytes of its texts and data. Every object and
// reference that lies inside the data is followed, which covers whatever the parser can reach.
void CheckBinaryNesting(const char* AData, std::size_t ALength) {
  const TBinaryLayout layout = ReadBinaryLayout(AData, ALength);

  // Per object: its height (1 for a leaf), the number of nodes it becomes and the bytes of text
  // and data they hold. An object held by several containers is parsed (and its text or data
  // copied) once for each, so shared objects multiply; both totals are held to the input.
  // Honest writers store a text once and refer to it wherever it occurs, a reference of a byte
  // or two for a key or value of tens of bytes: the byte budget leaves room for that many times
  // over (16 bytes for each byte of the input, and 16 MiB whatever the size). They share texts,
  // numbers and the like but not arrays or dictionaries, so every node but the top one stands
  // for a reference of its own in the input: the nodes are held to the references the input
  // has room for (and 65,536 whatever the size). A dictionary that names one key object twice
  // is refused too: no writer makes one, and its entries would each copy the key.
  struct TObjectInfo {
    uint64_t Bytes = 0;
    uint32_t Nodes = 0;
    uint16_t Height = 0;  // 0: not reached yet
  };
  // Height value for an object whose frame is still on the path; meeting it again means a
  // reference cycle.
  constexpr uint16_t kOnPath = 0xFFFF;
  // E.g. 1,000 bytes with 1-byte references allow 1,000 + 65,536 = 66,536 nodes. The cap at the
  // uint32 maximum lets a finished total fit the 32-bit Nodes field.
  const uint64_t maxNodes = std::min<uint64_t>(static_cast<uint64_t>(ALength) / layout.RefSize + 65536,
                                               std::numeric_limits<uint32_t>::max());
  // E.g. 1,000 bytes allow 16,000 + 16,777,216 bytes of text and data.
  const uint64_t maxBytes = 16 * static_cast<uint64_t>(ALength) + (16u << 20);
  // One entry per object index; ReadBinaryLayout already held ObjectCount to what the offset table
  // has room for.
  std::vector<TObjectInfo> objects(layout.ObjectCount);
  struct TFrame {
    uint64_t Object;
    TBinaryContainer Container;
    uint64_t Next = 0;
    uint16_t Highest = 0;  // the greatest height among the children done so far
    uint64_t Nodes = 1;    // this object and its children done so far
    uint64_t Bytes = 0;    // the same, in bytes of text and data
  };
  // A finished child adds its whole totals each time it is referenced, so a shared object counts
  // once per reference, as the parser copies it once per reference.
  auto addChild = [&](TFrame& AFrame, const TObjectInfo& AChild) {
    AFrame.Highest = std::max(AFrame.Highest, AChild.Height);
    AFrame.Nodes += AChild.Nodes;
    AFrame.Bytes += AChild.Bytes;
    if (AFrame.Nodes > maxNodes || AFrame.Bytes > maxBytes)
      throw EPropertyListError("Property list too large");
  };
  std::vector<TFrame> path;
  std::vector<uint64_t> keys;
  // A dictionary's key references are sorted in a scratch vector that every dictionary reuses, and
  // a repeat among them is refused.
  const auto enter = [&](uint64_t AObject) {
    TFrame frame{AObject, BinaryContainerOf(layout, AObject)};
    frame.Bytes = frame.Container.Bytes;
    if (frame.Bytes > maxBytes) throw EPropertyListError("Property list too large");
    if (frame.Container.Dictionary) {
      keys.clear();
      for (uint64_t i = 0; i < frame.Container.RefCount / 2; ++i)
        keys.push_back(
            ReadBigEndian(layout.Data + frame.Container.RefsAt + i * layout.RefSize, layout.RefSize));
      std::sort(keys.begin(), keys.end());
      if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
        throw EPropertyListError("Property list dictionary holds one key more than once");
    }
    path.push_back(frame);
    // Marked before any child is read, so a child that refers back to it is caught as a cycle.
    objects[AObject].Height = kOnPath;
  };
  enter(layout.TopObject);
  // Depth-first walk with an explicit stack: each pass either takes the next reference of the top
  // frame or finishes that frame.
  while (!path.empty()) {
    // This reference is not used after enter, which may reallocate path.
    TFrame& frame = path.back();
    if (frame.Next < frame.Container.RefCount) {
      const uint64_t child =
          ReadBigEndian(layout.Data + frame.Container.RefsAt + frame.Next * layout.RefSize, layout.RefSize);
      ++frame.Next;
      if (child >= layout.ObjectCount) continue;                         // the parser refuses it
      if (objects[child].Height == kOnPath) RaiseUnsupportedNodeType();  // a reference cycle
      // Already finished: its totals are added without walking it again, so each reference is
      // followed at most once.
      if (objects[child].Height != 0) {
        addChild(frame, objects[child]);
        continue;
      }
      // The path holds the ancestors; entering one more would go deeper than
      // kMaxPropertyListDepth.
      if (path.size() >= static_cast<std::size_t>(kMaxPropertyListDepth)) RaiseTooDeep();
      enter(child);
      continue;
    }
    // The height is one more than the tallest child, so a leaf gets 1; Nodes fits in 32 bits
    // because it never passed maxNodes.
    const TObjectInfo done{frame.Bytes, static_cast<uint32_t>(frame.Nodes),
                           static_cast<uint16_t>(frame.Highest + 1)};
    objects[frame.Object] = done;
    path.pop_back();
    // The finished object's totals go into its parent, which throws when a budget is passed.
    if (!path.empty()) addChild(path.back(), done);
  }
}

// XML form: the library reads the text with a tokenizer of its own, not as an XML parser would,
// so the nesting is measured by reading the text exactly as it does: attribute values in double
// quotes are skipped inside tags (a ">" or "<!--" within one hides nothing), comments and
// character data only inside the content of a value, processing instructions and document types
// where it skips them. Where it gives up the scan stops too, as the library parses no further
// (and frees what it built). Whatever the library would build is measured; the library's own
// walk is iterative, but freeing the tree it built is not.
class TXmlNestingScan {
 public:
  explicit TXmlNestingScan(std::string_view AText) : fText(AText) {}

  // When a node would lie deeper than ABound, the scan stops with Depth at ABound + 1, which is
  // enough for the caller to refuse. Parsed is true only when the scan met no failure and found a
  // root value; empty text gives Depth 0 and Parsed false.
  TXmlNestingMeasure Run(int ABound) {
    TXmlNestingMeasure measure;
    fBound = ABound;
    if (fText.empty()) return measure;
    ScanNodes();
    measure.Depth = fDeepest;
    measure.Parsed = !fFailed && fRooted;
    return measure;
  }

 private:
  enum TKind : unsigned char { kPlist, kDict, kArray };

  std::string_view fText;
  // The position in the text; every helper only moves it forward.
  std::size_t fAt = 0;
  bool fFailed = false;
  int fBound = 0;
  int fDeepest = 0;
  // Set at the first value, which is the root; a later plist tag at top level ends the scan.
  bool fRooted = false;

  std::size_t End() const { return fText.size(); }
  char At(std::size_t APos) const { return APos < fText.size() ? fText[APos] : '\0'; }
  bool MatchesAt(std::size_t APos, std::string_view AWhat) const {
    // A position at the end matches only an empty AWhat.
    return APos <= fText.size() && fText.substr(APos).starts_with(AWhat);
  }
  static bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

  void SkipBlanks() {
    while (fAt < End() && IsBlank(fText[fAt])) ++fAt;
  }
  // From the character after an opening quote to the closing one, or the end.
  void FindQuote() {
    while (fAt < End() && fText[fAt] != '"') ++fAt;
  }
  // Stops at the first of AChars; with AQuotes, text in double quotes is passed over whole.
  // False where a quote is left open.
  bool FindNext(std::string_view AChars, bool AQuotes) {
    // Reaching the end without a match returns true with fAt at End(), so callers check both.
    while (fAt < End()) {
      if (AQuotes && fText[fAt] == '"') {
        ++fAt;
        FindQuote();
        if (fAt >= End()) return false;
      }
      if (AChars.find(fText[fAt]) != std::string_view::npos) return true;
      ++fAt;
    }
    return true;
  }
  // Stops at AWhat or, when it is not found, where it could last begin (or past the end).
  void FindText(std::string_view AWhat, bool AQuotes) {
    // Stops AWhat.size() characters before the end, leaving the last possible place to PassFound:
    // in "ab-->" the loop ends at position 2, where PassFound finds "-->".
    while (fAt + AWhat.size() < End()) {
      if (MatchesAt(fAt, AWhat)) return;
      if (AQuotes && fText[fAt] == '"') {
        ++fAt;
        FindQuote();
        if (fAt >= End()) return;
      }
      ++fAt;
    }
  }
  // Passes AWhat found by FindText; false where it was not found.
  bool PassFound(std::string_view AWhat) {
    if (fAt + AWhat.size() > End() || !MatchesAt(fAt, AWhat)) return false;
    fAt += AWhat.size();
    return true;
  }

  // The content of a value up to its closing tag: text, comments and character data.
  bool SkipContent(std::string_view ATag) {
    // Any '<' not followed by '/', "!--" or "![CDATA[" fails, as a nested element would.
    while (true) {
      while (fAt < End() && fText[fAt] != '<') ++fAt;
      if (fAt >= End()) return false;
      // A '<' as the last character fails.
      if (++fAt >= End()) return false;
      if (fText[fAt] == '/') break;
      if (fText[fAt] != '!') return false;
      if (++fAt + 1 >= End()) return false;
      if (fText[fAt] == '-' && fText[fAt + 1] == '-') {
        fAt += 2;
        FindText("-->", false);
        if (!PassFound("-->")) return false;
      } else if (fText[fAt] == '[') {
        // Needs room for "CDATA[" and at least the three characters of "]]>".
        if (++fAt + 8 >= End() || !MatchesAt(fAt, "CDATA[")) return false;
        fAt += 6;
        FindText("]]>", false);
        if (!PassFound("]]>")) return false;
      } else {
        return false;
      }
    }
    ++fAt;
    // The closing tag must name the same element, as in "</string>" after "<string>", with at
    // least one character after the name; blanks may come before its '>'.
    if (fAt + ATag.size() >= End() || !MatchesAt(fAt, ATag)) return false;
    fAt += ATag.size();
    SkipBlanks();
    if (fAt >= End() || fText[fAt] != '>') return false;
    ++fAt;
    return true;
  }

  // A processing instruction, comment or document type at the level of nodes.
  bool SkipSpecial() {
    // fAt is on the character just after '<'.
    if (fText[fAt] == '?') {
      FindText("?>", true);
      return PassFound("?>");
    }
    if (End() - fAt > 3 && MatchesAt(fAt, "!--")) {
      fAt += 3;
      FindText("-->", false);
      return PassFound("-->");
    }
    // A DOCTYPE ends at its first '>' outside quotes, or at "]>" once '[' has opened an internal
    // subset.
    if (End() - fAt > 8 && MatchesAt(fAt, "!DOCTYPE")) {
      fAt += 8;
      while (fAt < End()) {
        if (!FindNext(" \t\r\n[>", true) || fAt >= End()) return false;
        if (fText[fAt] == '[') {
          FindText("]>", true);
          return PassFound("]>");
        }
        if (fText[fAt] == '>') {
          ++fAt;
          return true;
        }
        SkipBlanks();
      }
      // Reached only when blanks run on to the end of the text; this counts as a finished DOCTYPE.
      return true;
    }
    return false;
  }

  // A self-closing root container enters parents but not open, while a self-closing inner one
  // enters neither: it adds depth but leaves nothing to close.
  void ScanNodes() {
    std::vector<TKind> open;     // the elements whose closing tag is awaited
    std::vector<TKind> parents;  // the containers from the root to where nodes are added
    // A dictionary key has been read and its value is still to come.
    bool haveKey = false;
    // Something other than a plist tag came after the last "<plist>"; a "</plist>" with nothing
    // before it fails.
    bool hasContent = false;
    const auto fail = [&] {
      fFailed = true;
      return;
    };
    while (fAt < End()) {
      SkipBlanks();
      if (fAt >= End()) break;
      // Text outside tags at node level fails, as does a '<' that is the last character.
      if (fText[fAt] != '<' || ++fAt >= End()) return fail();
      if (fText[fAt] == '?' || fText[fAt] == '!') {
        if (!SkipSpecial()) return fail();
        continue;
      }
      const std::size_t nameAt = fAt;
      // The name runs to the first blank or angle bracket; anything after it up to '>' is passed
      // over, with quoted values skipped whole.
      if (!FindNext(" \r\n\t<>", false) || fAt >= End()) return fail();
      std::string_view tag = fText.substr(nameAt, fAt - nameAt);
      if (fText[fAt] != '>' && (!FindNext("<>", true) || fAt >= End())) return fail();
      if (fText[fAt] != '>') return fail();
      bool empty = false;
      // For "<dict/>" the slash is cut from the name; for "<array />" the name already ends at the
      // blank.
      if (fText[fAt - 1] == '/') {
        const std::size_t slash = fAt - nameAt - 1;
        if (slash < tag.size()) tag = tag.substr(0, slash);
        empty = true;
      }
      ++fAt;
      if (tag == "plist") {
        hasContent = false;
        // A plist tag at top level after the root value ends the scan as a finished document;
        // "<plist/>" fails.
        if (open.empty() && fRooted) return;
        if (empty) return fail();
        open.push_back(kPlist);
        continue;
      }
      if (tag == "/plist") {
        if (!hasContent || open.empty() || open.back() != kPlist) return fail();
        open.pop_back();
        continue;
      }
      hasContent = true;
      if (!tag.empty() && tag[0] == '/') {
        const std::string_view closing = tag.substr(1);
        // A closing tag must match the innermost open element, and closing a container takes it
        // off both stacks.
        if (open.empty() || closing != (open.back() == kDict    ? "dict"
                                        : open.back() == kArray ? "array"
                                                                : "plist"))
          return fail();
        open.pop_back();
        parents.pop_back();
        // Closing the root container ends the document; anything after it is not read.
        if (parents.empty()) return;
        haveKey = false;
        continue;
      }
      const bool container = tag == "dict" || tag == "array";
      if (!container) {
        if (tag != "integer" && tag != "real" && tag != "true" && tag != "false" && tag != "string" &&
            tag != "key" && tag != "data" && tag != "date")
          return fail();
        // A scalar value has its content skipped up to and through its own closing tag.
        if (!empty && !SkipContent(tag)) return fail();
        // A key opens an entry only in a dictionary with no key pending; anywhere else, including
        // right after another key, it is measured as a value node.
        if (tag == "key" && !empty && !haveKey && !parents.empty() && parents.back() == kDict) {
          haveKey = true;
          continue;
        }
      }
      // A root dict is at depth 1 and a string inside it at depth 2.
      const int depth = static_cast<int>(parents.size()) + 1;
      fDeepest = std::max(fDeepest, depth);
      // Beyond the bound the scan stops, with fDeepest already showing the excess.
      if (depth > fBound) return;
      if (!fRooted) {
        fRooted = true;
        // A scalar root is the whole document.
        if (!container) return;
      } else if (parents.back() == kDict && !haveKey) {
        // A value in a dictionary with no key before it fails.
        return fail();
      }
      haveKey = false;
      if (container && (parents.empty() || !empty)) {
        parents.push_back(tag == "dict" ? kDict : kArray);
        if (!empty) open.push_back(parents.back());
      }
    }
    // Elements still open at the end of the text fail.
    if (!open.empty()) fail();
  }
};

// Measured with the bound itself, so the scan stops at the first node one level too deep. A failed
// scan alone is not refused here: the parse that follows gives no tree for it.
void CheckXmlNesting(const char* AData, std::size_t ALength) {
  if (MeasureXmlNesting(std::string_view(AData, ALength), kMaxPropertyListDepth).Depth >
      kMaxPropertyListDepth)
    RaiseTooDeep();
}

}  // namespace

TXmlNestingMeasure MeasureXmlNesting(std::string_view AXml, int ABound) {
  return TXmlNestingScan(AXml).Run(ABound);
}

// Names for error messages; any value outside the enumeration also gives "plntNone".
const char* PropertyListNodeTypeName(TPropertyListNodeType AType) {
  switch (AType) {
    case plntBoolean:
      return "plntBoolean";
    case plntUnsignedInteger:
      return "plntUnsignedInteger";
    case plntReal:
      return "plntReal";
    case plntString:
      return "plntString";
    case plntArray:
      return "plntArray";
    case plntDictionary:
      return "plntDictionary";
    case plntDate:
      return "plntDate";
    case plntData:
      return "plntData";
    case plntKey:
      return "plntKey";
    case plntUniqueIdentifier:
      return "plntUniqueIdentifier";
    case plntNone:
      break;
  }
  return "plntNone";
}

// E.g. "Invalid typecast: plntString as plntBoolean".
EPropertyListInvalidCast::EPropertyListInvalidCast(TPropertyListNodeType ANodeType,
                                                   TPropertyListNodeType ARequestedType)
    : EPropertyListError(std::string("Invalid typecast: ") + PropertyListNodeTypeName(ANodeType) + " as " +
                         PropertyListNodeTypeName(ARequestedType)) {}

// TPropertyListNode

TPropertyListNode::TPropertyListNode(TPropertyListNodeType AType, TPropertyListPersist* APersist)
    : fNodeType(AType <= plntNone ? AType : plntNone), fPersist(APersist) {
  // Out-of-range types have become plntNone. Each type gets its default value: false, 0, 0.0,
  // kNewDateValue, an empty string or an empty container; key and none nodes hold nothing until
  // set.
  switch (fNodeType) {
    case plntBoolean:
      fValue.emplace<bool>(false);
      break;
    case plntUnsignedInteger:
    case plntUniqueIdentifier:
      fValue.emplace<uint64_t>(0);
      break;
    case plntReal:
      fValue.emplace<double>(0.0);
      break;
    case plntDate:
      fValue.emplace<double>(kNewDateValue);
      break;
    case plntString:
      fValue.emplace<std::string>();
      break;
    case plntArray:
      // The container is given this node as its parent, and nodes added to it are reparented to
      // this node.
      fValue.emplace<std::unique_ptr<TPropertyListArray>>(
          std::make_unique<TPropertyListArray>(this, fPersist));
      break;
    case plntDictionary:
      fValue.emplace<std::unique_ptr<TPropertyListDictionary>>(
          std::make_unique<TPropertyListDictionary>(this, fPersist));
      break;
    case plntData:
      fValue.emplace<std::unique_ptr<TPropertyListData>>(std::make_unique<TPropertyListData>());
      break;
    case plntKey:
    case plntNone:
      break;
  }
}

TPropertyListNode::~TPropertyListNode() = default;

// Deep copy with the same persist. Containers are rebuilt item by item, so the children in the
// copy have the copy as their parent.
std::unique_ptr<TPropertyListNode> TPropertyListNode::Copy() const {
  auto copy = std::make_unique<TPropertyListNode>(fNodeType, fPersist);
  switch (fNodeType) {
    case plntArray:
      for (const TPropertyListNode* item : GetAsArray()) copy->GetAsArray().Add(item->Copy());
      break;
    case plntDictionary:
      for (const auto& pair : GetAsDictionary()) copy->GetAsDictionary().Add(pair.Key, pair.Value->Copy());
      break;
    case plntData:
      copy->GetAsData().SetData(GetAsData().Data(), GetAsData().Size());
      break;
    case plntBoolean:
      copy->fValue.emplace<bool>(std::get<bool>(fValue));
      break;
    case plntUnsignedInteger:
    case plntUniqueIdentifier:
      copy->fValue.emplace<uint64_t>(std::get<uint64_t>(fValue));
      break;
    case plntReal:
    case plntDate:
      copy->fValue.emplace<double>(std::get<double>(fValue));
      break;
    case plntString:
    case plntKey:
      // A key that was never set holds no text and still holds none in the copy.
      if (const auto* text = std::get_if<std::string>(&fValue)) copy->fValue.emplace<std::string>(*text);
      break;
    case plntNone:
      break;
  }
  return copy;
}

void TPropertyListNode::CheckType(TPropertyListNodeType ARequested) const {
  if (fNodeType != ARequested) throw EPropertyListInvalidCast(fNodeType, ARequested);
}

bool TPropertyListNode::GetAsBoolean() const {
  CheckType(plntBoolean);
  return std::get<bool>(fValue);
}

// A real is accepted too and truncated toward zero: 3.9 gives 3, -2.5 gives 0 and 1e30 gives the
// maximum.
uint64_t TPropertyListNode::GetAsUnsignedInteger() const {
  if (fNodeType == plntReal) {
    // Whole part, held to the range of the type (NaN gives 0).
    const double value = std::get<double>(fValue);
    if (!(value > 0)) return 0;
    // 2^64, the first value above the range of uint64_t.
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
  }
  CheckType(plntUnsignedInteger);
  return std::get<uint64_t>(fValue);
}

double TPropertyListNode::GetAsReal() const {
  // An integer is accepted too; above 2^53 the double may not hold it exactly.
  if (fNodeType == plntUnsignedInteger) return static_cast<double>(std::get<uint64_t>(fValue));
  CheckType(plntReal);
  return std::get<double>(fValue);
}

std::string TPropertyListNode::GetAsString() const {
  CheckType(plntString);
  const auto* text = std::get_if<std::string>(&fValue);
  return text ? *text : std::string();
}

std::string TPropertyListNode::GetAsKey() const {
  CheckType(plntKey);
  const auto* text = std::get_if<std::string>(&fValue);
  return text ? *text : std::string();
}

TDateTime TPropertyListNode::GetAsDateTime() const {
  CheckType(plntDate);
  return std::get<double>(fValue);
}

uint64_t TPropertyListNode::GetAsUniqueIdentifier() const {
  CheckType(plntUniqueIdentifier);
  return std::get<uint64_t>(fValue);
}

TPropertyListArray& TPropertyListNode::GetAsArray() {
  CheckType(plntArray);
  return *std::get<std::unique_ptr<TPropertyListArray>>(fValue);
}

const TPropertyListArray& TPropertyListNode::GetAsArray() const {
  CheckType(plntArray);
  return *std::get<std::unique_ptr<TPropertyListArray>>(fValue);
}

TPropertyListDictionary& TPropertyListNode::GetAsDictionary() {
  CheckType(plntDictionary);
  return *std::get<std::unique_ptr<TPropertyListDictionary>>(fValue);
}

const TPropertyListDictionary& TPropertyListNode::GetAsDictionary() const {
  CheckType(plntDictionary);
  return *std::get<std::unique_ptr<TPropertyListDictionary>>(fValue);
}

TPropertyListData& TPropertyListNode::GetAsData() {
  CheckType(plntData);
  return *std::get<std::unique_ptr<TPropertyListData>>(fValue);
}

const TPropertyListData& TPropertyListNode::GetAsData() const {
  CheckType(plntData);
  return *std::get<std::unique_ptr<TPropertyListData>>(fValue);
}

void TPropertyListNode::SetAsBoolean(bool AValue) {
  CheckType(plntBoolean);
  fValue.emplace<bool>(AValue);
}

void TPropertyListNode::SetAsUnsignedInteger(uint64_t AValue) {
  CheckType(plntUnsignedInteger);
  fValue.emplace<uint64_t>(AValue);
}

void TPropertyListNode::SetAsReal(double AValue) {
  CheckType(plntReal);
  fValue.emplace<double>(AValue);
}

void TPropertyListNode::SetAsString(std::string AValue) {
  CheckType(plntString);
  fValue.emplace<std::string>(std::move(AValue));
}

void TPropertyListNode::SetAsKey(std::string AValue) {
  CheckType(plntKey);
  fValue.emplace<std::string>(std::move(AValue));
}

void TPropertyListNode::SetAsDateTime(TDateTime AValue) {
  CheckType(plntDate);
  fValue.emplace<double>(AValue);
}

void TPropertyListNode::SetAsUniqueIdentifier(uint64_t AValue) {
  CheckType(plntUniqueIdentifier);
  fValue.emplace<uint64_t>(AValue);
}

// Keys, data and containers are not scalars, so ExportScalarValues skips them.
bool TPropertyListNode::IsScalar() const {
  switch (fNodeType) {
    case plntBoolean:
    case plntUnsignedInteger:
    case plntReal:
    case plntString:
    case plntDate:
    case plntUniqueIdentifier:
      return true;
    default:
      return false;
  }
}

std::string TPropertyListNode::ToString() const {
  switch (fNodeType) {
    case plntBoolean:
      // Booleans print as "-1" and "0".
      return std::get<bool>(fValue) ? "-1" : "0";
    case plntUnsignedInteger:
    case plntUniqueIdentifier:
      return std::to_string(std::get<uint64_t>(fValue));
    case plntReal:
      return FormatReal(std::get<double>(fValue));
    case plntDate:
      return FormatDateTime(std::get<double>(fValue));
    case plntString:
      return GetAsString();
    default:
      // Containers, data, keys and none nodes print as the class name, not as their content.
      return "TPropertyListNode";
  }
}

// TPropertyListArray

TPropertyListArray::TPropertyListArray(TPropertyListNode* AParentNode, TPropertyListPersist* APersist)
    : fParentNode(AParentNode), fPersist(APersist) {}

TPropertyListArray::~TPropertyListArray() = default;

// Takes ownership and reparents the node to the node that owns this array; a null node throws.
TPropertyListNode* TPropertyListArray::Add(std::unique_ptr<TPropertyListNode> ANode) {
  if (!ANode) throw std::invalid_argument("TPropertyListArray.Add: no node");
  ANode->SetParentNode(fParentNode);
  fArray.push_back(std::move(ANode));
  return fArray.back().get();
}

TPropertyListNode* TPropertyListArray::NewNode(TPropertyListNodeType AType) {
  return Add(std::make_unique<TPropertyListNode>(AType, fPersist));
}

TPropertyListNode* TPropertyListArray::AddArray() { return NewNode(plntArray); }
TPropertyListNode* TPropertyListArray::AddDictionary() { return NewNode(plntDictionary); }
TPropertyListNode* TPropertyListArray::AddData() { return NewNode(plntData); }

TPropertyListNode* TPropertyListArray::AddBoolean(bool AValue) {
  TPropertyListNode* node = NewNode(plntBoolean);
  node->SetAsBoolean(AValue);
  return node;
}

TPropertyListNode* TPropertyListArray::AddUnsignedInteger(uint64_t AValue) {
  TPropertyListNode* node = NewNode(plntUnsignedInteger);
  node->SetAsUnsignedInteger(AValue);
  return node;
}

TPropertyListNode* TPropertyListArray::AddReal(double AValue) {
  TPropertyListNode* node = NewNode(plntReal);
  node->SetAsReal(AValue);
  return node;
}

TPropertyListNode* TPropertyListArray::AddString(std::string AValue) {
  TPropertyListNode* node = NewNode(plntString);
  node->SetAsString(std::move(AValue));
  return node;
}

TPropertyListNode* TPropertyListArray::AddDate(TDateTime AValue) {
  TPropertyListNode* node = NewNode(plntDate);
  node->SetAsDateTime(AValue);
  return node;
}

TPropertyListNode* TPropertyListArray::AddUniqueIdentifier(uint64_t AValue) {
  TPropertyListNode* node = NewNode(plntUniqueIdentifier);
  node->SetAsUniqueIdentifier(AValue);
  return node;
}

// The conversion starts again at depth 1, so the depth limit counts from the imported node and not
// from this list's root.
TPropertyListNode* TPropertyListArray::ImportNative(plist_t ANativeNode) {
  return Add(fPersist->NativeToNode(ANativeNode, 1));
}

void TPropertyListArray::Clear() { fArray.clear(); }

void TPropertyListArray::RemoveAt(int AIndex) {
  // Items throws for an index out of range before erase touches the vector.
  Items(AIndex);  // range check
  fArray.erase(fArray.begin() + AIndex);
}

// A node that is not in the array is ignored; the one found is destroyed along with its subtree.
void TPropertyListArray::Remove(TPropertyListNode* ANode) {
  for (auto it = fArray.begin(); it != fArray.end(); ++it)
    if (it->get() == ANode) {
      fArray.erase(it);
      return;
    }
}

TPropertyListNode* TPropertyListArray::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException();
  return fArray[static_cast<std::size_t>(AIndex)].get();
}

// TPropertyListDictionary

std::size_t TPropertyListDictionary::THashIgnoreCase::operator()(const std::string& AKey) const noexcept {
  // FNV-1a over the key lower-cased as the comparison folds it.
  uint64_t hash = 14695981039346656037ull;
  // Keys equal under TEqualIgnoreCase must hash alike for the unordered index, so the fold here
  // has to stay the same as the comparison's.
  for (char c : AKey) {
    hash ^= static_cast<unsigned char>(platform::Text::FoldAsciiLower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

bool TPropertyListDictionary::TEqualIgnoreCase::operator()(const std::string& A,
                                                           const std::string& B) const noexcept {
  return platform::Text::SameTextIgnoreCase(A, B);
}

TPropertyListDictionary::TPropertyListDictionary(TPropertyListNode* AParentNode,
                                                 TPropertyListPersist* APersist)
    : fParentNode(AParentNode), fPersist(APersist) {}

TPropertyListDictionary::~TPropertyListDictionary() = default;

// fValues keeps the entries in insertion order and owns the nodes; fDictionary maps each key,
// without regard to case, to its entry there.
TPropertyListNode* TPropertyListDictionary::Add(const std::string& AKey,
                                                std::unique_ptr<TPropertyListNode> ANode) {
  if (!ANode) throw std::invalid_argument("TPropertyListDictionary.Add: no node");
  // Keys that differ only in case are duplicates: "Name" after "name" throws.
  if (fDictionary.contains(AKey)) throw EListError(kDuplicatesNotAllowed);
  ANode->SetParentNode(fParentNode);
  fValues.push_back({AKey, std::move(ANode)});
  // If the index insert throws, the entry just appended is taken back, so both containers stay in
  // step.
  try {
    fDictionary.emplace(AKey, std::prev(fValues.end()));
  } catch (...) {
    fValues.pop_back();
    throw;
  }
  return fValues.back().Value.get();
}

// A key already present keeps its place in the order. The new node takes over the entry, the old
// one is destroyed when replaced goes out of scope, and the key takes AKey's spelling, e.g. "NAME"
// in place of "Name".
TPropertyListNode* TPropertyListDictionary::SetItem(const std::string& AKey,
                                                    std::unique_ptr<TPropertyListNode> ANode) {
  auto found = fDictionary.find(AKey);
  if (found == fDictionary.end()) return Add(AKey, std::move(ANode));
  const auto entry = found->second;
  // The index entry is removed and added again so that its stored key follows the new spelling.
  fDictionary.erase(found);
  ANode->SetParentNode(fParentNode);
  std::unique_ptr<TPropertyListNode> replaced = std::exchange(entry->Value, std::move(ANode));
  entry->Key = AKey;
  fDictionary.emplace(AKey, entry);
  return entry->Value.get();
}

TPropertyListNode* TPropertyListDictionary::NewNode(const std::string& AKey, TPropertyListNodeType AType) {
  return Add(AKey, std::make_unique<TPropertyListNode>(AType, fPersist));
}

TPropertyListNode* TPropertyListDictionary::AddArray(const std::string& AKey) {
  return NewNode(AKey, plntArray);
}

TPropertyListNode* TPropertyListDictionary::AddDictionary(const std::string& AKey) {
  return NewNode(AKey, plntDictionary);
}

TPropertyListNode* TPropertyListDictionary::AddData(const std::string& AKey) {
  return NewNode(AKey, plntData);
}

TPropertyListNode* TPropertyListDictionary::AddBoolean(const std::string& AKey, bool AValue) {
  TPropertyListNode* node = NewNode(AKey, plntBoolean);
  node->SetAsBoolean(AValue);
  return node;
}

TPropertyListNode* TPropertyListDictionary::AddUnsignedInteger(const std::string& AKey, uint64_t AValue) {
  TPropertyListNode* node = NewNode(AKey, plntUnsignedInteger);
  node->SetAsUnsignedInteger(AValue);
  return node;
}

TPropertyListNode* TPropertyListDictionary::AddReal(const std::string& AKey, double AValue) {
  TPropertyListNode* node = NewNode(AKey, plntReal);
  node->SetAsReal(AValue);
  return node;
}

TPropertyListNode* TPropertyListDictionary::AddString(const std::string& AKey, std::string AValue) {
  TPropertyListNode* node = NewNode(AKey, plntString);
  node->SetAsString(std::move(AValue));
  return node;
}

TPropertyListNode* TPropertyListDictionary::AddDate(const std::string& AKey, TDateTime AValue) {
  TPropertyListNode* node = NewNode(AKey, plntDate);
  node->SetAsDateTime(AValue);
  return node;
}

TPropertyListNode* TPropertyListDictionary::AddUniqueIdentifier(const std::string& AKey, uint64_t AValue) {
  TPropertyListNode* node = NewNode(AKey, plntUniqueIdentifier);
  node->SetAsUniqueIdentifier(AValue);
  return node;
}

// As with the array, depth counting starts again at the imported node.
TPropertyListNode* TPropertyListDictionary::ImportNative(const std::string& AKey, plist_t ANativeNode) {
  return Add(AKey, fPersist->NativeToNode(ANativeNode, 1));
}

void TPropertyListDictionary::Clear() {
  // The index goes first, as its entries point into fValues.
  fDictionary.clear();
  fValues.clear();
}

void TPropertyListDictionary::Remove(const std::string& AKey) {
  auto found = fDictionary.find(AKey);
  // An unknown key throws, unlike the array's Remove, which ignores a node it cannot find.
  if (found == fDictionary.end()) throw EListError(kItemNotFound);
  const auto entry = found->second;
  fDictionary.erase(found);
  fValues.erase(entry);
}

TPropertyListNode* TPropertyListDictionary::Items(const std::string& AKey) const {
  TPropertyListNode* node = nullptr;
  if (!TryGetValue(AKey, node)) throw EListError(kItemNotFound);
  return node;
}

bool TPropertyListDictionary::TryGetValue(const std::string& AKey, TPropertyListNode*& ANode) const {
  auto found = fDictionary.find(AKey);
  if (found == fDictionary.end()) {
    ANode = nullptr;
    return false;
  }
  ANode = found->second->Value.get();
  return true;
}

bool TPropertyListDictionary::KeyExists(const std::string& AKey) const { return fDictionary.contains(AKey); }

// In insertion order, each key with its current spelling.
std::vector<std::string> TPropertyListDictionary::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(fValues.size());
  for (const auto& pair : fValues) keys.push_back(pair.Key);
  return keys;
}

std::vector<TPropertyListNode*> TPropertyListDictionary::Values() const {
  std::vector<TPropertyListNode*> values;
  values.reserve(fValues.size());
  for (const auto& pair : fValues) values.push_back(pair.Value.get());
  return values;
}

// TPropertyListData

void TPropertyListData::SetData(const void* AData, int64_t ASize) {
  // Negative sizes and sizes beyond kMaxPropertyListSize are refused; a null buffer is allowed
  // only with size 0.
  if (ASize < 0 || ASize > kMaxPropertyListSize)
    throw EPropertyListError("Data of 2 GiB or more is not supported");
  if (ASize > 0 && !AData) throw std::invalid_argument("TPropertyListData.SetData: no buffer");
  const auto* bytes = static_cast<const uint8_t*>(AData);
  fData.assign(bytes, bytes + ASize);
}

void TPropertyListData::SetData(TStream* AStream) {
  // A null stream empties the data.
  if (!AStream) {
    FreeData();
    return;
  }
  const int64_t size = AStream->GetSize();
  if (size > kMaxPropertyListSize) throw EPropertyListError("Data of 2 GiB or more is not supported");
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  // Reads from position 0 whatever the stream's position was.
  AStream->SetPosition(0);
  AStream->ReadBuffer(bytes.data(), size);
  // The bytes go into a separate vector first, so a read that throws leaves the old data in place.
  fData.swap(bytes);
}

void TPropertyListData::SetData(const std::vector<uint8_t>& ABytes) {
  SetData(ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

void TPropertyListData::GetData(TStream& AStream) const {
  // Writes at the stream's current position, then rewinds the stream to its start for whoever
  // reads it next.
  AStream.WriteBuffer(fData.data(), Size());
  AStream.SetPosition(0);
}

// Swapping with an empty vector gives back the memory, which clear would keep.
void TPropertyListData::FreeData() { std::vector<uint8_t>().swap(fData); }

// TPropertyListPersist

TPropertyListPersist::TPropertyListPersist(TLibPListApi* AApiService) : fApiService(AApiService) {}

TPropertyListPersist::TPropertyListPersist(TLibPListApi* AApiService,
                                           TConvertUnicodeToUtf8Delegate AUnicodeToUtf8Delegate,
                                           TConvertUtf8ToUnicodeDelegate AUtf8ToUnicodeDelegate)
    : fApiService(AApiService),
      fUnicodeToUtf8(std::move(AUnicodeToUtf8Delegate)),
      fUtf8ToUnicode(std::move(AUtf8ToUnicodeDelegate)) {}

std::string TPropertyListPersist::TextFromLibrary(const char* AUtf8) const {
  // The delegate, when set, does the whole conversion, null input included.
  if (fUtf8ToUnicode) return fUtf8ToUnicode(AUtf8);
  if (!AUtf8) return {};
  const std::string_view text(AUtf8);
  // Without a delegate, pure ASCII passes through as it is; a single byte of 0x80 or above sends
  // the whole text through UTF-16 and back.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80)
      // Invalid sequences in the file become U+FFFD rather than travel on.
      return platform::Text::Utf16ToUtf8(platform::Text::Utf8ToUtf16(text));
  return std::string(text);
}

std::string TPropertyListPersist::TextToLibrary(const std::string& AText) const {
  return fUnicodeToUtf8 ? fUnicodeToUtf8(AText) : AText;
}

bool TPropertyListPersist::DataIsBinary(TStream& AStream) {
  // Rewinds before reading; a stream of fewer than 8 bytes counts as XML. The position is left
  // after the bytes read, so callers set it again.
  AStream.SetPosition(0);
  char header[8];
  const int64_t got = AStream.Read(header, sizeof(header));
  return got == static_cast<int64_t>(sizeof(header)) &&
         IsBinaryHeader(std::string_view(header, sizeof(header)));
}

bool TPropertyListPersist::FileIsBinary(const std::string& AFilename) {
  TFileStream file(AFilename, TFileMode::fmOpenRead);
  return DataIsBinary(file);
}

std::unique_ptr<TPropertyListNode> TPropertyListPersist::LoadFromFile(const std::string& AFilename,
                                                                      int64_t AMaxSize) {
  TFileStream file(AFilename, TFileMode::fmOpenRead);
  return LoadFromStream(file, AMaxSize);
}

std::unique_ptr<TPropertyListNode> TPropertyListPersist::LoadFromStream(TStream& AStream, int64_t AMaxSize) {
  const bool binary = DataIsBinary(AStream);
  const int64_t size = AStream.GetSize();
  // E.g. an AMaxSize of 1 MiB with a 2 MiB stream throws before anything is read.
  if (size > std::min(AMaxSize, kMaxPropertyListSize)) throw EPropertyListError("Property list too large");
  // One byte more than the data, a terminating zero for the text parser.
  std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
  AStream.SetPosition(0);
  AStream.ReadBuffer(buffer.data(), size);
  // The length passed does not include the extra zero.
  return LoadSerialised(buffer, static_cast<std::size_t>(size), binary);
}

std::unique_ptr<TPropertyListNode> TPropertyListPersist::LoadFromBuffer(std::string_view AData,
                                                                        int64_t AMaxSize) {
  if (static_cast<uint64_t>(AData.size()) > static_cast<uint64_t>(std::min(AMaxSize, kMaxPropertyListSize)))
    throw EPropertyListError("Property list too large");
  std::string buffer(AData);
  buffer.push_back('\0');
  // Whether the data is binary is judged from its first eight bytes.
  return LoadSerialised(buffer, AData.size(), IsBinaryHeader(AData));
}

std::unique_ptr<TPropertyListNode> TPropertyListPersist::LoadSerialised(std::string& ABuffer,
                                                                        std::size_t ALength, bool ABinary) {
  if (ABinary) {
    // Throws before the library ever sees data that is too deep, too large or cyclic.
    CheckBinaryNesting(ABuffer.data(), ALength);
  } else {
    // XML holds no NUL characters; text ends at the first one, as it would for a C string.
    // The library cannot hand out a text with a NUL inside and stops the program on one.
    const std::size_t nul = std::string_view(ABuffer.data(), ALength).find('\0');
    // E.g. 100 bytes with a NUL at position 40: both the scan and the parser see only the first 40
    // bytes.
    if (nul != std::string_view::npos) ALength = nul;
    CheckXmlNesting(ABuffer.data(), ALength);
  }
  plist_t native = nullptr;
  if (ABinary)
    fApiService->plist_from_bin(ABuffer.data(), static_cast<uint32_t>(ALength), &native);
  else
    fApiService->plist_from_xml(ABuffer.data(), static_cast<uint32_t>(ALength), &native);
  TNativeTree tree(*fApiService, native);
  // Unparsable input gives no tree, which converts as an unsupported node.
  return NativeToNode(tree.Get(), 1, !ABinary);
}

std::unique_ptr<TPropertyListNode> TPropertyListPersist::LoadFromNative(plist_t APList) {
  return NativeToNode(APList, 1);
}

std::unique_ptr<TPropertyListNode> TPropertyListPersist::NativeToNode(plist_t ANative, int ADepth,
                                                                      bool AFromXml) {
  // Checked before any work, so kMaxPropertyListDepth also bounds the recursion for trees passed
  // in through LoadFromNative.
  CheckDepth(ADepth);
  if (!ANative) RaiseUnsupportedNodeType();
  TLibPListApi& api = *fApiService;
  const int nativeType = static_cast<int>(api.plist_get_node_type(ANative));
  // The library's type number is used directly as a TPropertyListNodeType; anything beyond
  // plntUniqueIdentifier is refused.
  const auto type = nativeType >= 0 && nativeType <= plntUniqueIdentifier
                        ? static_cast<TPropertyListNodeType>(nativeType)
                        : plntNone;
  if (type == plntNone) RaiseUnsupportedNodeType();
  auto node = std::make_unique<TPropertyListNode>(type, this);
  switch (type) {
    case plntBoolean: {
      uint8_t value = 0;
      api.plist_get_bool_val(ANative, &value);
      // Only exactly 1 counts as true.
      node->SetAsBoolean(value == 1);
      break;
    }
    case plntUnsignedInteger: {
      uint64_t value = 0;
      api.plist_get_uint_val(ANative, &value);
      node->SetAsUnsignedInteger(value);
      break;
    }
    case plntUniqueIdentifier: {
      uint64_t value = 0;
      api.plist_get_uid_val(ANative, &value);
      node->SetAsUniqueIdentifier(value);
      break;
    }
    case plntReal: {
      double value = 0;
      api.plist_get_real_val(ANative, &value);
      node->SetAsReal(value);
      break;
    }
    case plntString:
    case plntKey: {
      char* value = nullptr;
      if (type == plntString)
        api.plist_get_string_val(ANative, &value);
      else
        api.plist_get_key_val(ANative, &value);
      // The library's copy of the text is freed when this scope ends, even when the conversion
      // throws.
      const TLibraryBuffer owned(value);
      std::string text = TextFromLibrary(value);
      if (type == plntString)
        node->SetAsString(std::move(text));
      else
        node->SetAsKey(std::move(text));
      break;
    }
    case plntDate: {
      // Whole seconds since the epoch; the microseconds are dropped. The value is the UTC clock
      // reading, with no time-zone conversion.
      int32_t seconds = 0;
      int32_t microseconds = 0;
      api.plist_get_date_val(ANative, &seconds, &microseconds);
      node->SetAsDateTime(
          FromLinearMilliseconds(ToLinearMilliseconds(fEpoch) + static_cast<int64_t>(seconds) * 1000));
      break;
    }
    case plntData: {
      char* value = nullptr;
      uint64_t length = 0;
      api.plist_get_data_val(ANative, &value, &length);
      const TLibraryBuffer owned(value);
      if (length > static_cast<uint64_t>(kMaxPropertyListSize))
        throw EPropertyListError("Data of 2 GiB or more is not supported");
      // A null buffer gives empty data whatever length was reported.
      node->GetAsData().SetData(value, value ? static_cast<int64_t>(length) : 0);
      break;
    }
    case plntArray: {
      TPropertyListArray& array = node->GetAsArray();
      // Item by item with the array's iterator: an index lookup walks the array from its start
      // in trees the library's binary reader made, which costs the square of the array's length.
      plist_array_iter iterator = nullptr;
      api.plist_array_new_iter(ANative, &iterator);
      if (!iterator) throw std::bad_alloc();
      const TLibraryBuffer ownedIterator(static_cast<char*>(iterator));
      for (;;) {
        plist_t item = nullptr;
        api.plist_array_next_item(ANative, iterator, &item);
        // A null item ends the iteration.
        if (!item) break;
        array.Add(NativeToNode(item, ADepth + 1, AFromXml));
      }
      break;
    }
    case plntDictionary: {
      // Only an XML dictionary with exactly one entry is examined; a "CF$UID" that holds anything
      // other than an integer stays a dictionary.
      if (AFromXml && api.plist_dict_get_size(ANative) == 1) {
        // The XML form has no unique-identifier element; writers put a dictionary whose only
        // entry is "CF$UID" with the number in its place, which reads back as the identifier.
        plist_t uid = api.plist_dict_get_item(ANative, "CF$UID");
        if (uid && api.plist_get_node_type(uid) == PLIST_UINT) {
          uint64_t value = 0;
          api.plist_get_uint_val(uid, &value);
          auto identifier = std::make_unique<TPropertyListNode>(plntUniqueIdentifier, this);
          identifier->SetAsUniqueIdentifier(value);
          // The dictionary node made above is dropped and the identifier returned in its place.
          return identifier;
        }
      }
      TPropertyListDictionary& dictionary = node->GetAsDictionary();
      plist_dict_iter iterator = nullptr;
      api.plist_dict_new_iter(ANative, &iterator);
      if (!iterator) throw std::bad_alloc();
      const TLibraryBuffer ownedIterator(static_cast<char*>(iterator));
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        api.plist_dict_next_item(ANative, iterator, &key, &value);
        // A null key ends the iteration; a key without a value is skipped.
        if (!key) break;
        const TLibraryBuffer ownedKey(key);
        if (!value) continue;
        // SetItem and not Add: keys that differ only in case collapse into one entry, the later
        // value replacing the earlier one, where Add would throw.
        dictionary.SetItem(TextFromLibrary(key), NativeToNode(value, ADepth + 1, AFromXml));
      }
      break;
    }
    default:
      RaiseUnsupportedNodeType();
  }
  return node;
}

plist_t TPropertyListPersist::SaveToNative(const TPropertyListNode& ARootNode) {
  return NodeToNative(ARootNode, 1);
}

plist_t TPropertyListPersist::NodeToNative(const TPropertyListNode& ANode, int ADepth) {
  // Checked here as in loading, so a tree built in code cannot recurse without bound either.
  CheckDepth(ADepth);
  TLibPListApi& api = *fApiService;
  switch (ANode.NodeType()) {
    case plntBoolean:
      return CheckAllocated(api.plist_new_bool(ANode.GetAsBoolean() ? 1 : 0));
    case plntUnsignedInteger:
      return CheckAllocated(api.plist_new_uint(ANode.GetAsUnsignedInteger()));
    case plntUniqueIdentifier:
      return CheckAllocated(api.plist_new_uid(ANode.GetAsUniqueIdentifier()));
    case plntReal:
      return CheckAllocated(api.plist_new_real(ANode.GetAsReal()));
    case plntString:
      // Strings go through TextToLibrary before the library sees them.
      return CheckAllocated(api.plist_new_string(TextToLibrary(ANode.GetAsString()).c_str()));
    case plntDate: {
      // Signed whole seconds from the epoch, truncated toward zero as the library reads them.
      const int64_t seconds =
          (ToLinearMilliseconds(ANode.GetAsDateTime()) - ToLinearMilliseconds(fEpoch)) / 1000;
      // Dates beyond the 32-bit range of seconds, about 68 years either side of the epoch, throw
      // instead of wrapping.
      if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        throw EPropertyListError("Date " + FormatDateTime(ANode.GetAsDateTime()) +
                                 " is outside the range of a property-list date");
      return CheckAllocated(api.plist_new_date(static_cast<int32_t>(seconds), 0));
    }
    case plntData: {
      const TPropertyListData& data = ANode.GetAsData();
      return CheckAllocated(
          api.plist_new_data(reinterpret_cast<const char*>(data.Data()), static_cast<uint64_t>(data.Size())));
    }
    case plntArray: {
      // The new array is freed if converting a child throws.
      TNativeTree array(api, CheckAllocated(api.plist_new_array()));
      for (const TPropertyListNode* item : ANode.GetAsArray())
        api.plist_array_append_item(array.Get(), NodeToNative(*item, ADepth + 1));
      return array.Release();
    }
    case plntDictionary: {
      TNativeTree dictionary(api, CheckAllocated(api.plist_new_dict()));
      for (const auto& pair : ANode.GetAsDictionary()) {
        // Kept in a named string so its buffer lasts through the call.
        const std::string key = TextToLibrary(pair.Key);
        api.plist_dict_set_item(dictionary.Get(), key.c_str(), NodeToNative(*pair.Value, ADepth + 1));
      }
      return dictionary.Release();
    }
    case plntKey:  // the library has no routine that makes a key node
    case plntNone:
      break;
  }
  // Keys and none nodes end here and throw.
  RaiseUnsupportedNodeType();
}

void TPropertyListPersist::FreeNativePropertyList(plist_t AValue) {
  if (AValue) fApiService->plist_free(AValue);
}

std::string TPropertyListPersist::Serialise(const TPropertyListNode& ARootNode, bool ABinary) {
  // The native tree is freed once this call ends, whether serialising works or not.
  TNativeTree tree(*fApiService, SaveToNative(ARootNode));
  char* bytes = nullptr;
  uint32_t length = 0;
  if (ABinary)
    fApiService->plist_to_bin(tree.Get(), &bytes, &length);
  else
    fApiService->plist_to_xml(tree.Get(), &bytes, &length);
  const TLibraryBuffer owned(bytes);
  // No output means the library failed; an empty file or stream would pass for a written list.
  if (!bytes) throw EPropertyListError("The property list could not be written");
  // The length comes from the library, so the copy does not depend on a terminating zero.
  return std::string(bytes, length);
}

void TPropertyListPersist::SaveToStreamXml(TStream& AStream, const TPropertyListNode& ARootNode) {
  const std::string bytes = Serialise(ARootNode, false);
  // Writes at the stream's current position and leaves the stream there, without rewinding.
  AStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TPropertyListPersist::SaveToStreamBinary(TStream& AStream, const TPropertyListNode& ARootNode) {
  const std::string bytes = Serialise(ARootNode, true);
  AStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TPropertyListPersist::SaveToFileXml(const std::string& AFilename, const TPropertyListNode& ARootNode) {
  SaveToFile(AFilename, ARootNode, false);
}

void TPropertyListPersist::SaveToFileBinary(const std::string& AFilename,
                                            const TPropertyListNode& ARootNode) {
  SaveToFile(AFilename, ARootNode, true);
}

void TPropertyListPersist::SaveToFile(const std::string& AFilename, const TPropertyListNode& ARootNode,
                                      bool ABinary) {
  // The whole list is made first and written under a new name beside the file, which then
  // replaces it: a failed or interrupted save never leaves a truncated list behind.
  const std::string bytes = Serialise(ARootNode, ABinary);
  TReplacingFileStream file(
      AFilename, TReplaceMode{.CreateMode = 0600, .Permissions = TReplaceMode::kPermissionsAsCreated});
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // fsync before Commit, so the file is replaced only once the bytes have reached the disk.
  if (::fsync(file.Handle()) != 0) throw EWriteError();
  try {
    file.Commit();
  } catch (const std::system_error& error) {
    // A failure of Commit is reported as EFOpenError for AFilename, with the system error number.
    throw EFOpenError(AFilename, error.code().value());
  }
}

// TPropertyList

namespace {

std::unique_ptr<TPropertyListNode> NewRootNode(TPropertyListRootNodeType ARootNodeType,
                                               TPropertyListPersist* APersist) {
  // Any root type other than plrntArray gives a dictionary.
  return std::make_unique<TPropertyListNode>(ARootNodeType == plrntArray ? plntArray : plntDictionary,
                                             APersist);
}

}  // namespace

TPropertyList::TPropertyList() : TPropertyList(plrntDictionary) {}

// Each member is built from the one before it, which relies on the members being declared in this
// order.
TPropertyList::TPropertyList(TPropertyListRootNodeType ARootNodeType)
    : fApi(std::make_unique<TLibPListApi>(kLibPListLibraryName)),
      fOwnedPersist(std::make_unique<TPropertyListPersist>(fApi.get())),
      fPersist(fOwnedPersist.get()),
      fRootNode(NewRootNode(ARootNodeType, fPersist)) {}

// The persist is borrowed: fApi and fOwnedPersist stay empty, and APersist must outlive this list.
TPropertyList::TPropertyList(TPropertyListRootNodeType ARootNodeType, TPropertyListPersist* APersist)
    : fPersist(APersist), fRootNode(NewRootNode(ARootNodeType, fPersist)) {}

TPropertyList::~TPropertyList() = default;

std::unique_ptr<TPropertyList> TPropertyList::FromFile(const std::string& AFilename) {
  // Each factory builds a default list with its own library binding, then loads over its root.
  auto list = std::make_unique<TPropertyList>();
  list->LoadFromFile(AFilename);
  return list;
}

std::unique_ptr<TPropertyList> TPropertyList::FromStream(TStream& AStream) {
  auto list = std::make_unique<TPropertyList>();
  list->LoadFromStream(AStream);
  return list;
}

std::unique_ptr<TPropertyList> TPropertyList::FromNative(plist_t APList) {
  auto list = std::make_unique<TPropertyList>();
  list->LoadFromNative(APList);
  return list;
}

TPropertyListNode& TPropertyList::Root() const {
  // After a load that threw, the root is null and every save or copy throws here.
  if (!fRootNode) throw EPropertyListError("The property list has no root node");
  return *fRootNode;
}

void TPropertyList::LoadFromFile(const std::string& AFilename, int64_t AMaxSize) {
  // Reset before loading, so the old tree is gone even when the load throws.
  fRootNode.reset();
  fRootNode = fPersist->LoadFromFile(AFilename, AMaxSize);
}

void TPropertyList::LoadFromStream(TStream& AStream, int64_t AMaxSize) {
  fRootNode.reset();
  fRootNode = fPersist->LoadFromStream(AStream, AMaxSize);
}

void TPropertyList::LoadFromBuffer(std::string_view AData, int64_t AMaxSize) {
  fRootNode.reset();
  fRootNode = fPersist->LoadFromBuffer(AData, AMaxSize);
}

void TPropertyList::LoadFromNative(plist_t APList) {
  fRootNode.reset();
  fRootNode = fPersist->LoadFromNative(APList);
}

void TPropertyList::SaveToFileXml(const std::string& AFilename) const {
  fPersist->SaveToFileXml(AFilename, Root());
}

void TPropertyList::SaveToFileBinary(const std::string& AFilename) const {
  fPersist->SaveToFileBinary(AFilename, Root());
}

void TPropertyList::SaveToStreamXml(TStream& AStream) const { fPersist->SaveToStreamXml(AStream, Root()); }

void TPropertyList::SaveToStreamBinary(TStream& AStream) const {
  fPersist->SaveToStreamBinary(AStream, Root());
}

plist_t TPropertyList::SaveToNative() const { return fPersist->SaveToNative(Root()); }

void TPropertyList::FreeNativePropertyList(plist_t AValue) const { fPersist->FreeNativePropertyList(AValue); }

std::unique_ptr<TPropertyListNode> TPropertyList::Copy() const { return Root().Copy(); }

void TPropertyList::ExportScalarValues(const TPropertyList& APropertyList,
                                       std::map<std::string, std::string>& ADest) {
  const TPropertyListNode& root = APropertyList.Root();
  // Only a dictionary root is exported; any other root leaves ADest as it was.
  if (root.NodeType() != plntDictionary) return;
  for (const auto& pair : root.GetAsDictionary()) {
    if (!pair.Value->IsScalar()) continue;
    // A key already in ADest throws, and the scalars added before it stay there.
    if (!ADest.emplace(pair.Key, pair.Value->ToString()).second) throw EListError(kDuplicatesNotAllowed);
  }
}

void TPropertyList::ExportScalarValues(const TPropertyList& APropertyList, std::vector<std::string>& ADest) {
  const TPropertyListNode& root = APropertyList.Root();
  // Only an array root is exported, its scalars appended after whatever ADest already holds.
  if (root.NodeType() != plntArray) return;
  for (const TPropertyListNode* item : root.GetAsArray())
    if (item->IsScalar()) ADest.push_back(item->ToString());
}

void TPropertyList::ExportScalarValues(const std::string& AFilename,
                                       std::map<std::string, std::string>& ADest) {
  // The temporary list lives until the export returns, then is freed.
  ExportScalarValues(*FromFile(AFilename), ADest);
}

void TPropertyList::ExportScalarValues(TStream& AStream, std::map<std::string, std::string>& ADest) {
  ExportScalarValues(*FromStream(AStream), ADest);
}

void TPropertyList::ExportScalarValues(plist_t APList, std::map<std::string, std::string>& ADest) {
  ExportScalarValues(*FromNative(APList), ADest);
}

void TPropertyList::ExportScalarValues(const std::string& AFilename, std::vector<std::string>& ADest) {
  ExportScalarValues(*FromFile(AFilename), ADest);
}

void TPropertyList::ExportScalarValues(TStream& AStream, std::vector<std::string>& ADest) {
  ExportScalarValues(*FromStream(AStream), ADest);
}

void TPropertyList::ExportScalarValues(plist_t APList, std::vector<std::string>& ADest) {
  ExportScalarValues(*FromNative(APList), ADest);
}
