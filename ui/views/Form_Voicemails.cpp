/*
 * Shows the voicemails of the tree node given to SetCurrentVoicemailData in a TLyReportList,
 * through a TVoicemailsModel that reads each cell from that node's voicemail list when the view
 * asks, and names senders from the device's contacts once they are loaded. Switching nodes moves
 * the filter-applied handler to the new list, loads contacts behind a progress window, then points
 * the model at the list and refreshes it. Searching and header clicks change the list itself; the
 * form then resets the model or redraws the rows and shows the arrow again. The download actions
 * hand the selected rows or the whole list to CopyToPc, and Play gives one row with a local sound
 * file to the media player.
 */
#include "ui/views/Form_Voicemails.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "media/LyPlayableLocalVoicemailFile.h"
#include "model/LyContact.h"
#include "platform/Abort.h"
#include "platform/DateTimeUtils.h"
#include "platform/MainThread.h"
#include "transfer/IMediaTransferFactory.h"
#include "ui/framework/DatabaseLoad.h"
#include "ui/framework/MainThreadHandler.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/ModalProgress.h"

namespace {

// Sorts AList in place. The list keeps its own sort column and direction, which ShowSortOrder and
// SortsDescending read back afterwards.
void SortList(TLyVoicemailList& AList, TLyVoicemailSortColumn AColumn, bool ADescending) {
  switch (AColumn) {
    case TLyVoicemailSortColumn::scDateCreated:
      ADescending ? AList.SortByDateCreatedDesc() : AList.SortByDateCreatedAsc();
      break;
    case TLyVoicemailSortColumn::scSenderNumber:
      ADescending ? AList.SortBySenderNumberDesc() : AList.SortBySenderNumberAsc();
      break;
    case TLyVoicemailSortColumn::scDuration:
      ADescending ? AList.SortByDurationDesc() : AList.SortByDurationAsc();
      break;
    case TLyVoicemailSortColumn::scStatus:
      ADescending ? AList.SortByStatusDesc() : AList.SortByStatusAsc();
      break;
  }
}

// The export list owns what it holds, so it gets copies of the chosen voicemails; they live
// until the task has run.
std::unique_ptr<TLyVoicemail> CopyOf(const TLyVoicemail& A) {
  // Fields are copied one by one, so a field added to TLyVoicemail is left at its default in the
  // copy unless it is set here as well.
  auto copy = std::make_unique<TLyVoicemail>(A.Id());
  copy->SetStatus(A.Status());
  copy->SetDateCreated(A.DateCreated());
  copy->SetSenderNumber(A.SenderNumber());
  copy->SetCallbackNumber(A.CallbackNumber());
  copy->SetDurationInSecs(A.DurationInSecs());
  copy->SetDateTrashed(A.DateTrashed());
  copy->SetDateExpires(A.DateExpires());
  copy->SetAudioFilenameDevice(A.AudioFilenameDevice());
  copy->SetAudioFilenameLocal(A.AudioFilenameLocal());
  return copy;
}

}  // namespace

// --- TVoicemailsModel ---

void TVoicemailsModel::SetList(TLyVoicemailList* AList, TLyContactDatabase* AContacts) {
  // Neither pointer is owned. RowCount and CellText read them on every call, so both must stay
  // valid until SetList is called again.
  fList = AList;
  fContacts = AContacts;
}

// With no list the view shows no rows. Refresh stores this count as the row count the view sees.
int TVoicemailsModel::RowCount() const { return fList ? fList->GetCount() : 0; }

// Any status other than new or trashed shows an empty cell.
QString TVoicemailsModel::StatusText(TLyVoicemailStatus AStatus) {
  switch (AStatus) {
    case vsNew:
      return QStringLiteral("New");
    case vsTrashed:
      return QStringLiteral("Trashed");
    default:
      return {};
  }
}

