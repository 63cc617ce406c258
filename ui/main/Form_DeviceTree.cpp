/*
 * Keeps a tree of attached devices, with one top-level node per device and content nodes under it
 * (media folders, backup, apps, media library, photos, contacts and others), and turns selection
 * changes into typed events. Every content node starts with a placeholder child and is filled only
 * when it is expanded or selected. Folder listings run on their own threads and hand their results
 * to the main thread, where they are matched to the right listing by serial. Database-backed nodes
 * load asynchronously behind a modal progress window through LoadAndFill, and backup nodes build
 * their navigator on a worker thread that synchronizes with the main thread. Each device node and
 * each worker thread holds a device retain. fSuppressChange hides selection changes made by the
 * code itself from the selection handler.
 */
#include "ui/main/Form_DeviceTree.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <optional>
#include <unordered_set>

#include "device/drives/RemovableDiskDetector.h"
#include "foundation/PathUtils.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "model/LyMusicDatabase.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"
#include "platform/TextUtils.h"
#include "ui/framework/Application.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/GraphicLoaders.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/ModalProgress.h"
#include "ui/main/TreeViewDirectoryEnumeratorClient.h"

namespace {

// A progress face that does not own the window behind it.
std::shared_ptr<ILyProgress> FaceOf(TForm_GenericProgress* AForm) {
  // Uses the shared_ptr aliasing constructor with an empty owner: the pointer reaches the form but
  // owns nothing, so dropping the last copy never deletes the window. The window is deleted only
  // by EndProgress.
  return std::shared_ptr<ILyProgress>(std::shared_ptr<void>(), static_cast<ILyProgress*>(AForm));
}

// One fixed media-library child: its label, the track-kind bits given to TLyTrackKinds::FromBits,
// and its image index.
struct TKindNode {
  const char* Text;
  uint16_t Kinds;
  int Image;
};

}  // namespace

// Both constructors build the same tree view; this one has no debug log, so failures that would be
// logged are only swallowed.
TForm_DeviceTree::TForm_DeviceTree(QWidget* AOwner) : TForm_ContentBase(AOwner) { CreateTreeView(); }

TForm_DeviceTree::TForm_DeviceTree(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog)
    : TForm_ContentBase(AOwner, std::move(ADebugLog), nullptr, nullptr, nullptr) {
  CreateTreeView();
}

TForm_DeviceTree::~TForm_DeviceTree() {
  // Set first: a ListingEnded call queued by a listing thread checks this flag and does nothing
  // once teardown has begun, including calls that run while the joins below pump.
  fClosing = true;
  // A listing holds its device until it returns: it is waited for, having been called off.
  for (auto& [key, listing] : fListings) *listing.Cancelled = true;
  fListings.clear();
  // Running listing threads join the ended ones, so one loop waits for all of them.
  for (auto& [serial, thread] : fListingThreads) fEndedListingThreads.push_back(std::move(thread));
  fListingThreads.clear();
  for (std::thread& thread : fEndedListingThreads)
    if (thread.joinable()) platform::MainThread::JoinPumping(thread);
  // Each backup thread holds its own device retain until it returns. Joining here, before the
  // device nodes release theirs, keeps a thread from outliving the form's use of its device.
  for (std::thread& thread : fBackupThreads)
    if (thread.joinable()) platform::MainThread::JoinPumping(thread);
  // Keeps the node deletions below from raising selection events on a form that is being
  // destroyed.
  fSuppressChange = true;
  TNode* root = fTreeView_Devices->Nodes().Root();
  // Releases the one retain that DeviceAdded took for each top-level node.
  for (int i = 0; i < root->Count(); ++i)
    if (TLyDevice* device = root->Item(i)->Data()->Device()) device->ReleaseDevice();
  fTreeView_Devices->Nodes().Clear();
}

void TForm_DeviceTree::CreateTreeView() {
  // Takes the icon list from the shared data module, or from a temporary module when no instance
  // exists. fImages is the form's own list, and ApplicationImage appends app icons to it.
  if (TDataModule_Shared* shared = TDataModule_Shared::Instance())
    fImages = shared->ImageList_MediaTypes();
  else
    fImages = TDataModule_Shared().ImageList_MediaTypes();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  fTreeView_Devices = new TLyDeviceTreeView(this);
  // Nodes look icons up by index through Image, so indices that ApplicationImage appends later
  // also resolve.
  fTreeView_Devices->Nodes().SetImages([this](int AIndex) { return Image(AIndex); });
  layout->addWidget(fTreeView_Devices);

  Action_ReInitializeDevices = new QAction(QStringLiteral("Re-initialize All Devices"), this);
  connect(Action_ReInitializeDevices, &QAction::triggered, this, [this] { ReInitializeDevices(); });
  PopupMenu_DeviceTree = new QMenu(this);
  PopupMenu_DeviceTree->addAction(Action_ReInitializeDevices);
  fTreeView_Devices->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(fTreeView_Devices, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    PopupMenu_DeviceTree->popup(fTreeView_Devices->viewport()->mapToGlobal(APos));
  });

  // The user's selection changes drive TreeView_DevicesChange. Changes made by RemoveNode,
  // SelectAndHandle and the others run with fSuppressChange set and are ignored here.
  connect(fTreeView_Devices->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& ACurrent, const QModelIndex&) {
            if (fSuppressChange) return;
            // A selection the user made means the shown view follows the selection again.
            fSelectedWithoutView = false;
            TreeView_DevicesChange(fTreeView_Devices->Nodes().NodeOf(ACurrent));
          });
  // A click on the node that is current already changes nothing, unless its view is not shown.
  connect(fTreeView_Devices, &QAbstractItemView::clicked, this, [this](const QModelIndex& AIndex) {
    // fSelectedWithoutView is set by ShowDeviceSelected, which selects a node without raising its
    // event. A click on that same current node then raises the event once.
    if (!fSelectedWithoutView || AIndex != fTreeView_Devices->currentIndex()) return;
    fSelectedWithoutView = false;
    TreeView_DevicesChange(fTreeView_Devices->Nodes().NodeOf(AIndex));
  });
  // Expansion fills a node lazily through ExpandNode. For a node already filled, ExpandNode
  // returns at once.
  connect(fTreeView_Devices, &QTreeView::expanded, this,
          [this](const QModelIndex& AIndex) { ExpandNode(fTreeView_Devices->Nodes().NodeOf(AIndex)); });
  // Collapsing a folder that is being read lets its listing run on: the node stays marked as
  // being read and is filled when the listing comes, open or not.
  UpdateActions();
}

void TForm_DeviceTree::UpdateActions() {
  // Re-initializing is offered only while at least one device node exists. Every add or remove of
  // a device node calls this again.
  Action_ReInitializeDevices->setEnabled(fTreeView_Devices->Nodes().Root()->Count() > 0);
}

