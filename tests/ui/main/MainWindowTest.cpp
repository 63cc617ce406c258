// The main window over a fake device manager: start-up, devices arriving and leaving against
// the content forms and the tree's selection, the search box.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "foundation/AsyncTaskController.h"
#include "foundation/Options.h"
#include "foundation/PathUtils.h"
#include "media/LySelfDeletingPlayableFile.h"
#include "platform/Abort.h"
#include "platform/ProgramEnding.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "platform/TerminationSignals.h"
#include "services/ZtlProductUpdater.h"
#include "support/FakeLyDevice.h"
#include "support/SilentServices.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransfer.h"
#include "transfer/MediaTransferController.h"
#include "ui/AccessibleNames.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/Application.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/FolderPicker.h"
#include "ui/framework/Form_MediaFileScanProgress.h"
#include "ui/framework/MediaTransferRunner.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/PlayableCopyWindows.h"
#include "ui/framework/ProgramCloseRequests.h"
#include "ui/main/Form_About.h"
#include "ui/main/Form_Main.h"
#include "ui/main/Form_Options.h"
#include "ui/main/Form_Splash.h"
#include "ui/main/MainFormCommands.h"
#include "ui/views/Form_Contacts.h"
#include "ui/views/Form_Device.h"
#include "ui/views/Form_DeviceBackupFilesList.h"
#include "ui/views/Form_Messages.h"
#include "ui/views/Form_Notes.h"
#include "ui/views/Form_PhotoAlbums.h"
#include "ui/views/Form_Player.h"
#include "ui/views/Form_PlaylistItemsList.h"
#include "ui/views/Form_Recordings.h"
#include "ui/views/Form_Voicemails.h"

namespace {

using TNode = TLyDeviceTreeViewNode;

// A master playlist of two tracks.
void FillLibrary(TLyMusicDatabase& AMusic) {
  auto master = std::make_unique<TLyPlaylist>(1, "Library");
  master->SetIsMaster(true);
  auto editor = master->Items()->BeginUpdate();
  for (int i = 0; i < 2; ++i) {
    auto track = std::make_unique<TLyTrack>(10 + i, i == 0 ? "Low Hum" : "Bright Day");
    track->SetKind(tkMusic);
    track->SetSourceFilename("/Music/t" + std::to_string(i) + ".mp3");
    editor->Add(std::make_unique<TLyPlaylistItem>(track.get(), i));
    AMusic.Tracks()->Add(std::move(track));
  }
  master->Items()->EndUpdate();
  AMusic.Playlists()->SetMaster(master.get());
  AMusic.Playlists()->Add(std::move(master));
}

// Options kept in memory; counts the saves.
class TMemoryOptionsPersist : public IOptionsPersist {
 public:
  void Load(TOptions& AOptions) override { AOptions = Stored; }
  void Save(const TOptions& AOptions) override {
    Stored = AOptions;
    ++Saves;
  }
  TOptions Stored;
  int Saves = 0;
};

class MainWindow : public TPrivateRegistry {
 protected:
  void SetUp() override {
    TPrivateRegistry::SetUp();
    for (const char* name : {"A", "B"}) {
      fDevices.push_back(
          std::make_unique<TTreeDevice>(fLog, &fThreads, static_cast<int64_t>(fDevices.size() + 1), name));
      TTreeDevice* device = fDevices.back().get();
      device->LoadMusic = [device] { FillLibrary(*device->GetMusicDatabase()); };
    }
    TForm_Main::TServices services;
    services.DebugLog = fLog;
    services.DeviceManager = fManager;
    services.MediaController = fController;
    services.OptionsPersist = fOptions;
    fMain = std::make_unique<TForm_Main>(services, [this] { ++fDisposed; });
    // The tests end the first scan themselves, however slowly the machine runs them.
    fMain->SetInitialScanLatestMs(60'000);
  }
  void TearDown() override {
    fMain.reset();
    fDevices.clear();
    TPrivateRegistry::TearDown();
  }

  TTreeDevice* Device(const std::string& AName) {
    return AName == "A" ? fDevices[0].get() : fDevices[1].get();
  }
  TNode* DeviceNode(const std::string& AName) {
    TNode* root = fMain->DeviceTree()->TreeView()->Nodes().Root();
    for (int i = 0; i < root->Count(); ++i)
      if (root->Item(i)->Text().toStdString() == AName) return root->Item(i);
    return nullptr;
  }
  // Expands the device's media library and selects its "Music" node.
  void ShowMusic(const std::string& AName) {
    TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
    TNode* library = DeviceNode(AName)->Item(1);
    tree->expand(tree->Nodes().IndexOf(library));
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->Count() > 1; }, 5000));
    tree->setCurrentIndex(tree->Nodes().IndexOf(library->Item(0)));
  }
  std::string SelectedText() {
    TNode* node = fMain->DeviceTree()->TreeView()->Selected();
    return node ? node->Text().toStdString() : "";
  }
  std::string PlaylistDevice() {
    TLyDevice* device = fMain->PlaylistItemsList()->GetDevice();
    return device ? device->GetName() : "";
  }

  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TLyDeviceLoadThreadManager fThreads{fLog};
  std::shared_ptr<TFakeDeviceManager> fManager = std::make_shared<TFakeDeviceManager>();
  std::shared_ptr<TFakeMediaController> fController = std::make_shared<TFakeMediaController>();
  std::shared_ptr<TMemoryOptionsPersist> fOptions = std::make_shared<TMemoryOptionsPersist>();
  std::vector<std::unique_ptr<TTreeDevice>> fDevices;
  std::unique_ptr<TForm_Main> fMain;
  int fDisposed = 0;
};

