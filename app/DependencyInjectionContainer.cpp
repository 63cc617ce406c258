#include "app/DependencyInjectionContainer.h"

#include <QWidget>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "app/DeviceManagerBuilder.h"
#include "app/MediaControllerBuilder.h"
#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/MobileDeviceBackup2.h"
#include "device/IAppleMobileDeviceBackupFileAccess.h"
#include "device/IMobileDeviceBackup.h"
#include "device/IUserConsentManager.h"
#include "foundation/DebugLog.h"
#include "foundation/OptionsPersistRegistry.h"
#include "foundation/PathUtils.h"
#include "foundation/SelfArchivingTextFileWriter.h"
#include "foundation/SystemDebugOutputTextWriter.h"
#include "media/ImageMagickProvider.h"
#include "media/MediaFileDataExtractor.h"
#include "model/ITelemetryPackBuilder.h"
#include "platform/ProductConstants.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "services/AmazonS3UploadProvider.h"
#include "services/ZipFileBasedTelemetryPackBuilder.h"
#include "services/ZtlProductUpdater.h"
#include "services/ZtlWebServiceClientWrapper.h"
#include "transfer/MediaTransferFactory.h"
#include "transfer/iTunesTransferStatePersistToXml.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/UiServices.h"
#include "ui/main/UiRegistrations.h"

namespace {

std::unique_ptr<TServiceContainer> gContainer;

// APrivate: the folder holds what only the user may read (the log: device names, paths, the
// device's own log lines), so the folders made for it are the user's alone.
std::string ForceDataFolder(const std::string& ASubFolder, bool APrivate = false) {
  const std::string base = GetCurrentUserLocalAppDataPath();
  // Without the data folder the sub-path would be relative, and land wherever we were started.
  if (base.empty()) throw std::system_error(ENOENT, std::generic_category(), "local application data folder");
  const std::string folder = base + ASubFolder;
  errno = 0;
  const bool made = APrivate ? platform::Folders::ForcePrivateDirectories(folder)
                             : platform::Folders::ForceDirectories(folder);
  if (!made) throw std::system_error(errno ? errno : EACCES, std::generic_category(), folder);
  return folder;
}

}  // namespace

TServiceContainer& TDependencyInjectionContainer::GetContainer() {
  if (!gContainer) gContainer = std::make_unique<TServiceContainer>();
  return *gContainer;
}

std::string TDependencyInjectionContainer::GetLogsPath() { return ForceDataFolder(kProductLogsFolder, true); }

std::string TDependencyInjectionContainer::GetTransferDataPath() {
  return ForceDataFolder("ZTL/Lyrabox/TransferData/");
}

void TDependencyInjectionContainer::RegisterDependencies() {
  // The program's services, registered in this order.
  RegisterIAppleMobileDeviceBackupFileAccess();
  RegisterIUserConsentManager(GetContainer());
  RegisterIImageMagickProvider();
  RegisterILyDeviceManager();
  RegisterIMediaFileArtworkExtractor();
  RegisterIMediaFileTagExtractor();
  RegisterIMediaTransferFactory();
  RegisterIiTunesTransferStatePersist();
  RegisterILyApplicationTheme(GetContainer());
  RegisterILyApplicationThemePersist(GetContainer());
  RegisterILyApplicationThemeManager(GetContainer());
  RegisterIOptionsPersist();
  RegisterIMediaController();
  RegisterIDebugLog();
  RegisterWebServices();
  GetContainer().Build();
}

void TDependencyInjectionContainer::RegisterIAppleMobileDeviceBackupFileAccess() {
  GetContainer().RegisterBuilder<IAppleMobileDeviceBackupFileAccess>(
      TServiceLifetime::Singleton, [](TServiceContainer& AContainer) {
        return std::make_shared<TAppleMobileDeviceBackupFileAccess>(AContainer.Resolve<IDebugLog>());
      });
}

