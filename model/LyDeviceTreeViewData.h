#pragma once
// The payloads of the device tree's nodes: each says which device a node belongs to and which
// model object it stands for. The tree tells nodes apart by the payload's class and reads the
// model objects from it when a node is expanded or selected.
//
// A payload lives exactly as long as its node, which owns it. Payloads never free the model
// objects they refer to (only a folder payload's own file list), so a node must not outlive the
// device content it shows: the tree drops a device's nodes when the device goes or is
// re-initialised.

#include <memory>

#include "model/LyMusicDatabase.h"
#include "model/LyPathInfo.h"

class TLyDevice;
class TLyPhotoAlbum;
class TLyContactGroup;
class TLyChatList;
class TLyVoicemailList;
class TLyNoteList;
class TLyRecordingList;

// The base of every payload: the device, not owned.
class TTreeViewItemCustomLyDeviceData {
 public:
  explicit TTreeViewItemCustomLyDeviceData(TLyDevice* ADevice) : fDevice(ADevice) {}
  TTreeViewItemCustomLyDeviceData(const TTreeViewItemCustomLyDeviceData&) = delete;
  TTreeViewItemCustomLyDeviceData& operator=(const TTreeViewItemCustomLyDeviceData&) = delete;
  virtual ~TTreeViewItemCustomLyDeviceData() = default;

  TLyDevice* Device() const { return fDevice; }

 private:
  TLyDevice* fDevice;
};

// Payloads whose class alone says what the node is.

// The device.
class TTreeViewItemLyDeviceData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The child put under a node whose children are made when it is expanded.
class TTreeViewItemLyDataPlaceholder : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The applications root.
class TTreeViewItemLyAppsRootData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The media library root.
class TTreeViewItemLyMediaLibraryRootData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The playlists folder of the media library.
class TTreeViewItemLyMediaLibraryPlaylistsData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The photos root.
class TTreeViewItemLyPhotoRootData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The photo albums folder.
class TTreeViewItemLyPhotoAlbumsData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The contacts root.
class TTreeViewItemLyContactsRootData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The messages root.
class TTreeViewItemLyChatsRootData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The voicemail root.
class TTreeViewItemLyVoicemailRootData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The notes root.
class TTreeViewItemLyNotesRootData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// The voice recordings root.
class TTreeViewItemLyRecordingsRootData : public TTreeViewItemCustomLyDeviceData {
 public:
  using TTreeViewItemCustomLyDeviceData::TTreeViewItemCustomLyDeviceData;
};

// A playlist, or one kind of media shown through the master playlist. The view shows the
// playlist's entries narrowed to TrackKinds (empty: every kind).
class TTreeViewItemLyMediaLibraryPlaylistData : public TTreeViewItemCustomLyDeviceData {
 public:
  TTreeViewItemLyMediaLibraryPlaylistData(TLyDevice* ADevice, TLyPlaylist* APlaylist,
                                          TLyTrackKinds ATrackKinds)
      : TTreeViewItemCustomLyDeviceData(ADevice), fTrackKinds(ATrackKinds), fPlaylist(APlaylist) {}

  TLyTrackKinds TrackKinds() const { return fTrackKinds; }
  TLyPlaylist* Playlist() const { return fPlaylist; }

 private:
  TLyTrackKinds fTrackKinds;
  TLyPlaylist* fPlaylist;  // not owned
};

// A folder of the device's file system: an own copy of its record, and the folder's files,
// which the payload owns (empty until the tree lists the folder).
class TTreeViewItemLyPathData : public TTreeViewItemCustomLyDeviceData {
 public:
  TTreeViewItemLyPathData(TLyDevice* ADevice, const TLyPathInfo& APathInfo)
      : TTreeViewItemCustomLyDeviceData(ADevice),
        fPathInfo(APathInfo),
        fFiles(std::make_unique<TLyPathInfoList>()) {}

