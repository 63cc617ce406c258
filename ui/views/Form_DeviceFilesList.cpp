/*
 * Implements the browser that both device-folder views share, plus its variant over the device's
 * own file system. TDeviceFilesModel reads rows straight from whatever list the form hands it.
 * TForm_CustomDeviceFilesList builds the list view, actions, popup menu and footer buttons, and
 * keeps the sort arrow and enabled commands in step with the list. It routes play and download
 * through virtual hooks that the concrete form answers. A concrete form stores its payload and
 * then calls PayloadChanged. TForm_DeviceFilesList answers the hooks from a tree path item and
 * copies files to the PC.
 */
#include "ui/views/Form_DeviceFilesList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "foundation/PathUtils.h"
#include "media/LyPlayableDeviceFile.h"
#include "model/LyDevice.h"
#include "platform/Abort.h"
#include "transfer/IMediaTransferFactory.h"
#include "transfer/MediaTransferController.h"
#include "ui/framework/MediaTransferRunner.h"
#include "ui/framework/MessageBoxes.h"

// --- TDeviceFilesModel ---

TDeviceFilesModel::TDeviceFilesModel(QObject* AParent)
    : TLyReportListModel({{QStringLiteral("Name"), 300},
                          {QStringLiteral("Size"), 100},
                          {QStringLiteral("Date Created"), 150},
                          {QStringLiteral("Date Modified"), 150}},
                         AParent) {}

// With no list set there are no rows, so the view has no cells to ask CellText for.
int TDeviceFilesModel::RowCount() const { return fList ? fList->Count() : 0; }

// Columns 0 to 3 follow the header order given in the constructor and the sort columns that
// ColumnClick casts them to.
QString TDeviceFilesModel::CellText(int ARow, int AColumn) const {
  const TLyPathInfo& record = fList->Items(ARow);
  switch (AColumn) {
    case 0:
      return QString::fromStdString(record.Name);
    case 1:
      // Size is shown as a display byte count rather than the raw number.
      return QString::fromStdString(TForm_Base::GetByteCountAsDisplayString(record.Size));
    case 2:
      return QString::fromStdString(platform::DateTime::ToLocaleText(record.CreationDate));
    case 3:
      return QString::fromStdString(platform::DateTime::ToLocaleText(record.ModifiedDate));
    default:
      return {};
  }
}

// --- TForm_CustomDeviceFilesList ---

TForm_CustomDeviceFilesList::TForm_CustomDeviceFilesList(
    QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog, std::shared_ptr<IOptionsPersist> AOptionsPersist,
    std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), nullptr) {
  // The model and view come first because the connections below need the view's header and
  // selection model.
  fModel = new TDeviceFilesModel(this);
  fListView_DeviceFiles = new TLyReportList(this);
  fListView_DeviceFiles->SetReportModel(fModel);
  connect(fListView_DeviceFiles->header(), &QHeaderView::sectionClicked, this,
          [this](int A) { ColumnClick(A); });
  connect(fListView_DeviceFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateActions(); });
  // A double-click plays only when Play File is currently enabled, so it passes the same checks as
  // the button.
  connect(fListView_DeviceFiles, &QAbstractItemView::doubleClicked, this, [this] {
    if (Action_PlayFile->isEnabled()) Action_PlayFile->trigger();
  });

  Action_DownloadFiles = new QAction(QStringLiteral("Download File(s)"), this);
  Action_PlayFile = new QAction(QStringLiteral("Play File"), this);
  Action_DownloadFolder = new QAction(QStringLiteral("Download Folder"), this);
  connect(Action_DownloadFiles, &QAction::triggered, this, [this] { DownloadSelectedFiles(); });
  connect(Action_PlayFile, &QAction::triggered, this, [this] { PlaySelectedFile(); });
  connect(Action_DownloadFolder, &QAction::triggered, this, [this] { DownloadFolder(); });

  PopupMenu_DeviceFiles = new QMenu(this);
  PopupMenu_DeviceFiles->addAction(Action_DownloadFiles);
  PopupMenu_DeviceFiles->addAction(Action_PlayFile);
  // The popup offers Download File(s) and Play File only; Download Folder appears as a footer
  // button alone.
  fListView_DeviceFiles->SetPopupMenu(PopupMenu_DeviceFiles);

  Button_DownloadFiles = NewActionButton(Action_DownloadFiles);
  Button_DownloadFolder = NewActionButton(Action_DownloadFolder);
  Button_PlaySelected = NewActionButton(Action_PlayFile);

  auto* footer = new QWidget(this);
  footer->setFixedHeight(40);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(8, 6, 8, 6);
  row->addWidget(Button_DownloadFiles);
  row->addWidget(Button_DownloadFolder);
  // The stretch pushes the play button to the right-hand end of the footer.
  row->addStretch(1);
  row->addWidget(Button_PlaySelected);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(fListView_DeviceFiles, 1);
  layout->addWidget(footer);
  // Nothing shown yet (the concrete form is not complete here, so no UpdateActions).
  Action_DownloadFiles->setEnabled(false);
  Action_PlayFile->setEnabled(false);
  Action_DownloadFolder->setEnabled(false);
}