QIcon TForm_DeviceTree::Image(int AIndex) const {
  // An index out of range, such as -1, gives an empty icon instead of failing.
  if (AIndex < 0 || AIndex >= static_cast<int>(fImages.size())) return {};
  return fImages[static_cast<std::size_t>(AIndex)];
}

int TForm_DeviceTree::GetDeviceImageIndex(TLyDeviceModel AModel) {
  // Maps a device model to its fixed index in the shared image list. Any model not listed falls
  // back to iiDevice.
  switch (AModel) {
    case dmiPhone:
      return 22;
    case dmiPodTouch:
      return 23;
    case dmiPad:
      return 24;
    case dmiPodClassic:
      return 25;
    case dmiPodShuffle:
      return 32;
    case dmiPodShuffleStick:
      return 31;
    case dmiPodNano:
      return 26;
    case dmiPodNanoTallScreen:
      return 28;
    case dmiPodNanoSquare:
      return 27;
    case dmiPodNanoSquareTouch:
      return 29;
    case dmiPodNanoTouch:
      return 30;
    default:
      return iiDevice;
  }
}

// --- Devices ---

void TForm_DeviceTree::DeviceAdded(TLyDevice* ADevice) {
  // The node's payload keeps a raw pointer to the device, and this retain keeps the device alive
  // for it. DeviceRemoved, ReInitializeDevices or the destructor releases it.
  ADevice->RetainDevice();
  const int image = GetDeviceImageIndex(ADevice->GetModel());
  TNode* node =
      fTreeView_Devices->Nodes().AddChild(nullptr, QString::fromStdString(ADevice->GetName()), image,
                                          std::make_unique<TTreeViewItemLyDeviceData>(ADevice));
  // Adds only the child nodes with their placeholders. Their content is read later, on expansion.
  PopulateDeviceNode(node);
  UpdateActions();
}

TForm_DeviceTree::TNode* TForm_DeviceTree::AddWithPlaceholder(
    TNode* AParent, const char* AText, int AImage, std::unique_ptr<TTreeViewItemCustomLyDeviceData> AData) {
  // The device pointer is read before AData is moved into the node. The placeholder child gives
  // the node an expander before its content is read, and carries the device name as its text.
  TLyDevice* device = AData->Device();
  TNode* node =
      fTreeView_Devices->Nodes().AddChild(AParent, QString::fromUtf8(AText), AImage, std::move(AData));
  fTreeView_Devices->Nodes().AddPlaceholder(node, QString::fromStdString(device->GetName()));
  return node;
}

void TForm_DeviceTree::PopulateDeviceNode(TNode* ANode) {
  TLyDevice* device = ANode->Data()->Device();
  // The media folder's record is read with its listing: asking the device here would hold the
  // window on a disk that does not answer.
  TLyPathInfo media;
  // The record is built from the root path alone and marked as a folder. ListingEnded later
  // replaces it with the record the device returns, if that record is a folder.
  media.FullPath = device->GetRootPath();
  media.Name = device->ExtractFilename(ExcludeTrailingSlash(media.FullPath));
  media.IsDirectory = true;
  AddWithPlaceholder(ANode, "Media", iiFolder, std::make_unique<TTreeViewItemLyPathData>(device, media));
  // Media, Media Library and Photos are always added. The other children depend on the device's
  // Supports* answers, and the order of the calls is the order they appear in the tree.
  if (device->SupportsBackup())
    AddWithPlaceholder(
        ANode, "Backup", iiFolder,
        std::make_unique<TTreeViewItemLyBackupPathData>(device, device->GetBackupPathRootNavigator()));
  if (device->SupportsApplications())
    AddWithPlaceholder(ANode, "Apps", iiApps, std::make_unique<TTreeViewItemLyAppsRootData>(device));
  AddWithPlaceholder(ANode, "Media Library", iiMusic,
                     std::make_unique<TTreeViewItemLyMediaLibraryRootData>(device));
  if (device->SupportsVoiceMemosDb())
    AddWithPlaceholder(ANode, "Recordings", iiRecordings,
                       std::make_unique<TTreeViewItemLyRecordingsRootData>(device));
  AddWithPlaceholder(ANode, "Photos", iiPhotos, std::make_unique<TTreeViewItemLyPhotoRootData>(device));
  if (device->SupportsContacts())
    AddWithPlaceholder(ANode, "Contacts", iiContacts,
                       std::make_unique<TTreeViewItemLyContactsRootData>(device));
  if (device->SupportsMessaging())
    AddWithPlaceholder(ANode, "Messaging", iiMessaging,
                       std::make_unique<TTreeViewItemLyChatsRootData>(device));
  if (device->SupportsVoicemail())
    AddWithPlaceholder(ANode, "Voicemail", iiVoicemail,
                       std::make_unique<TTreeViewItemLyVoicemailRootData>(device));
  if (device->SupportsNotes())
    AddWithPlaceholder(ANode, "Notes", iiNotes, std::make_unique<TTreeViewItemLyNotesRootData>(device));
}

TForm_DeviceTree::TNode* TForm_DeviceTree::FindDeviceNode(int64_t ADeviceId) const {
  // Searches top-level nodes only, by device id. Nodes without a payload or without a device are
  // skipped.
  TNode* root = fTreeView_Devices->Nodes().Root();
  for (int i = 0; i < root->Count(); ++i) {
    TNode* node = root->Item(i);
    if (node->Data() && node->Data()->Device() && node->Data()->Device()->GetId() == ADeviceId) return node;
  }
  return nullptr;
}

TForm_DeviceTree::TNode* TForm_DeviceTree::FindDeviceNodeByObject(TLyDevice* ADevice) const {
  // Compares device pointers rather than ids, and accepts only nodes whose payload is a device
  // payload.
  TNode* root = fTreeView_Devices->Nodes().Root();
  for (int i = 0; i < root->Count(); ++i) {
    TNode* node = root->Item(i);
    if (node->DataAs<TTreeViewItemLyDeviceData>() && node->Data()->Device() == ADevice) return node;
  }
  return nullptr;
}

template <class T>
TForm_DeviceTree::TNode* TForm_DeviceTree::FindContentNode(int64_t ADeviceId) const {
  // Finds a content node again by device id, because an async load may finish after its original
  // node was deleted. Returns the first direct child of the device node whose payload is a T.
  TNode* device = FindDeviceNode(ADeviceId);
  if (!device) return nullptr;
  for (int i = 0; i < device->Count(); ++i)
    if (device->Item(i)->DataAs<T>()) return device->Item(i);
  return nullptr;
}

