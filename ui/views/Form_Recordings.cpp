/*
 * Lists a device's voice recordings in a report list that can be sorted, played from and copied to
 * the computer. TRecordingsModel reads the date, name and duration of each row straight from the
 * node's recording list. SetCurrentRecordingsData points the model at that list, then refreshes
 * it, redraws the sort arrow and re-evaluates the actions. Play builds a device path record for
 * every recording and hands the player a device file positioned at the selected row. Download
 * gathers copies of the selected recordings for the base class's CopyToPc.
 */
#include "ui/views/Form_Recordings.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "foundation/PathUtils.h"
#include "media/LyPlayableDeviceFile.h"
#include "platform/Abort.h"
#include "platform/DateTimeUtils.h"
#include "transfer/IMediaTransferFactory.h"
#include "ui/framework/MessageBoxes.h"

namespace {

// The export list owns what it holds, so it gets copies of the chosen recordings; they live
// until the task has run.
std::unique_ptr<TLyRecording> CopyOf(const TLyRecording& A) {
  // Only the id, name, creation date, duration and filename are carried over to the copy.
  auto copy = std::make_unique<TLyRecording>(A.Id(), A.Name());
  copy->SetDateCreated(A.DateCreated());
  copy->SetDurationInSecs(A.DurationInSecs());
  copy->SetFilename(A.Filename());
  return copy;
}

}  // namespace

// --- TRecordingsModel ---

int TRecordingsModel::RowCount() const { return fList ? fList->GetCount() : 0; }

// Column 0 is the creation date as locale text, column 1 the name and column 2 the duration, in
// the order of the header and of the sort columns.
QString TRecordingsModel::CellText(int ARow, int AColumn) const {
  const TLyRecording* recording = fList->GetItems(ARow);
  switch (AColumn) {
    case 0:
      return QString::fromStdString(platform::DateTime::ToLocaleText(recording->DateCreated()));
    case 1:
      return QString::fromStdString(recording->Name());
    case 2:
      return DurationText(recording->DurationInSecs());
    default:
      return {};
  }
}

// --- TForm_Recordings ---

TForm_Recordings::TForm_Recordings(QWidget* AOwner)
    : TForm_ContentWithDeviceBase(AOwner), fPathInfo(std::make_unique<TLyPathInfoList>()) {
  CreateControls();
}

TForm_Recordings::TForm_Recordings(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                                   std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                   std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), nullptr),
      fPathInfo(std::make_unique<TLyPathInfoList>()) {
  CreateControls();
}

TForm_Recordings::~TForm_Recordings() {
  fMediaPlayer = nullptr;
  fCurrentRecordingsData = nullptr;
}

void TForm_Recordings::CreateControls() {
  // The timestamp column has an extra third field, WidestDateTimeText, which the other two columns
  // lack.
  fModel = new TRecordingsModel({{QStringLiteral("Timestamp"), 100, TLyReportListModel::WidestDateTimeText()},
                                 {QStringLiteral("Name"), 100},
                                 {QStringLiteral("Duration"), 100}},
                                this);
  fListView_Recordings = new TLyReportList(this);
  fListView_Recordings->SetReportModel(fModel);
  connect(fListView_Recordings->header(), &QHeaderView::sectionClicked, this,
          [this](int A) { ColumnClick(A); });
  connect(fListView_Recordings->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateActions(); });
  // A double-click plays only when the play action is enabled.
  connect(fListView_Recordings, &QAbstractItemView::doubleClicked, this, [this] {
    if (Action_PlaySelected->isEnabled()) Action_PlaySelected->trigger();
  });

  EditSelectAll_Recordings = new QAction(QStringLiteral("Select &All"), this);
  EditSelectAll_Recordings->setShortcut(QKeySequence::SelectAll);
  EditSelectAll_Recordings->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(EditSelectAll_Recordings, &QAction::triggered, fListView_Recordings, &QAbstractItemView::selectAll);
  addAction(EditSelectAll_Recordings);
  Action_DownloadSelected = new QAction(QStringLiteral("Download Selected"), this);
  Action_PlaySelected = new QAction(QStringLiteral("Play"), this);
  connect(Action_DownloadSelected, &QAction::triggered, this, [this] { DownloadSelected(); });
  connect(Action_PlaySelected, &QAction::triggered, this, [this] { PlaySelected(); });

  PopupMenu_Recordings = new QMenu(this);
  PopupMenu_Recordings->addAction(EditSelectAll_Recordings);
  PopupMenu_Recordings->addSeparator();
  PopupMenu_Recordings->addAction(Action_DownloadSelected);
  PopupMenu_Recordings->addAction(Action_PlaySelected);
  fListView_Recordings->SetPopupMenu(PopupMenu_Recordings);

  Button_DownloadSelected = NewActionButton(Action_DownloadSelected);
  Button_PlaySelected = NewActionButton(Action_PlaySelected);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(8, 6, 8, 6);
  footer->addWidget(Button_DownloadSelected);
  footer->addStretch(1);
  footer->addWidget(Button_PlaySelected);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(fListView_Recordings, 1);
  layout->addLayout(footer);
  UpdateActions();
}

