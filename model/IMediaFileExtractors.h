#pragma once
// Tags, technical values and cover pictures of media files already on the computer. Declared
// here because the device side hands the tag extractor on (device manager, music loaders, the
// simulated devices' media scan); the implementation lives with the media code.

#include <cstdint>
#include <string>

#include "foundation/Streams.h"

inline constexpr char IID_IMediaFileTagExtractor[] = "{21C5535B-86CB-422F-8A50-626C257B42A9}";
inline constexpr char IID_IMediaFileArtworkExtractor[] = "{0A17F2BF-DF6C-4151-B906-139BF3FB82B9}";

// Answers for the file loaded last. One extractor serves one caller at a time.
class IMediaFileTagExtractor {
 public:
  virtual ~IMediaFileTagExtractor() = default;
  virtual std::string GetTitle() = 0;
  virtual std::string GetGenre() = 0;
  virtual std::string GetArtist() = 0;
  virtual std::string GetAlbum() = 0;
  virtual std::string GetComposer() = 0;
  virtual std::string GetComment() = 0;
  virtual int64_t GetDurationInMs() = 0;
  virtual int64_t GetSize() = 0;
  virtual int32_t GetBitRate() = 0;  // kbit/s
  virtual int32_t GetTrackNumber() = 0;
  // The number of the disc the track is on; 0 when the file does not say.
  virtual int32_t GetDiscNumber() = 0;
  virtual int32_t GetYear() = 0;
  // True when the file was analysed and is of a valid format. The file is read only here.
  virtual bool LoadMediaFile(const std::string& AFilename) = 0;
};

class IMediaFileArtworkExtractor {
 public:
  virtual ~IMediaFileArtworkExtractor() = default;
  // Appends the cover picture to AStream; AExtension (with its dot) names the picture's type.
  virtual bool ExtractAlbumArt(const std::string& AFilename, TStream& AStream, std::string& AExtension) = 0;
  // Writes the picture to ATargetFilename, whose extension becomes the picture's.
  virtual bool ExtractAlbumArt(const std::string& AFilename, std::string& ATargetFilename) = 0;
  // Writes the picture beside the media file; its name, or empty when there is none.
  virtual std::string ExtractAlbumArt(const std::string& AFilename) = 0;
};
