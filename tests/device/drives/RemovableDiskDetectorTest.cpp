// Drive detection: the mount table as drives, the comparison of polls, and delivery of the
// reports on the main thread.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/drives/FolderDriveSource.h"
#include "device/drives/RemovableDiskDetector.h"
#include "device/ipod/iPodConnectionObserver.h"
#include "device/ipod/iPodInquiryFake.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/CountingBackend.h"
#include "support/TestDoubles.h"
#include "support/ThreadProbe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using TReport = std::pair<std::string, TRemovableDiskDetectionEventType>;

// A folder of drive folders, removed again at the end.
class TDriveFolders {
 public:
  TDriveFolders() : fBase(platform::Temp::CreateTempFolder("drives")) {}
  ~TDriveFolders() {
    std::error_code ignored;
    fs::remove_all(fBase, ignored);
  }
  std::string Path(const std::string& AName) const { return fBase + AName; }
  std::string Make(const std::string& AName) const {
    fs::create_directories(Path(AName));
    return Path(AName);
  }
  void Remove(const std::string& AName) const { fs::remove_all(Path(AName)); }

 private:
  std::string fBase;
};

const char kMountInfo[] =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
    "40 27 8:17 / /media/user/My\\040Disk rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
    "41 27 8:17 /Music /srv/music rw - vfat /dev/sdb1 rw\n"
    "42 27 8:33 /sub /mnt/a rw - ext4 /dev/sdc1 rw\n"
    "43 27 8:33 / /mnt/b rw master:3 shared:7 - ext4 /dev/sdc1 rw\n"
    "44 27 0:50 / /tmp rw - tmpfs tmpfs rw\n"
    "45 44 0:51 / /tmp rw - tmpfs tmpfs rw\n"
    "this line is no mount\n"
    "46 27 8:49 / /half rw\n";

TEST(MountInfoDriveSource, DecodesEscapedCharactersOfMountPaths) {
  EXPECT_EQ(TMountInfoDriveSource::DecodeMountInfoPath("/media/My\\040Disk"), "/media/My Disk");
  EXPECT_EQ(TMountInfoDriveSource::DecodeMountInfoPath("a\\011b\\012c\\134d"), "a\tb\nc\\d");
  // Not an escape: kept as written.
  EXPECT_EQ(TMountInfoDriveSource::DecodeMountInfoPath("x\\04"), "x\\04");
  EXPECT_EQ(TMountInfoDriveSource::DecodeMountInfoPath("x\\089y"), "x\\089y");
}

TEST(MountInfoDriveSource, ReportsEachDiskOnceAndNoKernelFileSystems) {
  const std::vector<TMountInfoEntry> entries = TMountInfoDriveSource::ParseMountInfo(kMountInfo);
  ASSERT_EQ(entries.size(), 10u);  // the two malformed lines are skipped
  EXPECT_EQ(entries[4].MountPoint, "/media/user/My Disk");
  EXPECT_EQ(entries[4].Major, 8u);
  EXPECT_EQ(entries[4].Minor, 17u);
  EXPECT_EQ(entries[7].FileSystemType, "ext4");  // optional fields before "-" skipped

  std::vector<std::string> drives;
  for (const TMountInfoEntry* entry : TMountInfoDriveSource::SelectDrives(entries))
    drives.push_back(entry->MountPoint);
  // The sub-folder bind mount of sdb1 is not a second drive; sdc1 is named by its whole mount;
  // the tmpfs mounted over /tmp hides the first.
  EXPECT_EQ(drives, (std::vector<std::string>{"/", "/media/user/My Disk", "/mnt/b", "/tmp"}));
}

