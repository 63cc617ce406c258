// The device page: name, capacity and properties of the device shown, the device commands
// per kind of device, and their failures.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "device/drives/RemovableDriveTools.h"
#include "device/ipod/iPodInquiryFake.h"
#include "device/ipod/iPodLyDevice.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/views/Form_Device.h"

namespace {

// Tests the device page form with a fake device whose capacity, eject and backup answers are plain
// fields the test sets. A test shows the device through SetCurrentDeviceData, then reads back the
// name label, the capacity bar, the properties model and the buttons. Eject and backup refresh run
// away from the window thread, so a test arms NoteBox before clicking, which answers the coming
// message box and records its text. The test then polls with QTest::qWaitFor until the page
// reports the work has ended. Gate-based watches hold a worker thread mid-call while checking that
// a call posted to the main thread still runs, and kGb (2^30 bytes) keeps sizes in whole
// gigabytes.
constexpr int64_t kGb = 1024LL * 1024 * 1024;

// Fake device whose sizes and supported commands are plain fields. By default it has 16 GB total,
// 4 GB free, and offers neither eject nor backup.
class TPageDevice : public TFakeLyDevice {
 public:
  using TFakeLyDevice::TFakeLyDevice;
  int64_t GetTotalDiskSpace() override { return Total; }
  int64_t GetAvailableDiskSpace() override { return Available; }
  bool SupportsEject() override { return Ejectable; }
  bool SupportsBackup() override { return Backup; }
  // On the page's ejection thread.
  void Eject() override {
    // Counted before the hook and the failure, so a failed ejection still counts as one attempt.
    // It is atomic because the ejection thread bumps it while the test thread reads it.
    ++Ejects;
    // Lets a test block the ejection thread, for example at a gate, while it checks that the
    // window still answers.
    if (EjectHook) EjectHook();
    if (EjectFails) EjectError();
  }
  std::function<void()> EjectHook;
  // The default failure is a busy-target refusal, which the page shows as its general eject
  // warning.
  std::function<void()> EjectError = [] {
    throw EEjectRequestFailure(16, "RequestEjection", "TEjectRemovableDrive",
                               "org.freedesktop.UDisks2.Error.DeviceBusy", 0, "target is busy");
  };
  bool RefreshBackup(const std::shared_ptr<ILyProgress>& AProgress) override {
    // Reads the atomic flag that the main-thread re-initialise callback sets, which proves the
    // callback ran before this refresh.
    RefreshedAfterReInit = ReInitialized.load();
    RefreshedOffMainThread = QThread::currentThread() != qApp->thread();
    AProgress->SetCurrentItem("");
    return RefreshResult;
  }
  // With 16 GB total and 4 GB free, the bar is expected to show 12 GB of content.
  int64_t Total = 16 * kGb, Available = 4 * kGb;
  bool Ejectable = false, Backup = false, EjectFails = false, RefreshResult = true;
  std::atomic<int> Ejects{0};
  std::atomic<bool> ReInitialized{false};
  bool RefreshedAfterReInit = false, RefreshedOffMainThread = false;
};

class DevicePage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value with markup, a whole-number FS key and a non-numeric fs key. They check plain
    // display, byte formatting, and that "12x" stays as typed text.
    fDevice.SetDeviceInfo({{"DeviceName", "<b>Phone</b>"}, {"FSTotalBytes", "2048"}, {"fsFree", "12x"}});
    fPage.resize(895, 600);
  }
  // Eject Device, and the wait until the ejection has ended (and its box, if any, was answered).
  void EjectAndWait() {
    fPage.Button_Eject->click();
    // Fails after five seconds instead of hanging if the ejection never ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fPage.Ejecting(); }, 5000));
  }
  // Answers the next message box with its text; a progress window before it, whose events run
  // while its work does, is passed by.
  QPointer<QTimer> NoteBox() {
    // A QPointer goes null if the timer is destroyed first, so the caller's later delete of it is
    // harmless either way.
    return OnNextModalOf<QMessageBox>([this](QMessageBox* ABox) {
      fBoxText = ABox->text().toStdString();
      ABox->close();
    });
  }

  TDataModule_Shared fShared;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  // A name containing markup checks that the label shows it literally rather than rendering it.
  TPageDevice fDevice{"udid-1", "Kim's <i>Phone</i>"};
  TTreeViewItemLyDeviceData fNode{&fDevice};
  TForm_Device fPage{nullptr, fLog, nullptr, nullptr};
  std::string fBoxText;
};

