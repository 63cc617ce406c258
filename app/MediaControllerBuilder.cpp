#include "app/MediaControllerBuilder.h"

#include <exception>
#include <vector>

#include "media/FFMpegMediaProvider.h"
#include "media/MediaController.h"
#include "media/QtmlApi.h"
#include "media/QuickTimeMediaProvider.h"
#include "platform/SpecialFolders.h"

std::shared_ptr<IMediaController> BuildMediaController(IMessageBoxes& AMessageBoxes,
                                                       const std::string& AQuickTimeLibrary) {
  std::vector<std::unique_ptr<TCustomMediaProvider>> providers;
  providers.push_back(std::make_unique<TFFMpegMediaProvider>(platform::Folders::GetProgramFolder()));
  // The library counts only when every routine maps; the engine loads it again on its own
  // thread when something is played.
  bool quickTimeLoaded = false;
  try {
    TQtmlApi library(AQuickTimeLibrary);
    library.EnsureLoaded();
    quickTimeLoaded = true;
  } catch (const std::exception&) {
  }
  if (quickTimeLoaded)
    providers.push_back(std::make_unique<TQuicktimeMediaProvider>(AQuickTimeLibrary));
  else
    AMessageBoxes.MessageBoxWarnOK(kQuickTimeNotLoadedWarning);
  return std::make_shared<TMediaController>(std::move(providers));
}
