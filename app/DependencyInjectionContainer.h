#pragma once
// The program's composition root: every service interface with its implementation, lifetime and
// constructor arguments, in one table.

#include <memory>
#include <string>

#include "foundation/ServiceContainer.h"

class TDependencyInjectionContainer {
 public:
  // The process-wide container, made when first asked for.
  static TServiceContainer& GetContainer();
  // Makes the registrations in their order, then builds the container. Once, at start-up.
  static void RegisterDependencies();
  // Removes every registration.
  static void UnregisterContainer();
  // Frees the container and the singletons it built, and forgets it.
  static void DisposeContainer();
  // UnregisterContainer then DisposeContainer; never raises.
  static void UnregisterDependencies() noexcept;

  // Local application data + "ZTL/Lyrabox/Logs/" and ".../TransferData/", created with their
  // parents; raise the system's error when that fails.
  static std::string GetLogsPath();
  static std::string GetTransferDataPath();

  // One registration each, in the table's order.
  static void RegisterIAppleMobileDeviceBackupFileAccess();
  static void RegisterIImageMagickProvider();
  static void RegisterILyDeviceManager();
  static void RegisterIMediaFileArtworkExtractor();
  static void RegisterIMediaFileTagExtractor();
  static void RegisterIMediaTransferFactory();
  static void RegisterIiTunesTransferStatePersist();
  static void RegisterIOptionsPersist();
  static void RegisterIMediaController();
  static void RegisterIDebugLog();
  // The web-service client, the updater, the diagnostic zip and the storage upload.
  static void RegisterWebServices();
  // What the updater does once the package runs: the main window closes.
  static void CloseMainWindow();

  template <typename I>
  static std::shared_ptr<I> Resolve() {
    return GetContainer().Resolve<I>();
  }
};
