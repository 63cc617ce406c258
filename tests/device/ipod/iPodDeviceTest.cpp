// Disk-mode iPods: reading the description pages, the check, the description values with their
// fallback file, and the drive's file system with its case-insensitive paths.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/drives/DriveProbes.h"
#include "device/ipod/iPodDeviceChecker.h"
#include "device/ipod/iPodDeviceInfo.h"
#include "device/ipod/iPodFileSystem.h"
#include "device/ipod/iPodLyDevice.h"
#include "iPodInquiryFake.h"
#include "model/ListErrors.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/FilesystemLockProbe.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// The FireWire GUID put into each well-formed description; tests expect the info object and the
// device to report it back unchanged.
const char kGuid[] = "000A27001A2B3C4D";

// Builds one inquiry answer as a four-byte header with the page code in byte 1, then the text; for
// example Page(0xC1, "<b/>") gives {0, 0xC1, 0, 0, '<', 'b', '/', '>'}, eight bytes.
std::vector<uint8_t> Page(uint8_t ACode, const std::string& APiece) {
  std::vector<uint8_t> page(4 + APiece.size());
  page[1] = ACode;
  std::copy(APiece.begin(), APiece.end(), page.begin() + 4);
  return page;
}

// Answers from a fixed page table and records every code asked, in order, in Asked; an unlisted
// code throws, which is how a listed page that never answers is modelled.
class TOneDiskChannel : public IiPodInquiryChannel {
 public:
  explicit TOneDiskChannel(TScriptedInquiry::TPages APages) : fPages(std::move(APages)) {}
  std::vector<uint8_t> InquirePage(uint8_t APageCode) override {
    Asked.push_back(APageCode);
    auto page = fPages.find(APageCode);
    if (page == fPages.end()) throw std::runtime_error("inquiry failed");
    return page->second;
  }
  std::vector<uint8_t> Asked;

 private:
  TScriptedInquiry::TPages fPages;
};

}  // namespace

TEST(iPodDeviceInfoExtractor, PageWalk) {
  // A page list claiming 252 codes, filled to that length with 0xC1; its case expects nothing read
  // and only 0xC0 asked, so a list that long is refused outright.
  std::vector<uint8_t> many = {0, 0xC0, 0, 252};
  many.resize(4 + 252, 0xC1);
  // Xml is the expected concatenation and Asked the exact order of inquiries: pages are asked and
  // joined in the order the 0xC0 list names them, so 0xC3 comes first in the first case.
  struct TCase {
    const char* Name;
    TScriptedInquiry::TPages Pages;
    std::string Xml;
    std::vector<uint8_t> Asked;
  } cases[] = {
      {"three pages in listed order",
       {{0xC0, {0, 0xC0, 0, 3, 0xC3, 0xC1, 0xC2}},
        {0xC1, Page(0xC1, "<b/>")},
        {0xC2, Page(0xC2, "<c/>")},
        {0xC3, Page(0xC3, "<a/>")}},
       "<a/><b/><c/>",
       {0xC0, 0xC3, 0xC1, 0xC2}},
      {"a short page is skipped",
       {{0xC0, {0, 0xC0, 0, 3, 0xC1, 0xC2, 0xC3}},
        {0xC1, Page(0xC1, "<a/>")},
        {0xC2, {0, 0xC2, 0}},
        {0xC3, Page(0xC3, "<c/>")}},
       "<a/><c/>",
       {0xC0, 0xC1, 0xC2, 0xC3}},
      {"252 pages cannot be listed", {{0xC0, many}, {0xC1, Page(0xC1, "<a/>")}}, "", {0xC0}},
      {"page list under 4 bytes", {{0xC0, {0, 0xC0, 0}}}, "", {0xC0}},
      // Five codes claimed, two sent: the rest is no page list.
      {"page list longer than the answer",
       {{0xC0, {0, 0xC0, 0, 5, 0xC1, 0xC2}},
        {0xC1, Page(0xC1, "<a/>")},
        {0xC2, Page(0xC2, "<b/>")},
        {0x00, Page(0x00, "JUNK")}},
       "<a/><b/>",
       {0xC0, 0xC1, 0xC2}},
  };
  // Each case gets a fresh channel, so Asked holds only that case's inquiries.
  for (TCase& c : cases) {
    TOneDiskChannel channel(c.Pages);
    EXPECT_EQ(TiPodDeviceInfoExtractor::ReadXMLFromChannel(channel), c.Xml) << c.Name;
    EXPECT_EQ(channel.Asked, c.Asked) << c.Name;
  }

  // A listed page that does not answer is a failed read, not a shorter description.
  TOneDiskChannel failing({{0xC0, {0, 0xC0, 0, 2, 0xC1, 0xC2}}, {0xC1, Page(0xC1, "<a/>")}});
  // The list names 0xC1 and 0xC2 but only 0xC1 is answered; the channel's throw for 0xC2 must
  // reach the caller.
  EXPECT_THROW(TiPodDeviceInfoExtractor::ReadXMLFromChannel(failing), std::runtime_error);
}