// The content forms are made when first asked for, and stack in slot order whichever came first;
// the search box gets its pictures and frame when it first shows.
TEST_F(MainWindow, ContentFormsAreMadeWhenFirstAskedForAndStackInSlotOrder) {
  QWidget* content = fMain->Panel_Content;
  auto made = [content] {
    return content->findChildren<TForm_ContentWithDeviceBase*>(Qt::FindDirectChildrenOnly);
  };
  EXPECT_TRUE(made().isEmpty());
  EXPECT_FALSE(fMain->CurvyEdit_SearchDevice->isClearButtonEnabled());

  TForm_Recordings* recordings = fMain->Recordings();
  ASSERT_NE(recordings, nullptr);
  EXPECT_EQ(fMain->Recordings(), recordings);  // made once
  // The recordings play through the player, which comes with them.
  EXPECT_EQ(made().size(), 2);
  TForm_Messages* messages = fMain->Messages();
  EXPECT_EQ(made().size(), 3);
  for (TForm_ContentWithDeviceBase* form : made()) EXPECT_FALSE(form->isVisibleTo(fMain.get()));
  const QObjectList stack = content->children();  // bottom first
  EXPECT_LT(stack.indexOf(fMain->Player()), stack.indexOf(messages));
  EXPECT_LT(stack.indexOf(messages), stack.indexOf(recordings));

  fMain->SetActiveContentForm(fMain->PlaylistItemsList());
  EXPECT_TRUE(fMain->CurvyEdit_SearchDevice->isVisibleTo(fMain.get()));
  EXPECT_TRUE(fMain->CurvyEdit_SearchDevice->isClearButtonEnabled());
  EXPECT_FALSE(fMain->CurvyEdit_SearchDevice->styleSheet().isEmpty());
  EXPECT_EQ(made().size(), 4);
}

// Calls AOnFirst at the first paint of AWindow or of any widget in it.
class TFirstPaintSpy : public QObject {
 public:
  TFirstPaintSpy(QWidget* AWindow, std::function<void()> AOnFirst)
      : fWindow(AWindow), fOnFirst(std::move(AOnFirst)) {
    QApplication::instance()->installEventFilter(this);
  }
  ~TFirstPaintSpy() override { QApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* AObject, QEvent* AEvent) override {
    if (fOnFirst && AEvent->type() == QEvent::Paint && AObject->isWidgetType() &&
        static_cast<QWidget*>(AObject)->window() == fWindow)
      std::exchange(fOnFirst, nullptr)();
    return false;
  }

 private:
  QWidget* fWindow;
  std::function<void()> fOnFirst;
};

TEST_F(MainWindow, StartUpEndsWithTheFirstScanAndWarnsAboutIOSSupport) {
  fManager->iOSMissing = true;
  ASSERT_NE(fMain->Splash(), nullptr);
  EXPECT_FALSE(fMain->Splash()->isVisible());
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csPlayer], fMain->Player());
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csDevice], fMain->DevicePage());
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csDeviceFilesList], fMain->DeviceFilesList());
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csDeviceBackupFilesList], fMain->DeviceBackupFilesList());
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csVoicemails], fMain->Voicemails());
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csNotes], fMain->Notes());
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csRecordings], fMain->Recordings());
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csPhotoAlbums], fMain->PhotoAlbums());
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csMessages], fMain->Messages());
  // The splash and the device scan start once the window has been drawn, not before its first
  // frame, and only once; the splash is up while the scan runs.
  bool drawnAtStart = false;
  bool splashAtStart = false;
  bool splashBeforeFirstFrame = false;
  fManager->OnStart = [&] {
    drawnAtStart = fMain->windowHandle() && fMain->windowHandle()->isExposed();
    splashAtStart = fMain->Splash()->IsModal() && fMain->Splash()->isVisible();
  };
  bool painted = false;
  TFirstPaintSpy firstFrame(fMain.get(), [&] {
    painted = true;
    splashBeforeFirstFrame = fMain->Splash()->isVisible();
  });
  fMain->show();
  EXPECT_FALSE(fMain->Splash()->isVisible());
  // Queued behind the window's own late start, which has the same delay: once this one has run,
  // so has that one.
  bool lateStartPassed = false;
  QTimer::singleShot(TForm_Main::kDeviceStartLatestMs, [&] { lateStartPassed = true; });
  EXPECT_EQ(fManager->Starts, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fManager->Starts == 1; }, 5000));
  EXPECT_TRUE(drawnAtStart);
  EXPECT_TRUE(splashAtStart);
  EXPECT_TRUE(painted);
  EXPECT_FALSE(splashBeforeFirstFrame);
  ASSERT_TRUE(QTest::qWaitFor([&] { return lateStartPassed; }, 5000));
  EXPECT_EQ(fManager->Starts, 1);
  SaveScreenshot(fMain->Splash(), "splash");

  std::string warning;
  OnNextModal([&](QWidget* ABox) {
    warning = static_cast<QMessageBox*>(ABox)->text().toStdString();
    static_cast<QMessageBox*>(ABox)->accept();
  });
  fManager->InitialScanComplete();
  // Posted: the start-up ends once the current message is handled.
  EXPECT_FALSE(fMain->StartupDone());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fMain->StartupDone() && !warning.empty(); }, 5000));
  EXPECT_FALSE(fMain->Splash()->IsModal());
  EXPECT_EQ(warning, TForm_Main::kiOSSupportWarning);

  // Closing hides the window before the devices are let go, which may take a while.
  bool visibleAtStop = true;
  fManager->OnStop = [&] { visibleAtStop = fMain->isVisible(); };
  fMain->close();
  fManager->OnStop = nullptr;
  EXPECT_EQ(fManager->Stops, 1);
  EXPECT_FALSE(visibleAtStop);
  fMain.reset();
  EXPECT_EQ(fDisposed, 1);
  EXPECT_EQ(fManager->Subscribers(), 0u);
}

namespace {

// A drive whose check does not end (its disk stopped answering) holds the first scan: the
// start-up goes on after a short while nevertheless, and the device appears once its check ends.
TEST_F(MainWindow, StartUpGoesOnWhileTheFirstScanIsHeld) {
  fMain->SetInitialScanLatestMs(200);
  fMain->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fManager->Starts == 1; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fMain->StartupDone(); }, 5000));
  EXPECT_FALSE(fMain->Splash()->IsModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  auto wentOn = [this] {
    const std::vector<std::string> lines = fLog->Lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& A) {
      return A.find("start-up goes on") != std::string::npos;
    });
  };
  EXPECT_EQ(wentOn(), 1);

  // The check ends: its device appears, and the scan's own end does not run the start-up again.
  fManager->Connect(Device("A"));
  fManager->InitialScanComplete();
  QCoreApplication::processEvents();
  EXPECT_NE(DeviceNode("A"), nullptr);
  EXPECT_EQ(fMain->ActiveContentForm(), fMain->DevicePage());
  EXPECT_EQ(wentOn(), 1);
}

