#include "ui/framework/Form_GenericProgress.h"

#include <QVBoxLayout>

#include "platform/MainThread.h"
#include "platform/TextUtils.h"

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

  connect(Button_Cancel, &QPushButton::clicked, this, [this] {
    fCancelled = true;
    Button_Cancel->setEnabled(false);
    Button_Cancel->repaint();
  });

  fCancelled = false;
  SetSupportsCancel(false);
}

void TForm_GenericProgress::SetCurrentTask(const std::string& AValue) {
  platform::MainThread::Synchronize([&] {
    if (platform::Text::SameTextIgnoreCase(Label_CurrentTaskValue->text().toStdString(), AValue)) return;
    Label_CurrentTaskValue->setText(QString::fromStdString(AValue));
    Label_CurrentTaskValue->repaint();
  });
}

void TForm_GenericProgress::SetCurrentItem(const std::string& AValue) {
  platform::MainThread::Synchronize([&] {
    if (AValue.empty()) {
      Label_CurrentItem->hide();
      Label_CurrentItemValue->hide();
      repaint();
      return;
    }
    if (platform::Text::SameTextIgnoreCase(Label_CurrentItemValue->text().toStdString(), AValue)) return;
    Label_CurrentItem->show();
    Label_CurrentItemValue->show();
    Label_CurrentItemValue->setText(QString::fromStdString(AValue));
    Label_CurrentItem->repaint();
    Label_CurrentItemValue->repaint();
  });
}

void TForm_GenericProgress::SetCurrentItemEllipsis(TLyProgressEllipsisType AType) {
  platform::MainThread::Synchronize([&] {
    Label_CurrentItemValue->SetEllipsis(AType == etPath ? etPath : etEnd);
    Label_CurrentItemValue->repaint();
  });
}

void TForm_GenericProgress::SetProgressIndeterminate() {
  platform::MainThread::Synchronize([&] {
    if (ProgressBarOverall->IsMarquee()) return;
    ProgressBarOverall->SetMarquee();
    ProgressBarOverall->repaint();
  });
}

void TForm_GenericProgress::SetProgressDeterminate(int32_t AMax) {
  platform::MainThread::Synchronize([&] {
    if (!ProgressBarOverall->IsMarquee()) return;
    ProgressBarOverall->SetNormal();
    ProgressBarOverall->SetMax(AMax);
    ProgressBarOverall->SetPosition(0);
    ProgressBarOverall->repaint();
  });
}

void TForm_GenericProgress::SetProgressPosition(int32_t AMax, int32_t APos) {
  platform::MainThread::Synchronize([&] {
    ProgressBarOverall->SetNormal();
    ProgressBarOverall->SetMax(AMax);
    ProgressBarOverall->SetPosition(APos);
    ProgressBarOverall->repaint();
  });
}

void TForm_GenericProgress::SetProgressPositionTask(int32_t AMax, int32_t APos) {
  platform::MainThread::Synchronize([&] {
    ProgressBarTask->show();
    ProgressBarTask->SetNormal();
    ProgressBarTask->SetMax(AMax);
    ProgressBarTask->SetPosition(APos);
    ProgressBarTask->repaint();
  });
}

void TForm_GenericProgress::SetTaskProgressVisible(bool AEnabled) {
  platform::MainThread::Synchronize([&] {
    ProgressBarTask->setVisible(AEnabled);
    repaint();
  });
}

void TForm_GenericProgress::SetSupportsCancel(bool AValue) {
  platform::MainThread::Synchronize([&] {
    Button_Cancel->setEnabled(AValue);
    Button_Cancel->repaint();
  });
}

void TForm_GenericProgress::StepProgress() {
  platform::MainThread::Synchronize([&] {
    ProgressBarOverall->StepIt();
    ProgressBarOverall->repaint();
  });
}

void TForm_GenericProgress::HideProgress() {
  platform::MainThread::Synchronize([&] { EndShowModal(); });
}
