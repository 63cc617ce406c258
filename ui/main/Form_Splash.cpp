/*
 * Draws the start-up picture by hand. The constructor makes a frameless, always-on-top, fixed 482
 * by 275 white window, and each paint fills it white, lays a black frame over the edges, then
 * draws the logo and two lines of text at fixed pixel positions.
 */
#include "ui/main/Form_Splash.h"

#include <QApplication>
#include <QPainter>

#include "ui/framework/DataModuleShared.h"

TForm_Splash::TForm_Splash(QWidget* AOwner) : TForm_Base(AOwner) {
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(482, 275);
  // Auto-fill with a white window colour keeps the area white before the first paint arrives.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
}

void TForm_Splash::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), Qt::white);
  // The frame: four black 9-pixel edges.
  painter.fillRect(0, 0, width(), 9, Qt::black);
  painter.fillRect(0, height() - 9, width(), 9, Qt::black);
  painter.fillRect(0, 0, 9, height(), Qt::black);
  painter.fillRect(width() - 9, 0, 9, height(), Qt::black);

  // The product picture, and the product name beside it.
  painter.drawPixmap(QPoint(43, 65), TDataModule_Shared::ProductLogo(130));

  QFont title = font();
  title.setPixelSize(40);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(QColor(30, 30, 30));
  // The text box starts at x 190, clear of the 130-pixel logo placed at x 43, which ends at x 173.
  painter.drawText(QRect(190, 80, 270, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Lyrabox"));
  // The maker's picture.
  QFont maker = font();
  maker.setPixelSize(15);
  painter.setFont(maker);
  painter.setPen(QColor(90, 90, 90));
  painter.drawText(QRect(192, 140, 270, 30), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Zentrin Development"));
}
