/*
 * Holds the application's shared icon lists and draws a product logo, with a global pointer to the
 * live instance. Each icon is a QIcon over TDeferredIconEngine, which runs a drawing function on
 * first use and caches the result. The sort arrows also pass a colour function, so they are
 * redrawn when the palette's header-text colour changes. Badges and device outlines are painted
 * into 16 x 16 pixmaps, and the folder icon is taken from the style on first use.
 */
#include "ui/framework/DataModuleShared.h"

#include <QApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace {

// Set by the constructor. The destructor clears it only while it still points at that object, so
// destroying an older instance does not unset a newer one.
TDataModule_Shared* gInstance = nullptr;

// An icon drawn the first time something asks for it. The module is made before the first
// window shows; drawing its pictures and looking up the theme's folder icon there kept that
// window waiting for pictures that only appear once a device is listed.
// An icon that follows the palette is drawn again when the colour it was drawn in changes.
class TDeferredIconEngine final : public QIconEngine {
 public:
  explicit TDeferredIconEngine(std::function<QIcon()> AMake, std::function<QRgb()> AColour = nullptr)
      : fMake(std::move(AMake)), fColour(std::move(AColour)) {}

  void paint(QPainter* APainter, const QRect& ARect, QIcon::Mode AMode, QIcon::State AState) override {
    // Every engine entry point goes through Icon(), so the first request of any kind, whether
    // paint, size or pixmap, triggers the drawing.
    Icon().paint(APainter, ARect, Qt::AlignCenter, AMode, AState);
  }
  QPixmap pixmap(const QSize& ASize, QIcon::Mode AMode, QIcon::State AState) override {
    return Icon().pixmap(ASize, AMode, AState);
  }
  QPixmap scaledPixmap(const QSize& ASize, QIcon::Mode AMode, QIcon::State AState, qreal AScale) override {
    return Icon().pixmap(ASize, AScale, AMode, AState);
  }
  QSize actualSize(const QSize& ASize, QIcon::Mode AMode, QIcon::State AState) override {
    return Icon().actualSize(ASize, AMode, AState);
  }
  QList<QSize> availableSizes(QIcon::Mode AMode, QIcon::State AState) override {
    return Icon().availableSizes(AMode, AState);
  }
  void addPixmap(const QPixmap& APixmap, QIcon::Mode AMode, QIcon::State AState) override {
    Icon().addPixmap(APixmap, AMode, AState);
  }
  void addFile(const QString& AFileName, const QSize& ASize, QIcon::Mode AMode,
               QIcon::State AState) override {
    Icon().addFile(AFileName, ASize, AMode, AState);
  }
  QString iconName() override { return Icon().name(); }
  bool isNull() override { return Icon().isNull(); }
  QString key() const override { return QStringLiteral("TDeferredIconEngine"); }
  // The copy takes the drawing and colour functions and any icon already drawn. After that, each
  // copy caches and redraws on its own.
  QIconEngine* clone() const override { return new TDeferredIconEngine(*this); }

 private:
  // When there is a colour function, its current value is compared with the colour last drawn in,
  // and a difference drops the cached icon so fMake runs again. For example, a header text colour
  // going from 0xff000000 to 0xffffffff redraws the arrow. On the first call the icon is empty
  // anyway, so only the colour is recorded.
  QIcon& Icon() {
    if (fColour) {
      const QRgb colour = fColour();
      if (fIcon && colour != fDrawnIn) fIcon.reset();
      fDrawnIn = colour;
    }
    if (!fIcon) fIcon = fMake();
    return *fIcon;
  }

  std::function<QIcon()> fMake;
  std::function<QRgb()> fColour;
  std::optional<QIcon> fIcon;
  QRgb fDrawnIn = 0;
};

// Without a colour function, the icon is drawn once and kept for as long as any QIcon shares this
// engine.
QIcon Deferred(std::function<QIcon()> AMake) { return QIcon(new TDeferredIconEngine(std::move(AMake))); }

// The colour of a header's text in the palette in force.
QRgb HeaderTextColour() { return QApplication::palette().color(QPalette::ButtonText).rgba(); }

