#pragma once
// The media file search view: searches the whole file system of a device for playable media
// files, lists them with their tags in a report list (sortable by column, searchable from the
// main window's search box), copies the selected files to the computer or sends them to iTunes,
// and plays one of them.
// The results live in the device's own list of discovered files, so they outlast the view.

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "foundation/MultiCastEvents.h"
#include "media/ILyMediaPlayer.h"
#include "model/IMediaController.h"
#include "model/IMediaFileExtractors.h"
#include "model/LyDeviceTreeViewData.h"
#include "model/LyDiscoveredMediaFiles.h"
#include "model/LyMusicDatabase.h"
#include "ui/framework/FormContentBase.h"
#include "ui/framework/ILySearchableView.h"
#include "ui/views/LyReportList.h"

// Filtered entry i of the device's list is row i; nothing is stored per row.
class TMediaFileSearchModel : public TLyReportListModel {
  Q_OBJECT
 public:
  explicit TMediaFileSearchModel(QObject* AParent);
  void SetList(TLyDiscoveredMediaFileInfoList* AList) { fList = AList; }
  int RowCount() const override;
  QString CellText(int ARow, int AColumn) const override;

 private:
  TLyDiscoveredMediaFileInfoList* fList = nullptr;
};

// Stand-in music tracks for the selected files, as the transfers take them: each track owns
// nothing, so its genre, artist and album live here beside it and go together. The tracks are
// numbered from 1 in the order added, since an import into iTunes takes each identifier once.
class TMediaFileSearchTracks {
 public:
  void Add(const TLyDiscoveredMediaFileInfo& AFile);
  TLyTrackRefList& Tracks() { return fRefs; }

 private:
  std::vector<std::unique_ptr<TLyTrack>> fTracks;
  std::vector<std::unique_ptr<TLyIdentifiableNamedEntity>> fEntities;
  std::vector<std::unique_ptr<TLyAlbum>> fAlbums;
  TLyTrackRefList fRefs;
};

class TForm_MediaFileSearch : public TForm_ContentWithDeviceBase, public ILySearchableView {
  Q_OBJECT
 public:
  // The event the view posts to itself to start a scan once it is on screen.
  static constexpr QEvent::Type kStartScanEvent = static_cast<QEvent::Type>(QEvent::User + 3);

  TForm_MediaFileSearch(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                        std::shared_ptr<IOptionsPersist> AOptionsPersist,
                        std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory,
                        std::shared_ptr<IMediaController> AMediaController,
                        std::shared_ptr<IMediaFileTagExtractor> ATagExtractor,
                        std::shared_ptr<IiTunesTransferStatePersist> AiTunesTransferStatePersist = nullptr);
  ~TForm_MediaFileSearch() override;

  void SetCurrentDeviceData(TTreeViewItemCustomLyDeviceData* AData);
  TTreeViewItemCustomLyDeviceData* CurrentDeviceData() const { return fCurrentDeviceData; }
  void ClearData() override { SetCurrentDeviceData(nullptr); }
  TLyDevice* GetDevice() override;
  void ApplyFilter(const std::string& AText) override;
  std::string GetFilter() override;

  // Set by the main window; not owned.
  ILyMediaPlayer* fMediaPlayer = nullptr;

  TLyReportList* fListView_DeviceFiles;
  TMediaFileSearchModel* Model() const { return fModel; }
  QAction* Action_DownloadFiles;
  QAction* Action_SendFilesToiTunes;
  QAction* Action_Scan;
  QAction* Action_PlayFile;
  QPushButton* Button_DownloadFiles;
  QPushButton* Button_SendFilesToiTunes;
  QPushButton* Button_Scan;
  QPushButton* Button_PlayFile;
  QMenu* PopupMenu_DeviceFiles;

  // The column-click rule for header AColumn.
  void ColumnClick(int AColumn);
  void UpdateActions();
  // Empties the results and posts the start of a new scan.
  void ScanCommand();
  // Runs a scan of the whole device behind the scan progress window; returns when it ended.
  void Scan();
  void PlaySelectedFile();
  void DownloadSelectedFiles();
  // Copies the selected files, as music tracks, to a folder the user picks and imports them into iTunes.
  void SendSelectedFilesToiTunes();
  bool Scanning() const { return fScanning; }

 protected:
  bool event(QEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;

 private:
  void FilterApplied();
  void SetSortArrow();
  void PostStartScan();

  TTreeViewItemCustomLyDeviceData* fCurrentDeviceData = nullptr;
  TLyDiscoveredMediaFileInfoList* fItems = nullptr;
  TMediaFileSearchModel* fModel;
  std::shared_ptr<IMediaController> fMediaController;
  std::shared_ptr<IMediaFileTagExtractor> fTagExtractor;
  TMultiCastEvent<>::THandle fOnFilterAppliedHandler = nullptr;
  bool fScanning = false;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
