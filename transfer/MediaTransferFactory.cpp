/*
 * Builds transfer tasks from the device's lists. Each list entry becomes a metadata item that
 * records its media kind and points at the device object. The items are gathered into the lists a
 * task takes, the task is constructed, and then its target folders and the kinds it transfers are
 * set, before anyone starts it. MediaTypeOfTrack sorts tracks into kinds, and tracks whose kind is
 * unknown are dropped; photo-library entries become photos or movies by their image type. For the
 * iTunes import, a collector gives each track one item, which every playlist naming that track
 * shares.
 */
#include "transfer/MediaTransferFactory.h"

#include <map>
#include <set>

#include "device/IAppleMobileDeviceBackupFileAccess.h"
#include "model/IMediaFileExtractors.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyMusicDatabase.h"
#include "model/LyNote.h"
#include "model/LyPathInfo.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "transfer/TransferFilesToPC.h"
#include "transfer/TransferMediaToPC.h"
#include "transfer/TransferMediaToiTunes.h"

namespace {

// One maker serves every kind: AField is the pointer to the item's device field, for example
// &TTrackMetaData::TrackData, and the entity pointer is stored there as given.
template <class TMeta, class TEntity>
std::unique_ptr<TMeta> MakeItem(TEntity* AEntity, TMediaType AType, TEntity* TMeta::*AField) {
  auto item = std::make_unique<TMeta>();
  item->MediaType = AType;
  (*item).*AField = AEntity;
  return item;
}

// Every list the factory reads gives its entries through GetCount and GetItems; the searchable
// ones give those that pass their current filter, in their current order.
template <class TMeta, class TList, class TEntity>
TMetaDataList<TMeta> LoadCollection(const TList& AList, TMediaType AType, TEntity* TMeta::*AField) {
  // Each entry gives one item, in list order; unlike the track loader, nothing is dropped, so the
  // item count equals GetCount.
  TMetaDataList<TMeta> items;
  items.reserve(static_cast<size_t>(AList.GetCount()));
  for (int i = 0; i < AList.GetCount(); ++i)
    items.push_back(MakeItem<TMeta>(AList.GetItems(i), AType, AField));
  return items;
}

// The single place the to-PC task is built. The tag extractor may be null (single-kind tasks pass
// none), and AOverride is handed on as the task's path override.
std::shared_ptr<TTransferMediaToPC> MakeMediaTask(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                                                  std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                                  std::shared_ptr<IMediaFileTagExtractor> AExtractor,
                                                  TMediaTransferLists ALists, const std::string& AOverride) {
  return std::make_shared<TTransferMediaToPC>(ADevice, std::move(ADebugLog), std::move(AOptionsPersist),
                                              std::move(AExtractor), std::move(ALists), AOverride);
}

// A task that copies the entries of one list of one kind to ATargetPath: AListField is where
// the task takes them, APathField the folder it writes that kind to.
template <class TMeta, class TList, class TEntity>
std::shared_ptr<ITransferMediaToPcTask> MakeSingleKindTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath, const TList& AList,
    TMediaType AType, TEntity* TMeta::*AField, TMetaDataList<TMeta> TMediaTransferLists::*AListField,
    std::string TTransferMediaToPC::*APathField) {
  // Only the list named by AListField is filled; every other list stays empty. For contacts, for
  // example, AListField is &TMediaTransferLists::Contacts and APathField is
  // &TTransferMediaToPC::fPathContacts, so only fPathContacts is set and fMediaTypes holds just
  // mtContact. No tag extractor and an empty override are passed.
  TMediaTransferLists lists;
  lists.*AListField = LoadCollection(AList, AType, AField);
  auto task =
      MakeMediaTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), nullptr, std::move(lists), {});
  (*task).*APathField = ATargetPath;
  task->fMediaTypes = {AType};
  return task;
}

}  // namespace

// Tracks of unknown kind and iTunes U tracks count as music; music videos and TV shows count as
// movies; video podcasts count as podcasts. Any kind not listed gives mtUnknown, which every
// loader here reads as "not transferred".
TMediaType TMediaTransferFactory::MediaTypeOfTrack(const TLyTrack& ATrack) {
  switch (ATrack.Kind()) {
    case tkUnknown:
    case tkMusic:
    case tkiTunesU:
      return mtMusic;
    case tkAudioBook:
      return mtAudiobook;
    case tkMovie:
    case tkMusicVideo:
    case tkTvShow:
      return mtMovie;
    case tkPodcast:
    case tkVideoPodcast:
      return mtPodcast;
    case tkRingtone:
      return mtRingtone;
    case tkVoiceMemo:
      return mtVoiceMemo;
    default:
      return mtUnknown;
  }
}

