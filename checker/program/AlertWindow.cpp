/*
 * A frameless, always-on-top tool window that pages through a TAlertList it shares by reference
 * with its owner. The buttons move the list's Position or remove the current message and then call
 * Refresh, which redraws the text, picture and counter from Position. paintEvent draws the current
 * message's gradient, or a fixed one when the list is empty. Link clicks and delete confirmation
 * go to the owner's callbacks.
 */
#include "checker/program/AlertWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QColor ToQColor(std::uint32_t AColor) {
  const checker::TRgb rgb = checker::ColorToRgb(AColor);
  return QColor(rgb.Red, rgb.Green, rgb.Blue);
}

}  // namespace

TAlertWindow::TAlertWindow(checker::TAlertList& AList)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint), fList(AList) {
  setWindowTitle("ZTL Updater");
  // 180 of 255, about 71% opaque.
  setWindowOpacity(180.0 / 255.0);
  QFont font("Verdana");
  font.setPixelSize(12);
  setFont(font);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 1, 4, 1);
  auto* body = new QHBoxLayout;
  fPicture = new QLabel;
  fPicture->setFixedSize(32, 32);
  fText = new QLabel;
  fText->setTextFormat(Qt::RichText);
  fText->setWordWrap(true);
  // The label does not open links itself; activation reaches only OnAnchorClick, and nothing
  // happens when that is unset.
  fText->setOpenExternalLinks(false);
  fText->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(fText, &QLabel::linkActivated, this, [this](const QString& AHref) {
    if (OnAnchorClick) OnAnchorClick(AHref);
  });
  body->addWidget(fPicture, 0, Qt::AlignTop);
  body->addWidget(fText, 1);
  layout->addLayout(body, 1);
  auto* buttons = new QHBoxLayout;
  auto add = [&](const char* AText, const char* AHint, auto AAction) {
    auto* button = new QPushButton(AText);
    button->setToolTip(AHint);
    connect(button, &QPushButton::clicked, this, AAction);
    buttons->addWidget(button);
  };
  add("<", "Previous", [this] {
    fList.Previous();
    Refresh();
  });
  fCounter = new QLabel;
  buttons->addWidget(fCounter);
  add(">", "Next", [this] {
    fList.Next();
    Refresh();
  });
  buttons->addStretch(1);
  add("Delete", "Delete", [this] {
    const int index = fList.Position;
    // The index check covers an empty list, and with no OnCanDeleteMessage set every deletion is
    // allowed. Removing the last message hides the window instead of showing an empty one.
    if (index < fList.Count() && (!OnCanDeleteMessage || OnCanDeleteMessage(index))) fList.Remove(index);
    if (fList.Count() == 0) {
      hide();
    } else {
      Refresh();
    }
  });
  add("x", "Close", [this] { hide(); });
  layout->addLayout(buttons);
  resize(300, 100);
}

void TAlertWindow::SetMaximumArea(int AWidth, int AHeight) { setMaximumSize(AWidth, AHeight); }

void TAlertWindow::Refresh() {
  fCounter->setText(QString::fromStdString(fList.PositionText()));
  if (fList.Count() == 0) {
    fText->clear();
    update();
    return;
  }
  const checker::TAlertMessage& message = fList.Messages[static_cast<std::size_t>(fList.Position)];
  QString html;
  // The message's lines are joined without separators and shown as rich text.
  for (const std::string& line : message.Text) html += QString::fromStdString(line);
  fText->setText(html);
  const int image = message.ImageIndex;
  // With no Images, or with an index outside it such as -1, the picture is cleared.
  fPicture->setPixmap(Images && image >= 0 && image < Images->size() ? Images->at(image).pixmap(32, 32)
                                                                     : QPixmap());
  update();
}

void TAlertWindow::ShowMessages() {
  Refresh();
  // Fitted to the new content before moving, so width() and height() put the window flush with the
  // bottom right of the available area, which leaves out panels.
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.right() - width(), area.bottom() - height());
  }
  show();
  raise();
}

void TAlertWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, ToQColor(16774371));
  gradient.setColorAt(1, ToQColor(15587784));
  if (fList.Count() > 0) {
    const checker::TAlertMessage& message = fList.Messages[static_cast<std::size_t>(fList.Position)];
    gradient.setColorAt(0, ToQColor(message.Color));
    gradient.setColorAt(1, ToQColor(message.ColorTo));
  }
  painter.fillRect(rect(), gradient);
  painter.setPen(ToQColor(16765615));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
