/*
 * Lists the media files found on a device and lets the user scan for them, sort and filter them,
 * play one, copy them to the PC or send them to iTunes. The form takes the device's
 * discovered-media list from the selected device item. It subscribes to the list's filter-applied
 * event through a main-thread handler tied to fAlive, and refreshes the view when that event
 * arrives while no scan is running. A scan is started by posting kStartScanEvent, which calls Scan
 * from the event loop. Scan empties the rows, runs the scan controller with a progress window,
 * then re-points the model and queues one refresh. Transfers turn the selected rows into track
 * objects held in a TMediaFileSearchTracks that must outlive the transfer.
 */
#include "ui/views/Form_MediaFileSearch.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShowEvent>
#include <QVBoxLayout>

#include "foundation/PathUtils.h"
#include "foundation/ThreadExecutionState.h"
#include "media/LyPlayableDeviceFile.h"
#include "media/MediaFileScanController.h"
#include "media/MediaFileScanner.h"
#include "media/MediaFileScannerThread.h"
#include "model/LyDevice.h"
#include "platform/Abort.h"
#include "platform/DateTimeUtils.h"
#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"
#include "transfer/IMediaTransferFactory.h"
#include "transfer/MediaTransferController.h"
#include "ui/framework/Form_MediaFileScanProgress.h"
#include "ui/framework/MainThreadHandler.h"
#include "ui/framework/MediaTransferRunner.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/SendToiTunes.h"

namespace {

using TSortColumn = TLyDiscoveredMediaFileInfoSortColumn;
using TSortDirection = TLyDiscoveredMediaFileInfoSortDirection;

// Equals the eight header columns of TMediaFileSearchModel and bounds the column index accepted by
// ColumnClick.
constexpr int kColumnCount = 8;

}  // namespace

// --- TMediaFileSearchModel ---

TMediaFileSearchModel::TMediaFileSearchModel(QObject* AParent)
    : TLyReportListModel({{QStringLiteral("Name"), 300},
                          {QStringLiteral("Title"), 300},
                          {QStringLiteral("Album"), 150},
                          {QStringLiteral("Artist"), 150},
                          {QStringLiteral("Genre"), 100},
                          {QStringLiteral("Size"), 100},
                          {QStringLiteral("Date Created"), 150},
                          {QStringLiteral("Date Modified"), 150}},
                         AParent) {}

// No list means no rows.
int TMediaFileSearchModel::RowCount() const { return fList ? fList->GetCount() : 0; }

QString TMediaFileSearchModel::CellText(int ARow, int AColumn) const {
  // Row n is entry n of the list in its current filtered and sorted order; the model stores
  // nothing per row.
  const TLyDiscoveredMediaFileInfo* file = fList->GetItems(ARow);
  switch (AColumn) {
    case 0:
      return QString::fromStdString(file->PathInfo().Name);
    case 1:
      return QString::fromStdString(file->Title());
    case 2:
      return QString::fromStdString(file->Album());
    case 3:
      return QString::fromStdString(file->Artist());
    case 4:
      return QString::fromStdString(file->Genre());
    case 5:
      // Size is shown as the raw byte number, unlike the folder browsers, which format it.
      return QString::number(file->PathInfo().Size);
    case 6:
      return QString::fromStdString(platform::DateTime::ToLocaleText(file->PathInfo().CreationDate));
    case 7:
      return QString::fromStdString(platform::DateTime::ToLocaleText(file->PathInfo().ModifiedDate));
    default:
      return {};
  }
}

// --- TMediaFileSearchTracks ---

void TMediaFileSearchTracks::Add(const TLyDiscoveredMediaFileInfo& AFile) {
  // Each file gets its own genre, artist and album objects with id 0; nothing is shared between
  // tracks.
  auto genre = std::make_unique<TLyIdentifiableNamedEntity>(0, AFile.Genre());
  auto artist = std::make_unique<TLyIdentifiableNamedEntity>(0, AFile.Artist());
  auto album = std::make_unique<TLyAlbum>(0, AFile.Album());
  // The track id is its position plus one: the first file added gets 1, the third gets 3.
  auto track = std::make_unique<TLyTrack>(static_cast<int64_t>(fTracks.size()) + 1, AFile.Title());
  // The track keeps raw pointers to these objects. Moving the unique_ptrs into the vectors below
  // leaves the objects where they are, so the pointers stay valid for as long as this object
  // lives.
  track->SetGenre(genre.get());
  track->SetArtist(artist.get());
  track->SetAlbum(album.get());
  // Every track is marked as music, whatever kind of file it came from.
  track->SetKind(tkMusic);
  // The source is the file's full path on the device.
  track->SetSourceFilename(AFile.PathInfo().FullPath);
  fEntities.push_back(std::move(genre));
  fEntities.push_back(std::move(artist));
  fAlbums.push_back(std::move(album));
  fRefs.Add(track.get());
  fTracks.push_back(std::move(track));
}