TMetaDataList<TTrackMetaData> TMediaTransferFactory::LoadTrackCollection(const TLyTrackRefList& ATracks) {
  // There is no reserve, because how many tracks survive the kind check is not known beforehand;
  // the kept tracks stay in list order.
  TMetaDataList<TTrackMetaData> items;
  for (int i = 0; i < ATracks.GetCount(); ++i) {
    TLyTrack* track = ATracks.GetItems(i);
    const TMediaType type = MediaTypeOfTrack(*track);
    if (type != mtUnknown) items.push_back(MakeItem<TTrackMetaData>(track, type, &TTrackMetaData::TrackData));
  }
  return items;
}

// An entry with no image is treated as a photo; only an image of type itVideo makes the item
// mtMovie.
std::unique_ptr<TPhotoMetaData> TMediaTransferFactory::MakeImageItem(TLyPhotoAlbumItem* AItem) {
  const bool video = AItem->Image() && AItem->Image()->GetImageType() == itVideo;
  return MakeItem<TPhotoMetaData>(AItem, video ? mtMovie : mtPhoto, &TPhotoMetaData::PhotoData);
}

TMetaDataList<TFileMetaData> TMediaTransferFactory::LoadSourcePathCollection(ILyPathList& APaths) {
  TMetaDataList<TFileMetaData> items;
  const int32_t count = APaths.GetPathInfoCount();
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TLyPathInfo info = APaths.GetPathInfo(i);
    auto item = std::make_unique<TFileMetaData>();
    // When the entry has a device path, that path is the source and the local full path is kept
    // beside it in SourcePathLocal. Otherwise FullPath becomes the only source and SourcePathLocal
    // keeps its default.
    if (!info.FullDevicePath.empty()) {
      item->SourcePath = info.FullDevicePath;
      item->SourcePathLocal = info.FullPath;
    } else {
      item->SourcePath = info.FullPath;
    }
    item->MountPoint = info.MountPoint;
    // Folders become items too, flagged by IsDirectory, and every item is typed mtFile whether it
    // is a folder or a file.
    item->IsDirectory = info.IsDirectory;
    item->MediaType = mtFile;
    items.push_back(std::move(item));
  }
  return items;
}

std::shared_ptr<ITransferFilesToPcTask> TMediaTransferFactory::CreateTransferFilesToPcTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, ILyPathList& ASourcePaths,
    const std::string& ATargetPath) {
  // An empty override is passed, and the chosen folder goes to fPathFiles alone; mtFile is the
  // only kind.
  auto task = std::make_shared<TTransferFilesToPC>(ADevice, std::move(ADebugLog), std::move(AOptionsPersist),
                                                   LoadSourcePathCollection(ASourcePaths), std::string());
  task->fPathFiles = ATargetPath;
  task->fMediaTypes = {mtFile};
  return task;
}

namespace {

// Builds the import's items: one per track (by identifier), and the playlists with their items.
class TImportCollector {
 public:
  // The collector appends to the caller's list, so the items outlive it. fIndex keys items by the
  // track id written as decimal text. A track reached from the track list and again from two
  // playlists therefore gets one item, and both playlist entries point at it.
  explicit TImportCollector(TMetaDataList<TTrackMetaData>& ATrackItems) : fTrackItems(ATrackItems) {}

  // The item of ATrack, made on first sight; null for a track of a kind not transferred.
  TTrackMetaData* ItemOf(TLyTrack* ATrack) {
    const std::string key = std::to_string(ATrack->Id());
    if (auto it = fIndex.find(key); it != fIndex.end()) return it->second;
    const TMediaType type = TMediaTransferFactory::MediaTypeOfTrack(*ATrack);
    // A track of unknown kind is never indexed, so each later sighting checks its kind again and
    // again returns null.
    if (type == mtUnknown) return nullptr;
    auto item = std::make_unique<TTrackMetaData>();
    item->MediaType = type;
    item->TrackData = ATrack;
    TTrackMetaData* result = item.get();
    fTrackItems.push_back(std::move(item));
    fIndex.emplace(key, result);
    return result;
  }

