// The device tree over fake devices: the nodes a device gets, lazy fills behind the progress
// window, playlists, backups, removal and re-initialisation, and application icon decoding.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTest>
#include <atomic>
#include <fstream>
#include <mutex>

#include "model/CallbackLoader.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "model/LyMusicDatabase.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/GraphicLoaders.h"
#include "ui/main/Form_DeviceTree.h"

namespace {

using TNode = TLyDeviceTreeViewNode;

std::vector<std::string> Texts(const TNode* ANode) {
  std::vector<std::string> result;
  for (int i = 0; i < ANode->Count(); ++i) result.push_back(ANode->Item(i)->Text().toStdString());
  return result;
}

TNode* Child(const TNode* ANode, const std::string& AText) {
  for (int i = 0; i < ANode->Count(); ++i)
    if (ANode->Item(i)->Text().toStdString() == AText) return ANode->Item(i);
  return nullptr;
}

class DeviceTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fTree = std::make_unique<TForm_DeviceTree>(nullptr, fLog);
    fTree->resize(231, 600);
    fTree->OnDeviceNodeChanged = [this](QObject*, TTreeViewItemLyDeviceData* A) {
      fEvents.push_back(A ? "device " + A->Device()->GetName() : "device none");
    };
    fTree->OnPathNodeChanged = [this](QObject*, TTreeViewItemLyPathData* A) {
      fEvents.push_back("path " + A->PathInfo().Name + " files " + std::to_string(A->Files().Count()));
    };
    fTree->OnBackupPathNodeChanged = [this](QObject*, TTreeViewItemLyBackupPathData* A) {
      fEvents.push_back("backup children " + std::to_string(A->Navigator()->Children().size()));
    };
    fTree->OnPlaylistNodeChanged = [this](QObject*, TTreeViewItemLyMediaLibraryPlaylistData* A) {
      fEvents.push_back("playlist " + A->Playlist()->Name());
    };
    fTree->OnNothingSelected = [this](QObject*) { fEvents.push_back("nothing"); };
    fTree->OnReInitialize = [this](QObject*) { fEvents.push_back("reinitialize"); };
  }
  void TearDown() override {
    fTree.reset();
    fDevices.clear();
  }

  TTreeDevice& NewDevice(const std::string& AName = "Dev", TFakeLyDevice::TSupports ASupports = {}) {
    fDevices.push_back(
        std::make_unique<TTreeDevice>(fLog, &fThreads, static_cast<int64_t>(fDevices.size() + 1), AName));
    fDevices.back()->SetSupports(ASupports);
    return *fDevices.back();
  }
  TNode* Root() { return fTree->TreeView()->Nodes().Root(); }
  void Expand(TNode* ANode) { fTree->TreeView()->expand(fTree->TreeView()->Nodes().IndexOf(ANode)); }
  void Select(TNode* ANode) { fTree->TreeView()->setCurrentIndex(fTree->TreeView()->Nodes().IndexOf(ANode)); }
  bool WaitForNoProgress() {
    return QTest::qWaitFor([this] { return fTree->DatabaseLoadProgressForm() == nullptr; }, 5000);
  }

  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TLyDeviceLoadThreadManager fThreads{fLog};
  std::vector<std::unique_ptr<TTreeDevice>> fDevices;
  std::unique_ptr<TForm_DeviceTree> fTree;
  std::vector<std::string> fEvents;
};

