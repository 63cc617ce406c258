#include "device/drives/RemovableDiskDetector.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "device/drives/DriveProbes.h"
#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"

namespace {

// Network and user-space (FUSE) file systems: never an iPod nor a drive plugged in here, and
// looking at one that hangs (a server gone away) can block for ever, so they are never touched.
// "fuseblk" stays: it is a local disk (NTFS, exFAT) driven from user space.
bool IsRemoteOrUserSpaceFileSystem(const std::string& AType) {
  static const std::set<std::string> kTypes = {
      "nfs",    "nfs4",  "cifs", "smb3",   "smbfs",     "ncpfs",    "sshfs", "9p",
      "ceph",   "afs",   "coda", "lustre", "glusterfs", "orangefs", "pvfs2", "gpfs",
      "beegfs", "ocfs2", "gfs2", "davfs",  "fuse",      "virtiofs"};
  return kTypes.count(AType) != 0 || AType.rfind("fuse.", 0) == 0;
}

// The kernel's own file systems: they hold no files a user keeps, so they are no drives.
bool IsKernelFileSystem(const std::string& AType) {
  static const std::set<std::string> kTypes = {
      "proc",      "sysfs",       "cgroup",     "cgroup2", "devpts", "devtmpfs",   "mqueue",
      "debugfs",   "tracefs",     "securityfs", "pstore",  "bpf",    "configfs",   "fusectl",
      "hugetlbfs", "binfmt_misc", "efivarfs",   "autofs",  "nsfs",   "rpc_pipefs", "selinuxfs"};
  return kTypes.count(AType) != 0;
}

bool IsDriveEntry(const TMountInfoEntry& AEntry) {
  if (IsKernelFileSystem(AEntry.FileSystemType) || IsRemoteOrUserSpaceFileSystem(AEntry.FileSystemType))
    return false;
  for (const char* tree : {"/proc", "/sys", "/dev"})
    if (PathIsAtOrBelow(AEntry.MountPoint, tree)) return false;
  return true;
}

uint64_t DiskKey(const TMountInfoEntry& AEntry) {
  return (static_cast<uint64_t>(AEntry.Major) << 32) | AEntry.Minor;
}

// A mount point mounted over again is hidden by the later mount: only the last one counts.
std::vector<const TMountInfoEntry*> VisibleEntries(const std::vector<TMountInfoEntry>& AEntries) {
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < AEntries.size(); ++i) last[AEntries[i].MountPoint] = i;
  std::vector<const TMountInfoEntry*> result;
  for (std::size_t i = 0; i < AEntries.size(); ++i)
    if (last[AEntries[i].MountPoint] == i) result.push_back(&AEntries[i]);
  return result;
}

bool ParseInt(const std::string& AText, int64_t& AValue) {
  if (AText.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(AText.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  AValue = value;
  return true;
}

}  // namespace

std::string ExcludeTrailingSlash(std::string_view APath) {
  std::string result(APath);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool PathIsAtOrBelow(std::string_view APath, std::string_view AFolder) {
  const std::string path = ExcludeTrailingSlash(APath);
  const std::string folder = ExcludeTrailingSlash(AFolder);
  if (folder.empty() || path.size() < folder.size()) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) return true;
  return folder == "/" || path[folder.size()] == '/';
}

// --- TMountInfoDriveSource ---

TMountInfoDriveSource::TMountInfoDriveSource(std::string AMountInfoPath)
    : fMountInfoPath(std::move(AMountInfoPath)) {}

std::string TMountInfoDriveSource::DecodeMountInfoPath(std::string_view AText) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string result;
  result.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '\\' && i + 3 < AText.size() && octal(AText[i + 1]) && octal(AText[i + 2]) &&
        octal(AText[i + 3])) {
      const int value = (AText[i + 1] - '0') * 64 + (AText[i + 2] - '0') * 8 + (AText[i + 3] - '0');
      if (value <= 0xFF) {
        result += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    result += AText[i];
  }
  return result;
}

