#include "readers/music/iTunesDb.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "foundation/BasicExceptions.h"
#include "platform/TextUtils.h"
#include "readers/music/PlaylistNesting.h"

// ---- the model --------------------------------------------------------------------------------

void TiTunesDb::ReserveTracks(std::size_t ACount) {
  fTracks.reserve(fTracks.size() + ACount);
  fTrackIndex.reserve(fTrackIndex.size() + ACount);
}

void TiTunesDb::AddTrack(TiTunesDbTrack&& ATrack) {
  const auto [it, added] = fTrackIndex.emplace(ATrack.TrackId, fTracks.size());
  if (!added) throw EiTunesDbFormatError(FormatText("The iTunesDB holds track %d twice", ATrack.TrackId));
  fTracks.push_back(std::move(ATrack));
}

const TiTunesDbTrack* TiTunesDb::FindTrack(int32_t ATrackId) const {
  const auto it = fTrackIndex.find(ATrackId);
  return it == fTrackIndex.end() ? nullptr : &fTracks[it->second];
}

TiTunesDbPlaylist& TiTunesDb::AddPlaylist(std::unique_ptr<TiTunesDbPlaylist> APlaylist) {
  const int64_t id = APlaylist->fId;
  if (fPlaylistById.count(id))
    throw EiTunesDbFormatError(
        FormatText("The iTunesDB holds playlist %lld twice", static_cast<long long>(id)));
  fPlaylists.push_back(std::move(APlaylist));
  fPlaylistById.emplace(id, fPlaylists.back().get());
  return *fPlaylists.back();
}

TiTunesDbPlaylist* TiTunesDb::FindPlaylist(int64_t AId) const {
  const auto it = fPlaylistById.find(AId);
  return it == fPlaylistById.end() ? nullptr : it->second;
}

void TiTunesDb::LinkPlaylists() {
  std::unordered_map<const TiTunesDbPlaylist*, uint32_t> index;
  index.reserve(fPlaylists.size());
  for (const auto& playlist : fPlaylists) index.emplace(playlist.get(), static_cast<uint32_t>(index.size()));
  std::vector<TPlaylistLink> links;
  for (const auto& playlist : fPlaylists) {
    const uint32_t parentIndex = index.at(playlist.get());
    for (const int64_t childId : playlist->fSubPlaylistIds) {
      TiTunesDbPlaylist* child = FindPlaylist(childId);
      if (!child) {
        // Devices keep rules about playlists they have since deleted: the rule makes no link,
        // and the rest of the library stays.
        fWarnings.push_back(FormatText(
            "The smart playlist %lld of the iTunesDB names playlist %lld, which is not there: that rule is left out",
            static_cast<long long>(playlist->fId), static_cast<long long>(childId)));
        continue;
      }
      links.push_back({index.at(child), parentIndex});
    }
  }
  const TPlaylistNesting nesting = NestPlaylistLinks(fPlaylists.size(), links);
  for (std::size_t i = 0; i < fPlaylists.size(); ++i) {
    TiTunesDbPlaylist& playlist = *fPlaylists[i];
    const uint32_t parent = nesting.Parents[i];
    playlist.fParent = parent == TPlaylistNesting::kNone ? nullptr : fPlaylists[parent].get();
    playlist.fParentId = playlist.fParent ? playlist.fParent->fId : 0;
    playlist.fSubPlaylists.clear();
  }
  for (const std::size_t kept : nesting.Kept)
    fPlaylists[links[kept].Parent]->fSubPlaylists.push_back(fPlaylists[links[kept].Child].get());
}

// ---- the walk ---------------------------------------------------------------------------------

namespace {

constexpr int64_t kTrackHeaderMinimum = 20;    // through the track id
constexpr int64_t kTrackHeaderExtended = 356;  // season, episode and artwork link included
// Room is made ahead for as many tracks as the file has bytes for at this size each, the shortest
// header devices write: a count the file cannot hold reserves no more than a few times its size.
constexpr int64_t kTrackBytesForReserve = 156;
constexpr int64_t kPlaylistItemBytes = 28;

}  // namespace

// The file's bytes with a position. Reads at offsets from a chunk's start; bytes past the end of
// the file read as zeros, as the binary readers do. Require and MoveTo are the bound on every
// count and length: the walk stops (EiTunesDbTruncated) as soon as the file ends before a byte
// it reads or steps over, so a count cannot run on over missing data and nothing invented for
// missing bytes is kept.
class TiTunesDbParser::TCursor {
 public:
  explicit TCursor(TBytes ABytes) : fBytes(std::move(ABytes)) {}

