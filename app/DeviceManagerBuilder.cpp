/*
 * Builds the device manager and supplies the content side of each device it creates.
 * BuildDeviceManager passes the manager a fresh TLyDeviceContentFactories along with the kind
 * makers. The manager later calls these Create methods for each device. For each device kind, the
 * loader methods fill all eight loader slots: music, applications, photos, contacts, messages,
 * voicemails, notes and recordings. The kind makers are lambdas that create a new iOS or disk-mode
 * manager each time they are called, from the event flag and log passed in.
 */
#include "app/DeviceManagerBuilder.h"

#include <utility>

#include "device/ios/libimobiledeviceManager.h"
#include "device/ipod/iPodDeviceManager.h"
#include "media/ImageMagickProvider.h"
#include "media/MediaFileScanner.h"
#include "readers/MockiPodApplicationsLoader.h"
#include "readers/MockiPodEmptyDatabaseLoaders.h"
#include "readers/iPodApplicationsLoader.h"
#include "readers/iPodEmptyDatabaseLoaders.h"
#include "readers/libimobiledeviceApplicationsLoader.h"
#include "readers/music/MockiPodMusicDatabaseLoader.h"
#include "readers/music/iPodMusicDatabaseLoader.h"
#include "readers/music/libimobiledeviceMusicDatabaseLoader.h"
#include "readers/personal/AddressBookiOS7.h"
#include "readers/personal/NoteDbiOS9.h"
#include "readers/personal/RecordingsDbiOS7.h"
#include "readers/personal/SmsDb.h"
#include "readers/personal/VoiceMailDb.h"
#include "readers/photos/PhotoDatabaseLoaders.h"

// The scanner holds a raw pointer to ADevice, so the device must outlive the scanner.
std::shared_ptr<IMediaFileScanner> TLyDeviceContentFactories::CreateMediaFileScanner(
    TLyDevice& ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IMediaController> AMediaController, std::shared_ptr<IMediaFileTagExtractor> AExtractor) {
  return std::make_shared<TMediaFileScanner>(&ADevice, std::move(ADebugLog), std::move(AMediaController),
                                             std::move(AExtractor));
}

std::shared_ptr<IImageMagickProvider> TLyDeviceContentFactories::CreateImageConverter() {
  return std::make_shared<TImageMagickProvider>();
}

TLyDeviceLoaderFactories TLyDeviceContentFactories::CreateMockiPodLoaderFactories(
    TMockiPodLyDevice& ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IMediaFileScanner> AScanner) {
  TLyDeviceLoaderFactories factories;
  // For a simulated iPod, only the music loader has real inputs: the simulated device, its native
  // device and the scanner made for it.
  factories.Music = std::make_unique<TMockiPodMusicDatabaseLoaderFactory>(
      &ADevice, &ADevice.NativeDevice(), std::move(ADebugLog), std::move(AScanner));
  // The other seven simulated factories take no arguments and are made the same way for every
  // simulated device.
  factories.Applications = std::make_unique<TMockiPodApplicationsLoaderFactory>();
  factories.Photos = std::make_unique<TMockiPodPhotoDatabaseLoaderFactory>();
  factories.Contacts = std::make_unique<TMockiPodContactDatabaseLoaderFactory>();
  factories.Messages = std::make_unique<TMockiPodChatDatabaseLoaderFactory>();
  factories.Voicemails = std::make_unique<TMockiPodVoicemailDatabaseLoaderFactory>();
  factories.Notes = std::make_unique<TMockiPodNoteDatabaseLoaderFactory>();
  factories.Recordings = std::make_unique<TMockiPodRecordingDatabaseLoaderFactory>();
  return factories;
}