// The player is set from outside and not owned here, so the destructor only drops the pointer.
TForm_CustomDeviceFilesList::~TForm_CustomDeviceFilesList() { fMediaPlayer = nullptr; }

// The model is pointed at the new list before anything else. The old selection is cleared because
// its row numbers belonged to the previous list. UpdateActions reads the selection and the list,
// so it runs last.
void TForm_CustomDeviceFilesList::PayloadChanged() {
  fModel->SetList(Files());
  fListView_DeviceFiles->clearSelection();
  fModel->Refresh();
  SetSortArrow();
  UpdateActions();
}

// ShowSortOrder takes the arrow from the list itself; with no payload, Files() passes null
// through.
void TForm_CustomDeviceFilesList::SetSortArrow() { fModel->ShowSortOrder(Files()); }

void TForm_CustomDeviceFilesList::ColumnClick(int AColumn) {
  TLyPathInfoList* list = Files();
  // Header indices 0 to 3 are cast straight to TLyPathInfoSortColumn, so the enum order must match
  // the column order. Clicks without a list, or outside that range, are ignored.
  if (!list || AColumn < 0 || AColumn > 3) return;
  const auto column = static_cast<TLyPathInfoSortColumn>(AColumn);
  // SortsDescending picks the direction from the list and the clicked column. The switch then
  // sorts the shared list in place.
  const bool descending = SortsDescending(*list, column);
  switch (column) {
    case TLyPathInfoSortColumn::scFilename:
      descending ? list->SortByFilenameDesc() : list->SortByFilenameAsc();
      break;
    case TLyPathInfoSortColumn::scSize:
      descending ? list->SortByFileSizeDesc() : list->SortByFileSizeAsc();
      break;
    case TLyPathInfoSortColumn::scDateCreated:
      descending ? list->SortByFileCreationDateDesc() : list->SortByFileCreationDateAsc();
      break;
    case TLyPathInfoSortColumn::scDateModified:
      descending ? list->SortByFileModifiedDateDesc() : list->SortByFileModifiedDateAsc();
      break;
  }
  // The model reads the list live, so after the in-place sort only the arrow and the view's rows
  // need telling.
  SetSortArrow();
  fListView_DeviceFiles->RowsSorted();
}

void TForm_CustomDeviceFilesList::UpdateActions() {
  TLyPathInfoList* list = Files();
  const int selected = fListView_DeviceFiles->SelectedCount();
  // Example: with a factory, a payload and 3 selected rows, Download File(s) is enabled; with 0
  // selected it is not.
  Action_DownloadFiles->setEnabled(fMediaTransferFactory && list && selected >= 1);
  // FolderReady defaults to having a list; the file-system form also requires the folder to have
  // been listed.
  Action_DownloadFolder->setEnabled(fMediaTransferFactory && FolderReady());
  bool play = false;
  // Play needs exactly one selected row, a device and a player. The row is checked against the
  // list's count before its record is read.
  if (list && GetDevice() && fMediaPlayer && selected == 1) {
    const std::vector<int> rows = fListView_DeviceFiles->SelectedRows();
    if (rows.size() == 1 && rows[0] < list->Count())
      play = fMediaPlayer->IsPlayableFileType(PlayExtension(list->Items(rows[0])));
  }
  Action_PlayFile->setEnabled(play);
}