// Cases b and c differ from a only in the letter case of the third argument and still count; e
// passes another name in that place and does not.
TEST(iPodDeviceChecker, AnswersFromTheDescription) {
  auto inquiry = std::make_shared<TScriptedInquiry>();
  auto log = std::make_shared<TRecordingDebugLog>();
  // Drive h gets a 252-code page list, which the log below reports as "its disk lists no
  // description".
  std::vector<uint8_t> many = {0, 0xC0, 0, 252};
  many.resize(4 + 252, 0xC2);
  const struct {
    const char* Drive;
    TScriptedInquiry::TPages Pages;
    bool IsiPod;
  } cases[] = {
      {"/media/a", TScriptedInquiry::PagesFor(iPodDescription(kGuid)), true},
      {"/media/b", TScriptedInquiry::PagesFor(iPodDescription(kGuid, "<integer>1</integer>", "FIREWIREGUID")),
       true},
      {"/media/c", TScriptedInquiry::PagesFor(iPodDescription(kGuid, "<integer>1</integer>", "firewireguid")),
       true},
      {"/media/d", TScriptedInquiry::PagesFor(iPodDescription("")), false},
      {"/media/e", TScriptedInquiry::PagesFor(iPodDescription(kGuid, "<integer>1</integer>", "SerialGuid")),
       false},
      {"/media/f", TScriptedInquiry::PagesFor("not a property list"), false},
      {"/media/g",
       TScriptedInquiry::PagesFor("<plist version=\"1.0\"><array><string>x</string></array></plist>"), false},
      {"/media/h", {{0xC0, many}}, false},
  };
  // All drives are registered on the one scripted inquiry before any is checked.
  for (const auto& c : cases) inquiry->Answer(c.Drive, c.Pages);
  for (const auto& c : cases)
    EXPECT_EQ(TiPodDeviceChecker::DiskIsiPod(c.Drive, inquiry, log), c.IsiPod) << c.Drive;

  // Each drive that is no iPod has one line saying why, however often it is checked.
  for (const auto& c : cases) TiPodDeviceChecker::DiskIsiPod(c.Drive, inquiry, log);
  // Read after every drive was checked twice; a count of exactly one line per rejected drive shows
  // a repeated check does not log again, and zero for the accepted drives shows they log no
  // rejection.
  const std::vector<std::string> lines = log->Lines();
  for (const auto& c : cases) {
    // rfind with position 0 is a starts-with test on each line.
    const std::string prefix = std::string("Drive ") + c.Drive + " is not taken for an iPod: ";
    const auto count = std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& ALine) { return ALine.rfind(prefix, 0) == 0; });
    EXPECT_EQ(count, c.IsiPod ? 0 : 1) << c.Drive;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Drive /media/d is not taken for an iPod: its description carries no FireWire GUID"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Drive /media/h is not taken for an iPod: its disk lists no description"),
            lines.end());
}

// Each test gets its own temporary folder, removed whole in TearDown; fDrive is a subfolder
// written without a trailing separator, so tests also try it with one.
class TiPodDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fBase = platform::Temp::CreateTempFolder("ipoddrive");
    fDrive = fBase + "IPOD";
    fs::create_directories(fDrive);
    fInquiry = std::make_shared<TScriptedInquiry>();
    fLog = std::make_shared<TRecordingDebugLog>();
  }
  void TearDown() override { fs::remove_all(fBase); }

  std::string fBase, fDrive;
  std::shared_ptr<TScriptedInquiry> fInquiry;
  std::shared_ptr<TRecordingDebugLog> fLog;
};