TLyDeviceLoaderFactories TLyDeviceContentFactories::CreateiOSLoaderFactories(
    TLyDevice& ADevice, TlibimobiledeviceDevice& ANative, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IMediaFileTagExtractor> AExtractor) {
  TLyDeviceLoaderFactories factories;
  // ADebugLog is copied rather than moved here and in the lines below, because every iOS factory
  // shares the same log. Only the music loader receives the tag extractor.
  factories.Music = std::make_unique<TlibimobiledeviceMusicDatabaseLoaderFactory>(
      &ADevice, &ANative, ADebugLog, std::move(AExtractor));
  factories.Applications =
      std::make_unique<TlibimobiledeviceApplicationsLoaderFactory>(&ADevice, &ANative, ADebugLog);
  TlibimobiledeviceDevice* native = &ANative;
  // These lambdas read the version through the native device each time they are called, not when
  // the factory is made. The captured raw pointer must therefore stay valid as long as the photo
  // factory can call them.
  TiOSProductVersion version{[native] { return native->GetProductVersionMajor(); },
                             [native] { return native->Information().GetProductVersionMinor(); }};
  factories.Photos =
      std::make_unique<TlibimobiledevicePhotoDatabaseLoaderFactory>(&ADevice, version, ADebugLog);
  factories.Contacts =
      std::make_unique<TlibimobiledeviceContactDatabaseLoaderFactory>(&ADevice, ADebugLog, &ANative);
  factories.Messages =
      std::make_unique<TlibimobiledeviceChatDatabaseLoaderFactory>(&ADevice, &ANative, ADebugLog);
  factories.Voicemails =
      std::make_unique<TlibimobiledeviceVoicemailDatabaseLoaderFactory>(&ADevice, &ANative, ADebugLog);
  factories.Notes =
      std::make_unique<TlibimobiledeviceNoteDatabaseLoaderFactory>(&ADevice, &ANative, ADebugLog);
  // The recordings factory gets the device and the log, but not the native device.
  factories.Recordings =
      std::make_unique<TlibimobiledeviceRecordingDatabaseLoaderFactory>(&ADevice, ADebugLog);
  return factories;
}

TLyDeviceKindManagerMakers::TiOSMaker MakeiOSDeviceManagerMaker(TlibimobiledeviceDeviceServices AServices) {
  // AServices is captured by value. Each call to the maker builds a new manager that holds its own
  // copy of the services.
  return [AServices](bool ASynchronizeEvents,
                     std::shared_ptr<IDebugLog> ADebugLog) -> std::unique_ptr<IiOSDeviceManager> {
    // The device list does not own the devices: their adapters do.
    return std::make_unique<TlibimobiledeviceManager>(ASynchronizeEvents, false, std::move(ADebugLog),
                                                      AServices);
  };
}

TLyDeviceLoaderFactories TLyDeviceContentFactories::CreateiPodLoaderFactories(
    TLyDevice& ADevice, TiPodDevice& ANative, std::shared_ptr<IDebugLog> ADebugLog) {
  TLyDeviceLoaderFactories factories;
  // On a disk-mode iPod, only music and photos are read from the native device. The other six
  // factories take no arguments.
  factories.Music = std::make_unique<TiPodMusicDatabaseLoaderFactory>(&ADevice, &ANative, ADebugLog);
  factories.Applications = std::make_unique<TiPodApplicationsLoaderFactory>();
  factories.Photos = std::make_unique<TiPodPhotoDatabaseLoaderFactory>(&ADevice, &ANative, ADebugLog);
  factories.Contacts = std::make_unique<TiPodContactDatabaseLoaderFactory>();
  factories.Messages = std::make_unique<TiPodChatDatabaseLoaderFactory>();
  factories.Voicemails = std::make_unique<TiPodVoicemailDatabaseLoaderFactory>();
  factories.Notes = std::make_unique<TiPodNoteDatabaseLoaderFactory>();
  factories.Recordings = std::make_unique<TiPodRecordingDatabaseLoaderFactory>();
  return factories;
}

TLyDeviceKindManagerMakers::TiPodMaker MakeiPodDeviceManagerMaker() {
  return [](bool ASynchronizeEvents,
            std::shared_ptr<IDebugLog> ADebugLog) -> std::unique_ptr<IiPodDeviceManager> {
    // Each manager gets a new inquiry object and a new eject object, and nullptr in the third
    // slot.
    TiPodPlatform platform{std::make_shared<TSgIoInquiry>(), std::make_shared<TEjectRemovableDrive>(),
                           nullptr};
    return std::make_unique<TiPodDeviceManager>(ASynchronizeEvents, false, std::move(ADebugLog),
                                                std::move(platform),
                                                std::make_shared<TMountInfoDriveSource>());
  };
}

std::string DeviceManagerConfigPath() { return TMockiPodDeviceManager::DefaultConfigPath(); }

std::shared_ptr<ILyDeviceManager> BuildDeviceManager(
    std::shared_ptr<IDebugLog> ADebugLog, std::shared_ptr<IMediaFileTagExtractor> AExtractor,
    std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
    std::shared_ptr<IMediaController> AMediaController, TLyDeviceKindManagerMakers AKindManagers) {
  // The config path is computed once, when the manager is built. The true passed here is the event
  // setting described for this builder. Each call to this function creates its own content
  // factories object.
  return std::make_shared<TLyDeviceManager>(
      std::move(ADebugLog), std::move(AExtractor), std::move(ATelemetryPackBuilder),
      std::move(AMediaController), true, DeviceManagerConfigPath(),
      std::make_shared<TLyDeviceContentFactories>(), std::move(AKindManagers));
}