// Each resolution is a new factory; it resolves the services of the tasks it makes (tag
// extractor, backup access) from this container when it makes them.
void TDependencyInjectionContainer::RegisterIMediaTransferFactory() {
  GetContainer().RegisterBuilder<IMediaTransferFactory>(
      TServiceLifetime::Transient,
      [](TServiceContainer& AContainer) { return std::make_shared<TMediaTransferFactory>(AContainer); });
}

// The import state lives in the transfer data folder, which is made when first asked for.
void TDependencyInjectionContainer::RegisterIiTunesTransferStatePersist() {
  GetContainer().RegisterBuilder<IiTunesTransferStatePersist>(
      TServiceLifetime::Singleton, [](TServiceContainer& AContainer) {
        std::shared_ptr<IDebugLog> log;
        if (AContainer.IsRegistered<IDebugLog>()) log = AContainer.Resolve<IDebugLog>();
        return std::make_shared<TiTunesTransferStatePersistToXml>(
            GetTransferDataPath() + "iTunesImportState.xml", std::move(log));
      });
}

void TDependencyInjectionContainer::RegisterIOptionsPersist() {
  GetContainer().RegisterBuilder<IOptionsPersist>(TServiceLifetime::Transient, [](TServiceContainer&) {
    return std::make_shared<TOptionsPersistRegistry>(platform::Registry::THive::CurrentUser,
                                                     kProductSettingsKey, "DebugLoggingLevel",
                                                     "DetailedTransferLogging", "TransferFileTypeFilter",
                                                     "TransferFileTypeExcludeFilter", "EnableDebugViewer");
  });
}

void TDependencyInjectionContainer::RegisterIImageMagickProvider() {
  GetContainer().RegisterBuilder<IImageMagickProvider>(TServiceLifetime::Transient, [](TServiceContainer&) {
    return std::make_shared<TImageMagickProvider>();
  });
}

void TDependencyInjectionContainer::RegisterILyDeviceManager() {
  GetContainer().RegisterBuilder<ILyDeviceManager>(
      TServiceLifetime::Singleton, [](TServiceContainer& AContainer) {
        auto extractor = AContainer.Resolve<IMediaFileTagExtractor>();
        // A container without a telemetry pack builder gives the manager none; it copes without one.
        std::shared_ptr<ITelemetryPackBuilder> telemetry;
        if (AContainer.IsRegistered<ITelemetryPackBuilder>())
          telemetry = AContainer.Resolve<ITelemetryPackBuilder>();
        auto mediaController = AContainer.Resolve<IMediaController>();
        // What an iOS device takes from the container when it arrives; a service not registered is
        // done without.
        TServiceContainer* container = &AContainer;
        TlibimobiledeviceDeviceServices services;
        services.UserConsentManager = [container]() -> std::shared_ptr<IUserConsentManager> {
          return container->IsRegistered<IUserConsentManager>() ? container->Resolve<IUserConsentManager>()
                                                                : nullptr;
        };
        services.BackupFileAccess = [container]() -> std::shared_ptr<IAppleMobileDeviceBackupFileAccess> {
          return container->IsRegistered<IAppleMobileDeviceBackupFileAccess>()
                     ? container->Resolve<IAppleMobileDeviceBackupFileAccess>()
                     : nullptr;
        };
        // The backup runners are plain objects of the backup library, made per run by the device.
        services.BackupFactory = std::make_shared<TMobileDeviceBackupFactory>();
        TLyDeviceKindManagerMakers kinds;
        kinds.iOS = MakeiOSDeviceManagerMaker(std::move(services));
        kinds.iPod = MakeiPodDeviceManagerMaker();
        return BuildDeviceManager(AContainer.Resolve<IDebugLog>(), extractor, telemetry, mediaController,
                                  std::move(kinds));
      });
}

// Two registrations of one class: the artwork and the tag service are separate objects, each
// with its own engine.
void TDependencyInjectionContainer::RegisterIMediaFileArtworkExtractor() {
  GetContainer().RegisterBuilder<IMediaFileArtworkExtractor>(
      TServiceLifetime::Singleton, [](TServiceContainer&) { return BuildMediaFileArtworkExtractor(); });
}

