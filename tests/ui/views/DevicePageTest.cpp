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

#include "device/ipod/iPodInquiryFake.h"
#include "device/ipod/iPodLyDevice.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"

#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "ui/framework/DataModuleShared.h"
#include "device/drives/RemovableDriveTools.h"
#include "ui/views/Form_Device.h"
#include "ui/UiTestSupport.h"

namespace {

constexpr int64_t kGb = 1024LL * 1024 * 1024;

class TPageDevice : public TFakeLyDevice {
 public:
  using TFakeLyDevice::TFakeLyDevice;
  int64_t GetTotalDiskSpace() override { return Total; }
  int64_t GetAvailableDiskSpace() override { return Available; }
  bool SupportsEject() override { return Ejectable; }
  bool SupportsBackup() override { return Backup; }
  void Eject() override {
    ++Ejects;
    if (EjectFails) EjectError();
  }
  std::function<void()> EjectError = [] { throw EEjectRequestFailure(16, "RequestEjection", "TEjectRemovableDrive",
                                                                     "org.freedesktop.UDisks2.Error.DeviceBusy", 0,
                                                                     "target is busy"); };
  bool RefreshBackup(const std::shared_ptr<ILyProgress>& AProgress) override {
    RefreshedAfterReInit = ReInitialized.load();
    RefreshedOffMainThread = QThread::currentThread() != qApp->thread();
    AProgress->SetCurrentItem("");
    return RefreshResult;
  }
  int64_t Total = 16 * kGb, Available = 4 * kGb;
  bool Ejectable = false, Backup = false, EjectFails = false, RefreshResult = true;
  int Ejects = 0;
  std::atomic<bool> ReInitialized{false};
  bool RefreshedAfterReInit = false, RefreshedOffMainThread = false;
};

class DevicePage : public ::testing::Test {
 protected:
  void SetUp() override {
    fDevice.SetDeviceInfo({{"DeviceName", "<b>Phone</b>"}, {"FSTotalBytes", "2048"}, {"fsFree", "12x"}});
    fPage.resize(895, 600);
  }
  // Answers the next message box with its text.
  QPointer<QTimer> NoteBox() {
    return OnNextModal([this](QWidget* AModal) {
      if (auto* box = qobject_cast<QMessageBox*>(AModal)) fBoxText = box->text().toStdString();
      AModal->close();
    });
  }

  TDataModule_Shared fShared;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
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
  EXPECT_DOUBLE_EQ(fPage.AdvSmoothCapacityBar_Device->Capacity(), 16.0);
  EXPECT_DOUBLE_EQ(fPage.AdvSmoothCapacityBar_Device->Content(), 12.0);
  EXPECT_EQ(fPage.AdvSmoothCapacityBar_Device->FreeText().toStdString(), "Free: 4.00 GB");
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
  fPage.SetCurrentDeviceData(&fNode);
  EXPECT_DOUBLE_EQ(fPage.AdvSmoothCapacityBar_Device->Content(), 0.0);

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
  const TCase cases[] = {{"FSTotalBytes", "1048576", true}, {"fsblocksize", "4096", true},
                         {"Fs", "9223372036854775807", true}, {"FSTotalBytes", "12 MB", false},
                         {"FSTotalBytes", "", false},        {"FSTotalBytes", "99999999999999999999", false},
                         {"F", "10", false},                 {"TotalBytes", "1048576", false}};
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
  fPage.Button_EjectClick();  // not offered: nothing happens
  EXPECT_EQ(fDevice.Ejects, 0);
}

TEST_F(DevicePage, EjectFailureWarnsAndKeepsThePage) {
  fDevice.Ejectable = true;
  fPage.SetCurrentDeviceData(&fNode);
  fPage.Button_EjectClick();
  EXPECT_EQ(fDevice.Ejects, 1);
  fDevice.EjectFails = true;
  QPointer<QTimer> box = NoteBox();
  fPage.Button_Eject->click();
  delete box;
  EXPECT_EQ(fBoxText, TForm_Device::kEjectWarning);
  EXPECT_EQ(fPage.CurrentDeviceData(), &fNode);

  // The box says the cause; "still in use" only when a file system is.
  auto refusal = [](const char* AVeto, const char* AMessage) {
    return [=] { throw EEjectRequestFailure(5, "RequestEjection", "TEjectRemovableDrive", AVeto, 0, AMessage); };
  };
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { throw EEjectRequestFailure(2, "RequestEjection", "TEjectRemovableDrive", "", 0, "no bus",
                                       TEjectFailureCause::NoSystemBus); },
       TForm_Device::kEjectNoBusWarning},
      {refusal("org.freedesktop.DBus.Error.ServiceUnknown", "The name is not activatable"),
       TForm_Device::kEjectNoServiceWarning},
      {refusal("org.freedesktop.DBus.Error.NameHasNoOwner", "no owner"), TForm_Device::kEjectNoServiceWarning},
      {[] { throw EEjectableDeviceNotFound(); }, TForm_Device::kEjectUnknownDiskWarning},
      {refusal("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized to perform operation"),
       std::string(TForm_Device::kEjectOtherWarning) + "Not authorized to perform operation."},
      {[] { throw std::runtime_error("Cannot look at /media/IPOD: No such file or directory"); },
       std::string(TForm_Device::kEjectOtherWarning) + "Cannot look at /media/IPOD: No such file or directory."},
  };
  for (const auto& [error, text] : cases) {
    fDevice.EjectError = error;
    fBoxText.clear();
    QPointer<QTimer> next = NoteBox();
    fPage.Button_Eject->click();
    delete next;
    EXPECT_EQ(fBoxText, text);
  }
}

