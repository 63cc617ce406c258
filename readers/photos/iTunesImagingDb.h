#pragma once
// The "Photo Database" of classic iPods and of iOS devices before Photos.sqlite: a tree of
// little-endian chunks listing the images, the pictures stored for each (a full-resolution file
// and thumbnails inside shared ".ithmb" files) and the albums. The parser reads it into an
// intermediate model; the loader turns that into the device's photos and albums, each photo
// with a cacher that decodes its picture on demand.
//
// The file comes from a device and is untrusted: every count is bounded by the bytes left (a
// list stops at the end of the file), text lengths by what is there, and a header length that
// is too short skips nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/BinaryStreamReader.h"
#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDevice.h"
#include "platform/DateTimeUtils.h"

// One picture of an image.
struct TiTunesImageSubData {
  bool IsFilenameType = false;
  uint32_t CorrelationId = 0;
  uint32_t iThumbOffset = 0;
  uint32_t iThumbSize = 0;
  uint16_t VerticalPadding = 0;
  uint16_t HorizontalPadding = 0;
  uint16_t ImageHeight = 0;
  uint16_t ImageWidth = 0;
  // The picture's file; after translation a device path.
  std::string DataString;

  // "Full Resolution" in the location, or any extension but ".ithmb" (so also no location).
  bool IsFullSize() const;
  // Full size, or a thumbnail whose correlation id has a decoder.
  bool IsSupported() const;
};

// One data object of an image: a text or a picture.
struct TiTunesImageMhod {
  uint32_t MhodType = 0;
  bool IsStringData = false;
  std::string StringValue;
  TiTunesImageSubData ImageSubData;
};

class ENoSupportedImageFormatException : public std::runtime_error {
 public:
  ENoSupportedImageFormatException()
      : std::runtime_error("There are no supported image formats on this device.") {}
};

class TiTunesImageData {
 public:
  uint32_t Id = 0;
  uint32_t Rating = 0;
  TDateTime OriginalDate = 0;
  TDateTime DigitizedDate = 0;
  uint32_t OriginalSize = 0;
  std::vector<TiTunesImageMhod> DataObjects;

  // The first full-size picture; false when there is none.
  bool GetFullSizeData(TiTunesImageSubData& AData) const;
  // The full-size picture, else the supported picture with the most bytes (the first of equal
  // sizes; a size of 0 never); raises ENoSupportedImageFormatException when there is none.
  void GetLargestSizeData(TiTunesImageSubData& AData) const;
};

class TiTunesImageAlbum {
 public:
  std::string Name;
  std::vector<uint32_t> Items;
};

class TiTunesImagingDb {
 public:
  std::vector<std::unique_ptr<TiTunesImageData>>& Images() { return fImages; }
  std::vector<std::unique_ptr<TiTunesImageAlbum>>& Albums() { return fAlbums; }
  const std::vector<std::unique_ptr<TiTunesImageData>>& Images() const { return fImages; }
  const std::vector<std::unique_ptr<TiTunesImageAlbum>>& Albums() const { return fAlbums; }
  // What the file holds that was left out, one line each, for the log.
  const std::vector<std::string>& Warnings() const { return fWarnings; }
  void AddWarning(std::string AText) { fWarnings.push_back(std::move(AText)); }

 private:
  std::vector<std::unique_ptr<TiTunesImageData>> fImages;
  std::vector<std::unique_ptr<TiTunesImageAlbum>> fAlbums;
  std::vector<std::string> fWarnings;
};

class TiTunesImagingDbParser {
 public:
  explicit TiTunesImagingDbParser(std::unique_ptr<TBinaryStreamReader> AReader);

  // A file cut short keeps the images and albums that are whole before the cut; the one the cut
  // falls in and all after it are left out, and one warning says where the file ended.
  void Load(TiTunesImagingDb& AData);

 private:
  // The record starting here (at least AMinimum bytes, its header length, and with AWithTotal
  // its total length) must lie in the file; else the walk stops there.
  void RequireWhole(const char* AWhat, int64_t AMinimum, bool AWithTotal);

  // Start of the chunk being read, and the bytes left in the stream.
  int64_t Position() const;
  bool AtEnd() const;
  // Moves to AChunkStart + AHeaderLength when that is ahead (a short header skips nothing).
  void SkipToEndOfHeader(int64_t AChunkStart, uint32_t AHeaderLength);
  void Skip(int64_t ACount);
  TDateTime MacDate(uint32_t ASeconds) const;

  // A data object's header: its type, the padding after its body, the length of its body.
  struct TObjectHeader {
    uint16_t Type;
    uint8_t Padding;
    int64_t BodyLength;
  };
  TObjectHeader ReadObjectHeader();
  // A list's header; returns the number of entries.
  uint32_t ReadListHeader();

  void ReadDataSet(TiTunesImagingDb& AData);
  void ReadImageList(TiTunesImagingDb& AData);
  void ReadImage(TiTunesImagingDb& AData);
  TiTunesImageMhod ReadImageDataObject();
  void ReadPicture(TiTunesImageSubData& AData);
  void ReadAlbumList(TiTunesImagingDb& AData);
  void ReadAlbum(TiTunesImagingDb& AData);
  // Type 1: length, 8 bytes skipped, 8-bit text (UTF-8, or Latin-1 when not valid UTF-8).
  std::string ReadTextBody(uint8_t APadding);
  // Other types: length in bytes, 8 bytes skipped, UTF-16LE text.
  std::string ReadWideTextBody(uint8_t APadding);

  std::unique_ptr<TBinaryStreamReader> fReader;
  TDateTime fEpoch;
};

// Turns a location of the file (":Thumbs:F1019_1.ithmb") into the device path of that file.
using TTranslatePhotoLocationEvent = std::function<std::string(const std::string&)>;

class TPhotoDatabaseLoader {
 public:
  TPhotoDatabaseLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog);

  // Reads the device's Photo Database (when it has one) into its photo database.
  void Load(const std::string& ADatabaseFilename, const std::shared_ptr<ILyProgress>& AProgress,
            const TTranslatePhotoLocationEvent& AOnTranslateLocation);

  // Every picture location of every image becomes the callback's answer for it.
  static void TranslateLocations(TiTunesImagingDb& AData,
                                 const TTranslatePhotoLocationEvent& AOnTranslateLocation);

 private:
  void LoadPhotoDatabase(const std::string& ADatabaseFilename, ILyProgress& AProgress,
                         TiTunesImagingDb& AData, const TTranslatePhotoLocationEvent& AOnTranslateLocation);
  void LogUnknownImageFormats(const TiTunesImagingDb& AData);
  void LoadLyDevice(const TiTunesImagingDb& AData, ILyProgress& AProgress);

  TLyDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
};

// The device-kind translations of a location: ":" separates folders below "Photos".
// iOS: "/Photos" + the location with "/" separators.
std::string TranslateiOSPhotoLocation(const std::string& ALocation);
// Disk mode: AMountPoint (ending with "/") + "Photos" + the location with "/" separators.
std::string TranslateDiskPhotoLocation(const std::string& AMountPoint, const std::string& ALocation);