// A transfer that waits, as one held up by a device that stopped answering, until it is cancelled.
class THeldTransfer : public TCustomMediaTransfer, public ITransferMediaToPcTask {
 public:
  using TCustomMediaTransfer::TCustomMediaTransfer;

 protected:
  void ExecuteInternal() override {
    Running = true;
    if (AskFirst) Answer = MessageBoxConfirmYesNo("Replace the file?", mbYes);
    while (!GetTaskCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Running = false;
  }

 public:
  std::atomic<bool> Running{false};
  bool AskFirst = false;
  TModalResult Answer = mrNone;
};

}  // namespace

// Closing the window while a transfer runs asks the transfer to stop, as its Cancel button does,
// and the window closes once it has stopped (the window system's request comes through
// CloseRequestedWhileBlocked, as Qt itself drops it while the transfer window is modal).
TEST_F(MainWindow, ClosingDuringATransferCancelsItAndClosesOnceItStopped) {
  fMain->show();
  fManager->InitialScanComplete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fMain->StartupDone(); }, 5000));
  TFakeLyDevice device;
  auto task = std::make_shared<THeldTransfer>(&device, fLog, nullptr, nullptr, std::string());
  bool closeAsked = false, openWhileTransferRan = false;
  QTimer asker;
  QObject::connect(&asker, &QTimer::timeout, [&] {
    if (closeAsked || !qobject_cast<TForm_MediaTransferProgress*>(QApplication::activeModalWidget())) return;
    closeAsked = true;
    fMain->CloseRequestedWhileBlocked();
    openWhileTransferRan = fMain->isVisible();
  });
  asker.start(10);
  RunMediaTransferTask<TCopyToPcMediaTransferController, ITransferMediaToPcTask>(
      fMain.get(), [&] { return std::static_pointer_cast<ITransferMediaToPcTask>(task); }, fLog);
  asker.stop();
  ASSERT_TRUE(closeAsked);
  EXPECT_TRUE(openWhileTransferRan);
  EXPECT_TRUE(task->GetTaskCancelled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fManager->Stops == 1; }, 5000));
  EXPECT_FALSE(fMain->isVisible());
  // The program is ending: whatever the transfer still asks is answered as a closed box.
  EXPECT_TRUE(TLyApplication::Terminated());
  TLyApplication::ResetTerminated();

  // Without a transfer, another modal window keeps the window open.
  fMain->show();
  fMain->CloseRequestedWhileBlocked();
  QMessageBox box(QMessageBox::Information, "Lyrabox", "A question");
  box.setWindowModality(Qt::ApplicationModal);
  box.show();
  fMain->CloseRequestedWhileBlocked();
  box.close();
  QApplication::processEvents();
  EXPECT_TRUE(fMain->isVisible());
  EXPECT_EQ(fManager->Stops, 1);
}

// SIGTERM or SIGINT during a transfer ends the program as closing the window does: the transfer
// is cancelled at once, and the window closes (the devices let go) only once it has stopped. A
// question the transfer is asking then is answered as a closed box would be.
TEST_F(MainWindow, ATerminationSignalDuringATransferCancelsItThenEndsTheProgram) {
  const std::unique_ptr<QSocketNotifier> watch =
      ProgramCloseRequests::WatchTerminationSignals(platform::TerminationSignals::Install());
  ASSERT_NE(watch, nullptr);
  platform::TerminationSignals::Drain();
  fMain->show();
  fManager->InitialScanComplete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fMain->StartupDone(); }, 5000));
  ProgramCloseRequests::SetMainWindowClose([this] { fMain->CloseAsRequested(); });
  TFakeLyDevice device;
  for (const bool asking : {false, true}) {
    SCOPED_TRACE(asking ? "while the transfer asks a question" : "while the transfer waits on a read");
    fMain->show();
    const int stopsBefore = fManager->Stops;
    auto task = std::make_shared<THeldTransfer>(&device, fLog, nullptr, nullptr, std::string());
    task->AskFirst = asking;
    bool signalled = false, runningAtStop = false;
    fManager->OnStop = [&] { runningAtStop = task->Running; };
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      const bool ready = asking ? qobject_cast<QMessageBox*>(modal) != nullptr
                                : qobject_cast<TForm_MediaTransferProgress*>(modal) != nullptr;
      if (signalled || !task->Running || !ready) return;
      signalled = true;
      ::raise(SIGTERM);
    });
    sender.start(10);
    // A question the signal left up is answered here, so that the failure is reported, not waited for.
    bool leftUp = false;
    QTimer rescue;
    QObject::connect(&rescue, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        leftUp = true;
        box->reject();
        task->CancelTask();
      }
    });
    rescue.start(5000);
    RunMediaTransferTask<TCopyToPcMediaTransferController, ITransferMediaToPcTask>(
        fMain.get(), [&] { return std::static_pointer_cast<ITransferMediaToPcTask>(task); }, fLog);
    sender.stop();
    rescue.stop();
    ASSERT_TRUE(signalled);
    EXPECT_FALSE(leftUp) << "the transfer's question stayed up after the signal";
    EXPECT_TRUE(task->GetTaskCancelled());
    if (asking) {
      EXPECT_EQ(task->Answer, mrNo);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return fManager->Stops == stopsBefore + 1; }, 5000));
    fManager->OnStop = nullptr;
    EXPECT_FALSE(runningAtStop) << "the devices were let go while the transfer still ran";
    EXPECT_FALSE(fMain->isVisible());
    // The program ends with the window, whatever else is open.
    EXPECT_TRUE(TLyApplication::Terminated());
    TLyApplication::ResetTerminated();
  }
  ProgramCloseRequests::SetMainWindowClose(nullptr);
}

namespace {

// The work behind a modal progress window, held at a gate as on a disk that stopped answering.
// Once let go it writes (counted here) unless it was called off meanwhile.
struct THeldWork {
  TDiskGate Gate;
  std::function<bool()> CalledOff;  // set before Entered
  std::atomic<bool> Entered{false};
  std::atomic<bool> Ended{false};
  std::atomic<int> Written{0};

