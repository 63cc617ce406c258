#pragma once
// A playable copy of a track of a playlist, addressed by its position among the entries that
// pass the playlist's current search.

#include <cstdint>

#include "media/ILyMediaPlayer.h"
#include "media/LySelfDeletingPlayableFile.h"
#include "model/LyDevice.h"
#include "model/LyMusicDatabase.h"

class TLyPlayablePlaylistFile : public TLySelfDeletingPlayableFile {
 public:
  // Copies the track of filtered entry AIndex from the device's media area behind the copy
  // window. Nothing is owned; the playlist must not change while the copy is made.
  TLyPlayablePlaylistFile(ILyMediaPlayer* ALyMediaPlayer, TLyDevice* ADevice, TLyPlaylist* APlaylist,
                          int32_t AIndex);

  std::shared_ptr<ILyPlayableFile> Next() override;
  std::shared_ptr<ILyPlayableFile> Previous() override;

 private:
  static TCopy MakeCopy(TLyDevice* ADevice, TLyPlaylist* APlaylist, int32_t AIndex);
  std::shared_ptr<ILyPlayableFile> Step(bool AForward);

  ILyMediaPlayer* fLyMediaPlayer;
  TLyDevice* fDevice;
  TLyPlaylist* fPlaylist;
  int32_t fIndex;
};
