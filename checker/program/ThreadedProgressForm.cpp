#include "checker/program/ThreadedProgressForm.h"

#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <exception>
#include <thread>

#include "platform/MainThread.h"

TThreadedProgressForm::TThreadedProgressForm(QWidget* AParent) : QWidget(AParent, Qt::Tool) {
  QFont font("Arial");
  font.setPointSize(10);
  setFont(font);
  resize(300, 100);
  fBar = new QProgressBar(this);
  fBar->setTextVisible(false);
  fBar->setGeometry(0, height() - 16, width(), 16);
}

void TThreadedProgressForm::Repaint() {
  // Through the program's main-thread queue, whose hand-over every checker of threads sees.
  QPointer<TThreadedProgressForm> self(this);
  platform::MainThread::Queue([self] {
    if (self) self->update();
  });
}

int TThreadedProgressForm::AddStatusItem(const std::string& AText) {
  int index;
  {
    std::lock_guard<std::mutex> guard(fLock);
    fItems.emplace_back(AText, false);
    index = static_cast<int>(fItems.size()) - 1;
  }
  Repaint();
  return index;
}

std::string TThreadedProgressForm::StatusItemMessage(int AIndex) const {
  std::lock_guard<std::mutex> guard(fLock);
  return fItems.at(static_cast<std::size_t>(AIndex)).first;
}

bool TThreadedProgressForm::StatusItemDone(int AIndex) const {
  std::lock_guard<std::mutex> guard(fLock);
  return fItems.at(static_cast<std::size_t>(AIndex)).second;
}

void TThreadedProgressForm::SetStatusItemDone(int AIndex, bool ADone) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fItems.at(static_cast<std::size_t>(AIndex)).second = ADone;
  }
  Repaint();
}

int TThreadedProgressForm::StatusItemCount() const {
  std::lock_guard<std::mutex> guard(fLock);
  return static_cast<int>(fItems.size());
}

int TThreadedProgressForm::StatusItemDoneCount() const {
  std::lock_guard<std::mutex> guard(fLock);
  int done = 0;
  for (const auto& item : fItems) done += item.second ? 1 : 0;
  return done;
}

void TThreadedProgressForm::UpdateProgress(int ADone, int ATotal) {
  QPointer<QProgressBar> bar(fBar);
  platform::MainThread::Queue([bar, ADone, ATotal] {
    if (!bar) return;
    bar->setRange(0, ATotal);
    bar->setValue(ADone);
  });
}

void TThreadedProgressForm::SetTopMost(bool ATopMost) { setWindowFlag(Qt::WindowStaysOnTopHint, ATopMost); }

std::vector<std::string> TThreadedProgressForm::PaintedLines() const {
  std::lock_guard<std::mutex> guard(fLock);
  std::vector<std::string> lines;
  for (const auto& [text, done] : fItems) lines.push_back(done ? "DONE: " + text : text);
  return lines;
}

void TThreadedProgressForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().button());
  painter.setPen(palette().windowText().color());
  const int lineHeight = fontMetrics().height();
  int top = 0;
  for (const std::string& line : PaintedLines()) {
    const QString text = fontMetrics().elidedText(QString::fromStdString(line), Qt::ElideRight, width());
    painter.drawText(QRect(0, top, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
    top += lineHeight;
  }
}

bool RunWithProgress(TThreadedProgressForm& AForm, const std::function<bool()>& AWork) {
  QEventLoop loop;
  bool result = false;
  std::exception_ptr failure;
  AForm.show();
  std::thread worker([&] {
    try {
      result = AWork();
    } catch (...) {
      failure = std::current_exception();
    }
    platform::MainThread::Queue([&loop] { loop.quit(); });
  });
  loop.exec();
  worker.join();
  AForm.hide();
  if (failure) std::rethrow_exception(failure);
  return result;
}

namespace {

class TSubmissionProgressWindow final : public checker::ISubmissionProgressWindow {
 public:
  TSubmissionProgressWindow() {
    platform::MainThread::Synchronize([this] {
      fForm = new TThreadedProgressForm;
      fForm->SetTopMost(true);
      fForm->show();
    });
  }
  ~TSubmissionProgressWindow() override {
    platform::MainThread::Synchronize([this] { delete fForm; });
  }
  TSubmissionProgressWindow(const TSubmissionProgressWindow&) = delete;
  TSubmissionProgressWindow& operator=(const TSubmissionProgressWindow&) = delete;

  // The form's setters may be called from any thread.
  int AddStatusItem(const std::string& AText) override { return fForm->AddStatusItem(AText); }
  void SetStatusItemDone(int AIndex, bool ADone) override { fForm->SetStatusItemDone(AIndex, ADone); }
  void UpdateProgress(int ADone, int ATotal) override { fForm->UpdateProgress(ADone, ATotal); }

 private:
  TThreadedProgressForm* fForm = nullptr;
};

}  // namespace

std::unique_ptr<checker::ISubmissionProgressWindow> CreateSubmissionProgressWindow() {
  return std::make_unique<TSubmissionProgressWindow>();
}
