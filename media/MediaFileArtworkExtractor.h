#pragma once
// The cover picture of one media file, read through the tag engine: the front cover (or the
// only picture) of the tag block the file's format keeps its pictures in.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "media/TagLibEngine.h"
#include "model/IMediaFileExtractors.h"

// Raised by the stream form when the chosen picture has no MIME type.
class EEmptyPictureMimeType : public std::runtime_error {
 public:
  EEmptyPictureMimeType() : std::runtime_error("MIME type extracted from metadata is empty.") {}
};

class TAudioGenieMediaFileArtworkExtractor : public IMediaFileArtworkExtractor {
 public:
  // The engine is not owned; it outlives the extractor.
  explicit TAudioGenieMediaFileArtworkExtractor(TTagLibEngine& AEngine);

  // Raises EEmptyPictureMimeType; false when the file has no usable picture.
  bool ExtractAlbumArt(const std::string& AFilename, TStream& AStream, std::string& AExtension) override;
  // Never raises: every failure gives false.
  bool ExtractAlbumArt(const std::string& AFilename, std::string& ATargetFilename) override;
  // Never raises: every failure gives an empty name.
  std::string ExtractAlbumArt(const std::string& AFilename) override;

  // The extension (with its dot) that a MIME type names: the part after the last "\" or else
  // the last "/", or the whole text; "." put in front when missing. Empty for an empty part.
  static std::string ExtensionOfMimeType(const std::string& AMimeType);
  // The picture index by the route's rule: 1 for a single picture; otherwise the largest front
  // cover (the first of equal sizes), or the largest picture of any type when AAnyType; 0 when
  // none qualifies. Pictures are numbered from 1.
  static int32_t ChoosePictureIndex(int32_t ACount, bool AAnyType,
                                    const std::function<int32_t(int32_t)>& AType,
                                    const std::function<int64_t(int32_t)>& ASize);

 private:
  TTagLibEngine& fEngine;
};