TForm_DeviceTree::TNode* TForm_DeviceTree::FindBackupNode(
    TNode* AFrom, const TLyBackupPathInfoNavigatorNode* ANavigator) const {
  // A depth-first search of the whole subtree for the node whose backup payload wraps this
  // navigator pointer. A null start node gives null, so the result of FindDeviceNode can be passed
  // straight in.
  if (!AFrom) return nullptr;
  if (auto* data = AFrom->DataAs<TTreeViewItemLyBackupPathData>(); data && data->Navigator() == ANavigator)
    return AFrom;
  for (int i = 0; i < AFrom->Count(); ++i)
    if (TNode* found = FindBackupNode(AFrom->Item(i), ANavigator)) return found;
  return nullptr;
}

void TForm_DeviceTree::RemoveNode(TNode* ANode) {
  // Qt would move the selection to a neighbour; the tree selects nothing instead, silently.
  TNode* selected = fTreeView_Devices->Selected();
  bool selectionGoes = false;
  for (TNode* walk = selected; walk; walk = walk->Parent())
    if (walk == ANode) selectionGoes = true;
  // With signals suppressed, no change event fires for the removal, so listeners are not told that
  // the selection went empty.
  fSuppressChange = true;
  fTreeView_Devices->Nodes().DeleteNode(ANode);
  if (selectionGoes) {
    fTreeView_Devices->selectionModel()->clear();
    fTreeView_Devices->setCurrentIndex(QModelIndex());
  }
  fSuppressChange = false;
}

void TForm_DeviceTree::DeviceRemoved(TLyDevice* ADevice) {
  TNode* node = FindDeviceNode(ADevice->GetId());
  if (!node) return;
  // The node's own pointer is used: it is the one that DeviceAdded retained.
  TLyDevice* held = node->Data()->Device();
  // Cancelling first removes the listing entries, so a listing thread that ends later finds no
  // entry and fills nothing.
  CancelListings(held->GetId());
  RemoveNode(node);
  // The release comes after the node is deleted, so the node never outlives its retain.
  held->ReleaseDevice();
  UpdateActions();
}

void TForm_DeviceTree::SelectAndHandle(TNode* ANode) {
  // Selects silently, then handles the node exactly once by a direct call. The event fires even
  // when the node was already current.
  fSuppressChange = true;
  fTreeView_Devices->Select(ANode);
  fSuppressChange = false;
  fSelectedWithoutView = false;
  TreeView_DevicesChange(ANode);
}

void TForm_DeviceTree::ShowDeviceSelected(TLyDevice* ADevice) {
  TNode* node = FindDeviceNodeByObject(ADevice);
  if (!node) return;
  // Selects without raising the node's event. The flag lets a later click on that node raise it.
  fSuppressChange = true;
  fTreeView_Devices->Select(node);
  fSuppressChange = false;
  fSelectedWithoutView = true;
}

void TForm_DeviceTree::SelectDevice(TLyDevice* ADevice) {
  TNode* node = FindDeviceNodeByObject(ADevice);
  if (!node) {
    // An unknown device raises OnDeviceNodeChanged with null, so listeners can clear what they
    // show.
    if (OnDeviceNodeChanged) OnDeviceNodeChanged(this, nullptr);
    return;
  }
  SelectAndHandle(node);
}

TTreeViewItemLyDeviceData* TForm_DeviceTree::TryGetCurrentDeviceData() {
  // Walks up from the selection to the nearest device payload. Gives null when nothing is selected
  // or no ancestor is a device node.
  for (TNode* node = fTreeView_Devices->Selected(); node; node = node->Parent())
    if (auto* data = node->DataAs<TTreeViewItemLyDeviceData>()) return data;
  return nullptr;
}

void TForm_DeviceTree::ReInitializeDeviceNode(TLyDevice* ADevice) {
  TNode* node = FindDeviceNodeByObject(ADevice);
  if (!node) return;
  // Clearing the root navigator makes a later backup expansion build it again, since
  // ExpandBackupPathNode builds only when Built() is false.
  if (TLyBackupPathInfoNavigatorNode* navigator = ADevice->GetBackupPathRootNavigator()) navigator->Clear();
  // Listings are cancelled before the children go, so no listing can end on a folder node that is
  // being replaced.
  CancelListings(ADevice->GetId());
  fSuppressChange = true;
  fTreeView_Devices->Nodes().DeleteChildren(node);
  fSuppressChange = false;
  RefreshDeviceName(ADevice);
  PopulateDeviceNode(node);
  SelectAndHandle(node);
}

void TForm_DeviceTree::RefreshDeviceName(TLyDevice* ADevice) {
  TNode* node = FindDeviceNodeByObject(ADevice);
  if (!node) return;
  try {
    // Reading the name can throw. The error is logged and the old text stays.
    fTreeView_Devices->Nodes().SetText(node, QString::fromStdString(ADevice->GetName()));
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  }
}

void TForm_DeviceTree::ReInitializeDevices() {
  TWaitCursor cursor;
  // Listeners hear of the re-initialization before any node is removed.
  if (OnReInitialize) OnReInitialize(this);
  std::vector<TLyDevice*> devices;
  TNode* root = fTreeView_Devices->Nodes().Root();
  for (int i = 0; i < root->Count(); ++i) devices.push_back(root->Item(i)->Data()->Device());
  // Held across the rebuild, so no device reaches a count of 0 in between.
  for (TLyDevice* device : devices) device->RetainDevice();
  // Listings of every device are cancelled before any node is removed.
  for (TLyDevice* device : devices) CancelListings(device->GetId());
  fTreeView_Devices->collapseAll();
  // Removes from the last node, so the indices of the remaining nodes do not shift. Each node's
  // retain is released right after its node goes, while the retain above still holds the device.
  while (root->Count() > 0) {
    TNode* node = root->Item(root->Count() - 1);
    TLyDevice* device = node->Data()->Device();
    RemoveNode(node);
    device->ReleaseDevice();
  }
  for (TLyDevice* device : devices) {
    try {
      // If a device fails to re-initialize, it is logged and gets no node. The other devices still
      // go on.
      device->ReInitialize();
      DeviceAdded(device);
    } catch (const std::exception& e) {
      if (fDebugLog) fDebugLog->WriteException(e, true, true);
    }
  }
  // Drops the retain taken before the rebuild. Each device that was added again now holds only the
  // new retain from DeviceAdded.
  for (TLyDevice* device : devices) device->ReleaseDevice();
  UpdateActions();
}

// --- Selection ---

