/*
 * Compares, before any decoder runs, each HEVC picture item's coded size with the size it states,
 * reading only what that needs. TChecker takes its bytes from a TSource, either a buffer or a file
 * read at offsets. It loads the first top-level meta box, gathers items by id from iinf, iloc and
 * iprp, then for every hvc1 or hev1 item with an hvcC property reads each sequence parameter set,
 * both in that property and, through TItemData, in the item's coded data. ReadHevcSpsSize pulls
 * the luma size out with TBitReader, and the first item found larger or unreadable ends the run
 * with its reason.
 */
#include "readers/photos/HeifCodedSizes.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "foundation/BasicExceptions.h"

namespace {

// Past these the file is no photo a phone wrote: its boxes are not read further.
constexpr uint64_t kMaxMetaBytes = 16u * 1024 * 1024;
// Caps ReadMeta's walk over top-level boxes: a file whose meta box does not come within this many
// boxes counts as unreadable.
constexpr uint64_t kMaxTopLevelBoxes = 4096;
// Coded units looked at in the whole file: a 48-tile photo has a few hundred.
constexpr uint64_t kMaxUnits = 65536;
// Of a parameter set only its first bytes are read: the sizes come early in it.
constexpr std::size_t kSpsBytes = 256;
// A coded size is a multiple of the smallest coding block (at most 64): a stated size is rounded
// up to that before they are compared.
constexpr uint64_t kLargestBlock = 64;
// In HEVC the NAL unit type sits in bits 1 to 6 of the first header byte, and type 33 is a
// sequence parameter set.
constexpr unsigned kSpsNalType = 33;

// Big-endian readers over bytes the caller has already bounded; BeN of zero bytes gives 0, which
// TFieldReader relies on for iloc fields of width 0.
uint32_t Be16(const uint8_t* AAt) { return uint32_t(AAt[0]) << 8 | uint32_t(AAt[1]); }
uint32_t Be32(const uint8_t* AAt) { return Be16(AAt) << 16 | Be16(AAt + 2); }
uint64_t BeN(const uint8_t* AAt, unsigned ABytes) {
  uint64_t value = 0;
  for (unsigned i = 0; i < ABytes; ++i) value = value << 8 | AAt[i];
  return value;
}

// The bytes of a file, read where asked.
class TSource {
 public:
  virtual ~TSource() = default;
  virtual uint64_t Size() const = 0;
  // False when the bytes are not all there.
  virtual bool Read(uint64_t AOffset, void* ABuffer, std::size_t ACount) = 0;
};

class TMemorySource : public TSource {
 public:
  TMemorySource(const uint8_t* AData, std::size_t ASize) : fData(AData), fSize(ASize) {}
  uint64_t Size() const override { return fSize; }
  bool Read(uint64_t AOffset, void* ABuffer, std::size_t ACount) override {
    // The count is compared with the room left after the offset, not their sum with the size, so
    // values near the top of uint64_t cannot wrap; a zero count at the very end succeeds.
    if (AOffset > fSize || ACount > fSize - AOffset) return false;
    if (ACount) std::memcpy(ABuffer, fData + AOffset, ACount);
    return true;
  }

 private:
  const uint8_t* fData;
  std::size_t fSize;
};

class TFileSource : public TSource {
 public:
  explicit TFileSource(const std::string& AFilename) : fFile(std::fopen(AFilename.c_str(), "rb")) {
    // If the file cannot be sought or ftello fails, fSize stays 0 and every nonempty Read fails,
    // so the check ends Unreadable rather than Unopened.
    if (fFile && ::fseeko(fFile, 0, SEEK_END) == 0) {
      const off_t size = ::ftello(fFile);
      fSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    }
  }
  ~TFileSource() override {
    if (fFile) std::fclose(fFile);
  }
  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;
  bool IsOpen() const { return fFile != nullptr; }
  uint64_t Size() const override { return fSize; }
  bool Read(uint64_t AOffset, void* ABuffer, std::size_t ACount) override {
    // The same range test as TMemorySource, which cannot wrap; a short fread counts as failure.
    if (!fFile || AOffset > fSize || ACount > fSize - AOffset) return false;
    if (::fseeko(fFile, static_cast<off_t>(AOffset), SEEK_SET) != 0) return false;
    return std::fread(ABuffer, 1, ACount, fFile) == ACount;
  }

