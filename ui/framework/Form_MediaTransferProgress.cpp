#include "ui/framework/Form_MediaTransferProgress.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QTimer>

#include "foundation/ProcessUtils.h"
#include "ui/framework/Application.h"
#include "ui/framework/MessageBoxes.h"

namespace {

constexpr int kWidth = 480;

}  // namespace

TForm_MediaTransferProgress::TForm_MediaTransferProgress(QWidget* AOwner)
    : TForm_ProgressBase(AOwner), fIsiTunesRunning([] { return ProcessIsRunning("iTunes.exe"); }) {
  setWindowTitle(QStringLiteral("Media Transfer Progress"));

  QGridLayout* layout =
      CreateTaskLines(Label_CurrentTask, StaticText_CurrentTaskDescription, Label_CurrentItemName,
                      StaticText_CurrentItemFilename, AdvSmoothCircularProgress_File);
  Label_CurrentItemProgress = new QLabel(QStringLiteral("Current Item Progress:"), this);
  ProgressBar_CurrentItem = new TLyProgressBar(this);
  Label_TotalProgress = new QLabel(QStringLiteral("Total Progress:"), this);
  ProgressBar_StatusOverall = new TLyProgressBar(this);
  Button_Cancel = CreateCancelButton();
  fRefresh = new TProgressRefresh(this, [this] { Apply(); });
  layout->addWidget(Label_CurrentItemProgress, 5, 0, 1, 2);
  layout->addWidget(ProgressBar_CurrentItem, 6, 0, 1, 2);
  layout->addWidget(Label_TotalProgress, 7, 0, 1, 2);
  layout->addWidget(ProgressBar_StatusOverall, 8, 0, 1, 2);
  layout->setRowMinimumHeight(9, 6);
  // Rows 0 to 3 hold the task lines and row 4 is a gap. The bars take rows 5 to 8, row 9 is
  // another gap, and the button sits in row 10.
  layout->addWidget(Button_Cancel, 10, 0, 1, 2, Qt::AlignRight);
  layout->setColumnStretch(0, 1);
  setFixedSize(kWidth, layout->sizeHint().height());
}

void TForm_MediaTransferProgress::SetiTunesCheck(std::function<bool()> AIsRunning, int AIntervalMs) {
  fIsiTunesRunning = std::move(AIsRunning);
  fCheckIntervalMs = AIntervalMs;
}

void TForm_MediaTransferProgress::TaskStarted() {
  BeginShowModal();
  fRefresh->Start();
}

void TForm_MediaTransferProgress::TaskFinished() {
  fRefresh->Stop();
  EndShowModal();
}

void TForm_MediaTransferProgress::CancelWork() {
  // The base sets fCancelled first, so the ApplyNow below already shows "Cancelling...".
  TForm_ProgressBase::CancelWork();
  Button_Cancel->setEnabled(false);
  SetStatusTextLine1(std::string());
  // Shown now rather than at the next refresh tick.
  fRefresh->ApplyNow();
}

void TForm_MediaTransferProgress::Apply() {
  StaticText_CurrentTaskDescription->setText(fCancelled ? QStringLiteral("Cancelling...")
                                                        : QString::fromStdString(fValues.Line1));
  StaticText_CurrentItemFilename->setText(QString::fromStdString(fValues.Line2));
  // While the bar is a marquee, the stored maximum and position are kept but not shown.
  if (fValues.Marquee) {
    ProgressBar_StatusOverall->SetMarquee();
  } else {
    ProgressBar_StatusOverall->SetNormal();
    ProgressBar_StatusOverall->SetMax(fValues.Maximum);
    ProgressBar_StatusOverall->SetPosition(fValues.Position);
  }
  // The item bar is always determinate: 0 of 100 until the controller sets it.
  ProgressBar_CurrentItem->SetNormal();
  ProgressBar_CurrentItem->SetMax(fValues.StepMaximum);
  ProgressBar_CurrentItem->SetPosition(fValues.StepPosition);
}

void TForm_MediaTransferProgress::SetProgressIndeterminate() {
  fValues.Marquee = true;
  fRefresh->Changed();
}

// Position comes before maximum here.
void TForm_MediaTransferProgress::SetProgressDeterminate(int32_t APosition, int32_t AMaximum) {
  fValues.Marquee = false;
  fValues.Position = APosition;
  fValues.Maximum = AMaximum;
  fRefresh->Changed();
}

void TForm_MediaTransferProgress::SetStepProgressDeterminate(int32_t APosition, int32_t AMaximum) {
  fValues.StepPosition = APosition;
  fValues.StepMaximum = AMaximum;
  fRefresh->Changed();
}

void TForm_MediaTransferProgress::SetStatusTextLine1(const std::string& AText) {
  fValues.Line1 = AText;
  fRefresh->Changed();
}

void TForm_MediaTransferProgress::SetStatusTextLine2(const std::string& AText) {
  fValues.Line2 = AText;
  fRefresh->Changed();
}

void TForm_MediaTransferProgress::BlockedByiTunesDialog() {
  MessageBoxInfoOK(
      "iTunes is displaying a blocking dialog window.  Dismiss this dialog to continue transferring.");
}

bool TForm_MediaTransferProgress::WaitResponsive(int AMs) {
  // An earlier cancel or program end returns false at once, without running a loop.
  if (fCancelled || TLyApplication::Terminated()) return false;
  QEventLoop loop;
  QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
  // Qt calls slots in the order they were connected. CreateCancelButton's CancelWork connection is
  // older, so a click sets fCancelled before this one quits the loop, and the return below is
  // false.
  const auto connection = connect(Button_Cancel, &QPushButton::clicked, &loop, &QEventLoop::quit);
  loop.exec();
  disconnect(connection);
  return !fCancelled && !TLyApplication::Terminated();
}

void TForm_MediaTransferProgress::UserMustCloseiTunes() {
  for (;;) {
    MessageBoxInfoOK(
        "Lyrabox needs to close iTunes but was unable to do so.  Please close iTunes to continue.");
    // With the default 1000 ms pause, ten checks give the user about ten seconds before the
    // message repeats.
    for (int check = 0; check < 10; ++check) {
      // A cancel or program end leaves the loop even though iTunes may still run.
      if (!WaitResponsive(fCheckIntervalMs)) return;
      if (!fIsiTunesRunning()) return;
    }
  }
}
