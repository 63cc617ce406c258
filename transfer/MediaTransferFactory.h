/*
 * Declares the factory that turns a selection into a task behind its interface, with one overload
 * per selection shape: file paths, track and image lists, one list per content kind, a single list
 * of one kind, or tracks with a playlist tree. Every overload takes the device, the debug log and
 * the options store, which the task shares with the caller. The public static helpers turn device
 * lists into item lists and need no factory object. MakeToiTunesTask takes the track items by
 * value and the playlist tree as a unique_ptr, so the task built from them owns both.
 */
#pragma once
// The one place where a selection of device content becomes a transfer task: each operation
// makes the task's items (one per entity, with its content kind), creates the task, sets its
// folders and kinds, and returns it not yet started. The services a task needs besides the
// caller's (the tag extractor, the backup access) are resolved from the container when the task
// is made.

#include "foundation/ServiceContainer.h"
#include "transfer/IMediaTransferFactory.h"
#include "transfer/MediaTransfer.h"

// Forward declarations are enough here, because the helpers below take these types only by
// reference or pointer.
class TLyTrack;
class TLyPhotoAlbumItem;

class TMediaTransferFactory : public IMediaTransferFactory {
 public:
  // The container outlives every factory it builds.
  explicit TMediaTransferFactory(TServiceContainer& AContainer) : fContainer(AContainer) {}

  std::shared_ptr<ITransferFilesToPcTask> CreateTransferFilesToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, ILyPathList& ASourcePaths,
      const std::string& ATargetPath) override;
  // The selection lists come by pointer, with one target folder for photos and one for everything
  // else; AMediaTypes chooses which kinds a run copies.
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TMediaTypes AMediaTypes, const std::string& APathAll,
      const std::string& APathPhotos, TLyTrackRefList* ATracks, TLyPhotoAlbumItemList* AImages) override;
  // The full form takes one target folder and one source list for each content kind.
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TMediaTypes AMediaTypes,
      const std::string& APathMusic, const std::string& APathPhotos, const std::string& APathVideos,
      const std::string& APathPodcasts, const std::string& APathAudioBooks, const std::string& APathRingtones,
      const std::string& APathVoiceMemos, const std::string& APathContacts, const std::string& APathChats,
      const std::string& APathVoicemails, const std::string& APathNotes, TLyTrackRefList* ATracks,
      TLyRecordingList* ARecordings, TLyPhotoAlbumList* AAlbums, TLyContactList* AContacts,
      TLyChatList* AChats, TLyVoicemailList* AVoicemails, TLyNoteList* ANotes) override;
  // Single-kind forms take one target folder and one list by reference, so they need no
  // AMediaTypes argument.
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyRecordingList& ARecordings) override;
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyContactList& AContacts) override;
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyContactRefList& AContacts) override;
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyChatList& AChats) override;
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyVoicemailList& AVoicemails) override;
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
      TLyNoteList& ANotes) override;
  // The two iTunes forms differ only in whether the playlists come as a list or a reference list;
  // AStatePersist is handed to the task.
  std::shared_ptr<ITransferMediaToiTunesTask> CreateTransferMediaToiTunesTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TLyTrackRefList* ATracks, TLyPlaylistList* APlaylists,
      std::shared_ptr<IiTunesTransferStatePersist> AStatePersist, TMediaTypes AMediaTypes,
      const std::string& APathAll) override;
  std::shared_ptr<ITransferMediaToiTunesTask> CreateTransferMediaToiTunesTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TLyTrackRefList* ATracks,
      TLyPlaylistRefList* APlaylists, std::shared_ptr<IiTunesTransferStatePersist> AStatePersist,
      TMediaTypes AMediaTypes, const std::string& APathAll) override;
  // The task this returns raises an error for each file if it holds no backup access, instead of
  // failing when it is built.
  std::shared_ptr<IExtractFilesFromBackup> CreateExtractFilesFromBackupTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, ILyPathList& ASourcePaths,
      const std::string& ATargetPath) override;

  // The content kind of a track kind; mtUnknown for kinds that are not transferred.
  static TMediaType MediaTypeOfTrack(const TLyTrack& ATrack);
  // One item per track of a known kind, in list order.
  static TMetaDataList<TTrackMetaData> LoadTrackCollection(const TLyTrackRefList& ATracks);
  // The caller owns the returned item.
  static std::unique_ptr<TPhotoMetaData> MakeImageItem(TLyPhotoAlbumItem* AItem);
  // The paths come through a non-const reference to an ILyPathList.
  static TMetaDataList<TFileMetaData> LoadSourcePathCollection(ILyPathList& APaths);
  // The tracks and the playlist tree of an import into iTunes (each track once).
  static void LoadTrackAndPlaylistCollections(TLyTrackRefList* ATracks, TLyPlaylistList* APlaylists,
                                              TMetaDataList<TTrackMetaData>& ATrackItems,
                                              TLyObjectList<TPlaylist>& APlaylistItems);
  // Same as the overload above, for playlists given as a reference list.
  static void LoadTrackAndPlaylistCollections(TLyTrackRefList* ATracks, TLyPlaylistRefList* APlaylists,
                                              TMetaDataList<TTrackMetaData>& ATrackItems,
                                              TLyObjectList<TPlaylist>& APlaylistItems);

 protected:
  // Being a reference, this member makes the factory non-assignable, and it binds to one container
  // for the factory's whole life.
  TServiceContainer& fContainer;

 private:
  // Takes ownership of the track items and the playlist tree.
  std::shared_ptr<ITransferMediaToiTunesTask> MakeToiTunesTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TMetaDataList<TTrackMetaData> ATracks,
      std::unique_ptr<TLyObjectList<TPlaylist>> APlaylists,
      std::shared_ptr<IiTunesTransferStatePersist> AStatePersist, TMediaTypes AMediaTypes,
      const std::string& APathAll);
};