  int64_t Position() const { return fPosition; }
  int64_t Size() const { return fBytes.Size; }

  // The next ABytes bytes must be in the file.
  void Require(const char* AWhat, int64_t ABytes) const {
    if (ABytes > Size() - fPosition)
      throw EiTunesDbTruncated(FormatText(
          "The iTunesDB file is truncated: %s of %lld bytes expected at offset %lld, the file has %lld bytes",
          AWhat, static_cast<long long>(ABytes), static_cast<long long>(fPosition),
          static_cast<long long>(Size())));
  }
  // Steps to APosition, which must not lie past the end of the file.
  void MoveTo(int64_t APosition, const char* AWhat) {
    if (APosition > Size())
      throw EiTunesDbTruncated(
          FormatText("The iTunesDB file is truncated: %s ends at offset %lld, the file has %lld bytes", AWhat,
                     static_cast<long long>(APosition), static_cast<long long>(Size())));
    fPosition = APosition;
  }

  // Little-endian unless said otherwise; zero-filled past the end.
  uint64_t Bytes(int64_t AOffset, int ACount, bool ABigEndian = false) const {
    uint8_t buffer[8] = {};
    if (AOffset >= 0 && AOffset <= Size() - ACount) {
      std::memcpy(buffer, fBytes.Data + AOffset, static_cast<std::size_t>(ACount));  // one load, inlined
    } else if (AOffset >= 0 && AOffset < Size()) {
      const int64_t available = std::min<int64_t>(ACount, Size() - AOffset);
      std::memcpy(buffer, fBytes.Data + AOffset, static_cast<std::size_t>(available));
    }
    uint64_t value = 0;
    for (int i = 0; i < ACount; ++i) {
      const int shift = ABigEndian ? 8 * (ACount - 1 - i) : 8 * i;
      value |= static_cast<uint64_t>(buffer[i]) << shift;
    }
    return value;
  }
  uint32_t U32(int64_t AOffset) const { return static_cast<uint32_t>(Bytes(AOffset, 4)); }
  int32_t I32(int64_t AOffset) const { return static_cast<int32_t>(U32(AOffset)); }
  uint32_t U32BE(int64_t AOffset) const { return static_cast<uint32_t>(Bytes(AOffset, 4, true)); }

  // UTF-16LE text of ALength bytes (an odd last byte is dropped), bounded by the file.
  std::string Utf16(int64_t AOffset, int64_t ALength) const {
    if (ALength <= 0 || AOffset < 0 || AOffset >= Size()) return {};
    const int64_t available = std::min(ALength, Size() - AOffset);
    return platform::Text::Utf16LEBytesToUtf8(
        std::string_view(fBytes.Data + AOffset, static_cast<std::size_t>(available)));
  }

 private:
  TBytes fBytes;
  int64_t fPosition = 0;
};

TiTunesDbParser::TBytes::TBytes(TBytes&& AOther) noexcept
    : Data(AOther.Data),
      Size(AOther.Size),
      Buffer(std::move(AOther.Buffer)),
      Mapping(AOther.Mapping),
      MappingLength(AOther.MappingLength) {
  AOther.Data = nullptr;
  AOther.Size = 0;
  AOther.Mapping = nullptr;
  AOther.MappingLength = 0;
}

TiTunesDbParser::TBytes::~TBytes() {
  if (Mapping) ::munmap(Mapping, MappingLength);
}

// The rest of the stream, from its position. A file on the computer is mapped read-only (the
// loaders parse their own private copy, which nobody shortens meanwhile); any other stream is
// read into one buffer, its reported size setting the first allocation and a stream that holds
// more being read on in blocks. Either way nothing is allocated for bytes that are not there.
TiTunesDbParser::TBytes TiTunesDbParser::ReadAll(TStream& AStream) {
  TBytes bytes;
  const int64_t position = AStream.GetPosition();
  if (auto* file = dynamic_cast<TFileStream*>(&AStream)) {
    const int64_t size = file->GetSize();
    if (size > position) {
      void* mapping = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                             file->Handle(), 0);
      if (mapping != MAP_FAILED) {
        bytes.Mapping = mapping;
        bytes.MappingLength = static_cast<std::size_t>(size);
        bytes.Data = static_cast<const char*>(mapping) + position;
        bytes.Size = size - position;
        return bytes;
      }
    }
  }
  int64_t capacity = std::max<int64_t>(AStream.GetSize() - position, 0) + 1;
  bytes.Buffer.reset(
      new char[static_cast<std::size_t>(capacity)]);  // not zero-filled: every byte is read into
  for (;;) {
    const int64_t got = AStream.Read(bytes.Buffer.get() + bytes.Size, capacity - bytes.Size);
    if (got <= 0) break;
    bytes.Size += got;
    if (bytes.Size == capacity) {
      capacity *= 2;
      std::unique_ptr<char[]> larger(new char[static_cast<std::size_t>(capacity)]);
      std::memcpy(larger.get(), bytes.Buffer.get(), static_cast<std::size_t>(bytes.Size));
      bytes.Buffer = std::move(larger);
    }
  }
  bytes.Data = bytes.Buffer.get();
  return bytes;
}