void TForm_DeviceTree::TreeView_DevicesChange(TNode* ANode) {
  // Picks the event by the payload's dynamic type, and the first branch that matches wins. So the
  // order of the checks decides for any payload that matches more than one. A null node, or a
  // payload that matches none, raises OnNothingSelected.
  TTreeViewItemCustomLyDeviceData* data = ANode ? ANode->Data() : nullptr;
  if (auto* d = dynamic_cast<TTreeViewItemLyRecordingsData*>(data)) {
    if (OnRecordingNodeChanged) OnRecordingNodeChanged(this, d);
  } else if (auto* d = dynamic_cast<TTreeViewItemLyNotesData*>(data)) {
    if (OnNoteNodeChanged) OnNoteNodeChanged(this, d);
  } else if (auto* d = dynamic_cast<TTreeViewItemLyVoicemailData*>(data)) {
    if (OnVoicemailNodeChanged) OnVoicemailNodeChanged(this, d);
  } else if (auto* d = dynamic_cast<TTreeViewItemLyChatsData*>(data)) {
    if (OnChatNodeChanged) OnChatNodeChanged(this, d);
  } else if (auto* d = dynamic_cast<TTreeViewItemLyContactsGroupData*>(data)) {
    if (OnContactNodeChanged) OnContactNodeChanged(this, d);
  } else if (auto* d = dynamic_cast<TTreeViewItemLyPathData*>(data)) {
    // A folder not read yet shows empty now and again with its files once they have been read.
    ExpandNode(ANode);
    if (OnPathNodeChanged) OnPathNodeChanged(this, d);
  } else if (auto* d = dynamic_cast<TTreeViewItemLyBackupPathData*>(data)) {
    // A fill started here raises the event itself once the folder's lists are complete.
    const bool filling = ANode->NotYetFilled() && d->Navigator();
    ExpandNode(ANode);
    if (!filling && OnBackupPathNodeChanged) OnBackupPathNodeChanged(this, d);
  } else if (auto* d = dynamic_cast<TTreeViewItemLyMediaLibraryPlaylistData*>(data)) {
    if (OnPlaylistNodeChanged) OnPlaylistNodeChanged(this, d);
  } else if (auto* d = dynamic_cast<TTreeViewItemLyPhotoAlbumData*>(data)) {
    if (OnPhotoAlbumNodeChanged) OnPhotoAlbumNodeChanged(this, d);
  } else if (auto* d = dynamic_cast<TTreeViewItemLyDeviceData*>(data)) {
    // The device name is refreshed before listeners are told, since it can change after a load.
    RefreshDeviceName(d->Device());
    if (OnDeviceNodeChanged) OnDeviceNodeChanged(this, d);
  } else {
    if (OnNothingSelected) OnNothingSelected(this);
  }
}

// --- Expansion ---

void TForm_DeviceTree::ExpandNode(TNode* ANode) {
  // A null node or a node already filled is left alone, so expanding it again does nothing.
  if (!ANode || !ANode->NotYetFilled()) return;
  try {
    // A device folder keeps its stand-by child while it is read.
    if (ExpandPathNode(ANode)) return;
    TWaitCursor cursor;
    // The placeholder goes first. Completions fill a content node only while it has no children,
    // and the routines below rely on that.
    fTreeView_Devices->Nodes().DeleteChildren(ANode);
    // Each routine takes the nodes of one payload kind; the first that takes the node fills it.
    static constexpr bool (TForm_DeviceTree::*kRoutines[])(TNode*) = {
        &TForm_DeviceTree::ExpandAppsRootNode,   &TForm_DeviceTree::ExpandMediaLibraryNode,
        &TForm_DeviceTree::ExpandPhotosNode,     &TForm_DeviceTree::ExpandBackupPathNode,
        &TForm_DeviceTree::ExpandContactsNode,   &TForm_DeviceTree::ExpandChatsNode,
        &TForm_DeviceTree::ExpandVoicemailsNode, &TForm_DeviceTree::ExpandNotesNode,
        &TForm_DeviceTree::ExpandRecordingsNode};
    // A node that no routine accepts is left with no children.
    for (const auto routine : kRoutines)
      if ((this->*routine)(ANode)) break;
  } catch (const std::exception& e) {
    // Failures are logged. The node may then be left without its placeholder.
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  }
}

void TForm_DeviceTree::LockFilesystemPumping(TLyDevice* ADevice) {
  // Waits through MainThread::WaitUntil until TryLockFilesystem succeeds. The caller then holds
  // the lock and must unlock it, or adopt it into a guard.
  platform::MainThread::WaitUntil([ADevice] { return ADevice->TryLockFilesystem(); });
}

TForm_GenericProgress* TForm_DeviceTree::BeginProgress() {
  // The form is kept in fDatabaseLoadProgressForm so that fill callbacks can report to it. Only
  // the latest form is remembered.
  auto* form = new TForm_GenericProgress(this);
  fDatabaseLoadProgressForm = form;
  form->BeginShowModal();
  return form;
}

void TForm_DeviceTree::EndProgress(TForm_GenericProgress* AForm) {
  if (!AForm) return;
  AForm->EndShowModal();
  // The member is cleared only if it still names this form, so ending an older window does not
  // forget a newer one. A null form is ignored.
  if (fDatabaseLoadProgressForm == AForm) fDatabaseLoadProgressForm = nullptr;
  delete AForm;
}