 private:
  std::FILE* fFile = nullptr;
  uint64_t fSize = 0;
};

// One box inside a buffer: its type and where its content lies.
struct TBox {
  // Four type bytes with no terminator, so types are compared with memcmp through IsType.
  char Type[4];
  std::size_t Content = 0;
  std::size_t End = 0;
};

// The boxes from AFrom to ATo of ABytes, in order; false when one runs past ATo.
bool ChildBoxes(const std::vector<uint8_t>& ABytes, std::size_t AFrom, std::size_t ATo,
                std::vector<TBox>& ABoxes) {
  std::size_t at = AFrom;
  while (at < ATo) {
    // Fewer than 8 bytes left cannot hold a box header, so the list is refused.
    if (ATo - at < 8) return false;
    // A size of 1 means a 64-bit size follows the type, making a 16-byte header; 0 means the box
    // runs to ATo. Example: at 100 a box of size 24 gives Content 108 and End 124.
    uint64_t size = Be32(&ABytes[at]);
    std::size_t header = 8;
    if (size == 1) {
      if (ATo - at < 16) return false;
      size = BeN(&ABytes[at + 8], 8);
      header = 16;
    } else if (size == 0) {
      size = ATo - at;
    }
    // A box smaller than its own header, or running past ATo, fails; since every accepted box is
    // at least 8 bytes, the loop always moves forward and ends.
    if (size < header || size > ATo - at) return false;
    TBox box;
    std::memcpy(box.Type, &ABytes[at + 4], 4);
    box.Content = at + header;
    box.End = at + static_cast<std::size_t>(size);
    // Boxes are appended and ABoxes is never cleared, so a caller can gather the children of
    // several boxes into one list.
    ABoxes.push_back(box);
    at = box.End;
  }
  return true;
}

bool IsType(const TBox& ABox, const char* AType) { return std::memcmp(ABox.Type, AType, 4) == 0; }

// Reads fields of a box's content in order; a read past its end sets Failed and gives zeros.
class TFieldReader {
 public:
  TFieldReader(const std::vector<uint8_t>& ABytes, std::size_t AFrom, std::size_t ATo)
      : fBytes(ABytes), fAt(AFrom), fEnd(ATo) {}
  // fAt never passes fEnd because a failed read sets it to fEnd, so the subtraction cannot wrap; a
  // read of 0 bytes never fails.
  uint64_t Read(unsigned ABytesWide) {
    if (fEnd - fAt < ABytesWide) {
      fFailed = true;
      fAt = fEnd;
      return 0;
    }
    const uint64_t value = BeN(&fBytes[fAt], ABytesWide);
    fAt += ABytesWide;
    return value;
  }
  bool Failed() const { return fFailed; }