TEST(MountInfoDriveSource, ExtractsTheDriveOfAPath) {
  // A table whose mounts are folders of a temporary folder B, so the paths asked about exist.
  TDriveFolders folders;
  const std::string base = fs::canonical(folders.Make("")).string();
  for (const char* folder : {"/media/My Disk/x", "/srv/music/Album", "/mnt/a/sub", "/mnt/b", "/plain"})
    fs::create_directories(base + folder);
  const auto escaped = [](std::string APath) {
    for (std::size_t at = APath.find(' '); at != std::string::npos; at = APath.find(' ', at))
      APath.replace(at, 1, "\\040");
    return APath;
  };
  const std::string text =
      "21 27 0:20 / /proc rw - proc proc rw\n"
      "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "40 27 8:17 / " +
      escaped(base + "/media/My Disk") +
      " rw - vfat /dev/sdb1 rw\n"
      "41 27 8:17 /Music " +
      base +
      "/srv/music rw - vfat /dev/sdb1 rw\n"
      "42 27 8:33 /sub " +
      base +
      "/mnt/a rw - ext4 /dev/sdc1 rw\n"
      "43 27 8:33 / " +
      base + "/mnt/b rw - ext4 /dev/sdc1 rw\n";
  const std::string table = platform::Temp::CreateTempFile(".mountinfo");
  std::ofstream(table) << text;
  TMountInfoDriveSource source(table);
  EXPECT_EQ(source.GetDrives(), (std::vector<std::string>{"/", base + "/media/My Disk", base + "/mnt/b"}));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base + "/srv/music/Album", base + "/media/My Disk"},  // bind mount: named by its disk's drive
      {base + "/media/My Disk/x/", base + "/media/My Disk"},
      {base + "/mnt/a/sub", base + "/mnt/b"},
      {base + "/plain", "/"},
      {base + "/media/My Disk/not-there-yet", ""},  // on no drive until it exists
      {"/proc/self", ""},                           // a kernel view is no drive
      {"relative/path", ""},
  };
  for (const auto& [path, drive] : cases) EXPECT_EQ(source.ExtractFileDrive(path), drive) << path;

  TMountInfoDriveSource missing(table + ".missing");
  EXPECT_THROW(missing.GetDrives(), std::runtime_error);
}

TEST(MountInfoDriveSource, ReadsTheSystemMountTable) {
  TMountInfoDriveSource source;
  const std::vector<std::string> drives = source.GetDrives();
  ASSERT_FALSE(drives.empty());
  for (const std::string& drive : drives) {
    EXPECT_FALSE(PathIsAtOrBelow(drive, "/proc")) << drive;
    EXPECT_FALSE(PathIsAtOrBelow(drive, "/sys")) << drive;
  }
  const std::string drive = source.ExtractFileDrive(platform::Temp::GetPrivateTempFolder());
  EXPECT_NE(std::find(drives.begin(), drives.end(), drive), drives.end()) << drive;
  EXPECT_EQ(source.ExtractFileDrive("/proc/self/status"), "");
}