template <class T>
void TForm_DeviceTree::LoadAndFill(TNode* ANode, TLyDeviceDatabase* ADatabase,
                                   std::function<void(TNode*)> AFill, std::function<void()> ABeforeLoad,
                                   std::function<void()> AAfterLoad) {
  // Works in three cases: a loaded database fills at once without a window, a database loading
  // elsewhere is polled, and any other status starts LoadAsync. A null database does nothing, and
  // the node stays without children.
  if (!ADatabase) return;
  if (ADatabase->GetStatus() == dsLoaded) {
    AFill(ANode);
    return;
  }
  TLyDevice* device = ANode->Data()->Device();
  const int64_t deviceId = device->GetId();
  // For a node "Photos" on a device named "Pad", this gives "Photos" of "Pad" in quotes, and the
  // task reads: Reading "Photos" of "Pad".
  const std::string what = "\"" + ANode->Text().toStdString() + "\" of \"" + device->GetName() + "\"";
  // Guarded pointers: the completion may run after the form or the progress window has been
  // destroyed.
  QPointer<TForm_DeviceTree> self(this);
  QPointer<TForm_GenericProgress> form(BeginProgress());
  // The box says what is read from its start (a dead disk may hold the load before its first
  // step), and its Cancel calls the load off.
  form->SetCurrentTask("Reading " + what);
  form->SetSupportsCancel(true);
  // Shared by every copy of the completion and by the failure path below, so the completion body
  // runs at most once.
  auto finished = std::make_shared<bool>(false);
  // Named while it runs, so that an end cut short says which load it left.
  auto waiting = std::make_shared<std::optional<platform::Ending::TWaitingWork>>();
  waiting->emplace("loading " + what);
  // Runs once on the main thread when the load has ended (or never started).
  auto complete = [self, form, deviceId, AFill, AAfterLoad, finished, waiting, ADatabase](void*) {
    if (*finished) return;
    *finished = true;
    // The waiting mark goes before anything else, so the tracking of the program's end sees the
    // load as over even if the form is gone.
    waiting->reset();
    // Runs even when the form is gone, so a lock taken in ABeforeLoad is released on every path.
    if (AAfterLoad) AAfterLoad();
    if (!self) return;
    try {
      // Only a device still in the tree is touched: one removed meanwhile may be gone by now.
      if (TNode* node = self->FindContentNode<T>(deviceId); node && node->Count() == 0) {
        if (form && form->Cancelled() && !TLyApplication::Terminated()) {
          // Called off: what was read is not the whole content; the next expansion reads again.
          ADatabase->Clear();
          self->fTreeView_Devices->CollapseNode(node);
          self->fTreeView_Devices->Nodes().AddPlaceholder(
              node, QString::fromStdString(node->Data()->Device()->GetName()));
        } else {
          // Filled, then expanded, so the read content shows at once.
          AFill(node);
          self->fTreeView_Devices->ExpandNode(node);
        }
      }
      // A loaded music library may name the device.
      if (TNode* device = self->FindDeviceNode(deviceId)) self->RefreshDeviceName(device->Data()->Device());
    } catch (const std::exception& e) {
      if (self->fDebugLog) self->fDebugLog->WriteException(e, true, true);
    }
    // Ends the window after the fill. If the window is already gone, the null form is ignored.
    self->EndProgress(form);
  };
  if (ADatabase->GetStatus() == dsLoading) {
    // Somebody else's load is filling the database: wait for its end, never read meanwhile.
    // That load is not this box's to call off.
    form->SetSupportsCancel(false);
    // Polls every 20 ms. The timer is a child of the form, so it is not left running once the form
    // is deleted.
    auto* timer = new QTimer(form);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, timer, [timer, ADatabase, complete] {
      if (ADatabase->GetStatus() == dsLoading) return;
      timer->stop();
      complete(nullptr);
    });
    timer->start();
    return;
  }
  try {
    if (ABeforeLoad) ABeforeLoad();
    // A file the load refused for what it holds is named in a box (the load thread has logged
    // it); the box comes after the completion, from the queue, so the thread does not wait on it.
    auto failed = [](void*, const std::exception& AError) {
      // Only EInputRefused errors lead to a message box. Any other error is ignored here.
      if (!dynamic_cast<const EInputRefused*>(&AError)) return;
      platform::MainThread::Queue([text = std::string(AError.what())] { MessageBoxWarnOK(text); });
    };
    // The load reports to the window through a pointer that does not own it. The window is deleted
    // by EndProgress in the completion.
    ADatabase->LoadAsync(FaceOf(form), complete, failed);
  } catch (const std::exception& e) {
    // The load never started: the window ends and the node waits for the next expansion.
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    *finished = true;
    waiting->reset();
    if (AAfterLoad) AAfterLoad();
    EndProgress(form);
    if (TNode* node = FindContentNode<T>(deviceId); node && node->Count() == 0) {
      fTreeView_Devices->CollapseNode(node);
      fTreeView_Devices->Nodes().AddPlaceholder(node,
                                                QString::fromStdString(node->Data()->Device()->GetName()));
    }
  }
}

bool TForm_DeviceTree::ExpandAppsRootNode(TNode* ANode) {
  // With the database already loaded, the nodes are filled at once behind their own progress
  // window.
  if (!ANode->DataAs<TTreeViewItemLyAppsRootData>()) return false;
  TLyDevice* device = ANode->Data()->Device();
  TLyDeviceDatabase* database = device->GetApplicationDatabase();
  if (database && database->GetStatus() == dsLoaded) {
    PopulateApplicationNodesBehindProgress(ANode);
    return true;
  }
  // The file-system lock stays taken from before the load until its completion, on every path.
  auto locked = std::make_shared<bool>(false);
  // The fill reports to the load's window through fDatabaseLoadProgressForm, or to a placebo when
  // there is none. The completion runs AAfterLoad before the fill, so the lock below is already
  // released when PopulateApplicationNodes takes it again.
  LoadAndFill<TTreeViewItemLyAppsRootData>(
      ANode, database,
      [this](TNode* ANode2) {
        // The placebo's shared_ptr is a temporary that lives until this call returns, so the
        // reference stays valid for the whole fill.
        PopulateApplicationNodes(ANode2, fDatabaseLoadProgressForm
                                             ? static_cast<ILyProgress&>(*fDatabaseLoadProgressForm)
                                             : *std::make_shared<TLyProgressPlacebo>());
      },
      [device, locked] {
        LockFilesystemPumping(device);
        *locked = true;
      },
      [device, locked] {
        if (*locked) device->UnlockFilesystem();
        *locked = false;
      });
  return true;
}

void TForm_DeviceTree::PopulateApplicationNodesBehindProgress(TNode* ANode) {
  // The window is ended even when filling throws. The error is then rethrown to ExpandNode, which
  // logs it.
  TForm_GenericProgress* form = BeginProgress();
  try {
    PopulateApplicationNodes(ANode, *form);
  } catch (...) {
    EndProgress(form);
    throw;
  }
  EndProgress(form);
}

bool TForm_DeviceTree::ExpandMediaLibraryNode(TNode* ANode) {
  if (!ANode->DataAs<TTreeViewItemLyMediaLibraryRootData>()) return false;
  TLyDevice* device = ANode->Data()->Device();
  LoadAndFill<TTreeViewItemLyMediaLibraryRootData>(
      ANode, device->GetMusicDatabase(), [this](TNode* N) { PopulateMediaLibraryNodes(N); },
      [device] {
        // The lock taken by pumping is adopted by a guard scoped to this lambda. It covers only
        // MountPath, and is released before the load runs.
        LockFilesystemPumping(device);
        TLyFilesystemLockGuard lock(device, std::adopt_lock);
        device->MountPath("");
      });
  return true;
}

bool TForm_DeviceTree::ExpandPhotosNode(TNode* ANode) {
  if (!ANode->DataAs<TTreeViewItemLyPhotoRootData>()) return false;
  // Photos and contacts need no steps before or after the load.
  LoadAndFill<TTreeViewItemLyPhotoRootData>(ANode, ANode->Data()->Device()->GetPhotoDatabase(),
                                            [this](TNode* N) { PopulatePhotoNodes(N); });
  return true;
}

bool TForm_DeviceTree::ExpandContactsNode(TNode* ANode) {
  if (!ANode->DataAs<TTreeViewItemLyContactsRootData>()) return false;
  LoadAndFill<TTreeViewItemLyContactsRootData>(ANode, ANode->Data()->Device()->GetContactDatabase(),
                                               [this](TNode* N) { PopulateContactNodes(N); });
  return true;
}

