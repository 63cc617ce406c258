/*
 * Paints the progress windows' small widgets by hand. TLyElidedLabel stores only its text and
 * modes; DisplayedLines works out what to draw at each paint, so the shortening follows the
 * current size, and it uses the static ElidePath in path mode. TLyBusyIndicator advances a step on
 * a timer that runs only between its show and hide events, and it paints twelve dots from that
 * step. TLyProgressBar keeps its own maximum, position and style and pushes them into QProgressBar
 * through Apply after each change, so switching style loses neither value.
 */
#include "ui/framework/LyProgressWidgets.h"

#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// Newlines become spaces and carriage returns are dropped, so "a\r\nb" shows as "a b" in the
// one-line modes and on the shortened last line.
QString OneLine(QString AText) {
  AText.replace(QLatin1Char('\n'), QLatin1Char(' '));
  AText.remove(QLatin1Char('\r'));
  return AText;
}

}  // namespace

TLyElidedLabel::TLyElidedLabel(QWidget* AParent) : QWidget(AParent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TLyElidedLabel::setText(const QString& AText) {
  if (AText == fText) return;
  fText = AText;
  // Painted by hand: screen readers get the whole text as the widget's name.
  setAccessibleName(AText);
  // The size hint depends on the text's width, so the layout is asked to measure again.
  updateGeometry();
  update();
}

void TLyElidedLabel::SetEllipsis(TLyProgressEllipsisType AEllipsis) {
  if (AEllipsis == fEllipsis) return;
  fEllipsis = AEllipsis;
  update();
}

void TLyElidedLabel::setWordWrap(bool AWordWrap) {
  fWordWrap = AWordWrap;
  updateGeometry();
  update();
}

QString TLyElidedLabel::ElidePath(const QString& AText, const QFontMetrics& AMetrics, int AWidth) {
  if (AMetrics.horizontalAdvance(AText) <= AWidth) return AText;
  // Only "/" separates: a backslash belongs to the name.
  const qsizetype separator = AText.lastIndexOf(QLatin1Char('/'));
  // A "/" at index 0 or no "/" at all skips the middle elision and falls through to plain left
  // elision.
  if (separator > 0) {
    // The tail keeps its leading "/", so the result reads like "start…/name".
    const QString tail = AText.mid(separator);
    if (AMetrics.horizontalAdvance(kEllipsis + tail) <= AWidth) {
      // The longest start of the path that still fits before the ellipsis.
      qsizetype low = 0;
      qsizetype high = separator;
      while (low < high) {
        // Rounding up makes every step move low or high, so the search ends: with low 0 and high
        // 1, middle is 1, and either low becomes 1 or high becomes 0.
        const qsizetype middle = (low + high + 1) / 2;
        if (AMetrics.horizontalAdvance(AText.left(middle) + kEllipsis + tail) <= AWidth)
          low = middle;
        else
          high = middle - 1;
      }
      // Stepping back over a high surrogate keeps a character outside the basic plane from being
      // cut in half before the ellipsis.
      if (low > 0 && AText.at(low - 1).isHighSurrogate()) --low;
      return AText.left(low) + kEllipsis + tail;
    }
  }
  // Not even the last part fits: keep as much of its end as possible.
  return AMetrics.elidedText(AText, Qt::ElideLeft, AWidth);
}

QStringList TLyElidedLabel::DisplayedLines() const {
  const QRect area = contentsRect();
  const QFontMetrics metrics = fontMetrics();
  // A widget not laid out yet has zero width, so at least 1 pixel is used for the measurements.
  const int width = std::max(1, area.width());
  if (fText.isEmpty()) return {};
  if (fEllipsis == etPath) return {ElidePath(OneLine(fText), metrics, width)};
  if (!fWordWrap) return {metrics.elidedText(OneLine(fText), Qt::ElideRight, width)};

  // Example: a 50-pixel area with a 16-pixel line spacing allows 3 lines. At least one line is
  // always allowed.
  const int maxLines = std::max(1, area.height() / std::max(1, metrics.lineSpacing()));
  QTextLayout layout(fText, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // With maxLines 1 this holds for the first line, so the whole text becomes one line shortened
    // at its end.
    if (lines.size() == maxLines - 1) {
      // The last line that fits takes the rest of the text, shortened at its end.
      lines.append(metrics.elidedText(OneLine(fText.mid(line.textStart())), Qt::ElideRight, width));
      break;
    }
    QString text = fText.mid(line.textStart(), line.textLength());
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    lines.append(text);
  }
  layout.endLayout();
  return lines;
}

QSize TLyElidedLabel::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  const QMargins margins = contentsMargins();
  // The width is capped at 400 pixels so a long text does not widen its window. The height is one
  // line.
  return {std::min(400, metrics.horizontalAdvance(fText)) + margins.left() + margins.right(),
          metrics.lineSpacing() + margins.top() + margins.bottom()};
}