std::vector<TMountInfoEntry> TMountInfoDriveSource::ParseMountInfo(std::string_view AText) {
  std::vector<TMountInfoEntry> entries;
  std::size_t start = 0;
  while (start < AText.size()) {
    std::size_t end = AText.find('\n', start);
    if (end == std::string_view::npos) end = AText.size();
    const std::string_view line = AText.substr(start, end - start);
    start = end + 1;

    std::vector<std::string> fields;
    std::size_t position = 0;
    while (position <= line.size()) {
      std::size_t next = line.find(' ', position);
      if (next == std::string_view::npos) next = line.size();
      if (next > position) fields.emplace_back(line.substr(position, next - position));
      position = next + 1;
    }
    // id parent major:minor root mount-point options [optional fields...] - type source options
    if (fields.size() < 9) continue;
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 2 >= fields.size()) continue;

    TMountInfoEntry entry;
    int64_t major = 0, minor = 0;
    const std::size_t colon = fields[2].find(':');
    if (!ParseInt(fields[0], entry.MountId) || !ParseInt(fields[1], entry.ParentId) ||
        colon == std::string::npos || !ParseInt(fields[2].substr(0, colon), major) ||
        !ParseInt(fields[2].substr(colon + 1), minor) || major < 0 || minor < 0 || major > UINT32_MAX ||
        minor > UINT32_MAX)
      continue;
    entry.Major = static_cast<uint32_t>(major);
    entry.Minor = static_cast<uint32_t>(minor);
    entry.Root = DecodeMountInfoPath(fields[3]);
    entry.MountPoint = ExcludeTrailingSlash(DecodeMountInfoPath(fields[4]));
    if (entry.MountPoint.empty() || entry.MountPoint.front() != '/') continue;
    entry.FileSystemType = fields[separator + 1];
    entry.Source = DecodeMountInfoPath(fields[separator + 2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<const TMountInfoEntry*> TMountInfoDriveSource::SelectDrives(
    const std::vector<TMountInfoEntry>& AEntries) {
  const std::vector<const TMountInfoEntry*> visible = VisibleEntries(AEntries);
  // A disk mounted more than once (bind mounts, a second mount point) is one drive: the first
  // mount that shows its whole file system, else its first mount.
  std::map<uint64_t, const TMountInfoEntry*> chosen;
  for (const TMountInfoEntry* entry : visible) {
    if (!IsDriveEntry(*entry)) continue;
    auto [it, inserted] = chosen.emplace(DiskKey(*entry), entry);
    if (!inserted && it->second->Root != "/" && entry->Root == "/") it->second = entry;
  }
  std::vector<const TMountInfoEntry*> drives;
  for (const TMountInfoEntry* entry : visible) {
    auto it = chosen.find(DiskKey(*entry));
    if (it != chosen.end() && it->second == entry) drives.push_back(entry);
  }
  return drives;
}

TMountInfoDriveSource::~TMountInfoDriveSource() {
  if (fWatch >= 0) ::close(fWatch);
}

std::vector<TMountInfoEntry> TMountInfoDriveSource::ReadEntries() const {
  std::lock_guard lock(fWatchLock);
  if (fWatch < 0) {
    const int fd = ::open(fMountInfoPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot read the mount table " + fMountInfoPath);
    struct statfs kind {};
    if (::fstatfs(fd, &kind) == 0 && kind.f_type == PROC_SUPER_MAGIC) {
      // The kernel's table: kept open and read again only when the kernel marks it changed.
      fWatch = fd;
    } else {
      ::close(fd);
    }
  } else {
    pollfd change{fWatch, POLLPRI, 0};
    // A change (a mount or an unmount) shows as a priority event once, until the next ask.
    if (::poll(&change, 1, 0) >= 0 && !(change.revents & (POLLPRI | POLLERR))) return fEntries;
  }
  std::string text;
  if (fWatch >= 0) {
    if (::lseek(fWatch, 0, SEEK_SET) != 0)
      throw std::runtime_error("Cannot read the mount table " + fMountInfoPath);
    char buffer[16384];
    while (true) {
      const ssize_t got = ::read(fWatch, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // Asked again next time.
        ::close(fWatch);
        fWatch = -1;
        throw std::runtime_error("Cannot read the mount table " + fMountInfoPath);
      }
      if (got == 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  } else {
    std::ifstream file(fMountInfoPath, std::ios::binary);
    if (!file) throw std::runtime_error("Cannot read the mount table " + fMountInfoPath);
    std::ostringstream stream;
    stream << file.rdbuf();
    if (file.bad()) throw std::runtime_error("Cannot read the mount table " + fMountInfoPath);
    text = stream.str();
  }
  ++fReads;
  fEntries = ParseMountInfo(text);
  return fEntries;
}

std::vector<std::string> TMountInfoDriveSource::GetDrives() {
  const std::vector<TMountInfoEntry> entries = ReadEntries();
  std::vector<std::string> drives;
  for (const TMountInfoEntry* entry : SelectDrives(entries)) drives.push_back(entry->MountPoint);
  return drives;
}

std::string TMountInfoDriveSource::ExtractFileDrive(const std::string& APath) {
  if (APath.empty() || APath.front() != '/') return {};
  // A path on a network or user-space mount is on no drive, and is not looked at.
  std::vector<TMountInfoEntry> entries = ReadEntries();
  const TMountInfoEntry* written = nullptr;
  for (const TMountInfoEntry* entry : VisibleEntries(entries))
    if (PathIsAtOrBelow(APath, entry->MountPoint) &&
        (!written || entry->MountPoint.size() >= written->MountPoint.size()))
      written = entry;
  if (written && IsRemoteOrUserSpaceFileSystem(written->FileSystemType)) return {};
  // A path that is not there yet would seem to lie on the mount above the one that will hold it
  // (a disk not plugged in yet): it is on no drive until it exists.
  // A disk that stopped answering holds the resolution: the path is on no drive until it answers.
  const std::optional<std::string> resolved = RealPathWithin(APath, kDriveLookBound);
  if (!resolved || resolved->empty()) return {};
  const std::string path = *resolved;
  entries = ReadEntries();
  const TMountInfoEntry* holder = nullptr;
  for (const TMountInfoEntry* entry : VisibleEntries(entries))
    if (PathIsAtOrBelow(path, entry->MountPoint) &&
        (!holder || entry->MountPoint.size() >= holder->MountPoint.size()))
      holder = entry;
  if (!holder || !IsDriveEntry(*holder)) return {};
  for (const TMountInfoEntry* drive : SelectDrives(entries))
    if (DiskKey(*drive) == DiskKey(*holder)) return drive->MountPoint;
  return {};
}

// --- TRemovableDiskDetectorThread ---

struct TRemovableDiskDetectorThread::TCheck {
  std::string Path;
  // Guarded by the state's ChecksLock.
  bool Done = false;     // the check has answered
  bool Passed = false;   // its answer
  bool Late = false;     // the walk went on without it: it reports itself
  bool Dropped = false;  // the drive went away meanwhile: nothing is reported
  bool Ended = false;    // its thread has nothing more to do
};

struct TRemovableDiskDetectorThread::TState {
  int32_t Delay = 0;
  std::shared_ptr<IRemovableDiskDriveSource> Drives;
  TChangeStep OnChange;
  TInitCompleteStep OnInitComplete;
  TCheckStep Check;

  std::atomic<bool> Terminated{false};
  // The exit event: resets itself when a wait takes it.
  std::mutex ExitLock;
  std::condition_variable ExitEvent;
  bool ExitSignalled = false;

  mutable std::mutex MapLock;
  std::set<std::string> DriveMap;

  // One report at a time, from the walk or from a late check.
  std::mutex DeliverLock;
  std::mutex ChecksLock;
  std::condition_variable ChecksChanged;
  std::map<std::string, std::shared_ptr<TCheck>> LateChecks;  // by drive
  std::vector<std::pair<std::shared_ptr<TCheck>, std::thread>> CheckThreads;
};

TRemovableDiskDetectorThread::TRemovableDiskDetectorThread(int32_t ADelay,
                                                           std::shared_ptr<IRemovableDiskDriveSource> ADrives,
                                                           TChangeStep AOnChange,
                                                           TInitCompleteStep AOnInitComplete,
                                                           TCheckStep ACheck)
    : fState(std::make_shared<TState>()) {
  fState->Delay = ADelay;
  fState->Drives = std::move(ADrives);
  fState->OnChange = std::move(AOnChange);
  fState->OnInitComplete = std::move(AOnInitComplete);
  fState->Check = std::move(ACheck);
}

TRemovableDiskDetectorThread::~TRemovableDiskDetectorThread() {
  Terminate();
  if (!fThread.joinable()) {
    // Compared without the polling thread: the checks still use the owner's filter.
    JoinChecks(*fState, true);
    return;
  }
  if (fThread.get_id() == std::this_thread::get_id())
    fThread.detach();  // freed from one of its own reports: it ends on the state it shares
  else
    platform::MainThread::JoinPumping(fThread);
}

void TRemovableDiskDetectorThread::Start() {
  if (fThread.joinable()) return;
  std::shared_ptr<TState> state = fState;
  fThread = std::thread([state] { Execute(state); });
}

void TRemovableDiskDetectorThread::Terminate() {
  fState->Terminated = true;
  {
    std::lock_guard lock(fState->ExitLock);
    fState->ExitSignalled = true;
  }
  fState->ExitEvent.notify_all();
  fState->ChecksChanged.notify_all();
}

bool TRemovableDiskDetectorThread::Terminated() const { return fState->Terminated; }

void TRemovableDiskDetectorThread::Detach() {
  if (fThread.joinable()) fThread.detach();
}

void TRemovableDiskDetectorThread::EnumDrivesForChanges() { Compare(fState); }

std::set<std::string> TRemovableDiskDetectorThread::DriveMap() const {
  std::lock_guard lock(fState->MapLock);
  return fState->DriveMap;
}

void TRemovableDiskDetectorThread::Execute(const std::shared_ptr<TState>& AState) {
  // Nothing may leave the thread's entry: an error of a report ends polling and goes to the
  // program's handler of unhandled errors.
  try {
    TState& state = *AState;
    if (state.OnChange)
      while (!state.Terminated) {
        {
          std::unique_lock lock(state.ExitLock);
          state.ExitEvent.wait_for(lock, std::chrono::milliseconds(state.Delay),
                                   [&] { return state.ExitSignalled; });
          state.ExitSignalled = false;
        }
        if (state.Terminated) break;
        Compare(AState);
        if (state.Terminated) break;
        if (state.OnInitComplete) {
          TInitCompleteStep step = std::move(state.OnInitComplete);
          state.OnInitComplete = nullptr;
          step();
        }
      }
  } catch (...) {
    platform::MainThread::ReportUnhandledException(std::current_exception());
  }
  // The checks use the owner's filter, which is gone once this thread has ended.
  JoinChecks(*AState, true);
}

void TRemovableDiskDetectorThread::RunCheck(const std::shared_ptr<TState>& AState,
                                            const std::shared_ptr<TCheck>& ACheck) {
  TState& state = *AState;
  bool passed = false;
  try {
    // A drive that stopped answering holds its check here, and only its own.
    const platform::Ending::TWaitingWork waiting("checking the drive \"" + ACheck->Path + "\"");
    passed = !state.Check || state.Check(ACheck->Path, ctAdd);
  } catch (...) {
    platform::MainThread::ReportUnhandledException(std::current_exception());
  }
  bool report = false, undo = false;
  {
    std::lock_guard lock(state.ChecksLock);
    ACheck->Done = true;
    ACheck->Passed = passed;
    if (ACheck->Late) {
      report = passed && !ACheck->Dropped && !state.Terminated;
      undo = passed && ACheck->Dropped;
      const auto late = state.LateChecks.find(ACheck->Path);
      if (late != state.LateChecks.end() && late->second == ACheck) state.LateChecks.erase(late);
    }
  }
  state.ChecksChanged.notify_all();
  try {
    if (undo && state.Check) {
      // Gone before its check ended: the filter forgets it again, and nobody hears of it.
      state.Check(ACheck->Path, ctRemove);
    } else if (report) {
      std::lock_guard deliver(state.DeliverLock);
      if (!state.Terminated) state.OnChange(ACheck->Path, ctAdd);
    }
  } catch (...) {
    platform::MainThread::ReportUnhandledException(std::current_exception());
  }
  {
    std::lock_guard lock(state.ChecksLock);
    ACheck->Ended = true;
  }
  state.ChecksChanged.notify_all();
}

void TRemovableDiskDetectorThread::JoinChecks(TState& AState, bool AAll) {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(AState.ChecksLock);
    if (AAll)
      AState.ChecksChanged.wait(lock, [&] {
        return std::all_of(AState.CheckThreads.begin(), AState.CheckThreads.end(),
                           [](const auto& AEntry) { return AEntry.first->Ended; });
      });
    for (auto it = AState.CheckThreads.begin(); it != AState.CheckThreads.end();)
      if (it->first->Ended) {
        ended.push_back(std::move(it->second));
        it = AState.CheckThreads.erase(it);
      } else {
        ++it;
      }
  }
  for (std::thread& thread : ended) thread.join();
}

void TRemovableDiskDetectorThread::Compare(const std::shared_ptr<TState>& AStatePtr) {
  TState& AState = *AStatePtr;
  JoinChecks(AState, false);
  std::set<std::string> current;
  try {
    for (const std::string& drive : AState.Drives->GetDrives()) current.insert(ExcludeTrailingSlash(drive));
  } catch (const std::exception&) {
    // The system could not be asked this time: no drive counts as gone, try again next time.
    return;
  }
  std::set<std::string> previous;
  {
    std::lock_guard lock(AState.MapLock);
    previous = AState.DriveMap;
  }
  if (current == previous) return;

  // Every added drive is checked at once, each on a thread of its own.
  std::map<std::string, std::shared_ptr<TCheck>> checks;
  for (const std::string& path : current) {
    if (previous.count(path)) continue;
    auto check = std::make_shared<TCheck>();
    check->Path = path;
    checks.emplace(path, check);
    std::lock_guard lock(AState.ChecksLock);
    AState.CheckThreads.emplace_back(check, std::thread([AStatePtr, check] { RunCheck(AStatePtr, check); }));
  }
  {
    std::unique_lock lock(AState.ChecksLock);
    AState.ChecksChanged.wait_for(lock, kCheckWait, [&] {
      return AState.Terminated || std::all_of(checks.begin(), checks.end(),
                                              [](const auto& AEntry) { return AEntry.second->Done; });
    });
    // The walk goes on without the checks still under way: each reports itself when it ends.
    for (auto& [path, check] : checks)
      if (!check->Done) {
        check->Late = true;
        AState.LateChecks[path] = check;
      }
  }

  std::set<std::string> all = previous;
  all.insert(current.begin(), current.end());
  for (const std::string& path : all) {
    if (AState.Terminated) return;
    const bool now = current.count(path) != 0;
    const bool before = previous.count(path) != 0;
    if (now && !before) {
      const std::shared_ptr<TCheck>& check = checks.at(path);
      bool passed;
      {
        std::lock_guard lock(AState.ChecksLock);
        passed = !check->Late && check->Passed;
      }
      if (passed) {
        std::lock_guard deliver(AState.DeliverLock);
        AState.OnChange(path, ctAdd);
      }
    }
    if (AState.Terminated) return;
    if (before && !now) {
      {
        // Gone while its check is under way: that check reports nothing.
        std::lock_guard lock(AState.ChecksLock);
        const auto late = AState.LateChecks.find(path);
        if (late != AState.LateChecks.end()) {
          late->second->Dropped = true;
          AState.LateChecks.erase(late);
        }
      }
      if (!AState.Check || AState.Check(path, ctRemove)) {
        std::lock_guard deliver(AState.DeliverLock);
        AState.OnChange(path, ctRemove);
      }
    }
  }
  std::lock_guard lock(AState.MapLock);
  AState.DriveMap = std::move(current);
}

// --- TRemovableDiskDetector ---

TRemovableDiskDetector::TRemovableDiskDetector(bool ASynchronizeEvents,
                                               std::shared_ptr<IRemovableDiskDriveSource> ADrives)
    : fSynchronizeEvents(ASynchronizeEvents),
      fDrives(ADrives ? std::move(ADrives) : std::make_shared<TMountInfoDriveSource>()) {}

TRemovableDiskDetector::~TRemovableDiskDetector() { Stop(); }

void TRemovableDiskDetector::Start(int32_t ADelay) {
  if (fStarted) return;
  fThread = std::make_unique<TRemovableDiskDetectorThread>(
      ADelay, fDrives,
      [this](const std::string& APath, TRemovableDiskDetectionEventType AEventType) {
        HandleChange(APath, AEventType);
      },
      [this] { HandleInitialScanComplete(); },
      [this](const std::string& APath, TRemovableDiskDetectionEventType AEventType) {
        // The filter looks at the drive (its disk, its files), which can take long: never on the
        // main thread, which only hears of the drives that passed.
        return fOnChange && ShouldTriggerChange(APath, AEventType);
      });
  fThread->Start();
  fStarted = true;
}

void TRemovableDiskDetector::Stop() {
  if (!fStarted) return;
  std::unique_ptr<TRemovableDiskDetectorThread> thread = std::move(fThread);
  fStarted = false;
  if (!thread) return;
  thread->Terminate();
  bool insideDelivery;
  {
    std::lock_guard lock(fDeliveringLock);
    insideDelivery = fDeliveringThread == std::this_thread::get_id();
  }
  // Called from inside one of this detector's reports: the polling thread waits for this very
  // report to return, so it can only end afterwards; waiting for it here would never end.
  if (insideDelivery) thread->Detach();
  thread.reset();
}

bool TRemovableDiskDetector::ShouldTriggerChange(const std::string&, TRemovableDiskDetectionEventType) {
  return true;
}

void TRemovableDiskDetector::HandleChange(const std::string& APath,
                                          TRemovableDiskDetectionEventType AEventType) {
  Deliver([this, APath, AEventType] { DoChange(APath, AEventType); });
}

void TRemovableDiskDetector::HandleInitialScanComplete() {
  Deliver([this] { InitialScanComplete(); });
}

void TRemovableDiskDetector::Deliver(const std::function<void()>& AStep) {
  const auto run = [this, &AStep] {
    {
      std::lock_guard lock(fDeliveringLock);
      fDeliveringThread = std::this_thread::get_id();
    }
    struct TClear {
      TRemovableDiskDetector* Owner;
      ~TClear() {
        std::lock_guard lock(Owner->fDeliveringLock);
        Owner->fDeliveringThread = std::thread::id();
      }
    } clear{this};
    AStep();
  };
  // Nothing of the detector is touched after the call returns: a report may have stopped it.
  if (fSynchronizeEvents && !platform::MainThread::IsMainThread())
    platform::MainThread::Synchronize(run);
  else
    run();
}

void TRemovableDiskDetector::DoChange(const std::string& APath, TRemovableDiskDetectionEventType AEventType) {
  if (!fOnChange) return;
  const TRemovableDiskDetectionEvent onChange = fOnChange;
  onChange(this, APath, AEventType);
}

void TRemovableDiskDetector::InitialScanComplete() {
  if (!fOnInitialScanComplete) return;
  const TRemovableDiskNotifyEvent onComplete = fOnInitialScanComplete;
  onComplete(this);
}
