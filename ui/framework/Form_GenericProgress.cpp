#include "ui/framework/Form_GenericProgress.h"

#include <QVBoxLayout>

#include "platform/MainThread.h"

namespace {

constexpr int kWidth = 460;

}  // namespace

TForm_GenericProgress::TForm_GenericProgress(QWidget* AOwner) : TForm_ProgressBase(AOwner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("Loading Data"));

  Label_CurrentTask = new QLabel(QStringLiteral("Current Task:"), this);
  Label_CurrentTaskValue = new TLyElidedLabel(this);
  Label_CurrentItem = new QLabel(QStringLiteral("Current Item Name:"), this);
  Label_CurrentItemValue = new TLyElidedLabel(this);
  Label_CurrentItemValue->setWordWrap(true);
  Label_CurrentItemValue->setFixedHeight(2 * Label_CurrentItemValue->fontMetrics().lineSpacing());
  ProgressBarOverall = new TLyProgressBar(this);
  ProgressBarOverall->SetMarquee();
  ProgressBarTask = new TLyProgressBar(this);
  ProgressBarTask->SetMarquee();
  ProgressBarTask->hide();
  Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  Button_Cancel->setAutoDefault(false);

  // Lines that come and go keep their place, so the window does not jump.
  for (QWidget* widget :
       {static_cast<QWidget*>(Label_CurrentItem), static_cast<QWidget*>(Label_CurrentItemValue),
        static_cast<QWidget*>(ProgressBarTask)}) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(4);
  layout->addWidget(Label_CurrentTask);
  layout->addWidget(Label_CurrentTaskValue);
  layout->addSpacing(6);
  layout->addWidget(Label_CurrentItem);
  layout->addWidget(Label_CurrentItemValue);
  layout->addSpacing(6);
  layout->addWidget(ProgressBarOverall);
  layout->addWidget(ProgressBarTask);
  layout->addSpacing(6);
  layout->addWidget(Button_Cancel, 0, Qt::AlignRight);
  setFixedSize(kWidth, layout->sizeHint().height());

  connect(Button_Cancel, &QPushButton::clicked, this, [this] { CancelWork(); });

  fRefresh = new TProgressRefresh(this, [this] { Apply(); });
  // Noted only: the window's timer (or the main thread's next call) shows it; a new task, the
  // Cancel offer and the end of the window are asked for at once.
  fLatest->SetOnChange(
      [refresh = fRefresh](bool AUrgent) {
        if (AUrgent)
          refresh->ChangedUrgently();
        else
          refresh->Changed();
      },
      [this](bool AUrgent) { AfterCall(AUrgent); });
  Apply();
}

TForm_GenericProgress::~TForm_GenericProgress() {
  // Work that outlives the window keeps reporting into the values, never into the window.
  fLatest->SetOnChange(nullptr, nullptr);
}

void TForm_GenericProgress::CancelWork() {
  fCancelled = true;
  fLatest->Cancel();
  Button_Cancel->setEnabled(false);
  Button_Cancel->repaint();
}

void TForm_GenericProgress::showEvent(QShowEvent* AEvent) {
  TForm_ProgressBase::showEvent(AEvent);
  fRefresh->Start();
}

void TForm_GenericProgress::hideEvent(QHideEvent* AEvent) {
  fRefresh->Stop();
  TForm_ProgressBase::hideEvent(AEvent);
}

void TForm_GenericProgress::Apply() {
  const uint64_t generation = fLatest->Generation();
  if (generation == fShownGeneration && generation != 0) return;
  fShownGeneration = generation;
  const TLyProgressValues v = fLatest->Values();
  if (v.HideRequested) {
    if (IsModal()) EndShowModal();
    return;
  }
  if (Label_CurrentTaskValue->text().toStdString() != v.Task)
    Label_CurrentTaskValue->setText(QString::fromStdString(v.Task));
  Label_CurrentItem->setVisible(v.ItemShown);
  Label_CurrentItemValue->setVisible(v.ItemShown);
  if (Label_CurrentItemValue->text().toStdString() != v.Item)
    Label_CurrentItemValue->setText(QString::fromStdString(v.Item));
  Label_CurrentItemValue->SetEllipsis(v.Ellipsis == etPath ? etPath : etEnd);
  if (v.Marquee) {
    if (!ProgressBarOverall->IsMarquee()) ProgressBarOverall->SetMarquee();
  } else {
    if (ProgressBarOverall->IsMarquee()) ProgressBarOverall->SetNormal();
    if (ProgressBarOverall->Max() != v.Max) ProgressBarOverall->SetMax(v.Max);
    if (ProgressBarOverall->Position() != v.Position) ProgressBarOverall->SetPosition(v.Position);
  }
  ProgressBarTask->setVisible(v.TaskBarShown);
  if (!v.TaskBarMarquee) {
    if (ProgressBarTask->IsMarquee()) ProgressBarTask->SetNormal();
    if (ProgressBarTask->Max() != v.TaskMax) ProgressBarTask->SetMax(v.TaskMax);
    if (ProgressBarTask->Position() != v.TaskPosition) ProgressBarTask->SetPosition(v.TaskPosition);
  }
  Button_Cancel->setEnabled(v.SupportsCancel && !fLatest->Cancelled());
}

void TForm_GenericProgress::AfterCall(bool AUrgent) {
  // A step on the main thread keeps the loop from running: show the values now, and paint at
  // the refresh's pace (a new task at once) so the window still moves.
  if (fRefresh->ApplyIfDue() || AUrgent) repaint();
}
