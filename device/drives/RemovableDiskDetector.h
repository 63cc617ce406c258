#pragma once
// Watches the computer's drives on a thread of its own and reports each drive that appears or
// goes away, and once that the first scan is done.
//
// A drive is a mounted file system, named by its mount point ("/", "/media/usb"), without a
// trailing "/". Where the drives come from is an IRemovableDiskDriveSource: the system's mount
// table in the program, a set of folders in tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

enum TRemovableDiskDetectionEventType { ctAdd = 0, ctRemove = 1 };

class TRemovableDiskDetector;

// (reporting detector, drive path, what happened)
using TRemovableDiskDetectionEvent = std::function<void(
    TRemovableDiskDetector* ASender, const std::string& APath, TRemovableDiskDetectionEventType AEventType)>;
// (sender)
using TRemovableDiskNotifyEvent = std::function<void(void* ASender)>;

// The drives of the computer.
class IRemovableDiskDriveSource {
 public:
  virtual ~IRemovableDiskDriveSource() = default;
  // The drives present now, one path per disk. Raises when the system cannot be asked.
  virtual std::vector<std::string> GetDrives() = 0;
  // The drive that holds APath (an absolute path), as GetDrives names it; empty when none does.
  virtual std::string ExtractFileDrive(const std::string& APath) = 0;
};

// APath without trailing "/" ("/" itself stays).
std::string ExcludeTrailingSlash(std::string_view APath);
// Whether APath is AFolder or lies below it, element by element ("/a/bc" is not below "/a/b").
// Both are taken as written (no "." or ".." resolution); trailing "/" do not matter.
bool PathIsAtOrBelow(std::string_view APath, std::string_view AFolder);

// One line of the kernel's mount table (proc(5), "mountinfo").
struct TMountInfoEntry {
  int64_t MountId = 0;
  int64_t ParentId = 0;
  uint32_t Major = 0;
  uint32_t Minor = 0;
  std::string Root;        // the folder of the file system that is mounted here
  std::string MountPoint;  // decoded
  std::string FileSystemType;
  std::string Source;
};

// The drives of the kernel's mount table. Each disk (device number) counts once, under the first
// mount that shows the whole file system (else its first mount); the kernel's own file systems
// (proc, sysfs, cgroups, ...), mounts inside /proc, /sys and /dev, and network and FUSE file
// systems (nfs, cifs, sshfs, fuse.*, 9p, ceph, ...) are no drives. Nothing but the table is read
// for the drives.
// The kernel's table is kept open and read again only when the kernel marks it changed, so
// watching the drives costs a poll, not a read of the whole table, each time.
class TMountInfoDriveSource : public IRemovableDiskDriveSource {
 public:
  explicit TMountInfoDriveSource(std::string AMountInfoPath = "/proc/self/mountinfo");
  ~TMountInfoDriveSource() override;
  TMountInfoDriveSource(const TMountInfoDriveSource&) = delete;
  TMountInfoDriveSource& operator=(const TMountInfoDriveSource&) = delete;

  std::vector<std::string> GetDrives() override;
  // The mount holding APath (symbolic links resolved), named by its disk's drive; empty for a
  // path on no drive (inside /proc, for example), a path that does not exist or a relative path.
  // A path written below a network or FUSE mount is on no drive and is not looked at.
  std::string ExtractFileDrive(const std::string& APath) override;

  // Lines that do not have the table's form are skipped.
  static std::vector<TMountInfoEntry> ParseMountInfo(std::string_view AText);
  // Undoes the table's octal escapes ("\040" is a blank, "\134" a backslash).
  static std::string DecodeMountInfoPath(std::string_view AText);
  // The entries that are drives, in table order, one per disk and mount point.
  static std::vector<const TMountInfoEntry*> SelectDrives(const std::vector<TMountInfoEntry>& AEntries);
  // How often the table was read.
  int64_t Reads() const {
    std::lock_guard lock(fWatchLock);
    return fReads;
  }

 private:
  std::vector<TMountInfoEntry> ReadEntries() const;

  std::string fMountInfoPath;
  mutable std::mutex fWatchLock;
  mutable int fWatch = -1;  // the kernel's table, open; -1 for a plain file (read each time)
  mutable std::vector<TMountInfoEntry> fEntries;
  mutable int64_t fReads = 0;
};

// The polling thread of a detector. The thread runs on state that it shares with this object,
// so the object can let go of a thread that is still finishing (see Detach).
class TRemovableDiskDetectorThread {
 public:
  using TChangeStep =
      std::function<void(const std::string& APath, TRemovableDiskDetectionEventType AEventType)>;
  using TInitCompleteStep = std::function<void()>;
  // Whether a change of a drive is reported; may look at the drive, which can take long.
  using TCheckStep =
      std::function<bool(const std::string& APath, TRemovableDiskDetectionEventType AEventType)>;

  // How long a comparison waits for the checks of the drives it found added. Each drive is checked
  // on a thread of its own: the drives checked by then are reported in path order, and a drive
  // whose check takes longer (a disk that stopped answering) is reported when its check ends.
  static constexpr std::chrono::milliseconds kCheckWait{1000};

