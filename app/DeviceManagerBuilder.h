#pragma once
// Builds the program's device manager with what each new device needs from the content readers
// and the media code: the loader factories of its eight databases and, for a simulated device,
// its media file scanner. For the composition root, which registers the manager as a singleton.

#include <memory>
#include <string>

#include "device/IMobileDeviceBackup.h"
#include "device/LyDeviceManager.h"

// The content side of device creation, by device kind.
class TLyDeviceContentFactories : public ILyDeviceContentFactories {
 public:
  // A new HEIC converter for each iOS device and disk-mode iPod; it loads nothing until used.
  std::shared_ptr<IImageMagickProvider> CreateImageConverter() override;
  std::shared_ptr<IMediaFileScanner> CreateMediaFileScanner(
      TLyDevice& ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IMediaController> AMediaController,
      std::shared_ptr<IMediaFileTagExtractor> AExtractor) override;
  TLyDeviceLoaderFactories CreateMockiPodLoaderFactories(
      TMockiPodLyDevice& ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IMediaFileScanner> AScanner) override;
  TLyDeviceLoaderFactories CreateiOSLoaderFactories(
      TLyDevice& ADevice, TlibimobiledeviceDevice& ANative, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IMediaFileTagExtractor> AExtractor) override;
  TLyDeviceLoaderFactories CreateiPodLoaderFactories(TLyDevice& ADevice, TiPodDevice& ANative,
                                                     std::shared_ptr<IDebugLog> ADebugLog) override;
};

// The maker of the iOS kind: a manager over the installed device libraries whose devices take
// AServices (consent, backup file access, backup runners) from the composition root.
TLyDeviceKindManagerMakers::TiOSMaker MakeiOSDeviceManagerMaker(TlibimobiledeviceDeviceServices AServices);

// The disk-mode kind as the program runs it: drives from the mount table, disks asked through
// SCSI pass-through (or their SysInfoExtended file), ejected through the system's disk service.
TLyDeviceKindManagerMakers::TiPodMaker MakeiPodDeviceManagerMaker();

// The simulated-device list: local application data + "ZTL/Lyrabox/WinFSMockiPods.xml" (no
// folder is made).
std::string DeviceManagerConfigPath();

// Events are delivered on the main thread. ATelemetryPackBuilder may be empty. AKindManagers:
// the makers of the iOS and disk-mode kind managers. Without the iOS maker the manager reports
// that iOS support failed to load (ErrorLoadingiOSSupport); without the disk-mode maker it
// watches no drive.
std::shared_ptr<ILyDeviceManager> BuildDeviceManager(
    std::shared_ptr<IDebugLog> ADebugLog, std::shared_ptr<IMediaFileTagExtractor> AExtractor,
    std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
    std::shared_ptr<IMediaController> AMediaController, TLyDeviceKindManagerMakers AKindManagers = {});
