#pragma once
// Files and folders picked in a file browser, copied to a folder on the computer under their
// paths relative to the device root: from the device's file system (TTransferFilesToPC) or out of
// the device's backup (TExtractFilesFromBackup). A file already at the target is replaced once
// the new copy is complete.

#include <memory>
#include <string>

#include "device/IAppleMobileDeviceBackupFileAccess.h"
#include "platform/OwnedHandle.h"
#include "transfer/MediaTransfer.h"

// What both tasks share.
class TCustomFileTransfer : public TCustomMediaTransfer {
 public:
  TCustomFileTransfer(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                      std::shared_ptr<IOptionsPersist> AOptionsPersist,
                      TMetaDataList<TFileMetaData> ASourcePaths, const std::string& APath);

  const TMetaDataList<TFileMetaData>& SourcePaths() const { return fSourcePaths; }

 protected:
  void ExecuteInternal() override;
  virtual void CopyFiles();
  void CopyDirectory(const TFileMetaData& AItem);
  void CopyFile(TFileMetaData& AItem);
  // Writes the entry's file to its target; raises on failure.
  virtual void CopyFileContent(TFileMetaData& AItem);

  TMetaDataList<TFileMetaData> fSourcePaths;
  std::string fLastMountPoint;
  // The folder the last file went to, made once for the files after it in the same folder, and
  // held open: they are written relative to it.
  std::string fLastFolderMade;
  platform::TDescriptor fLastFolder;
};

class TTransferFilesToPC : public TCustomFileTransfer, public ITransferFilesToPcTask {
 public:
  using TCustomFileTransfer::TCustomFileTransfer;
};

class TExtractFilesFromBackup : public TCustomFileTransfer, public IExtractFilesFromBackup {
 public:
  TExtractFilesFromBackup(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                          std::shared_ptr<IOptionsPersist> AOptionsPersist,
                          TMetaDataList<TFileMetaData> ASourcePaths,
                          std::shared_ptr<IAppleMobileDeviceBackupFileAccess> ABackupAccess,
                          const std::string& APath);

 protected:
  void CopyFiles() override;
  void CopyFileContent(TFileMetaData& AItem) override;

  std::shared_ptr<IAppleMobileDeviceBackupFileAccess> fBackupAccess;
};
