// Ejecting a drive through the system's disk service, played by a fake on a private bus.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/drives/RemovableDriveTools.h"
#include "platform/TempFiles.h"
#include "support/PrivateBus.h"

namespace fs = std::filesystem;

namespace {

// The fallback handler registered at this path receives calls for every object below it; names of
// blocks and drives are taken as the rest of the path after these prefixes.
constexpr char kRoot[] = "/org/freedesktop/UDisks2";
constexpr char kBlockPrefix[] = "/org/freedesktop/UDisks2/block_devices/";
constexpr char kDrivePrefix[] = "/org/freedesktop/UDisks2/drives/";

// Serves the objects of the disk service that an ejection looks at: block devices with their
// device numbers, drives and mounted file systems; records every unmount and eject.
class TFakeUDisks2 {
 public:
  // DeviceNumber is what an ejection matches against the drive's device number; an empty Drive is
  // sent as the object path "/"; Busy makes Unmount answer DeviceBusy and leave the mount points
  // as they were.
  struct TBlock {
    uint64_t DeviceNumber;
    std::string Drive;  // name under drives/, empty: none
    bool HasFilesystem;
    std::vector<std::string> MountPoints;
    bool Busy = false;
  };
  // Sent as the Drive interface's properties; with Ejectable false and CanPowerOff true the
  // ejection calls PowerOff instead of Eject.
  struct TDrive {
    bool Ejectable;
    bool CanPowerOff;
  };