// Family 11 comes from the integer passed in; the serial number and the other values come from the
// description's fixed content.
TEST_F(TiPodDriveTest, DescriptionValues) {
  fInquiry->Answer(fDrive, TScriptedInquiry::PagesFor(iPodDescription(kGuid, "<integer>11</integer>")));
  TiPodDeviceInfo info(fDrive, fLog, fInquiry);
  EXPECT_EQ(info.GetFireWireGuid(), kGuid);
  EXPECT_EQ(info.GetFamilyId(), 11);
  EXPECT_EQ(info.GetDeviceValues("SERIALNUMBER"), "8K0000AAA");
  std::map<std::string, std::string> all;
  info.GetAllDeviceValues(all);
  EXPECT_EQ(all["SupportsSparseArtwork"], "-1");
  EXPECT_EQ(all["UpdaterFamilyID"], "25");
  // GetAllDeviceValues keeps only scalar values, so an array-valued key is absent rather than
  // empty.
  EXPECT_EQ(all.count("AudioCodecs"), 0u);  // not a scalar
  EXPECT_THROW(info.GetDeviceValues("NoSuchKey"), EListError);

  // The values are read once.
  const int asked = fInquiry->Inquiries();
  info.GetFireWireGuid();
  EXPECT_EQ(fInquiry->Inquiries(), asked);

  // Each non-integer family form yields -1; each uses its own drive path so the scripted inquiry
  // holds a separate answer for it.
  for (const char* family : {"<string>eleven</string>", "<string>11x</string>", "<real>1.5</real>"}) {
    const std::string drive = fDrive + "/" + family;
    fInquiry->Answer(drive, TScriptedInquiry::PagesFor(iPodDescription(kGuid, family)));
    EXPECT_EQ(TiPodDeviceInfo(drive, fLog, fInquiry).GetFamilyId(), -1) << family;
  }
}

// Failures are not kept: IsLoaded stays false after each throw, so the next getter asks the disk
// again and succeeds once a valid description is answered.
TEST_F(TiPodDriveTest, ValuesThatCannotBeReadAreAskedForAgain) {
  TiPodDeviceInfo info(fDrive, fLog, fInquiry);
  EXPECT_THROW(info.GetFireWireGuid(), EListError);  // the disk cannot be asked, no fallback file
  EXPECT_FALSE(info.IsLoaded());
  fInquiry->Answer(fDrive, TScriptedInquiry::PagesFor("garbage"));
  EXPECT_THROW(info.GetFireWireGuid(), EListError);
  EXPECT_EQ(fLog->Exceptions().size(), 1u);  // a description that does not parse is logged
  fInquiry->Answer(fDrive, TScriptedInquiry::PagesFor(iPodDescription(kGuid)));
  EXPECT_EQ(info.GetFireWireGuid(), kGuid);
  EXPECT_TRUE(info.IsLoaded());
}

// With no scripted answer the disk cannot be asked; the trailing "/" spelling of the same drive
// must not add a second log line.
TEST_F(TiPodDriveTest, ADiskThatCannotBeAskedIsReadFromItsSysInfoExtended) {
  // Nothing to ask and no file: no, with one log line for the drive however often it is checked.
  EXPECT_FALSE(TiPodDeviceChecker::DiskIsiPod(fDrive, fInquiry, fLog));
  EXPECT_FALSE(TiPodDeviceChecker::DiskIsiPod(fDrive + "/", fInquiry, fLog));
  ASSERT_EQ(fLog->Lines().size(), 1u);
  EXPECT_NE(fLog->Lines()[0].find("no SCSI disk"), std::string::npos) << fLog->Lines()[0];

  // The file as the drive's writer spelled it.
  WriteFile(fDrive + "/IPOD_CONTROL/device/SysInfoExtended",
            iPodDescription(kGuid, "<integer>132</integer>"));
  // The file's path is spelled in upper case while the description is not available from the disk,
  // so the check is answered from the file; the log stays at one line because an accepted drive
  // logs nothing.
  EXPECT_TRUE(TiPodDeviceChecker::DiskIsiPod(fDrive, fInquiry, fLog));
  TiPodDeviceInfo info(fDrive, fLog, fInquiry);
  EXPECT_EQ(info.GetFamilyId(), 132);
  EXPECT_EQ(fLog->Lines().size(), 1u);

  // Saved for a diagnostic look, replacing what the file held.
  const std::string saved = fBase + "description.xml";
  // The target is pre-filled with 10000 bytes, longer than the description, so a save that did not
  // replace the whole content would leave a tail and fail the comparison.
  WriteFile(saved, std::string(10000, 'x'));
  TiPodDeviceInfoExtractor::SaveDeviceInfoToFile(fDrive, saved, fInquiry, fLog);
  std::ifstream file(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
            iPodDescription(kGuid, "<integer>132</integer>"));
}

