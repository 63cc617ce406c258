#pragma once
// Builds the program's media controller: the FFmpeg engine first, then the QuickTime engine
// when its library loads; when it does not, the user is warned once and the FFmpeg engine plays
// alone. For the composition root, which registers the controller as a singleton.

#include <memory>
#include <string>

#include "foundation/IMessageBoxes.h"
#include "model/IMediaController.h"

inline constexpr char kQuickTimeLibraryName[] = "QTMLClient.dll";
inline constexpr char kQuickTimeNotLoadedWarning[] =
    "Lyrabox could not load the Quicktime Api.  You will not be able to play protected (m4p) media files.  If you already have Quicktime installed, contact Zentrin Development Support for help resolving this issue.";

// Shows the warning through AMessageBoxes when the QuickTime library AQuickTimeLibrary does not
// load with every routine the engine needs. Raises the FFmpeg engine's error ("Failed to load
// FFMpeg dlls") when its libraries cannot be loaded.
std::shared_ptr<IMediaController> BuildMediaController(
    IMessageBoxes& AMessageBoxes, const std::string& AQuickTimeLibrary = kQuickTimeLibraryName);