 private:
  const std::vector<uint8_t>& fBytes;
  std::size_t fAt;
  std::size_t fEnd;
  bool fFailed = false;
};

// Where an item's data lies: pieces of the file, or of the meta box's "idat".
struct TExtent {
  uint64_t Offset = 0;
  uint64_t Length = 0;
};

// Built up by id from three boxes in any order: iinf fills Type, iloc the location fields, ipma
// Properties; an id seen in only some of them keeps defaults for the rest.
struct TItem {
  char Type[4] = {0, 0, 0, 0};
  std::vector<uint32_t> Properties;  // 1-based indexes into the property container
  bool InIdat = false;
  bool Located = false;
  bool Unsupported = false;  // data made from other items: no decoder here takes it
  std::vector<TExtent> Extents;
};

bool ReadLocations(const std::vector<uint8_t>& AMeta, const TBox& ABox, std::map<uint32_t, TItem>& AItems) {
  // An iloc box: version and flags, then one 16-bit word of four 4-bit widths (offset, length,
  // base offset, and for versions 1 and 2 index), each allowed as 0, 4 or 8 bytes. Example: 0x4400
  // gives 4-byte offsets and lengths and no base or index.
  TFieldReader in(AMeta, ABox.Content, ABox.End);
  const unsigned version = static_cast<unsigned>(in.Read(1));
  in.Read(3);
  const unsigned sizes = static_cast<unsigned>(in.Read(2));
  const unsigned offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
  const unsigned indexSize = version == 1 || version == 2 ? sizes & 15 : 0;
  for (unsigned width : {offsetSize, lengthSize, baseSize, indexSize})
    if (width != 0 && width != 4 && width != 8) return false;
  // Item counts and ids are 16-bit before version 2 and 32-bit from it.
  const uint64_t count = in.Read(version < 2 ? 2 : 4);
  // A count larger than the box holds stops at the first read past its end, which also makes the
  // result false.
  for (uint64_t i = 0; i < count && !in.Failed(); ++i) {
    const uint32_t id = static_cast<uint32_t>(in.Read(version < 2 ? 2 : 4));
    unsigned method = 0;
    // The construction method is the low four bits: 0 reads from the file, 1 from the idat box,
    // and anything higher is marked Unsupported.
    if (version == 1 || version == 2) method = static_cast<unsigned>(in.Read(2)) & 15;
    in.Read(2);  // data reference
    const uint64_t base = in.Read(baseSize);
    const uint64_t extents = in.Read(2);
    // operator[] creates the item when iinf has not named it; a repeated id adds its extents to
    // the same item.
    TItem& item = AItems[id];
    item.Located = true;
    item.InIdat = method == 1;
    item.Unsupported = method > 1;
    for (uint64_t e = 0; e < extents && !in.Failed(); ++e) {
      in.Read(indexSize);
      TExtent extent;
      extent.Offset = base + in.Read(offsetSize);
      extent.Length = in.Read(lengthSize);
      item.Extents.push_back(extent);
    }
  }
  return !in.Failed();
}

bool ReadItemInfos(const std::vector<uint8_t>& AMeta, const TBox& ABox, std::map<uint32_t, TItem>& AItems) {
  // iinf is a full box: version, three flag bytes, then an entry count of 2 bytes in version 0 and
  // 4 otherwise; the count is skipped and every infe child is read instead.
  if (ABox.End - ABox.Content < 4) return false;
  const unsigned version = AMeta[ABox.Content];
  const std::size_t entries = ABox.Content + 4 + (version == 0 ? 2 : 4);
  if (entries > ABox.End) return false;
  std::vector<TBox> children;
  if (!ChildBoxes(AMeta, entries, ABox.End, children)) return false;
  for (const TBox& infe : children) {
    if (!IsType(infe, "infe")) continue;
    TFieldReader in(AMeta, infe.Content, infe.End);
    const unsigned infeVersion = static_cast<unsigned>(in.Read(1));
    in.Read(3);
    if (infeVersion < 2) continue;  // no item type: no picture
    // infe versions 2 and 3 give the item id (2 or 4 bytes), a 2-byte protection index, then the
    // four-character item type.
    const uint32_t id = static_cast<uint32_t>(in.Read(infeVersion == 2 ? 2 : 4));
    in.Read(2);
    const uint64_t type = in.Read(4);
    if (in.Failed()) return false;
    TItem& item = AItems[id];
    // The 32-bit type goes back into four characters, most significant byte first, so hvc1
    // compares as text.
    for (int i = 0; i < 4; ++i) item.Type[i] = static_cast<char>(type >> (24 - 8 * i));
  }
  return true;
}

bool ReadAssociations(const std::vector<uint8_t>& AMeta, const TBox& ABox,
                      std::map<uint32_t, TItem>& AItems) {
  TFieldReader in(AMeta, ABox.Content, ABox.End);
  // In ipma, flag bit 0 makes each association 2 bytes with a 15-bit property index, otherwise 1
  // byte with 7 bits; the top bit is masked off. Example: 0x8003 with that flag set gives index 3.
  const unsigned version = static_cast<unsigned>(in.Read(1));
  const uint64_t flags = in.Read(3);
  const uint64_t count = in.Read(4);
  for (uint64_t i = 0; i < count && !in.Failed(); ++i) {
    // Item ids are 16-bit in version 0 and 32-bit from version 1.
    const uint32_t id = static_cast<uint32_t>(in.Read(version < 1 ? 2 : 4));
    const uint64_t associations = in.Read(1);
    TItem& item = AItems[id];
    for (uint64_t a = 0; a < associations && !in.Failed(); ++a) {
      const uint64_t value = in.Read(flags & 1 ? 2 : 1);
      item.Properties.push_back(static_cast<uint32_t>(value & (flags & 1 ? 0x7FFF : 0x7F)));
    }
  }
  return !in.Failed();
}

// The logical bytes of an item's data, its extents one after the other.
class TItemData {
 public:
  TItemData(TSource& AFile, const std::vector<uint8_t>& AMeta, const TBox* AIdat, const TItem& AItem)
      : fFile(AFile), fMeta(AMeta), fIdat(AIdat) {
    for (TExtent extent : AItem.Extents) {
      // whole is the length of the idat content for idat items (0 when there is no idat) or of the
      // file otherwise. Example: in a 1000-byte file an extent at 900 of length 500 keeps 100
      // bytes.
      const uint64_t whole = AItem.InIdat ? (AIdat ? AIdat->End - AIdat->Content : 0) : AFile.Size();
      // An extent starting past the end marks the data broken, which CheckData turns into
      // Unreadable.
      if (extent.Offset > whole) {
        fBroken = true;
        continue;
      }
      // A length of 0 is the rest of the file; past the end, what is there.
      if (extent.Length == 0 || extent.Length > whole - extent.Offset) extent.Length = whole - extent.Offset;
      fExtents.push_back(extent);
      fSize += extent.Length;
    }
    fInIdat = AItem.InIdat;
  }
  bool Broken() const { return fBroken; }
  uint64_t Size() const { return fSize; }
  // AOffset..AOffset+ACount of the data, which the caller keeps within Size.
  bool Read(uint64_t AOffset, uint8_t* ABuffer, std::size_t ACount) {
    // Skips whole extents until AOffset falls inside one, then copies across extent boundaries.
    // Example: with extents of 10 and 20 bytes, 8 bytes at 7 take 3 from the first at 7 and 5 from
    // the second at 0.
    for (const TExtent& extent : fExtents) {
      if (ACount == 0) return true;
      if (AOffset >= extent.Length) {
        AOffset -= extent.Length;
        continue;
      }
      const std::size_t part = static_cast<std::size_t>(std::min<uint64_t>(ACount, extent.Length - AOffset));
      if (fInIdat) {
        // idat reads stay inside fMeta because the constructor clamped every extent to the idat
        // content.
        std::memcpy(ABuffer, &fMeta[fIdat->Content + extent.Offset + AOffset], part);
      } else if (!fFile.Read(extent.Offset + AOffset, ABuffer, part)) {
        return false;
      }
      ABuffer += part;
      ACount -= part;
      AOffset = 0;
    }
    // Bytes asked for beyond the last extent leave ACount above 0 and give false.
    return ACount == 0;
  }