QString TVoicemailsModel::CellText(int ARow, int AColumn) const {
  // ARow is an index into the filtered list. data() calls this only for rows below both the stored
  // count and RowCount, and it catches any exception.
  const TLyVoicemail* voicemail = fList->GetItems(ARow);
  switch (AColumn) {
    // The column numbers follow the captions in CreateControls: Timestamp, Sender, Duration,
    // Status.
    case 0:
      return QString::fromStdString(platform::DateTime::ToLocaleText(voicemail->DateCreated()));
    case 1:
      // Only a loaded contact list is read: a load that runs now fills it on a worker.
      if (fContacts && fContacts->GetStatus() == dsLoaded && fContacts->Contacts())
        return QString::fromStdString(
            fContacts->Contacts()->ContactDisplayNameFromRemoteId(voicemail->SenderNumber()));
      return QString::fromStdString(voicemail->SenderNumber());
    case 2:
      // For example, 125 seconds shows as "02:05".
      return DurationText(voicemail->DurationInSecs());
    case 3:
      return StatusText(voicemail->Status());
    default:
      return {};
  }
}

// --- TForm_Voicemails ---

TForm_Voicemails::TForm_Voicemails(QWidget* AOwner) : TForm_ContentWithDeviceBase(AOwner) {
  CreateControls();
}

TForm_Voicemails::TForm_Voicemails(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                                   std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                   std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), nullptr) {
  CreateControls();
}

TForm_Voicemails::~TForm_Voicemails() {
  *fAlive = false;
  fMediaPlayer = nullptr;
  // The handler is registered on the current node's list, so it is removed here rather than left
  // calling into a destroyed form.
  if (fCurrentVoicemailData && fOnFilterAppliedHandler)
    fCurrentVoicemailData->Voicemails()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
}

void TForm_Voicemails::CreateControls() {
  // Each column starts 100 wide. The timestamp column is widened to fit the widest date text in
  // this system's font.
  fModel = new TVoicemailsModel({{QStringLiteral("Timestamp"), 100, TLyReportListModel::WidestDateTimeText()},
                                 {QStringLiteral("Sender"), 100},
                                 {QStringLiteral("Duration"), 100},
                                 {QStringLiteral("Status"), 100}},
                                this);
  fListView_Voicemails = new TLyReportList(this);
  fListView_Voicemails->SetReportModel(fModel);
  // Sorting comes from header clicks through ColumnClick; the list view turns Qt's own sort
  // indicator off.
  connect(fListView_Voicemails->header(), &QHeaderView::sectionClicked, this,
          [this](int A) { ColumnClick(A); });
  connect(fListView_Voicemails->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateActions(); });
  // A double-click plays only when Play is enabled, that is when exactly one row with a local
  // sound file is selected.
  connect(fListView_Voicemails, &QAbstractItemView::doubleClicked, this, [this] {
    if (Action_PlaySelected->isEnabled()) Action_PlaySelected->trigger();
  });

  EditSelectAll_Voicemails = new QAction(QStringLiteral("Select &All"), this);
  EditSelectAll_Voicemails->setShortcut(QKeySequence::SelectAll);
  // The shortcut works only while focus is inside this form, so other views can use the same keys.
  EditSelectAll_Voicemails->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(EditSelectAll_Voicemails, &QAction::triggered, fListView_Voicemails, &QAbstractItemView::selectAll);
  addAction(EditSelectAll_Voicemails);
  Action_DownloadSelected = new QAction(QStringLiteral("Download Selected"), this);
  Action_DownloadAll = new QAction(QStringLiteral("Download All"), this);
  Action_PlaySelected = new QAction(QStringLiteral("Play"), this);
  connect(Action_DownloadSelected, &QAction::triggered, this, [this] { DownloadSelected(); });
  connect(Action_DownloadAll, &QAction::triggered, this, [this] { DownloadAll(); });
  connect(Action_PlaySelected, &QAction::triggered, this, [this] { PlaySelected(); });

  PopupMenu_Voicemails = new QMenu(this);
  PopupMenu_Voicemails->addAction(EditSelectAll_Voicemails);
  PopupMenu_Voicemails->addSeparator();
  PopupMenu_Voicemails->addAction(Action_DownloadSelected);
  PopupMenu_Voicemails->addAction(Action_DownloadAll);
  PopupMenu_Voicemails->addAction(Action_PlaySelected);
  fListView_Voicemails->SetPopupMenu(PopupMenu_Voicemails);

  Button_DownloadSelected = NewActionButton(Action_DownloadSelected);
  Button_DownloadAll = NewActionButton(Action_DownloadAll);
  Button_PlaySelected = NewActionButton(Action_PlaySelected);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(8, 6, 8, 6);
  footer->addWidget(Button_DownloadSelected);
  footer->addWidget(Button_DownloadAll);
  footer->addStretch(1);
  footer->addWidget(Button_PlaySelected);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(fListView_Voicemails, 1);
  layout->addLayout(footer);
  // With no node shown yet, this disables all three actions.
  UpdateActions();
}