TEST_F(DeviceTree, NodesFollowTheDeviceKindsAnswersAndModel) {
  struct TCase {
    TFakeLyDevice::TSupports Supports;
    TLyDeviceModel Model;
    std::vector<std::string> Nodes;
    int Image;
  };
  const std::vector<TCase> cases = {
      {{}, dmWinFSMock, {"Media", "Media Library", "Photos"}, 0},
      {{true, true, true, true, true, true, true},
       dmiPhone,
       {"Media", "Backup", "Apps", "Media Library", "Recordings", "Photos", "Contacts", "Messaging",
        "Voicemail", "Notes"},
       22},
      {{false, true, false, false, false, false, true},
       dmiPodNanoSquareTouch,
       {"Media", "Backup", "Apps", "Media Library", "Photos"},
       29},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TTreeDevice& device = NewDevice("Dev" + std::to_string(i), cases[i].Supports);
    device.SetModel(cases[i].Model);
    fTree->DeviceAdded(&device);
    TNode* node = Root()->Item(static_cast<int>(i));
    EXPECT_EQ(node->Text().toStdString(), "Dev" + std::to_string(i));
    EXPECT_EQ(node->ImageIndex(), cases[i].Image);
    EXPECT_EQ(Texts(node), cases[i].Nodes) << i;
    for (int k = 0; k < node->Count(); ++k) {
      // Every content node waits for its first expansion; the stand-by child is no row.
      EXPECT_TRUE(node->Item(k)->NotYetFilled());
      EXPECT_EQ(node->Item(k)->Item(0)->Text().toStdString(), device.GetName());
      EXPECT_EQ(fTree->TreeView()->Nodes().rowCount(fTree->TreeView()->Nodes().IndexOf(node->Item(k))), 0);
      EXPECT_TRUE(fTree->TreeView()->Nodes().hasChildren(fTree->TreeView()->Nodes().IndexOf(node->Item(k))));
    }
    EXPECT_EQ(device.ReferenceCount(), 1);
  }
  EXPECT_TRUE(fTree->Action_ReInitializeDevices->isEnabled());
  if (ScreenshotsRequested()) {
    TDataModule_Shared shared;
    TForm_DeviceTree pictured(nullptr, fLog);
    pictured.resize(231, 420);
    for (auto& device : fDevices) pictured.DeviceAdded(device.get());
    pictured.TreeView()->expandToDepth(0);
    pictured.show();
    SaveScreenshot(&pictured, "device_tree_nodes");
  }
}

// Music database with a master, and the playlists the test names.
void FillMusic(TLyMusicDatabase& AMusic, bool AMaster) {
  TLyPlaylistList* list = AMusic.Playlists();
  auto add = [list](int64_t AId, const std::string& AName) {
    auto playlist = std::make_unique<TLyPlaylist>(AId, AName);
    TLyPlaylist* raw = playlist.get();
    list->Add(std::move(playlist));
    return raw;
  };
  if (AMaster) {
    TLyPlaylist* master = add(1, "Library");
    master->SetIsMaster(true);
    list->SetMaster(master);
  }
  add(2, "podcasts");
  TLyPlaylist* smart = add(3, "Recent");
  smart->SetIsSmart(true);
  TLyPlaylist* folder = add(4, "Folder");
  TLyPlaylist* inner = add(5, "Inner");
  folder->SubPlaylists()->Add(inner);
  // A cycle: the inner playlist names the folder as its own sub-playlist.
  inner->SubPlaylists()->Add(folder);
}

