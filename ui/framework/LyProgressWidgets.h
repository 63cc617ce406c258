#pragma once
// Small widgets of the progress windows: a label that shortens text that does not fit, and a
// continuously turning activity indicator.

#include <QProgressBar>
#include <QString>
#include <QWidget>

#include "foundation/LyProgress.h"

class QTimer;

// Shows its text shortened with "…" when it does not fit: at the end (etEnd; with word wrap,
// the last line that fits ends with it) or, for paths, in the middle so that the part after the
// last separator stays whole as far as possible (etPath, one line).
class TLyElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit TLyElidedLabel(QWidget* AParent = nullptr);

  QString text() const { return fText; }
  void setText(const QString& AText);
  TLyProgressEllipsisType Ellipsis() const { return fEllipsis; }
  void SetEllipsis(TLyProgressEllipsisType AEllipsis);
  bool wordWrap() const { return fWordWrap; }
  void setWordWrap(bool AWordWrap);

  // The lines as they are painted at the present size.
  QStringList DisplayedLines() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // AText shortened in the middle to fit AWidth pixels of AMetrics, keeping the part after the
  // last "/" or "\" when it fits.
  static QString ElidePath(const QString& AText, const QFontMetrics& AMetrics, int AWidth);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  QString fText;
  TLyProgressEllipsisType fEllipsis = etEnd;
  bool fWordWrap = false;
};

// A ring of dots whose highlight keeps turning while the widget is shown; it tells nothing but
// that work is going on.
class TLyBusyIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit TLyBusyIndicator(QWidget* AParent = nullptr);

  QSize sizeHint() const override { return {40, 40}; }
  bool IsAnimating() const;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  QTimer* fTimer;
  int fStep = 0;
};

// A progress bar in one of two styles: marquee (activity without a measure) or normal, with a
// maximum and a position that it keeps in either style. Positions outside 0..maximum show as
// the nearest end.
class TLyProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit TLyProgressBar(QWidget* AParent = nullptr);

  bool IsMarquee() const { return fMarquee; }
  void SetMarquee();
  void SetNormal();
  int Max() const { return fMax; }
  int Position() const { return fPosition; }
  void SetMax(int AMax);
  void SetPosition(int APosition);
  // Advances the position by one step; it stops at the maximum.
  void StepIt();

 private:
  void Apply();

  bool fMarquee = false;
  int fMax = 100;
  int fPosition = 0;
};