  // Adds the playlists of AList to AOutput. The folder relation comes from the device: a
  // playlist already on the path from the top (a cycle) is not entered again.
  // The database's playlist list, or a folder's sub-playlists.
  template <class TList>
  void AddPlaylists(const TList& AList, TLyObjectList<TPlaylist>& AOutput) {
    // Null entries and the master playlist are skipped. fPath holds only the playlists on the
    // current descent from the top: a playlist is added before its children are walked and removed
    // after. So a playlist placed in two different folders is added under each, but in A → B → A
    // the inner A is not entered again.
    for (int i = 0; i < AList.GetCount(); ++i) {
      TLyPlaylist* source = AList.GetItems(i);
      if (!source || source->IsMaster() || fPath.count(source)) continue;
      auto playlist = std::make_unique<TPlaylist>();
      playlist->SetId(source->Id());
      playlist->SetName(source->Name());
      if (TLyPlaylistItemList* items = source->Items()) {
        for (int j = 0; j < items->GetCount(); ++j) {
          // Entries with no track, or whose track has an unknown kind, are left out. The playlist
          // itself is still added, even when nothing in it remains.
          TLyTrack* track = items->GetItems(j) ? items->GetItems(j)->Track() : nullptr;
          if (!track) continue;
          TTrackMetaData* item = ItemOf(track);
          if (!item) continue;
          auto entry = std::make_unique<TPlaylistItem>();
          entry->Track = item;
          playlist->Items().Add(std::move(entry));
        }
      }
      // The pointer is taken before the move, so the children can later be added to this
      // playlist's ChildPlaylists.
      TPlaylist* added = playlist.get();
      AOutput.Add(std::move(playlist));
      // Recursion happens only when there are children, so fPath changes only around a real
      // descent.
      if (TLyPlaylistRefList* children = source->SubPlaylists(); children && children->GetCount() > 0) {
        fPath.insert(source);
        AddPlaylists(*children, added->ChildPlaylists());
        fPath.erase(source);
      }
    }
  }

 private:
  TMetaDataList<TTrackMetaData>& fTrackItems;
  std::map<std::string, TTrackMetaData*> fIndex;
  std::set<const TLyPlaylist*> fPath;
};

}  // namespace

namespace {

template <class TList>
void CollectForImport(TLyTrackRefList* ATracks, TList* APlaylists, TMetaDataList<TTrackMetaData>& ATrackItems,
                      TLyObjectList<TPlaylist>& APlaylistItems) {
  // The track list is walked first, so items follow its order, and tracks found only through
  // playlists are appended after it. Either list may be null.
  TImportCollector collector(ATrackItems);
  if (ATracks)
    for (int i = 0; i < ATracks->GetCount(); ++i)
      if (TLyTrack* track = ATracks->GetItems(i)) collector.ItemOf(track);
  if (APlaylists) collector.AddPlaylists(*APlaylists, APlaylistItems);
}

}  // namespace

void TMediaTransferFactory::LoadTrackAndPlaylistCollections(TLyTrackRefList* ATracks,
                                                            TLyPlaylistList* APlaylists,
                                                            TMetaDataList<TTrackMetaData>& ATrackItems,
                                                            TLyObjectList<TPlaylist>& APlaylistItems) {
  // Both overloads forward to the same template; they differ only in the type of playlist list
  // they take.
  CollectForImport(ATracks, APlaylists, ATrackItems, APlaylistItems);
}

void TMediaTransferFactory::LoadTrackAndPlaylistCollections(TLyTrackRefList* ATracks,
                                                            TLyPlaylistRefList* APlaylists,
                                                            TMetaDataList<TTrackMetaData>& ATrackItems,
                                                            TLyObjectList<TPlaylist>& APlaylistItems) {
  CollectForImport(ATracks, APlaylists, ATrackItems, APlaylistItems);
}

// The tag extractor comes from the container, and APathAll is handed to the task's constructor.
// The kinds are set after construction, just as the to-PC tasks do.
std::shared_ptr<ITransferMediaToiTunesTask> TMediaTransferFactory::MakeToiTunesTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, TMetaDataList<TTrackMetaData> ATracks,
    std::unique_ptr<TLyObjectList<TPlaylist>> APlaylists,
    std::shared_ptr<IiTunesTransferStatePersist> AStatePersist, TMediaTypes AMediaTypes,
    const std::string& APathAll) {
  auto task = std::make_shared<TTransferMediaToiTunes>(
      ADevice, std::move(ADebugLog), std::move(AOptionsPersist), fContainer.Resolve<IMediaFileTagExtractor>(),
      std::move(ATracks), std::move(APlaylists), std::move(AStatePersist), APathAll);
  task->fMediaTypes = AMediaTypes;
  return task;
}