// The device's music (with its master) loads once ARelease is set, holding the load until then.
void LoadMusicOnceReleased(TTreeDevice& ADevice, std::atomic<bool>& ARelease) {
  ADevice.LoadMusic = [&ADevice, &ARelease] {
    while (!ARelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FillMusic(*ADevice.GetMusicDatabase(), true);
  };
}

TEST_F(DeviceTree, MediaLibraryLoadsBehindTheProgressWindowAndListsPlaylists) {
  TTreeDevice& device = NewDevice();
  std::atomic<bool> release{false};
  LoadMusicOnceReleased(device, release);
  fTree->DeviceAdded(&device);
  TNode* library = Child(Root()->Item(0), "Media Library");
  Expand(library);
  ASSERT_NE(fTree->DatabaseLoadProgressForm(), nullptr);
  EXPECT_TRUE(fTree->DatabaseLoadProgressForm()->isVisible());
  EXPECT_EQ(device.MountedPath(), "");
  release = true;
  ASSERT_TRUE(WaitForNoProgress());

  EXPECT_EQ(Texts(library), (std::vector<std::string>{"Music", "Video", "Podcasts", "Audiobooks", "Ringtones",
                                                      "Voice Memos", "Unknown", "Playlists"}));
  auto* music = Child(library, "Music")->DataAs<TTreeViewItemLyMediaLibraryPlaylistData>();
  EXPECT_EQ(music->TrackKinds().Bits(), 0x402);
  EXPECT_TRUE(music->Playlist()->IsMaster());
  EXPECT_EQ(Child(library, "Video")->DataAs<TTreeViewItemLyMediaLibraryPlaylistData>()->TrackKinds().Bits(),
            0xB8);
  TNode* playlists = Child(library, "Playlists");
  // The master and "podcasts" are left out; the folder is shown with its sub-playlist, and the
  // sub-playlist at top level too; a playlist is never shown below itself.
  EXPECT_EQ(Texts(playlists), (std::vector<std::string>{"Recent", "Folder", "Inner"}));
  EXPECT_EQ(Child(playlists, "Recent")->ImageIndex(), TForm_DeviceTree::iiSmartPlaylist);
  TNode* folder = Child(playlists, "Folder");
  EXPECT_EQ(folder->ImageIndex(), TForm_DeviceTree::iiFolder);
  ASSERT_EQ(Texts(folder), std::vector<std::string>{"Inner"});
  EXPECT_EQ(Child(folder, "Inner")->ImageIndex(), TForm_DeviceTree::iiFolder);
  EXPECT_EQ(Child(folder, "Inner")->Count(), 0);
  ASSERT_EQ(Texts(Child(playlists, "Inner")), std::vector<std::string>{"Folder"});
  EXPECT_EQ(Child(Child(playlists, "Inner"), "Folder")->Count(), 0);

  // Filled once: expanding again changes nothing.
  fTree->TreeView()->collapse(fTree->TreeView()->Nodes().IndexOf(library));
  Expand(library);
  EXPECT_EQ(library->Count(), 8);
  EXPECT_EQ(fTree->DatabaseLoadProgressForm(), nullptr);

  Select(Child(library, "Music"));
  Select(playlists);
  EXPECT_EQ(fEvents, (std::vector<std::string>{"playlist Library", "nothing"}));
}

// A load held on a disk that stopped answering: its box says what is read from the start, and
// its Cancel calls the load off. What was read by then is not the whole library: it is dropped,
// and the next expansion reads again.
TEST_F(DeviceTree, TheLoadBoxSaysWhatIsReadAndItsCancelCallsTheLoadOff) {
  TTreeDevice& device = NewDevice("iPod");
  TDiskGate gate;
  std::atomic<bool> sawCancel{false};
  device.LoadMusic = [&] {
    const std::shared_ptr<ILyProgress> progress = TCallbackLoaderFactory::CurrentProgress();
    FillMusic(*device.GetMusicDatabase(), true);
    gate.Hold();
    sawCancel = progress->Cancelled();
    if (sawCancel) platform::Abort();
  };
  fTree->DeviceAdded(&device);
  TNode* library = Child(Root()->Item(0), "Media Library");
  Expand(library);
  TForm_GenericProgress* box = fTree->DatabaseLoadProgressForm();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(gate.WaitEntered(1));
  box->ShowLatest();
  EXPECT_EQ(box->Label_CurrentTaskValue->text().toStdString(), "Reading \"Media Library\" of \"iPod\"");
  EXPECT_TRUE(box->Button_Cancel->isEnabled());
  box->Button_Cancel->click();
  gate.Open();
  ASSERT_TRUE(WaitForNoProgress());
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(device.GetMusicDatabase()->GetStatus(), dsNotLoaded);
  EXPECT_TRUE(library->NotYetFilled());

  device.LoadMusic = [&] { FillMusic(*device.GetMusicDatabase(), true); };
  Expand(library);
  ASSERT_TRUE(WaitForNoProgress());
  EXPECT_EQ(library->Count(), 8);
}

TEST_F(DeviceTree, LibraryWithoutMasterOnlyHasPlaylists) {
  TTreeDevice& device = NewDevice();
  device.LoadMusic = [&] { FillMusic(*device.GetMusicDatabase(), false); };
  fTree->DeviceAdded(&device);
  TNode* library = Child(Root()->Item(0), "Media Library");
  Expand(library);
  ASSERT_TRUE(WaitForNoProgress());
  EXPECT_EQ(Texts(library), std::vector<std::string>{"Playlists"});
}

TEST_F(DeviceTree, DatabaseLoadedElsewhereFillsAtOnceAndOneLoadingIsWaitedFor) {
  TTreeDevice& device = NewDevice("Dev", {false, false, true, false, false, false, false});
  device.GetChatDatabase()->Load(nullptr);
  fTree->DeviceAdded(&device);
  TNode* messaging = Child(Root()->Item(0), "Messaging");
  Expand(messaging);
  EXPECT_EQ(fTree->DatabaseLoadProgressForm(), nullptr);
  ASSERT_EQ(Texts(messaging), std::vector<std::string>{"Chats"});
  EXPECT_EQ(messaging->Item(0)->DataAs<TTreeViewItemLyChatsData>()->Chats(),
            device.GetChatDatabase()->Chats());

  // A load started by someone else (the device page) is still running: the tree waits for it.
  std::atomic<bool> release{false};
  LoadMusicOnceReleased(device, release);
  device.GetMusicDatabase()->LoadAsync(nullptr, nullptr, nullptr);
  TNode* library = Child(Root()->Item(0), "Media Library");
  Expand(library);
  ASSERT_NE(fTree->DatabaseLoadProgressForm(), nullptr);
  // The load is held: nothing but what is already queued can reach the tree.
  QCoreApplication::processEvents();
  EXPECT_EQ(library->Count(), 0);
  release = true;
  ASSERT_TRUE(WaitForNoProgress());
  EXPECT_EQ(library->Count(), 8);
}

TEST_F(DeviceTree, DeviceRemovedMidLoadOnlyEndsTheWindow) {
  TTreeDevice& device = NewDevice();
  std::atomic<bool> release{false};
  LoadMusicOnceReleased(device, release);
  fTree->DeviceAdded(&device);
  Select(Root()->Item(0));
  Expand(Child(Root()->Item(0), "Media Library"));
  ASSERT_NE(fTree->DatabaseLoadProgressForm(), nullptr);
  fEvents.clear();
  fTree->DeviceRemoved(&device);
  EXPECT_EQ(Root()->Count(), 0);
  // Removing the selected node selects nothing else and raises nothing.
  EXPECT_EQ(fTree->TreeView()->Selected(), nullptr);
  EXPECT_TRUE(fEvents.empty());
  release = true;
  ASSERT_TRUE(WaitForNoProgress());
  EXPECT_EQ(device.ReferenceCount(), 0);
  EXPECT_FALSE(fTree->Action_ReInitializeDevices->isEnabled());
}

class TRaisingFactory : public TLyDeviceLoaderFactory {
 public:
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override { throw std::runtime_error("no reader"); }
};

TEST_F(DeviceTree, LoadThatCannotStartStillEndsItsWindow) {
  TTreeDevice& device = NewDevice();
  device.SetPhotoDatabase(
      std::make_unique<TLyPhotoDatabase>(fLog, &fThreads, std::make_unique<TRaisingFactory>()));
  fTree->DeviceAdded(&device);
  TNode* photos = Child(Root()->Item(0), "Photos");
  Expand(photos);
  EXPECT_EQ(fTree->DatabaseLoadProgressForm(), nullptr);
  EXPECT_EQ(fLog->Exceptions(), std::vector<std::string>{"no reader"});
  // The node is not filled, so the next expansion tries again.
  EXPECT_TRUE(photos->NotYetFilled());
  EXPECT_EQ(device.GetPhotoDatabase()->GetStatus(), dsNotLoaded);
}

TEST_F(DeviceTree, SelectingAFolderListsItAndRaisesTheEventWithItsFiles) {
  TTreeDevice& device = NewDevice();
  device.AddFile("/b.mp3", "b");
  device.AddFile("/a.mp3", "a");
  device.AddFile("/Music/x.mp3", "x");
  fTree->DeviceAdded(&device);
  TNode* media = Child(Root()->Item(0), "Media");
  Select(media);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !media->NotYetFilled(); }, 5000));
  EXPECT_EQ(Texts(media), std::vector<std::string>{"Music"});
  EXPECT_FALSE(media->Busy());
  auto* data = media->DataAs<TTreeViewItemLyPathData>();
  ASSERT_EQ(data->Files().Count(), 2);
  EXPECT_EQ(data->Files().Items(0).Name, "a.mp3");
  EXPECT_TRUE(Child(media, "Music")->NotYetFilled());
  EXPECT_EQ(fEvents.back(), "path " + data->PathInfo().Name + " files 2");

  fTree->SelectDevice(&device);
  EXPECT_EQ(fEvents.back(), "device Dev");
  EXPECT_EQ(fTree->TryGetCurrentDeviceData()->Device(), &device);
  TTreeDevice& other = NewDevice("Other");
  fTree->SelectDevice(&other);
  EXPECT_EQ(fEvents.back(), "device none");
}