template <class TRoot, class TData, class TDatabase, class TList>
bool TForm_DeviceTree::ExpandListNode(TNode* ANode, TDatabase* (TLyDevice::*ADatabase)() const,
                                      TList* (TDatabase::*AList)() const, const char* AText, int AImage) {
  // Shared by databases that expose one list. The fill adds a single child with the given text and
  // image that wraps the list, and it fetches the database through the device again when it runs.
  if (!ANode->DataAs<TRoot>()) return false;
  TLyDevice* device = ANode->Data()->Device();
  auto& nodes = fTreeView_Devices->Nodes();
  // The tree's node collection is captured by reference. The completion touches it only after
  // checking that the form still exists.
  LoadAndFill<TRoot>(ANode, (device->*ADatabase)(), [=, &nodes](TNode* N) {
    TList* list = ((device->*ADatabase)()->*AList)();
    nodes.AddChild(N, QString::fromUtf8(AText), AImage, std::make_unique<TData>(device, list));
  });
  return true;
}

bool TForm_DeviceTree::ExpandChatsNode(TNode* ANode) {
  return ExpandListNode<TTreeViewItemLyChatsRootData, TTreeViewItemLyChatsData>(
      ANode, &TLyDevice::GetChatDatabase, &TLyChatDatabase::Chats, "Chats", iiChats);
}

bool TForm_DeviceTree::ExpandVoicemailsNode(TNode* ANode) {
  return ExpandListNode<TTreeViewItemLyVoicemailRootData, TTreeViewItemLyVoicemailData>(
      ANode, &TLyDevice::GetVoicemailDatabase, &TLyVoicemailDatabase::Voicemails, "Messages", iiMessages);
}

bool TForm_DeviceTree::ExpandNotesNode(TNode* ANode) {
  return ExpandListNode<TTreeViewItemLyNotesRootData, TTreeViewItemLyNotesData>(
      ANode, &TLyDevice::GetNoteDatabase, &TLyNoteDatabase::Notes, "All Notes", iiAllNotes);
}

bool TForm_DeviceTree::ExpandRecordingsNode(TNode* ANode) {
  return ExpandListNode<TTreeViewItemLyRecordingsRootData, TTreeViewItemLyRecordingsData>(
      ANode, &TLyDevice::GetRecordingDatabase, &TLyRecordingDatabase::Recordings, "Voice Memos",
      iiRecordings);
}

void TForm_DeviceTree::PopulateMediaLibraryNodes(TNode* ANode) {
  TLyDevice* device = ANode->Data()->Device();
  TLyMusicDatabase* music = device->GetMusicDatabase();
  auto& nodes = fTreeView_Devices->Nodes();
  TLyPlaylistList* playlists = music->Playlists();
  // The fixed kind nodes are added only when a master playlist exists. Each one shows the master
  // playlist filtered by its kind bits.
  if (TLyPlaylist* master = playlists->Master()) {
    static const TKindNode kKinds[] = {
        {"Music", 0x402, iiMusic},         {"Video", 0xB8, iiVideo},
        {"Podcasts", 0xC0, iiPodcasts},    {"Audiobooks", 0x4, iiAudiobooks},
        {"Ringtones", 0x100, iiRingtones}, {"Voice Memos", 0x200, iiRecordings},
        {"Unknown", 0x1, iiUnknown}};
    for (const TKindNode& kind : kKinds)
      nodes.AddChild(ANode, QString::fromUtf8(kind.Text), kind.Image,
                     std::make_unique<TTreeViewItemLyMediaLibraryPlaylistData>(
                         device, master, TLyTrackKinds::FromBits(kind.Kinds)));
  }
  TNode* playlistsNode = nodes.AddChild(ANode, QStringLiteral("Playlists"), iiFolder,
                                        std::make_unique<TTreeViewItemLyMediaLibraryPlaylistsData>(device));
  // Every playlist that is not the master goes under "Playlists", except one named "Podcasts",
  // whatever its case.
  for (int i = 0; i < playlists->GetCount(); ++i) {
    TLyPlaylist* playlist = playlists->GetItems(i);
    if (playlist == playlists->Master() || playlist->IsMaster()) continue;
    if (platform::Text::SameTextIgnoreCase(playlist->Name(), "Podcasts")) continue;
    AddPlaylistNodeToTree(playlistsNode, playlist, device);
  }
}

void TForm_DeviceTree::AddPlaylistNodeToTree(TNode* ANode, TLyPlaylist* APlaylist, TLyDevice* ADevice) {
  auto& nodes = fTreeView_Devices->Nodes();
  // Iterative with a guard on the current path: a playlist that is its own ancestor is shown
  // once and not entered again.
  struct TStep {
    TNode* Parent;
    TLyPlaylist* Playlist;
  };
  // Uses an explicit stack instead of recursion, so deep nesting does not grow the call stack.
  std::vector<TStep> pending{{ANode, APlaylist}};
  while (!pending.empty()) {
    const TStep step = pending.back();
    pending.pop_back();
    TLyPlaylistRefList* subs = step.Playlist->SubPlaylists();
    // A playlist with sub-playlists is shown as a folder. Any other is shown as a smart or a plain
    // playlist.
    const bool folder = subs && subs->GetCount() > 0;
    const int image = folder ? iiFolder : (step.Playlist->IsSmart() ? iiSmartPlaylist : iiPlaylist);
    TNode* node = nodes.AddChild(
        step.Parent, QString::fromStdString(step.Playlist->Name()), image,
        std::make_unique<TTreeViewItemLyMediaLibraryPlaylistData>(ADevice, step.Playlist, TLyTrackKinds()));
    if (!folder) continue;
    // Collects the playlists from the new node up to the root, the new playlist included. For
    // example, if P holds Q and Q holds P, then under Q the entry P is skipped.
    std::unordered_set<const TLyPlaylist*> ancestors;
    for (TNode* walk = node; walk; walk = walk->Parent())
      if (auto* data = walk->DataAs<TTreeViewItemLyMediaLibraryPlaylistData>())
        ancestors.insert(data->Playlist());
    // Pushed in reverse so they pop in list order. With subs A, B, C, the pushes are C, B, A, so A
    // is added first and its own subs are placed before B.
    for (int i = subs->GetCount() - 1; i >= 0; --i) {
      TLyPlaylist* sub = subs->GetItems(i);
      if (ancestors.count(sub)) continue;
      pending.push_back({node, sub});
    }
  }
}

void TForm_DeviceTree::PopulatePhotoNodes(TNode* ANode) {
  TLyDevice* device = ANode->Data()->Device();
  auto& nodes = fTreeView_Devices->Nodes();
  // Every album is placed under one "Albums" node. The camera roll gets a fixed label instead of
  // its name.
  TNode* albums = nodes.AddChild(ANode, QStringLiteral("Albums"), iiFolder,
                                 std::make_unique<TTreeViewItemLyPhotoAlbumsData>(device));
  TLyPhotoAlbumList& list = device->GetPhotoDatabase()->Albums();
  for (int i = 0; i < list.GetCount(); ++i) {
    TLyPhotoAlbum* album = list.GetItems(i);
    const QString text =
        album->IsCameraRoll() ? QStringLiteral("Camera Roll") : QString::fromStdString(album->Name());
    nodes.AddChild(albums, text, iiPhotos, std::make_unique<TTreeViewItemLyPhotoAlbumData>(device, album));
  }
}

