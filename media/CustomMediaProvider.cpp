/*
 * Supplies the engines' default answers: extension lookups in the case-insensitive sets, playing
 * always allowed, and the end-of-file event when a handler is set.
 */
#include "media/CustomMediaProvider.h"

bool TCustomMediaProvider::PlayableFile(const std::string& AFileExt) {
  return fPlayableFileExtensions.count(AFileExt) != 0;
}

bool TCustomMediaProvider::IsVideoFile(const std::string& AFileExt) {
  return fVideoFileExtensions.count(AFileExt) != 0;
}

bool TCustomMediaProvider::CanPlay() { return true; }

void TCustomMediaProvider::DoEndOfFile() {
  if (fOnEndOfFile) fOnEndOfFile(this);
}