TiTunesDbParser::TiTunesDbParser(std::unique_ptr<TBinaryStreamReader> AReader)
    : fEpoch(platform::DateTime::kMacEpoch), fReader(std::move(AReader)) {}

TiTunesDbParser::~TiTunesDbParser() = default;

TDateTime TiTunesDbParser::MacDate(uint32_t ASeconds) const {
  // Zero is a date never set, not the first moment of 1904.
  return ASeconds == 0 ? 0 : fEpoch + static_cast<double>(ASeconds) / 86400.0;
}

void TiTunesDbParser::Load(TiTunesDb& AData) {
  TCursor cursor(ReadAll(fReader->Stream()));
  try {
    LoadDatabase(cursor, AData);
  } catch (const EiTunesDbTruncated& e) {
    // Records are added only once read whole, so what is in AData now is exactly what the file
    // holds complete.
    AData.AddWarning(
        FormatText("%s; the %zu tracks and %zu playlists before that are loaded, the rest is left out",
                   e.what(), AData.Tracks().size(), AData.Playlists().size()));
  }
  AData.LinkPlaylists();
}

void TiTunesDbParser::LoadDatabase(TCursor& ACursor, TiTunesDb& AData) {
  ACursor.Require("the database header", 24);
  const int64_t start = ACursor.Position();
  const int64_t headerLength = ACursor.I32(start + 4);
  const int64_t totalLength = ACursor.I32(start + 8);
  const uint32_t dataSets = ACursor.U32(start + 20);
  ACursor.MoveTo(start + std::max<int64_t>(24, headerLength), "the database header");
  // Some writers count one data set fewer than they write (shuffles, whose playlists come
  // last): data sets that the header's total length still holds are read as well, as long as
  // they are data sets.
  const int64_t end = std::min(start + totalLength, ACursor.Size());
  for (uint32_t i = 0;; ++i) {
    if (i >= dataSets) {
      if (ACursor.Position() + 16 > end ||
          ACursor.Bytes(ACursor.Position(), 4, true) != 0x6D687364)  // "mhsd"
        break;
    }
    ACursor.Require("a data set", 16);
    const int64_t setStart = ACursor.Position();
    const int64_t setHeader = ACursor.I32(setStart + 4);
    const int64_t setTotal = ACursor.I32(setStart + 8);
    const int32_t type = ACursor.I32(setStart + 12);
    ACursor.MoveTo(setStart + std::max<int64_t>(16, setHeader), "a data set header");
    if (type == 1) {
      LoadTrackList(ACursor, AData);
    } else if (type == 2) {
      LoadPlaylistList(ACursor, AData);
    } else {
      ACursor.MoveTo(ACursor.Position() + std::max<int64_t>(0, setTotal - setHeader), "a data set");
    }
    // The next set begins where this one says it ends, unless its contents ran further or it
    // claims more than the file holds.
    if (setStart + setTotal > ACursor.Position() && setStart + setTotal <= end)
      ACursor.MoveTo(setStart + setTotal, "a data set");
  }
}

void TiTunesDbParser::LoadTrackList(TCursor& ACursor, TiTunesDb& AData) {
  ACursor.Require("the track list", 12);
  const int64_t start = ACursor.Position();
  const int64_t headerLength = ACursor.I32(start + 4);
  const uint32_t count = ACursor.U32(start + 8);
  ACursor.MoveTo(start + std::max<int64_t>(12, headerLength), "the track list header");
  AData.ReserveTracks(static_cast<std::size_t>(
      std::min<int64_t>(count, (ACursor.Size() - ACursor.Position()) / kTrackBytesForReserve)));
  for (uint32_t i = 0; i < count; ++i) LoadTrack(ACursor, AData);
}