// A device whose folder listings wait at the gate, as on a disk that stopped answering.
class THeldListingDevice : public TTreeDevice {
 public:
  using TTreeDevice::TTreeDevice;
  void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) override {
    Gate.Hold();
    TTreeDevice::EnumeratePath(APath, AClient);
  }
  TDiskGate Gate;
};

TEST_F(DeviceTree, AFolderOnADiskThatStopsAnsweringIsReadWithoutHoldingTheWindow) {
  fDevices.push_back(std::make_unique<THeldListingDevice>(fLog, &fThreads, 1, "iPod"));
  auto& device = static_cast<THeldListingDevice&>(*fDevices.back());
  device.AddFile("/a.mp3", "a");
  device.AddFile("/Music/x.mp3", "x");
  fTree->DeviceAdded(&device);
  TNode* media = Child(Root()->Item(0), "Media");
  {
    TWindowWatch watch(device.Gate);
    Select(media);
    // Shown as being read, with no files yet; opening it again starts no second listing.
    EXPECT_TRUE(media->Busy());
    EXPECT_TRUE(media->NotYetFilled());
    EXPECT_EQ(fEvents.back(),
              "path " + media->DataAs<TTreeViewItemLyPathData>()->PathInfo().Name + " files 0");
    const QModelIndex index = fTree->TreeView()->Nodes().IndexOf(media);
    EXPECT_EQ(fTree->TreeView()->Nodes().data(index).toString().toStdString(),
              std::string("Media") + TLyDeviceTreeModel::kReading);
    Expand(media);
    watch.Join();
    EXPECT_TRUE(watch.Answered());
  }
  // The listing comes back: the folder fills and, still selected, shows its files.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !media->NotYetFilled(); }, 5000));
  EXPECT_FALSE(media->Busy());
  EXPECT_EQ(Texts(media), std::vector<std::string>{"Music"});
  EXPECT_EQ(fEvents.back(), "path " + media->DataAs<TTreeViewItemLyPathData>()->PathInfo().Name + " files 1");
  EXPECT_EQ(device.ReferenceCount(), 1);

  // A folder being read when its device goes: the listing's answer is dropped, the device let go.
  TNode* music = Child(media, "Music");
  Expand(music);
  EXPECT_TRUE(music->Busy());
  fTree->DeviceRemoved(&device);
  device.Gate.Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return device.ReferenceCount() == 0; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(Root()->Count(), 0);
}

