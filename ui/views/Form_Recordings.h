#pragma once
// The voice recordings view: the recordings of a device in a report list, sortable by column
// (no search); copies the selected recordings to the computer and plays one from the device.

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "media/ILyMediaPlayer.h"
#include "model/LyDeviceTreeViewData.h"
#include "model/LyPathInfo.h"
#include "model/LyRecording.h"
#include "ui/framework/FormContentBase.h"
#include "ui/views/LyReportList.h"

// Row i is recording i of the whole list; nothing is stored per row.
class TRecordingsModel : public TLyReportListModel {
  Q_OBJECT
 public:
  using TLyReportListModel::TLyReportListModel;
  void SetList(TLyRecordingList* AList) { fList = AList; }
  TLyRecordingList* List() const { return fList; }

  int RowCount() const override;
  QString CellText(int ARow, int AColumn) const override;

 private:
  TLyRecordingList* fList = nullptr;
};

class TForm_Recordings : public TForm_ContentWithDeviceBase {
  Q_OBJECT
 public:
  explicit TForm_Recordings(QWidget* AOwner);
  TForm_Recordings(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                   std::shared_ptr<IOptionsPersist> AOptionsPersist,
                   std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory = nullptr);
  ~TForm_Recordings() override;

  void SetCurrentRecordingsData(TTreeViewItemLyRecordingsData* AData);
  void ClearData() override { SetCurrentRecordingsData(nullptr); }
  TLyDevice* GetDevice() override;

  // Set by the main window; not owned.
  ILyMediaPlayer* fMediaPlayer = nullptr;

  TLyReportList* fListView_Recordings;
  TRecordingsModel* Model() const { return fModel; }
  QAction* Action_DownloadSelected;
  QAction* Action_PlaySelected;
  QAction* EditSelectAll_Recordings;
  QPushButton* Button_DownloadSelected;
  QPushButton* Button_PlaySelected;
  QMenu* PopupMenu_Recordings;

  void ColumnClick(int AColumn);
  void UpdateActions();
  void PlaySelected();
  void DownloadSelected();
  // Where exports start: "Voicememos" in the profile (made when missing, with its link in the
  // documents folder).
  static std::string DefaultDestinationFolder();
  // The device's path records of the recordings the last play used, in list order.
  const TLyPathInfoList& PathInfo() const { return *fPathInfo; }

 private:
  void CreateControls();
  void SetSortArrow();

  TTreeViewItemLyRecordingsData* fCurrentRecordingsData = nullptr;
  TRecordingsModel* fModel;
  std::unique_ptr<TLyPathInfoList> fPathInfo;
};
