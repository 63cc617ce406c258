/*
 * Presents a disk-mode iPod as a TLyDevice by forwarding file, disk and lock calls to the owned
 * native device's file system, and identity calls to its description. The constructor refuses a
 * null native device, so each later dereference of fNativeDevice relies on that. The destructor
 * waits for running loads before the unique_ptr member releases the device. Model and name are not
 * stored: the model is derived from the family id on each call, and the name is read from the
 * music database.
 */
#include "device/UnitCode_iPodLyDevice.h"

#include <stdexcept>

#include "foundation/UnitCode_LyProgress.h"
#include "model/UnitCode_LyMusicDatabase.h"

TiPodLyDevice::TiPodLyDevice(int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                             std::shared_ptr<IImageMagickProvider> AImageConverter,
                             std::unique_ptr<TiPodDevice> ANativeDevice)
    : TLyDevice(AId, std::move(ATelemetryPackBuilder), std::move(AImageConverter)),
      fNativeDevice(std::move(ANativeDevice)) {
  // Checked once here because every method below dereferences fNativeDevice without testing it.
  if (!fNativeDevice) throw std::invalid_argument("TiPodLyDevice needs its native device");
}

// Running loads read through the native device: they end before it goes.
TiPodLyDevice::~TiPodLyDevice() { CancelLoadsAndWait(); }

// Several family ids share one model: for example 1, 2, 4, 5, 6 and 11 all give dmiPodClassic. The
// -1 that GetFamilyId returns for a non-numeric value falls to default.
TLyDeviceModel TiPodLyDevice::ModelFromFamilyId(int AFamilyId) {
  switch (AFamilyId) {
    case 1: case 2: case 4: case 5: case 6: case 11:
      return dmiPodClassic;
    case 7: case 9:
      return dmiPodNano;
    case 12:
      return dmiPodNanoSquare;
    case 16:
      return dmiPodNanoTallScreen;
    case 17:
      return dmiPodNanoSquareTouch;
    case 18:
      return dmiPodNanoTouch;
    case 128: case 130: case 133:
      return dmiPodShuffle;
    case 132:
      return dmiPodShuffleStick;
    default:
      return dmUnknown;
  }
}

// Raises EListError when the description has no FireWire GUID key, because GetDeviceValues does so
// for any missing key.
std::string TiPodLyDevice::GetNativeId() { return fNativeDevice->Information().GetFireWireGuid(); }

std::string TiPodLyDevice::GetName() {
  // With no music database the fallback name is returned without loading anything.
  TLyMusicDatabase* music = GetMusicDatabase();
  if (!music) return "iPod";
  // A placebo progress is passed, so the load reports its progress to nothing.
  if (music->GetStatus() == dsNotLoaded) music->Load(std::make_shared<TLyProgressPlacebo>());
  const TLyPlaylist* master = music->Playlists()->Master();
  // A loaded library without a master playlist also yields "iPod".
  return master ? master->Name() : "iPod";
}

std::string TiPodLyDevice::GetRootPath() { return fNativeDevice->RootPath(); }

TLyDeviceModel TiPodLyDevice::GetModel() { return ModelFromFamilyId(fNativeDevice->Information().GetFamilyId()); }

void TiPodLyDevice::FillTelemetryPack(const std::string& AFolder, std::vector<std::string>& AFiles) {
  const std::string root = GetRootPath();
  // The root already ends with "/", so plain concatenation forms the folder path. When the .itlp
  // folder exists, its three itdb files are copied; otherwise the single iTunesDb is copied.
  const std::string library = root + "iPod_Control/iTunes/iTunes Library.itlp/";
  if (DirectoryExists(library)) {
    for (const char* name : {"Library.itdb", "Locations.itdb", "Dynamic.itdb"})
      AddTelemetryFile(AFiles, MakeTempCopyOfDeviceFile(library + name, AFolder));
  } else {
    AddTelemetryFile(AFiles, MakeTempCopyOfDeviceFile(root + "iPod_Control/iTunes/iTunesDb", AFolder));
  }
  // The photo database is added in both cases.
  AddTelemetryFile(AFiles, MakeTempCopyOfDeviceFile(root + "Photos/Photo Database", AFolder));
}

