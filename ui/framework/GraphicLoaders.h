#pragma once
// Pictures read from files and memory for the windows (device and application icons, contact
// pictures, message attachments, album thumbnails), the kind chosen by the first bytes.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <string>

// The picture in the file, decoded by the format its first bytes name (bitmap, PNG, GIF,
// JPEG); a null image for anything else or fewer than 8 bytes. With valid ABounds the picture
// is decoded at the size that fills them, keeping its proportions (a large device picture is
// never held at full size); a JPEG then from its EXIF thumbnail when that is large enough, else
// at a reduced scale. JPEGs are shown upright, as their EXIF orientation says. A HEIC photo is
// decoded with valid ABounds only, from its thumbnail item when that is large enough, else from
// the photo itself, upright as the file's own rotation and mirroring say.
// AFailed (when given) tells a file that could not be read, or that names a picture kind and
// does not decode, from one that is no picture at all.
QImage LoadGraphicFromFile(const std::string& AFilename, QSize ABounds = QSize(), bool* AFailed = nullptr);
// The same for a picture held in memory (a contact's picture, a cached thumbnail).
QImage LoadGraphicFromData(const QByteArray& AData, QSize ABounds = QSize());