  // Connects as a client to the private bus, registers Handle for every object under kRoot and
  // takes the service name; fReady holds only if all three steps succeed, and each is tried only
  // after the one before succeeded.
  TFakeUDisks2(const std::string& AAddress, std::map<std::string, TBlock> ABlocks,
               std::map<std::string, TDrive> ADrives)
      : fBlocks(std::move(ABlocks)), fDrives(std::move(ADrives)) {
    sd_bus_new(&fBus);
    sd_bus_set_address(fBus, AAddress.c_str());
    sd_bus_set_bus_client(fBus, 1);
    fReady = sd_bus_start(fBus) >= 0 && sd_bus_add_fallback(fBus, nullptr, kRoot, Handle, this) >= 0 &&
             sd_bus_request_name(fBus, "org.freedesktop.UDisks2", 0) >= 0;
    // Drains every pending message, then waits at most 20 ms (sd-bus counts microseconds), so the
    // destructor's fStop is seen soon after it is set.
    fThread = std::thread([this] {
      while (!fStop) {
        while (sd_bus_process(fBus, nullptr) > 0) {
        }
        sd_bus_wait(fBus, 20'000);
      }
    });
  }
  // The thread is joined before the bus is closed because the thread still uses fBus until it
  // ends.
  ~TFakeUDisks2() {
    fStop = true;
    fThread.join();
    sd_bus_flush_close_unref(fBus);
  }
  bool Ready() const { return fReady; }
  std::vector<std::string> Calls() {
    std::lock_guard lock(fMutex);
    return fCalls;
  }

 private:
  // Runs on the fake's own thread; fMutex keeps fBlocks and fCalls consistent with Calls() read
  // from the test thread.
  static int Handle(sd_bus_message* AMessage, void* AUserData, sd_bus_error* AError) {
    auto* self = static_cast<TFakeUDisks2*>(AUserData);
    const std::string path = sd_bus_message_get_path(AMessage);
    const std::string member = sd_bus_message_get_member(AMessage) ? sd_bus_message_get_member(AMessage) : "";
    std::lock_guard lock(self->fMutex);
    if (path == kRoot && member == "GetManagedObjects") return self->ReplyObjects(AMessage);
    if (path.rfind(kBlockPrefix, 0) == 0 && member == "Unmount") {
      // sizeof counts the terminating NUL, hence the -1:
      // "/org/freedesktop/UDisks2/block_devices/sdb1" yields "sdb1".
      TBlock& block = self->fBlocks.at(path.substr(sizeof kBlockPrefix - 1));
      // A refused unmount records no call, so a test can see the disk was left untouched.
      if (block.Busy)
        return sd_bus_error_set(AError, "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
      block.MountPoints.clear();
      self->fCalls.push_back("Unmount " + path.substr(sizeof kBlockPrefix - 1));
      return sd_bus_reply_method_return(AMessage, "");
    }
    // Recorded as, for example, "Eject ipod", whatever the drive's flags say.
    if (path.rfind(kDrivePrefix, 0) == 0 && (member == "Eject" || member == "PowerOff")) {
      self->fCalls.push_back(member + " " + path.substr(sizeof kDrivePrefix - 1));
      return sd_bus_reply_method_return(AMessage, "");
    }
    // Returning 0 leaves the message unhandled.
    return 0;  // not ours: the bus answers that the method is unknown
  }

  // Builds the a{oa{sa{sv}}} reply: each block with its Block interface and, if it has one, a
  // Filesystem interface, then each drive. r keeps the first negative result: every later step is
  // skipped, and that error is returned.
  int ReplyObjects(sd_bus_message* ACall) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(ACall, &reply);
    r = r < 0 ? r : sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
    for (const auto& [name, block] : fBlocks) {
      const std::string path = kBlockPrefix + name;
      const std::string drive = block.Drive.empty() ? "/" : kDrivePrefix + block.Drive;
      r = r < 0 ? r : sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}");
      r = r < 0 ? r : sd_bus_message_append(reply, "o", path.c_str());
      r = r < 0 ? r : sd_bus_message_open_container(reply, 'a', "{sa{sv}}");
      r = r < 0 ? r : sd_bus_message_open_container(reply, 'e', "sa{sv}");
      // The Block interface in one call: three properties, Device as an empty byte array,
      // DeviceNumber as a 64-bit number, Drive as an object path.
      r = r < 0
              ? r
              : sd_bus_message_append(reply, "sa{sv}", "org.freedesktop.UDisks2.Block", 3, "Device", "ay", 0,
                                      "DeviceNumber", "t", block.DeviceNumber, "Drive", "o", drive.c_str());
      r = r < 0 ? r : sd_bus_message_close_container(reply);
      if (block.HasFilesystem) {
        r = r < 0 ? r : sd_bus_message_open_container(reply, 'e', "sa{sv}");
        r = r < 0 ? r : sd_bus_message_append(reply, "s", "org.freedesktop.UDisks2.Filesystem");
        r = r < 0 ? r : sd_bus_message_open_container(reply, 'a', "{sv}");
        r = r < 0 ? r : sd_bus_message_open_container(reply, 'e', "sv");
        r = r < 0 ? r : sd_bus_message_append(reply, "s", "MountPoints");
        r = r < 0 ? r : sd_bus_message_open_container(reply, 'v', "aay");
        r = r < 0 ? r : sd_bus_message_open_container(reply, 'a', "ay");
        for (const std::string& point : block.MountPoints)
          r = r < 0 ? r : sd_bus_message_append_array(reply, 'y', point.c_str(), point.size() + 1);
        // Five closes match the five containers opened above: the ay array, the variant, the sv
        // entry, the {sv} array and the sa{sv} entry.
        for (int i = 0; i < 5; ++i) r = r < 0 ? r : sd_bus_message_close_container(reply);
      }
      // Closes the object's interface array, then its dictionary entry.
      r = r < 0 ? r : sd_bus_message_close_container(reply);
      r = r < 0 ? r : sd_bus_message_close_container(reply);
    }
    for (const auto& [name, drive] : fDrives) {
      const std::string path = kDrivePrefix + name;
      r = r < 0 ? r : sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}");
      r = r < 0 ? r : sd_bus_message_append(reply, "o", path.c_str());
      // One interface with three properties; Model is always "iPod".
      r = r < 0 ? r
                : sd_bus_message_append(reply, "a{sa{sv}}", 1, "org.freedesktop.UDisks2.Drive", 3, "Model",
                                        "s", "iPod", "Ejectable", "b", drive.Ejectable ? 1 : 0, "CanPowerOff",
                                        "b", drive.CanPowerOff ? 1 : 0);
      r = r < 0 ? r : sd_bus_message_close_container(reply);
    }
    r = r < 0 ? r : sd_bus_message_close_container(reply);
    // A null bus sends the reply on the bus the message belongs to.
    r = r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  std::map<std::string, TBlock> fBlocks;
  std::map<std::string, TDrive> fDrives;
  bool fReady = false;
  sd_bus* fBus = nullptr;
  std::atomic<bool> fStop{false};
  std::mutex fMutex;
  // Unmount, Eject and PowerOff calls in the order they were handled.
  std::vector<std::string> fCalls;
  std::thread fThread;
};

// SetUp points the system bus address at the private bus, so the code under test finds the fake
// there, and uses the test folder's st_dev as the device number of sdb1, so ejecting that folder
// means ejecting disk "ipod".
class TEjectRemovableDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fBus.Ready()) << "dbus-daemon could not be started";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", fBus.Address().c_str(), 1);
    fFolder = platform::Temp::CreateTempFolder("eject");
    struct stat info {};
    ASSERT_EQ(::stat(fFolder.c_str(), &info), 0);
    fDeviceNumber = info.st_dev;
  }
  void TearDown() override {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    fs::remove_all(fFolder);
  }

  // The test folder's file system is the first partition of disk "ipod"; the second one and
  // another disk's partition are mounted too.
  std::map<std::string, TFakeUDisks2::TBlock> Blocks(bool ABusy = false) {
    // The offsets only keep the other device numbers apart from the folder's. sdb has no file
    // system, so it is never unmounted; sdc1 belongs to another drive.
    return {{"sdb", {fDeviceNumber + 1000, "ipod", false, {}}},
            {"sdb1", {fDeviceNumber, "ipod", true, {"/media/u/IPOD"}, ABusy}},
            {"sdb2", {fDeviceNumber + 1002, "ipod", true, {"/media/u/IPOD2"}}},
            {"sdc1", {fDeviceNumber + 2000, "stick", true, {"/media/u/STICK"}}}};
  }

  TPrivateBus fBus;
  std::string fFolder;
  uint64_t fDeviceNumber = 0;
};

}  // namespace