std::shared_ptr<ITransferMediaToiTunesTask> TMediaTransferFactory::CreateTransferMediaToiTunesTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, TLyTrackRefList* ATracks, TLyPlaylistList* APlaylists,
    std::shared_ptr<IiTunesTransferStatePersist> AStatePersist, TMediaTypes AMediaTypes,
    const std::string& APathAll) {
  // The playlists are built on the heap so that their ownership passes to the task along with the
  // track items.
  TMetaDataList<TTrackMetaData> tracks;
  auto playlists = std::make_unique<TLyObjectList<TPlaylist>>();
  LoadTrackAndPlaylistCollections(ATracks, APlaylists, tracks, *playlists);
  return MakeToiTunesTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), std::move(tracks),
                          std::move(playlists), std::move(AStatePersist), AMediaTypes, APathAll);
}

std::shared_ptr<ITransferMediaToiTunesTask> TMediaTransferFactory::CreateTransferMediaToiTunesTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, TLyTrackRefList* ATracks,
    TLyPlaylistRefList* APlaylists, std::shared_ptr<IiTunesTransferStatePersist> AStatePersist,
    TMediaTypes AMediaTypes, const std::string& APathAll) {
  TMetaDataList<TTrackMetaData> tracks;
  auto playlists = std::make_unique<TLyObjectList<TPlaylist>>();
  LoadTrackAndPlaylistCollections(ATracks, APlaylists, tracks, *playlists);
  return MakeToiTunesTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), std::move(tracks),
                          std::move(playlists), std::move(AStatePersist), AMediaTypes, APathAll);
}

std::shared_ptr<IExtractFilesFromBackup> TMediaTransferFactory::CreateExtractFilesFromBackupTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, ILyPathList& ASourcePaths,
    const std::string& ATargetPath) {
  // The backup file access comes from the container and goes to the task; as with the plain file
  // copy, the target folder is fPathFiles and the only kind is mtFile.
  auto access = fContainer.Resolve<IAppleMobileDeviceBackupFileAccess>();
  auto task = std::make_shared<TExtractFilesFromBackup>(
      ADevice, std::move(ADebugLog), std::move(AOptionsPersist), LoadSourcePathCollection(ASourcePaths),
      std::move(access), std::string());
  task->fPathFiles = ATargetPath;
  task->fMediaTypes = {mtFile};
  return task;
}

std::shared_ptr<ITransferMediaToPcTask> TMediaTransferFactory::CreateTransferMediaToPcTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, TMediaTypes AMediaTypes, const std::string& APathAll,
    const std::string& APathPhotos, TLyTrackRefList* ATracks, TLyPhotoAlbumItemList* AImages) {
  TMediaTransferLists lists;
  if (ATracks) lists.Tracks = LoadTrackCollection(*ATracks);
  // Images are read by Count and indexing, and each becomes a photo or movie item through
  // MakeImageItem.
  if (AImages)
    for (size_t i = 0; i < static_cast<size_t>(AImages->Count()); ++i)
      lists.Images.push_back(MakeImageItem((*AImages)[i]));
  // APathAll goes in as the path override, while the photo folder is set on its own field
  // afterwards.
  auto task = MakeMediaTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist),
                            fContainer.Resolve<IMediaFileTagExtractor>(), std::move(lists), APathAll);
  task->fPathPhotos = APathPhotos;
  // Videos of the photo library go with the photos when no folder for all kinds is given.
  task->fPathVideos = APathAll.empty() ? APathPhotos : APathAll;
  task->fMediaTypes = AMediaTypes;
  return task;
}

