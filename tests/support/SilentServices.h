#pragma once
// Services that answer nothing and do nothing, for suites that need one to be there but never
// look at what it does.

#include <string>

#include "foundation/IMessageBoxes.h"
#include "foundation/IThreadExecutionStateService.h"
#include "model/IMediaFileExtractors.h"

// Loads no file and knows no tag.
class TNoTags : public IMediaFileTagExtractor {
 public:
  std::string GetTitle() override { return {}; }
  std::string GetGenre() override { return {}; }
  std::string GetArtist() override { return {}; }
  std::string GetAlbum() override { return {}; }
  std::string GetComposer() override { return {}; }
  std::string GetComment() override { return {}; }
  int64_t GetDurationInMs() override { return 0; }
  int64_t GetSize() override { return 0; }
  int32_t GetBitRate() override { return 0; }
  int32_t GetTrackNumber() override { return 0; }
  int32_t GetDiscNumber() override { return 0; }
  int32_t GetYear() override { return 0; }
  bool LoadMediaFile(const std::string&) override { return false; }
};

// Keeps nothing awake.
class TNoKeepAwake : public IThreadExecutionStateService {
 public:
  void DisableHibernate() override {}
  void RestorePriorState() override {}
};

// Shows no warning.
class TSilentMessageBoxes : public IMessageBoxes {
 public:
  void MessageBoxWarnOK(const std::string&) override {}
};