// The file is handed to the player with the list and row index plus the folder's mount point.
// EAbort ends quietly; other exceptions are logged and shown in a message box.
void TForm_CustomDeviceFilesList::PlaySelectedFile() {
  TLyPathInfoList* list = Files();
  if (!list || !fMediaPlayer) return;
  const std::vector<int> rows = fListView_DeviceFiles->SelectedRows();
  if (rows.size() != 1 || rows[0] >= list->Count()) return;
  try {
    auto file = std::make_shared<TLyPlayableDeviceFile>(fMediaPlayer, GetDevice(), list, rows[0],
                                                        FolderRecord().MountPoint);
    fMediaPlayer->PlayFile(file, false);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    MessageBoxErrorOK(e.what());
  }
}

void TForm_CustomDeviceFilesList::DownloadSelectedFiles() {
  if (!Files() || !fMediaTransferFactory) return;
  // The collector reads Files() and the selection again when it runs, adding only rows below the
  // list's count.
  RunDownload([this](TLyPathInfoList& AList) {
    TLyPathInfoList* files = Files();
    for (int row : fListView_DeviceFiles->SelectedRows())
      if (files && row < files->Count()) AList.Add(files->Items(row));
  });
}

void TForm_CustomDeviceFilesList::DownloadFolder() {
  // Without a folder shown, or before its listing has come, there is nothing known to copy.
  if (!FolderReady() || !fMediaTransferFactory) return;
  // Files() is checked again when the collector runs; if it is null, the source list stays empty.
  RunDownload([this](TLyPathInfoList& AList) {
    if (Files()) CollectFolder(AList);
  });
}

// --- TForm_DeviceFilesList ---

TForm_DeviceFilesList::TForm_DeviceFilesList(QWidget* AOwner)
    : TForm_DeviceFilesList(AOwner, nullptr, nullptr, nullptr) {}

TForm_DeviceFilesList::TForm_DeviceFilesList(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                                             std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                             std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_CustomDeviceFilesList(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory)) {}

// Any item, or null, is accepted here. Null clears the view and disables every command.
void TForm_DeviceFilesList::SetCurrentPathData(TTreeViewItemLyPathData* AData) {
  fCurrentPathData = AData;
  PayloadChanged();
}

TLyDevice* TForm_DeviceFilesList::GetDevice() {
  return fCurrentPathData ? fCurrentPathData->Device() : nullptr;
}

TLyPathInfoList* TForm_DeviceFilesList::Files() const {
  return fCurrentPathData ? &fCurrentPathData->Files() : nullptr;
}

// This dereferences without a check, so it may only be called while a payload is set.
const TLyPathInfo& TForm_DeviceFilesList::FolderRecord() const { return fCurrentPathData->PathInfo(); }

std::string TForm_DeviceFilesList::PlayExtension(const TLyPathInfo& ARecord) {
  // File-system records are played by FullPath.
  return GetDevice()->ExtractFileExt(ARecord.FullPath);
}

void TForm_DeviceFilesList::RunDownload(const std::function<void(TLyPathInfoList&)>& ACollect) {
  TLyDevice* device = GetDevice();
  // Runs a copy-to-PC transfer with the chosen folder as destination and the collected records as
  // sources.
  RunMediaTransfer<TCopyToPcFileTransferController, ITransferFilesToPcTask>(
      this, "Select destination folder", GetMyDocumentsPath(),
      [this, device, &ACollect](const std::string& AFolder) {
        TLyPathInfoList sources;
        ACollect(sources);
        return fMediaTransferFactory->CreateTransferFilesToPcTask(device, fDebugLog, fOptionsPersist, sources,
                                                                  AFolder);
      },
      fDebugLog);
}

// Download Folder sends the folder's own record as a single source rather than listing its files.
void TForm_DeviceFilesList::CollectFolder(TLyPathInfoList& AList) { AList.Add(fCurrentPathData->PathInfo()); }

// A folder counts as ready only once its listing has arrived, so Download Folder stays off until
// then.
bool TForm_DeviceFilesList::FolderReady() const { return fCurrentPathData && fCurrentPathData->Listed(); }