 private:
  TSource& fFile;
  const std::vector<uint8_t>& fMeta;
  const TBox* fIdat;
  std::vector<TExtent> fExtents;
  uint64_t fSize = 0;
  bool fInIdat = false;
  bool fBroken = false;
};

// Whether a stream coded at ACoded x ... may come from a picture stated at AStated.
bool WithinStated(uint64_t ACoded, uint64_t AStated) {
  // Rounds the stated size up to a multiple of kLargestBlock. Example: stated 100 allows coded
  // sizes up to 128, so 128 passes and 136 fails. A stated 0, kept when an item has no ispe,
  // allows only 0.
  return ACoded <= (AStated + kLargestBlock - 1) / kLargestBlock * kLargestBlock;
}

class TChecker {
 public:
  explicit TChecker(TSource& AFile) : fFile(AFile) {}

  THeifCodedSizeCheck Run(std::string& AReason) {
    if (!ReadMeta()) return Unreadable(AReason, "its boxes cannot be read");
    std::vector<TBox> children;
    // meta is a full box, so its child boxes begin after 4 bytes of version and flags.
    if (fMeta.size() < 4 || !ChildBoxes(fMeta, 4, fMeta.size(), children))
      return Unreadable(AReason, "its boxes cannot be read");
    std::map<uint32_t, TItem> items;
    std::vector<TBox> properties;
    const TBox* idat = nullptr;
    for (const TBox& box : children) {
      bool read = true;
      if (IsType(box, "iinf")) read = ReadItemInfos(fMeta, box, items);
      if (IsType(box, "iloc")) read = ReadLocations(fMeta, box, items);
      // idat points into children, which lives until Run returns.
      if (IsType(box, "idat")) idat = &box;
      if (IsType(box, "iprp")) {
        std::vector<TBox> parts;
        read = ChildBoxes(fMeta, box.Content, box.End, parts);
        for (const TBox& part : parts) {
          // The children of every ipco are appended to properties in order, since ipma indexes
          // count from 1 through that list; read && keeps an earlier failure.
          if (IsType(part, "ipco")) read = read && ChildBoxes(fMeta, part.Content, part.End, properties);
          if (IsType(part, "ipma")) read = read && ReadAssociations(fMeta, part, items);
        }
      }
      if (!read) return Unreadable(AReason, "its item boxes cannot be read");
    }
    // std::map visits items by ascending id, so the item reported is the lowest id that fails.
    for (const auto& [id, item] : items) {
      // Only HEVC-coded items are checked; items of other types, or that iinf never typed, are
      // skipped.
      if (std::memcmp(item.Type, "hvc1", 4) != 0 && std::memcmp(item.Type, "hev1", 4) != 0) continue;
      const TBox* config = nullptr;
      uint64_t statedWidth = 0, statedHeight = 0;
      for (uint32_t index : item.Properties) {
        if (index == 0 || index > properties.size()) continue;
        const TBox& property = properties[index - 1];
        if (IsType(property, "hvcC")) config = &property;
        // ispe content is 4 bytes of version and flags, then 32-bit width and height; with several
        // ispe properties the last one counts.
        if (IsType(property, "ispe") && property.End - property.Content >= 12) {
          statedWidth = Be32(&fMeta[property.Content + 4]);
          statedHeight = Be32(&fMeta[property.Content + 8]);
        }
      }
      if (!config) continue;  // nothing a decoder can start from
      // Kept in members for the message CheckSps builds when CheckConfig or CheckData reaches it.
      fItem = id;
      fStatedWidth = statedWidth;
      fStatedHeight = statedHeight;
      THeifCodedSizeCheck result = CheckConfig(*config, AReason);
      // Coded data is scanned only for items iloc located and only after their configuration
      // passed.
      if (result == THeifCodedSizeCheck::Ok && item.Located) result = CheckData(item, idat, AReason);
      if (result != THeifCodedSizeCheck::Ok) return result;
    }
    return THeifCodedSizeCheck::Ok;
  }