TLyDevice* TForm_Recordings::GetDevice() {
  return fCurrentRecordingsData ? fCurrentRecordingsData->Device() : nullptr;
}

void TForm_Recordings::SetCurrentRecordingsData(TTreeViewItemLyRecordingsData* AData) {
  fCurrentRecordingsData = AData;
  // The records from the last play are dropped, so PathInfo() is empty until the next play.
  fPathInfo->Clear();
  fModel->SetList(AData ? AData->Recordings() : nullptr);
  fListView_Recordings->clearSelection();
  fModel->Refresh();
  SetSortArrow();
  UpdateActions();
}

void TForm_Recordings::SetSortArrow() {
  fModel->ShowSortOrder(fCurrentRecordingsData ? fCurrentRecordingsData->Recordings() : nullptr);
}

void TForm_Recordings::ColumnClick(int AColumn) {
  // Only columns 0 to 2 are accepted. The cast relies on TLyRecordingSortColumn values matching
  // the header's column numbers.
  if (!fCurrentRecordingsData || AColumn < 0 || AColumn > 2) return;
  TLyRecordingList* list = fCurrentRecordingsData->Recordings();
  const auto column = static_cast<TLyRecordingSortColumn>(AColumn);
  const bool descending = SortsDescending(*list, column);
  switch (column) {
    case TLyRecordingSortColumn::scDateCreated:
      descending ? list->SortByDateCreatedDesc() : list->SortByDateCreatedAsc();
      break;
    case TLyRecordingSortColumn::scName:
      descending ? list->SortByNameDesc() : list->SortByNameAsc();
      break;
    case TLyRecordingSortColumn::scDuration:
      descending ? list->SortByDurationDesc() : list->SortByDurationAsc();
      break;
  }
  SetSortArrow();
  fListView_Recordings->RowsSorted();
}

void TForm_Recordings::UpdateActions() {
  const int selected = fListView_Recordings->SelectedCount();
  Action_DownloadSelected->setEnabled(fMediaTransferFactory && fCurrentRecordingsData && selected >= 1);
  // Play needs exactly one selected row. Unlike the playlist view, there is no file-type check.
  Action_PlaySelected->setEnabled(fMediaPlayer && fCurrentRecordingsData && selected == 1);
}

void TForm_Recordings::PlaySelected() {
  if (!fCurrentRecordingsData || !fMediaPlayer) return;
  const std::vector<int> rows = fListView_Recordings->SelectedRows();
  if (rows.size() != 1) return;
  TLyDevice* device = fCurrentRecordingsData->Device();
  try {
    // The player steps through every recording, so each one needs its device record.
    fPathInfo->Clear();
    for (const TLyRecording* recording : *fCurrentRecordingsData->Recordings())
      fPathInfo->Add(device->GetPathInfo(recording->Filename()));
    auto file = std::make_shared<TLyPlayableDeviceFile>(fMediaPlayer, device, fPathInfo.get(), rows[0], "");
    fMediaPlayer->PlayFile(file, false);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    MessageBoxErrorOK(e.what());
  }
}

std::string TForm_Recordings::DefaultDestinationFolder() { return GetVoiceMemosPath(); }

void TForm_Recordings::DownloadSelected() {
  if (!fCurrentRecordingsData || !fMediaTransferFactory) return;
  // A copy of the pointer is taken so the callback uses the node that was current when the
  // download started.
  TTreeViewItemLyRecordingsData* data = fCurrentRecordingsData;
  // The list lives on this stack frame and the callback returns it by reference, so it stays valid
  // only while CopyToPc runs.
  TLyRecordingList selected;
  CopyToPc(data->Device(), DefaultDestinationFolder(), [this, data, &selected]() -> TLyRecordingList& {
    TLyRecordingList* list = data->Recordings();
    for (int row : fListView_Recordings->SelectedRows())
      if (row < list->GetCount()) selected.Add(CopyOf(*list->GetItems(row)));
    return selected;
  });
}