std::shared_ptr<ITransferMediaToPcTask> TMediaTransferFactory::CreateTransferMediaToPcTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, TMediaTypes AMediaTypes, const std::string& APathMusic,
    const std::string& APathPhotos, const std::string& APathVideos, const std::string& APathPodcasts,
    const std::string& APathAudioBooks, const std::string& APathRingtones, const std::string& APathVoiceMemos,
    const std::string& APathContacts, const std::string& APathChats, const std::string& APathVoicemails,
    const std::string& APathNotes, TLyTrackRefList* ATracks, TLyRecordingList* ARecordings,
    TLyPhotoAlbumList* AAlbums, TLyContactList* AContacts, TLyChatList* AChats, TLyVoicemailList* AVoicemails,
    TLyNoteList* ANotes) {
  // Every kind has its own folder here and no override is passed. A null list simply leaves that
  // kind's items empty.
  TMediaTransferLists lists;
  if (ATracks) lists.Tracks = LoadTrackCollection(*ATracks);
  if (ARecordings)
    lists.Recordings = LoadCollection(*ARecordings, mtVoiceMemo, &TRecordingMetaData::RecordingData);
  if (AAlbums)
    for (int a = 0; a < AAlbums->GetCount(); ++a) {
      // The items of every album are flattened into one Images list in album order, so a picture
      // that sits in two albums gives two items.
      const TLyPhotoAlbumItemList& items = AAlbums->GetItems(a)->Items();
      for (size_t i = 0; i < static_cast<size_t>(items.Count()); ++i)
        lists.Images.push_back(MakeImageItem(items[i]));
    }
  if (AContacts) lists.Contacts = LoadCollection(*AContacts, mtContact, &TContactMetaData::ContactData);
  if (AChats) lists.Chats = LoadCollection(*AChats, mtChat, &TChatMetaData::ChatData);
  if (AVoicemails)
    lists.Voicemails = LoadCollection(*AVoicemails, mtVoicemail, &TVoicemailMetaData::VoicemailData);
  if (ANotes) lists.Notes = LoadCollection(*ANotes, mtNote, &TNoteMetaData::NoteData);
  auto task = MakeMediaTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist),
                            fContainer.Resolve<IMediaFileTagExtractor>(), std::move(lists), std::string());
  task->fPathMusic = APathMusic;
  task->fPathPhotos = APathPhotos;
  task->fPathVideos = APathVideos;
  task->fPathPodcasts = APathPodcasts;
  task->fPathAudioBooks = APathAudioBooks;
  task->fPathRingtones = APathRingtones;
  task->fPathVoiceMemos = APathVoiceMemos;
  task->fPathContacts = APathContacts;
  task->fPathChats = APathChats;
  task->fPathVoicemails = APathVoicemails;
  task->fPathNotes = APathNotes;
  task->fMediaTypes = AMediaTypes;
  return task;
}

// Each of these overloads copies one list of one kind to ATargetPath through MakeSingleKindTask,
// which fills that kind's list and folder and makes it the only kind transferred.
std::shared_ptr<ITransferMediaToPcTask> TMediaTransferFactory::CreateTransferMediaToPcTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
    TLyRecordingList& ARecordings) {
  return MakeSingleKindTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), ATargetPath,
                            ARecordings, mtVoiceMemo, &TRecordingMetaData::RecordingData,
                            &TMediaTransferLists::Recordings, &TTransferMediaToPC::fPathVoiceMemos);
}

std::shared_ptr<ITransferMediaToPcTask> TMediaTransferFactory::CreateTransferMediaToPcTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
    TLyContactList& AContacts) {
  return MakeSingleKindTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), ATargetPath, AContacts,
                            mtContact, &TContactMetaData::ContactData, &TMediaTransferLists::Contacts,
                            &TTransferMediaToPC::fPathContacts);
}

// Contacts have two overloads, one for the plain list and one for the reference list; both fill
// the same Contacts list and fPathContacts.
std::shared_ptr<ITransferMediaToPcTask> TMediaTransferFactory::CreateTransferMediaToPcTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
    TLyContactRefList& AContacts) {
  return MakeSingleKindTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), ATargetPath, AContacts,
                            mtContact, &TContactMetaData::ContactData, &TMediaTransferLists::Contacts,
                            &TTransferMediaToPC::fPathContacts);
}

std::shared_ptr<ITransferMediaToPcTask> TMediaTransferFactory::CreateTransferMediaToPcTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath, TLyChatList& AChats) {
  return MakeSingleKindTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), ATargetPath, AChats,
                            mtChat, &TChatMetaData::ChatData, &TMediaTransferLists::Chats,
                            &TTransferMediaToPC::fPathChats);
}

std::shared_ptr<ITransferMediaToPcTask> TMediaTransferFactory::CreateTransferMediaToPcTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath,
    TLyVoicemailList& AVoicemails) {
  return MakeSingleKindTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), ATargetPath,
                            AVoicemails, mtVoicemail, &TVoicemailMetaData::VoicemailData,
                            &TMediaTransferLists::Voicemails, &TTransferMediaToPC::fPathVoicemails);
}

std::shared_ptr<ITransferMediaToPcTask> TMediaTransferFactory::CreateTransferMediaToPcTask(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, const std::string& ATargetPath, TLyNoteList& ANotes) {
  return MakeSingleKindTask(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), ATargetPath, ANotes,
                            mtNote, &TNoteMetaData::NoteData, &TMediaTransferLists::Notes,
                            &TTransferMediaToPC::fPathNotes);
}