void TiTunesDbParser::LoadTrack(TCursor& ACursor, TiTunesDb& AData) {
  ACursor.Require("a track", kTrackHeaderMinimum);
  const int64_t start = ACursor.Position();
  const int64_t headerLength = ACursor.I32(start + 4);
  if (headerLength < kTrackHeaderMinimum)
    throw EiTunesDbFormatError(FormatText("The iTunesDB track at offset %lld has a header of %lld bytes",
                                          static_cast<long long>(start),
                                          static_cast<long long>(headerLength)));
  ACursor.Require("a track header", headerLength);
  // Old files have shorter track headers: a field beyond the header is not there and stays 0,
  // instead of being read out of the data objects that follow.
  auto field = [&](int64_t AOffset, int ASize) -> uint64_t {
    return AOffset + ASize <= headerLength ? ACursor.Bytes(start + AOffset, ASize) : 0;
  };
  auto date = [&](int64_t AOffset) { return MacDate(static_cast<uint32_t>(field(AOffset, 4))); };

  TiTunesDbTrack track;
  const uint32_t dataObjects = static_cast<uint32_t>(field(12, 4));
  track.TrackId = static_cast<int32_t>(field(16, 4));
  track.IsPartOfACompilation = field(30, 1) != 0;
  track.Rating = static_cast<uint8_t>(field(31, 1));
  track.LastModified = date(32);
  track.FileSize = static_cast<uint32_t>(field(36, 4));
  track.TrackLength = static_cast<uint32_t>(field(40, 4));
  track.TrackNumber = static_cast<uint32_t>(field(44, 4));
  track.TotalTracks = static_cast<uint32_t>(field(48, 4));
  track.Year = static_cast<uint32_t>(field(52, 4));
  track.BitRate = static_cast<uint32_t>(field(56, 4));
  track.SampleRate = static_cast<uint32_t>(field(60, 4));
  track.VolumeAdjustment = static_cast<int32_t>(field(64, 4));
  track.PlayCount = static_cast<int32_t>(field(80, 4));
  track.LastPlayed = date(88);
  track.DiscNumber = static_cast<uint32_t>(field(92, 4));
  track.TotalDiscs = static_cast<uint32_t>(field(96, 4));
  track.DateAdded = date(104);
  track.DatabaseId = static_cast<int64_t>(field(112, 8));
  track.IsChecked = field(120, 1) != 0;
  track.Bpm = static_cast<uint16_t>(field(122, 2));
  track.SkipCount = static_cast<uint32_t>(field(156, 4));
  track.LastSkipped = date(160);
  track.HasArtwork = field(164, 1) != 0;
  track.IsPodcast = field(167, 1) != 0;
  track.IsVideoFile = field(177, 1) != 0;
  track.MediaType = static_cast<int32_t>(field(208, 4));
  if (headerLength >= kTrackHeaderExtended) {
    track.SeasonNumber = static_cast<uint32_t>(field(212, 4));
    track.EpisodeNumber = static_cast<uint32_t>(field(216, 4));
    track.ArtworkLinkId = static_cast<uint32_t>(field(352, 4));
  }
  ACursor.MoveTo(start + headerLength, "a track header");
  for (uint32_t i = 0; i < dataObjects; ++i) LoadTrackDataObject(ACursor, track);
  AData.AddTrack(std::move(track));
}

void TiTunesDbParser::LoadTrackDataObject(TCursor& ACursor, TiTunesDbTrack& ATrack) {
  ACursor.Require("a track data object", 16);
  const int64_t start = ACursor.Position();
  const int64_t total = ACursor.I32(start + 8);
  const int32_t type = ACursor.I32(start + 12);
  std::string* target = nullptr;
  switch (type) {
    case 0:
      break;  // read and dropped
    case 1:
      target = &ATrack.Title;
      break;
    case 2:
      target = &ATrack.Filename;
      break;
    case 3:
      target = &ATrack.Album;
      break;
    case 4:
      target = &ATrack.Artist;
      break;
    case 5:
      target = &ATrack.Genre;
      break;
    case 6:
      target = &ATrack.FileType;
      break;
    case 8:
      target = &ATrack.Comment;
      break;
    case 12:
      target = &ATrack.Composer;
      break;
    default:
      ACursor.MoveTo(start + 16 + std::max<int64_t>(0, total - 16), "a track data object");
      return;
  }
  ACursor.Require("a string data object", 40);
  const int64_t length = std::max<int64_t>(0, ACursor.I32(start + 28));
  // The string object ends with its text.
  ACursor.MoveTo(start + 40 + length, "a string data object");
  if (target) *target = ACursor.Utf16(start + 40, length);
}

void TiTunesDbParser::LoadPlaylistList(TCursor& ACursor, TiTunesDb& AData) {
  ACursor.Require("the playlist list", 12);
  const int64_t start = ACursor.Position();
  const int64_t headerLength = ACursor.I32(start + 4);
  const uint32_t count = ACursor.U32(start + 8);
  ACursor.MoveTo(start + std::max<int64_t>(12, headerLength), "the playlist list header");
  for (uint32_t i = 0; i < count; ++i) LoadPlaylist(ACursor, AData);
}

