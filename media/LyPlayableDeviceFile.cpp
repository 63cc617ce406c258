#include "media/LyPlayableDeviceFile.h"

TLyPlayableDeviceFile::TLyPlayableDeviceFile(ILyMediaPlayer* ALyMediaPlayer, TLyDevice* ADevice,
                                             ILyPathList* AFiles, int32_t AIndex, std::string AMountPoint)
    : TLySelfDeletingPlayableFile(MakeCopy(ADevice, AFiles, AIndex, AMountPoint)),
      fLyMediaPlayer(ALyMediaPlayer),
      fDevice(ADevice),
      fFiles(AFiles),
      fIndex(AIndex),
      fMountPoint(std::move(AMountPoint)) {}

TLySelfDeletingPlayableFile::TCopy TLyPlayableDeviceFile::MakeCopy(TLyDevice* ADevice, ILyPathList* AFiles,
                                                                   int32_t AIndex,
                                                                   const std::string& AMountPoint) {
  const TLyPathInfo item = AFiles->GetPathInfo(AIndex);
  // A backup file's own name carries no extension: the path it had on the device does.
  const std::string extension =
      ADevice->ExtractFileExt(item.FullDevicePath.empty() ? item.FullPath : item.FullDevicePath);
  TCopy copy{MakeTempCopyFile(extension), item.Name};
  CopyWithProgress(
      item.FullPath, copy.Filename,
      [ADevice, hold = std::make_shared<TLyDeviceHold>(ADevice), path = item.FullPath, file = copy.Filename,
       mountPoint = AMountPoint](const std::shared_ptr<ILyProgress>& AProgress) {
        TLyFilesystemLockGuard lock(ADevice);
        ADevice->MountPath(mountPoint);
        ADevice->DownloadFile(path, file, AProgress);
      });
  return copy;
}

std::shared_ptr<ILyPlayableFile> TLyPlayableDeviceFile::Next() { return Step(true); }

std::shared_ptr<ILyPlayableFile> TLyPlayableDeviceFile::Previous() { return Step(false); }

std::shared_ptr<ILyPlayableFile> TLyPlayableDeviceFile::Step(bool AForward) {
  const int32_t found = FindNeighbour(fIndex, fFiles->GetPathInfoCount(), AForward, [this](int32_t AIndex) {
    return fLyMediaPlayer->IsPlayableFileType(fDevice->ExtractFileExt(fFiles->GetPathInfo(AIndex).FullPath));
  });
  if (found < 0) return nullptr;
  return std::make_shared<TLyPlayableDeviceFile>(fLyMediaPlayer, fDevice, fFiles, found, fMountPoint);
}
