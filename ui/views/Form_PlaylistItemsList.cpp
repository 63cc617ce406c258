/*
 * Fills a report list with the entries of one playlist and drives sorting, searching, playing and
 * transfers from it. TPlaylistItemsModel reads each cell on demand from the playlist's filtered
 * item list and stores nothing per row. SetCurrentPlaylistData points the model at that list and
 * subscribes to the list's filter event. After a change of playlist or filter, the form clears the
 * selection, refreshes the model, redraws the sort arrow and re-evaluates the actions, in that
 * order. The actions depend on the services given to the constructor and on the current selection;
 * play hands a playable file to the main window's player, and download and send build tasks
 * through the transfer factory.
 */
#include "ui/views/Form_PlaylistItemsList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "foundation/PathUtils.h"
#include "media/LyPlayablePlaylistFile.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "transfer/IMediaTransferFactory.h"
#include "transfer/MediaTransferController.h"
#include "ui/framework/MainThreadHandler.h"
#include "ui/framework/MediaTransferRunner.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/SendToiTunes.h"
#include "ui/framework/UiServices.h"

namespace {

// These track kinds count as video. PlaySelectedTrack passes the result as the player's show-video
// flag, so every other kind starts without video.
bool IsVideoKind(TLyTrackKind AKind) {
  return AKind == tkMovie || AKind == tkMusicVideo || AKind == tkTvShow || AKind == tkVideoPodcast;
}

// The function returns a reference, so the fallback is a function-local static rather than a
// temporary. A missing track, artist, album or genre therefore shows as an empty cell.
const std::string& NameOf(const TLyIdentifiableNamedEntity* AEntity) {
  static const std::string kEmpty;
  return AEntity ? AEntity->Name() : kEmpty;
}

}  // namespace

// --- TPlaylistItemsModel ---

void TPlaylistItemsModel::SetList(TLyPlaylistItemList* AList) { fList = AList; }

// With no list set, the view has zero rows, so it asks CellText for no rows while fList is null.
int TPlaylistItemsModel::RowCount() const { return fList ? fList->GetCount() : 0; }

// Row ARow is filtered entry ARow. The column numbers follow the header order given in
// CreateControls, which is also the order of the sort columns in ColumnClick. An entry without a
// track still shows its order number, and the text columns stay empty.
QString TPlaylistItemsModel::CellText(int ARow, int AColumn) const {
  const TLyPlaylistItem* entry = fList->GetItems(ARow);
  const TLyTrack* track = entry->Track();
  switch (AColumn) {
    case 0:
      return QString::number(entry->DisplayOrderIndex());
    case 1:
      return QString::fromStdString(NameOf(track));
    case 2:
      return QString::fromStdString(NameOf(track ? track->Artist() : nullptr));
    case 3:
      return QString::fromStdString(NameOf(track ? track->Album() : nullptr));
    case 4:
      return QString::fromStdString(NameOf(track ? track->Genre() : nullptr));
    default:
      return {};
  }
}

// --- TForm_PlaylistItemsList ---

TForm_PlaylistItemsList::TForm_PlaylistItemsList(QWidget* AOwner) : TForm_ContentWithDeviceBase(AOwner) {
  CreateControls();
}

TForm_PlaylistItemsList::TForm_PlaylistItemsList(
    QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog, std::shared_ptr<IOptionsPersist> AOptionsPersist,
    std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory,
    std::shared_ptr<IiTunesTransferStatePersist> AiTunesTransferStatePersist)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), std::move(AiTunesTransferStatePersist)) {
  CreateControls();
}

// The shared flag is cleared first, before the handler is removed, so main-thread callbacks queued
// through OnMainThread see that the view is gone. The handler is then removed because the item
// list belongs to the tree data, not to this view.
TForm_PlaylistItemsList::~TForm_PlaylistItemsList() {
  *fAlive = false;
  fMediaPlayer = nullptr;
  if (fCurrentPlaylistData && fOnFilterAppliedHandler)
    fCurrentPlaylistData->Playlist()->Items()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
}

