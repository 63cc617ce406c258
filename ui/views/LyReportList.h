#pragma once
// The report list of the content views: a table model that asks its view for each cell (no
// object per row) inside a tree view with rows of one height, sort arrows in the headers, rows
// in alternating colours of the theme, the last column reaching the right edge, and the selected
// rows in row order.

#include <QAbstractTableModel>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <vector>

class QMenu;

class TLyReportListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct TColumn {
    QString Caption;
    int Width;
    // When given, the column is made at least wide enough for this text in the list's font (the
    // widths are the design's; a date in this system's font can be wider).
    QString FitText = {};
  };
  // A date and time as the views show them, with wide digits: the FitText of a date column.
  static QString WidestDateTimeText();
  enum TSortArrow { saNone = -1, saAscending = 0, saDescending = 1 };

  explicit TLyReportListModel(std::vector<TColumn> AColumns, QObject* AParent = nullptr);

  const std::vector<TColumn>& Columns() const { return fColumns; }
  // The rows the view has now; cells are asked for rows below it only.
  virtual int RowCount() const = 0;
  virtual QString CellText(int ARow, int AColumn) const = 0;

  // The header of AColumn carries the arrow (image 0 or 1 of the shared main image list); the
  // others none.
  void SetSortArrow(int AColumn, TSortArrow AArrow);
  // The arrow of AList's order: a list with SortColumn() and SortDirection() (sdAsc, sdDesc);
  // none without a list.
  template <class TList>
  void ShowSortOrder(const TList* AList) {
    if (!AList) {
      SetSortArrow(-1, saNone);
      return;
    }
    using TDirection = std::remove_cvref_t<decltype(AList->SortDirection())>;
    SetSortArrow(static_cast<int>(AList->SortColumn()),
                 AList->SortDirection() == TDirection::sdAsc ? saAscending : saDescending);
  }
  int SortArrowColumn() const { return fArrowColumn; }
  TSortArrow SortArrow() const { return fArrow; }
  // The report list redraws the header's AColumn: a model's headerDataChanged would make the
  // view lay out every row again.
 Q_SIGNALS:
  void SortArrowChanged(int AColumn);

 public:
  // The row count or the rows themselves changed: the view asks again.
  void Refresh();

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  // The view asks these once or more for every row on each reset: answered here without the
  // base class's generic checks, each of which asks rowCount and columnCount again.
  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = QModelIndex()) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  bool hasChildren(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

 private:
  std::vector<TColumn> fColumns;
  int fArrowColumn = -1;
  TSortArrow fArrow = saNone;
  int fRows = 0;
};

// Draws the report list's cells as the default delegate does (background, selection, focus,
// one line of text elided at the right), keeping the elided, laid-out form of each text drawn at
// each width: a repaint, a sort or a search that shows texts drawn before (the same genres,
// artists and albums recur in many rows) neither shapes nor elides them again.
class TLyReportListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;
  // Forgets every kept text (the font or the widths changed).
  void Clear() const { fTexts.clear(); }
  // Texts laid out since made (tests).
  int LaidOutCount() const { return fLaidOut; }

 private:
  struct TKey {
    QString Text;
    int Width;
    friend bool operator==(const TKey&, const TKey&) = default;
    friend size_t qHash(const TKey& AKey, size_t ASeed = 0) {
      return qHashMulti(ASeed, AKey.Text, AKey.Width);
    }
  };
  mutable QHash<TKey, QStaticText> fTexts;
  mutable int fLaidOut = 0;
};

class TLyReportList : public QTreeView {
  Q_OBJECT
 public:
  explicit TLyReportList(QWidget* AParent = nullptr);
  TLyReportListDelegate* Delegate() const { return fDelegate; }
  // Takes the model's columns and widths.
  void SetReportModel(TLyReportListModel* AModel);
  // The selected rows, in row order.
  std::vector<int> SelectedRows() const;
  int SelectedCount() const;
  // AMenu pops up where the list is right-clicked.
  void SetPopupMenu(QMenu* AMenu);
  // The rows were sorted in place (same count, other content): nothing stays selected and the
  // rows are drawn again.
  void RowsSorted();

 protected:
  void drawRow(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;

 private:
  // The last column reaches the right edge, never narrower than its own width.
  void FillLastColumn();

  TLyReportListDelegate* fDelegate;
  std::vector<int> fColumnWidths;  // each column's width as SetReportModel made it
  bool fFillingLastColumn = false;
};

// A length in seconds as minutes and seconds, two digits each at least ("62:05" for 3725).
QString DurationText(int64_t ASeconds);

// A click on the header of AColumn sorts AList descending when it is sorted ascending by that
// column already, else ascending.
template <class TList, class TColumn>
bool SortsDescending(const TList& AList, TColumn AColumn) {
  using TDirection = std::remove_cvref_t<decltype(AList.SortDirection())>;
  return AList.SortColumn() == AColumn && AList.SortDirection() != TDirection::sdDesc;
}

// Copies of the items of ASource at ARows (rows past its end skipped), added to ATarget in one
// update: a list that owns its items gets its own copies of the chosen rows.
template <class TList, class TCopy>
void AddCopiesOfRows(TList& ATarget, const TList& ASource, const std::vector<int>& ARows, TCopy ACopyOf) {
  auto editor = ATarget.BeginUpdate();
  for (int row : ARows)
    if (row < ASource.GetCount()) editor->Add(ACopyOf(*ASource.GetItems(row)));
  ATarget.EndUpdate();
}
