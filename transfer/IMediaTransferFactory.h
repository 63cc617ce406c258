#pragma once
// Turns a selection of device content into a transfer task, not yet started. Every operation
// takes the device, the log and the options store first and hands them to the task; the lists
// belong to the caller and are only read during the call (searchable lists give what passes
// their current filter, in their current order). The task's items refer to the device's
// entities, which must outlive the task.

#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "foundation/IOptionsPersist.h"
#include "model/LyContact.h"
#include "model/LyMusicDatabase.h"
#include "model/TransferTypes.h"
#include "transfer/IMediaTransferTasks.h"

class TLyDevice;
class ILyPathList;
class TLyPhotoAlbumItemList;
class TLyPhotoAlbumList;
class TLyRecordingList;
class TLyChatList;
class TLyVoicemailList;
class TLyNoteList;
class TLyPlaylistList;
class IiTunesTransferStatePersist;

inline constexpr char IID_IMediaTransferFactory[] = "{F05A906F-D22E-40F4-8BDA-C0CA8E418418}";

class IMediaTransferFactory {
 public:
  virtual ~IMediaTransferFactory() = default;

  // Files and folders of a file browser (or the discovered media files) to ATargetPath.
  virtual std::shared_ptr<ITransferFilesToPcTask> CreateTransferFilesToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, ILyPathList& ASourcePaths,
      const std::string& ATargetPath) = 0;

  // Photos and tracks. APathAll (may be empty) serves every kind; photos go to APathPhotos.
  // Either list may be null.
  virtual std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TMediaTypes AMediaTypes, const std::string& APathAll,
      const std::string& APathPhotos, TLyTrackRefList* ATracks, TLyPhotoAlbumItemList* AImages) = 0;

  // Every kind, each to its own folder. Any list may be null.
  virtual std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TMediaTypes AMediaTypes,
      const std::string& APathMusic, const std::string& APathPhotos, const std::string& APathVideos,
      const std::string& APathPodcasts, const std::string& APathAudioBooks, const std::string& APathRingtones,
      const std::string& APathVoiceMemos, const std::string& APathContacts, const std::string& APathChats,
      const std::string& APathVoicemails, const std::string& APathNotes, TLyTrackRefList* ATracks,
      TLyRecordingList* ARecordings, TLyPhotoAlbumList* AAlbums, TLyContactList* AContacts,
      TLyChatList* AChats, TLyVoicemailList* AVoicemails, TLyNoteList* ANotes) = 0;

  virtual std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyRecordingList& ARecordings) = 0;
  virtual std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyContactList& AContacts) = 0;
  // The same for a list that refers to the database's contacts (a group, or a selection).
  virtual std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyContactRefList& AContacts) = 0;
  virtual std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyChatList& AChats) = 0;
  virtual std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyVoicemailList& AVoicemails) = 0;
  virtual std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyNoteList& ANotes) = 0;

  // Tracks into iTunes: the tracks of ATracks, then those the playlists of APlaylists hold (the
  // master playlist and everything below it left out), each once; the playlists keep their tree.
  // Either list may be null. The tracks are first copied to APathAll.
  virtual std::shared_ptr<ITransferMediaToiTunesTask> CreateTransferMediaToiTunesTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TLyTrackRefList* ATracks, TLyPlaylistList* APlaylists,
      std::shared_ptr<IiTunesTransferStatePersist> AStatePersist, TMediaTypes AMediaTypes,
      const std::string& APathAll) = 0;
  // The same for a list that refers to some of the database's playlists (one shown playlist).
  virtual std::shared_ptr<ITransferMediaToiTunesTask> CreateTransferMediaToiTunesTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TLyTrackRefList* ATracks,
      TLyPlaylistRefList* APlaylists, std::shared_ptr<IiTunesTransferStatePersist> AStatePersist,
      TMediaTypes AMediaTypes, const std::string& APathAll) = 0;

  // Files of the device's backup (records with FullDevicePath set) to ATargetPath.
  virtual std::shared_ptr<IExtractFilesFromBackup> CreateExtractFilesFromBackupTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, ILyPathList& ASourcePaths,
      const std::string& ATargetPath) = 0;
};
