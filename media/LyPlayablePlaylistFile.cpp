#include "media/LyPlayablePlaylistFile.h"

#include <stdexcept>

namespace {

TLyTrack* TrackAt(TLyPlaylist* APlaylist, int32_t AIndex) {
  TLyTrack* track = APlaylist->Items()->GetItems(AIndex)->Track();
  return track;
}

}  // namespace

TLyPlayablePlaylistFile::TLyPlayablePlaylistFile(ILyMediaPlayer* ALyMediaPlayer, TLyDevice* ADevice,
                                                 TLyPlaylist* APlaylist, int32_t AIndex)
    : TLySelfDeletingPlayableFile(MakeCopy(ADevice, APlaylist, AIndex)),
      fLyMediaPlayer(ALyMediaPlayer),
      fDevice(ADevice),
      fPlaylist(APlaylist),
      fIndex(AIndex) {}

TLySelfDeletingPlayableFile::TCopy TLyPlayablePlaylistFile::MakeCopy(TLyDevice* ADevice,
                                                                     TLyPlaylist* APlaylist, int32_t AIndex) {
  TLyTrack* track = TrackAt(APlaylist, AIndex);
  if (!track) throw std::runtime_error("The playlist entry has no track");
  const std::string source = track->SourceFilename();
  TCopy copy{MakeTempCopyFile(ADevice->ExtractFileExt(source)), track->Name()};
  CopyWithProgress(source, copy.Filename,
                   [ADevice, hold = std::make_shared<TLyDeviceHold>(ADevice), source,
                    file = copy.Filename](const std::shared_ptr<ILyProgress>& AProgress) {
                     TLyFilesystemLockGuard lock(ADevice);
                     ADevice->MountPath("");
                     ADevice->DownloadFile(source, file, AProgress);
                   });
  return copy;
}

std::shared_ptr<ILyPlayableFile> TLyPlayablePlaylistFile::Next() { return Step(true); }

std::shared_ptr<ILyPlayableFile> TLyPlayablePlaylistFile::Previous() { return Step(false); }

std::shared_ptr<ILyPlayableFile> TLyPlayablePlaylistFile::Step(bool AForward) {
  const int32_t found =
      FindNeighbour(fIndex, fPlaylist->Items()->GetCount(), AForward, [this](int32_t AIndex) {
        TLyTrack* track = TrackAt(fPlaylist, AIndex);
        return track && fLyMediaPlayer->IsPlayableFileType(fDevice->ExtractFileExt(track->SourceFilename()));
      });
  if (found < 0) return nullptr;
  return std::make_shared<TLyPlayablePlaylistFile>(fLyMediaPlayer, fDevice, fPlaylist, found);
}
