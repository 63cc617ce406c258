#pragma once
// Loads and saves which playlists earlier iTunes imports created or adopted.

#include "model/TransferTypes.h"

inline constexpr char IID_IiTunesTransferStatePersist[] = "{08754C13-DC0D-449B-8828-DAB0A493A66F}";

class IiTunesTransferStatePersist {
 public:
  virtual ~IiTunesTransferStatePersist() = default;
  // Empties AState, then fills it from the store when there is one.
  virtual void Load(TiTunesImportState& AState) = 0;
  // Replaces the store with AState.
  virtual void Save(const TiTunesImportState& AState) = 0;
};
