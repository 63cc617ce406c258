#pragma once
// A small progress window: status lines (a done line reads "DONE: ...") over a progress bar. It
// lives on the main thread; its setters may be called from any thread: they store the latest
// values and return at once, and the window shows them at a steady pace (at once when a status
// line comes or is done, through the program's main-thread calls, which the event loop runs with
// TQtMainThreadBackend installed).

#include <QColor>
#include <QProgressBar>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "checker/DebugLog.h"

class TThreadedProgressForm : public QWidget {
 public:
  explicit TThreadedProgressForm(QWidget* AParent = nullptr);

  int AddStatusItem(const std::string& AText);
  std::string StatusItemMessage(int AIndex) const;
  bool StatusItemDone(int AIndex) const;
  void SetStatusItemDone(int AIndex, bool ADone);
  int StatusItemCount() const;
  int StatusItemDoneCount() const;
  void UpdateProgress(int ADone, int ATotal);
  // StepProgress advances the bar by the step (1 unless set), never past its end.
  void SetProgressStep(int AStep);
  void StepProgress();
  void SetTopMost(bool ATopMost);
  // The lines as painted.
  std::vector<std::string> PaintedLines() const;
  // Shows the latest values now rather than at the next refresh (main thread).
  void ShowLatest();
  // The program is ending: the work shown here is to stop (it reads CalledOff, from any thread).
  void CallOff() { fCalledOff.store(true); }
  bool CalledOff() const { return fCalledOff.load(); }
  // Calls off the work of every progress window shown (main thread).
  static void CallOffAll();

  // Centred (the default) on the parent window, or on the screen's work area without one; while
  // centred, Left, Top, Width and Height are kept but not applied. Width and Height are the
  // client size.
  bool Centered() const;
  void SetCentered(bool ACentered);
  int Left() const;
  void SetLeft(int ALeft);
  int Top() const;
  void SetTop(int ATop);
  int Width() const;
  void SetWidth(int AWidth);
  int Height() const;
  void SetHeight(int AHeight);
  // Background, and the status lines' font and colour.
  QColor Color() const;
  void SetColor(const QColor& AColor);
  std::string FontName() const;
  void SetFontName(const std::string& AName);
  int FontSize() const;  // points
  void SetFontSize(int APoints);
  QColor FontColor() const;
  void SetFontColor(const QColor& AColor);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  // Notes a change for the next refresh; AUrgent shows it at once.
  void Repaint(bool AUrgent = false);
  void ApplyBar();
  // Applies place and size on the main thread: centred, or at Left/Top with Width/Height.
  void Place();
  void QueuePlace();
  // Sets one of Left, Top, Width, Height unless centred.
  void SetPlacement(int& AField, int AValue);
  mutable std::mutex fLock;
  std::vector<std::pair<std::string, bool>> fItems;
  bool fCentered = true;
  int fLeft = 0;
  int fTop = 0;
  int fWidth = 300;
  int fHeight = 100;
  int fStep = 1;
  int fBarValue = -1;  // none yet
  int fBarTotal = 100;
  QColor fColor;
  std::string fFontName = "Arial";
  int fFontSize = 10;
  QColor fFontColor;
  QProgressBar* fBar;
  class TProgressRefresh* fRefresh;
  std::atomic<bool> fCalledOff{false};
};

// Runs AWork on a worker thread while the progress window stays responsive; returns its result.
// The loop ends when the work does, whatever else ends loops meanwhile (the work must not
// outlive this frame); work that should stop when the program ends reads AForm.CalledOff().
bool RunWithProgress(TThreadedProgressForm& AForm, const std::function<bool()>& AWork);

// The log's submission window: a top-most progress form without parent, shown at once. It is
// made and freed on the main thread, whichever thread sends the report.
std::unique_ptr<checker::ISubmissionProgressWindow> CreateSubmissionProgressWindow();
