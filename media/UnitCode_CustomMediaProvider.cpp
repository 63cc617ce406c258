/*
 * Holds the extension helper and a provider's playable and video extension lookups, and forwards
 * the end-of-file event to its handler.
 */
#include "media/UnitCode_CustomMediaProvider.h"

std::string ExtractMediaFileExt(const std::string& AFileName) {
  const std::size_t dot = AFileName.find_last_of('.');
  if (dot == std::string::npos) return {};
  const std::size_t separator = AFileName.find_last_of('/');
  // A dot before the last slash belongs to a directory, so "/a.b/c" has no extension; "song.mp3"
  // gives ".mp3", dot included.
  if (separator != std::string::npos && separator > dot) return {};
  return AFileName.substr(dot);
}

bool TCustomMediaProvider::PlayableFile(const std::string& AFileExt) {
  return fPlayableFileExtensions.count(AFileExt) != 0;
}

bool TCustomMediaProvider::IsVideoFile(const std::string& AFileExt) {
  return fVideoFileExtensions.count(AFileExt) != 0;
}

bool TCustomMediaProvider::CanPlay() { return true; }

void TCustomMediaProvider::DoEndOfFile() {
  // The handler is optional and receives the provider itself.
  if (fOnEndOfFile) fOnEndOfFile(this);
}