TEST(MountInfoDriveSource, TheSystemTableIsReadAgainOnlyWhenAMountChangesIt) {
  TMountInfoDriveSource source;
  const std::vector<std::string> drives = source.GetDrives();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(source.GetDrives(), drives);
  EXPECT_EQ(source.Reads(), 1);

  // A mount made in a namespace of its own (a child process, where one may be made) is seen.
  const std::string folder = platform::Temp::CreateTempFolder("mountpoint");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    TMountInfoDriveSource inside;
    inside.GetDrives();
    inside.GetDrives();
    if (::mount("none", folder.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(77);
    inside.GetDrives();
    inside.GetDrives();
    ::_exit(inside.Reads() == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace may be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DetectorThread, ComparesEachPollWithTheLastDrivesSeen) {
  TDriveFolders folders;
  auto drives = std::make_shared<TFolderDriveSource>(
      std::vector<std::string>{folders.Make("d1"), folders.Make("d2"), folders.Path("d3")});
  std::vector<TReport> reports;
  TRemovableDiskDetectorThread thread(
      250, drives,
      [&](const std::string& APath, TRemovableDiskDetectionEventType AType) {
        reports.emplace_back(APath, AType);
      },
      nullptr);

  thread.EnumDrivesForChanges();
  EXPECT_EQ(reports, (std::vector<TReport>{{folders.Path("d1"), ctAdd}, {folders.Path("d2"), ctAdd}}));
  reports.clear();
  thread.EnumDrivesForChanges();
  EXPECT_TRUE(reports.empty());

  // Gone and back between two polls: nothing to report.
  folders.Remove("d1");
  folders.Make("d1");
  thread.EnumDrivesForChanges();
  EXPECT_TRUE(reports.empty());

  folders.Remove("d2");
  folders.Make("d3");
  thread.EnumDrivesForChanges();
  EXPECT_EQ(reports, (std::vector<TReport>{{folders.Path("d2"), ctRemove}, {folders.Path("d3"), ctAdd}}));

  // A poll that cannot read the drives reports nothing gone.
  reports.clear();
  drives->SetFailing(true);
  thread.EnumDrivesForChanges();
  drives->SetFailing(false);
  thread.EnumDrivesForChanges();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(thread.DriveMap(), (std::set<std::string>{folders.Path("d1"), folders.Path("d3")}));
}

TEST(DetectorThread, AStopDuringTheWalkReportsNothingMoreAndKeepsTheOldDrives) {
  TDriveFolders folders;
  auto drives = std::make_shared<TFolderDriveSource>(
      std::vector<std::string>{folders.Make("d1"), folders.Make("d2"), folders.Make("d3")});
  std::vector<TReport> reports;
  TRemovableDiskDetectorThread* self = nullptr;
  TRemovableDiskDetectorThread thread(
      250, drives,
      [&](const std::string& APath, TRemovableDiskDetectionEventType AType) {
        reports.emplace_back(APath, AType);
        self->Terminate();
      },
      nullptr);
  self = &thread;
  thread.EnumDrivesForChanges();
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_TRUE(thread.DriveMap().empty());
}

// Records what a detector delivers and where.
struct TDeliveries {
  std::vector<TReport> Reports;
  std::vector<std::string> Order;  // "change" / "scan"
  std::atomic<int> Count{0};
  std::atomic<int> Scans{0};
  bool AllOnMainThread = true;

  void Attach(TRemovableDiskDetector& ADetector) {
    ADetector.SetOnChange(
        [this](TRemovableDiskDetector*, const std::string& APath, TRemovableDiskDetectionEventType AType) {
          AllOnMainThread = AllOnMainThread && platform::MainThread::IsMainThread();
          Reports.emplace_back(APath, AType);
          Order.push_back("change");
          ++Count;
        });
    ADetector.SetOnInitialScanComplete([this](void*) {
      AllOnMainThread = AllOnMainThread && platform::MainThread::IsMainThread();
      Order.push_back("scan");
      ++Scans;
    });
  }
};

TEST(RemovableDiskDetector, DeliversDrivesAndTheFirstScanOnTheMainThread) {
  TDriveFolders folders;
  auto drives =
      std::make_shared<TFolderDriveSource>(std::vector<std::string>{folders.Make("c"), folders.Make("e")});
  TRemovableDiskDetector detector(true, drives);
  TDeliveries seen;
  seen.Attach(detector);

  detector.Start(5);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return seen.Scans == 1; }, 5s));
  EXPECT_EQ(seen.Reports, (std::vector<TReport>{{folders.Path("c"), ctAdd}, {folders.Path("e"), ctAdd}}));
  EXPECT_EQ(seen.Order, (std::vector<std::string>{"change", "change", "scan"}));

  // Unchanged drives: nothing more, and the first scan is reported once.
  // A poll starts only once the reports of the one before have run on the main thread.
  const int polls = drives->Polls();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return drives->Polls() > polls + 5; }, 5s));
  EXPECT_EQ(seen.Count, 2);
  EXPECT_EQ(seen.Scans, 1);

  folders.Remove("e");
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return seen.Count == 3; }, 5s));
  EXPECT_EQ(seen.Reports.back(), TReport(folders.Path("e"), ctRemove));
  EXPECT_TRUE(seen.AllOnMainThread);

  // A new start reports the present drives and the first scan again.
  detector.Stop();
  EXPECT_FALSE(detector.Started());
  detector.Start(5);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return seen.Scans == 2; }, 5s));
  EXPECT_EQ(seen.Reports.back(), TReport(folders.Path("c"), ctAdd));
  EXPECT_EQ(seen.Count, 4);
  detector.Stop();
}

TEST(RemovableDiskDetector, StopRunsTheReportThePollerWaitsFor) {
  TDriveFolders folders;
  auto drives = std::make_shared<TFolderDriveSource>(std::vector<std::string>{folders.Make("c")});
  TRemovableDiskDetector detector(true, drives);
  TDeliveries seen;
  seen.Attach(detector);
  TCountingBackend backend;
  TBackendScope scope(backend);
  detector.Start(1);
  // No pumping here: the poller's first report is handed to the main thread and waits there.
  ASSERT_TRUE(backend.WaitForPosted(1, 10s));
  EXPECT_EQ(seen.Count, 0);
  detector.Stop();  // must not wait for ever
  EXPECT_FALSE(detector.Started());
  EXPECT_EQ(seen.Count, 1);  // run while Stop waited
  platform::MainThread::ProcessPendingCalls();
}

