/*
 * Implements the updater: it asks the web service client for an update address and maps its answer
 * to an update result, downloads a package on a worker thread into the private update folder while
 * the main thread waits, checks it, puts it in place, records its path in the registry and starts
 * it detached. The worker raises the before, progress and after events through synchronised
 * main-thread calls, and a progress handler's abort flag becomes the transfer's cancel flag.
 * GetPackagePath and ValueName format the option templates with the product id, so
 * RemoveUpdatePackageIfPresent finds the same record and path that DownloadAndProcessUpdate wrote.
 * The wait hook is shared by every updater and guarded by a mutex.
 */
#include "services/ZtlProductUpdater.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/BasicExceptions.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "services/ServiceSettings.h"
#include "services/ZtlHttpClient.h"

namespace {

// Passed as MaxResponseBytes, so an answer longer than 1 GiB fails the exchange.
constexpr uint64_t kMaxPackageBytes = 1ull << 30;

std::mutex gHookLock;
// A function-local static, built on first use; every read and write of it happens under gHookLock.
TZtlProductUpdater::TWaitHook& Hook() {
  static TZtlProductUpdater::TWaitHook hook;
  return hook;
}

// The hook is copied under the lock and called after the lock is released, so a long wait never
// blocks SetWaitHook; without a hook the main thread's own WaitUntil is used.
void WaitOnMainThread(const std::function<bool()>& ADone) {
  TZtlProductUpdater::TWaitHook hook;
  {
    std::lock_guard lock(gHookLock);
    hook = Hook();
  }
  if (hook)
    hook(ADone);
  else
    platform::MainThread::WaitUntil(ADone);
}

const char* CodeName(TZtlWebServiceErrorCode ACode) {
  switch (ACode) {
    case TZtlWebServiceErrorCode::ecUpToDate:
      return "ecUpToDate";
    case TZtlWebServiceErrorCode::ecUpdateAvailable:
      return "ecUpdateAvailable";
    case TZtlWebServiceErrorCode::ecError:
      return "ecError";
  }
  // Reached only for a value outside the three enumerators.
  return "an unknown code";
}

}  // namespace

void TZtlProductUpdater::SetWaitHook(TWaitHook AHook) {
  std::lock_guard lock(gHookLock);
  Hook() = std::move(AHook);
}

TZtlProductUpdater::TZtlProductUpdater(std::shared_ptr<IDebugLog> ALog,
                                       std::shared_ptr<IZtlWebServiceClient> AClient, TOptions AOptions)
    : fLog(std::move(ALog)), fClient(std::move(AClient)), fOptions(std::move(AOptions)) {}

TBuildNumbers TZtlProductUpdater::GetNewVersion() { return fNewVersion; }
std::string TZtlProductUpdater::GetUpdateUrl() { return fUpdateUrl; }

// The overloads chain: the program's path, then that file's version numbers, then the server
// query.
TUpdateResult TZtlProductUpdater::CheckForUpdates(std::string& AUpdateUrl) {
  return CheckForUpdates(platform::Folders::GetProgramPath(), AUpdateUrl);
}

TUpdateResult TZtlProductUpdater::CheckForUpdates(const std::string& AFileName, std::string& AUpdateUrl) {
  return CheckForUpdates(GetVersionNumbers(AFileName, true), AUpdateUrl);
}

