#pragma once
// The playlist view: the entries of one playlist of a device's music database (or the master
// playlist narrowed to some track kinds) in a report list, sortable by column and searchable
// from the main window's search box; downloads, sends to iTunes and plays tracks.

#include <QAbstractTableModel>
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <functional>
#include <memory>

#include "foundation/MultiCastEvents.h"
#include "media/ILyMediaPlayer.h"
#include "model/LyDeviceTreeViewData.h"
#include "ui/framework/FormContentBase.h"
#include "ui/framework/ILySearchableView.h"
#include "ui/views/LyReportList.h"

// The rows of a playlist: filtered entry i is row i; nothing is stored per row.
class TPlaylistItemsModel : public TLyReportListModel {
  Q_OBJECT
 public:
  using TLyReportListModel::TLyReportListModel;
  void SetList(TLyPlaylistItemList* AList);
  TLyPlaylistItemList* List() const { return fList; }

  int RowCount() const override;
  QString CellText(int ARow, int AColumn) const override;

 private:
  TLyPlaylistItemList* fList = nullptr;
};

class TForm_PlaylistItemsList : public TForm_ContentWithDeviceBase, public ILySearchableView {
  Q_OBJECT
 public:
  explicit TForm_PlaylistItemsList(QWidget* AOwner);
  TForm_PlaylistItemsList(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                          std::shared_ptr<IOptionsPersist> AOptionsPersist,
                          std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory = nullptr,
                          std::shared_ptr<IiTunesTransferStatePersist> AiTunesTransferStatePersist = nullptr);
  ~TForm_PlaylistItemsList() override;

  void SetCurrentPlaylistData(TTreeViewItemLyMediaLibraryPlaylistData* AData);
  void ClearData() override { SetCurrentPlaylistData(nullptr); }
  TLyDevice* GetDevice() override;
  void ApplyFilter(const std::string& AText) override;
  std::string GetFilter() override;

  // Set by the main window; not owned.
  ILyMediaPlayer* fMediaPlayer = nullptr;
  // The empty-library question's Yes (posts the diagnostic-upload request); set by the main
  // window once the diagnostic upload exists. Without it the question is not asked.
  std::function<void()> OnSubmitTelemetry;

  TLyReportList* fListView_PlaylistItems;
  TPlaylistItemsModel* Model() const { return fModel; }
  QAction* Action_DownloadTracks;
  QAction* Action_SendToiTunes;
  QAction* Action_PlayTrack;
  QAction* EditSelectAll_PlaylistItems;
  QPushButton* Button_DownloadTracks;
  QPushButton* Button_SendPlaylistToiTunes;
  QPushButton* Button_PlayTrack;
  QMenu* PopupMenu_PlaylistItems;

  // Runs the column-click rule for column AColumn.
  void ColumnClick(int AColumn);
  void UpdateActions();
  void PlaySelectedTrack();
  // Copies the tracks of the selected rows, in row order, to a folder the user picks.
  void DownloadSelectedFiles();
  // Sends the whole shown playlist, whatever rows are selected, to iTunes.
  void SendPlaylistToiTunes();
  // The download's starting folder for the node's kinds.
  static std::string DefaultDestinationFolder(TLyTrackKinds AKinds);
  bool QuestionAsked() const { return fShown; }

 private:
  void CreateControls();
  void FilterApplied();
  void SetSortArrow();
  void AskEmptyLibraryQuestion();

  TTreeViewItemLyMediaLibraryPlaylistData* fCurrentPlaylistData = nullptr;
  TPlaylistItemsModel* fModel;
  TMultiCastEvent<>::THandle fOnFilterAppliedHandler = nullptr;
  bool fShown = false;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