// Closing a folder that is being read lets its listing run on: the folder keeps saying that it
// is being read, is filled when the listing comes, and only then counts as listed.
TEST_F(DeviceTree, ClosingAFolderBeingReadKeepsItsListing) {
  fDevices.push_back(std::make_unique<THeldListingDevice>(fLog, &fThreads, 1, "iPod"));
  auto& device = static_cast<THeldListingDevice&>(*fDevices.back());
  device.AddFile("/Music/x.mp3", "x");
  fTree->DeviceAdded(&device);
  TNode* media = Child(Root()->Item(0), "Media");
  auto* data = media->DataAs<TTreeViewItemLyPathData>();
  Expand(media);
  ASSERT_TRUE(device.Gate.WaitEntered(1));
  const QModelIndex index = fTree->TreeView()->Nodes().IndexOf(media);
  fTree->TreeView()->collapse(index);
  EXPECT_TRUE(media->Busy());
  EXPECT_EQ(fTree->TreeView()->Nodes().data(index).toString().toStdString(),
            std::string("Media") + TLyDeviceTreeModel::kReading);
  EXPECT_FALSE(data->Listed());
  // Opened again meanwhile: the same listing, not a second one.
  Expand(media);
  fTree->TreeView()->collapse(index);
  device.Gate.Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !media->NotYetFilled(); }, 5000));
  EXPECT_FALSE(media->Busy());
  EXPECT_TRUE(data->Listed());
  EXPECT_EQ(Texts(media), std::vector<std::string>{"Music"});
  EXPECT_EQ(device.Gate.Entered(), 1);
}

// A device whose mounting waits at the gate once it is told to hold.
class THeldMountDevice : public TTreeDevice {
 public:
  using TTreeDevice::TTreeDevice;
  void MountPath(const std::string& APath) override {
    if (Holding) Gate.Hold();
    TTreeDevice::MountPath(APath);
  }
  std::atomic<bool> Holding{false};
  TDiskGate Gate;
};