TLyDevice* TForm_Voicemails::GetDevice() {
  return fCurrentVoicemailData ? fCurrentVoicemailData->Device() : nullptr;
}

void TForm_Voicemails::LoadContacts(TLyDevice* ADevice) {
  TLyContactDatabase* contacts = ADevice ? ADevice->GetContactDatabase() : nullptr;
  // There is nothing to load when the device has no contact database or its contacts are loaded
  // already.
  if (!contacts || contacts->GetStatus() == dsLoaded) return;
  TModalProgress progress(this);
  // A failed load is logged and leaves the list empty: senders then show as numbers.
  LoadDatabasePumping(contacts, progress.Progress(), fDebugLog.get(), progress.Window());
}

void TForm_Voicemails::SetCurrentVoicemailData(TTreeViewItemLyVoicemailData* AData) {
  // The old handler belongs to the previous node's list, so it is removed before the switch.
  // ClearData comes here with null.
  if (fCurrentVoicemailData && fOnFilterAppliedHandler)
    fCurrentVoicemailData->Voicemails()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
  fOnFilterAppliedHandler = nullptr;
  fCurrentVoicemailData = AData;
  TLyDevice* device = AData ? AData->Device() : nullptr;
  if (AData) {
    // A list filled by a worker raises the event there: the view updates on the main thread.
    fOnFilterAppliedHandler =
        AData->Voicemails()->OnFilterApplied().AddHandler(OnMainThread(fAlive, [this] { FilterApplied(); }));
    // Loading before the model is set lets the first refresh show contact names instead of
    // numbers.
    LoadContacts(device);
  }
  // The load pumped events: the tree may have dropped the node meanwhile.
  if (fCurrentVoicemailData != AData) return;
  fModel->SetList(AData ? AData->Voicemails() : nullptr, device ? device->GetContactDatabase() : nullptr);
  // Selected row numbers from the old list would point at other voicemails in the new one.
  fListView_Voicemails->clearSelection();
  fModel->Refresh();
  SetSortArrow();
  UpdateActions();
}

void TForm_Voicemails::ApplyFilter(const std::string& AText) {
  // The view is not refreshed here; it updates when the list raises OnFilterApplied.
  if (fCurrentVoicemailData) fCurrentVoicemailData->Voicemails()->SetFilter(AText);
}

std::string TForm_Voicemails::GetFilter() {
  return fCurrentVoicemailData ? fCurrentVoicemailData->Voicemails()->Filter() : std::string();
}

void TForm_Voicemails::FilterApplied() {
  // A queued filter event can arrive after ClearData has removed the node.
  if (!fCurrentVoicemailData) return;
  fModel->Refresh();
  SetSortArrow();
  UpdateActions();
}

void TForm_Voicemails::SetSortArrow() {
  fModel->ShowSortOrder(fCurrentVoicemailData ? fCurrentVoicemailData->Voicemails() : nullptr);
}