// Every mounted file system of the folder's disk is unmounted (sdb1, sdb2 but not sdc1) before the
// disk itself is ejected.
TEST_F(TEjectRemovableDriveTest, UnmountsEveryFileSystemOfTheDiskThenEjectsIt) {
  TFakeUDisks2 udisks(fBus.Address(), Blocks(), {{"ipod", {true, true}}, {"stick", {true, true}}});
  ASSERT_TRUE(udisks.Ready());
  TEjectRemovableDrive().Eject(fFolder);
  EXPECT_EQ(udisks.Calls(), (std::vector<std::string>{"Unmount sdb1", "Unmount sdb2", "Eject ipod"}));
}

TEST_F(TEjectRemovableDriveTest, ADiskThatCannotBeEjectedIsPoweredOff) {
  TFakeUDisks2 udisks(fBus.Address(), Blocks(), {{"ipod", {false, true}}});
  ASSERT_TRUE(udisks.Ready());
  TEjectRemovableDrive::Execute(fFolder);
  EXPECT_EQ(udisks.Calls(), (std::vector<std::string>{"Unmount sdb1", "Unmount sdb2", "PowerOff ipod"}));
}

// sdb1 is busy, so the first unmount is refused; the error's text carries the service's error name
// and message and the numeric code twice.
TEST_F(TEjectRemovableDriveTest, ARefusalIsReportedWithTheServicesReason) {
  TFakeUDisks2 udisks(fBus.Address(), Blocks(true), {{"ipod", {true, true}}});
  ASSERT_TRUE(udisks.Ready());
  try {
    TEjectRemovableDrive().Eject(fFolder);
    FAIL() << "the busy file system was ejected";
  } catch (const EEjectRequestFailure& E) {
    const uint32_t code = E.Result();
    EXPECT_NE(code, 0u);
    EXPECT_EQ(E.LastErrorCode(), code);
    EXPECT_EQ(E.VetoType(), 0u);
    EXPECT_EQ(EjectFailureCauseOf(E), TEjectFailureCause::InUse);
    EXPECT_EQ(std::string(E.what()),
              "[TEjectRemovableDrive.RequestEjection]: Eject request failed. Return=" + std::to_string(code) +
                  " Veto=0 \"org.freedesktop.UDisks2.Error.DeviceBusy\" (target is busy " +
                  std::to_string(code) + ")");
  }
  // No unmount was recorded, and no eject followed the refusal.
  EXPECT_TRUE(udisks.Calls().empty());  // the disk stays in
}

TEST_F(TEjectRemovableDriveTest, AnUnknownDriveOrNoServiceFails) {
  {
    // The only block's device number differs from the folder's, so no block matches it.
    TFakeUDisks2 udisks(fBus.Address(), {{"sdc1", {fDeviceNumber + 2000, "stick", true, {"/x"}}}},
                        {{"stick", {true, true}}});
    ASSERT_TRUE(udisks.Ready());
    try {
      TEjectRemovableDrive().Eject(fFolder);
      FAIL() << "a drive the service does not know was ejected";
    } catch (const EEjectableDeviceNotFound& E) {
      EXPECT_STREQ(E.what(), "Matching device not found.");
      EXPECT_EQ(EjectFailureCauseOf(E), TEjectFailureCause::DiskNotKnown);
    }
    EXPECT_TRUE(udisks.Calls().empty());
  }
  // Nobody serves the disk service on the bus.
  try {
    TEjectRemovableDrive().Eject(fFolder);
    FAIL() << "ejected without a disk service";
  } catch (const EEjectRequestFailure& E) {
    EXPECT_EQ(E.VetoName(), "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_NE(E.Result(), 0u);
    EXPECT_EQ(E.Cause(), TEjectFailureCause::NoDiskService);
  }
  // No system bus at all.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + fFolder + "no-bus").c_str(), 1);
  // The address set just above names a socket path that does not exist, so the connection to the
  // bus itself fails.
  try {
    TEjectRemovableDrive().Eject(fFolder);
    FAIL() << "ejected without a bus";
  } catch (const EEjectRequestFailure& E) {
    EXPECT_EQ(EjectFailureCauseOf(E), TEjectFailureCause::NoSystemBus);
    EXPECT_NE(E.ErrorMessage().find("system message bus"), std::string::npos) << E.ErrorMessage();
  }
  // The drive itself cannot be looked at.
  try {
    // A path that does not exist: this failure has none of the named causes.
    TEjectRemovableDrive().Eject(fFolder + "gone");
    FAIL() << "ejected a drive that is not there";
  } catch (const std::exception& E) {
    EXPECT_EQ(EjectFailureCauseOf(E), TEjectFailureCause::Other);
  }
}