  void Run(std::function<bool()> ACalledOff) {
    CalledOff = std::move(ACalledOff);
    Entered = true;
    Gate.Hold();
    if (!CalledOff()) ++Written;
    Ended = true;
  }
};

class TGatedTransfer : public TCustomMediaTransfer, public ITransferMediaToPcTask {
 public:
  TGatedTransfer(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ALog, std::shared_ptr<THeldWork> AWork)
      : TCustomMediaTransfer(ADevice, std::move(ALog), nullptr, nullptr, std::string()),
        fWork(std::move(AWork)) {}

 protected:
  void ExecuteInternal() override {
    fWork->Run([this] { return GetTaskCancelled(); });
  }

 private:
  std::shared_ptr<THeldWork> fWork;
};

// A task on a thread of its own, as the media scan's, driven by its controller from the main thread.
class TGatedTask : public IAsyncTask {
 public:
  explicit TGatedTask(std::shared_ptr<THeldWork> AWork) : fWork(std::move(AWork)) {}
  ~TGatedTask() override {
    if (fThread.joinable()) fThread.join();
  }
  bool GetTaskCancelled() const override { return fCancelled; }
  bool GetTaskFinished() const override { return fWork->Ended; }
  void StartTask() override {
    fThread = std::thread([this] { fWork->Run([this] { return fCancelled.load(); }); });
  }
  void CancelTask() override { fCancelled = true; }

 private:
  std::shared_ptr<THeldWork> fWork;
  std::atomic<bool> fCancelled{false};
  std::thread fThread;
};

class TScanLikeController : public TAsyncTaskController {
 public:
  TScanLikeController(std::shared_ptr<IAsyncTask> ATask, TForm_MediaFileScanProgress* AView)
      : TAsyncTaskController(std::move(ATask),
                             std::shared_ptr<IAsyncTaskProgressView>(
                                 std::shared_ptr<void>(), static_cast<ILyMediaFileScanView*>(AView)),
                             std::make_shared<TNoKeepAwake>()),
        fView(AView) {}

 protected:
  void TaskFinished() override {}
  void UpdateProgress() override { fView->SetStatusTextLine1("Scanning"); }

 private:
  TForm_MediaFileScanProgress* fView;
};

class TBackupDevice : public TFakeLyDevice {
 public:
  using TFakeLyDevice::TFakeLyDevice;
  bool SupportsBackup() override { return true; }
  bool RefreshBackup(const std::shared_ptr<ILyProgress>& AProgress) override {
    Work->Run([AProgress] { return AProgress->Cancelled(); });
    return true;
  }
  std::shared_ptr<THeldWork> Work;
};

// An update check whose server accepted the call and never answers, held at the work's gate.
class THeldUpdater : public TUpdaterEvents {
 public:
  explicit THeldUpdater(std::shared_ptr<THeldWork> AWork) : fWork(std::move(AWork)) {}
  TBuildNumbers GetNewVersion() override { return {}; }
  std::string GetUpdateUrl() override { return {}; }
  TUpdateResult CheckForUpdates(std::string& AUrl) override { return CheckForUpdates(TBuildNumbers{}, AUrl); }
  TUpdateResult CheckForUpdates(const std::string&, std::string& AUrl) override {
    return CheckForUpdates(TBuildNumbers{}, AUrl);
  }
  // A web call has no cancel: it is called off once the program is ending.
  TUpdateResult CheckForUpdates(const TBuildNumbers&, std::string&) override {
    fWork->Run([] { return TLyApplication::Terminated(); });
    return TUpdateResult::urUpToDate;
  }
  void DownloadAndProcessUpdate(const std::string&, uint32_t) override {}
  void RemoveUpdatePackageIfPresent() override {}

 private:
  std::shared_ptr<THeldWork> fWork;
};

}  // namespace

