#pragma once
// Asks the maker's web service for a newer version, downloads and starts the update package,
// and removes the package the next time the program starts.
//
// The download runs on a worker thread; its events reach the main thread in order through
// synchronised calls, while the main thread waits through the wait hook (the user interface
// installs one that keeps its events flowing, so Cancel works while the server is silent). The
// package is written exclusively under a temporary name in the private update folder (local
// application data + "ZTL/Lyrabox/Updates/", mode 0700), checked (full length, minimum size, an
// ELF program for this machine), made executable and renamed to the template's name; only then is
// it recorded and started. A package that fails a check is deleted unrun.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/BuildNumbers.h"
#include "foundation/IDebugLog.h"
#include "foundation/MultiCastEvents.h"
#include "services/IZtlWebServiceClient.h"

inline constexpr char IID_IZtlProductUpdater[] = "{C89C1CCA-4A23-477F-BFA1-498DB9565AAC}";

enum class TUpdateResult { urServerUnreachable, urUpToDate, urUpdateAvailable, urError, urUnknown };

class EFailedToDownloadUpdate : public std::runtime_error {
 public:
  EFailedToDownloadUpdate() : std::runtime_error("Failed to download the update package") {}
  explicit EFailedToDownloadUpdate(const std::string& AReason)
      : std::runtime_error("Failed to download the update package: " + AReason) {}
};
class EFailedToExecuteUpdate : public std::runtime_error {
 public:
  EFailedToExecuteUpdate() : std::runtime_error("Failed to execute the update package") {}
};

// (sender, total bytes, bytes read, abort in-out)
using TMultiCastDownloadUpdateProgressEvent = TMultiCastEvent<int32_t, int32_t, bool&>;
using TDownloadUpdateProgress = TMultiCastDownloadUpdateProgressEvent::TDelegate;
using TUpdaterNotifyEvent = TMultiCastEvent<>;

class IZtlProductUpdater {
 public:
  virtual ~IZtlProductUpdater() = default;
  virtual TBuildNumbers GetNewVersion() = 0;
  virtual std::string GetUpdateUrl() = 0;
  virtual TUpdateResult CheckForUpdates(std::string& AUpdateUrl) = 0;
  virtual TUpdateResult CheckForUpdates(const std::string& AFileName, std::string& AUpdateUrl) = 0;
  virtual TUpdateResult CheckForUpdates(const TBuildNumbers& AVersion, std::string& AUpdateUrl) = 0;
  virtual void DownloadAndProcessUpdate(const std::string& AUrl, uint32_t AMinimumSize) = 0;
  virtual void RemoveUpdatePackageIfPresent() = 0;
  virtual TUpdaterNotifyEvent::THandle AfterDownloadSubscribe(TUpdaterNotifyEvent::TDelegate AHandler) = 0;
  virtual void AfterDownloadUnsubscribe(TUpdaterNotifyEvent::THandle AHandle) = 0;
  virtual TUpdaterNotifyEvent::THandle BeforeDownloadSubscribe(TUpdaterNotifyEvent::TDelegate AHandler) = 0;
  virtual void BeforeDownloadUnsubscribe(TUpdaterNotifyEvent::THandle AHandle) = 0;
  virtual TMultiCastDownloadUpdateProgressEvent::THandle DownloadProgressSubscribe(
      TDownloadUpdateProgress AHandler) = 0;
  virtual void DownloadProgressUnsubscribe(TMultiCastDownloadUpdateProgressEvent::THandle AHandle) = 0;
};

class TZtlProductUpdater final : public IZtlProductUpdater {
 public:
  // Waits on the main thread until ADone answers true, keeping main-thread calls (and, in the
  // program, the user interface) running.
  using TWaitHook = std::function<void(const std::function<bool()>& ADone)>;
  static void SetWaitHook(TWaitHook AHook);

  struct TOptions {
    int32_t ProductId = 13;
    std::string ProductName = "Lyrabox";
    std::string PackageFileTemplate = "ZtlProductUpdatePackage%d.exe";
    std::string ValueNameTemplate = "UpdatePackage%d";
    std::string RegistryKey = "SOFTWARE\\ZTL\\Updates\\";
    // Closes the main window (queued to the main thread once the package runs).
    std::function<void()> CloseMainWindow;
    std::string CertificateAuthorityFile;
  };

  TZtlProductUpdater(std::shared_ptr<IDebugLog> ALog, std::shared_ptr<IZtlWebServiceClient> AClient,
                     TOptions AOptions);

  TBuildNumbers GetNewVersion() override;
  std::string GetUpdateUrl() override;
  TUpdateResult CheckForUpdates(std::string& AUpdateUrl) override;
  TUpdateResult CheckForUpdates(const std::string& AFileName, std::string& AUpdateUrl) override;
  // Server and network trouble never escapes; a web service that is not configured raises
  // ENotConfigured, so the user is told what is missing.
  TUpdateResult CheckForUpdates(const TBuildNumbers& AVersion, std::string& AUpdateUrl) override;
  void DownloadAndProcessUpdate(const std::string& AUrl, uint32_t AMinimumSize) override;
  void RemoveUpdatePackageIfPresent() override;
  TUpdaterNotifyEvent::THandle AfterDownloadSubscribe(TUpdaterNotifyEvent::TDelegate AHandler) override;
  void AfterDownloadUnsubscribe(TUpdaterNotifyEvent::THandle AHandle) override;
  TUpdaterNotifyEvent::THandle BeforeDownloadSubscribe(TUpdaterNotifyEvent::TDelegate AHandler) override;
  void BeforeDownloadUnsubscribe(TUpdaterNotifyEvent::THandle AHandle) override;
  TMultiCastDownloadUpdateProgressEvent::THandle DownloadProgressSubscribe(
      TDownloadUpdateProgress AHandler) override;
  void DownloadProgressUnsubscribe(TMultiCastDownloadUpdateProgressEvent::THandle AHandle) override;

  // The folder packages go to, with a trailing "/", and the package's final path.
  static std::string GetUpdateFolder();
  std::string GetPackagePath() const;
  // True when the file is an ELF program for this machine.
  static bool IsRunnableProgram(const std::string& AFileName);

 private:
  // Downloads to a new temporary file in the update folder; answers its path. Raises EAbort on
  // a user abort, EFailedToDownloadUpdate otherwise; the temporary file is gone then.
  std::string Download(const std::string& AUrl, uint32_t AMinimumSize);
  std::string ValueName() const;

  std::shared_ptr<IDebugLog> fLog;
  std::shared_ptr<IZtlWebServiceClient> fClient;
  TOptions fOptions;
  TUpdaterNotifyEvent fAfterDownload;
  TUpdaterNotifyEvent fBeforeDownload;
  TMultiCastDownloadUpdateProgressEvent fDownloadProgress;
  TBuildNumbers fNewVersion;
  std::string fUpdateUrl;
};
