/*
 * Supplies the iPod-specific side of a drive-folder device. Identity and model come from the
 * native device's description. Disk space comes from its space monitor, either measured now or
 * read without waiting. The display name comes from the loaded music library or the drive label.
 * Telemetry gets temporary copies of the library and photo database files. Device paths become
 * host-relative by dropping as many characters as the root path holds, and that root is also the
 * one local source folder.
 */
#include "device/ipod/iPodLyDevice.h"

#include "model/LyMusicDatabase.h"

TiPodLyDevice::TiPodLyDevice(int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                             std::shared_ptr<IImageMagickProvider> AImageConverter,
                             std::unique_ptr<TiPodDevice> ANativeDevice)
    : TDriveFolderLyDevice(AId, std::move(ATelemetryPackBuilder), std::move(AImageConverter),
                           std::shared_ptr<TiPodDevice>(std::move(ANativeDevice)), "TiPodLyDevice") {}

// Running loads read through the native device: they end before it goes.
TiPodLyDevice::~TiPodLyDevice() { CancelLoadsAndWait(); }

TLyDeviceModel TiPodLyDevice::ModelFromFamilyId(int AFamilyId) {
  switch (AFamilyId) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 11:
      return dmiPodClassic;
    case 7:
    case 9:
      return dmiPodNano;
    case 12:
      return dmiPodNanoSquare;
    case 16:
      return dmiPodNanoTallScreen;
    case 17:
      return dmiPodNanoSquareTouch;
    case 18:
      return dmiPodNanoTouch;
    case 128:
    case 130:
    case 133:
      return dmiPodShuffle;
    case 132:
      return dmiPodShuffleStick;
    default:
      return dmUnknown;
  }
}

std::string TiPodLyDevice::GetNativeId() { return NativeDevice().Information().GetFireWireGuid(); }

std::string TiPodLyDevice::GetName() {
  TLyMusicDatabase* music = GetMusicDatabase();
  // A null database, or one not yet loaded, falls back to the drive label, so this never waits for
  // the library.
  if (music && music->GetStatus() == dsLoaded) {
    const TLyPlaylist* master = music->Playlists()->Master();
    return master ? master->Name() : "iPod";
  }
  const std::string& label = NativeDevice().VolumeLabel();
  return label.empty() ? "iPod" : label;
}

// Total and available space come from two separate measurements, so one call of each need not
// describe the same moment.
int64_t TiPodLyDevice::GetTotalDiskSpace() { return NativeDevice().DiskSpace().MeasureNow().Total; }

int64_t TiPodLyDevice::GetAvailableDiskSpace() { return NativeDevice().DiskSpace().MeasureNow().Available; }

TDriveSpaceMonitor::TReading TiPodLyDevice::ReadDiskSpaceNoWait(bool AMeasureAgain) {
  return NativeDevice().DiskSpace().Read(AMeasureAgain);
}

std::string TiPodLyDevice::GetRootPath() { return NativeDevice().RootPath(); }

TLyDeviceModel TiPodLyDevice::GetModel() {
  return ModelFromFamilyId(NativeDevice().Information().GetFamilyId());
}

void TiPodLyDevice::FillTelemetryPack(const std::string& AFolder, std::vector<std::string>& AFiles) {
  const std::string root = GetRootPath();
  // The root ends in "/", so the library folder is joined to it without another one.
  const std::string library = root + "iPod_Control/iTunes/iTunes Library.itlp/";
  // When the library folder exists, its three database files are copied; otherwise only the single
  // iTunesDb file is copied.
  if (DirectoryExists(library)) {
    for (const char* name : {"Library.itdb", "Locations.itdb", "Dynamic.itdb"})
      AddTelemetryFile(AFiles, MakeTempCopyOfDeviceFile(library + name, AFolder));
  } else {
    AddTelemetryFile(AFiles, MakeTempCopyOfDeviceFile(root + "iPod_Control/iTunes/iTunesDb", AFolder));
  }
  // The photo database is copied in either case.
  AddTelemetryFile(AFiles, MakeTempCopyOfDeviceFile(root + "Photos/Photo Database", AFolder));
}

void TiPodLyDevice::Eject() { NativeDevice().Eject(); }

std::string TiPodLyDevice::DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                                           const std::string&) {
  // E.g. root "/media/IPOD/" (12 characters) and "/media/IPOD/Music/a.mp3" give "Music/a.mp3"; a
  // path no longer than the root gives an empty string. The prefix is only counted, never
  // compared.
  const std::size_t length = GetRootPath().size();
  return ADevicePath.size() > length ? ADevicePath.substr(length) : std::string();
}

std::vector<std::string> TiPodLyDevice::GetLocalSourceFolders() { return {GetRootPath()}; }