// The program is asked to end while each kind of modal progress window waits for work held on a
// dead disk, by a termination signal and by the window's close (which the window system sends
// while the progress window is modal): the bounded end begins at once, the work is called off as
// its Cancel would, the work is let go, and the application's loop returns; nothing is written
// after the request.
TEST_F(MainWindow, AnEndRequestDuringEachModalWaitCallsTheWorkOffAndEndsTheLoop) {
  fMain->show();
  fManager->InitialScanComplete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fMain->StartupDone(); }, 5000));
  ProgramCloseRequests::SetMainWindowClose([this] { fMain->CloseAsRequested(); });
  InstallPlayableCopyWindows();
  TBackupDevice backupDevice;
  TTreeViewItemLyDeviceData backupNode{&backupDevice};
  TForm_Device page{nullptr, fLog, nullptr, nullptr};
  page.SetCurrentDeviceData(&backupNode);
  TFakeLyDevice device;

  struct TCase {
    const char* Name;
    std::function<void(const std::shared_ptr<THeldWork>&)> Wait;  // the modal wait, as its command runs it
  };
  const TCase cases[] = {
      {"transfer",
       [&](const std::shared_ptr<THeldWork>& AWork) {
         RunMediaTransferTask<TCopyToPcMediaTransferController, ITransferMediaToPcTask>(
             fMain.get(),
             [&] {
               return std::static_pointer_cast<ITransferMediaToPcTask>(
                   std::make_shared<TGatedTransfer>(&device, fLog, AWork));
             },
             fLog);
       }},
      {"copy on a held disk, through the folder picker",
       [&](const std::shared_ptr<THeldWork>& AWork) {
         // The device's disk holds the copy's first read: the folder is picked as a user does,
         // and the progress window comes up and answers.
         SetDirectoryPicker(PickFolder);
         QTimer chooser;
         QObject::connect(&chooser, &QTimer::timeout, [] {
           if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
             static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
         });
         chooser.start(5);
         RunMediaTransfer<TCopyToPcMediaTransferController, ITransferMediaToPcTask>(
             fMain.get(), "Select destination folder", platform::Temp::CreateTempFolder("picked"),
             [&](const std::string&) {
               return std::static_pointer_cast<ITransferMediaToPcTask>(
                   std::make_shared<TGatedTransfer>(&device, fLog, AWork));
             },
             fLog);
         chooser.stop();
         SetDirectoryPicker(nullptr);
       }},
      {"playback download",
       [](const std::shared_ptr<THeldWork>& AWork) {
         try {
           TLySelfDeletingPlayableFile::CopyWithProgress(
               "Low Hum.mp3", "", [AWork](const std::shared_ptr<ILyProgress>& AProgress) {
                 AWork->Run([AProgress] { return AProgress->Cancelled(); });
               });
           ADD_FAILURE() << "the download was not called off";
         } catch (const EAbort&) {
         }
       }},
      {"media scan",
       [&](const std::shared_ptr<THeldWork>& AWork) {
         TForm_MediaFileScanProgress window(fMain.get());
         TScanLikeController controller(std::make_shared<TGatedTask>(AWork), &window);
         controller.Execute();
       }},
      {"backup",
       [&](const std::shared_ptr<THeldWork>& AWork) {
         backupDevice.Work = AWork;
         page.Button_RefreshBackupClick();
       }},
      {"library load",
       [&](const std::shared_ptr<THeldWork>& AWork) {
         // A device plugged in afresh: its library is read on the first expansion.
         TTreeDevice* held = Device("B");
         held->GetMusicDatabase()->Clear();
         fManager->Connect(held);
         held->LoadMusic = [AWork] {
           const std::shared_ptr<ILyProgress> progress = TCallbackLoaderFactory::CurrentProgress();
           AWork->Run([progress] { return progress->Cancelled(); });
         };
         TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
         TNode* library = DeviceNode("B")->Item(1);
         tree->collapse(tree->Nodes().IndexOf(library));
         tree->expand(tree->Nodes().IndexOf(library));
         EXPECT_TRUE(QTest::qWaitFor(
             [&] { return AWork->Ended && TForm_ProgressBase::ModalWindows().empty(); }, 20000));
         fManager->Disconnect(held);
       }},
      {"update check",
       [&](const std::shared_ptr<THeldWork>& AWork) {
         TMainFormCommands commands(
             fMain.get(), {fLog, std::make_shared<THeldUpdater>(AWork), nullptr, nullptr}, TBuildNumbers{});
         bool finished = false;
         QObject::connect(&commands, &TMainFormCommands::UpdateCheckFinished, [&] { finished = true; });
         commands.DoCheckForUpdates(false);
         EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
       }},
  };
  // The program ends through its main window's close (as here), never through Qt's own quit when
  // the last window goes, which would reach a later loop of this test program.
  const bool quitOnLastWindow = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  for (const bool byClose : {false, true})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (byClose ? ", the window closed" : ", a termination signal"));
      // The bounded end, watched as the program's entry does; its while far beyond this test.
      platform::Ending::TEndingGuard ending{std::chrono::hours(1)};
      int begun = 0;
      ending.SetOnBegin([&] { ++begun; });
      fMain->show();
      auto work = std::make_shared<THeldWork>();
      bool requested = false, waitReturned = false, timedOut = false, beganAtOnce = false;
      QTimer::singleShot(0, [&] {
        c.Wait(work);
        waitReturned = true;
      });
      QTimer asker;
      QObject::connect(&asker, &QTimer::timeout, [&] {
        if (!requested) {
          if (!work->Entered || TForm_ProgressBase::ModalWindows().empty()) return;
          requested = true;
          if (byClose)
            fMain->CloseRequestedWhileBlocked();
          else
            ProgramCloseRequests::Request();
          beganAtOnce = platform::Ending::IsEnding();
        }
        // The disk answers once the request has reached the work. Once the work has ended or the
        // wait has returned, the work's own test for a call-off may belong to a task or window
        // already gone: it is not asked then.
        if (waitReturned || work->Ended || work->CalledOff()) work->Gate.Open();
      });
      asker.start(5);
      QTimer bound;
      bound.setSingleShot(true);
      QObject::connect(&bound, &QTimer::timeout, [&] {
        timedOut = true;
        work->Gate.Open();
        QCoreApplication::exit(1);
      });
      bound.start(20000);
      QApplication::exec();
      asker.stop();
      bound.stop();
      EXPECT_FALSE(timedOut) << "the application's loop did not return";
      EXPECT_TRUE(requested);
      EXPECT_TRUE(beganAtOnce) << "the bounded end did not begin with the request";
      EXPECT_EQ(begun, 1);  // the lock is marked ending once
      EXPECT_TRUE(waitReturned);
      // A download called off while its read was held ends alone once the read returns.
      EXPECT_TRUE(QTest::qWaitFor([&] { return work->Ended.load(); }, 10000));
      EXPECT_EQ(work->Written, 0) << "written after the request";
      EXPECT_FALSE(fMain->isVisible());
      EXPECT_TRUE(TLyApplication::Terminated());
      TLyApplication::ResetTerminated();
    }
  QApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
  UninstallPlayableCopyWindows();
  ProgramCloseRequests::SetMainWindowClose(nullptr);
}

// The first size (1126 x 823 and the status bar) is more than the test's 800 x 800 screen holds,
// as it is at 2x on a 1600 x 1000 desktop: the window opens within the screen's available area.
TEST_F(MainWindow, OpensWithinTheAvailableAreaOfItsScreen) {
  fMain->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fMain.get()));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect frame = fMain->frameGeometry();
  EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                    << frame.height();
  // As large as the screen lets it be.
  EXPECT_GE(frame.width(), area.width() * 9 / 10);
}

TEST_F(MainWindow, TheAboutWindowShowsTheHeadersLogo) {
  TForm_About about;
  EXPECT_EQ(about.Image_Logo->pixmap().toImage(), TDataModule_Shared::ProductLogo(72).toImage());
  EXPECT_EQ(fMain->Image_Logo->pixmap().toImage(), TDataModule_Shared::ProductLogo(48).toImage());
}

TEST_F(MainWindow, ProductVersionsAreTheProgramsStampedVersion) {
  EXPECT_EQ(fMain->GetProductVersion(), LY_PROJECT_VERSION);
  EXPECT_EQ(fMain->GetProductVersionForWebService(), LY_PROJECT_VERSION);
}

TEST_F(MainWindow, ViewHelpOpensTheHelpPageBesideTheProgram) {
  namespace fs = std::filesystem;
  const std::string page = platform::Folders::GetProgramFolder() + "Lyrabox Help.html";
  ASSERT_TRUE(fs::exists(page));
  const std::string bin = platform::Temp::CreateTempFolder("bin");
  const std::string opened = bin + "opened";
  std::ofstream(bin + "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened << ".part' && mv '"
                                  << opened << ".part' '" << opened << "'\n";
  fs::permissions(bin + "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  fMain->Action_OpenHelp->trigger();
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(opened); }, 10000));
  std::string target;
  std::getline(std::ifstream(opened), target);
  EXPECT_EQ(target, page);
  // The page is the program's help, in a form the desktop opens.
  std::string html;
  std::getline(std::ifstream(page), html, '\0');
  EXPECT_NE(html.find("<title>Lyrabox Help</title>"), std::string::npos);
  EXPECT_NE(html.find("Where copies go"), std::string::npos);
}