// --- TForm_MediaFileSearch ---

TForm_MediaFileSearch::TForm_MediaFileSearch(
    QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog, std::shared_ptr<IOptionsPersist> AOptionsPersist,
    std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory,
    std::shared_ptr<IMediaController> AMediaController, std::shared_ptr<IMediaFileTagExtractor> ATagExtractor,
    std::shared_ptr<IiTunesTransferStatePersist> AiTunesTransferStatePersist)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), std::move(AiTunesTransferStatePersist)),
      fMediaController(std::move(AMediaController)),
      fTagExtractor(std::move(ATagExtractor)) {
  // The model and view come first because the connections below need the view's header and
  // selection model.
  fModel = new TMediaFileSearchModel(this);
  fListView_DeviceFiles = new TLyReportList(this);
  fListView_DeviceFiles->SetReportModel(fModel);
  connect(fListView_DeviceFiles->header(), &QHeaderView::sectionClicked, this,
          [this](int A) { ColumnClick(A); });
  connect(fListView_DeviceFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateActions(); });
  connect(fListView_DeviceFiles, &QAbstractItemView::doubleClicked, this, [this] {
    if (Action_PlayFile->isEnabled()) Action_PlayFile->trigger();
  });

  Action_DownloadFiles = new QAction(QStringLiteral("Download File(s)"), this);
  Action_SendFilesToiTunes = new QAction(QStringLiteral("Send File(s) to iTunes"), this);
  Action_Scan = new QAction(QStringLiteral("Scan"), this);
  Action_PlayFile = new QAction(QStringLiteral("Play File"), this);
  connect(Action_DownloadFiles, &QAction::triggered, this, [this] { DownloadSelectedFiles(); });
  connect(Action_SendFilesToiTunes, &QAction::triggered, this, [this] { SendSelectedFilesToiTunes(); });
  connect(Action_Scan, &QAction::triggered, this, [this] { ScanCommand(); });
  connect(Action_PlayFile, &QAction::triggered, this, [this] { PlaySelectedFile(); });

  PopupMenu_DeviceFiles = new QMenu(this);
  // The popup groups Scan, then Play, then the two transfers, with separators between the groups.
  PopupMenu_DeviceFiles->addAction(Action_Scan);
  PopupMenu_DeviceFiles->addSeparator();
  PopupMenu_DeviceFiles->addAction(Action_PlayFile);
  PopupMenu_DeviceFiles->addSeparator();
  PopupMenu_DeviceFiles->addAction(Action_DownloadFiles);
  PopupMenu_DeviceFiles->addAction(Action_SendFilesToiTunes);
  fListView_DeviceFiles->SetPopupMenu(PopupMenu_DeviceFiles);

  Button_DownloadFiles = NewActionButton(Action_DownloadFiles);
  Button_SendFilesToiTunes = NewActionButton(Action_SendFilesToiTunes);
  Button_Scan = NewActionButton(Action_Scan);
  Button_PlayFile = NewActionButton(Action_PlayFile);

  auto* footer = new QWidget(this);
  footer->setFixedHeight(40);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(8, 6, 8, 6);
  row->addWidget(Button_DownloadFiles);
  row->addWidget(Button_SendFilesToiTunes);
  row->addWidget(Button_Scan);
  row->addStretch(1);
  row->addWidget(Button_PlayFile);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(fListView_DeviceFiles, 1);
  layout->addWidget(footer);
  fListView_DeviceFiles->setFocus();
  // With no list yet, the arrow shows Name ascending and every command except Scan starts
  // disabled.
  SetSortArrow();
  UpdateActions();
}

// The flag goes false first, so that queued callbacks holding fAlive find the form gone before
// anything else is torn down. The handler is then removed from the list, which outlives this form.
TForm_MediaFileSearch::~TForm_MediaFileSearch() {
  *fAlive = false;
  if (fItems && fOnFilterAppliedHandler) fItems->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
  fMediaPlayer = nullptr;
  fTagExtractor.reset();
  fMediaController.reset();
}