TEST_F(DevicePage, RefreshReInitialisesFirstThenBacksUpOffTheMainThread) {
  fDevice.Backup = true;
  fPage.SetCurrentDeviceData(&fNode);
  int reinits = 0;
  fPage.OnDeviceReInitializeNeeded = [&](QObject*, TLyDevice* ADevice) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    EXPECT_EQ(ADevice, &fDevice);
    ++reinits;
    fDevice.ReInitialized = true;
  };
  fPage.Button_RefreshBackup->click();
  EXPECT_EQ(reinits, 1);
  EXPECT_TRUE(fDevice.RefreshedAfterReInit);
  EXPECT_TRUE(fDevice.RefreshedOffMainThread);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // the progress window is gone

  fDevice.RefreshResult = false;
  QPointer<QTimer> box = NoteBox();
  fPage.Button_RefreshBackupClick();
  delete box;
  EXPECT_EQ(fBoxText, TForm_Device::kBackupWarning);
  EXPECT_EQ(reinits, 2);
}

// A drive's space measurement that waits until the test lets it go (or gives up after a while,
// so a failing test ends); then it answers with the figures set, or fails.
class TDiskGate {
 public:
  TDriveSpace Probe(const std::string&) {
    std::unique_lock lock(fSync);
    ++fEntered;
    fChanged.notify_all();
    fChanged.wait_for(lock, std::chrono::seconds(10), [this] { return fOpen; });
    if (Fails) throw std::runtime_error("I/O error");
    return {16 * kGb, 4 * kGb};
  }
  bool WaitEntered(int ACount) {
    std::unique_lock lock(fSync);
    return fChanged.wait_for(lock, std::chrono::seconds(10), [&] { return fEntered >= ACount; });
  }
  void Open() {
    std::lock_guard lock(fSync);
    fOpen = true;
    fChanged.notify_all();
  }
  std::atomic<bool> Fails{false};

 private:
  std::mutex fSync;
  std::condition_variable fChanged;
  int fEntered = 0;
  bool fOpen = false;
};

TEST(DevicePageOfADisk, ADiskThatDoesNotAnswerNeverHoldsTheWindow) {
  const std::string drive = platform::Temp::CreateTempFolder("hungdisk");
  auto gate = std::make_shared<TDiskGate>();
  TiPodPlatform platform{std::make_shared<TScriptedInquiry>(), nullptr,
                         [gate](const std::string& AFolder) { return gate->Probe(AFolder); }};
  // Recognised as the drive watch hands it over: its description and label already read.
  TiPodLyDevice device(1, nullptr, nullptr,
                       std::make_unique<TiPodDevice>(drive, nullptr, platform,
                                                     TiPodDriveFacts{iPodDescription("000A27001A2B3C4D"), "ANNA"}));
  TTreeViewItemLyDeviceData node{&device};
  TForm_Device page{nullptr, std::make_shared<TRecordingDebugLog>(), nullptr, nullptr};

  // While the disk hangs, a call posted to the main thread still runs at once; the disk is let go
  // only afterwards (or when the wait for the call is over).
  std::atomic<bool> answered{false};
  std::atomic<bool> answeredInTime{false};
  // Beyond the disk thread: a window that was held runs the posted call only after the thread ends.
  std::mutex sync;
  std::condition_variable ran;
  std::thread disk([&] {
    if (gate->WaitEntered(1)) {
      platform::MainThread::Queue([&] {
        std::lock_guard lock(sync);
        answered = true;
        ran.notify_all();
      });
      std::unique_lock lock(sync);
      answeredInTime = ran.wait_for(lock, std::chrono::seconds(10), [&] { return answered.load(); });
    }
    gate->Open();
  });
  page.SetCurrentDeviceData(&node);
  EXPECT_EQ(page.Label_DeviceName->text().toStdString(), "ANNA");
  EXPECT_EQ(page.PropertiesModel()->rowCount(), 6);
  EXPECT_EQ(page.AdvSmoothCapacityBar_Device->CapacityText().toStdString(), "Capacity: unknown");
  EXPECT_EQ(page.AdvSmoothCapacityBar_Device->FreeText().toStdString(), "Free: unknown");
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 10000));
  disk.join();
  EXPECT_TRUE(answeredInTime);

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
  page.ClearData();
  std::filesystem::remove_all(drive);
}

}  // namespace