void TForm_Voicemails::ColumnClick(int AColumn) {
  // Only the four columns made in CreateControls can sort.
  if (!fCurrentVoicemailData || AColumn < 0 || AColumn > 3) return;
  TLyVoicemailList* list = fCurrentVoicemailData->Voicemails();
  // The header index is cast straight to the enum, so the header order must match the order of the
  // sort columns.
  const auto column = static_cast<TLyVoicemailSortColumn>(AColumn);
  // Clicking Duration on a list sorted by date sorts it ascending by duration; a second click
  // finds it ascending by Duration and sorts it descending.
  SortList(*list, column, SortsDescending(*list, column));
  SetSortArrow();
  // Sorting keeps the row count, so there is no model reset. The selection is cleared by
  // RowsSorted because the same row numbers now hold other voicemails.
  fListView_Voicemails->RowsSorted();
}

void TForm_Voicemails::UpdateActions() {
  const std::vector<int> rows = fListView_Voicemails->SelectedRows();
  const bool shown = fCurrentVoicemailData != nullptr;
  Action_DownloadSelected->setEnabled(fMediaTransferFactory && shown && !rows.empty());
  Action_DownloadAll->setEnabled(fMediaTransferFactory && shown &&
                                 fCurrentVoicemailData->Voicemails()->GetCount() > 0);
  bool play = false;
  // rows[0] is checked against the count because a selection can outlast a change to the list.
  if (shown && fMediaPlayer && rows.size() == 1 &&
      rows[0] < fCurrentVoicemailData->Voicemails()->GetCount()) {
    // Only a voicemail whose sound was copied from the device's backup can play.
    const std::string& local = fCurrentVoicemailData->Voicemails()->GetItems(rows[0])->AudioFilenameLocal();
    play = !local.empty() && SafeFileExists(local);
  }
  Action_PlaySelected->setEnabled(play);
}

void TForm_Voicemails::PlaySelected() {
  if (!fCurrentVoicemailData || !fMediaPlayer) return;
  const std::vector<int> rows = fListView_Voicemails->SelectedRows();
  // Exactly one row must be selected, the same rule UpdateActions uses.
  if (rows.size() != 1) return;
  try {
    auto file = std::make_shared<TLyPlayableLocalVoicemailFile>(fCurrentVoicemailData->Device(),
                                                                fCurrentVoicemailData->Voicemails(), rows[0]);
    // Any EAbort ends the attempt without a message; other exceptions are logged and shown in an
    // error box.
    fMediaPlayer->PlayFile(file, false);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    MessageBoxErrorOK(e.what());
  }
}

void TForm_Voicemails::DownloadSelected() { Export(true); }

void TForm_Voicemails::DownloadAll() { Export(false); }

void TForm_Voicemails::Export(bool ASelectedOnly) {
  if (!fCurrentVoicemailData || !fMediaTransferFactory) return;
  // The lambda captures data by value, so it always reads the node that was shown when the export
  // began.
  TTreeViewItemLyVoicemailData* data = fCurrentVoicemailData;
  // selected lives on this stack frame, so the reference the lambda returns is valid only while
  // CopyToPc runs.
  TLyVoicemailList selected;
  CopyToPc(
      data->Device(), GetVoicemailsPath(), [this, data, ASelectedOnly, &selected]() -> TLyVoicemailList& {
        TLyVoicemailList* list = data->Voicemails();
        // Download All passes the node's own list, not copies of it.
        if (!ASelectedOnly) return *list;
        // Same order as the view, so the rows go in row order.
        SortList(selected, list->SortColumn(), list->SortDirection() == TLyVoicemailSortDirection::sdDesc);
        // CopyOf makes the copies that selected owns. Rows past the list's end are skipped, so a
        // stale selection exports fewer items rather than failing.
        AddCopiesOfRows(selected, *list, fListView_Voicemails->SelectedRows(), CopyOf);
        return selected;
      });
}
