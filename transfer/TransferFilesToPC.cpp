/*
 * Copies a task's file entries one by one. CopyFiles counts the entries, mounts each entry's mount
 * point whenever it changes, and sends folders to CopyDirectory, which lists their files on the
 * device and passes each one to CopyFile. CopyFile builds the target path under fPathFiles, makes
 * and opens the target folder when it differs from the last one, and calls the virtual
 * CopyFileContent. That call downloads from the device, or in the backup task extracts to a
 * temporary file that is then renamed over the target. A failing file is logged and counted; an
 * error outside a file ends the run through RunFailed.
 */
#include "transfer/TransferFilesToPC.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "device/DirectoryEnumeratorClientStringList.h"
#include "foundation/IOUtils.h"
#include "model/LyDevice.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"

TCustomFileTransfer::TCustomFileTransfer(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                                         std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                         TMetaDataList<TFileMetaData> ASourcePaths, const std::string& APath)
    : TCustomMediaTransfer(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), nullptr, std::string()),
      fSourcePaths(std::move(ASourcePaths)) {
  // The base class is given an empty path; the target root is kept here.
  fPathFiles = APath;
}

void TCustomFileTransfer::ExecuteInternal() {
  try {
    CopyFiles();
  } catch (const std::exception& E) {
    RunFailed(E);
  }
}

void TCustomFileTransfer::CopyFiles() {
  // Each top-level entry counts as one item, and a folder is recounted once its files are known.
  IncTotalItemsToTransfer(static_cast<int64_t>(fSourcePaths.size()));
  // Clearing the remembered mount point after mounting the empty path means entries with an empty
  // MountPoint match at once and keep that first mount.
  fLastMountPoint.clear();
  fDevice->MountPath(std::string());
  for (const auto& item : fSourcePaths) {
    CheckCancelled();
    // Mount points that differ only in letter case count as the same and cause no remount.
    if (!platform::Text::SameTextIgnoreCase(item->MountPoint, fLastMountPoint)) {
      fLastMountPoint = item->MountPoint;
      WriteLineFmt("MountPath: %s", fLastMountPoint.c_str());
      fDevice->MountPath(fLastMountPoint);
    }
    if (item->IsDirectory)
      CopyDirectory(*item);
    else
      CopyFile(*item);
  }
}

void TCustomFileTransfer::CopyDirectory(const TFileMetaData& AItem) {
  if (!AItem.IsDirectory) throw std::runtime_error("File passed to CopyDirectory");
  SetCurrentTask("Enumerating files and folders");
  TDirectoryEnumeratorClientStringList client(true);
  client.OnDirectoryFound = [this](TDirectoryEnumeratorClientStringList&, const std::string&,
                                   const std::string& AFullPath) { SetCurrentItemName(AFullPath); };
  client.OnFileFound = client.OnDirectoryFound;
  // Lets a long enumeration stop early when the task is cancelled.
  client.OnCheckCancel = [this](TDirectoryEnumeratorClientStringList&) { return GetTaskCancelled(); };
  fDevice->EnumeratePath(AItem.SourcePath, client);
  // An enumeration stopped by a cancel still returns, so the run ends here rather than copying a
  // partial list.
  CheckCancelled();
  // For example, a folder with 3 files was counted as 1 in CopyFiles and adds 2 below, giving 3
  // items; an empty folder adds −1 and so counts as nothing.
  const std::vector<std::string>& paths = client.Files();
  // The folder counted once is replaced by its files.
  IncTotalItemsToTransfer(static_cast<int64_t>(paths.size()) - 1);
  // One entry serves every file in turn: a large folder is not held twice over while it copies.
  TFileMetaData file;
  file.MountPoint = AItem.MountPoint;
  file.MediaType = mtFile;
  for (const std::string& path : paths) {
    CheckCancelled();
    // The same entry is reused, so CopyFile overwrites its TargetFilename for each file.
    file.SourcePath = path;
    CopyFile(file);
  }
}