std::unique_ptr<TStream> TiPodLyDevice::CreateReadOnlyFileStream(const std::string& AFilename) {
  return fNativeDevice->FileSystem().CreateReadOnlyStream(AFilename);
}

void TiPodLyDevice::DumpFilesystemToStringList(std::vector<std::string>& AList) {
  fNativeDevice->DumpFilesystemToStringList(AList);
}

bool TiPodLyDevice::FileExists(const std::string& AFilename) {
  return fNativeDevice->FileSystem().FileExists(AFilename);
}

bool TiPodLyDevice::DirectoryExists(const std::string& APath) {
  return fNativeDevice->FileSystem().DirectoryExists(APath);
}

int64_t TiPodLyDevice::GetFileSize(const std::string& AFilename) {
  return fNativeDevice->FileSystem().GetFileSize(AFilename);
}

int64_t TiPodLyDevice::GetTotalDiskSpace() { return fNativeDevice->FileSystem().GetTotalDiskSpace(); }

int64_t TiPodLyDevice::GetAvailableDiskSpace() { return fNativeDevice->FileSystem().GetAvailableDiskSpace(); }

void TiPodLyDevice::EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) {
  fNativeDevice->FileSystem().EnumeratePath(APath, AClient);
}

TLyPathInfo TiPodLyDevice::GetPathInfo(const std::string& APath) {
  // Field-by-field copy: the source's Path becomes FullPath, and the other fields keep their
  // names.
  const TiPodPathInfo source = fNativeDevice->FileSystem().GetPathInfo(APath);
  TLyPathInfo result;
  result.Name = source.Name;
  result.FullPath = source.Path;
  result.IsDirectory = source.IsDirectory;
  result.Size = source.Size;
  result.CreationDate = source.CreationDate;
  result.ModifiedDate = source.ModifiedDate;
  return result;
}

std::string TiPodLyDevice::ExtractFilename(const std::string& APath) { return TiPodFileSystem::ExtractFilename(APath); }

std::string TiPodLyDevice::ExtractFileExt(const std::string& APath) { return TiPodFileSystem::ExtractFileExt(APath); }

void TiPodLyDevice::LockFilesystem() { fNativeDevice->FileSystem().LockFilesystem(); }

bool TiPodLyDevice::TryLockFilesystem() { return fNativeDevice->FileSystem().TryLockFilesystem(); }

void TiPodLyDevice::UnlockFilesystem() { fNativeDevice->FileSystem().UnlockFilesystem(); }

void TiPodLyDevice::GetDeviceInfo(std::map<std::string, std::string>& AInfo) {
  // Cleared first so the result holds only this device's pairs, because GetAllDeviceValues adds to
  // whatever is already there.
  AInfo.clear();
  fNativeDevice->Information().GetAllDeviceValues(AInfo);
}

void TiPodLyDevice::Eject() { fNativeDevice->Eject(); }

std::string TiPodLyDevice::DoConvertPathToRelativeHostPath(const std::string& ADevicePath, const std::string&) {
  // Works by length alone: the first GetRootPath().size() characters are dropped and AMountPoint
  // is not used. For example, root "/Volumes/IPOD/" (14 characters) and
  // "/Volumes/IPOD/Music/a.mp3" give "Music/a.mp3", while a path no longer than the root gives an
  // empty string.
  const std::size_t length = GetRootPath().size();
  return ADevicePath.size() > length ? ADevicePath.substr(length) : std::string();
}

std::vector<std::string> TiPodLyDevice::GetLocalSourceFolders() { return {GetRootPath()}; }