TLyDevice* TForm_MediaFileSearch::GetDevice() {
  return fCurrentDeviceData ? fCurrentDeviceData->Device() : nullptr;
}

void TForm_MediaFileSearch::SetCurrentDeviceData(TTreeViewItemCustomLyDeviceData* AData) {
  // The old list's handler is removed first, so that events from the previous device no longer
  // reach this form.
  if (fItems && fOnFilterAppliedHandler) fItems->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
  fOnFilterAppliedHandler = nullptr;
  fCurrentDeviceData = AData;
  // Without a device item, or without a device on it, there is no list and the view is emptied.
  fItems = AData && AData->Device() ? AData->Device()->GetDiscoveredMediaFiles() : nullptr;
  if (fItems) {
    TLyDiscoveredMediaFileInfoList* items = fItems;
    // During a scan the rows stay as they are (none) until the scan has ended; the list's
    // event raised by the scanner's hand-over is answered once the scan is over (see Scan).
    fOnFilterAppliedHandler = fItems->OnFilterApplied().AddHandler(OnMainThread(fAlive, [this, items] {
      // The captured list pointer makes an event from a list that has since been replaced do
      // nothing.
      if (fItems == items && !fScanning) FilterApplied();
    }));
  }
  // This follows the same refresh order as the folder browsers: model, selection, rows, arrow,
  // commands, then a repaint.
  fModel->SetList(fItems);
  fListView_DeviceFiles->clearSelection();
  fModel->Refresh();
  SetSortArrow();
  UpdateActions();
  fListView_DeviceFiles->viewport()->update();
}

// This only sets the filter text. The rows are updated when the list raises OnFilterApplied, which
// leads to FilterApplied.
void TForm_MediaFileSearch::ApplyFilter(const std::string& AText) {
  if (!fItems) return;
  fItems->SetFilter(AText);
}

std::string TForm_MediaFileSearch::GetFilter() { return fItems ? fItems->Filter() : std::string(); }

void TForm_MediaFileSearch::FilterApplied() {
  // The selection is cleared because row numbers refer to the filtered list, which may have
  // changed.
  if (!fItems) return;
  fListView_DeviceFiles->clearSelection();
  fModel->Refresh();
  SetSortArrow();
  UpdateActions();
  fListView_DeviceFiles->viewport()->update();
}

void TForm_MediaFileSearch::SetSortArrow() {
  if (!fItems) {
    // Nothing shown: the list's starting order.
    fModel->SetSortArrow(static_cast<int>(TSortColumn::scFilename), TLyReportListModel::saAscending);
    return;
  }
  // With a list, the arrow follows the list's own current sort.
  fModel->ShowSortOrder(fItems);
}

void TForm_MediaFileSearch::ColumnClick(int AColumn) {
  // Sorting is refused during a scan, while the scanner is filling the list. Indices 0 to 7 cast
  // straight to the sort-column enum, so its order must match the header.
  if (!fItems || fScanning || AColumn < 0 || AColumn >= kColumnCount) return;
  const auto column = static_cast<TSortColumn>(AColumn);
  const bool descending = SortsDescending(*fItems, column);
  TLyDiscoveredMediaFileInfoList& list = *fItems;
  switch (column) {
    case TSortColumn::scFilename:
      descending ? list.SortByFilenameDesc() : list.SortByFilenameAsc();
      break;
    case TSortColumn::scTitle:
      descending ? list.SortByTitleDesc() : list.SortByTitleAsc();
      break;
    case TSortColumn::scAlbum:
      descending ? list.SortByAlbumDesc() : list.SortByAlbumAsc();
      break;
    case TSortColumn::scArtist:
      descending ? list.SortByArtistDesc() : list.SortByArtistAsc();
      break;
    case TSortColumn::scGenre:
      descending ? list.SortByGenreDesc() : list.SortByGenreAsc();
      break;
    case TSortColumn::scSize:
      descending ? list.SortByFileSizeDesc() : list.SortByFileSizeAsc();
      break;
    case TSortColumn::scDateCreated:
      descending ? list.SortByFileCreationDateDesc() : list.SortByFileCreationDateAsc();
      break;
    case TSortColumn::scDateModified:
      descending ? list.SortByFileModifiedDateDesc() : list.SortByFileModifiedDateAsc();
      break;
  }
  SetSortArrow();
  // The list was sorted in place, so only the arrow and the view's rows need telling.
  fListView_DeviceFiles->RowsSorted();
}