  // Made suspended: Start runs it. Without ACheck every change is reported.
  TRemovableDiskDetectorThread(int32_t ADelay, std::shared_ptr<IRemovableDiskDriveSource> ADrives,
                               TChangeStep AOnChange, TInitCompleteStep AOnInitComplete,
                               TCheckStep ACheck = nullptr);
  // Asks the thread to stop and waits for it and for the checks under way; on the main thread
  // pending main-thread calls keep running meanwhile, so a thread blocked in a synchronised call
  // can finish.
  ~TRemovableDiskDetectorThread();
  TRemovableDiskDetectorThread(const TRemovableDiskDetectorThread&) = delete;
  TRemovableDiskDetectorThread& operator=(const TRemovableDiskDetectorThread&) = delete;

  void Start();
  // Asks the thread to stop and ends its wait early.
  void Terminate();
  bool Terminated() const;
  // Lets the thread end on its own: for a caller that runs inside one of the thread's own
  // reports (the thread waits for it to return, so waiting here would never end). The thread
  // must have been told to stop; it touches nothing outside its own state afterwards.
  void Detach();

  // One comparison of the drives with the last ones seen: checks each added drive (see
  // kCheckWait), then reports each added drive that passed and each removed drive, walking their
  // paths in order; a stop request ends the walk, and a walk cut short, or a failure to read the
  // drives, leaves the last drives seen as they were. A drive removed while its check is still
  // under way is never reported. The thread runs it after every wait.
  void EnumDrivesForChanges();
  // The drives seen by the last complete comparison.
  std::set<std::string> DriveMap() const;

 private:
  struct TState;
  struct TCheck;
  static void Execute(const std::shared_ptr<TState>& AState);
  static void Compare(const std::shared_ptr<TState>& AState);
  static void RunCheck(const std::shared_ptr<TState>& AState, const std::shared_ptr<TCheck>& ACheck);
  // Joins the check threads that have ended; with AAll, waits for every one.
  static void JoinChecks(TState& AState, bool AAll);

  std::shared_ptr<TState> fState;
  std::thread fThread;
};

class TRemovableDiskDetector {
 public:
  // ADrives: where the drives come from; the system's mount table when null.
  explicit TRemovableDiskDetector(bool ASynchronizeEvents,
                                  std::shared_ptr<IRemovableDiskDriveSource> ADrives = nullptr);
  // Stops polling. A subclass with its own filter stops in its own destructor already, so the
  // filter is never asked while the subclass is being taken apart.
  virtual ~TRemovableDiskDetector();
  TRemovableDiskDetector(const TRemovableDiskDetector&) = delete;
  TRemovableDiskDetector& operator=(const TRemovableDiskDetector&) = delete;

  // Polls every ADelay milliseconds; does nothing when started. Every start reports all present
  // drives as added again and reports the end of its first scan again.
  void Start(int32_t ADelay);
  // Ends polling and waits for the thread; does nothing when not started. May be called from
  // inside the detector's own reports.
  void Stop();
  bool Started() const { return fStarted; }

  const TRemovableDiskDetectionEvent& OnChange() const { return fOnChange; }
  void SetOnChange(TRemovableDiskDetectionEvent AValue) { fOnChange = std::move(AValue); }
  const TRemovableDiskNotifyEvent& OnInitialScanComplete() const { return fOnInitialScanComplete; }
  void SetOnInitialScanComplete(TRemovableDiskNotifyEvent AValue) {
    fOnInitialScanComplete = std::move(AValue);
  }

  const std::shared_ptr<IRemovableDiskDriveSource>& Drives() const { return fDrives; }

 protected:
  // The filter in front of the owner's callback; passes everything here. Runs on the polling
  // thread (an addition on a check thread of its own, beside the checks of other drives), before
  // the report is handed to where it is delivered: a filter may look at the drive, which must
  // never hold up the main thread or the other drives.
  virtual bool ShouldTriggerChange(const std::string& APath, TRemovableDiskDetectionEventType AEventType);

 private:
  // Polling or check thread: hand the change to where it is delivered. An error raised there
  // comes back here and ends the thread.
  void HandleChange(const std::string& APath, TRemovableDiskDetectionEventType AEventType);
  void HandleInitialScanComplete();
  void Deliver(const std::function<void()>& AStep);
  void DoChange(const std::string& APath, TRemovableDiskDetectionEventType AEventType);
  void InitialScanComplete();

  bool fSynchronizeEvents;
  std::unique_ptr<TRemovableDiskDetectorThread> fThread;
  TRemovableDiskDetectionEvent fOnChange;
  std::atomic<bool> fStarted{false};
  TRemovableDiskNotifyEvent fOnInitialScanComplete;
  std::shared_ptr<IRemovableDiskDriveSource> fDrives;
  // The thread running one of this detector's deliveries, if any (see Stop).
  std::thread::id fDeliveringThread;
  std::mutex fDeliveringLock;
};