QSize TLyElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  // The label may shrink to the width of the ellipsis alone.
  return {fontMetrics().horizontalAdvance(kEllipsis) + margins.left() + margins.right(),
          fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

void TLyElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A disabled label paints in the palette's disabled colour group.
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QRect area = contentsRect();
  const QFontMetrics metrics = fontMetrics();
  int y = area.top();
  for (const QString& line : DisplayedLines()) {
    // QRect's bottom is top + height - 1, hence the +1. The first line is drawn even when the area
    // is shorter than one line.
    if (y + metrics.height() > area.bottom() + 1 && y != area.top()) break;
    painter.drawText(area.left(), y + metrics.ascent(), line);
    y += metrics.lineSpacing();
  }
}

TLyBusyIndicator::TLyBusyIndicator(QWidget* AParent) : QWidget(AParent), fTimer(new QTimer(this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Twelve steps of 80 ms make one turn in about a second.
  fTimer->setInterval(80);
  connect(fTimer, &QTimer::timeout, this, [this] {
    fStep = (fStep + 1) % 12;
    update();
  });
}

bool TLyBusyIndicator::IsAnimating() const { return fTimer->isActive(); }

void TLyBusyIndicator::showEvent(QShowEvent* AEvent) {
  // The timer runs only while the widget is shown, so a hidden indicator causes no repaints and
  // IsAnimating answers false.
  fTimer->start();
  QWidget::showEvent(AEvent);
}

void TLyBusyIndicator::hideEvent(QHideEvent* AEvent) {
  fTimer->stop();
  QWidget::hideEvent(AEvent);
}

void TLyBusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
  const double side = std::min(area.width(), area.height());
  const double dot = side / 7.0;
  // For the 40×40 hint: side 38, dot about 5.4 and radius about 15.3, which keeps each dot 1 pixel
  // inside the area.
  const double radius = side / 2.0 - dot / 2.0 - 1.0;
  const QPointF centre = area.center();
  QColor colour = palette().color(QPalette::Highlight);
  for (int i = 0; i < 12; ++i) {
    // The dot at fStep is the brightest; the ones behind it fade out.
    const int age = (fStep - i + 12) % 12;
    colour.setAlphaF(std::max(0.15, 1.0 - age * 0.08));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Dot 0 sits at the top (-90°). Higher indices go clockwise because screen y grows downward.
    const double angle = i * (2.0 * M_PI / 12.0) - M_PI / 2.0;
    const QPointF at(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    painter.drawEllipse(at, dot / 2.0, dot / 2.0);
  }
}

TLyProgressBar::TLyProgressBar(QWidget* AParent) : QProgressBar(AParent) {
  setTextVisible(false);
  // Pushes the default maximum 100 and position 0 into the bar.
  Apply();
}

void TLyProgressBar::SetMarquee() {
  fMarquee = true;
  Apply();
}

void TLyProgressBar::SetNormal() {
  fMarquee = false;
  Apply();
}

void TLyProgressBar::SetMax(int AMax) {
  fMax = AMax;
  Apply();
}

void TLyProgressBar::SetPosition(int APosition) {
  fPosition = APosition;
  Apply();
}

void TLyProgressBar::StepIt() {
  // A position already set above the maximum is left as it is.
  if (fPosition < fMax) ++fPosition;
  Apply();
}

void TLyProgressBar::Apply() {
  if (fMarquee) {
    setRange(0, 0);  // Qt's busy style
    return;
  }
  // A range of 0..0 would be the busy style again: an empty maximum shows an empty bar.
  const int maximum = std::max(1, fMax);
  setRange(0, maximum);
  // Example: maximum 10 with position 15 shows a full bar, and maximum 0 gives the range 0..1 with
  // value 0, which is an empty bar.
  setValue(fMax <= 0 ? 0 : std::clamp(fPosition, 0, maximum));
}