void TForm_DeviceTree::PopulateContactNodes(TNode* ANode) {
  TLyDevice* device = ANode->Data()->Device();
  TLyContactGroupList* groups = device->GetContactDatabase()->Groups();
  // Adds one node per contact group, in list order.
  for (int i = 0; i < groups->GetCount(); ++i) {
    TLyContactGroup* group = groups->GetItems(i);
    fTreeView_Devices->Nodes().AddChild(ANode, QString::fromStdString(group->Name()), iiContactGroup,
                                        std::make_unique<TTreeViewItemLyContactsGroupData>(device, group));
  }
}

int TForm_DeviceTree::ApplicationImage(TLyDevice* ADevice, const std::string& AMountPoint) {
  // The cache key is the device id and the mount point, so device 7 with mount point "App" gives
  // "7/App". A failure is cached as iiFolder too, so the export is not tried again.
  const std::string key = std::to_string(ADevice->GetId()) + "/" + AMountPoint;
  if (auto it = fAppIconIndexes.find(key); it != fAppIconIndexes.end()) return it->second;
  int index = iiFolder;
  std::string temp;
  try {
    temp = GetTempFile("", "icon", true, ".png");
    if (ADevice->ExportAppIconToFile(AMountPoint, temp)) {
      const QImage picture = LoadGraphicFromFile(temp);
      if (!picture.isNull()) {
        // The exported icon is scaled onto a 16 by 16 white image and appended to fImages. Its new
        // index is the last one.
        QImage bitmap(16, 16, QImage::Format_RGB888);
        bitmap.fill(Qt::white);
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, 16, 16), picture);
        painter.end();
        fImages.push_back(QIcon(QPixmap::fromImage(bitmap)));
        index = static_cast<int>(fImages.size()) - 1;
      }
    }
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  }
  // The temp file is removed whether or not the export worked. If GetTempFile threw, the name is
  // empty and nothing is removed.
  if (!temp.empty()) std::remove(temp.c_str());
  fAppIconIndexes[key] = index;
  return index;
}

void TForm_DeviceTree::PopulateApplicationNodes(TNode* ANode, ILyProgress& AProgress) {
  TLyDevice* device = ANode->Data()->Device();
  // The file-system lock is held, through the adopting guard, for the whole loop, and it is
  // released when the method ends or throws.
  LockFilesystemPumping(device);
  TLyFilesystemLockGuard lock(device, std::adopt_lock);
  TLyDeviceApplicationList* apps = device->GetApplicationDatabase()->Applications();
  AProgress.SetCurrentTask(kLoadingApplications);
  AProgress.SetProgressDeterminate(apps->GetCount());
  device->MountPath("");
  for (int i = 0; i < apps->GetCount(); ++i) {
    TLyDeviceApplication* app = apps->GetItems(i);
    AProgress.SetCurrentItem(app->DisplayName());
    const int image = ApplicationImage(device, app->MountPoint());
    // Each app node opens into the backup navigator of its container, so expanding it goes through
    // ExpandBackupPathNode. Its placeholder has no text.
    TNode* node = fTreeView_Devices->Nodes().AddChild(
        ANode, QString::fromStdString(app->DisplayName()), image,
        std::make_unique<TTreeViewItemLyBackupPathData>(
            device, device->GetBackupPathAppRootNavigator(app->BackupContainer())));
    fTreeView_Devices->Nodes().AddPlaceholder(node, QString());
    AProgress.StepProgress();
  }
}

bool TForm_DeviceTree::ExpandPathNode(TNode* ANode) {
  auto* data = ANode->DataAs<TTreeViewItemLyPathData>();
  if (!data) return false;
  TLyDevice* device = data->Device();
  // A listing is identified by device id and full path, so for a given device only one listing per
  // folder is tracked.
  const TListingKey key{device->GetId(), data->PathInfo().FullPath};
  fTreeView_Devices->Nodes().SetBusy(ANode, true);
  // Read already (the node was made again meanwhile): its listing fills this node.
  if (fListings.count(key)) return true;
  // Those have handed their end over and are returning.
  for (std::thread& thread : fEndedListingThreads)
    if (thread.joinable()) thread.join();
  // Joining ended threads here keeps their handles from piling up.
  fEndedListingThreads.clear();

  // Shared by the enumerator client, the listing entry and CancelListings, which sets it to call
  // the listing off.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const std::string mountPoint = data->PathInfo().MountPoint;
  QPointer<TForm_DeviceTree> self(this);
  std::shared_ptr<IDebugLog> log = fDebugLog;
  // The thread holds the device until it has returned, also when the node goes meanwhile.
  device->RetainDevice();
  // The serial tells apart listings of the same key, so a cancelled listing that ends late cannot
  // take the entry of a newer one.
  const uint64_t serial = ++fNextListingSerial;
  fListings[key] = {serial, cancelled};
  // For a folder "/Music" on a device "Pad", this is: listing "/Music" on "Pad".
  std::string what = "listing \"" + key.second + "\" on \"" + device->GetName() + "\"";
  fListingThreads[serial] = std::thread([self, serial, device, key, mountPoint, cancelled, log, what] {
    std::shared_ptr<TTreeViewDirectoryEnumeratorClient> client;
    std::shared_ptr<TLyPathInfo> folder;
    try {
      const platform::Ending::TWaitingWork waiting(what);
      client = std::make_shared<TTreeViewDirectoryEnumeratorClient>(device, cancelled);
      // The file-system lock is held while mounting, reading the folder's record and enumerating.
      // The guard releases it when the try block ends, on success or on failure.
      TLyFilesystemLockGuard lock(device);
      device->MountPath(mountPoint);
      folder = std::make_shared<TLyPathInfo>(device->GetPathInfo(key.second));
      device->EnumeratePath(key.second, *client);
    } catch (const std::exception& e) {
      // What was read before the failure is shown.
      if (log) log->WriteException(e, true, true);
    } catch (...) {
      if (log) log->WriteLine("Listing " + key.second + " failed");
    }
    // Released before the result is queued, so the thread holds no retain by the time ListingEnded
    // runs.
    device->ReleaseDevice();
    try {
      // The client and the folder record are still null if the listing failed before creating
      // them. ListingEnded accepts null for both.
      platform::MainThread::Queue([self, serial, key, client, folder] {
        if (self && !self->fClosing) self->ListingEnded(serial, key, client.get(), folder.get());
      });
    } catch (...) {
      // Out of memory: the folder stays shown as being read until its device node is rebuilt.
    }
  });
  return true;
}

