/*
 * Implements the progress window whose setters any thread may call: each setter stores into the
 * fields under fLock and returns, and the widget reads them back under the same lock on the main
 * thread. Changes reach the screen through TProgressRefresh, which calls ApplyBar and update at
 * its own pace, or at once when a status line is added or marked done. Placement changes go
 * through a queued Place call instead. RunWithProgress runs a job on a worker thread with the form
 * shown, and the submission window wraps a form that is made and deleted through main-thread
 * calls.
 */
#include "checker/program/ThreadedProgressForm.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <exception>
#include <thread>

#include "platform/MainThread.h"
#include "ui/framework/ProgressRefresh.h"

// A Qt::Tool window; its background and text colours start from the palette's button and
// window-text colours.
TThreadedProgressForm::TThreadedProgressForm(QWidget* AParent)
    : QWidget(AParent, Qt::Tool),
      fColor(palette().button().color()),
      fFontColor(palette().windowText().color()) {
  fBar = new QProgressBar(this);
  fBar->setTextVisible(false);
  resize(fWidth, fHeight);
  // The refresh callback runs on the main thread, so it may touch fBar and schedule a repaint; the
  // setters only tell fRefresh that something changed.
  fRefresh = new TProgressRefresh(this, [this] {
    ApplyBar();
    update();
  });
}

void TThreadedProgressForm::resizeEvent(QResizeEvent*) {
  // Across the bottom of the client area, as high as a scroll-bar arrow.
  const int barHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Laid out again on each resize so the bar keeps to the bottom edge: a 100-pixel-high form with
  // 16-pixel scroll arrows gets the bar at y 84.
  fBar->setGeometry(0, height() - barHeight, width(), barHeight);
}

void TThreadedProgressForm::showEvent(QShowEvent*) {
  // Placed when shown, so placement set before show takes effect; the refresh runs only while the
  // form is visible, and hideEvent stops it.
  Place();
  fRefresh->Start();
}

void TThreadedProgressForm::hideEvent(QHideEvent*) { fRefresh->Stop(); }

void TThreadedProgressForm::ShowLatest() { fRefresh->ApplyNow(); }

void TThreadedProgressForm::CallOffAll() {
  // Hidden forms are skipped: only work shown in a visible window is called off.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<TThreadedProgressForm*>(window); form && form->isVisible()) form->CallOff();
}

void TThreadedProgressForm::ApplyBar() {
  // Both values are copied under the lock so the setters are held only for the copy, not for the
  // widget calls.
  int value, total;
  {
    std::lock_guard<std::mutex> guard(fLock);
    value = fBarValue;
    total = fBarTotal;
  }
  // The range is set first, so the value is judged against the new total; a negative value (-1
  // until UpdateProgress or StepProgress sets one) resets the bar to show no progress.
  fBar->setRange(0, total);
  if (value < 0)
    fBar->reset();
  else
    fBar->setValue(value);
}

void TThreadedProgressForm::Place() {
  bool centered;
  QRect wanted;
  {
    std::lock_guard<std::mutex> guard(fLock);
    centered = fCentered;
    wanted = QRect(fLeft, fTop, fWidth, fHeight);
  }
  // Not centred: the stored client size and position are applied as they are.
  if (!centered) {
    resize(wanted.size());
    move(wanted.topLeft());
    return;
  }
  QRect area;
  // The parent's top-level window gives the area, or the screen's work area when there is no
  // parent; if neither yields a valid area, the form stays where it is.
  if (const QWidget* owner = parentWidget()) {
    area = owner->window()->geometry();
  } else if (const QScreen* screen = this->screen()) {
    area = screen->availableGeometry();
  }
  // This centres the whole frame, title bar included: on a 1920 by 1080 area at 0,0 (centre
  // 959,539), a 300 by 130 frame moves to 809,474.
  if (area.isValid()) move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
}

void TThreadedProgressForm::QueuePlace() {
  // Place touches the widget, so it is queued to the main thread; QPointer skips the call if the
  // form was deleted before it runs.
  QPointer<TThreadedProgressForm> self(this);
  platform::MainThread::Queue([self] {
    if (self) self->Place();
  });
}

void TThreadedProgressForm::SetPlacement(int& AField, int AValue) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    // While centred, the new value is not stored and nothing is queued.
    if (fCentered) return;
    AField = AValue;
  }
  QueuePlace();
}

bool TThreadedProgressForm::Centered() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fCentered;
}

void TThreadedProgressForm::SetCentered(bool ACentered) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    // An unchanged value queues no placement.
    if (fCentered == ACentered) return;
    fCentered = ACentered;
  }
  QueuePlace();
}

int TThreadedProgressForm::Left() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fLeft;
}

int TThreadedProgressForm::Top() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fTop;
}

int TThreadedProgressForm::Width() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fWidth;
}

int TThreadedProgressForm::Height() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fHeight;
}

void TThreadedProgressForm::SetLeft(int ALeft) { SetPlacement(fLeft, ALeft); }

void TThreadedProgressForm::SetTop(int ATop) { SetPlacement(fTop, ATop); }

void TThreadedProgressForm::SetWidth(int AWidth) { SetPlacement(fWidth, AWidth); }

void TThreadedProgressForm::SetHeight(int AHeight) { SetPlacement(fHeight, AHeight); }

QColor TThreadedProgressForm::Color() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fColor;
}

void TThreadedProgressForm::SetColor(const QColor& AColor) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fColor = AColor;
  }
  Repaint();
}

