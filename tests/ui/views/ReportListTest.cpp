#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScreen>
#include <QStandardItemModel>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "ui/framework/DataModuleShared.h"
#include "ui/views/LyReportList.h"

namespace {

class TTextsModel : public TLyReportListModel {
 public:
  TTextsModel() : TLyReportListModel({{"Name", 80}, {"Other", 80}}) {}
  int RowCount() const override { return static_cast<int>(fTexts.size()); }
  QString CellText(int ARow, int AColumn) const override {
    return fTexts[static_cast<std::size_t>(ARow)] + (AColumn == 1 ? " (other)" : "");
  }
  void Changed(int ARow) { emit dataChanged(index(ARow, 0), index(ARow, 1)); }

  std::vector<QString> fTexts;
};

class ReportList : public ::testing::Test {
 protected:
  ReportList() {
    fModel.fTexts = {"A rather long first title that does not fit", "Second", "Third title, long enough too"};
    fView.SetReportModel(&fModel);
    fModel.Refresh();
    fView.resize(400, 200);
    fView.show();
    QApplication::processEvents();
  }
  // After what the event loop still has to do (a reset lays the rows out later).
  QImage Picture() {
    QApplication::processEvents();
    return fView.viewport()->grab().toImage();
  }
  int LaidOut() const { return fView.Delegate()->LaidOutCount(); }
  // The rows drawn with nothing kept: what every paint must show.
  QImage PictureLaidOutAnew() {
    fView.Delegate()->Clear();
    fView.viewport()->update();
    return Picture();
  }

