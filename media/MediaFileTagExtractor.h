#pragma once
// Tag fields and technical values of one media file, read through the tag engine. Answers for
// the file loaded last; a failed load leaves every answer empty or 0.
//
// Shared between threads (media search, transfers, the simulated devices' loaders): each
// operation locks the engine, and a caller holds the lock across LoadMediaFile and its getters
// through IMediaFileTagExtractorLock (LockMediaFileTagExtractor).

#include <cstdint>
#include <string>

#include "media/TagLibEngine.h"
#include "model/IMediaFileExtractors.h"
#include "model/MediaFileTagExtractorLock.h"

class TAudioGenieMediaFileTagExtractor : public IMediaFileTagExtractor, public IMediaFileTagExtractorLock {
 public:
  // The engine is not owned; it outlives the extractor.
  explicit TAudioGenieMediaFileTagExtractor(TTagLibEngine& AEngine);

  std::string GetTitle() override;
  std::string GetGenre() override;
  std::string GetArtist() override;
  std::string GetAlbum() override;
  std::string GetComposer() override;
  std::string GetComment() override;
  int64_t GetDurationInMs() override;
  int64_t GetSize() override;
  int32_t GetBitRate() override;
  // The track text read as a decimal integer; 0 when it is not one ("7/12" included).
  int32_t GetTrackNumber() override;
  // The disc text read alike ("2/3" is disc 2).
  int32_t GetDiscNumber() override;
  // The year read as a decimal integer; 0 when it is not one.
  int32_t GetYear() override;
  bool LoadMediaFile(const std::string& AFilename) override;

  std::recursive_mutex& GetExtractorLock() override { return fEngine.Lock(); }

  // A decimal integer with an optional sign (surrounding blanks allowed), or 0.
  static int32_t StrToIntDef0(const std::string& AText);

 private:
  TTagLibEngine& fEngine;
  uint8_t fFileFormat = mfNone;
};