TEST_F(DevicePage, ShowsNameCapacityAndPropertiesAsPlainText) {
  fDevice.Total = 16 * kGb;
  fDevice.Available = 4 * kGb;
  fPage.SetCurrentDeviceData(&fNode);
  EXPECT_EQ(fPage.Label_DeviceName->text().toStdString(), "Kim's <i>Phone</i>");
  EXPECT_EQ(fPage.Label_DeviceName->textFormat(), Qt::PlainText);
  // Sizes are shown in GB: capacity is 16.0, and content is 16 - 4 = 12.0.
  EXPECT_DOUBLE_EQ(fPage.AdvSmoothCapacityBar_Device->Capacity(), 16.0);
  EXPECT_DOUBLE_EQ(fPage.AdvSmoothCapacityBar_Device->Content(), 12.0);
  EXPECT_EQ(fPage.AdvSmoothCapacityBar_Device->FreeText().toStdString(), "Free: 4.00 GB");
  // One row for each of the three properties given in SetUp.
  ASSERT_EQ(fPage.PropertiesModel()->rowCount(), 3);
  std::map<std::string, std::string> shown;
  for (int row = 0; row < 3; ++row)
    shown[fPage.PropertiesModel()->index(row, 0).data().toString().toStdString()] =
        fPage.PropertiesModel()->index(row, 1).data().toString().toStdString();
  EXPECT_EQ(shown["DeviceName"], "<b>Phone</b>");
  EXPECT_EQ(shown["FSTotalBytes"], TForm_Base::GetByteCountAsDisplayString(2048));
  EXPECT_EQ(shown["fsFree"], "12x");
  SaveScreenshot(&fPage, "device_page");

  // More available than total (a device reporting oddly) shows nothing used.
  fDevice.Available = 20 * kGb;
  // With 20 GB available against 16 GB total, used space would be -4 GB; the bar clamps it to 0.
  fPage.SetCurrentDeviceData(&fNode);
  EXPECT_DOUBLE_EQ(fPage.AdvSmoothCapacityBar_Device->Content(), 0.0);

  // Clearing must empty the labels and properties, disable refresh, and drop the device pointer.
  fPage.ClearData();
  EXPECT_TRUE(fPage.Label_DeviceName->text().isEmpty());
  EXPECT_EQ(fPage.PropertiesModel()->rowCount(), 0);
  EXPECT_FALSE(fPage.Button_RefreshBackup->isEnabled());
  EXPECT_EQ(fPage.GetDevice(), nullptr);
}

TEST(DevicePageProperties, FsKeysWithWholeNumbersShowAsByteCounts) {
  struct TCase {
    const char* Key;
    const char* Value;
    bool AsBytes;
  };
  // Keys count when they start with "fs" in any case ("FSTotalBytes", "fsblocksize", "Fs"), but
  // not "F" or "TotalBytes". The value must be a whole number that fits in int64. INT64_MAX
  // passes, while a 20-digit value, "12 MB" and the empty string stay as text.
  const TCase cases[] = {{"FSTotalBytes", "1048576", true},
                         {"fsblocksize", "4096", true},
                         {"Fs", "9223372036854775807", true},
                         {"FSTotalBytes", "12 MB", false},
                         {"FSTotalBytes", "", false},
                         {"FSTotalBytes", "99999999999999999999", false},
                         {"F", "10", false},
                         {"TotalBytes", "1048576", false}};
  for (const TCase& c : cases) {
    const std::string expected =
        c.AsBytes ? TForm_Base::GetByteCountAsDisplayString(std::stoll(c.Value)) : std::string(c.Value);
    EXPECT_EQ(TForm_Device::PropertyText(c.Key, c.Value), expected) << c.Key << "=" << c.Value;
  }
}

TEST_F(DevicePage, EjectAndRefreshShowPerKindOfDevice) {
  struct TCase {
    bool Ejectable, Backup;
  };
  // Tries neither feature, eject only, and backup only. Each button must be shown and enabled
  // exactly when its feature is supported.
  for (const TCase c : {TCase{false, false}, TCase{true, false}, TCase{false, true}}) {
    fDevice.Ejectable = c.Ejectable;
    fDevice.Backup = c.Backup;
    fPage.SetCurrentDeviceData(&fNode);
    EXPECT_EQ(fPage.Button_Eject->isVisibleTo(&fPage), c.Ejectable);
    EXPECT_EQ(fPage.Button_Eject->isEnabled(), c.Ejectable);
    EXPECT_EQ(fPage.Button_RefreshBackup->isVisibleTo(&fPage), c.Backup);
    EXPECT_EQ(fPage.Button_RefreshBackup->isEnabled(), c.Backup);
  }
  fDevice.Ejectable = false;
  // Calling the handler directly goes around the hidden button, so this checks that the handler
  // itself refuses a device that cannot eject.
  fPage.Button_EjectClick();  // not offered: nothing happens
  EXPECT_EQ(fDevice.Ejects, 0);
}

