#pragma once
// The voicemail view: the voicemails of a device in a report list, sortable by column and
// searchable from the main window's search box, with sender numbers shown as contact names;
// exports the selected or all listed voicemails and plays one.

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "foundation/MultiCastEvents.h"
#include "media/ILyMediaPlayer.h"
#include "model/LyDeviceTreeViewData.h"
#include "model/LyVoicemail.h"
#include "ui/framework/FormContentBase.h"
#include "ui/framework/ILySearchableView.h"
#include "ui/views/LyReportList.h"

class TLyContactDatabase;

// Row i is filtered voicemail i; nothing is stored per row.
class TVoicemailsModel : public TLyReportListModel {
  Q_OBJECT
 public:
  using TLyReportListModel::TLyReportListModel;
  // The contacts of AContacts (may be null) name the senders once they are loaded.
  void SetList(TLyVoicemailList* AList, TLyContactDatabase* AContacts);
  TLyVoicemailList* List() const { return fList; }

  int RowCount() const override;
  QString CellText(int ARow, int AColumn) const override;
  static QString StatusText(TLyVoicemailStatus AStatus);

 private:
  TLyVoicemailList* fList = nullptr;
  TLyContactDatabase* fContacts = nullptr;
};

class TForm_Voicemails : public TForm_ContentWithDeviceBase, public ILySearchableView {
  Q_OBJECT
 public:
  explicit TForm_Voicemails(QWidget* AOwner);
  TForm_Voicemails(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                   std::shared_ptr<IOptionsPersist> AOptionsPersist,
                   std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory = nullptr);
  ~TForm_Voicemails() override;

  // Loads the device's contacts first when they are not loaded yet, behind a progress window.
  void SetCurrentVoicemailData(TTreeViewItemLyVoicemailData* AData);
  void ClearData() override { SetCurrentVoicemailData(nullptr); }
  TLyDevice* GetDevice() override;
  void ApplyFilter(const std::string& AText) override;
  std::string GetFilter() override;

  // Set by the main window; not owned.
  ILyMediaPlayer* fMediaPlayer = nullptr;

  TLyReportList* fListView_Voicemails;
  TVoicemailsModel* Model() const { return fModel; }
  QAction* Action_DownloadSelected;
  QAction* Action_DownloadAll;
  QAction* Action_PlaySelected;
  QAction* EditSelectAll_Voicemails;
  QPushButton* Button_DownloadSelected;
  QPushButton* Button_DownloadAll;
  QPushButton* Button_PlaySelected;
  QMenu* PopupMenu_Voicemails;

  void ColumnClick(int AColumn);
  void UpdateActions();
  void PlaySelected();
  void DownloadSelected();
  void DownloadAll();

 private:
  void CreateControls();
  void FilterApplied();
  void SetSortArrow();
  void LoadContacts(TLyDevice* ADevice);
  void Export(bool ASelectedOnly);

  TTreeViewItemLyVoicemailData* fCurrentVoicemailData = nullptr;
  TVoicemailsModel* fModel;
  TMultiCastEvent<>::THandle fOnFilterAppliedHandler = nullptr;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