void TForm_PlaylistItemsList::CreateControls() {
  // These are header titles with starting widths. Their order fixes the column numbers that
  // CellText and ColumnClick use.
  fModel = new TPlaylistItemsModel({{QStringLiteral("Order"), 50},
                                    {QStringLiteral("Title"), 300},
                                    {QStringLiteral("Artist"), 150},
                                    {QStringLiteral("Album"), 150},
                                    {QStringLiteral("Genre"), 100}},
                                   this);
  fListView_PlaylistItems = new TLyReportList(this);
  fListView_PlaylistItems->SetReportModel(fModel);
  connect(fListView_PlaylistItems->header(), &QHeaderView::sectionClicked, this,
          [this](int A) { ColumnClick(A); });
  connect(fListView_PlaylistItems->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateActions(); });
  // A double-click plays only when the play action is enabled, so it passes the same checks as the
  // button and the menu.
  connect(fListView_PlaylistItems, &QAbstractItemView::doubleClicked, this, [this] {
    if (Action_PlayTrack->isEnabled()) Action_PlayTrack->trigger();
  });

  EditSelectAll_PlaylistItems = new QAction(QStringLiteral("Select &All"), this);
  EditSelectAll_PlaylistItems->setShortcut(QKeySequence::SelectAll);
  // The Select All shortcut fires only while focus is inside this view, so other views can bind
  // the same keys.
  EditSelectAll_PlaylistItems->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  EditSelectAll_PlaylistItems->setToolTip(QStringLiteral("Select All"));
  EditSelectAll_PlaylistItems->setStatusTip(QStringLiteral("Selects all items in the list"));
  connect(EditSelectAll_PlaylistItems, &QAction::triggered, fListView_PlaylistItems,
          &QAbstractItemView::selectAll);
  Action_DownloadTracks = new QAction(QStringLiteral("Download Track(s)"), this);
  Action_SendToiTunes = new QAction(QStringLiteral("Send Playlist to iTunes"), this);
  Action_PlayTrack = new QAction(QStringLiteral("Play Track"), this);
  connect(Action_PlayTrack, &QAction::triggered, this, [this] { PlaySelectedTrack(); });
  connect(Action_DownloadTracks, &QAction::triggered, this, [this] { DownloadSelectedFiles(); });
  connect(Action_SendToiTunes, &QAction::triggered, this, [this] { SendPlaylistToiTunes(); });
  // The action is added to the form itself so its shortcut works. Adding it to the popup menu
  // alone would not register the shortcut.
  addAction(EditSelectAll_PlaylistItems);

  PopupMenu_PlaylistItems = new QMenu(this);
  PopupMenu_PlaylistItems->addAction(EditSelectAll_PlaylistItems);
  PopupMenu_PlaylistItems->addSeparator();
  PopupMenu_PlaylistItems->addAction(Action_DownloadTracks);
  PopupMenu_PlaylistItems->addAction(Action_PlayTrack);
  // The popup menu offers select all, download and play. Sending to iTunes is available only from
  // its footer button.
  fListView_PlaylistItems->SetPopupMenu(PopupMenu_PlaylistItems);

  Button_DownloadTracks = NewActionButton(Action_DownloadTracks);
  Button_SendPlaylistToiTunes = NewActionButton(Action_SendToiTunes);
  Button_PlayTrack = NewActionButton(Action_PlayTrack);
  // This button stays hidden until SetCurrentPlaylistData shows a playlist that is not the master.
  Button_SendPlaylistToiTunes->setVisible(false);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(8, 6, 8, 6);
  footer->addWidget(Button_DownloadTracks);
  footer->addWidget(Button_SendPlaylistToiTunes);
  footer->addStretch(1);
  footer->addWidget(Button_PlayTrack);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(fListView_PlaylistItems, 1);
  layout->addLayout(footer);
  fListView_PlaylistItems->setFocus();
  // No playlist is set yet, so every action starts disabled.
  UpdateActions();
}

TLyDevice* TForm_PlaylistItemsList::GetDevice() {
  return fCurrentPlaylistData ? fCurrentPlaylistData->Device() : nullptr;
}

// The handler on the old list is removed before switching. Otherwise the old list would keep
// calling FilterApplied for entries that are no longer shown.
void TForm_PlaylistItemsList::SetCurrentPlaylistData(TTreeViewItemLyMediaLibraryPlaylistData* AData) {
  if (fCurrentPlaylistData && fOnFilterAppliedHandler)
    fCurrentPlaylistData->Playlist()->Items()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
  fOnFilterAppliedHandler = nullptr;
  fCurrentPlaylistData = AData;
  fModel->SetList(AData ? AData->Playlist()->Items() : nullptr);
  if (AData) {
    // A list filled by a worker raises the event on that worker: the view updates on the
    // main thread.
    fOnFilterAppliedHandler = AData->Playlist()->Items()->OnFilterApplied().AddHandler(
        OnMainThread(fAlive, [this] { FilterApplied(); }));
    // The handler is attached before the track kinds are set, so any filter event raised by
    // setting them reaches this view.
    AData->Playlist()->Items()->SetTrackKinds(AData->TrackKinds());
  }
  fListView_PlaylistItems->clearSelection();
  fModel->Refresh();
  // For null data this hides the button. It shows only for a playlist that is not the master.
  Button_SendPlaylistToiTunes->setVisible(AData && !AData->Playlist()->IsMaster());
  SetSortArrow();
  UpdateActions();
  // The question comes last, after the list is shown and its actions are set.
  AskEmptyLibraryQuestion();
}