TEST_F(DevicePage, EjectFailureWarnsAndKeepsThePage) {
  fDevice.Ejectable = true;
  fPage.SetCurrentDeviceData(&fNode);
  // A successful ejection first, which raises no box.
  EjectAndWait();
  EXPECT_EQ(fDevice.Ejects, 1);
  fDevice.EjectFails = true;
  QPointer<QTimer> box = NoteBox();
  EjectAndWait();
  // Removes the armed answer so that it cannot close some later box.
  delete box;
  EXPECT_EQ(fBoxText, TForm_Device::kEjectWarning);
  // A failed ejection keeps the same device shown and makes eject clickable again.
  EXPECT_EQ(fPage.CurrentDeviceData(), &fNode);
  EXPECT_TRUE(fPage.Button_Eject->isEnabled());

  // The box says the cause; "still in use" only when a file system is. The disk service's
  // refusals are outcomes, logged in one line with the reason; anything else is a fault,
  // logged with its report.
  auto refusal = [](const char* AVeto, const char* AMessage) {
    return
        [=] { throw EEjectRequestFailure(5, "RequestEjection", "TEjectRemovableDrive", AVeto, 0, AMessage); };
  };
  struct TCase {
    std::function<void()> Error;
    std::string Text;
    bool Report;
  };
  // Each case pairs a thrown cause with the expected box text. Report says whether the failure is
  // logged as an exception report (true) or as a single line (false). Refusal messages are
  // appended to the general warning with a closing period.
  const TCase cases[] = {
      {[] {
         throw EEjectRequestFailure(2, "RequestEjection", "TEjectRemovableDrive", "", 0, "no bus",
                                    TEjectFailureCause::NoSystemBus);
       },
       TForm_Device::kEjectNoBusWarning, false},
      {refusal("org.freedesktop.DBus.Error.ServiceUnknown", "The name is not activatable"),
       TForm_Device::kEjectNoServiceWarning, false},
      {refusal("org.freedesktop.DBus.Error.NameHasNoOwner", "no owner"), TForm_Device::kEjectNoServiceWarning,
       false},
      {[] { throw EEjectableDeviceNotFound(); }, TForm_Device::kEjectUnknownDiskWarning, false},
      {refusal("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized to perform operation"),
       std::string(TForm_Device::kEjectOtherWarning) + "Not authorized to perform operation.", false},
      {[] { throw std::runtime_error("Cannot look at /media/IPOD: No such file or directory"); },
       std::string(TForm_Device::kEjectOtherWarning) +
           "Cannot look at /media/IPOD: No such file or directory.",
       true},
  };
  for (const TCase& c : cases) {
    fDevice.EjectError = c.Error;
    fBoxText.clear();
    // Counts taken before each case, so that each case checks only what it added to the log.
    const std::size_t lines = fLog->Lines().size(), reports = fLog->Exceptions().size();
    QPointer<QTimer> next = NoteBox();
    EjectAndWait();
    delete next;
    EXPECT_EQ(fBoxText, c.Text);
    EXPECT_EQ(fLog->Exceptions().size(), reports + (c.Report ? 1 : 0)) << c.Text;
    EXPECT_EQ(fLog->Lines().size(), lines + (c.Report ? 0 : 1)) << c.Text;
  }
  // The last case to write a line is the authorisation refusal, since the runtime_error case
  // writes a report instead. So this line carries that refusal's reason.
  const std::string line = fLog->Lines().back();
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(line.rfind("Eject of Kim's <i>Phone</i> refused: ", 0), 0u) << line;
  EXPECT_NE(line.find("Not authorized to perform operation"), std::string::npos) << line;
}

// Ejecting waits on the disk service (an unmount flushes what a slow disk still holds), and on a
// disk that stopped answering even the look at its mount point: never in the window.
TEST_F(DevicePage, EjectRunsWithoutHoldingTheWindow) {
  TDiskGate gate;
  fDevice.Ejectable = true;
  fDevice.EjectFails = true;
  // The hook holds the ejection thread at the gate inside Eject until the watch releases it.
  fDevice.EjectHook = [&] { gate.Hold(); };
  fPage.SetCurrentDeviceData(&fNode);
  TWindowWatch watch(gate);
  QPointer<QTimer> box = NoteBox();
  fPage.Button_Eject->click();
  // The click returns while the ejection is still held, which shows it is not running on the
  // window thread.
  EXPECT_TRUE(fPage.Ejecting());
  EXPECT_FALSE(fPage.Button_Eject->isEnabled());
  // Shown again while it runs: still no second ejection.
  fPage.SetCurrentDeviceData(&fNode);
  EXPECT_FALSE(fPage.Button_Eject->isEnabled());
  watch.Join();
  EXPECT_TRUE(watch.Answered());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fPage.Ejecting() && !fBoxText.empty(); }, 5000));
  delete box;
  EXPECT_EQ(fBoxText, TForm_Device::kEjectWarning);
  EXPECT_EQ(fDevice.Ejects, 1);
  EXPECT_TRUE(fPage.Button_Eject->isEnabled());
  // The busy refusal is an outcome, logged as a line, so no exception report appears.
  EXPECT_TRUE(fLog->Exceptions().empty());
}