 private:
  THeifCodedSizeCheck Unreadable(std::string& AReason, const char* AWhy) {
    AReason = std::string("The HEIC file cannot be read: ") + AWhy;
    return THeifCodedSizeCheck::Unreadable;
  }

  // The first "meta" box of the file's top level, into fMeta (its content).
  bool ReadMeta() {
    uint64_t at = 0;
    // Only each box's header is read and its body jumped over, so a large media box is never
    // loaded.
    for (uint64_t boxes = 0; at < fFile.Size() && boxes < kMaxTopLevelBoxes; ++boxes) {
      uint8_t header[16];
      if (!fFile.Read(at, header, 8)) return false;
      uint64_t size = Be32(header);
      uint64_t headerSize = 8;
      if (size == 1) {
        if (!fFile.Read(at + 8, header + 8, 8)) return false;
        size = BeN(header + 8, 8);
        headerSize = 16;
      } else if (size == 0) {
        size = fFile.Size() - at;
      }
      if (size < headerSize || size > fFile.Size() - at) return false;
      if (std::memcmp(header + 4, "meta", 4) == 0) {
        // Only the content of the first meta box found is loaded, and never more than
        // kMaxMetaBytes.
        if (size - headerSize > kMaxMetaBytes) return false;
        fMeta.resize(static_cast<std::size_t>(size - headerSize));
        return fFile.Read(at + headerSize, fMeta.data(), fMeta.size());
      }
      at += size;
    }
    // No meta box among the boxes walked.
    return false;
  }

  // Example: stated 4032 x 3024 and coded 3024 x 4032 passes on the swapped test; coded 4096 x
  // 4096 exceeds 4032 both ways and is Larger.
  THeifCodedSizeCheck CheckSps(const uint8_t* ANal, std::size_t ASize, std::string& AReason) {
    uint32_t width = 0, height = 0;
    if (!ReadHevcSpsSize(ANal, ASize, width, height))
      return Unreadable(AReason, "a picture's sequence parameters cannot be read");
    // Some writers state the size as shown, after a rotation: either way round costs the same.
    if ((WithinStated(width, fStatedWidth) && WithinStated(height, fStatedHeight)) ||
        (WithinStated(width, fStatedHeight) && WithinStated(height, fStatedWidth)))
      return THeifCodedSizeCheck::Ok;
    AReason = FormatText("The HEIC picture %u is coded at %u x %u but states %llu x %llu", fItem, width,
                         height, static_cast<unsigned long long>(fStatedWidth),
                         static_cast<unsigned long long>(fStatedHeight));
    return THeifCodedSizeCheck::Larger;
  }