TUpdateResult TZtlProductUpdater::CheckForUpdates(const TBuildNumbers& AVersion, std::string& AUpdateUrl) {
  try {
    fLog->WriteLineFmt("Checking for updates of product %d, version %s", fOptions.ProductId,
                       AVersion.ToStr().c_str());
    int32_t major = 0, minor = 0, release = 0, build = 0;
    std::string url;
    const TZtlWebServiceErrorCode code =
        fClient->GetProductUpdateURL(fOptions.ProductId, AVersion.Major, AVersion.Minor, AVersion.Release,
                                     AVersion.Build, major, minor, release, build, url);
    // The answer is stored whatever the code, so GetNewVersion and GetUpdateUrl report the last
    // query even when it found no update.
    fNewVersion = {static_cast<uint16_t>(major), static_cast<uint16_t>(minor), static_cast<uint16_t>(release),
                   static_cast<uint16_t>(build)};
    fUpdateUrl = url;
    AUpdateUrl = url;
    fLog->WriteLineFmt("GetProductUpdateURL result: %s", CodeName(code));
    switch (code) {
      case TZtlWebServiceErrorCode::ecUpToDate:
        return TUpdateResult::urUpToDate;
      case TZtlWebServiceErrorCode::ecUpdateAvailable:
        return TUpdateResult::urUpdateAvailable;
      case TZtlWebServiceErrorCode::ecError:
        return TUpdateResult::urError;
    }
    // Reached only when the service answers a code that is none of the three enumerators.
    return TUpdateResult::urUnknown;
  } catch (const EServiceUnreachable&) {
    return TUpdateResult::urServerUnreachable;
  } catch (const ENotConfigured& e) {
    // Not the server's trouble but this installation's: the caller names what is missing.
    fLog->WriteLine(e.what());
    throw;
  } catch (const std::exception& e) {
    fLog->WriteException(e, true, true);
    return TUpdateResult::urUnknown;
  }
}

std::string TZtlProductUpdater::GetUpdateFolder() {
  const std::string base =
      platform::Folders::GetSpecialFolder(platform::Folders::TSpecialFolder::LocalAppData, true);
  if (base.empty()) throw EFailedToDownloadUpdate("there is no local application data folder");
  const std::string folder = platform::Folders::IncludeTrailingPathDelimiter(base) + "ZTL/Lyrabox/Updates/";
  platform::Folders::ForceDirectories(folder);
  struct stat st {};
  // lstat, not stat: a symbolic link at the folder's path fails the directory test, as does a
  // folder owned by another user.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    throw EFailedToDownloadUpdate("the update folder cannot be used");
  ::chmod(folder.c_str(), 0700);
  return folder;
}

std::string TZtlProductUpdater::GetPackagePath() const {
  // With the default options this is the update folder plus "ZtlProductUpdatePackage13.exe"; an
  // unusable folder raises EFailedToDownloadUpdate.
  return GetUpdateFolder() + FormatText(fOptions.PackageFileTemplate.c_str(), fOptions.ProductId);
}

std::string TZtlProductUpdater::ValueName() const {
  return FormatText(fOptions.ValueNameTemplate.c_str(), fOptions.ProductId);
}

