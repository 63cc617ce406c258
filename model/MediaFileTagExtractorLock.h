#pragma once
// Holding a shared tag extractor across one load-and-read sequence.
//
// A tag extractor answers for the file it loaded last, and one extractor serves the media search,
// the transfers and the simulated devices' loaders on their own threads. Each caller therefore
// holds the extractor's lock from LoadMediaFile until it has read the getters it needs, so no
// other thread's load comes in between.

#include <mutex>

#include "model/IMediaFileExtractors.h"

// Offered beside IMediaFileTagExtractor by an extractor that several threads share.
class IMediaFileTagExtractorLock {
 public:
  virtual ~IMediaFileTagExtractorLock() = default;
  // Re-entrant, so the extractor's own operations may take it while the caller holds it.
  virtual std::recursive_mutex& GetExtractorLock() = 0;
};

// Locks AExtractor for as long as the result is held; an extractor without a lock (one that is
// not shared) gives a lock that holds nothing.
inline std::unique_lock<std::recursive_mutex> LockMediaFileTagExtractor(IMediaFileTagExtractor& AExtractor) {
  if (auto* lockable = dynamic_cast<IMediaFileTagExtractorLock*>(&AExtractor))
    return std::unique_lock<std::recursive_mutex>(lockable->GetExtractorLock());
  return {};
}