void TDependencyInjectionContainer::RegisterIMediaFileTagExtractor() {
  GetContainer().RegisterBuilder<IMediaFileTagExtractor>(
      TServiceLifetime::Singleton, [](TServiceContainer&) { return BuildMediaFileTagExtractor(); });
}

void TDependencyInjectionContainer::RegisterIMediaController() {
  GetContainer().RegisterBuilder<IMediaController>(TServiceLifetime::Singleton, [](TServiceContainer&) {
    TMessageBoxes messageBoxes;
    return BuildMediaController(messageBoxes);
  });
}

void TDependencyInjectionContainer::RegisterIDebugLog() {
  GetContainer().RegisterBuilder<IDebugLog>(TServiceLifetime::Singleton, [](TServiceContainer&) {
    const std::string logs = GetLogsPath();
    auto fileWriter =
        std::make_unique<TSelfArchivingTextFileWriter>(logs + "DebugLog.txt", logs + "DebugLogArchive.txt");
    // The log owns both writers; the file writer also serves as its exporter.
    IDebugLogExporter* exporter = fileWriter.get();
    std::vector<std::unique_ptr<TTextWriter>> writers;
    writers.push_back(std::move(fileWriter));
    writers.push_back(std::make_unique<TSystemDebugOutputTextWriter>());
    auto log = std::make_shared<TDebugLog>(std::move(writers), exporter);
    // A settings file that could not be read is said in the log too, where a user started from a
    // launcher looks; one met before the log existed is said now.
    platform::Registry::SetDiagnosticHandler(
        [weak = std::weak_ptr<TDebugLog>(log)](const std::string& ALine) {
          if (auto alive = weak.lock()) alive->WriteLine(ALine);
        });
    return log;
  });
}

void TDependencyInjectionContainer::RegisterWebServices() {
  TServiceContainer& c = GetContainer();
  // Addresses and keys are read from the machine's settings when a feature runs, so a missing
  // one fails that feature ("... is not configured"), never a resolution.
  c.RegisterBuilder<IZtlWebServiceClient>(TServiceLifetime::Transient, [](TServiceContainer&) {
    return std::make_shared<TZTLWebServiceClientWrapper>();
  });
  c.RegisterBuilder<IZtlProductUpdater>(TServiceLifetime::Transient, [](TServiceContainer& AContainer) {
    TZtlProductUpdater::TOptions options;  // product 13, "Lyrabox", the package and value templates
    options.CloseMainWindow = [] { CloseMainWindow(); };
    try {
      options.CertificateAuthorityFile = ReadWebServiceSettings().CertificateAuthorityFile;
    } catch (const ENotConfigured&) {
    }
    return std::make_shared<TZtlProductUpdater>(AContainer.Resolve<IDebugLog>(),
                                                AContainer.Resolve<IZtlWebServiceClient>(), options);
  });
  c.RegisterBuilder<ITelemetryPackBuilder>(TServiceLifetime::Transient, [](TServiceContainer&) {
    return std::make_shared<TZipFileBasedTelemetryPackBuilder>();
  });
  c.RegisterBuilder<ICloudUploadService>(TServiceLifetime::Transient, [](TServiceContainer&) {
    return std::make_shared<TAmazonS3UploadProvider>();
  });
}

void TDependencyInjectionContainer::CloseMainWindow() {
  if (QWidget* form = GetApplicationMainForm()) form->close();
}

void TDependencyInjectionContainer::UnregisterContainer() {
  platform::Registry::SetDiagnosticHandler(nullptr);
  if (gContainer) gContainer->RemoveAllRegistrations();
}

void TDependencyInjectionContainer::DisposeContainer() { gContainer.reset(); }

void TDependencyInjectionContainer::UnregisterDependencies() noexcept {
  try {
    UnregisterContainer();
    DisposeContainer();
  } catch (...) {
    // Shutting down: nothing left to report to.
  }
}
