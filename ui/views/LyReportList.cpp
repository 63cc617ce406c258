#include "ui/views/LyReportList.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <algorithm>
#include <cstdio>

#include "platform/DateTimeUtils.h"
#include "ui/framework/DataModuleShared.h"

TLyReportListModel::TLyReportListModel(std::vector<TColumn> AColumns, QObject* AParent)
    : QAbstractTableModel(AParent), fColumns(std::move(AColumns)) {}

void TLyReportListModel::SetSortArrow(int AColumn, TSortArrow AArrow) {
  const int before = fArrowColumn;
  // The same arrow again (every search shows it anew) leaves the header as it is.
  if (before == (AArrow == saNone ? -1 : AColumn) && fArrow == AArrow) return;
  fArrowColumn = AArrow == saNone ? -1 : AColumn;
  fArrow = AArrow;
  if (before >= 0) emit SortArrowChanged(before);
  if (fArrowColumn >= 0 && fArrowColumn != before) emit SortArrowChanged(fArrowColumn);
}

void TLyReportListModel::Refresh() {
  beginResetModel();
  fRows = std::max(0, RowCount());
  endResetModel();
}

int TLyReportListModel::rowCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : fRows; }

int TLyReportListModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(fColumns.size());
}

QModelIndex TLyReportListModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
  if (AParent.isValid() || ARow < 0 || ARow >= fRows || AColumn < 0 ||
      AColumn >= static_cast<int>(fColumns.size()))
    return {};
  return createIndex(ARow, AColumn);
}

Qt::ItemFlags TLyReportListModel::flags(const QModelIndex& AIndex) const {
  if (AIndex.model() != this || AIndex.row() >= fRows || AIndex.column() >= static_cast<int>(fColumns.size()))
    return {};
  // Rows of a list: none has children, so the view never asks for them.
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

bool TLyReportListModel::hasChildren(const QModelIndex& AParent) const {
  return !AParent.isValid() && fRows > 0 && !fColumns.empty();
}

QVariant TLyReportListModel::data(const QModelIndex& AIndex, int ARole) const {
  const int row = AIndex.row();
  if (!AIndex.isValid() || row < 0 || row >= fRows || row >= RowCount() || AIndex.column() < 0 ||
      AIndex.column() >= columnCount())
    return {};
  if (ARole != Qt::DisplayRole) return {};
  try {
    return CellText(row, AIndex.column());
  } catch (const std::exception&) {
    // A list that changed under the view shows an empty cell until it is told.
    return {};
  }
}

QVariant TLyReportListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= columnCount()) return {};
  if (ARole == Qt::DisplayRole) return fColumns[static_cast<std::size_t>(ASection)].Caption;
  if (ARole == Qt::DecorationRole && ASection == fArrowColumn && fArrow != saNone) {
    if (TDataModule_Shared* shared = TDataModule_Shared::Instance()) return shared->MainImage(fArrow);
  }
  return {};
}

void TLyReportListDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                  const QModelIndex& AIndex) const {
  QStyleOptionViewItem option = AOption;
  option.index = AIndex;
  const QVariant background = AIndex.data(Qt::BackgroundRole);
  if (background.canConvert<QBrush>()) option.backgroundBrush = qvariant_cast<QBrush>(background);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // The cell without its text: background, selection, focus and hover as the style draws them.
  // A plain cell has none of these (its row's tint is drawn already), so most cells of a screen
  // skip the style's clipping and layout of an empty item.
  constexpr QStyle::State kDrawnByStyle =
      QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver;
  if ((option.state & kDrawnByStyle) || option.backgroundBrush.style() != Qt::NoBrush)
    style->drawControl(QStyle::CE_ItemViewItem, &option, APainter, widget);

  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
  if (textRect.width() <= 0) return;
  // Kept by text and width, so a kept text can never belong to other rows. A screen shows a few
  // hundred cells; a list scrolled far or searched often keeps no more than some screens' worth.
  TKey key{AIndex.data(Qt::DisplayRole).toString(), textRect.width()};
  auto kept = fTexts.constFind(key);
  if (kept == fTexts.constEnd()) {
    if (fTexts.size() >= 8192) fTexts.clear();
    QStaticText text;
    text.setTextFormat(Qt::PlainText);
    text.setText(option.fontMetrics.elidedText(key.Text, option.textElideMode, textRect.width()));
    text.prepare(QTransform(), option.font);
    ++fLaidOut;
    kept = fTexts.insert(std::move(key), std::move(text));
  }
  const QStaticText& text = *kept;
  const bool enabled = option.state & QStyle::State_Enabled;
  const QPalette::ColorGroup group =
      !enabled ? QPalette::Disabled
               : (option.state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive);
  APainter->save();
  APainter->setFont(option.font);
  APainter->setPen(option.palette.color(
      group, option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
  const qreal top = textRect.top() + (textRect.height() - text.size().height()) / 2;
  APainter->drawStaticText(QPointF(textRect.left(), top), text);
  APainter->restore();
}

TLyReportList::TLyReportList(QWidget* AParent)
    : QTreeView(AParent), fDelegate(new TLyReportListDelegate(this)) {
  setItemDelegate(fDelegate);
  // A width that changes gives the column's cells new elided texts.
  connect(header(), &QHeaderView::sectionResized, this, [this] { fDelegate->Clear(); });
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  header()->setSectionsClickable(true);
  header()->setSectionsMovable(false);
  // The last column takes what is left of the width (never less than its own); FillLastColumn
  // does it, as Qt's stretching would squeeze it below its width in a narrow list.
  header()->setStretchLastSection(false);
  header()->setSortIndicatorShown(false);
  connect(header(), &QHeaderView::sectionResized, this, [this](int ASection, int, int) {
    if (ASection != header()->count() - 1) FillLastColumn();
  });
}

void TLyReportList::drawRow(QPainter* APainter, const QStyleOptionViewItem& AOption,
                            const QModelIndex& AIndex) const {
  // The first row and every second one after it are tinted with the theme's alternate base; the
  // others keep the base the viewport is filled with, so a dark theme keeps its own rows.
  if (AIndex.row() % 2 == 0) APainter->fillRect(AOption.rect, palette().brush(QPalette::AlternateBase));
  QTreeView::drawRow(APainter, AOption, AIndex);
}

void TLyReportList::SetReportModel(TLyReportListModel* AModel) {
  setModel(AModel);
  fColumnWidths.clear();
  // The header draws the moved arrow; the caption with an arrow may be taller than without.
  connect(AModel, &TLyReportListModel::SortArrowChanged, this, [this](int AColumn) {
    header()->headerDataChanged(Qt::Horizontal, AColumn, AColumn);
    updateGeometries();
  });
  for (std::size_t i = 0; i < AModel->Columns().size(); ++i) {
    const TLyReportListModel::TColumn& column = AModel->Columns()[i];
    int width = column.Width;
    // The text plus the cell's margins on both sides.
    if (!column.FitText.isEmpty())
      width = std::max(width, fontMetrics().horizontalAdvance(column.FitText) +
                                  4 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8);
    // The caption whole beside the sort arrow, whichever column carries it.
    QStyleOptionHeader caption;
    caption.initFrom(header());
    caption.text = column.Caption;
    if (TDataModule_Shared* shared = TDataModule_Shared::Instance()) caption.icon = shared->MainImage(0);
    width = std::max(
        width,
        header()->style()->sizeFromContents(QStyle::CT_HeaderSection, &caption, QSize(), header()).width());
    fColumnWidths.push_back(width);
    header()->resizeSection(static_cast<int>(i), width);
  }
  FillLastColumn();
}

void TLyReportList::FillLastColumn() {
  const int last = header()->count() - 1;
  if (last < 0 || fFillingLastColumn || static_cast<std::size_t>(last) >= fColumnWidths.size()) return;
  int others = 0;
  for (int i = 0; i < last; ++i) others += header()->sectionSize(i);
  fFillingLastColumn = true;
  header()->resizeSection(
      last, std::max(fColumnWidths[static_cast<std::size_t>(last)], viewport()->width() - others));
  fFillingLastColumn = false;
}

void TLyReportList::resizeEvent(QResizeEvent* AEvent) {
  QTreeView::resizeEvent(AEvent);
  FillLastColumn();
}

std::vector<int> TLyReportList::SelectedRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  for (const QItemSelectionRange& range : selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

int TLyReportList::SelectedCount() const {
  int count = 0;
  if (!selectionModel()) return 0;
  for (const QItemSelectionRange& range : selectionModel()->selection()) count += range.height();
  return count;
}

void TLyReportList::SetPopupMenu(QMenu* AMenu) {
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, AMenu,
          [this, AMenu](const QPoint& APos) { AMenu->popup(viewport()->mapToGlobal(APos)); });
}

void TLyReportList::changeEvent(QEvent* AEvent) {
  if (AEvent->type() == QEvent::FontChange || AEvent->type() == QEvent::StyleChange) fDelegate->Clear();
  QTreeView::changeEvent(AEvent);
}

void TLyReportList::RowsSorted() {
  clearSelection();
  // The same rows in another order, drawn again at the next paint. No dataChanged over the whole
  // range: the tree view walks every row for it (heights, children), which a list of 100,000
  // rows pays on every header click.
  viewport()->update();
}

QString DurationText(int64_t ASeconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld", static_cast<long long>(ASeconds / 60),
                static_cast<long long>(ASeconds % 60));
  return QString::fromLatin1(text);
}

QString TLyReportListModel::WidestDateTimeText() {
  return QString::fromStdString(
      platform::DateTime::ToLocaleText(platform::DateTime::Encode({2088, 12, 28, 20, 58, 58, 0})));
}