  const TLyPathInfo& PathInfo() const { return fPathInfo; }
  // The folder's record as read when it was listed (the node may be made before it is read).
  void SetPathInfo(const TLyPathInfo& APathInfo) { fPathInfo = APathInfo; }
  TLyPathInfoList& Files() { return *fFiles; }
  const TLyPathInfoList& Files() const { return *fFiles; }
  // Whether the folder's listing has come: until then its record and files are not known.
  bool Listed() const { return fListed; }
  void SetListed() { fListed = true; }

 private:
  TLyPathInfo fPathInfo;
  std::unique_ptr<TLyPathInfoList> fFiles;
  bool fListed = false;
};

// A folder of the device backup or of an application's backup container. The device's
// navigator tree owns the node.
class TTreeViewItemLyBackupPathData : public TTreeViewItemCustomLyDeviceData {
 public:
  TTreeViewItemLyBackupPathData(TLyDevice* ADevice, TLyBackupPathInfoNavigatorNode* ANavigator)
      : TTreeViewItemCustomLyDeviceData(ADevice), fNavigator(ANavigator) {}

  TLyBackupPathInfoNavigatorNode* Navigator() const { return fNavigator; }

 private:
  TLyBackupPathInfoNavigatorNode* fNavigator;  // not owned
};

class TTreeViewItemLyPhotoAlbumData : public TTreeViewItemCustomLyDeviceData {
 public:
  TTreeViewItemLyPhotoAlbumData(TLyDevice* ADevice, TLyPhotoAlbum* APhotoAlbum)
      : TTreeViewItemCustomLyDeviceData(ADevice), fPhotoAlbum(APhotoAlbum) {}

  TLyPhotoAlbum* PhotoAlbum() const { return fPhotoAlbum; }

 private:
  TLyPhotoAlbum* fPhotoAlbum;  // not owned
};

class TTreeViewItemLyContactsGroupData : public TTreeViewItemCustomLyDeviceData {
 public:
  TTreeViewItemLyContactsGroupData(TLyDevice* ADevice, TLyContactGroup* AGroup)
      : TTreeViewItemCustomLyDeviceData(ADevice), fGroup(AGroup) {}

  TLyContactGroup* Group() const { return fGroup; }

 private:
  TLyContactGroup* fGroup;  // not owned
};

// The conversation list.
class TTreeViewItemLyChatsData : public TTreeViewItemCustomLyDeviceData {
 public:
  TTreeViewItemLyChatsData(TLyDevice* ADevice, TLyChatList* AChats)
      : TTreeViewItemCustomLyDeviceData(ADevice), fChats(AChats) {}

  TLyChatList* Chats() const { return fChats; }

 private:
  TLyChatList* fChats;  // not owned
};

class TTreeViewItemLyVoicemailData : public TTreeViewItemCustomLyDeviceData {
 public:
  TTreeViewItemLyVoicemailData(TLyDevice* ADevice, TLyVoicemailList* AVoicemails)
      : TTreeViewItemCustomLyDeviceData(ADevice), fVoicemails(AVoicemails) {}

  TLyVoicemailList* Voicemails() const { return fVoicemails; }

 private:
  TLyVoicemailList* fVoicemails;  // not owned
};

class TTreeViewItemLyNotesData : public TTreeViewItemCustomLyDeviceData {
 public:
  TTreeViewItemLyNotesData(TLyDevice* ADevice, TLyNoteList* ANotes)
      : TTreeViewItemCustomLyDeviceData(ADevice), fNotes(ANotes) {}

  TLyNoteList* Notes() const { return fNotes; }

 private:
  TLyNoteList* fNotes;  // not owned
};

class TTreeViewItemLyRecordingsData : public TTreeViewItemCustomLyDeviceData {
 public:
  TTreeViewItemLyRecordingsData(TLyDevice* ADevice, TLyRecordingList* ARecordings)
      : TTreeViewItemCustomLyDeviceData(ADevice), fRecordings(ARecordings) {}

  TLyRecordingList* Recordings() const { return fRecordings; }

 private:
  TLyRecordingList* fRecordings;  // not owned
};