// Two folders of one device read at once: the device mounts and lists for one listing at a time,
// each holding the device's file-system lock around its calls, and both folders fill.
TEST_F(DeviceTree, TwoListingsOfOneDeviceTakeTurnsOnItsFileSystem) {
  fDevices.push_back(std::make_unique<THeldMountDevice>(fLog, &fThreads, 1, "iPod"));
  auto& device = static_cast<THeldMountDevice&>(*fDevices.back());
  device.AddFile("/Music/x.mp3", "x");
  device.AddFile("/Podcasts/y.mp3", "y");
  device.AddFile("/Podcasts/z.mp3", "z");
  fTree->DeviceAdded(&device);
  TNode* media = Child(Root()->Item(0), "Media");
  Expand(media);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !media->NotYetFilled(); }, 5000));
  TNode* music = Child(media, "Music");
  TNode* podcasts = Child(media, "Podcasts");
  ASSERT_TRUE(music && podcasts);

  device.Holding = true;
  Select(music);
  ASSERT_TRUE(device.Gate.WaitEntered(1));
  const bool free = device.TryLockFilesystem();
  if (free) device.UnlockFilesystem();
  EXPECT_FALSE(free) << "a listing calls the device without its file-system lock";
  // The second listing starts while the first is in the device.
  Expand(podcasts);
  EXPECT_TRUE(podcasts->Busy());
  device.Gate.Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !music->NotYetFilled() && !podcasts->NotYetFilled(); }, 5000));
  EXPECT_EQ(music->DataAs<TTreeViewItemLyPathData>()->Files().Count(), 1);
  EXPECT_EQ(podcasts->DataAs<TTreeViewItemLyPathData>()->Files().Count(), 2);
  EXPECT_FALSE(music->Busy());
  EXPECT_FALSE(podcasts->Busy());
}

// A disk-mode iPod is named by its drive until its music library is loaded, then by the library.
class TRenamedDevice : public TTreeDevice {
 public:
  using TTreeDevice::TTreeDevice;
  std::string GetName() override {
    TLyMusicDatabase* music = GetMusicDatabase();
    return music->GetStatus() == dsLoaded && music->Playlists()->Master()
               ? music->Playlists()->Master()->Name()
               : "IPOD";
  }
};

TEST_F(DeviceTree, TheDeviceNodeFollowsTheDevicesName) {
  fDevices.push_back(std::make_unique<TRenamedDevice>(fLog, &fThreads, 1, "unused"));
  TTreeDevice& device = *fDevices.back();
  device.LoadMusic = [&] { FillMusic(*device.GetMusicDatabase(), true); };
  fTree->DeviceAdded(&device);
  EXPECT_EQ(Texts(Root()), std::vector<std::string>{"IPOD"});
  Expand(Child(Root()->Item(0), "Media Library"));
  ASSERT_TRUE(WaitForNoProgress());
  EXPECT_EQ(Texts(Root()), std::vector<std::string>{"Library"});
  // Re-initialised: the library is not loaded any more, and the drive names it again.
  device.ReInitialize();
  fTree->ReInitializeDeviceNode(&device);
  EXPECT_EQ(Texts(Root()), std::vector<std::string>{"IPOD"});
  // Loaded by another view (the device page's download): the node follows when selected.
  device.GetMusicDatabase()->Load(nullptr);
  fTree->SelectDevice(&device);
  EXPECT_EQ(Texts(Root()), std::vector<std::string>{"Library"});
  EXPECT_EQ(fEvents.back(), "device Library");
}