// A 16 x 16 badge: a rounded square in AColour with a short white mark.
QIcon DrawBadge(const QColor& AColour, const QString& AMark) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(AColour.darker(130));
  painter.setBrush(AColour);
  // Offsetting by half a pixel with a size of 15 keeps the 1-pixel border on pixel centres inside
  // the 16-pixel square.
  painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
  QFont font = painter.font();
  // A mark of two or more characters gets 8-pixel text, a single character 11-pixel text, so
  // either fits the badge.
  font.setPixelSize(AMark.size() > 1 ? 8 : 11);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, AMark);
  return QIcon(pixmap);
}

// A device outline: AWide for tablets, ATall for phones and touch players, small for the rest.
QIcon DrawDeviceShape(const QColor& AColour, int AWidth, int AHeight, bool AScreen) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres the body. For example, width 9 and height 15 give a left edge of (16-9)/2+0.5 = 4.0, a
  // top of 1.0 and a size of 8 x 14.
  const QRectF body((16 - AWidth) / 2.0 + 0.5, (16 - AHeight) / 2.0 + 0.5, AWidth - 1, AHeight - 1);
  painter.setPen(QColor(60, 60, 60));
  painter.setBrush(AColour);
  painter.drawRoundedRect(body, 2, 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(40, 60, 90));
  // A screen is an inset rectangle: 1.5 in from each side, 2 from the top and 3 from the bottom.
  // Otherwise a round control sits below the centre. For width 10 and height 14 its radius is 2.5
  // and it is shifted down 2.8.
  if (AScreen)
    painter.drawRect(body.adjusted(1.5, 2, -1.5, -3));
  else
    painter.drawEllipse(body.center() + QPointF(0, AHeight / 5.0), AWidth / 4.0, AWidth / 4.0);
  return QIcon(pixmap);
}

QIcon DrawArrow(bool AUp) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // In the header's text colour, which the palette makes readable on the header.
  painter.setBrush(QColor::fromRgba(HeaderTextColour()));
  QPainterPath path;
  // Both triangles span x 3.5 to 12.5 and y 5 to 11, so the up and down arrows cover the same
  // area.
  if (AUp) {
    path.moveTo(8, 5);
    path.lineTo(12.5, 11);
    path.lineTo(3.5, 11);
  } else {
    path.moveTo(3.5, 5);
    path.lineTo(12.5, 5);
    path.lineTo(8, 11);
  }
  path.closeSubpath();
  painter.drawPath(path);
  return QIcon(pixmap);
}

QIcon Badge(const QColor& AColour, const QString& AMark) {
  return Deferred([AColour, AMark] { return DrawBadge(AColour, AMark); });
}

QIcon DeviceShape(const QColor& AColour, int AWidth, int AHeight, bool AScreen) {
  return Deferred([=] { return DrawDeviceShape(AColour, AWidth, AHeight, AScreen); });
}

QIcon Arrow(bool AUp) {
  // Only the arrows pass a colour function; every other icon here keeps its first drawing.
  return QIcon(new TDeferredIconEngine([AUp] { return DrawArrow(AUp); }, HeaderTextColour));
}

}  // namespace

