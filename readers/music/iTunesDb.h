#pragma once
// The binary iTunesDB file of older devices, read into plain records: its tracks and its
// playlists, with the sub-playlists that smart playlists name.
//
// The file is untrusted. Every count and length in it is bounded by the bytes the file still
// holds: a count that runs past the end of the file, or a chunk too short for its own fixed
// fields, ends the parse with EiTunesDbFormatError instead of looping over zeros or allocating
// for data that is not there. The parse holds the file's bytes once, nothing more.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/BinaryStreamReader.h"
#include "platform/DateTimeUtils.h"

// A file that cannot be an iTunesDB.
class EiTunesDbFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file ends where more data must follow. The parser keeps what came before.
class EiTunesDbTruncated : public EiTunesDbFormatError {
 public:
  using EiTunesDbFormatError::EiTunesDbFormatError;
};

// One track; all zero or empty until read.
struct TiTunesDbTrack {
  int32_t TrackId = 0;
  bool IsPartOfACompilation = false;
  uint8_t Rating = 0;
  TDateTime LastModified = 0;
  uint32_t FileSize = 0;
  uint32_t TrackLength = 0;  // milliseconds
  uint32_t TrackNumber = 0;
  uint32_t TotalTracks = 0;
  uint32_t Year = 0;
  uint32_t BitRate = 0;
  uint32_t SampleRate = 0;  // the stored value
  int32_t VolumeAdjustment = 0;
  int32_t PlayCount = 0;
  TDateTime LastPlayed = 0;
  uint32_t DiscNumber = 0;
  uint32_t TotalDiscs = 0;
  TDateTime DateAdded = 0;
  int64_t DatabaseId = 0;
  bool IsChecked = false;
  uint16_t Bpm = 0;
  uint32_t SkipCount = 0;
  TDateTime LastSkipped = 0;
  bool HasArtwork = false;
  bool IsPodcast = false;
  bool IsVideoFile = false;
  int32_t MediaType = 0;
  uint32_t SeasonNumber = 0;
  uint32_t EpisodeNumber = 0;
  uint32_t ArtworkLinkId = 0;
  std::string Title;
  std::string Filename;  // the location in the device's own notation (":iPod_Control:Music:...")
  std::string Album;
  std::string Artist;
  std::string Genre;
  std::string FileType;
  std::string Comment;
  std::string Composer;
};

class TiTunesDbPlaylist {
 public:
  int64_t fId = 0;
  int64_t fParentId = 0;
  std::string fName;
  TDateTime fDateCreated = 0;
  bool fIsPodcast = false;
  bool fIsSmart = false;
  bool fIsMaster = false;
  std::vector<int32_t> fItems;                    // track ids, in file order
  std::vector<int64_t> fSubPlaylistIds;           // from the smart rules, in file order
  std::vector<TiTunesDbPlaylist*> fSubPlaylists;  // not owned
  // The playlist whose rules named this one (fParentId is its id); absent at top level.
  TiTunesDbPlaylist* fParent = nullptr;
};

class TiTunesDb {
 public:
  // Raises EiTunesDbFormatError for a track id that is already there.
  void AddTrack(TiTunesDbTrack&& ATrack);
  // Room for ACount more tracks without moving the ones there.
  void ReserveTracks(std::size_t ACount);
  // Raises EiTunesDbFormatError for a playlist id that is already there.
  TiTunesDbPlaylist& AddPlaylist(std::unique_ptr<TiTunesDbPlaylist> APlaylist);

  // Gives every playlist named by a smart playlist's rules that playlist as parent: the last rule
  // that names it, unless that closes a cycle (then the cycle's last rule makes no link). A rule
  // that names a playlist that is not there makes no link and adds a warning. Sets every
  // playlist's parent and sub-playlists anew from the rules, so the two always agree.
  void LinkPlaylists();
  // What the file holds that was left out, one line each, for the log.
  const std::vector<std::string>& Warnings() const noexcept { return fWarnings; }
  void AddWarning(std::string AText) { fWarnings.push_back(std::move(AText)); }

  // In file order.
  const std::vector<TiTunesDbTrack>& Tracks() const noexcept { return fTracks; }
  const TiTunesDbTrack* FindTrack(int32_t ATrackId) const;
  const std::vector<std::unique_ptr<TiTunesDbPlaylist>>& Playlists() const noexcept { return fPlaylists; }
  TiTunesDbPlaylist* FindPlaylist(int64_t AId) const;
  TiTunesDbPlaylist* MasterPlaylist() const noexcept { return fMasterPlaylist; }
  void SetMasterPlaylist(TiTunesDbPlaylist* APlaylist) noexcept { fMasterPlaylist = APlaylist; }

 private:
  std::vector<TiTunesDbTrack> fTracks;
  std::unordered_map<int32_t, std::size_t> fTrackIndex;
  std::vector<std::unique_ptr<TiTunesDbPlaylist>> fPlaylists;
  std::unordered_map<int64_t, TiTunesDbPlaylist*> fPlaylistById;
  TiTunesDbPlaylist* fMasterPlaylist = nullptr;
  std::vector<std::string> fWarnings;
};

class TiTunesDbParser {
 public:
  // Takes the reader, which owns the file stream.
  explicit TiTunesDbParser(std::unique_ptr<TBinaryStreamReader> AReader);
  ~TiTunesDbParser();
  TiTunesDbParser(const TiTunesDbParser&) = delete;
  TiTunesDbParser& operator=(const TiTunesDbParser&) = delete;

  // The whole file into AData, then LinkPlaylists. A file cut short keeps the tracks and
  // playlists that are whole before the cut; the one the cut falls in and all after it are
  // left out, and one warning says where the file ended.
  void Load(TiTunesDb& AData);

 private:
  class TCursor;
  // The file's bytes: a read-only mapping of a file on the computer, or a copy in memory.
  struct TBytes {
    TBytes() = default;
    TBytes(TBytes&& AOther) noexcept;
    TBytes& operator=(TBytes&&) = delete;
    ~TBytes();
    const char* Data = nullptr;
    int64_t Size = 0;
    std::unique_ptr<char[]> Buffer;
    void* Mapping = nullptr;
    std::size_t MappingLength = 0;
  };
  static TBytes ReadAll(TStream& AStream);
  // A stored date (seconds since 1904); 0 for a date never set.
  TDateTime MacDate(uint32_t ASeconds) const;

  void LoadDatabase(TCursor& ACursor, TiTunesDb& AData);
  void LoadTrackList(TCursor& ACursor, TiTunesDb& AData);
  void LoadTrack(TCursor& ACursor, TiTunesDb& AData);
  void LoadTrackDataObject(TCursor& ACursor, TiTunesDbTrack& ATrack);
  void LoadPlaylistList(TCursor& ACursor, TiTunesDb& AData);
  void LoadPlaylist(TCursor& ACursor, TiTunesDb& AData);
  void LoadPlaylistDataObject(TCursor& ACursor, TiTunesDbPlaylist& APlaylist);
  void LoadSmartRules(TCursor& ACursor, TiTunesDbPlaylist& APlaylist);
  void LoadPlaylistItem(TCursor& ACursor, TiTunesDbPlaylist& APlaylist);

  TDateTime fEpoch;
  std::unique_ptr<TBinaryStreamReader> fReader;
};
