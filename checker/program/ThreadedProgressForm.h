#pragma once
// A small progress window: status lines (a done line reads "DONE: ...") over a progress bar. It
// lives on the main thread; its setters may be called from any thread and repaint through the
// program's main-thread calls, which the event loop runs (TQtMainThreadBackend installed).

#include <QProgressBar>
#include <QWidget>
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
  void SetTopMost(bool ATopMost);
  // The lines as painted.
  std::vector<std::string> PaintedLines() const;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  void Repaint();
  mutable std::mutex fLock;
  std::vector<std::pair<std::string, bool>> fItems;
  QProgressBar* fBar;
};

// Runs AWork on a worker thread while the progress window stays responsive; returns its result.
bool RunWithProgress(TThreadedProgressForm& AForm, const std::function<bool()>& AWork);

// The log's submission window: a top-most progress form without parent, shown at once. It is
// made and freed on the main thread, whichever thread sends the report.
std::unique_ptr<checker::ISubmissionProgressWindow> CreateSubmissionProgressWindow();