  // The parameter sets of the decoder configuration.
  THeifCodedSizeCheck CheckConfig(const TBox& AConfig, std::string& AReason) {
    // The first 22 bytes of hvcC are fixed fields and the 23rd counts the arrays; reading them
    // through in only proves they exist, since a short box leaves arrays at 0 and ends Unreadable.
    TFieldReader in(fMeta, AConfig.Content, AConfig.End);
    for (int i = 0; i < 22; ++i) in.Read(1);
    const uint64_t arrays = in.Read(1);
    std::size_t at = AConfig.Content + 23;
    for (uint64_t a = 0; a < arrays; ++a) {
      if (AConfig.End - std::min(at, AConfig.End) < 3)
        return Unreadable(AReason, "a picture's configuration");
      // Each array is a byte whose low six bits are the NAL type, a 16-bit unit count, then units
      // of a 16-bit length and their bytes; only units of the SPS type are checked.
      const unsigned type = fMeta[at] & 0x3F;
      const uint32_t units = Be16(&fMeta[at + 1]);
      at += 3;
      for (uint32_t u = 0; u < units; ++u) {
        if (AConfig.End - at < 2) return Unreadable(AReason, "a picture's configuration is cut short");
        const std::size_t length = Be16(&fMeta[at]);
        at += 2;
        if (AConfig.End - at < length) return Unreadable(AReason, "a picture's configuration is cut short");
        if (type == kSpsNalType) {
          const THeifCodedSizeCheck result = CheckSps(&fMeta[at], length, AReason);
          if (result != THeifCodedSizeCheck::Ok) return result;
        }
        at += length;
      }
    }
    return in.Failed() ? Unreadable(AReason, "a picture's configuration is cut short")
                       : THeifCodedSizeCheck::Ok;
  }

  // Parameter sets inside the item's coded data, which the decoder takes as well: units of a
  // 4-byte length and their bytes, as the library hands them over.
  THeifCodedSizeCheck CheckData(const TItem& AItem, const TBox* AIdat, std::string& AReason) {
    // Items built from other items are passed as Ok without reading their data.
    if (AItem.Unsupported) return THeifCodedSizeCheck::Ok;
    TItemData data(fFile, fMeta, AIdat, AItem);
    if (data.Broken()) return Unreadable(AReason, "a picture's data lies outside the file");
    uint64_t at = 0;
    // Walks units while a 4-byte length is left. Example: a unit of length 24 at 0 reads its
    // length and two NAL header bytes, checks the type in head[4], and moves at to 28.
    while (data.Size() - at >= 4) {
      // fUnits counts across every item of the file, so kMaxUnits bounds the whole run.
      if (++fUnits > kMaxUnits) return Unreadable(AReason, "it holds too many coded units");
      uint8_t head[6];
      const std::size_t headSize = static_cast<std::size_t>(std::min<uint64_t>(6, data.Size() - at));
      if (!data.Read(at, head, headSize)) return Unreadable(AReason, "a picture's data cannot be read");
      const uint64_t length = Be32(head);
      at += 4;
      // A length past the data is clamped to what is left, which ends the loop after this unit.
      const uint64_t available = std::min<uint64_t>(length, data.Size() - at);
      // headSize 6 and available of at least 2 make sure both NAL header bytes belong to this
      // unit.
      if (headSize == 6 && available >= 2 && ((head[4] >> 1) & 0x3F) == kSpsNalType) {
        uint8_t sps[kSpsBytes];
        const std::size_t size = static_cast<std::size_t>(std::min<uint64_t>(available, kSpsBytes));
        if (!data.Read(at, sps, size)) return Unreadable(AReason, "a picture's data cannot be read");
        const THeifCodedSizeCheck result = CheckSps(sps, size, AReason);
        if (result != THeifCodedSizeCheck::Ok) return result;
      }
      at += available;
    }
    return THeifCodedSizeCheck::Ok;
  }

