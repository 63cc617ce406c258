/*
 * Lists a device folder and turns each file whose extension is ".m4r", in any case, into a
 * ringtone track. The file is downloaded to a temporary copy and its tags are read. The track is
 * then added to the music database and appended to the master playlist, which is made when
 * missing. Genre, artist and album resolve by name against the entities already there, with the
 * "Unknown" placeholders for blank names.
 */
#include "readers/music/RingtoneLoader.h"

#include <cstdio>
#include <vector>

#include "device/DirectoryEnumeratorClientStringList.h"
#include "model/MediaFileTagExtractorLock.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "readers/music/MusicLoaderShared.h"

namespace {

// Returns the existing master, or adds a new one named "Master" and marks it as the list's master.
TLyPlaylist* GetMasterPlaylist(TLyMusicDatabase& AMusic) {
  TLyPlaylistList& playlists = *AMusic.Playlists();
  if (playlists.Master()) return playlists.Master();
  auto master = std::make_unique<TLyPlaylist>(TIdGenerator::NewId(), "Master");
  master->SetIsMaster(true);
  TLyPlaylist* added = master.get();
  playlists.Add(std::move(master));
  playlists.SetMaster(added);
  return added;
}

}  // namespace

TRingtoneLoader::TRingtoneLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                                 std::shared_ptr<IMediaFileTagExtractor> AExtractor)
    : fDevice(ADevice), fDebugLog(std::move(ADebugLog)), fExtractor(std::move(AExtractor)) {}

void TRingtoneLoader::Load(const std::string& APath, const std::shared_ptr<ILyProgress>& AProgress) {
  ILyProgress& progress = *AProgress;
  progress.SetProgressIndeterminate();
  progress.SetCurrentTask("Searching for ringtones");
  progress.SetCurrentItem("");
  TDirectoryEnumeratorClientStringList listing(true);
  fDevice->EnumeratePath(APath, listing);
  const std::vector<std::string>& files = listing.Files();
  if (files.empty()) return;

  TLyMusicDatabase& music = *fDevice->GetMusicDatabase();
  TLyPlaylist* master = GetMasterPlaylist(music);
  // New entries continue after the entries already there: with 5 items, the first ringtone gets
  // display order 5.
  int32_t displayOrder = master->Items()->GetCount();
  TLyTrackEntityResolver entities(music, FindOrAddUnknownEntities(music));
  // Entries are added in one batch, and the guard closes it on every exit. A failing EndUpdate is
  // swallowed so that it cannot replace an exception already leaving.
  std::shared_ptr<ILyDataListEditor<TLyPlaylistItem>> editor = master->Items()->BeginUpdate();
  struct TEndUpdate {
    TLyPlaylistItemList* Items;
    ~TEndUpdate() {
      try {
        Items->EndUpdate();
      } catch (...) {
        // Leaving by an earlier error; the index is rebuilt on the next batch.
      }
    }
  } endUpdate{master->Items()};
  progress.SetProgressDeterminate(static_cast<int32_t>(files.size()));
  for (const std::string& file : files) {
    progress.SetCurrentItem(file);
    if (platform::Text::SameTextIgnoreCase(fDevice->ExtractFileExt(file), ".m4r")) {
      std::string title, genre, artist, album;
      {
        // The temporary copy is removed when this block ends, whether the download and tag reading
        // succeed or throw.
        const std::string copy = platform::Temp::CreateTempFile(".m4r", "ringtone");
        struct TRemove {
          std::string Path;
          ~TRemove() { std::remove(Path.c_str()); }
        } remove{copy};
        fDevice->DownloadFile(file, copy);
        // The extractor answers for the file it loaded last: held across load and reads.
        auto extractorLock = LockMediaFileTagExtractor(*fExtractor);
        fExtractor->LoadMediaFile(copy);
        title = platform::Text::Trim(fExtractor->GetTitle());
        genre = platform::Text::Trim(fExtractor->GetGenre());
        artist = platform::Text::Trim(fExtractor->GetArtist());
        album = platform::Text::Trim(fExtractor->GetAlbum());
      }
      if (title.empty()) title = "Untitled";
      auto track = std::make_unique<TLyTrack>(TIdGenerator::NewId(), title);
      entities.AddNames(genre, artist, album);
      entities.Resolve(*track, genre, artist, album);
      track->SetKind(tkRingtone);
      track->SetSourceFilename(file);
      TLyTrack* added = track.get();
      music.Tracks()->Add(std::move(track));
      editor->Add(std::make_unique<TLyPlaylistItem>(added, displayOrder++));
    }
    // Progress steps once for every listed file, ringtone or not, matching the count set above.
    progress.StepProgress();
  }
}