void TForm_MediaFileSearch::UpdateActions() {
  const int selected = fListView_DeviceFiles->SelectedCount();
  Action_DownloadFiles->setEnabled(fMediaTransferFactory && fItems && selected >= 1);
  // Send also needs the iTunes transfer state store; it is otherwise gated like Download.
  Action_SendFilesToiTunes->setEnabled(fMediaTransferFactory && fiTunesTransferStatePersist && fItems &&
                                       selected >= 1);
  // Scan is always enabled; without a list, ScanCommand simply returns.
  Action_Scan->setEnabled(true);
  bool play = false;
  TLyDevice* device = GetDevice();
  // Play needs exactly one selected row, a device and a player. The row is checked against the
  // count before the entry is read.
  if (fItems && device && fMediaPlayer && selected == 1) {
    const std::vector<int> rows = fListView_DeviceFiles->SelectedRows();
    if (rows.size() == 1 && rows[0] < fItems->GetCount())
      play = fMediaPlayer->IsPlayableFileType(
          device->ExtractFileExt(fItems->GetItems(rows[0])->PathInfo().FullPath));
  }
  Action_PlayFile->setEnabled(play);
}

void TForm_MediaFileSearch::PostStartScan() {
  // Posting defers the scan until control returns to the event loop, for example after a show has
  // finished.
  QCoreApplication::postEvent(this, new QEvent(kStartScanEvent));
}

bool TForm_MediaFileSearch::event(QEvent* AEvent) {
  // The custom start-scan event is consumed here; every other event goes to the base class.
  if (AEvent->type() == kStartScanEvent) {
    Scan();
    return true;
  }
  return TForm_ContentWithDeviceBase::event(AEvent);
}

void TForm_MediaFileSearch::showEvent(QShowEvent* AEvent) {
  // The base handler runs first so the show completes its normal work.
  TForm_ContentWithDeviceBase::showEvent(AEvent);
  // Shown without results: search once the show has completed. A window brought back by the
  // window system (restored from the task bar) is not a new show.
  if (!AEvent->spontaneous() && fItems && fItems->GetCount() == 0) PostStartScan();
}

void TForm_MediaFileSearch::ScanCommand() {
  // A rescan is refused while a scan is running or when there is no list.
  if (!fItems || fScanning) return;
  fListView_DeviceFiles->clearSelection();
  // The model is detached before the list is cleared, so the view holds no rows while the list is
  // empty.
  fModel->SetList(nullptr);
  fModel->Refresh();
  {
    // BeginUpdate and EndUpdate stay paired: if Clear throws, the update is ended before the
    // exception is passed on.
    const auto editor = fItems->BeginUpdate();
    try {
      editor->Clear();
    } catch (...) {
      fItems->EndUpdate();
      throw;
    }
    fItems->EndUpdate();
  }
  // The emptied list is shown again, and the scan is posted to run from the event loop.
  fModel->SetList(fItems);
  UpdateActions();
  PostStartScan();
}

