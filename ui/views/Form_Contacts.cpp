/*
 * Shows one contact group in a report list and the selected contact's details in a hand-laid top
 * panel. TContactsModel reads its rows straight from the group's filtered list, so each change to
 * that list is followed by Refresh. SetCurrentGroupData swaps the list and moves the
 * filter-applied handler from the old group's list to the new one. FilterApplied, ColumnClick and
 * SelectionChanged then keep the selection, sort arrow, details and export actions in step with
 * the list. Exports hand a contact list to CopyToPc, either the group's own list or a new list of
 * the selected rows.
 */
#include "ui/views/Form_Contacts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/PathUtils.h"
#include "platform/MainThread.h"
#include "transfer/IMediaTransferFactory.h"
#include "ui/framework/GraphicLoaders.h"
#include "ui/framework/MainThreadHandler.h"

using enum TLyContactsSortColumn;

// --- TContactsModel ---

int TContactsModel::RowCount() const { return fList ? fList->GetCount() : 0; }

// Column 0 gives the listed last name, 1 the first name and 2 the middle name; any other column is
// empty. ARow is an index into the group's list as it stands now.
QString TContactsModel::CellText(int ARow, int AColumn) const {
  const TLyContact* contact = fList->GetItems(ARow);
  switch (AColumn) {
    case 0:
      return QString::fromStdString(contact->ListedLastName());
    case 1:
      return QString::fromStdString(contact->FirstName());
    case 2:
      return QString::fromStdString(contact->MiddleName());
    default:
      return {};
  }
}

namespace {

// A column outside the three names leaves the list as it is. ColumnClick casts the header's
// section number from 0 to 2 straight to TLyContactsSortColumn.
void SortList(TLyContactRefList& AList, TLyContactsSortColumn AColumn, TLyContactsSortDirection ADirection) {
  const bool descending = ADirection == TLyContactsSortDirection::sdDesc;
  switch (AColumn) {
    case scLastName:
      descending ? AList.SortByNameLastDesc() : AList.SortByNameLastAsc();
      break;
    case scFirstName:
      descending ? AList.SortByNameFirstDesc() : AList.SortByNameFirstAsc();
      break;
    case scMiddleName:
      descending ? AList.SortByNameMiddleDesc() : AList.SortByNameMiddleAsc();
      break;
  }
}

}  // namespace

// --- TForm_Contacts ---

TForm_Contacts::TForm_Contacts(QWidget* AOwner) : TForm_ContentWithDeviceBase(AOwner) { CreateControls(); }

TForm_Contacts::TForm_Contacts(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                               std::shared_ptr<IOptionsPersist> AOptionsPersist,
                               std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), nullptr) {
  CreateControls();
}

// The flag shared with the handler made in SetCurrentGroupData is cleared first. The handler is
// then taken off the current group's list, so that list no longer calls into this form.
TForm_Contacts::~TForm_Contacts() {
  *fAlive = false;
  if (fCurrentGroupData && fOnFilterAppliedHandler)
    fCurrentGroupData->Group()->Items()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
}

void TForm_Contacts::CreateControls() {
  // Names and addresses come from the device: every text here is shown as plain text.
  Panel_Top = new QWidget(this);
  Panel_Top->setFixedHeight(120);
  Image_Contact = new QLabel(Panel_Top);
  Image_Contact->setGeometry(kPictureLeft, kPictureTop, kPictureSize, kPictureSize);
  Image_Contact->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label_EmailAddresses = new QLabel(QStringLiteral("Email Addresses"), Panel_Top);
  Label_EmailAddresses->setTextFormat(Qt::PlainText);
  ListBox_EmailAddresses = new QListWidget(Panel_Top);
  Label_PhoneNumbers = new QLabel(QStringLiteral("Phone Numbers"), Panel_Top);
  Label_PhoneNumbers->setTextFormat(Qt::PlainText);
  ListBox_PhoneNumbers = new QListWidget(Panel_Top);
  // The panel has no layout, so its resize events come through eventFilter, which places the
  // labels and list boxes by hand.
  Panel_Top->installEventFilter(this);

  fModel = new TContactsModel({{QStringLiteral("Last Name"), 150},
                               {QStringLiteral("First Name"), 150},
                               {QStringLiteral("Middle Name"), 150}},
                              this);
  fListView_Contacts = new TLyReportList(this);
  fListView_Contacts->SetReportModel(fModel);
  connect(fListView_Contacts->header(), &QHeaderView::sectionClicked, this,
          [this](int A) { ColumnClick(A); });
  connect(fListView_Contacts->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { SelectionChanged(); });

  Action_ExportSelectedToVCards = new QAction(QStringLiteral("Export selected to VCards"), this);
  Action_ExportAllToVCards = new QAction(QStringLiteral("Export all to VCards"), this);
  connect(Action_ExportSelectedToVCards, &QAction::triggered, this, [this] { ExportSelected(); });
  connect(Action_ExportAllToVCards, &QAction::triggered, this, [this] { ExportAll(); });

  Button_ExportSelected = NewActionButton(Action_ExportSelectedToVCards);
  Button_ExportAll = NewActionButton(Action_ExportAllToVCards);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(8, 6, 8, 6);
  footer->addWidget(Button_ExportSelected);
  footer->addWidget(Button_ExportAll);
  footer->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel_Top);
  layout->addWidget(fListView_Contacts, 1);
  layout->addLayout(footer);
  LayoutTopPanel();
  // Both run once here, before any group is set, so the boxes get their geometry and both export
  // actions start disabled (the count is 0).
  UpdateActions();
}