void TForm_DeviceTree::ListingEnded(uint64_t ASerial, const TListingKey& AKey,
                                    const TTreeViewDirectoryEnumeratorClient* AClient,
                                    const TLyPathInfo* AFolder) {
  // The thread handle moves to the ended list, because the thread may still be returning.
  // ExpandPathNode or the destructor joins it later.
  if (auto thread = fListingThreads.find(ASerial); thread != fListingThreads.end()) {
    fEndedListingThreads.push_back(std::move(thread->second));
    fListingThreads.erase(thread);
  }
  auto it = fListings.find(AKey);
  // Called off: its entry went then (a later listing of the same folder may have its own).
  if (it == fListings.end() || it->second.Serial != ASerial) return;
  fListings.erase(it);
  // The node is found again by its key. Null if no unfilled folder node with that path is left,
  // for example after it was filled or removed.
  TNode* node = FindListingNode(AKey);
  if (!node) return;
  auto& nodes = fTreeView_Devices->Nodes();
  nodes.SetBusy(node, false);
  auto* data = node->DataAs<TTreeViewItemLyPathData>();
  // A record that is not the folder's (a device that answered with an empty one) is not taken.
  if (AFolder && AFolder->IsDirectory) data->SetPathInfo(*AFolder);
  data->SetListed();
  // The placeholder and any older children are replaced by the listed entries.
  nodes.DeleteChildren(node);
  if (AClient) AClient->Fill(nodes, node, iiFolder);
  data->Files().SortByFilenameAsc();
  // The path event is raised again only if the node is still selected, which completes the empty
  // first showing done in TreeView_DevicesChange.
  if (fTreeView_Devices->Selected() == node && OnPathNodeChanged) OnPathNodeChanged(this, data);
}

void TForm_DeviceTree::CancelListings(int64_t ADeviceId) {
  // For one device: sets each cancelled flag, clears each busy mark and drops each entry. The
  // threads run on, and when they end they find no entry.
  for (auto it = fListings.begin(); it != fListings.end();) {
    if (it->first.first != ADeviceId) {
      ++it;
      continue;
    }
    *it->second.Cancelled = true;
    if (TNode* node = FindListingNode(it->first)) fTreeView_Devices->Nodes().SetBusy(node, false);
    it = fListings.erase(it);
  }
}

TForm_DeviceTree::TNode* TForm_DeviceTree::FindListingNode(const TListingKey& AKey) const {
  TNode* device = FindDeviceNode(AKey.first);
  if (!device) return nullptr;
  // Only folders that have been opened have nodes: the walk stays small.
  std::vector<TNode*> pending{device};
  while (!pending.empty()) {
    TNode* node = pending.back();
    pending.pop_back();
    if (auto* data = node->DataAs<TTreeViewItemLyPathData>();
        data && node->NotYetFilled() && data->PathInfo().FullPath == AKey.second)
      return node;
    if (node->NotYetFilled()) continue;
    for (int i = 0; i < node->Count(); ++i) pending.push_back(node->Item(i));
  }
  return nullptr;
}

void TForm_DeviceTree::FillBackupNode(TNode* ANode) {
  auto* data = ANode->DataAs<TTreeViewItemLyBackupPathData>();
  TLyBackupPathInfoNavigatorNode* navigator = data->Navigator();
  // Only folders become child nodes, each with an empty placeholder. The files are sorted for the
  // view, and the node is expanded.
  for (const auto& child : navigator->Children()) {
    if (!child->PathInfo().IsDirectory) continue;
    TNode* node = fTreeView_Devices->Nodes().AddChild(
        ANode, QString::fromStdString(child->PathInfo().Name), iiFolder,
        std::make_unique<TTreeViewItemLyBackupPathData>(data->Device(), child.get()));
    fTreeView_Devices->Nodes().AddPlaceholder(node, QString());
  }
  navigator->Files().SortByFilenameAsc();
  fTreeView_Devices->ExpandNode(ANode);
}

bool TForm_DeviceTree::ExpandBackupPathNode(TNode* ANode) {
  auto* data = ANode->DataAs<TTreeViewItemLyBackupPathData>();
  // A backup payload without a navigator is not taken here.
  if (!data || !data->Navigator()) return false;
  TLyDevice* device = data->Device();
  TLyBackupPathInfoNavigatorNode* navigator = data->Navigator();
  const int64_t deviceId = device->GetId();
  QPointer<TForm_DeviceTree> self(this);
  // The worker holds this retain until it returns. Its handle stays in fBackupThreads and is
  // joined only by the destructor.
  device->RetainDevice();
  fBackupThreads.emplace_back([self, device, navigator, deviceId] {
    // Lock order on a device is load, entity, file system: the backup takes the load lock
    // itself, so this thread holds the file-system lock around the build only, and never
    // while it waits for the main thread.
    try {
      // Only the root navigator, on its first use, needs the backup made and the tree built. Child
      // navigators go straight to filling.
      if (!navigator->Parent() && !navigator->Built()) {
        QPointer<TForm_GenericProgress> form;
        // The window is made on the main thread. If the form is gone, the window stays null and a
        // placebo takes the progress.
        platform::MainThread::Synchronize([&] {
          if (!self) return;
          form = self->BeginProgress();
          form->SetProgressIndeterminate();
          form->SetCurrentTask(kPerformingBackup);
        });
        std::shared_ptr<ILyProgress> progress =
            form ? FaceOf(form.data())
                 : std::static_pointer_cast<ILyProgress>(std::make_shared<TLyProgressPlacebo>());
        // If no backup results, the tree is not built, and the node is filled from the navigator
        // as it stands.
        bool ok = false;
        try {
          ok = device->EnsureBackupExists(progress);
          if (ok) {
            platform::MainThread::Synchronize([&] {
              if (form) form->SetCurrentTask(kBuildingFolderTree);
            });
            TLyFilesystemLockGuard lock(device);
            navigator->Build();
          }
        } catch (...) {
          // The window ends before the error is rethrown to the outer handler.
          platform::MainThread::Synchronize([&] {
            if (self && form) self->EndProgress(form);
          });
          throw;
        }
        platform::MainThread::Synchronize([&] {
          if (self && form) self->EndProgress(form);
        });
      }
      platform::MainThread::Synchronize([&] {
        if (!self) return;
        // The node is found again, because the tree may have changed while the thread worked. It
        // is filled only while it is still empty.
        TNode* node = self->FindBackupNode(self->FindDeviceNode(deviceId), navigator);
        if (!node || node->Count() > 0) return;
        self->FillBackupNode(node);
        if (self->fTreeView_Devices->Selected() == node && self->OnBackupPathNodeChanged)
          self->OnBackupPathNodeChanged(self, node->DataAs<TTreeViewItemLyBackupPathData>());
      });
    } catch (const std::exception& e) {
      // The error goes to the log through the main-thread queue, not from this thread.
      platform::MainThread::Queue([self, message = std::string(e.what())] {
        if (self && self->fDebugLog) self->fDebugLog->WriteLine(message);
      });
    }
    // Released after the last main-thread call, so the device outlives every use the thread makes
    // of it.
    device->ReleaseDevice();
  });
  return true;
}
