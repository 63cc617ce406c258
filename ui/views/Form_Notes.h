#pragma once
// The notes view: the notes of a device in a report list, sortable by column and searchable
// from the main window's search box, with the selected note's text below as plain text;
// exports the selected or all listed notes.

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <memory>

#include "foundation/MultiCastEvents.h"
#include "model/LyDeviceTreeViewData.h"
#include "model/LyNote.h"
#include "ui/framework/FormContentBase.h"
#include "ui/framework/ILySearchableView.h"
#include "ui/views/LyReportList.h"

// Row i is filtered note i; nothing is stored per row.
class TNotesModel : public TLyReportListModel {
  Q_OBJECT
 public:
  using TLyReportListModel::TLyReportListModel;
  void SetList(TLyNoteList* AList) { fList = AList; }
  TLyNoteList* List() const { return fList; }

  int RowCount() const override;
  QString CellText(int ARow, int AColumn) const override;

 private:
  TLyNoteList* fList = nullptr;
};

class TForm_Notes : public TForm_ContentWithDeviceBase, public ILySearchableView {
  Q_OBJECT
 public:
  explicit TForm_Notes(QWidget* AOwner);
  TForm_Notes(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
              std::shared_ptr<IOptionsPersist> AOptionsPersist,
              std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory = nullptr);
  ~TForm_Notes() override;

  void SetCurrentNotesData(TTreeViewItemLyNotesData* AData);
  void ClearData() override { SetCurrentNotesData(nullptr); }
  TLyDevice* GetDevice() override;
  void ApplyFilter(const std::string& AText) override;
  std::string GetFilter() override;

  TLyReportList* fListView_Notes;
  TNotesModel* Model() const { return fModel; }
  QSplitter* Splitter_Note;
  QPlainTextEdit* RichEdit_NoteText;
  QAction* Action_DownloadSelected;
  QAction* Action_DownloadAll;
  QAction* EditSelectAll_Notes;
  QPushButton* Button_DownloadSelected;
  QPushButton* Button_DownloadAll;
  QMenu* PopupMenu_Notes;

  void ColumnClick(int AColumn);
  void UpdateActions();
  void DownloadSelected();
  void DownloadAll();

 private:
  void CreateControls();
  void FilterApplied();
  void SetSortArrow();
  void SelectionChanged();
  void Export(bool ASelectedOnly);

  TTreeViewItemLyNotesData* fCurrentNotesData = nullptr;
  TNotesModel* fModel;
  TMultiCastEvent<>::THandle fOnFilterAppliedHandler = nullptr;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