// Shows a modal Yes/No question; a Yes calls OnSubmitTelemetry, and the default button is No.
void TForm_PlaylistItemsList::AskEmptyLibraryQuestion() {
  // Only once the program can send the device information: a Yes must do what it says.
  if (!OnSubmitTelemetry) return;
  // The question is asked at most once for each view. It is asked only for a master playlist whose
  // node includes music and that has zero entries.
  if (fShown || !fCurrentPlaylistData) return;
  if (!fCurrentPlaylistData->Playlist()->IsMaster()) return;
  if (!fCurrentPlaylistData->TrackKinds().Contains(tkMusic)) return;
  // This count is the same filtered count that the rows use.
  if (fCurrentPlaylistData->Playlist()->Items()->GetCount() != 0) return;
  // fShown is set before the modal box opens, so a playlist change during the box's event loop
  // cannot ask a second time.
  fShown = true;
  if (MessageBoxConfirmYesNo(kEmptyLibraryQuestion, mbNo) == mrYes) OnSubmitTelemetry();
}

// This only stores the text on the list. The rows change when the list raises its filter event,
// which reaches FilterApplied on the main thread.
void TForm_PlaylistItemsList::ApplyFilter(const std::string& AText) {
  if (!fCurrentPlaylistData) return;
  fCurrentPlaylistData->Playlist()->Items()->SetFilter(AText);
}

std::string TForm_PlaylistItemsList::GetFilter() {
  return fCurrentPlaylistData ? fCurrentPlaylistData->Playlist()->Items()->Filter() : std::string();
}

void TForm_PlaylistItemsList::FilterApplied() {
  if (!fCurrentPlaylistData) return;
  // The selection is cleared because after filtering the same row numbers point at different
  // entries.
  fListView_PlaylistItems->clearSelection();
  fModel->Refresh();
  SetSortArrow();
  UpdateActions();
}

void TForm_PlaylistItemsList::SetSortArrow() {
  fModel->ShowSortOrder(fCurrentPlaylistData ? fCurrentPlaylistData->Playlist()->Items() : nullptr);
}

void TForm_PlaylistItemsList::ColumnClick(int AColumn) {
  // Column numbers outside 0 to 4 are ignored. The cast relies on TLyPlaylistItemsSortColumn
  // values matching the header's column numbers.
  if (!fCurrentPlaylistData || AColumn < 0 || AColumn > 4) return;
  TLyPlaylistItemList* list = fCurrentPlaylistData->Playlist()->Items();
  const auto column = static_cast<TLyPlaylistItemsSortColumn>(AColumn);
  // SortsDescending chooses the direction from the list's current sort and the clicked column.
  const bool descending = SortsDescending(*list, column);
  switch (column) {
    case scDisplayOrder:
      descending ? list->SortByDisplayOrderDesc() : list->SortByDisplayOrderAsc();
      break;
    case scTitle:
      descending ? list->SortByTitleDesc() : list->SortByTitleAsc();
      break;
    case scArtist:
      descending ? list->SortByArtistDesc() : list->SortByArtistAsc();
      break;
    case scAlbum:
      descending ? list->SortByAlbumDesc() : list->SortByAlbumAsc();
      break;
    case scGenre:
      descending ? list->SortByGenreDesc() : list->SortByGenreAsc();
      break;
  }
  // The arrow is redrawn from the list's new sort before the list view is told that its rows were
  // reordered.
  SetSortArrow();
  fListView_PlaylistItems->RowsSorted();
}

// Download needs a factory, a playlist and at least one selected row. Send needs both transfer
// services and a non-master playlist, whatever is selected. Play needs a device, a player and
// exactly one selected row whose track's file extension the player accepts. For example, with two
// rows selected, download is enabled and play is disabled.
void TForm_PlaylistItemsList::UpdateActions() {
  const int selected = fListView_PlaylistItems->SelectedCount();
  Action_DownloadTracks->setEnabled(fMediaTransferFactory && fCurrentPlaylistData && selected >= 1);
  Action_SendToiTunes->setEnabled(fMediaTransferFactory && fiTunesTransferStatePersist &&
                                  fCurrentPlaylistData && !fCurrentPlaylistData->Playlist()->IsMaster());
  bool play = false;
  if (fCurrentPlaylistData && fCurrentPlaylistData->Device() && fMediaPlayer && selected == 1) {
    const std::vector<int> rows = fListView_PlaylistItems->SelectedRows();
    TLyPlaylistItemList* list = fCurrentPlaylistData->Playlist()->Items();
    // The row is checked against the list's count before its entry is read.
    if (rows.size() == 1 && rows[0] < list->GetCount()) {
      const TLyTrack* track = list->GetItems(rows[0])->Track();
      play = track && fMediaPlayer->IsPlayableFileType(
                          fCurrentPlaylistData->Device()->ExtractFileExt(track->SourceFilename()));
    }
  }
  Action_PlayTrack->setEnabled(play);
}