// Uses the real SG_IO inquiry; if Open fails it must give a reason, and either way the root must
// not be taken for an iPod.
TEST_F(TiPodDriveTest, TheMachinesRootIsNoiPod) {
  // The real pass-through: the root file system is no iPod, whether its disk can be asked or not.
  auto inquiry = std::make_shared<TSgIoInquiry>();
  EXPECT_FALSE(TiPodDeviceChecker::DiskIsiPod("/", inquiry, fLog));
  std::string reason;
  if (!inquiry->Open("/", reason)) {
    EXPECT_FALSE(reason.empty());
  }
}

TEST_F(TiPodDriveTest, PathsResolveWithoutRegardToCase) {
  WriteFile(fDrive + "/iPod_Control/Music/F00/AbCd.mp3", "music");
  WriteFile(fBase + "outside.txt", "secret");
  // link.txt is inside the drive but points to a file outside it.
  fs::create_symlink(fBase + "outside.txt", fDrive + "/iPod_Control/link.txt");
  TiPodFileSystem fileSystem(fDrive + "/");
  const std::string asked = fDrive + "/ipod_control/music/f00/ABCD.MP3";

  // Resolve maps each component to its on-disk spelling, so the upper-case request finds the
  // mixed-case file.
  EXPECT_EQ(fileSystem.Resolve(asked), fDrive + "/iPod_Control/Music/F00/AbCd.mp3");
  EXPECT_TRUE(fileSystem.FileExists(asked));
  EXPECT_TRUE(fileSystem.DirectoryExists(fDrive + "/IPOD_CONTROL/MUSIC/"));
  EXPECT_EQ(fileSystem.GetFileSize(asked), 5);
  const TiPodPathInfo info = fileSystem.GetPathInfo(asked);
  // The path info keeps the caller's spelling in Path but reports the on-disk spelling in Name.
  EXPECT_EQ(info.Path, asked);
  EXPECT_EQ(info.Name, "AbCd.mp3");
  std::unique_ptr<TStream> stream = fileSystem.CreateReadOnlyStream(asked);
  std::string bytes(5, '\0');
  stream->ReadBuffer(bytes.data(), 5);
  EXPECT_EQ(bytes, "music");

  // What names nothing keeps the rest as written.
  EXPECT_EQ(fileSystem.Resolve(fDrive + "/IPOD_CONTROL/Nope/x"), fDrive + "/iPod_Control/Nope/x");
  EXPECT_FALSE(fileSystem.FileExists(fDrive + "/ipod_control/music/f00/other.mp3"));

  // Nothing off the drive, however it is spelled.
  for (const std::string& path :
       {fDrive + "/iPod_Control/../../outside.txt", fDrive + "/IPOD_CONTROL/./link.txt",
        fDrive + "/ipod_control/LINK.TXT", fBase + "outside.txt"}) {
    EXPECT_FALSE(fileSystem.FileExists(path)) << path;
    EXPECT_THROW(fileSystem.CreateReadOnlyStream(path), ELyUnsafeDevicePath) << path;
  }
}

