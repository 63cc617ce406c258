#include "app/MediaControllerBuilder.h"

#include <exception>
#include <vector>

#include "foundation/UnitCode_CustomDynamicLibrary.h"
#include "media/UnitCode_FFMpegMediaProvider.h"
#include "media/UnitCode_MediaController.h"
#include "platform/SpecialFolders.h"

namespace {

// Answers only whether the QuickTime library loads. The platform table knows no library for
// it, so here it never does; the QuickTime engine and its full binding are not part of this
// build.
class TQuickTimeLibraryProbe final : public TCustomDynamicLibrary {
 public:
  TQuickTimeLibraryProbe() : TCustomDynamicLibrary(kQuickTimeLibraryName) {}

 protected:
  void MapRoutines() override {}
};

}  // namespace

std::shared_ptr<IMediaController> BuildMediaController(IMessageBoxes& AMessageBoxes) {
  std::vector<std::unique_ptr<TCustomMediaProvider>> providers;
  providers.push_back(std::make_unique<TFFMpegMediaProvider>(platform::Folders::GetProgramFolder()));
  bool quickTimeLoaded = false;
  try {
    TQuickTimeLibraryProbe library;
    library.EnsureLoaded();
    quickTimeLoaded = true;
  } catch (const std::exception&) {
  }
  if (!quickTimeLoaded) AMessageBoxes.MessageBoxWarnOK(kQuickTimeNotLoadedWarning);
  return std::make_shared<TMediaController>(std::move(providers));
}