void TForm_PlaylistItemsList::PlaySelectedTrack() {
  // The checks are repeated because this method can be called directly, not only through the
  // action.
  if (!fCurrentPlaylistData || !fMediaPlayer) return;
  const std::vector<int> rows = fListView_PlaylistItems->SelectedRows();
  if (rows.size() != 1) return;
  TLyPlaylistItemList* list = fCurrentPlaylistData->Playlist()->Items();
  const TLyTrack* track = list->GetItems(rows[0])->Track();
  const bool video = track && IsVideoKind(track->Kind());
  // EAbort ends the play silently. Any other exception is logged and then shown to the user.
  try {
    // The playable file receives the player, the device, the whole playlist and the row index,
    // rather than a single filename.
    auto file = std::make_shared<TLyPlayablePlaylistFile>(fMediaPlayer, fCurrentPlaylistData->Device(),
                                                          fCurrentPlaylistData->Playlist(), rows[0]);
    fMediaPlayer->PlayFile(file, video);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    MessageBoxErrorOK(e.what());
  }
}

void TForm_PlaylistItemsList::DownloadSelectedFiles() {
  if (!fCurrentPlaylistData || !fMediaTransferFactory) return;
  // A copy of the pointer is taken so the callback uses the node that was current when the
  // download started.
  TTreeViewItemLyMediaLibraryPlaylistData* data = fCurrentPlaylistData;
  RunCopyToPc(DefaultDestinationFolder(data->TrackKinds()), [this, data](const std::string& AFolder) {
    // The lists only refer to the tracks; the device's database keeps them while the modal
    // progress window is up.
    TLyTrackRefList tracks;
    TLyPlaylistItemList* list = data->Playlist()->Items();
    // Rows past the list's count are skipped, and so are entries without a track.
    for (int row : fListView_PlaylistItems->SelectedRows())
      if (row < list->GetCount())
        if (TLyTrack* track = list->GetItems(row)->Track()) tracks.Add(track);
    // Every media type is allowed here, so the selection alone decides which files are copied.
    const TMediaTypes types{mtMusic, mtAudiobook, mtRingtone, mtMovie, mtPodcast, mtVoiceMemo};
    return fMediaTransferFactory->CreateTransferMediaToPcTask(data->Device(), fDebugLog, fOptionsPersist,
                                                              types, AFolder, "", &tracks, nullptr);
  });
}

// A master playlist is refused here too, even when this is called directly.
void TForm_PlaylistItemsList::SendPlaylistToiTunes() {
  if (!fCurrentPlaylistData || !fMediaTransferFactory || !fiTunesTransferStatePersist) return;
  TTreeViewItemLyMediaLibraryPlaylistData* data = fCurrentPlaylistData;
  if (data->Playlist()->IsMaster()) return;
  RunSendToiTunes(
      this, GetMusicPath(),
      [this, data](const std::string& AFolder) {
        TLyPlaylistRefList playlists;
        playlists.Add(data->Playlist());
        const TMediaTypes types{mtMusic, mtAudiobook, mtRingtone, mtMovie, mtPodcast, mtVoiceMemo};
        return fMediaTransferFactory->CreateTransferMediaToiTunesTask(
            data->Device(), fDebugLog, fOptionsPersist, nullptr, &playlists, fiTunesTransferStatePersist,
            types, AFolder);
      },
      fDebugLog);
}

// The first matching kind wins, in the order music, audiobook, movie, podcast, ringtone, voice
// memo. For example, kinds {tkPodcast, tkMovie} give the videos path. Kinds that match none give
// the music path.
std::string TForm_PlaylistItemsList::DefaultDestinationFolder(TLyTrackKinds AKinds) {
  if (AKinds.Contains(tkMusic)) return GetMusicPath();
  if (AKinds.Contains(tkAudioBook)) return GetAudioBooksPath();
  if (AKinds.Contains(tkMovie)) return GetVideosPath();
  if (AKinds.Contains(tkPodcast)) return GetPodcastsPath();
  if (AKinds.Contains(tkRingtone)) return GetRingtonesPath();
  if (AKinds.Contains(tkVoiceMemo)) return GetVoiceMemosPath();
  return GetMusicPath();
}
