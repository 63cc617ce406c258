#include "ui/framework/GraphicLoaders.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTransform>
#include <cstring>

#include "readers/photos/HeicPreview.h"
#include "readers/photos/JpegPreview.h"

namespace {

// APicture's pixels shown as the photo's orientation says, at its size fitted into ABounds.
QImage ShownPicture(TJpegPicture& APicture, QSize ABounds) {
  const QImage stored(APicture.Pixels.data(), APicture.Width, APicture.Height, APicture.Stride,
                      QImage::Format_RGB888);
  const bool turned = APicture.Orientation >= 5;
  QSize shown(turned ? APicture.PhotoHeight : APicture.PhotoWidth,
              turned ? APicture.PhotoWidth : APicture.PhotoHeight);
  shown = shown.scaled(ABounds, Qt::KeepAspectRatio);
  const QSize target = turned ? shown.transposed() : shown;
  // The pixels belong to APicture: the image kept must have its own.
  QImage image = stored.size() == target
                     ? stored.copy()
                     : stored.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  switch (APicture.Orientation) {
    case 2:
      return image.mirrored(true, false);
    case 3:
      return image.mirrored(true, true);
    case 4:
      return image.mirrored(false, true);
    case 5:
      return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
      return image.transformed(QTransform().rotate(90));
    case 7:
      return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
      return image.transformed(QTransform().rotate(270));
    default:
      return image;
  }
}

// A JPEG for a box: from its EXIF thumbnail or a reduced-scale decode, reading the rest of the
// file only when its head does not do. Null when this path cannot decode it; AData then holds
// the whole file for the general reader, unless ATooLarge says the picture declares more than
// any decoder may take on.
QImage LoadJpegPreview(QIODevice& ADevice, QByteArray& AData, QSize ABounds, bool& ATooLarge) {
  AData = ADevice.read(static_cast<qint64>(kJpegHeadBytes));
  TJpegPicture picture;
  const auto decode = [&](bool AWhole) {
    return DecodeJpegPreview(reinterpret_cast<const uint8_t*>(AData.constData()),
                             static_cast<std::size_t>(AData.size()), AWhole, ABounds.width(),
                             ABounds.height(), picture);
  };
  const bool whole = ADevice.atEnd();
  TJpegPreviewResult result = decode(whole);
  if (!whole) {
    if (result == TJpegPreviewResult::Done) return ShownPicture(picture, ABounds);
    AData += ADevice.readAll();
    if (result == TJpegPreviewResult::NeedWholeFile) result = decode(true);
  }
  ATooLarge = result == TJpegPreviewResult::TooLarge;
  return result == TJpegPreviewResult::Done ? ShownPicture(picture, ABounds) : QImage();
}

// A HEIC photo for a box, from its thumbnail item or the photo itself; AFilename names the file
// when ADevice reads one (the library then reads only the parts it needs). Null when the library
// is missing or the file does not decode.
QImage LoadHeicPreview(QIODevice& ADevice, const std::string& AFilename, QSize ABounds) {
  TJpegPicture picture;
  bool decoded = false;
  if (!AFilename.empty()) {
    decoded = DecodeHeicPreviewFile(AFilename, ABounds.width(), ABounds.height(), picture);
  } else {
    const QByteArray data = ADevice.readAll();
    decoded =
        DecodeHeicPreview(reinterpret_cast<const uint8_t*>(data.constData()),
                          static_cast<std::size_t>(data.size()), ABounds.width(), ABounds.height(), picture);
  }
  return decoded ? ShownPicture(picture, ABounds) : QImage();
}

QImage LoadGraphic(QIODevice& ADevice, QSize ABounds, bool* AFailed = nullptr,
                   const std::string& AFilename = {}) {
  if (AFailed) *AFailed = false;
  const bool bounded = ABounds.isValid() && !ABounds.isEmpty();
  const QByteArray signature = ADevice.peek(static_cast<qint64>(kHeifSignatureBytes));
  const QByteArray head = signature.left(8);
  if (head.size() < 8) return {};
  // A HEIC photo is shown in a box only: the gallery's cells.
  if (bounded && IsHeifFile(reinterpret_cast<const uint8_t*>(signature.constData()),
                            static_cast<std::size_t>(signature.size()))) {
    QImage preview = LoadHeicPreview(ADevice, AFilename, ABounds);
    if (preview.isNull() && AFailed) *AFailed = true;
    return preview;
  }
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
  QByteArray jpeg;
  QBuffer jpegBuffer(&jpeg);
  QIODevice* device = &ADevice;
  if (std::strcmp(format, "JPG") == 0) {
    bool tooLarge = false;
    if (bounded) {
      QImage preview = LoadJpegPreview(ADevice, jpeg, ABounds, tooLarge);
      if (!preview.isNull()) return preview;
    } else {
      jpeg = ADevice.readAll();
    }
    // What ours refused for its size, or what the header libjpeg reads declares past the bounds,
    // the general reader would pay for as well: it is not asked.
    if (tooLarge || ProbeJpegHeader(reinterpret_cast<const uint8_t*>(jpeg.constData()),
                                    static_cast<std::size_t>(jpeg.size())) == TJpegHeaderProbe::TooLarge) {
      if (AFailed) *AFailed = true;
      return {};
    }
    // Kinds this path leaves to the general reader (CMYK, damaged files, ...).
    jpegBuffer.open(QIODevice::ReadOnly);
    device = &jpegBuffer;
  }
  QImageReader reader(device, format);
  // Photos are shown upright, as their EXIF orientation says.
  reader.setAutoTransform(true);
  QSize target;
  if (bounded) {
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
      // The reader scales the picture as stored and turns it after.
      const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
      target = (turned ? size.transposed() : size).scaled(ABounds, Qt::KeepAspectRatio);
      reader.setScaledSize(turned ? target.transposed() : target);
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
  return LoadGraphic(file, ABounds, AFailed, AFilename);
}

QImage LoadGraphicFromData(const QByteArray& AData, QSize ABounds) {
  QBuffer buffer;
  buffer.setData(AData);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  return LoadGraphic(buffer, ABounds);
}