TEST(RemovableDiskDetector, CanBeStoppedFromItsOwnReports) {
  for (const bool synchronise : {true, false}) {
    TDriveFolders folders;
    auto drives = std::make_shared<TFolderDriveSource>(
        std::vector<std::string>{folders.Make("a"), folders.Make("b"), folders.Make("c")});
    TRemovableDiskDetector detector(synchronise, drives);
    std::atomic<int> reports{0};
    detector.SetOnChange(
        [&](TRemovableDiskDetector* ASender, const std::string&, TRemovableDiskDetectionEventType) {
          ++reports;
          ASender->Stop();
        });
    detector.Start(1);
    ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return reports > 0; }, 5s)) << synchronise;
    const int polls = drives->Polls();
    // Once the polling thread has ended, nothing more can be reported.
    ASSERT_TRUE(thread_probe::WaitUntilEnded(drives->PollingThread())) << synchronise;
    platform::MainThread::ProcessPendingCalls();
    EXPECT_EQ(reports, 1) << synchronise;
    EXPECT_EQ(drives->Polls(), polls) << synchronise;
    EXPECT_FALSE(detector.Started());
  }
}

TEST(RemovableDiskDetector, AnErrorOfAReportEndsPolling) {
  TDriveFolders folders;
  auto drives = std::make_shared<TFolderDriveSource>(std::vector<std::string>{folders.Make("a")});
  TRemovableDiskDetector detector(true, drives);
  std::atomic<int> reports{0};
  detector.SetOnChange([&](TRemovableDiskDetector*, const std::string&, TRemovableDiskDetectionEventType) {
    ++reports;
    throw std::runtime_error("handler failed");
  });
  std::atomic<int> unhandled{0};
  platform::MainThread::SetUnhandledExceptionHandler([&](std::exception_ptr) { ++unhandled; });
  detector.Start(1);
  EXPECT_TRUE(platform::MainThread::WaitUntil([&] { return unhandled == 1; }, 5s));
  // The error ended the polling thread: a drive plugged in afterwards is never reported.
  ASSERT_TRUE(thread_probe::WaitUntilEnded(drives->PollingThread()));
  drives->AddFolder(folders.Make("b"));
  platform::MainThread::ProcessPendingCalls();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(drives->Polls(), 1);
  detector.Stop();
  platform::MainThread::SetUnhandledExceptionHandler(nullptr);
}

// Network and FUSE mounts beside local drives. Asking about one whose server is gone blocks for
// ever, so the drive watch never asks about them; the local drives are asked about on the
// polling thread, so the main thread runs on while an answer takes long.
const char kMixedMounts[] =
    "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
    "40 27 8:17 / /media/user/IPOD rw - vfat /dev/sdb1 rw\n"
    "41 27 0:60 / /mnt/nfs rw - nfs4 server:/export rw\n"
    "42 27 0:61 / /mnt/nfs3 rw - nfs server:/old rw\n"
    "43 27 0:62 / /mnt/share rw - cifs //server/share rw\n"
    "44 27 0:63 / /mnt/smb rw - smb3 //server/other rw\n"
    "45 27 0:64 / /home/user/remote rw - fuse.sshfs user@host:/ rw\n"
    "46 27 0:65 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "47 27 0:66 / /mnt/fuse rw - fuse somefs rw\n"
    "48 27 0:67 / /mnt/host rw - 9p hostshare rw\n"
    "49 27 0:68 / /mnt/ceph rw - ceph 10.0.0.1:/ rw\n"
    "50 27 8:33 / /media/user/STICK rw - exfat /dev/sdc1 rw\n";

bool IsRemoteMount(const std::string& APath) {
  return APath.rfind("/mnt/", 0) == 0 || APath == "/home/user/remote" || APath == "/run/user/1000/gvfs";
}

// The disk inquiry as a drive probe: a remote mount's answer never comes (it gives up after a
// while so a failing test ends); the iPod's answer waits until the test lets it go.
class THangingInquiry : public TScriptedInquiry {
 public:
  std::unique_ptr<IiPodInquiryChannel> Open(const std::string& ADrivePath, std::string& AReason) override {
    std::unique_lock lock(fGateSync);
    fAsked.push_back(ADrivePath);
    fOnMainThread = fOnMainThread || platform::MainThread::IsMainThread();
    fGateChanged.notify_all();
    if (IsRemoteMount(ADrivePath)) {
      fGateChanged.wait_for(lock, 2s);
      AReason = "hung";
      return nullptr;
    }
    if (ADrivePath == "/media/user/IPOD" && !fGateChanged.wait_for(lock, 10s, [this] { return fOpen; }))
      fGateTimedOut = true;
    lock.unlock();
    return TScriptedInquiry::Open(ADrivePath, AReason);
  }
  void OpenGate() {
    std::lock_guard lock(fGateSync);
    fOpen = true;
    fGateChanged.notify_all();
  }
  std::vector<std::string> Asked() {
    std::lock_guard lock(fGateSync);
    return fAsked;
  }
  bool OnMainThread() {
    std::lock_guard lock(fGateSync);
    return fOnMainThread;
  }
  bool GateTimedOut() {
    std::lock_guard lock(fGateSync);
    return fGateTimedOut;
  }