TEST_F(DeviceTree, ReinitialisingTwiceKeepsOneReferencePerDevice) {
  TTreeDevice& a = NewDevice("A");
  TTreeDevice& b = NewDevice("B");
  a.LoadMusic = [&] { FillMusic(*a.GetMusicDatabase(), true); };
  a.RetainDevice();  // the device manager's own reference
  b.RetainDevice();
  fTree->DeviceAdded(&a);
  fTree->DeviceAdded(&b);
  Expand(Child(Root()->Item(0), "Media Library"));
  ASSERT_TRUE(WaitForNoProgress());
  ASSERT_EQ(a.GetMusicDatabase()->GetStatus(), dsLoaded);
  fTree->ReInitializeDevices();
  fTree->ReInitializeDevices();
  EXPECT_EQ(a.ReferenceCount(), 2);
  EXPECT_EQ(b.ReferenceCount(), 2);
  EXPECT_EQ(Texts(Root()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(a.GetMusicDatabase()->GetStatus(), dsNotLoaded);
  EXPECT_TRUE(Child(Root()->Item(0), "Media Library")->NotYetFilled());
  EXPECT_EQ(std::count(fEvents.begin(), fEvents.end(), "reinitialize"), 2);

  fTree->ReInitializeDeviceNode(&b);
  EXPECT_EQ(fEvents.back(), "device B");
  EXPECT_EQ(b.ReferenceCount(), 2);
}

// A backup navigator whose build adds one folder and one file.
std::unique_ptr<TLyBackupPathInfoNavigatorNode> BackupRoot() {
  return std::make_unique<TLyBackupPathInfoNavigatorNode>([](TLyBackupPathInfoNavigatorNode* ANode) {
    TLyPathInfo folder;
    folder.Name = "Library";
    folder.IsDirectory = true;
    ANode->AddChild(folder);
    TLyPathInfo file;
    file.Name = "Manifest.db";
    ANode->AddChild(file);
  });
}

TEST_F(DeviceTree, BackupFillRaisesItsEventAfterTheFill) {
  struct TCase {
    bool Backup;
    std::vector<std::string> Folders;
    std::string Event;
  };
  for (const TCase& c :
       {TCase{false, {}, "backup children 0"}, TCase{true, {"Library"}, "backup children 2"}}) {
    fEvents.clear();
    TTreeDevice& device = NewDevice("Dev", {false, false, false, false, false, false, true});
    device.SetBackupRoot(BackupRoot());
    std::atomic<bool> sawWindow{false};
    device.SetEnsureBackup(c.Backup, [&] {
      platform::MainThread::Synchronize([&] {
        sawWindow = fTree->DatabaseLoadProgressForm() && fTree->DatabaseLoadProgressForm()->isVisible();
      });
    });
    fTree->DeviceAdded(&device);
    TNode* backup = Child(Root()->Item(Root()->Count() - 1), "Backup");
    Select(backup);
    EXPECT_TRUE(fEvents.empty());  // not before the fill
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fEvents.empty(); }, 5000));
    EXPECT_TRUE(sawWindow);
    EXPECT_EQ(fEvents, std::vector<std::string>{c.Event});
    EXPECT_EQ(Texts(backup), c.Folders);
    EXPECT_EQ(fTree->DatabaseLoadProgressForm(), nullptr);
  }
}

TEST_F(DeviceTree, FolderExpandsWhileTheBackupRuns) {
  TTreeDevice& device = NewDevice("Dev", {false, false, false, false, false, false, true});
  device.SetBackupRoot(BackupRoot());
  device.AddFile("/Music/x.mp3", "x");
  std::atomic<bool> folderListed{false};
  fTree->DeviceAdded(&device);
  TNode* media = Child(Root()->Item(0), "Media");
  device.SetEnsureBackup(true, [&] {
    // The user opens a device folder while the backup is made: the listing takes the
    // file-system lock, which the backup thread must not hold here.
    platform::MainThread::Synchronize([&] { Expand(media); });
    folderListed = platform::MainThread::WaitUntil(
        [&] {
          bool listed = false;
          platform::MainThread::Synchronize([&] { listed = media->Count() == 1 && !media->NotYetFilled(); });
          return listed;
        },
        std::chrono::seconds(5));
  });
  Select(Child(Root()->Item(0), "Backup"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !fEvents.empty() && fEvents.back().rfind("backup", 0) == 0; }, 10000));
  EXPECT_TRUE(folderListed);
}

TEST_F(DeviceTree, ApplicationsGetTheirIconsAndTheFileSystemLockIsGivenBack) {
  TTreeDevice& device = NewDevice("Dev", {false, true, false, false, false, false, false});
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  device.SetAppIcon("com.example.maps", png.toStdString());
  device.SetAppIcon("com.example.broken", "GIF89a but not really");
  device.LoadApps = [&] {
    auto editor = device.GetApplicationDatabase()->Applications();
    int64_t id = 1;
    for (const char* bundle : {"com.example.maps", "com.example.broken", "com.example.plain"}) {
      auto app = std::make_unique<TLyDeviceApplication>(id++, bundle);
      app->SetDisplayName(std::string("App ") + bundle);
      app->SetMountPoint(bundle);
      editor->Add(std::move(app));
    }
  };
  fTree->DeviceAdded(&device);
  TNode* apps = Child(Root()->Item(0), "Apps");
  Expand(apps);
  ASSERT_TRUE(WaitForNoProgress());
  ASSERT_EQ(apps->Count(), 3);
  EXPECT_GE(apps->Item(0)->ImageIndex(), TDataModule_Shared::kMediaTypeImageCount);
  EXPECT_EQ(apps->Item(1)->ImageIndex(), TForm_DeviceTree::iiFolder);  // unreadable picture
  EXPECT_EQ(apps->Item(2)->ImageIndex(), TForm_DeviceTree::iiFolder);  // no icon
  EXPECT_TRUE(apps->Item(0)->NotYetFilled());
  // The lock taken before the load is free again for other threads.
  bool free = false;
  std::thread other([&] {
    free = device.TryLockFilesystem();
    if (free) device.UnlockFilesystem();
  });
  other.join();
  EXPECT_TRUE(free);

  // The same device's icons are not exported again on the next fill.
  const int images = fTree->ImageCount();
  fTree->ReInitializeDeviceNode(&device);
  apps = Child(Root()->Item(0), "Apps");
  Expand(apps);
  ASSERT_TRUE(WaitForNoProgress());
  EXPECT_EQ(fTree->ImageCount(), images);
}