TEST_F(TiPodDriveTest, TheDiskOfAMountedDriveIsFoundThroughTheMountTableAndSysfs) {
  // A stand-in for /sys: a partition (8:17) whose disk is sdb, and a disk mounted whole (8:32).
  const std::string sys = fBase + "sys";
  fs::create_directories(sys + "/devices/usb/sdb/sdb1");
  fs::create_directories(sys + "/devices/usb/sdc");
  fs::create_directories(sys + "/dev/block");
  WriteFile(sys + "/devices/usb/sdb/uevent", "MAJOR=8\nMINOR=16\nDEVNAME=sdb\nDEVTYPE=disk\n");
  WriteFile(sys + "/devices/usb/sdb/sdb1/uevent", "MAJOR=8\nMINOR=17\nDEVNAME=sdb1\nDEVTYPE=partition\n");
  WriteFile(sys + "/devices/usb/sdb/sdb1/partition", "1\n");
  WriteFile(sys + "/devices/usb/sdc/uevent", "MAJOR=8\nMINOR=32\nDEVNAME=sdc\nDEVTYPE=disk\n");
  fs::create_directory_symlink("../../devices/usb/sdb/sdb1", sys + "/dev/block/8:17");
  fs::create_directory_symlink("../../devices/usb/sdc", sys + "/dev/block/8:32");
  const std::string mounts = fBase + "mountinfo";
  // Mount-table lines carry major:minor in the third field; the mount point escapes its space as
  // \040, while the lookup asks with a real space and a trailing "/".
  WriteFile(mounts,
            "22 1 0:21 / / rw,relatime - overlay overlay rw\n"
            "40 22 8:17 / /media/u/MY\\040IPOD rw,nosuid - vfat /dev/sdb1 rw\n"
            "41 22 8:32 / /media/u/WHOLE rw,nosuid - vfat /dev/sdc rw\n");
  TSgIoInquiry inquiry(mounts, sys);
  std::string reason;
  // 8:17 links to partition sdb1, whose parent folder is disk sdb, so the partition's disk is
  // answered; 8:32 is already a whole disk and is answered as itself.
  EXPECT_EQ(inquiry.FindDiskNode("/media/u/MY IPOD/", reason), "/dev/sdb");
  EXPECT_EQ(inquiry.FindDiskNode("/media/u/WHOLE", reason), "/dev/sdc");
  EXPECT_EQ(inquiry.FindDiskNode("/", reason), "");
  // The root is mounted from 0:21, which has no block link, and the reason names that number.
  EXPECT_NE(reason.find("0:21"), std::string::npos) << reason;
  EXPECT_EQ(inquiry.FindDiskNode("/media/u/GONE", reason), "");
  EXPECT_EQ(reason, "not in the mount table");
}

TEST_F(TiPodDriveTest, AHeldFilesystemLockMakesTheTryFailAtOnce) {
  // Native id 1 with no other collaborators; only the device's lock is exercised.
  TiPodLyDevice device(
      1, nullptr, nullptr,
      std::make_unique<TiPodDevice>(fDrive, fLog, TiPodPlatform{fInquiry, nullptr, nullptr}));
  ExpectTryLockFailsWhileHeldElsewhere(device);
}

TEST_F(TiPodDriveTest, TheLabelComesFromTheSystemsRecordOfTheDisk) {
  // A stand-in for the device manager's database, with the record of the test folder's disk.
  struct stat info {};
  ASSERT_EQ(::stat(fDrive.c_str(), &info), 0);
  const std::string udev = fBase + "udev";
  // The device manager keeps one record per block device named "b" plus major:minor, taken here
  // from the test folder's own device.
  const std::string record =
      udev + "/b" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  EXPECT_EQ(ReadVolumeLabel(fDrive, udev), "");  // no record
  WriteFile(record,
            "S:disk/by-label/"
            "Anna\\x27s\\x20iPod\nE:ID_FS_LABEL=Anna_s_iPod\nE:ID_FS_LABEL_ENC=Anna\\x27s\\x20iPod\n");
  // ID_FS_LABEL_ENC wins over ID_FS_LABEL and has its \x escapes decoded; without it ID_FS_LABEL
  // is used as is, and with neither, or for a path that cannot be looked up, the label is empty.
  EXPECT_EQ(ReadVolumeLabel(fDrive + "/", udev), "Anna's iPod");
  WriteFile(record, "E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=IPOD\n");
  EXPECT_EQ(ReadVolumeLabel(fDrive, udev), "IPOD");
  WriteFile(record, "E:ID_FS_TYPE=vfat\n");
  EXPECT_EQ(ReadVolumeLabel(fDrive, udev), "");
  EXPECT_EQ(ReadVolumeLabel(fBase + "gone", udev), "");
}