TEST_F(MainWindow, DeviceEventsAgainstFormsAndSelection) {
  struct TStep {
    std::string Action;
    std::string Selected;  // text of the tree's selected node, "" for none
    bool PlaylistActive;
    std::string Visible;         // the content form shown: "device", "playlist" or ""
    std::string PlaylistDevice;  // device of the playlist view's data, "" for none
  };
  const std::vector<TStep> steps = {
      {"connect A", "A", false, "device", ""},  // the first device is selected
      {"connect B", "A", false, "device", ""},  // a second one changes nothing
      {"show A", "Music", true, "playlist", "A"},
      {"disconnect B", "Music", true, "playlist", "A"},  // another device leaving keeps the view
      {"connect B", "Music", true, "playlist", "A"},
      {"disconnect A", "", false, "", ""},  // the shown device leaving empties and hides the forms
      {"show B", "Music", true, "playlist", "B"},
      {"reinitialize B", "B", false, "device", ""},  // the device page's request rebuilds the node
      {"show B", "Music", true, "playlist", "B"},
      {"disconnect B", "", false, "", ""},  // the last device leaving: no empty device page
  };
  auto visible = [this] {
    std::string shown;
    for (TForm_ContentWithDeviceBase* form : fMain->ContentAreaForms()) {
      if (!form || !form->isVisibleTo(fMain.get())) continue;
      shown += std::string(shown.empty() ? "" : ",") + (form == fMain->DevicePage()          ? "device"
                                                        : form == fMain->PlaylistItemsList() ? "playlist"
                                                                                             : "other");
    }
    return shown;
  };
  for (const TStep& step : steps) {
    const std::string name = step.Action.substr(step.Action.size() - 1);
    if (step.Action.rfind("connect", 0) == 0)
      fManager->Connect(Device(name));
    else if (step.Action.rfind("disconnect", 0) == 0)
      fManager->Disconnect(Device(name));
    else if (step.Action.rfind("show", 0) == 0)
      ShowMusic(name);
    else
      fMain->DeviceReInitializeNeeded(Device(name));
    EXPECT_EQ(SelectedText(), step.Selected) << step.Action;
    EXPECT_EQ(fMain->ActiveContentForm() == fMain->PlaylistItemsList(), step.PlaylistActive) << step.Action;
    EXPECT_EQ(visible(), step.Visible) << step.Action;
    EXPECT_EQ(PlaylistDevice(), step.PlaylistDevice) << step.Action;
    EXPECT_EQ(fMain->DevicePage()->GetDevice() == nullptr, step.Visible != "device") << step.Action;
    EXPECT_EQ(fMain->CurvyEdit_SearchDevice->isVisibleTo(fMain.get()), step.PlaylistActive) << step.Action;
  }
  EXPECT_EQ(Device("A")->ReferenceCount(), 0);
  EXPECT_EQ(Device("B")->ReferenceCount(), 0);
}

TEST_F(MainWindow, OptionsCancelledChangeNothingAndConfirmedApplyLevelAndDebugView) {
  fOptions->Stored.fDebugLoggingLevel = 1;
  fMain->ApplyLoggingLevel();
  ASSERT_EQ(fLog->GetDebugLoggingLevel(), 1);
  for (bool confirm : {false, true}) {
    OnNextModal([confirm](QWidget* ADialog) {
      auto* options = static_cast<TForm_Options*>(ADialog);
      options->ComboBox_DebugLoggingLevel->setCurrentIndex(3);
      options->CheckBox_EnableDebugViewer->setChecked(true);
      (confirm ? options->Button_Ok : options->Button_Cancel)->click();
    });
    fMain->ShowOptions();
    EXPECT_EQ(fOptions->Saves, confirm ? 1 : 0);
    EXPECT_EQ(fLog->GetDebugLoggingLevel(), confirm ? 3 : 1);
    EXPECT_EQ(fMain->Memo_LogView->isVisibleTo(fMain.get()), confirm);
  }
}

TEST_F(MainWindow, SearchBoxFiltersTheActiveViewAndKeepsItsText) {
  fManager->Connect(Device("A"));
  ShowMusic("A");
  fMain->CurvyEdit_SearchDevice->setText("hum");
  EXPECT_EQ(fMain->PlaylistItemsList()->Model()->rowCount(), 1);
  // A node without a form hides the box and every form.
  TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
  TNode* library = DeviceNode("A")->Item(1);
  tree->setCurrentIndex(tree->Nodes().IndexOf(library->Item(library->Count() - 1)));
  EXPECT_FALSE(fMain->CurvyEdit_SearchDevice->isVisibleTo(fMain.get()));
  EXPECT_EQ(fMain->ActiveContentForm(), nullptr);
  // Back on the same node: the box shows the list's own filter again.
  tree->setCurrentIndex(tree->Nodes().IndexOf(library->Item(0)));
  EXPECT_EQ(fMain->CurvyEdit_SearchDevice->text().toStdString(), "hum");
  EXPECT_EQ(fMain->PlaylistItemsList()->Model()->rowCount(), 1);
  fMain->show();
  fMain->WmInitMainForm();
  SaveScreenshot(fMain.get(), "main_window_music");
  fManager->Disconnect(Device("A"));
}

// Every control of the window, the player's and each content form's included, and the search
// box's pictures once it shows, has a name a screen reader can announce.
TEST_F(MainWindow, EveryControlIsNamed) {
  fMain->Player();
  fMain->DevicePage();
  fMain->DeviceFilesList();
  fMain->DeviceBackupFilesList();
  fMain->Voicemails();
  fMain->Notes();
  fMain->Recordings();
  fMain->Messages();
  fMain->Contacts();
  fMain->PhotoAlbums();
  fMain->MediaFileSearch();
  fMain->SetActiveContentForm(fMain->PlaylistItemsList());
  ASSERT_TRUE(fMain->CurvyEdit_SearchDevice->isClearButtonEnabled());
  fMain->show();
  EXPECT_EQ(UnnamedControls(fMain.get()), std::vector<std::string>{});
}

