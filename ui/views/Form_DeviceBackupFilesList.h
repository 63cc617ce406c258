#pragma once
// The backup browser: the files of one folder of the device backup or of an application's
// backup container, as the file browser shows a device folder; downloads extract from the
// backup.

#include "ui/views/Form_DeviceFilesList.h"

class TForm_DeviceBackupFilesList : public TForm_CustomDeviceFilesList {
  Q_OBJECT
 public:
  explicit TForm_DeviceBackupFilesList(QWidget* AOwner);
  TForm_DeviceBackupFilesList(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                              std::shared_ptr<IOptionsPersist> AOptionsPersist,
                              std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory);

  TTreeViewItemLyBackupPathData* CurrentPathData() const { return fCurrentPathData; }
  // Read on the main thread: the files the navigator holds now.
  void SetCurrentPathData(TTreeViewItemLyBackupPathData* AData);
  TLyDevice* GetDevice() override;
  void ClearData() override { SetCurrentPathData(nullptr); }

  // Every file record of the node in its list's order, then the same for each child folder in
  // order, depth first.
  static void GetAllFilesRecursive(const TLyBackupPathInfoNavigatorNode& ANode, TLyPathInfoList& AList);

 protected:
  TLyPathInfoList* Files() const override;
  const TLyPathInfo& FolderRecord() const override;
  std::string PlayExtension(const TLyPathInfo& ARecord) override;
  void RunDownload(const std::function<void(TLyPathInfoList&)>& ACollect) override;
  void CollectFolder(TLyPathInfoList& AList) override;

 private:
  TTreeViewItemLyBackupPathData* fCurrentPathData = nullptr;
};