  TTextsModel fModel;
  TLyReportList fView;
};

TEST_F(ReportList, RepaintsReuseTheTextsDrawnBeforeAndShowWhatTheRowsHoldNow) {
  const QImage first = Picture();
  const int cells = LaidOut();
  EXPECT_GE(cells, 6);  // three rows of two columns

  // Painting again draws the same from what was kept.
  EXPECT_EQ(Picture(), first);
  EXPECT_EQ(LaidOut(), cells);

  // A changed text is drawn anew; back as it was, the picture is as before, from what was kept.
  const QString before = fModel.fTexts[1];
  fModel.fTexts[1] = "Changed";
  fModel.Changed(1);
  const QImage changed = Picture();
  EXPECT_NE(changed, first);
  EXPECT_EQ(LaidOut(), cells + 2);
  fModel.fTexts[1] = before;
  fModel.Changed(1);
  EXPECT_EQ(Picture(), first);
  EXPECT_EQ(LaidOut(), cells + 2);

  // A wider column shows more of a long title: its texts are laid out again for the width.
  fView.header()->resizeSection(0, 300);
  const int beforeResize = LaidOut();
  const QImage wide = Picture();
  EXPECT_NE(wide, first);
  EXPECT_GT(LaidOut(), beforeResize);
  fView.header()->resizeSection(0, 80);
  const QImage narrow = Picture();
  EXPECT_NE(narrow, wide);
  EXPECT_EQ(narrow, first);

  // The same texts in other rows (a refresh after a search) are drawn where they are now, and
  // other texts in the rows are never drawn from what the rows held before.
  const std::vector<QString> others = {"Third title, long enough too", "Second",
                                       "A rather long first title that does not fit"};
  fModel.fTexts = others;
  fModel.Refresh();
  const QImage shown = Picture();
  EXPECT_NE(shown, narrow);
  EXPECT_EQ(shown, PictureLaidOutAnew());
  const std::vector<QString> fewer = {"Second", "New one"};
  fModel.fTexts = fewer;
  fModel.Refresh();
  const QImage fewerShown = Picture();
  EXPECT_NE(fewerShown, shown);
  EXPECT_EQ(fewerShown, PictureLaidOutAnew());
}

// Rows sorted in place (the same count in another order) are drawn in their new order at the
// next paint, and nothing stays selected.
TEST_F(ReportList, RowsSortedInPlaceAreDrawnAnewWithNothingSelected) {
  const QImage first = Picture();
  fView.selectionModel()->select(fModel.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_EQ(fView.SelectedCount(), 1);
  std::reverse(fModel.fTexts.begin(), fModel.fTexts.end());
  fView.RowsSorted();
  EXPECT_EQ(fView.SelectedCount(), 0);
  const QImage sorted = Picture();
  EXPECT_NE(sorted, first);
  EXPECT_EQ(sorted, PictureLaidOutAnew());
}

// The header shows the arrow where it moved, on screen (what was painted, not a fresh picture;
// the window flushes its paints a few milliseconds later).
TEST_F(ReportList, TheSortArrowMovesInTheHeader) {
  TDataModule_Shared shared;
  auto header = [this] {
    const QRect area = fView.header()->geometry();
    return QGuiApplication::primaryScreen()
        ->grabWindow(fView.winId(), area.x(), area.y(), area.width(), area.height())
        .toImage();
  };
  auto changedFrom = [&](const QImage& ABefore) {
    QImage now;
    // The caller checks the picture; a header never drawn again times out here.
    (void)QTest::qWaitFor([&] { return (now = header()) != ABefore; }, 2000);
    return now;
  };
  QTest::qWait(20);
  const QImage none = header();
  fModel.SetSortArrow(0, TLyReportListModel::saAscending);
  const QImage first = changedFrom(none);
  ASSERT_NE(first, none);
  fModel.SetSortArrow(1, TLyReportListModel::saDescending);
  const QImage second = changedFrom(first);
  ASSERT_NE(second, first);
  EXPECT_NE(second, none);
  fModel.SetSortArrow(-1, TLyReportListModel::saNone);
  EXPECT_TRUE(QTest::qWaitFor([&] { return header() == none; }, 2000));
}

TEST_F(ReportList, SelectedRowsAreDrawnInTheSelectionColours) {
  const QImage plain = Picture();
  fView.selectAll();
  QApplication::processEvents();
  const QImage selected = Picture();
  EXPECT_NE(selected, plain);
  fView.clearSelection();
  QApplication::processEvents();
  EXPECT_EQ(Picture(), plain);
}

// The model answers the view's per-row questions itself; the answers must be those of any table:
// Qt's own model checker finds nothing through refreshes, and rows the view was not told of yet
// (or past its end, or below a row) are no index.
TEST_F(ReportList, TheModelAnswersAsATableDoes) {
  static int warnings = 0;
  warnings = 0;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType AType, const QMessageLogContext&, const QString&) {
        if (AType != QtDebugMsg && AType != QtInfoMsg) ++warnings;
      });
  {
    QAbstractItemModelTester tester(&fModel, QAbstractItemModelTester::FailureReportingMode::Warning);
    fModel.fTexts.push_back("Fourth");
    fModel.Refresh();
    fModel.fTexts.clear();
    fModel.Refresh();
    fModel.fTexts = {"One", "Two"};
    fModel.Refresh();
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(warnings, 0);

  fModel.fTexts.push_back("Three, not refreshed yet");
  EXPECT_EQ(fModel.rowCount(), 2);
  const QModelIndex cell = fModel.index(1, 1);
  ASSERT_TRUE(cell.isValid());
  EXPECT_EQ(cell.data().toString(), "Two (other)");
  EXPECT_EQ(fModel.flags(cell), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
  EXPECT_FALSE(fModel.hasChildren(cell));
  EXPECT_TRUE(fModel.hasChildren());
  EXPECT_FALSE(cell.parent().isValid());
  struct TCase {
    int Row, Column;
    bool BelowACell;
  };
  for (const TCase& c : {TCase{2, 0, false}, TCase{-1, 0, false}, TCase{0, 2, false}, TCase{0, -1, false},
                         TCase{0, 0, true}}) {
    SCOPED_TRACE(testing::Message() << c.Row << "," << c.Column << (c.BelowACell ? " below a cell" : ""));
    EXPECT_FALSE(fModel.index(c.Row, c.Column, c.BelowACell ? cell : QModelIndex()).isValid());
  }
  QStandardItemModel other(3, 2);
  EXPECT_EQ(fModel.flags(other.index(0, 0)), Qt::ItemFlags());
  EXPECT_EQ(fModel.flags(QModelIndex()), Qt::ItemFlags());
  fModel.fTexts.clear();
  fModel.Refresh();
  EXPECT_FALSE(fModel.hasChildren());
  EXPECT_EQ(fModel.flags(cell), Qt::ItemFlags());  // a row gone since
}

// Every search shows its list's order again: the same arrow leaves the header alone, another
// direction or column changes it.
TEST_F(ReportList, TheSameSortArrowAgainChangesNothing) {
  std::vector<int> changed;
  QObject::connect(&fModel, &TLyReportListModel::SortArrowChanged,
                   [&](int AColumn) { changed.push_back(AColumn); });
  fModel.SetSortArrow(1, TLyReportListModel::saAscending);
  EXPECT_EQ(changed, std::vector<int>{1});
  fModel.SetSortArrow(1, TLyReportListModel::saAscending);
  EXPECT_EQ(changed, std::vector<int>{1});
  fModel.SetSortArrow(1, TLyReportListModel::saDescending);
  EXPECT_EQ(changed, (std::vector<int>{1, 1}));
  EXPECT_EQ(fModel.SortArrow(), TLyReportListModel::saDescending);
  fModel.SetSortArrow(0, TLyReportListModel::saDescending);
  EXPECT_EQ(changed, (std::vector<int>{1, 1, 1, 0}));
  fModel.SetSortArrow(-1, TLyReportListModel::saNone);
  fModel.SetSortArrow(0, TLyReportListModel::saNone);
  EXPECT_EQ(changed, (std::vector<int>{1, 1, 1, 0, 0}));
  EXPECT_EQ(fModel.SortArrowColumn(), -1);
}

}  // namespace