void TiTunesDbParser::LoadPlaylist(TCursor& ACursor, TiTunesDb& AData) {
  ACursor.Require("a playlist", 44);
  const int64_t start = ACursor.Position();
  const int64_t headerLength = ACursor.I32(start + 4);
  const uint32_t dataObjects = ACursor.U32(start + 12);
  const uint32_t items = ACursor.U32(start + 16);
  auto playlist = std::make_unique<TiTunesDbPlaylist>();
  playlist->fIsMaster = ACursor.Bytes(start + 20, 1) != 0;
  playlist->fDateCreated = MacDate(ACursor.U32(start + 24));
  playlist->fId = static_cast<int64_t>(ACursor.Bytes(start + 28, 8));
  playlist->fIsPodcast = ACursor.Bytes(start + 42, 2) != 0;
  ACursor.MoveTo(start + std::max<int64_t>(44, headerLength), "a playlist header");
  for (uint32_t i = 0; i < dataObjects; ++i) LoadPlaylistDataObject(ACursor, *playlist);
  playlist->fItems.reserve(static_cast<std::size_t>(
      std::min<int64_t>(items, (ACursor.Size() - ACursor.Position()) / kPlaylistItemBytes)));
  for (uint32_t i = 0; i < items; ++i) LoadPlaylistItem(ACursor, *playlist);
  TiTunesDbPlaylist& added = AData.AddPlaylist(std::move(playlist));
  if (added.fIsMaster) AData.SetMasterPlaylist(&added);  // a later master replaces an earlier one
}

void TiTunesDbParser::LoadPlaylistDataObject(TCursor& ACursor, TiTunesDbPlaylist& APlaylist) {
  ACursor.Require("a playlist data object", 16);
  const int64_t start = ACursor.Position();
  const int64_t total = ACursor.I32(start + 8);
  const int32_t type = ACursor.I32(start + 12);
  // A playlist with smart data is smart, whatever data objects follow the smart ones.
  if (type == 50 || type == 51) APlaylist.fIsSmart = true;
  if (type == 1) {
    const int64_t length = std::max<int64_t>(0, total - 40);
    ACursor.MoveTo(start + 40 + length, "the playlist title");
    APlaylist.fName = ACursor.Utf16(start + 40, length);
  } else if (type == 51) {
    ACursor.MoveTo(start + 24, "the smart playlist data");
    LoadSmartRules(ACursor, APlaylist);
  } else {
    ACursor.MoveTo(start + 16 + std::max<int64_t>(0, total - 16), "a playlist data object");
  }
}

void TiTunesDbParser::LoadSmartRules(TCursor& ACursor, TiTunesDbPlaylist& APlaylist) {
  ACursor.Require("the smart playlist rules", 136);
  const int64_t start = ACursor.Position();
  const uint32_t rules = ACursor.U32BE(start + 8);
  ACursor.MoveTo(start + 136, "the smart playlist rules");
  for (uint32_t i = 0; i < rules; ++i) {
    ACursor.Require("a smart playlist rule", 56);
    const int64_t ruleStart = ACursor.Position();
    const uint32_t fieldId = ACursor.U32BE(ruleStart);
    const int64_t dataLength = static_cast<int32_t>(ACursor.U32BE(ruleStart + 52));
    if (fieldId == 40) {
      // "Playlist is ...": the named playlist becomes a sub-playlist of this one.
      ACursor.Require("a smart playlist rule", 64);
      APlaylist.fSubPlaylistIds.push_back(static_cast<int64_t>(ACursor.Bytes(ruleStart + 56, 8, true)));
      ACursor.MoveTo(ruleStart + 64 + std::max<int64_t>(0, dataLength - 8), "a smart playlist rule");
    } else {
      ACursor.MoveTo(ruleStart + 56 + std::max<int64_t>(0, dataLength), "a smart playlist rule");
    }
  }
}

void TiTunesDbParser::LoadPlaylistItem(TCursor& ACursor, TiTunesDbPlaylist& APlaylist) {
  ACursor.Require("a playlist item", kPlaylistItemBytes);
  const int64_t start = ACursor.Position();
  const int64_t total = ACursor.I32(start + 8);
  APlaylist.fItems.push_back(ACursor.I32(start + 24));
  ACursor.MoveTo(start + kPlaylistItemBytes + std::max<int64_t>(0, total - kPlaylistItemBytes),
                 "a playlist item");
}