std::string TThreadedProgressForm::FontName() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fFontName;
}

void TThreadedProgressForm::SetFontName(const std::string& AName) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fFontName = AName;
  }
  Repaint();
}

int TThreadedProgressForm::FontSize() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fFontSize;
}

void TThreadedProgressForm::SetFontSize(int APoints) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fFontSize = APoints;
  }
  Repaint();
}

QColor TThreadedProgressForm::FontColor() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fFontColor;
}

void TThreadedProgressForm::SetFontColor(const QColor& AColor) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fFontColor = AColor;
  }
  Repaint();
}

void TThreadedProgressForm::Repaint(bool AUrgent) {
  if (AUrgent)
    fRefresh->ChangedUrgently();
  else
    fRefresh->Changed();
}

int TThreadedProgressForm::AddStatusItem(const std::string& AText) {
  int index;
  {
    std::lock_guard<std::mutex> guard(fLock);
    // Items are only ever appended, so the returned index stays valid for StatusItemMessage and
    // SetStatusItemDone; Repaint(true) shows the new line at once.
    fItems.emplace_back(AText, false);
    index = static_cast<int>(fItems.size()) - 1;
  }
  Repaint(true);
  return index;
}

std::string TThreadedProgressForm::StatusItemMessage(int AIndex) const {
  std::lock_guard<std::mutex> guard(fLock);
  // at throws std::out_of_range for an index that AddStatusItem never returned.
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
  Repaint(true);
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
  {
    std::lock_guard<std::mutex> guard(fLock);
    fBarValue = ADone;
    fBarTotal = ATotal;
  }
  Repaint();
}

void TThreadedProgressForm::SetProgressStep(int AStep) {
  std::lock_guard<std::mutex> guard(fLock);
  fStep = AStep;
}

void TThreadedProgressForm::StepProgress() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    // A bar with no value yet (-1) counts from 0: with step 1 and total 100, the first step gives
    // 1, and once at 100 it stays at 100.
    fBarValue = std::min(std::max(fBarValue, 0) + fStep, fBarTotal);
  }
  Repaint();
}

void TThreadedProgressForm::SetTopMost(bool ATopMost) { setWindowFlag(Qt::WindowStaysOnTopHint, ATopMost); }

std::vector<std::string> TThreadedProgressForm::PaintedLines() const {
  std::lock_guard<std::mutex> guard(fLock);
  std::vector<std::string> lines;
  for (const auto& [text, done] : fItems) lines.push_back(done ? "DONE: " + text : text);
  return lines;
}

void TThreadedProgressForm::paintEvent(QPaintEvent*) {
  QFont font;
  QColor background, foreground;
  {
    // The font and colours are copied and the lock released before PaintedLines, which takes fLock
    // itself; std::mutex is not recursive, so holding it there would deadlock.
    std::lock_guard<std::mutex> guard(fLock);
    font = QFont(QString::fromStdString(fFontName));
    font.setPointSize(fFontSize);
    background = fColor;
    foreground = fFontColor;
  }
  QPainter painter(this);
  painter.fillRect(rect(), background);
  painter.setFont(font);
  painter.setPen(foreground);
  const QFontMetrics metrics(font, this);
  const int lineHeight = metrics.height();
  int top = 0;
  for (const std::string& line : PaintedLines()) {
    // Each line gets one font height and is cut with an ellipsis at the form's width; lines are
    // drawn from the top down.
    const QString text = metrics.elidedText(QString::fromStdString(line), Qt::ElideRight, width());
    painter.drawText(QRect(0, top, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
    top += lineHeight;
  }
}

bool RunWithProgress(TThreadedProgressForm& AForm, const std::function<bool()>& AWork) {
  QEventLoop loop;
  bool result = false;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  AForm.show();
  // Whatever AWork throws is caught on the worker and rethrown on the caller's thread only after
  // join and hide, so the form is hidden either way.
  std::thread worker([&] {
    try {
      result = AWork();
    } catch (...) {
      failure = std::current_exception();
    }
    // done is set before the quit is queued, so a loop that ended for another reason sees whether
    // it must run again.
    done = true;
    platform::MainThread::Queue([&loop] { loop.quit(); });
  });
  // A quit of the application ends every loop, this one too: it runs again until the work is done.
  while (!done.load()) loop.exec();
  // join makes the worker's writes to result and failure visible on this thread.
  worker.join();
  AForm.hide();
  if (failure) std::rethrow_exception(failure);
  return result;
}

namespace {

class TSubmissionProgressWindow final : public checker::ISubmissionProgressWindow {
 public:
  TSubmissionProgressWindow() {
    // The form is a widget, so it is made, shown and later deleted through main-thread calls,
    // whichever thread holds this object.
    platform::MainThread::Synchronize([this] {
      fForm = new TThreadedProgressForm;
      // Set before show, because changing the window flags of a shown widget hides it.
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
  // These calls go straight to the form, whose setters take its lock and leave the painting to the
  // main thread.
  void SetStatusItemDone(int AIndex, bool ADone) override { fForm->SetStatusItemDone(AIndex, ADone); }
  void UpdateProgress(int ADone, int ATotal) override { fForm->UpdateProgress(ADone, ATotal); }

 private:
  TThreadedProgressForm* fForm = nullptr;
};

}  // namespace

std::unique_ptr<checker::ISubmissionProgressWindow> CreateSubmissionProgressWindow() {
  return std::make_unique<TSubmissionProgressWindow>();
}