TEST_F(MainWindow, VoicemailNotesAndRecordingsNodesShowTheirViews) {
  Device("A")->SetSupports({.Voicemail = true, .Notes = true, .VoiceMemosDb = true});
  fManager->Connect(Device("A"));
  TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
  struct TCase {
    const char* Root;
    TForm_ContentWithDeviceBase* Form;
    bool Search;
  };
  const TCase cases[] = {{"Voicemail", fMain->Voicemails(), true},
                         {"Notes", fMain->Notes(), true},
                         {"Recordings", fMain->Recordings(), false}};
  for (const TCase& c : cases) {
    TNode* root = nullptr;
    for (int i = 0; i < DeviceNode("A")->Count(); ++i)
      if (DeviceNode("A")->Item(i)->Text().toStdString() == c.Root) root = DeviceNode("A")->Item(i);
    ASSERT_NE(root, nullptr) << c.Root;
    tree->expand(tree->Nodes().IndexOf(root));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return root->Count() == 1 && root->Item(0)->Data() != nullptr &&
                 !root->Item(0)->DataAs<TTreeViewItemLyDataPlaceholder>();
        },
        5000))
        << c.Root;
    tree->setCurrentIndex(tree->Nodes().IndexOf(root->Item(0)));
    EXPECT_EQ(fMain->ActiveContentForm(), c.Form) << c.Root;
    EXPECT_TRUE(c.Form->isVisibleTo(fMain.get())) << c.Root;
    EXPECT_EQ(c.Form->GetDevice(), Device("A")) << c.Root;
    EXPECT_EQ(fMain->CurvyEdit_SearchDevice->isVisibleTo(fMain.get()), c.Search) << c.Root;
  }
  fManager->Disconnect(Device("A"));
  EXPECT_EQ(fMain->Recordings()->GetDevice(), nullptr);
}

// The conversations node shows the messages view, bound to the search box.
TEST_F(MainWindow, ChatsNodeShowsTheMessagesView) {
  TTreeDevice* device = Device("A");
  device->SetSupports({.Messaging = true});
  device->LoadNothing = [device] {
    TLyChatList* chats = device->GetChatDatabase()->Chats();
    if (!chats || chats->GetCount() > 0) return;
    for (int64_t id : {1, 2}) {
      auto chat = std::make_unique<TLyChat>(id, "");
      auto editor = chat->Messages()->BeginUpdate();
      auto message = std::make_unique<TLyChatMessage>(id);
      message->SetText(id == 1 ? "see you at noon" : "running late");
      editor->Add(std::move(message));
      chat->Messages()->EndUpdate();
      chats->Add(std::move(chat));
    }
  };
  fManager->Connect(device);
  TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
  TNode* messaging = nullptr;
  for (int i = 0; i < DeviceNode("A")->Count(); ++i)
    if (DeviceNode("A")->Item(i)->Text() == "Messaging") messaging = DeviceNode("A")->Item(i);
  ASSERT_NE(messaging, nullptr);
  tree->expand(tree->Nodes().IndexOf(messaging));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return messaging->Count() == 1 && messaging->Item(0)->Text() == "Chats"; }, 5000));
  tree->setCurrentIndex(tree->Nodes().IndexOf(messaging->Item(0)));

  TForm_Messages* view = fMain->Messages();
  EXPECT_EQ(fMain->ActiveContentForm(), view);
  EXPECT_EQ(view->GetDevice(), device);
  EXPECT_EQ(view->ConversationViews().size(), 2u);
  ASSERT_TRUE(fMain->CurvyEdit_SearchDevice->isVisibleTo(fMain.get()));
  fMain->CurvyEdit_SearchDevice->setText("late");
  EXPECT_EQ(view->ConversationViews().size(), 1u);
  fManager->Disconnect(device);
  EXPECT_EQ(view->GetDevice(), nullptr);
}

// A contact group node shows the contacts view with the group's contacts, bound to the search
// box, with the program's own default picture.
TEST_F(MainWindow, ContactGroupNodeShowsTheContactsView) {
  TTreeDevice* device = Device("A");
  device->SetSupports({.Contacts = true});
  device->LoadContacts = [device] {
    TLyContactDatabase* database = device->GetContactDatabase();
    auto group = std::make_unique<TLyContactGroup>(1, "All Contacts");
    group->SetIsMaster(true);
    auto contacts = database->Contacts()->BeginUpdate();
    auto members = group->Items()->BeginUpdate();
    int64_t id = 1;
    for (const char* last : {"Okafor", "Lindqvist"}) {
      auto contact = std::make_unique<TLyContact>(id++, last);
      contact->SetLastName(last);
      members->Add(contacts->Add(std::move(contact)));
    }
    group->Items()->EndUpdate();
    database->Contacts()->EndUpdate();
    database->Groups()->SetMaster(group.get());
    database->Groups()->Add(std::move(group));
  };
  fManager->Connect(device);
  TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
  TNode* contacts = nullptr;
  for (int i = 0; i < DeviceNode("A")->Count(); ++i)
    if (DeviceNode("A")->Item(i)->Text() == "Contacts") contacts = DeviceNode("A")->Item(i);
  ASSERT_NE(contacts, nullptr);
  tree->expand(tree->Nodes().IndexOf(contacts));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return contacts->Count() == 1 && contacts->Item(0)->Text() == "All Contacts"; }, 5000));
  tree->setCurrentIndex(tree->Nodes().IndexOf(contacts->Item(0)));

  TForm_Contacts* view = fMain->Contacts();
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csContacts], view);
  EXPECT_EQ(fMain->ActiveContentForm(), view);
  EXPECT_EQ(view->GetDevice(), device);
  EXPECT_EQ(view->Model()->rowCount(), 2);
  ASSERT_TRUE(fMain->CurvyEdit_SearchDevice->isVisibleTo(fMain.get()));
  fMain->CurvyEdit_SearchDevice->setText("okafor");
  EXPECT_EQ(view->Model()->rowCount(), 1);
  // The picture installed beside the program.
  EXPECT_EQ(view->fDefaultContactImageFilename, platform::Folders::GetProgramFolder() + "user_256.png");
  view->fListView_Contacts->selectionModel()->select(view->Model()->index(0, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Decoded off the main thread, shown when ready.
  ASSERT_TRUE(PumpUntil([&] { return !view->PicturePending(); }));
  EXPECT_FALSE(view->Image_Contact->pixmap().isNull());
  fMain->show();
  fMain->WmInitMainForm();
  SaveScreenshot(fMain.get(), "main_window_contacts");
  fManager->Disconnect(device);
  EXPECT_EQ(view->GetDevice(), nullptr);
}

}  // namespace

