/*
 * Runs the notes view: TNotesModel turns row i into the current note list's item i, and
 * TForm_Notes ties the report list, a read-only text pane and the two download actions to that
 * list. SetCurrentNotesData swaps the shown list and moves the filter-applied handler along with
 * it, so refreshes only follow the list on screen. Filtering, sorting and selection changes all
 * end in UpdateActions. Export passes CopyToPc either the live list or a list of copies of the
 * selected rows.
 */
#include "ui/views/Form_Notes.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "foundation/PathUtils.h"
#include "platform/DateTimeUtils.h"
#include "platform/MainThread.h"
#include "transfer/IMediaTransferFactory.h"
#include "transfer/TransferMediaToPC.h"
#include "ui/framework/MainThreadHandler.h"

namespace {

// ColumnClick casts the clicked column index straight to TLyNoteSortColumn, so columns 0, 1 and 2
// (name, created, modified in CellText) must match the enum's values.
void SortList(TLyNoteList& AList, TLyNoteSortColumn AColumn, bool ADescending) {
  switch (AColumn) {
    case TLyNoteSortColumn::scTitle:
      ADescending ? AList.SortByTitleDesc() : AList.SortByTitleAsc();
      break;
    case TLyNoteSortColumn::scDateCreated:
      ADescending ? AList.SortByDateCreatedDesc() : AList.SortByDateCreatedAsc();
      break;
    case TLyNoteSortColumn::scDateModified:
      ADescending ? AList.SortByDateModifiedDesc() : AList.SortByDateModifiedAsc();
      break;
  }
}

// The export list owns what it holds, so it gets copies of the chosen notes; they live until
// the task has run.
std::unique_ptr<TLyNote> CopyOf(const TLyNote& A) {
  // The copy is built from its id and name; only the two dates and the text are carried over
  // besides.
  auto copy = std::make_unique<TLyNote>(A.Id(), A.Name());
  copy->SetDateCreated(A.DateCreated());
  copy->SetDateModified(A.DateModified());
  copy->SetText(A.Text());
  return copy;
}

}  // namespace

// --- TNotesModel ---

int TNotesModel::RowCount() const { return fList ? fList->GetCount() : 0; }

// Expects a row below RowCount(): fList and the note are dereferenced without a check.
QString TNotesModel::CellText(int ARow, int AColumn) const {
  const TLyNote* note = fList->GetItems(ARow);
  switch (AColumn) {
    case 0:
      return QString::fromStdString(note->Name());
    case 1:
      // Dates are shown as locale text, so their width depends on the user's locale.
      return QString::fromStdString(platform::DateTime::ToLocaleText(note->DateCreated()));
    case 2:
      return QString::fromStdString(platform::DateTime::ToLocaleText(note->DateModified()));
    default:
      return {};
  }
}

// --- TForm_Notes ---

TForm_Notes::TForm_Notes(QWidget* AOwner) : TForm_ContentWithDeviceBase(AOwner) { CreateControls(); }

TForm_Notes::TForm_Notes(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                         std::shared_ptr<IOptionsPersist> AOptionsPersist,
                         std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), nullptr) {
  CreateControls();
}

// The flag goes false first, so FilterApplied calls already queued through OnMainThread with
// fAlive do not reach a destroyed form.
TForm_Notes::~TForm_Notes() {
  *fAlive = false;
  // The handle belongs to the current list's event; without this the list would keep calling into
  // a destroyed form.
  if (fCurrentNotesData && fOnFilterAppliedHandler)
    fCurrentNotesData->Notes()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
}

void TForm_Notes::CreateControls() {
  // Each column is a header, a width and, for the dates, WidestDateTimeText() to size it against
  // the locale text CellText produces.
  fModel = new TNotesModel({{QStringLiteral("Title"), 200},
                            {QStringLiteral("Date Created"), 100, TLyReportListModel::WidestDateTimeText()},
                            {QStringLiteral("Date Modified"), 100, TLyReportListModel::WidestDateTimeText()}},
                           this);
  Splitter_Note = new QSplitter(Qt::Vertical, this);
  fListView_Notes = new TLyReportList(Splitter_Note);
  fListView_Notes->SetReportModel(fModel);
  RichEdit_NoteText = new QPlainTextEdit(Splitter_Note);
  RichEdit_NoteText->setReadOnly(true);
  RichEdit_NoteText->setAccessibleName(QStringLiteral("Note text"));
  RichEdit_NoteText->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  RichEdit_NoteText->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Splitter_Note->addWidget(fListView_Notes);
  Splitter_Note->addWidget(RichEdit_NoteText);
  // The list takes three parts of the height and the note text two; neither can be collapsed away.
  Splitter_Note->setStretchFactor(0, 3);
  Splitter_Note->setStretchFactor(1, 2);
  Splitter_Note->setChildrenCollapsible(false);
  connect(fListView_Notes->header(), &QHeaderView::sectionClicked, this, [this](int A) { ColumnClick(A); });
  connect(fListView_Notes->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { SelectionChanged(); });

  EditSelectAll_Notes = new QAction(QStringLiteral("Select &All"), this);
  EditSelectAll_Notes->setShortcut(QKeySequence::SelectAll);
  // Ctrl+A selects all notes only while focus is in the list or its children.
  EditSelectAll_Notes->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(EditSelectAll_Notes, &QAction::triggered, fListView_Notes, &QAbstractItemView::selectAll);
  fListView_Notes->addAction(EditSelectAll_Notes);
  Action_DownloadSelected = new QAction(QStringLiteral("Download Selected"), this);
  Action_DownloadAll = new QAction(QStringLiteral("Download All"), this);
  connect(Action_DownloadSelected, &QAction::triggered, this, [this] { DownloadSelected(); });
  connect(Action_DownloadAll, &QAction::triggered, this, [this] { DownloadAll(); });

  PopupMenu_Notes = new QMenu(this);
  PopupMenu_Notes->addAction(EditSelectAll_Notes);
  PopupMenu_Notes->addSeparator();
  PopupMenu_Notes->addAction(Action_DownloadSelected);
  PopupMenu_Notes->addAction(Action_DownloadAll);
  fListView_Notes->SetPopupMenu(PopupMenu_Notes);

  Button_DownloadSelected = NewActionButton(Action_DownloadSelected);
  Button_DownloadAll = NewActionButton(Action_DownloadAll);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(8, 6, 8, 6);
  footer->addWidget(Button_DownloadSelected);
  footer->addWidget(Button_DownloadAll);
  footer->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Splitter_Note, 1);
  layout->addLayout(footer);
  UpdateActions();
}