// Reads only the ELF64 header; a missing or shorter file answers false. ET_DYN is accepted as well
// as ET_EXEC, and the machine must match the one this code was built for.
bool TZtlProductUpdater::IsRunnableProgram(const std::string& AFileName) {
  const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Elf64_Ehdr header{};
  const bool read = ::read(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  if (!read || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
#if defined(__x86_64__)
  constexpr uint16_t machine = EM_X86_64;
#elif defined(__aarch64__)
  constexpr uint16_t machine = EM_AARCH64;
#else
  constexpr uint16_t machine = EM_NONE;
#endif
  return header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
         (header.e_type == ET_EXEC || header.e_type == ET_DYN) && header.e_machine == machine;
}

std::string TZtlProductUpdater::Download(const std::string& AUrl, uint32_t AMinimumSize) {
  const std::string folder = GetUpdateFolder();
  const std::string partial = platform::Temp::CreateTempFile(".part", "ZtlProductUpdatePackage", folder);
  // O_NOFOLLOW refuses a symbolic link put in the temporary file's place; if the open fails, the
  // file just created is removed.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    ::unlink(partial.c_str());
    throw EFailedToDownloadUpdate("the package file cannot be written");
  }

  // The transfer runs on a worker; its events reach the main thread in order.
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  // Written by the worker and read here only after the worker is joined, which orders those
  // accesses.
  std::exception_ptr failure;
  int64_t received = 0, expected = -1;
  long status = 0;
  std::thread worker([&] {
    try {
      // Set only once the before-download handlers have returned, so the after-download event is
      // raised only when the before event ran to its end.
      bool beforeRaised = false;
      try {
        platform::MainThread::Synchronize([&] { fBeforeDownload.Invoke(this); });
        beforeRaised = true;
        TWinHTTPClient http;
        http.SetCertificateAuthorityFile(fOptions.CertificateAuthorityFile);
        THttpRequest request;
        request.Url = AUrl;
        request.MaxResponseBytes = kMaxPackageBytes;
        request.Cancel = &cancel;
        request.Headers = {{"User-Agent", fOptions.ProductName}};
        // Writes each block in full, retrying on EINTR and partial writes; a failed write raises
        // EFailedToDownloadUpdate.
        request.Sink = [&](const char* AData, std::size_t ASize) {
          std::size_t written = 0;
          while (written < ASize) {
            const ssize_t n = ::write(fd, AData + written, ASize - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw EFailedToDownloadUpdate("the package file cannot be written");
            written += static_cast<std::size_t>(n);
          }
          return true;
        };
        // Events are skipped only when the byte count has not changed within 250 ms; the epoch
        // start value lets the first call always through.
        auto last = std::chrono::steady_clock::time_point();
        int64_t lastReceived = -1;
        request.OnProgress = [&](int64_t ATotal, int64_t AReceived) {
          const auto now = std::chrono::steady_clock::now();
          if (AReceived == lastReceived && now - last < std::chrono::milliseconds(250)) return;
          last = now;
          lastReceived = AReceived;
          // An unknown (-1) or zero length reports AMinimumSize as the total; both values are
          // capped to fit the event's int32, so a claimed 3 GB total is reported as 2147483647.
          const int32_t total =
              static_cast<int32_t>(std::min<int64_t>(ATotal > 0 ? ATotal : AMinimumSize, INT32_MAX));
          const int32_t read = static_cast<int32_t>(std::min<int64_t>(AReceived, INT32_MAX));
          bool abort = false;
          platform::MainThread::Synchronize([&] { fDownloadProgress.Invoke(this, total, read, abort); });
          // The exchange then stops at its next block with EAbort.
          if (abort) cancel = true;
        };
        // Any status is an answer here; it is judged after the worker has ended.
        const THttpResponse response = http.Execute(std::move(request));
        status = response.StatusCode;
        received = response.Received;
        expected = response.ContentLength;
      } catch (...) {
        failure = std::current_exception();
      }
      // Raised even when the transfer failed; the outer handler keeps the first failure if this
      // call raises too.
      if (beforeRaised) platform::MainThread::Synchronize([&] { fAfterDownload.Invoke(this); });
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // Set last, so the wait below ends only after every event has been delivered.
    done = true;
  });
  WaitOnMainThread([&] { return done.load(); });
  platform::MainThread::JoinPumping(worker);

  // The sync result is checked only after the failure, status and length checks, so their messages
  // take precedence.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  try {
    if (failure) {
      try {
        // Rethrown to sort it: an abort and a download failure pass unchanged, any other
        // std::exception becomes EFailedToDownloadUpdate with its message.
        std::rethrow_exception(failure);
      } catch (const EAbort&) {
        fLog->WriteLine("User aborted download.");
        throw;
      } catch (const EFailedToDownloadUpdate&) {
        throw;
      } catch (const std::exception& e) {
        throw EFailedToDownloadUpdate(e.what());
      }
    }
    if (status < 200 || status > 299)
      throw EFailedToDownloadUpdate("the server answered with HTTP status " + std::to_string(status));
    // An answer that did not state its length (-1) skips this check.
    if (expected >= 0 && received != expected)
      throw EFailedToDownloadUpdate("the package arrived incomplete");
    // An AMinimumSize of 0 sets no minimum.
    if (static_cast<uint64_t>(received) < AMinimumSize) {
      fLog->WriteLineFmt("Received bytes (%u) is lower than minimum (%u)", static_cast<unsigned>(received),
                         AMinimumSize);
      throw EFailedToDownloadUpdate();
    }
    if (!synced) throw EFailedToDownloadUpdate("the package file cannot be written");
    // The header is checked last, on the synced and closed file.
    if (!IsRunnableProgram(partial))
      throw EFailedToDownloadUpdate("the package is not a program for this computer");
  } catch (...) {
    ::unlink(partial.c_str());
    throw;
  }
  return partial;
}

void TZtlProductUpdater::DownloadAndProcessUpdate(const std::string& AUrl, uint32_t AMinimumSize) {
  std::string package;
  try {
    // A user abort returns quietly with nothing recorded or started; any other failure propagates.
    const std::string partial = Download(AUrl, AMinimumSize);
    package = GetPackagePath();
    // Made executable before the rename, which replaces any older package at the final path within
    // the same folder.
    if (::chmod(partial.c_str(), 0700) != 0 || ::rename(partial.c_str(), package.c_str()) != 0) {
      ::unlink(partial.c_str());
      throw EFailedToDownloadUpdate("the package cannot be put in place");
    }
  } catch (const EAbort&) {
    return;
  }

  // Recorded before the package starts, so RemoveUpdatePackageIfPresent can delete it on the next
  // start; when the key cannot be opened, the package still runs unrecorded.
  if (auto key = platform::Registry::OpenKey(platform::Registry::THive::CurrentUser, fOptions.RegistryKey,
                                             platform::Registry::TAccess::ReadWrite, true))
    key->WriteString(ValueName(), package);

  try {
    platform::Processes::TSpawnOptions options;
    options.NewSession = true;
    // Started in its own session with its path as the only argument, and not waited for; a failure
    // is logged and raised as EFailedToExecuteUpdate, leaving the record in place.
    platform::Processes::Spawn(package, {package}, options).Detach();
  } catch (const std::exception& e) {
    fLog->WriteLineFmt("The update package could not be started: %s", e.what());
    throw EFailedToExecuteUpdate();
  }
  // Queued only when the option is set and after the package has started.
  if (fOptions.CloseMainWindow) platform::MainThread::Queue(fOptions.CloseMainWindow);
}

void TZtlProductUpdater::RemoveUpdatePackageIfPresent() {
  using namespace platform::Registry;
  const std::string value = ValueName();
  std::string path;
  {
    // The read-only key is closed at the end of this block, before the key is opened again for
    // writing.
    const auto key = OpenKey(THive::CurrentUser, fOptions.RegistryKey, TAccess::Read);
    if (!key) return;
    if (!key->ValueExists(value)) return;
    // A value that cannot be read leaves path empty, which fails the comparison below, so only the
    // record is removed.
    try {
      path = key->ReadString(value);
    } catch (const ERegistryError&) {
    }
  }
  try {
    const std::string expected = GetPackagePath();
    struct stat st {};
    // Only a regular file at exactly the current package path is deleted; lstat keeps a symbolic
    // link from being followed.
    if (path == expected) {
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    } else {
      fLog->WriteLine("The recorded update package is not in the update folder; only its record is removed.");
    }
  } catch (const std::exception& e) {
    fLog->WriteLineFmt("Exception - %s:%s", ExceptionClassName(e).c_str(), e.what());
  }
  if (auto key = OpenKey(THive::CurrentUser, fOptions.RegistryKey, TAccess::ReadWrite))
    key->DeleteValue(value);
}

// Each subscribe answers a handle, and the matching unsubscribe removes the handler by that
// handle.
TUpdaterNotifyEvent::THandle TZtlProductUpdater::AfterDownloadSubscribe(
    TUpdaterNotifyEvent::TDelegate AHandler) {
  return fAfterDownload.AddHandler(std::move(AHandler));
}
void TZtlProductUpdater::AfterDownloadUnsubscribe(TUpdaterNotifyEvent::THandle AHandle) {
  fAfterDownload.RemoveHandler(AHandle);
}
TUpdaterNotifyEvent::THandle TZtlProductUpdater::BeforeDownloadSubscribe(
    TUpdaterNotifyEvent::TDelegate AHandler) {
  return fBeforeDownload.AddHandler(std::move(AHandler));
}
void TZtlProductUpdater::BeforeDownloadUnsubscribe(TUpdaterNotifyEvent::THandle AHandle) {
  fBeforeDownload.RemoveHandler(AHandle);
}
TMultiCastDownloadUpdateProgressEvent::THandle TZtlProductUpdater::DownloadProgressSubscribe(
    TDownloadUpdateProgress AHandler) {
  return fDownloadProgress.AddHandler(std::move(AHandler));
}
void TZtlProductUpdater::DownloadProgressUnsubscribe(TMultiCastDownloadUpdateProgressEvent::THandle AHandle) {
  fDownloadProgress.RemoveHandler(AHandle);
}
