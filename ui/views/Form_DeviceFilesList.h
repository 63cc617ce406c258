#pragma once
// The file browser: the files of one folder of the device's own file system in a report list,
// sortable by column; downloads the selected files or the whole folder and plays one file.
// The backup browser (Form_DeviceBackupFilesList) is its twin over a backup folder.

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <functional>
#include <memory>

#include "media/ILyMediaPlayer.h"
#include "model/LyDeviceTreeViewData.h"
#include "model/LyPathInfo.h"
#include "ui/framework/FormContentBase.h"
#include "ui/views/LyReportList.h"

// Row n is record n of the folder's list in its current order; nothing is stored per row.
class TDeviceFilesModel : public TLyReportListModel {
  Q_OBJECT
 public:
  explicit TDeviceFilesModel(QObject* AParent);
  void SetList(const TLyPathInfoList* AList) { fList = AList; }
  int RowCount() const override;
  QString CellText(int ARow, int AColumn) const override;

 private:
  const TLyPathInfoList* fList = nullptr;
};

// What the two browsers share; the folder's list, its own record and the transfers come from
// the concrete form.
class TForm_CustomDeviceFilesList : public TForm_ContentWithDeviceBase {
  Q_OBJECT
 public:
  TForm_CustomDeviceFilesList(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                              std::shared_ptr<IOptionsPersist> AOptionsPersist,
                              std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory);
  ~TForm_CustomDeviceFilesList() override;

  // Set by the main window; not owned.
  ILyMediaPlayer* fMediaPlayer = nullptr;

  TLyReportList* fListView_DeviceFiles;
  TDeviceFilesModel* Model() const { return fModel; }
  QAction* Action_DownloadFiles;
  QAction* Action_PlayFile;
  QAction* Action_DownloadFolder;
  QPushButton* Button_DownloadFiles;
  QPushButton* Button_DownloadFolder;
  QPushButton* Button_PlaySelected;
  QMenu* PopupMenu_DeviceFiles;

  // The column-click rule for header AColumn.
  void ColumnClick(int AColumn);
  void UpdateActions();
  void PlaySelectedFile();
  void DownloadSelectedFiles();
  void DownloadFolder();

 protected:
  // The folder's file list, or null without a payload.
  virtual TLyPathInfoList* Files() const = 0;
  // The folder's own record (only asked with a payload).
  virtual const TLyPathInfo& FolderRecord() const = 0;
  // The extension the player is asked about.
  virtual std::string PlayExtension(const TLyPathInfo& ARecord) = 0;
  // Asks for the folder and runs the form's transfer over the records ACollect puts in a list.
  virtual void RunDownload(const std::function<void(TLyPathInfoList&)>& ACollect) = 0;
  // The records Download Folder copies.
  virtual void CollectFolder(TLyPathInfoList& AList) = 0;
  // Whether the folder shown is known whole, so that Download Folder may copy it.
  virtual bool FolderReady() const { return Files() != nullptr; }
  // A new payload is up: rows, arrow and commands follow it.
  void PayloadChanged();

 private:
  void SetSortArrow();
  TDeviceFilesModel* fModel;
};

class TForm_DeviceFilesList : public TForm_CustomDeviceFilesList {
  Q_OBJECT
 public:
  explicit TForm_DeviceFilesList(QWidget* AOwner);
  TForm_DeviceFilesList(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                        std::shared_ptr<IOptionsPersist> AOptionsPersist,
                        std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory);

  TTreeViewItemLyPathData* CurrentPathData() const { return fCurrentPathData; }
  void SetCurrentPathData(TTreeViewItemLyPathData* AData);
  TLyDevice* GetDevice() override;
  void ClearData() override { SetCurrentPathData(nullptr); }

 protected:
  TLyPathInfoList* Files() const override;
  const TLyPathInfo& FolderRecord() const override;
  std::string PlayExtension(const TLyPathInfo& ARecord) override;
  void RunDownload(const std::function<void(TLyPathInfoList&)>& ACollect) override;
  void CollectFolder(TLyPathInfoList& AList) override;
  bool FolderReady() const override;

 private:
  TTreeViewItemLyPathData* fCurrentPathData = nullptr;
};
