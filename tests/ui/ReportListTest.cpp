#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <algorithm>
#include <memory>
#include <vector>

#include "ui/UnitCode_LyReportList.h"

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

  TTextsModel fModel;
  TLyReportList fView;
};

TEST_F(ReportList, RepaintsReuseTheCellTextsUntilTheRowsTheTextsOrTheWidthsChange) {
  const QImage first = Picture();
  const int cells = LaidOut();
  EXPECT_GE(cells, 6);  // three rows of two columns

  // Painting again draws the same from what was kept.
  EXPECT_EQ(Picture(), first);
  EXPECT_EQ(LaidOut(), cells);

  // A changed text is drawn anew; back as it was, the picture is as before.
  const QString before = fModel.fTexts[1];
  fModel.fTexts[1] = "Changed";
  fModel.Changed(1);
  const QImage changed = Picture();
  EXPECT_NE(changed, first);
  EXPECT_GT(LaidOut(), cells);
  fModel.fTexts[1] = before;
  fModel.Changed(1);
  EXPECT_EQ(Picture(), first);

  // A wider column shows more of a long title: its texts are laid out again for the width.
  fView.header()->resizeSection(0, 300);
  const int beforeResize = LaidOut();
  const QImage wide = Picture();
  EXPECT_NE(wide, first);
  EXPECT_GT(LaidOut(), beforeResize);
  fView.header()->resizeSection(0, 80);
  const int beforeNarrow = LaidOut();
  const QImage narrow = Picture();
  EXPECT_NE(narrow, wide);
  EXPECT_GT(LaidOut(), beforeNarrow);

  // Other rows (a refresh after a sort or a search) are asked for again.
  const int beforeRefresh = LaidOut();
  fModel.fTexts = {"Third title, long enough too", "Second", "A rather long first title that does not fit"};
  fModel.Refresh();
  EXPECT_NE(Picture(), narrow);
  EXPECT_GT(LaidOut(), beforeRefresh);
}

// Rows sorted in place (the same count in another order) are drawn in their new order at the
// next paint, and nothing stays selected.
TEST_F(ReportList, RowsSortedInPlaceAreDrawnAnewWithNothingSelected) {
  const QImage first = Picture();
  fView.selectionModel()->select(fModel.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_EQ(fView.SelectedCount(), 1);
  std::reverse(fModel.fTexts.begin(), fModel.fTexts.end());
  const int before = LaidOut();
  fView.RowsSorted();
  EXPECT_EQ(fView.SelectedCount(), 0);
  EXPECT_NE(Picture(), first);
  EXPECT_GE(LaidOut() - before, 6);  // every visible cell made again from the new rows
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

}  // namespace