 private:
  std::mutex fGateSync;
  std::condition_variable fGateChanged;
  bool fOpen = false;
  bool fGateTimedOut = false;
  bool fOnMainThread = false;
  std::vector<std::string> fAsked;
};

TEST(MountInfoDriveSource, NetworkAndFuseMountsAreNoDrives) {
  const std::string table = platform::Temp::CreateTempFile(".mountinfo");
  std::ofstream(table) << kMixedMounts;
  TMountInfoDriveSource source(table);
  EXPECT_EQ(source.GetDrives(), (std::vector<std::string>{"/", "/media/user/IPOD", "/media/user/STICK"}));
  // A path below one is on no drive, and it is not looked at (realpath would hang on it).
  for (const char* path : {"/mnt/nfs/music", "/mnt/share", "/home/user/remote/x", "/run/user/1000/gvfs/smb"})
    EXPECT_EQ(source.ExtractFileDrive(path), "") << path;
}

TEST(iPodConnectionObserver, NeverProbesRemoteMountsAndProbesOthersOffTheMainThread) {
  const std::string table = platform::Temp::CreateTempFile(".mountinfo");
  std::ofstream(table) << kMixedMounts;
  auto inquiry = std::make_shared<THangingInquiry>();
  inquiry->Answer("/media/user/IPOD", TScriptedInquiry::PagesFor(iPodDescription("000A27001B2C3D4E")));
  auto log = std::make_shared<TRecordingDebugLog>();
  TiPodConnectionObserver observer(true, log, inquiry, std::make_shared<TMountInfoDriveSource>(table));
  TDeliveries seen;
  seen.Attach(observer);
  observer.Start(5);

  // The iPod's probe is under way and waits: the main thread still runs its calls meanwhile.
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] {
        const auto asked = inquiry->Asked();
        return std::find(asked.begin(), asked.end(), "/media/user/IPOD") != asked.end();
      },
      5s));
  std::atomic<bool> ran{false};
  platform::MainThread::Queue([&] { ran = true; });
  EXPECT_TRUE(platform::MainThread::WaitUntil([&] { return ran.load(); }, 5s));
  inquiry->OpenGate();

  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return seen.Scans == 1; }, 5s));
  EXPECT_EQ(seen.Reports, (std::vector<TReport>{{"/media/user/IPOD", ctAdd}}));
  // Each drive is asked on a thread of its own, in no particular order.
  std::vector<std::string> asked = inquiry->Asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"/", "/media/user/IPOD", "/media/user/STICK"}));
  EXPECT_FALSE(inquiry->OnMainThread());
  EXPECT_FALSE(inquiry->GateTimedOut());
  EXPECT_TRUE(seen.AllOnMainThread);
  observer.Stop();
}

// Each drive is checked on its own: a disk that stopped answering holds only its own check. The
// first scan ends with the answering drives reported while that check still waits, and the held
// drive is reported once its check ends.
TEST(iPodConnectionObserver, ADriveWhoseCheckWaitsHoldsUpNoOtherDrive) {
  const std::string table = platform::Temp::CreateTempFile(".mountinfo");
  std::ofstream(table) << kMixedMounts;
  auto inquiry = std::make_shared<THangingInquiry>();
  inquiry->Answer("/media/user/IPOD", TScriptedInquiry::PagesFor(iPodDescription("000A27001B2C3D4E")));
  inquiry->Answer("/media/user/STICK", TScriptedInquiry::PagesFor(iPodDescription("000A27005F6A7B8C")));
  TiPodConnectionObserver observer(true, std::make_shared<TRecordingDebugLog>(), inquiry,
                                   std::make_shared<TMountInfoDriveSource>(table));
  TDeliveries seen;
  seen.Attach(observer);
  observer.Start(5);

  // The held check gives up after 10 s: this bound fails the test well before that.
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return seen.Scans == 1; }, 5s));
  EXPECT_EQ(seen.Reports, (std::vector<TReport>{{"/media/user/STICK", ctAdd}}));
  EXPECT_FALSE(inquiry->GateTimedOut());

  inquiry->OpenGate();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return seen.Count == 2; }, 5s));
  EXPECT_EQ(seen.Reports.back(), TReport("/media/user/IPOD", ctAdd));
  EXPECT_EQ(seen.Scans, 1);
  EXPECT_TRUE(seen.AllOnMainThread);
  observer.Stop();
}

}  // namespace