TLyDevice* TForm_Notes::GetDevice() { return fCurrentNotesData ? fCurrentNotesData->Device() : nullptr; }

// The old list's handler is removed before fCurrentNotesData changes, because the handle is only
// valid for that list's event.
void TForm_Notes::SetCurrentNotesData(TTreeViewItemLyNotesData* AData) {
  if (fCurrentNotesData && fOnFilterAppliedHandler)
    fCurrentNotesData->Notes()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
  // Reset even when AData is null, so the destructor or the next call never removes a stale
  // handle.
  fOnFilterAppliedHandler = nullptr;
  fCurrentNotesData = AData;
  fModel->SetList(AData ? AData->Notes() : nullptr);
  if (AData) {
    // A list filled by a worker raises the event there: the view updates on the main thread.
    fOnFilterAppliedHandler =
        AData->Notes()->OnFilterApplied().AddHandler(OnMainThread(fAlive, [this] { FilterApplied(); }));
  }
  // The selection is cleared before Refresh, since its rows indexed the previous list.
  fListView_Notes->clearSelection();
  fModel->Refresh();
  RichEdit_NoteText->clear();
  SetSortArrow();
  UpdateActions();
}

void TForm_Notes::ApplyFilter(const std::string& AText) {
  if (fCurrentNotesData) fCurrentNotesData->Notes()->SetFilter(AText);
}

std::string TForm_Notes::GetFilter() {
  return fCurrentNotesData ? fCurrentNotesData->Notes()->Filter() : std::string();
}

// After a filter, row numbers point at other notes, so the text pane is emptied rather than kept.
void TForm_Notes::FilterApplied() {
  if (!fCurrentNotesData) return;
  fModel->Refresh();
  RichEdit_NoteText->clear();
  SetSortArrow();
  UpdateActions();
}

void TForm_Notes::SetSortArrow() {
  fModel->ShowSortOrder(fCurrentNotesData ? fCurrentNotesData->Notes() : nullptr);
}

void TForm_Notes::ColumnClick(int AColumn) {
  // Only the three columns have a sort; any other index, or no data, does nothing.
  if (!fCurrentNotesData || AColumn < 0 || AColumn > 2) return;
  TLyNoteList* list = fCurrentNotesData->Notes();
  const auto column = static_cast<TLyNoteSortColumn>(AColumn);
  SortList(*list, column, SortsDescending(*list, column));
  SetSortArrow();
  // The list has reordered in place; the view is told so it can redraw its rows.
  fListView_Notes->RowsSorted();
}

void TForm_Notes::SelectionChanged() {
  RichEdit_NoteText->clear();
  const std::vector<int> rows = fListView_Notes->SelectedRows();
  // Text is shown for exactly one selected row; none or several leave the pane empty, and a row
  // past the current count is ignored.
  if (fCurrentNotesData && rows.size() == 1 && rows[0] < fCurrentNotesData->Notes()->GetCount()) {
    // The same cleaning as the text export; shown as plain text, so nothing in a note (markup,
    // character entities) is interpreted.
    const std::string text =
        TTransferMediaToPC::CleanNoteText(fCurrentNotesData->Notes()->GetItems(rows[0])->Text());
    RichEdit_NoteText->setPlainText(QString::fromStdString(text));
  }
  UpdateActions();
}

void TForm_Notes::UpdateActions() {
  // Both downloads need a transfer factory and shown data; Download Selected also needs at least
  // one selected row, Download All at least one listed row.
  Action_DownloadSelected->setEnabled(fMediaTransferFactory && fCurrentNotesData &&
                                      fListView_Notes->SelectedCount() >= 1);
  Action_DownloadAll->setEnabled(fMediaTransferFactory && fCurrentNotesData && fModel->rowCount() > 0);
}

void TForm_Notes::DownloadSelected() { Export(true); }

void TForm_Notes::DownloadAll() { Export(false); }

void TForm_Notes::Export(bool ASelectedOnly) {
  if (!fCurrentNotesData || !fMediaTransferFactory) return;
  // The lambda captures the data pointer as it was when Export began, not the member.
  TTreeViewItemLyNotesData* data = fCurrentNotesData;
  TLyNoteList selected;
  CopyToPc(data->Device(), GetNotesPath(), [this, data, ASelectedOnly, &selected]() -> TLyNoteList& {
    TLyNoteList* list = data->Notes();
    // Download All hands over the live list itself, with its current filter and order.
    if (!ASelectedOnly) return *list;
    // Same order as the view, so the rows go in row order.
    SortList(selected, list->SortColumn(), list->SortDirection() == TLyNoteSortDirection::sdDesc);
    // The selected rows are added as owned copies made by CopyOf, since the export list owns what
    // it holds.
    AddCopiesOfRows(selected, *list, fListView_Notes->SelectedRows(), CopyOf);
    return selected;
  });
}