void TCustomFileTransfer::CopyFile(TFileMetaData& AItem) {
  try {
    // Thrown inside the try, so it is reported as that item's failure instead of ending the run.
    if (AItem.IsDirectory) throw std::runtime_error("Directory passed to CopyFile");
    // Refuses paths that would lead out of the target folder.
    const std::string relative = fDevice->ConvertPathToRelativeHostPath(AItem.SourcePath, AItem.MountPoint);
    AItem.TargetFilename = platform::Folders::IncludeTrailingPathDelimiter(fPathFiles) + relative;
    SetCurrentTask("Downloading file");
    SetCurrentItemName(AItem.SourcePath);
    const std::string folder = ExtractFilePath(AItem.TargetFilename);
    // Files of one folder come one after the other: each folder is made once. Made folders are
    // noted, so a run that leaves them empty removes them again.
    if (folder != fLastFolderMade) {
      // Cleared before ForceFolder: if making the folder throws, the next file retries it and
      // never writes through the descriptor of the previous folder.
      fLastFolderMade.clear();
      fLastFolder.Reset();
      ForceFolder(folder);
      // Without it (no search right, say) the files go by their paths.
      fLastFolder = platform::TDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      fLastFolderMade = folder;
    }
    CopyFileContent(AItem);
  } catch (const std::exception& E) {
    // Errors are reported against the device path, because the target path may not have been built
    // yet.
    ItemFailed(AItem.SourcePath, E);
  }
  // Progress counts every file, whether it failed or not.
  IncTotalItemsTransferred();
}

void TCustomFileTransfer::CopyFileContent(TFileMetaData& AItem) {
  WriteLineFmt("Copying \"%s\" to \"%s\"", AItem.SourcePath.c_str(), AItem.TargetFilename.c_str());
  // A local copy of the source, when the entry has one, is read instead of the device path.
  const std::string& source = AItem.SourcePathLocal.empty() ? AItem.SourcePath : AItem.SourcePathLocal;
  auto adapter = std::make_shared<TDeviceFileDownloadProgressAdapter>(*this, TickSource());
  // The open folder descriptor goes with the download; it may be invalid when opening failed.
  fDevice->DownloadFile(source, AItem.TargetFilename, adapter, fLastFolder.Get());
  // A cancelled download returns normally without a file: not a file written.
  if (GetTaskCancelled()) return;
  IncTotalFilesTransferred();
}

TExtractFilesFromBackup::TExtractFilesFromBackup(
    TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IOptionsPersist> AOptionsPersist, TMetaDataList<TFileMetaData> ASourcePaths,
    std::shared_ptr<IAppleMobileDeviceBackupFileAccess> ABackupAccess, const std::string& APath)
    : TCustomFileTransfer(ADevice, std::move(ADebugLog), std::move(AOptionsPersist), std::move(ASourcePaths),
                          APath),
      fBackupAccess(std::move(ABackupAccess)) {}

// Unlike the base class, this never mounts anything, because entries are read from the backup.
void TExtractFilesFromBackup::CopyFiles() {
  IncTotalItemsToTransfer(static_cast<int64_t>(fSourcePaths.size()));
  for (const auto& item : fSourcePaths) {
    CheckCancelled();
    // Backup entries are files; a folder has no content of its own in the backup.
    if (item->IsDirectory) {
      if (fDebugLog) fDebugLog->WriteLine("Skipping folder entry of the backup: " + item->SourcePath);
      // A skipped folder still counts as done, so the progress total is still reached.
      IncTotalItemsTransferred();
      continue;
    }
    CopyFile(*item);
  }
}

void TExtractFilesFromBackup::CopyFileContent(TFileMetaData& AItem) {
  WriteLineFmt("Copying \"%s\" to \"%s\"", AItem.SourcePathLocal.c_str(), AItem.TargetFilename.c_str());
  if (!fBackupAccess) throw std::runtime_error("The backup of the device cannot be reached.");
  // The temporary file sits beside the target, so rename stays on one file system and replaces any
  // existing file only once the copy is complete.
  const std::string temp = CreateTemporaryBeside(ExtractFilePath(AItem.TargetFilename));
  bool extracted = false;
  try {
    extracted = fBackupAccess->Extract(fDevice->GetNativeId(), AItem.SourcePathLocal, temp);
    if (extracted && ::rename(temp.c_str(), AItem.TargetFilename.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), AItem.TargetFilename);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // An extraction that reports failure without throwing also leaves no temporary file behind.
  if (!extracted) {
    ::unlink(temp.c_str());
    throw std::runtime_error("Cannot copy file from \"" + AItem.SourcePathLocal + "\" to \"" +
                             AItem.TargetFilename + "\"");
  }
  IncTotalFilesTransferred();
}