  TSource& fFile;
  std::vector<uint8_t> fMeta;
  uint32_t fItem = 0;
  uint64_t fStatedWidth = 0;
  uint64_t fStatedHeight = 0;
  uint64_t fUnits = 0;
};

// Bits of a parameter set with its emulation prevention bytes taken out.
class TBitReader {
 public:
  // Drops each 0x03 that follows two zero bytes and restarts the zero count. Example: 00 00 03 01
  // becomes 00 00 01.
  TBitReader(const uint8_t* AData, std::size_t ASize) {
    int zeros = 0;
    for (std::size_t i = 0; i < ASize; ++i) {
      if (zeros >= 2 && AData[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = AData[i] == 0 ? zeros + 1 : 0;
      fBytes.push_back(AData[i]);
    }
  }
  bool Failed() const { return fFailed; }
  // Most significant bit first; reading past the end gives zero bits and sets Failed.
  uint32_t Bits(unsigned ACount) {
    uint32_t value = 0;
    for (unsigned i = 0; i < ACount; ++i) value = value << 1 | Bit();
    return value;
  }
  void Skip(unsigned ACount) {
    for (unsigned i = 0; i < ACount; ++i) Bit();
  }
  // An unsigned exp-Golomb code: leading zeros, a one, then as many bits.
  uint32_t Golomb() {
    // Example: bits 00101 have two leading zeros, then 01, giving (1 << 2) - 1 + 1 = 4. More than
    // 31 zeros fail so the value fits 32 bits.
    unsigned zeros = 0;
    while (!fFailed && Bit() == 0) {
      if (++zeros > 31) {
        fFailed = true;
        return 0;
      }
    }
    return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + Bits(zeros));
  }

 private:
  uint32_t Bit() {
    if (fAt >= fBytes.size() * 8) {
      fFailed = true;
      return 0;
    }
    // Bit fAt % 8 counts from the high bit of byte fAt / 8.
    const uint32_t bit = (fBytes[fAt / 8] >> (7 - fAt % 8)) & 1;
    ++fAt;
    return bit;
  }

  std::vector<uint8_t> fBytes;
  std::size_t fAt = 0;
  bool fFailed = false;
};

}  // namespace

bool ReadHevcSpsSize(const uint8_t* ANal, std::size_t ASize, uint32_t& AWidth, uint32_t& AHeight) {
  // The two NAL header bytes are checked for type 33 and then skipped.
  if (ASize < 2 || ((ANal[0] >> 1) & 0x3F) != kSpsNalType) return false;
  TBitReader in(ANal + 2, ASize - 2);
  in.Skip(4);  // video parameter set id
  // A 3-bit field; its value is the number of sub-layer flag pairs that follow, at most 7.
  const uint32_t subLayers = in.Bits(3);
  in.Skip(1);
  // profile_tier_level: the general profile and level, then what each sub-layer adds.
  in.Skip(96);
  std::vector<bool> profilePresent(subLayers), levelPresent(subLayers);
  for (uint32_t i = 0; i < subLayers; ++i) {
    profilePresent[i] = in.Bits(1) != 0;
    levelPresent[i] = in.Bits(1) != 0;
  }
  // When there are any pairs, 2-bit padding fills their count up to eight.
  if (subLayers > 0)
    for (uint32_t i = subLayers; i < 8; ++i) in.Skip(2);
  for (uint32_t i = 0; i < subLayers; ++i) {
    // A sub-layer's profile takes 88 bits and its level 8, each only when its flag says it is
    // present.
    if (profilePresent[i]) in.Skip(88);
    if (levelPresent[i]) in.Skip(8);
  }
  in.Golomb();  // sequence parameter set id
  const uint32_t chroma = in.Golomb();
  // chroma_format_idc above 3 is refused; 3 adds a separate colour plane flag before the sizes.
  if (chroma > 3) return false;
  if (chroma == 3) in.Skip(1);
  AWidth = in.Golomb();
  AHeight = in.Golomb();
  // Any read past the end fails the result, though AWidth and AHeight have already been set.
  return !in.Failed();
}

THeifCodedSizeCheck CheckHeifCodedSizes(const uint8_t* AData, std::size_t ASize, std::string& AReason) {
  TMemorySource source(AData, ASize);
  return TChecker(source).Run(AReason);
}

THeifCodedSizeCheck CheckHeifFileCodedSizes(const std::string& AFilename, std::string& AReason) {
  TFileSource source(AFilename);
  // An fopen failure is the only way to get Unopened.
  if (!source.IsOpen()) {
    AReason = "The HEIC file cannot be opened";
    return THeifCodedSizeCheck::Unopened;
  }
  return TChecker(source).Run(AReason);
}
