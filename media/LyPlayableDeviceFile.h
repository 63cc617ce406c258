#pragma once
// A playable copy of a file of a device folder, a backup folder or a media search result.

#include <cstdint>
#include <string>

#include "media/ILyMediaPlayer.h"
#include "media/LySelfDeletingPlayableFile.h"
#include "model/LyDevice.h"

class TLyPlayableDeviceFile : public TLySelfDeletingPlayableFile {
 public:
  // Copies the file at AIndex of AFiles from the device (with AMountPoint mounted) behind the
  // copy window. None of the arguments is owned; they must outlive the object.
  TLyPlayableDeviceFile(ILyMediaPlayer* ALyMediaPlayer, TLyDevice* ADevice, ILyPathList* AFiles,
                        int32_t AIndex, std::string AMountPoint);

  std::shared_ptr<ILyPlayableFile> Next() override;
  std::shared_ptr<ILyPlayableFile> Previous() override;

 private:
  static TCopy MakeCopy(TLyDevice* ADevice, ILyPathList* AFiles, int32_t AIndex,
                        const std::string& AMountPoint);
  std::shared_ptr<ILyPlayableFile> Step(bool AForward);

  ILyMediaPlayer* fLyMediaPlayer;
  TLyDevice* fDevice;
  ILyPathList* fFiles;
  int32_t fIndex;
  std::string fMountPoint;
};
