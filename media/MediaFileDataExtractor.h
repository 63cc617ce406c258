#pragma once
// One tag engine with the tag extractor and the artwork extractor over it. The service container
// makes two of these, one for each interface, so the tag service and the artwork service never
// share an engine.

#include <cstdint>
#include <memory>

#include "media/MediaFileArtworkExtractor.h"
#include "media/MediaFileTagExtractor.h"
#include "media/TagLibEngine.h"
#include "model/NonReferenceCountedInterfacedObject.h"

class TAudioGenieMediaFileDataExtractor : public TNonReferenceCountedInterfacedObject {
 public:
  // Makes the engine, then the artwork extractor, then the tag extractor.
  TAudioGenieMediaFileDataExtractor();
  // Drops the two extractors, then frees the engine.
  ~TAudioGenieMediaFileDataExtractor() override;

  // The extractors over this object's engine; valid while this object lives.
  const std::shared_ptr<IMediaFileTagExtractor>& GetTagExtractor() const { return fTagExtractor; }
  const std::shared_ptr<IMediaFileArtworkExtractor>& GetArtworkExtractor() const { return fArtworkExtractor; }

 private:
  std::unique_ptr<TTagLibEngine> fEngine;
  std::shared_ptr<IMediaFileTagExtractor> fTagExtractor;
  std::shared_ptr<IMediaFileArtworkExtractor> fArtworkExtractor;
};

// For the composition root, which registers each as a singleton: a new data extractor, handed
// out as the one interface; the handle keeps its data extractor alive.
std::shared_ptr<IMediaFileTagExtractor> BuildMediaFileTagExtractor();
std::shared_ptr<IMediaFileArtworkExtractor> BuildMediaFileArtworkExtractor();