#include <QSignalSpy>

#include "services/ZtlProductUpdater.h"
#include "ui/main/MainFormCommands.h"

namespace {

// Counts what the start-up asks of the updater.
class TCountingUpdater : public TUpdaterEvents {
 public:
  std::atomic<int> Checks{0};
  int Removals = 0;
  TBuildNumbers GetNewVersion() override { return {}; }
  std::string GetUpdateUrl() override { return {}; }
  TUpdateResult CheckForUpdates(std::string&) override { return TUpdateResult::urUpToDate; }
  TUpdateResult CheckForUpdates(const std::string&, std::string&) override {
    return TUpdateResult::urUpToDate;
  }
  TUpdateResult CheckForUpdates(const TBuildNumbers&, std::string&) override {
    ++Checks;
    return TUpdateResult::urServerUnreachable;
  }
  void DownloadAndProcessUpdate(const std::string&, uint32_t) override {}
  void RemoveUpdatePackageIfPresent() override { ++Removals; }
};

TEST_F(MainWindow, StartUpRemovesTheOldPackageAndChecksQuietlyAndTheCommandsAreOn) {
  auto updater = std::make_shared<TCountingUpdater>();
  TForm_Main::TServices services;
  services.DebugLog = fLog;
  services.DeviceManager = fManager;
  services.MediaController = fController;
  services.ProductUpdater = updater;
  fMain = std::make_unique<TForm_Main>(services);
  for (QAction* action :
       {fMain->Action_ViewLog, fMain->Action_SubmitDebugInfo, fMain->Action_CheckForUpdates})
    EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();

  QSignalSpy checked(fMain->Commands(), &TMainFormCommands::UpdateCheckFinished);
  fMain->show();
  fManager->InitialScanComplete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return checked.count() == 1; }, 5000));
  EXPECT_EQ(updater->Removals, 1);
  EXPECT_EQ(updater->Checks, 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // the automatic check stays silent

  // A view's request for a diagnostic upload without a selected device: the information box.
  std::string info;
  OnNextModal([&](QWidget* ABox) {
    info = static_cast<QMessageBox*>(ABox)->text().toStdString();
    static_cast<QMessageBox*>(ABox)->accept();
  });
  fMain->PlaylistItemsList()->OnSubmitTelemetry();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !info.empty(); }, 5000));
  EXPECT_EQ(info.rfind("You must have a device selected to use this feature.", 0), 0u);
}

}  // namespace

namespace {

TEST_F(MainWindow, AProblemReportDuringStartUpEndsTheSplashFirst) {
  fMain->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fMain->Splash()->IsModal(); }, 5000));
  bool splashModalAtQuestion = true;
  std::string question;
  OnNextModal([&](QWidget* ABox) {
    splashModalAtQuestion = fMain->Splash()->IsModal();
    question = static_cast<QMessageBox*>(ABox)->text().toStdString();
    for (QAbstractButton* b : static_cast<QMessageBox*>(ABox)->buttons())
      if (b->text() == "No") b->click();
  });
  fLog->GetOnFullBugReportGenerated().Invoke(nullptr, std::string("report"));
  EXPECT_FALSE(splashModalAtQuestion);
  EXPECT_EQ(question.rfind("An unexpected problem has occured.", 0), 0u);
}

}  // namespace

namespace {

// A photo whose copy always fails.
class TFailingCacher : public ILyPhotoCacher {
 public:
  void CacheImage() override { throw std::runtime_error("not on the device"); }
  std::string GetCacheFilename() override { return "/nonexistent/photo.jpg"; }
};

}  // namespace

TEST_F(MainWindow, AnAlbumNodeShowsItsAlbumInTheGallery) {
  TTreeDevice* device = Device("A");
  device->LoadPhotos = [device] {
    TLyPhotoDatabase& photos = *device->GetPhotoDatabase();
    auto photo = std::make_unique<TLyPhoto>(1, "Lost", std::make_shared<TFailingCacher>());
    auto album = std::make_unique<TLyPhotoAlbum>(2, "Trip");
    album->AddItem(photo.get());
    photos.Images().Add(std::move(photo));
    photos.Albums().Add(std::move(album));
  };
  fManager->Connect(device);
  TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
  TNode* photosNode = nullptr;
  for (int i = 0; i < DeviceNode("A")->Count(); ++i)
    if (DeviceNode("A")->Item(i)->Text() == QStringLiteral("Photos")) photosNode = DeviceNode("A")->Item(i);
  ASSERT_NE(photosNode, nullptr);
  tree->expand(tree->Nodes().IndexOf(photosNode));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return photosNode->Count() > 0 && photosNode->Item(0)->Count() > 0; }, 5000));
  tree->setCurrentIndex(tree->Nodes().IndexOf(photosNode->Item(0)->Item(0)));
  ASSERT_EQ(fMain->ActiveContentForm(), fMain->PhotoAlbums());
  EXPECT_TRUE(fMain->PhotoAlbums()->isVisibleTo(fMain.get()));
  EXPECT_EQ(fMain->PhotoAlbums()->CurrentPhotoAlbumData()->PhotoAlbum()->Name(), "Trip");
  EXPECT_EQ(fMain->PhotoAlbums()->fMediaPlayer, fMain->Player());
  EXPECT_EQ(fMain->PhotoAlbums()->fErrorImageFilename,
            platform::Folders::GetProgramFolder() + "Close__Red.png");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return fMain->PhotoAlbums()->Model()->Item(0).Picture.endsWith("Close__Red.png"); }, 5000));
  // The device leaving empties the view and stops its loader.
  fManager->Disconnect(device);
  EXPECT_EQ(fMain->PhotoAlbums()->CurrentPhotoAlbumData(), nullptr);
  EXPECT_EQ(fMain->PhotoAlbums()->ImageLoader(), nullptr);
}
