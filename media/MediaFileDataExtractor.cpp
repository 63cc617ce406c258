/*
 * Makes one tag engine with both extractors over it, and hands out either extractor through a
 * shared_ptr that keeps the whole bundle alive.
 */
#include "media/MediaFileDataExtractor.h"

TAudioGenieMediaFileDataExtractor::TAudioGenieMediaFileDataExtractor()
    : fEngine(std::make_unique<TTagLibEngine>()) {
  fArtworkExtractor = std::make_shared<TAudioGenieMediaFileArtworkExtractor>(*fEngine);
  fTagExtractor = std::make_shared<TAudioGenieMediaFileTagExtractor>(*fEngine);
}

TAudioGenieMediaFileDataExtractor::~TAudioGenieMediaFileDataExtractor() {
  // Both extractors hold a reference to the engine, so they are dropped before the engine is
  // freed.
  fTagExtractor.reset();
  fArtworkExtractor.reset();
  fEngine.reset();
}

std::shared_ptr<IMediaFileTagExtractor> BuildMediaFileTagExtractor() {
  auto owner = std::make_shared<TAudioGenieMediaFileDataExtractor>();
  // The aliasing constructor points at the extractor but shares the owner's count, so the engine
  // lives as long as this handle.
  return std::shared_ptr<IMediaFileTagExtractor>(owner, owner->GetTagExtractor().get());
}

std::shared_ptr<IMediaFileArtworkExtractor> BuildMediaFileArtworkExtractor() {
  auto owner = std::make_shared<TAudioGenieMediaFileDataExtractor>();
  return std::shared_ptr<IMediaFileArtworkExtractor>(owner, owner->GetArtworkExtractor().get());
}