TEST_F(TiPodDriveTest, WhatTheDriveWatchReadIsNotAskedAgain) {
  // The description handed over serves the first look; the disk is not asked.
  fInquiry->Answer(fDrive, TScriptedInquiry::PagesFor(iPodDescription(kGuid, "<integer>7</integer>")));
  // The facts handed over carry a description with the default family and a name; the device
  // answers from them and must not ask the disk at all.
  TiPodLyDevice device(1, nullptr, nullptr,
                       std::make_unique<TiPodDevice>(fDrive, fLog, TiPodPlatform{fInquiry, nullptr, nullptr},
                                                     TiPodDriveFacts{iPodDescription(kGuid), "ANNA"}));
  EXPECT_EQ(device.GetNativeId(), kGuid);
  EXPECT_EQ(device.GetModel(), dmiPodClassic);  // family 11 as handed over, not 7 as the disk says now
  EXPECT_EQ(device.GetName(), "ANNA");
  EXPECT_EQ(fInquiry->Inquiries(), 0);

  // A copy that does not parse counts for nothing: the disk is asked.
  TiPodDeviceInfo info(fDrive, fLog, fInquiry, "garbage");
  EXPECT_EQ(info.GetFamilyId(), 7);
}

TEST(DriveSpaceMonitor, ReadsNeverWaitAndADiskThatStopsAnsweringBecomesUnknown) {
  std::mutex sync;
  std::condition_variable changed;
  int measured = 0;
  bool hang = false, release = false;
  // Counts every measurement; the third one throws, and while hang is set a call blocks until
  // release or ten seconds pass.
  auto probe = [&](const std::string& AFolder) {
    std::unique_lock lock(sync);
    EXPECT_EQ(AFolder, "/media/IPOD");
    ++measured;
    changed.notify_all();
    if (hang) changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    if (measured == 3) throw std::runtime_error("I/O error");
    return TDriveSpace{100, 40};
  };
  {
    TDriveSpaceMonitor monitor("/media/IPOD", probe);
    // MeasureNow runs on the caller's thread (call 1) and does not fill the reading that Read
    // returns, which stays unknown and idle until Read(true) starts a background measurement (call
    // 2).
    EXPECT_EQ(monitor.MeasureNow().Available, 40);
    TDriveSpaceMonitor::TReading reading = monitor.Read(false);
    EXPECT_FALSE(reading.Known);
    EXPECT_FALSE(reading.Measuring);
    EXPECT_TRUE(monitor.Read(true).Measuring);
    ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return !monitor.Read(false).Measuring; },
                                                std::chrono::seconds(10)));
    reading = monitor.Read(false);
    EXPECT_TRUE(reading.Known);
    EXPECT_EQ(reading.Space.Total, 100);
    EXPECT_EQ(reading.Space.Available, 40);

    // The disk stops answering: the figures stay while an answer may still come, then are unknown;
    // asking again while it hangs starts nothing more.
    {
      std::lock_guard lock(sync);
      hang = true;
    }
    // Call 3 now blocks; the last figures stay known until the monitor gives up waiting, then read
    // as unknown.
    EXPECT_TRUE(monitor.Read(true).Known);
    ASSERT_TRUE(
        platform::MainThread::WaitUntil([&] { return !monitor.Read(true).Known; }, std::chrono::seconds(10)));
    EXPECT_TRUE(monitor.Read(true).Measuring);
    {
      std::lock_guard lock(sync);
      // Still 3 after repeated Read(true) calls while blocked: no second measurement was started
      // beside the hanging one.
      EXPECT_EQ(measured, 3);
      release = true;
      changed.notify_all();
    }
    // The failed answer leaves nothing known.
    ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return !monitor.Read(false).Measuring; },
                                                std::chrono::seconds(10)));
    EXPECT_FALSE(monitor.Read(false).Known);
    // The monitor goes while a measurement is under way: its thread ends on its own.
    monitor.Read(true);
  }
  std::unique_lock lock(sync);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return measured == 4; }));
}