void TForm_MediaFileSearch::Scan() {
  TLyDevice* device = GetDevice();
  // Without a list or device, or while a scan is already running, nothing happens.
  if (!fItems || !device || fScanning) return;
  if (!fMediaController || !fTagExtractor) {
    if (fDebugLog) fDebugLog->WriteLine("Media file scan unavailable: no media controller or tag extractor");
    return;
  }
  // The rows stay empty for the whole scan: the scanner fills the list on its own schedule and
  // the view takes the result once the scan is over.
  fScanning = true;
  fListView_DeviceFiles->clearSelection();
  // The model is detached, so the view never reads the list while the scanner thread fills it.
  fModel->SetList(nullptr);
  fModel->Refresh();
  UpdateActions();
  // The device stays with us while its files are searched, whatever happens in the tree.
  device->RetainDevice();
  try {
    auto window = std::make_unique<TForm_MediaFileScanProgress>(this);
    // This uses the aliasing constructor with an empty owner, so the view pointer owns nothing.
    // The window is freed by its unique_ptr. Because it is declared first, it is destroyed after
    // the controller, thread and scanner at the end of the try block.
    std::shared_ptr<ILyMediaFileScanView> view(std::shared_ptr<void>(),
                                               static_cast<ILyMediaFileScanView*>(window.get()));
    auto scanner = std::make_shared<TMediaFileScanner>(device, fDebugLog, fMediaController, fTagExtractor);
    auto thread = std::make_shared<TMediaFileScannerThread>(device, fItems, scanner);
    TMediaFileScanController controller(thread, std::make_shared<TThreadExecutionState>(), view);
    // The waiting-work record is held for the whole Execute call and names the device being
    // scanned.
    const platform::Ending::TWaitingWork waiting("a media file scan of \"" + device->GetName() + "\"");
    // Execute returns only once the scan has ended; only then are the device and the list handed
    // back below.
    controller.Execute();
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    MessageBoxErrorOK(e.what());
  }
  // The release comes after both catch handlers, so it follows a completed, aborted or failed scan
  // alike.
  device->ReleaseDevice();
  fScanning = false;
  // The model is pointed at the filled list again; the rows themselves are refreshed by the queued
  // call.
  fModel->SetList(fItems);
  // The list's event raised by the scan is answered now, after the scan, on the main thread.
  std::weak_ptr<bool> alive = fAlive;
  TLyDiscoveredMediaFileInfoList* items = fItems;
  // The refresh runs later on the main thread. It does nothing if the form has gone, if the list
  // has been replaced, or if another scan has begun.
  platform::MainThread::Queue([this, alive, items] {
    if (auto flag = alive.lock(); flag && *flag && fItems == items && !fScanning) FilterApplied();
  });
}

void TForm_MediaFileSearch::PlaySelectedFile() {
  TLyDevice* device = GetDevice();
  if (!fItems || !device || !fMediaPlayer) return;
  const std::vector<int> rows = fListView_DeviceFiles->SelectedRows();
  if (rows.size() != 1 || rows[0] >= fItems->GetCount()) return;
  try {
    // Entries found by a scan carry no folder mount point, so an empty one is passed.
    auto file = std::make_shared<TLyPlayableDeviceFile>(fMediaPlayer, device, fItems, rows[0], "");
    fMediaPlayer->PlayFile(file, false);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    MessageBoxErrorOK(e.what());
  }
}

void TForm_MediaFileSearch::DownloadSelectedFiles() {
  TLyDevice* device = GetDevice();
  // A device, a list and a transfer factory are all required.
  if (!fItems || !device || !fMediaTransferFactory) return;
  // The stand-in tracks live until the transfer has ended (the progress window is modal).
  TMediaFileSearchTracks tracks;
  RunCopyToPc(GetMusicPath(), [this, device, &tracks](const std::string& AFolder) {
    // Rows are collected when the destination has been chosen; rows beyond the current count are
    // skipped.
    for (int row : fListView_DeviceFiles->SelectedRows())
      if (fItems && row < fItems->GetCount()) tracks.Add(*fItems->GetItems(row));
    // All six media types are allowed, so no track built above is filtered out by type.
    const TMediaTypes types{mtMusic, mtAudiobook, mtRingtone, mtMovie, mtPodcast, mtVoiceMemo};
    return fMediaTransferFactory->CreateTransferMediaToPcTask(device, fDebugLog, fOptionsPersist, types,
                                                              AFolder, "", &tracks.Tracks(), nullptr);
  });
}

void TForm_MediaFileSearch::SendSelectedFilesToiTunes() {
  TLyDevice* device = GetDevice();
  // Sending also needs the iTunes transfer state store.
  if (!fItems || !device || !fMediaTransferFactory || !fiTunesTransferStatePersist) return;
  // The stand-in tracks live until the transfer has ended (the progress window is modal).
  TMediaFileSearchTracks tracks;
  RunSendToiTunes(
      this, GetMusicPath(),
      [this, device, &tracks](const std::string& AFolder) {
        for (int row : fListView_DeviceFiles->SelectedRows())
          if (fItems && row < fItems->GetCount()) tracks.Add(*fItems->GetItems(row));
        // No playlists are sent; an empty list is passed so the task still receives a valid
        // pointer.
        TLyPlaylistRefList noPlaylists;
        const TMediaTypes types{mtMusic, mtAudiobook, mtRingtone, mtMovie, mtPodcast, mtVoiceMemo};
        return fMediaTransferFactory->CreateTransferMediaToiTunesTask(
            device, fDebugLog, fOptionsPersist, &tracks.Tracks(), &noPlaylists, fiTunesTransferStatePersist,
            types, AFolder);
      },
      fDebugLog);
}
