/*
 * Shows one folder of a backup by reading its file list and folder record from the navigator of
 * the selected backup path item, and turns downloads into extract-from-backup tasks. Setting a
 * path item refreshes the shared list view through PayloadChanged. Download Folder collects every
 * non-directory record of the navigator's subtree, depth first.
 */
#include "ui/views/Form_DeviceBackupFilesList.h"

#include "foundation/PathUtils.h"
#include "model/LyDevice.h"
#include "transfer/IMediaTransferFactory.h"
#include "transfer/MediaTransferController.h"
#include "ui/framework/MediaTransferRunner.h"

TForm_DeviceBackupFilesList::TForm_DeviceBackupFilesList(QWidget* AOwner)
    : TForm_DeviceBackupFilesList(AOwner, nullptr, nullptr, nullptr) {}

TForm_DeviceBackupFilesList::TForm_DeviceBackupFilesList(
    QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog, std::shared_ptr<IOptionsPersist> AOptionsPersist,
    std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_CustomDeviceFilesList(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory)) {}

void TForm_DeviceBackupFilesList::SetCurrentPathData(TTreeViewItemLyBackupPathData* AData) {
  // An item without a navigator counts as no item. Because of this, Files(), FolderRecord() and
  // CollectFolder can dereference Navigator() whenever fCurrentPathData is set.
  fCurrentPathData = AData && AData->Navigator() ? AData : nullptr;
  PayloadChanged();
}

TLyDevice* TForm_DeviceBackupFilesList::GetDevice() {
  return fCurrentPathData ? fCurrentPathData->Device() : nullptr;
}

TLyPathInfoList* TForm_DeviceBackupFilesList::Files() const {
  return fCurrentPathData ? &fCurrentPathData->Navigator()->Files() : nullptr;
}

const TLyPathInfo& TForm_DeviceBackupFilesList::FolderRecord() const {
  return fCurrentPathData->Navigator()->PathInfo();
}

std::string TForm_DeviceBackupFilesList::PlayExtension(const TLyPathInfo& ARecord) {
  // Backup records are played by their device-side path, so the extension comes from
  // FullDevicePath rather than FullPath.
  return GetDevice()->ExtractFileExt(ARecord.FullDevicePath);
}

void TForm_DeviceBackupFilesList::RunDownload(const std::function<void(TLyPathInfoList&)>& ACollect) {
  TLyDevice* device = GetDevice();
  // The device is read once, before the destination prompt. The collector runs inside the task
  // lambda, so the source list is built from the state at the moment a folder has been chosen.
  RunMediaTransfer<TExtractFilesFromBackupController, IExtractFilesFromBackup>(
      this, "Select destination folder", GetMyDocumentsPath(),
      [this, device, &ACollect](const std::string& AFolder) {
        TLyPathInfoList sources;
        ACollect(sources);
        return fMediaTransferFactory->CreateExtractFilesFromBackupTask(device, fDebugLog, fOptionsPersist,
                                                                       sources, AFolder);
      },
      fDebugLog);
}

void TForm_DeviceBackupFilesList::CollectFolder(TLyPathInfoList& AList) {
  // Download Folder here sends files only: every file of the current node and of its subfolders,
  // not the folder record itself.
  GetAllFilesRecursive(*fCurrentPathData->Navigator(), AList);
}

void TForm_DeviceBackupFilesList::GetAllFilesRecursive(const TLyBackupPathInfoNavigatorNode& ANode,
                                                       TLyPathInfoList& AList) {
  // Directory records in Files() are skipped, because subfolders are reached through Children()
  // instead. Example: a node with files a and b and a child folder X holding c yields a, b, c.
  for (const TLyPathInfo& record : ANode.Files())
    if (!record.IsDirectory) AList.Add(record);
  for (const auto& child : ANode.Children())
    if (child->PathInfo().IsDirectory) GetAllFilesRecursive(*child, AList);
}
