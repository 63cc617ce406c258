#pragma once
// A playable copy of a video of a photo album, taken from the photo's copy in the local cache.

#include <cstdint>

#include "media/ILyMediaPlayer.h"
#include "media/LySelfDeletingPlayableFile.h"
#include "model/LyDevice.h"
#include "model/LyPhotoDatabase.h"

class TLyPlayablePhotoAlbumFile : public TLySelfDeletingPlayableFile {
 public:
  // Caches the photo of album entry AIndex when it is not yet, then copies the cache file
  // behind the copy window. Nothing is owned.
  TLyPlayablePhotoAlbumFile(ILyMediaPlayer* ALyMediaPlayer, TLyDevice* ADevice, TLyPhotoAlbum* APhotoAlbum,
                            int32_t AIndex);

  // Only photos already cached are stepped onto.
  std::shared_ptr<ILyPlayableFile> Next() override;
  std::shared_ptr<ILyPlayableFile> Previous() override;

 private:
  static TCopy MakeCopy(TLyDevice* ADevice, TLyPhotoAlbum* APhotoAlbum, int32_t AIndex);
  std::shared_ptr<ILyPlayableFile> Step(bool AForward);

  ILyMediaPlayer* fLyMediaPlayer;
  TLyDevice* fDevice;
  TLyPhotoAlbum* fPhotoAlbum;
  int32_t fIndex;
};