bool TForm_Contacts::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == Panel_Top && AEvent->type() == QEvent::Resize) LayoutTopPanel();
  return TForm_ContentWithDeviceBase::eventFilter(AWatched, AEvent);
}

void TForm_Contacts::LayoutTopPanel() {
  // The two list boxes share what the picture leaves of the width.
  const int pictureRight = kPictureLeft + kPictureSize;
  // Example: a 600-pixel panel gives (600 - 113 - 30) / 2 = 228 pixels per box, with 10-pixel gaps
  // after the picture and between the boxes. A panel too narrow for those margins clamps to width
  // 0.
  const int width = std::max(0, (Panel_Top->width() - pictureRight - 30) / 2);
  const int labelTop = kPictureTop;
  const int labelHeight = Label_EmailAddresses->sizeHint().height();
  const int boxTop = labelTop + labelHeight + 2;
  // The boxes end where the picture ends, 9 + 105 = 114 pixels down, so a taller label leaves less
  // height for the boxes.
  const int boxHeight = std::max(0, kPictureTop + kPictureSize - boxTop);
  const int emailLeft = pictureRight + 10;
  Label_EmailAddresses->setGeometry(emailLeft, labelTop, width, labelHeight);
  ListBox_EmailAddresses->setGeometry(emailLeft, boxTop, width, boxHeight);
  const int phoneLeft = emailLeft + width + 10;
  Label_PhoneNumbers->setGeometry(phoneLeft, labelTop, width, labelHeight);
  ListBox_PhoneNumbers->setGeometry(phoneLeft, boxTop, width, boxHeight);
}

TLyDevice* TForm_Contacts::GetDevice() { return fCurrentGroupData ? fCurrentGroupData->Device() : nullptr; }

// The old handler comes off before fCurrentGroupData changes, because the removal goes through the
// old pointer.
void TForm_Contacts::SetCurrentGroupData(TTreeViewItemLyContactsGroupData* AData) {
  ClearDetails();
  if (fCurrentGroupData && fOnFilterAppliedHandler)
    fCurrentGroupData->Group()->Items()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
  fOnFilterAppliedHandler = nullptr;
  fCurrentGroupData = AData;
  // A null AData gives the model no list, so it shows zero rows and every count below is 0.
  fModel->SetList(AData ? AData->Group()->Items() : nullptr);
  if (AData) {
    // A reload on a worker raises the event there: the view updates on the main thread.
    fOnFilterAppliedHandler = AData->Group()->Items()->OnFilterApplied().AddHandler(
        OnMainThread(fAlive, [this] { FilterApplied(); }));
  }
  // The old selection holds rows of the previous list, so it is cleared before the model
  // refreshes.
  fListView_Contacts->clearSelection();
  fModel->Refresh();
  SetSortArrow();
  UpdateActions();
}

void TForm_Contacts::ApplyFilter(const std::string& AText) {
  // With no group the text is dropped, and nothing keeps it for the next group.
  if (!fCurrentGroupData) return;
  fCurrentGroupData->Group()->Items()->SetFilter(AText);
}

std::string TForm_Contacts::GetFilter() {
  return fCurrentGroupData ? fCurrentGroupData->Group()->Items()->Filter() : std::string();
}

void TForm_Contacts::FilterApplied() {
  if (!fCurrentGroupData) return;
  // The rows are other contacts now: no old selection or details stay.
  fListView_Contacts->clearSelection();
  ClearDetails();
  fModel->Refresh();
  SetSortArrow();
  UpdateActions();
}

void TForm_Contacts::SetSortArrow() {
  fModel->ShowSortOrder(fCurrentGroupData ? fCurrentGroupData->Group()->Items() : nullptr);
}

