/*
 * Builds the about box in code. It holds the product logo and name with the running version, a
 * drawn mark beside the notice, and a Close button that sets the modal result to mrClose; Escape
 * presses the same button. The width is fixed at 400 and the height is taken from the layout's
 * hint.
 */
#include "ui/main/Form_About.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/BuildNumbers.h"
#include "ui/framework/DataModuleShared.h"

namespace {

// The maker's mark: its initials on a dark plate.
QPixmap MakerLogo(const QFont& AFont) {
  // A 96 by 36 transparent pixmap whose rounded plate is inset by one pixel, so its antialiased
  // edge is not cut off.
  QPixmap pixmap(96, 36);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x33, 0x33, 0x33));
  painter.drawRoundedRect(QRectF(1, 1, 94, 34), 6, 6);
  QFont font = AFont;
  font.setBold(true);
  font.setPointSize(14);
  painter.setFont(font);
  painter.setPen(QColor(0xf2, 0xb1, 0x34));
  painter.drawText(QRectF(0, 0, 96, 36), Qt::AlignCenter, QStringLiteral("ZTL"));
  return pixmap;
}

}  // namespace

TForm_About::TForm_About(QWidget* AOwner) : TForm_Base(AOwner) {
  setWindowTitle(QStringLiteral("About Lyrabox"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Image_Logo = new QLabel(this);
  Image_Logo->setPixmap(TDataModule_Shared::ProductLogo(72));
  auto* product = new QLabel(QStringLiteral("Lyrabox"), this);
  QFont productFont = product->font();
  productFont.setPointSize(productFont.pointSize() + 6);
  productFont.setBold(true);
  product->setFont(productFont);
  Label_Version = new QLabel(QStringLiteral("Version:"), this);
  Label_VersionValue = new QLabel(this);
  // Selectable by mouse, so the version can be copied.
  Label_VersionValue->setText(QString::fromStdString(GetRunningProgramVersionNumbers().ToStr()));
  Label_VersionValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Image_ZtlLogo = new QLabel(this);
  Image_ZtlLogo->setPixmap(MakerLogo(font()));
  Label_Notice =
      new QLabel(QStringLiteral("Copyright \u00A9 Zentrin Development. All rights reserved."), this);
  Label_Notice->setWordWrap(true);
  Button_Close = new QPushButton(QStringLiteral("Close"), this);
  Button_Close->setDefault(true);

  auto* version = new QHBoxLayout;
  version->addWidget(Label_Version);
  // The stretch of 1 gives the spare width to the value and keeps the label at its own size.
  version->addWidget(Label_VersionValue, 1);
  auto* text = new QVBoxLayout;
  text->addWidget(product);
  text->addLayout(version);
  text->addStretch(1);
  auto* top = new QHBoxLayout;
  // The logo aligns with the top of the text column instead of being centred against it.
  top->addWidget(Image_Logo, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(text, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Image_ZtlLogo, 0, Qt::AlignVCenter);
  bottom->addSpacing(10);
  bottom->addWidget(Label_Notice, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button_Close);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addLayout(top);
  layout->addSpacing(14);
  layout->addLayout(bottom);
  layout->addSpacing(10);
  layout->addLayout(buttons);
  // The height comes from the layout's hint, so this must follow the building of the layout; the
  // box cannot be resized.
  setFixedSize(400, layout->sizeHint().height());

  connect(Button_Close, &QPushButton::clicked, this, [this] { SetModalResult(mrClose); });
}

void TForm_About::keyPressEvent(QKeyEvent* AEvent) {
  // Close is the cancel button as well.
  if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
    Button_Close->click();
    return;
  }
  TForm_Base::keyPressEvent(AEvent);
}
