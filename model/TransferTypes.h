#pragma once
// What a transfer carries: the content kinds, one metadata object per item to transfer (made by
// the transfer factory, read by the transfer tasks), the playlists sent to iTunes, and the
// remembered state of earlier iTunes imports.
//
// The metadata objects refer to the model's content entities without owning them.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/EnumSet.h"
#include "model/ObjectList.h"

class TLyTrack;
class TLyPhotoAlbumItem;
class TLyRecording;
class TLyContact;
class TLyChat;
class TLyVoicemail;
class TLyNote;

enum TMediaType {
  mtUnknown,
  mtMusic,
  mtAudiobook,
  mtRingtone,
  mtMovie,
  mtPodcast,
  mtVoiceMemo,
  mtPhoto,
  mtFile,
  mtApplication,
  mtContact,
  mtChat,
  mtVoicemail,
  mtNote
};

// Bit n stands for the type with ordinal n.
using TMediaTypes = TLyEnumSet<TMediaType, uint16_t>;

class TTransferItemMetaData {
 public:
  virtual ~TTransferItemMetaData() = default;

  // The file to write on the computer.
  std::string TargetFilename;
  TMediaType MediaType = mtUnknown;
};

class TFileMetaData : public TTransferItemMetaData {
 public:
  // The path on the device or in the backup.
  std::string SourcePath;
  // A local copy, when there is one.
  std::string SourcePathLocal;
  // The part of the device's file system the path belongs to.
  std::string MountPoint;
  bool IsDirectory = false;
};

class TTrackMetaData : public TTransferItemMetaData {
 public:
  TLyTrack* TrackData = nullptr;
};

class TPhotoMetaData : public TTransferItemMetaData {
 public:
  TLyPhotoAlbumItem* PhotoData = nullptr;
};

class TRecordingMetaData : public TTransferItemMetaData {
 public:
  TLyRecording* RecordingData = nullptr;
};

class TContactMetaData : public TTransferItemMetaData {
 public:
  TLyContact* ContactData = nullptr;
};

class TChatMetaData : public TTransferItemMetaData {
 public:
  TLyChat* ChatData = nullptr;
};

class TVoicemailMetaData : public TTransferItemMetaData {
 public:
  TLyVoicemail* VoicemailData = nullptr;
};

class TNoteMetaData : public TTransferItemMetaData {
 public:
  TLyNote* NoteData = nullptr;
};

// One entry of a playlist sent to iTunes: one of the transfer's track items.
class TPlaylistItem {
 public:
  TTrackMetaData* Track = nullptr;  // not owned
};

// A playlist sent to iTunes; a folder has child playlists.
class TPlaylist {
 public:
  TPlaylist() = default;
  TPlaylist(const TPlaylist&) = delete;
  TPlaylist& operator=(const TPlaylist&) = delete;
  // The child playlists go first, then the items.
  ~TPlaylist() { fChildPlaylists.Clear(); }

  int64_t Id() const { return fId; }
  void SetId(int64_t AValue) { fId = AValue; }
  const std::string& Name() const { return fName; }
  void SetName(std::string AValue) { fName = std::move(AValue); }
  // Both lists own their objects.
  TLyObjectList<TPlaylistItem>& Items() { return fItems; }
  const TLyObjectList<TPlaylistItem>& Items() const { return fItems; }
  TLyObjectList<TPlaylist>& ChildPlaylists() { return fChildPlaylists; }
  const TLyObjectList<TPlaylist>& ChildPlaylists() const { return fChildPlaylists; }

 private:
  int64_t fId = 0;
  std::string fName;
  TLyObjectList<TPlaylistItem> fItems;
  TLyObjectList<TPlaylist> fChildPlaylists;
};

// A playlist that an iTunes import created or adopted.
class TImportediTunesPlaylist {
 public:
  TImportediTunesPlaylist(std::string AName, int64_t APersistentId)
      : fName(std::move(AName)), fPersistentId(APersistentId) {}

  const std::string& Name() const { return fName; }
  // iTunes's persistent identifier of the playlist.
  int64_t PersistentId() const { return fPersistentId; }

 private:
  std::string fName;
  int64_t fPersistentId;
};

// The playlists earlier iTunes imports created or adopted, in the order they were added, with an
// index by persistent identifier that refuses duplicates.
class TiTunesImportState {
 public:
  TiTunesImportState() = default;
  TiTunesImportState(const TiTunesImportState&) = delete;
  TiTunesImportState& operator=(const TiTunesImportState&) = delete;

  // Indexes the playlist, then appends it; the state owns it from then on. An identifier that is
  // already there raises EListError "Duplicates not allowed": nothing is added and the rejected
  // playlist is freed.
  void AddImportedPlaylist(std::unique_ptr<TImportediTunesPlaylist> AItem);
  bool ContainsImportedPlaylist(int64_t APersistentId) const;
  // The playlist, or nullptr.
  TImportediTunesPlaylist* GetImportedPlaylistsByPersistentId(int64_t AId) const;
  TImportediTunesPlaylist* ImportedPlaylistsByPersistentId(int64_t AId) const {
    return GetImportedPlaylistsByPersistentId(AId);
  }
  // By insertion position; EArgumentOutOfRangeException outside 0..Count-1.
  TImportediTunesPlaylist* GetImportedPlaylists(int AIndex) const;
  int ImportedPlaylistCount() const { return static_cast<int>(fImportedPlaylists.size()); }
  // Removes and frees the playlist with this identifier; nothing when there is none.
  void RemoveImportedPlaylist(int64_t APersistentId);
  void Clear();

 private:
  std::vector<std::unique_ptr<TImportediTunesPlaylist>> fImportedPlaylists;
  std::unordered_map<int64_t, TImportediTunesPlaylist*> fImportedPlaylistIndex;
};