void TForm_Contacts::ColumnClick(int AColumn) {
  // Only the three name columns sort. A click with no group, or on any other section, does
  // nothing.
  if (!fCurrentGroupData || AColumn < 0 || AColumn > 2) return;
  TLyContactRefList* list = fCurrentGroupData->Group()->Items();
  const auto column = static_cast<TLyContactsSortColumn>(AColumn);
  // SortsDescending picks the new direction, and SortList reorders the group's list itself. The
  // model reads that list directly and needs no copy, and RowsSorted tells the view.
  const bool descending = SortsDescending(*list, column);
  SortList(*list, column, descending ? TLyContactsSortDirection::sdDesc : TLyContactsSortDirection::sdAsc);
  SetSortArrow();
  fListView_Contacts->RowsSorted();
}

void TForm_Contacts::ClearDetails() {
  Image_Contact->clear();
  ListBox_EmailAddresses->clear();
  ListBox_PhoneNumbers->clear();
}

void TForm_Contacts::SelectionChanged() {
  ClearDetails();
  // Pending decodes for the previous selection are dropped before the details are rebuilt.
  fPictures.DropPending();
  UpdateActions();
  if (!fCurrentGroupData) return;
  const std::vector<int> rows = fListView_Contacts->SelectedRows();
  TLyContactRefList* list = fCurrentGroupData->Group()->Items();
  // Details show only for exactly one selected row; zero or several rows leave the panel empty. A
  // row at or past the list's count is ignored.
  if (rows.size() != 1 || rows[0] >= list->GetCount()) return;
  const TLyContact* contact = list->GetItems(rows[0]);
  // Decoded by what the bytes are, at the size shown, off the main thread; a picture that does not
  // decode shows none.
  const QSize bounds(kPictureSize, kPictureSize);
  // A null image leaves the label as ClearDetails left it; the second argument is not used here.
  auto show = [this](const QImage& APicture, bool) {
    if (!APicture.isNull()) Image_Contact->setPixmap(QPixmap::fromImage(APicture));
  };
  // A contact without picture data gets the default file that the main window set.
  if (contact->Image().Empty())
    fPictures.DecodeFile(fDefaultContactImageFilename, bounds, show);
  else
    fPictures.DecodeData(QByteArray::fromStdString(contact->Image().Data()), bounds, show);
  for (int i = 0; i < contact->GetEmailAddressCount(); ++i)
    ListBox_EmailAddresses->addItem(QString::fromStdString(contact->GetEmailAddress(i)));
  for (int i = 0; i < contact->GetPhoneNumberCount(); ++i)
    ListBox_PhoneNumbers->addItem(QString::fromStdString(contact->GetPhoneNumber(i)));
}

void TForm_Contacts::UpdateActions() {
  const int count = fCurrentGroupData ? fCurrentGroupData->Group()->Items()->GetCount() : 0;
  // Exporting needs a transfer factory and at least one contact in the group's list; exporting the
  // selection also needs at least one selected row.
  const bool canExport = fMediaTransferFactory && count > 0;
  Action_ExportSelectedToVCards->setEnabled(canExport && fListView_Contacts->SelectedCount() > 0);
  Action_ExportAllToVCards->setEnabled(canExport);
}

void TForm_Contacts::ExportRecordsAsVCards(TLyContactRefList& AContacts) {
  // The lambda hands CopyToPc a reference to AContacts, so AContacts must stay alive for the whole
  // copy.
  if (!fCurrentGroupData || !fMediaTransferFactory) return;
  CopyToPc(fCurrentGroupData->Device(), GetContactVCardsPath(),
           [&AContacts]() -> TLyContactRefList& { return AContacts; });
}

void TForm_Contacts::ExportSelected() {
  if (!fCurrentGroupData) return;
  TLyContactRefList* list = fCurrentGroupData->Group()->Items();
  // Refers to the database's contacts, which outlive the modal export.
  TLyContactRefList selected;
  {
    // Rows are added between BeginUpdate and EndUpdate, and a row at or past the list's count is
    // skipped.
    auto editor = selected.BeginUpdate();
    for (int row : fListView_Contacts->SelectedRows())
      if (row < list->GetCount()) editor->Add(list->GetItems(row));
    selected.EndUpdate();
  }
  // In the order the rows stand in, not the new list's own default order.
  SortList(selected, list->SortColumn(), list->SortDirection());
  ExportRecordsAsVCards(selected);
}

void TForm_Contacts::ExportAll() {
  if (!fCurrentGroupData) return;
  // Passes the group's list itself, so the export sees its current search and sort.
  ExportRecordsAsVCards(*fCurrentGroupData->Group()->Items());
}