TEST_F(DevicePage, RefreshReInitialisesFirstThenBacksUpOffTheMainThread) {
  fDevice.Backup = true;
  fPage.SetCurrentDeviceData(&fNode);
  int reinits = 0;
  // Asserted to run on the main thread. The flag it sets is what RefreshBackup reads to prove the
  // ordering.
  fPage.OnDeviceReInitializeNeeded = [&](QObject*, TLyDevice* ADevice) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    EXPECT_EQ(ADevice, &fDevice);
    ++reinits;
    fDevice.ReInitialized = true;
  };
  fPage.Button_RefreshBackup->click();
  // Checked with no wait, so the click returns only once the refresh has finished.
  EXPECT_EQ(reinits, 1);
  EXPECT_TRUE(fDevice.RefreshedAfterReInit);
  EXPECT_TRUE(fDevice.RefreshedOffMainThread);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // the progress window is gone

  // A failed refresh raises the backup warning, and re-initialisation still runs first, bringing
  // the count to 2.
  fDevice.RefreshResult = false;
  QPointer<QTimer> box = NoteBox();
  fPage.Button_RefreshBackupClick();
  delete box;
  EXPECT_EQ(fBoxText, TForm_Device::kBackupWarning);
  EXPECT_EQ(reinits, 2);
}

// A drive's space measurement that waits at the gate; then it answers, or fails.
class TSpaceGate : public TDiskGate {
 public:
  // Blocks at the gate, then either throws or answers 16 GB total and 4 GB free.
  TDriveSpace Probe(const std::string&) {
    Hold();
    if (Fails) throw std::runtime_error("I/O error");
    return {16 * kGb, 4 * kGb};
  }
  std::atomic<bool> Fails{false};
};

TEST(DevicePageOfADisk, ADiskThatDoesNotAnswerNeverHoldsTheWindow) {
  // A temporary folder stands as the drive's mount point and is removed at the end.
  const std::string drive = platform::Temp::CreateTempFolder("hungdisk");
  auto gate = std::make_shared<TSpaceGate>();
  // The space probe is routed through the gate, so measuring hangs until the watch lets it go.
  TiPodPlatform platform{std::make_shared<TScriptedInquiry>(), nullptr,
                         [gate](const std::string& AFolder) { return gate->Probe(AFolder); }};
  // Recognised as the drive watch hands it over: its description and label already read.
  TiPodLyDevice device(
      1, nullptr, nullptr,
      std::make_unique<TiPodDevice>(drive, nullptr, platform,
                                    TiPodDriveFacts{iPodDescription("000A27001A2B3C4D"), "ANNA"}));
  TTreeViewItemLyDeviceData node{&device};
  TForm_Device page{nullptr, std::make_shared<TRecordingDebugLog>(), nullptr, nullptr};

  // While the disk hangs, a call posted to the main thread still runs.
  TWindowWatch watch(*gate);
  // Returns while the probe is held. Name and properties come from the facts already read, and
  // capacity shows as unknown.
  page.SetCurrentDeviceData(&node);
  EXPECT_EQ(page.Label_DeviceName->text().toStdString(), "ANNA");
  EXPECT_EQ(page.PropertiesModel()->rowCount(), 6);
  EXPECT_EQ(page.AdvSmoothCapacityBar_Device->CapacityText().toStdString(), "Capacity: unknown");
  EXPECT_EQ(page.AdvSmoothCapacityBar_Device->FreeText().toStdString(), "Free: unknown");
  watch.Join();
  EXPECT_TRUE(watch.Answered());

  // The answer shows when it arrives.
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.AdvSmoothCapacityBar_Device->Known(); }, 10000));
  EXPECT_DOUBLE_EQ(page.AdvSmoothCapacityBar_Device->Capacity(), 16.0);
  EXPECT_DOUBLE_EQ(page.AdvSmoothCapacityBar_Device->Content(), 12.0);

  // A disk that fails to answer shows "unknown" again.
  gate->Fails = true;
  page.SetCurrentDeviceData(&node);
  EXPECT_TRUE(gate->WaitEntered(2));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page.AdvSmoothCapacityBar_Device->Known(); }, 10000));
  EXPECT_EQ(page.AdvSmoothCapacityBar_Device->ContentText().toStdString(), "Content: unknown");
  // Cleared before the folder is removed, so the page no longer points at the device.
  page.ClearData();
  std::filesystem::remove_all(drive);
}

}  // namespace