// The shared pictures are drawn when first asked for; each copy, made before or after, shows the
// same picture, and every picture but the unused one shows something.
TEST_F(DeviceTree, SharedPicturesDrawWhenFirstAskedForAndCopiesAgree) {
  const auto shows = [](const QIcon& AIcon) {
    const QImage image = AIcon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) != 0) return true;
    return false;
  };
  TDataModule_Shared shared;
  const std::vector<QIcon> copies = shared.ImageList_MediaTypes();
  ASSERT_EQ(copies.size(), static_cast<std::size_t>(TDataModule_Shared::kMediaTypeImageCount));
  for (int i = 0; i < TDataModule_Shared::kMediaTypeImageCount; ++i) {
    const QIcon& own = shared.ImageList_MediaTypes()[static_cast<std::size_t>(i)];
    EXPECT_EQ(own.isNull(), i == 3) << i;
    if (i == 3) continue;
    EXPECT_TRUE(shows(copies[static_cast<std::size_t>(i)])) << i;
    EXPECT_EQ(own.pixmap(16, 16).toImage(), copies[static_cast<std::size_t>(i)].pixmap(16, 16).toImage())
        << i;
  }
  // Pictures of different kinds differ (music and video badges, phone and classic shapes).
  EXPECT_NE(copies[1].pixmap(16, 16).toImage(), copies[2].pixmap(16, 16).toImage());
  EXPECT_NE(copies[22].pixmap(16, 16).toImage(), copies[25].pixmap(16, 16).toImage());
  // The sort arrows: two different pictures, the same through MainImage; out of range is empty.
  ASSERT_EQ(shared.ImageList_Main().size(), 2u);
  EXPECT_TRUE(shows(shared.MainImage(0)));
  EXPECT_TRUE(shows(shared.MainImage(1)));
  EXPECT_NE(shared.MainImage(0).pixmap(16, 16).toImage(), shared.MainImage(1).pixmap(16, 16).toImage());
  EXPECT_TRUE(shared.MainImage(2).isNull());
}

TEST_F(DeviceTree, IconPicturesAreDecodedBySignatureOnly) {
  const std::string folder = platform::Temp::CreateTempFolder("icons");
  auto write = [&](const std::string& AName, const QByteArray& ABytes) {
    std::ofstream(folder + AName, std::ios::binary).write(ABytes.constData(), ABytes.size());
    return folder + AName;
  };
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  for (const char* format : {"PNG", "BMP", "JPG"}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, format));
    // The name's extension says nothing: only the first bytes count.
    EXPECT_FALSE(LoadGraphicFromFile(write(std::string("icon_") + format + ".dat", bytes)).isNull())
        << format;
  }
  EXPECT_TRUE(LoadGraphicFromFile(write("short.png", QByteArray("\x89PNG\r\n", 6))).isNull());
  EXPECT_TRUE(LoadGraphicFromFile(write("text.png", QByteArray("not a picture at all"))).isNull());
  EXPECT_TRUE(LoadGraphicFromFile(folder + "missing.png").isNull());

  // Pictures in memory, fitted to bounds while reading with their proportions kept.
  QImage wide(40, 20, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  for (const char* format : {"JPG", "PNG", "BMP"}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&buffer, format));
    EXPECT_EQ(LoadGraphicFromData(bytes, QSize(10, 10)).size(), QSize(10, 5)) << format;
    EXPECT_EQ(LoadGraphicFromData(bytes, QSize(100, 100)).size(), QSize(100, 50)) << format;
    EXPECT_EQ(LoadGraphicFromData(bytes).size(), QSize(40, 20)) << format;
  }
  EXPECT_TRUE(LoadGraphicFromData(QByteArray("\xFF\xD8 broken jpeg"), QSize(10, 10)).isNull());
  EXPECT_TRUE(LoadGraphicFromData(QByteArray()).isNull());
}

}  // namespace