TDataModule_Shared::TDataModule_Shared(QObject* AOwner) : QObject(AOwner) {
  // Index 0 is the up arrow and index 1 the down arrow; MainImage returns them by these indexes.
  fImageListMain = {Arrow(true), Arrow(false)};

  // The icon comes from whichever application style is in force when it is first used, not the one
  // in force at construction.
  const QIcon folder = Deferred([] { return QApplication::style()->standardIcon(QStyle::SP_DirIcon); });
  const QColor blue(52, 120, 198), purple(128, 70, 170), green(60, 150, 80), red(200, 60, 60),
      orange(220, 130, 40), teal(30, 140, 150), grey(120, 120, 120);
  // An icon's position in this list is its index. Entry 3 is an empty QIcon, so the entries after
  // it keep their numbers.
  fImageListMediaTypes = {
      DeviceShape(QColor(200, 200, 200), 10, 14, false),      // 0 other device
      Badge(blue, QStringLiteral("\u266A")),                  // 1 music
      Badge(purple, QStringLiteral("\u25B6")),                // 2 video
      QIcon(),                                                // 3 unused
      Badge(QColor(150, 80, 200), QStringLiteral("P")),       // 4 podcasts
      Badge(orange, QStringLiteral("B")),                     // 5 audiobooks
      Badge(QColor(90, 110, 200), QStringLiteral("\u2699")),  // 6 smart playlist
      Badge(QColor(90, 110, 200), QStringLiteral("\u2261")),  // 7 playlist
      Badge(teal, QStringLiteral("R")),                       // 8 ringtones
      folder,                                                 // 9 folder
      Badge(green, QStringLiteral("\u25A3")),                 // 10 photos
      Badge(red, QStringLiteral("\u25CF")),                   // 11 recordings
      Badge(QColor(70, 130, 220), QStringLiteral("A")),       // 12 apps
      Badge(QColor(110, 110, 110), QStringLiteral("C")),      // 13 contacts
      Badge(QColor(140, 140, 140), QStringLiteral("G")),      // 14 contact group
      Badge(green, QStringLiteral("M")),                      // 15 messaging
      Badge(green, QStringLiteral("\u2026")),                 // 16 chats
      Badge(QColor(40, 100, 160), QStringLiteral("V")),       // 17 voicemail
      Badge(QColor(40, 100, 160), QStringLiteral("m")),       // 18 messages
      Badge(QColor(210, 180, 40), QStringLiteral("N")),       // 19 notes
      Badge(QColor(210, 180, 40), QStringLiteral("n")),       // 20 all notes
      Badge(grey, QStringLiteral("?")),                       // 21 unknown
      DeviceShape(QColor(30, 30, 30), 9, 15, true),           // 22 phone
      DeviceShape(QColor(180, 180, 190), 9, 15, true),        // 23 touch player
      DeviceShape(QColor(30, 30, 30), 13, 15, true),          // 24 tablet
      DeviceShape(QColor(230, 230, 230), 10, 14, false),      // 25 classic
      DeviceShape(QColor(200, 80, 120), 8, 12, false),        // 26 nano
      DeviceShape(QColor(80, 160, 200), 10, 10, true),        // 27 nano square
      DeviceShape(QColor(120, 180, 80), 8, 14, true),         // 28 nano tall screen
      DeviceShape(QColor(200, 120, 60), 10, 10, true),        // 29 nano square touch
      DeviceShape(QColor(120, 90, 200), 8, 14, true),         // 30 nano touch
      DeviceShape(QColor(200, 200, 80), 6, 12, false),        // 31 shuffle stick
      DeviceShape(QColor(90, 200, 160), 10, 10, false),       // 32 shuffle
  };
  // The pointer is set only after both lists are filled, so Instance never exposes half-built
  // lists.
  gInstance = this;
}

TDataModule_Shared::~TDataModule_Shared() {
  if (gInstance == this) gInstance = nullptr;
}

// Drawn afresh on every call; nothing is cached. The disc is inset by 1/24 of the side on each
// edge. For example, a side of 48 gives a disc at (2, 2) of size 44 and 28-pixel text. std::max
// keeps the pixel size at least 1 for tiny sides: a side of 1 gives 7/12 = 0, raised to 1.
QPixmap TDataModule_Shared::ProductLogo(int ASide) {
  QImage image(ASide, ASide, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF disc(ASide / 24.0, ASide / 24.0, ASide * 22 / 24.0, ASide * 22 / 24.0);
  QLinearGradient gradient(disc.topLeft(), disc.bottomRight());
  gradient.setColorAt(0, QColor(70, 150, 230));
  gradient.setColorAt(1, QColor(30, 70, 160));
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawEllipse(disc);
  QFont font = painter.font();
  font.setPixelSize(std::max(1, ASide * 7 / 12));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, ASide, ASide), Qt::AlignCenter, QStringLiteral("\u266B"));
  // The painter is ended before the image is converted, so the conversion does not happen while
  // the painter is still active on it.
  painter.end();
  return QPixmap::fromImage(image);
}

QIcon TDataModule_Shared::MainImage(int AIndex) const {
  // An index outside 0 to 1 returns a null QIcon instead of failing.
  if (AIndex < 0 || AIndex >= static_cast<int>(fImageListMain.size())) return {};
  return fImageListMain[static_cast<std::size_t>(AIndex)];
}

// Null before the first instance is constructed and after the current one is destroyed.
TDataModule_Shared* TDataModule_Shared::Instance() { return gInstance; }
