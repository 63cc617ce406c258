#include "ui/framework/GraphicLoaders.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace {

QImage LoadGraphic(QIODevice& ADevice, QSize ABounds, bool* AFailed = nullptr) {
  if (AFailed) *AFailed = false;
  const QByteArray head = ADevice.peek(8);
  if (head.size() < 8) return {};
  static const char kPng[] = "\x89PNG\r\n\x1a\n";
  const char* format = nullptr;
  if (head.startsWith("BM"))
    format = "BMP";
  else if (head == QByteArray(kPng, 8))
    format = "PNG";
  else if (head.startsWith("GIF"))
    format = "GIF";
  else if (static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xD8)
    format = "JPG";
  else
    return {};
  QImageReader reader(&ADevice, format);
  QSize target;
  if (ABounds.isValid() && !ABounds.isEmpty()) {
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
      target = size.scaled(ABounds, Qt::KeepAspectRatio);
      reader.setScaledSize(target);
    }
  }
  QImage image;
  if (!reader.read(&image)) {
    if (AFailed) *AFailed = true;
    return {};
  }
  // A reader that cannot scale while decoding answers the full size.
  if (target.isValid() && image.size() != target)
    image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace

QImage LoadGraphicFromFile(const std::string& AFilename, QSize ABounds, bool* AFailed) {
  QFile file(QString::fromStdString(AFilename));
  if (!file.open(QIODevice::ReadOnly)) {
    if (AFailed) *AFailed = true;
    return {};
  }
  return LoadGraphic(file, ABounds, AFailed);
}

QImage LoadGraphicFromData(const QByteArray& AData, QSize ABounds) {
  QBuffer buffer;
  buffer.setData(AData);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  return LoadGraphic(buffer, ABounds);
}
