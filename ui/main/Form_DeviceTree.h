#pragma once
// The device tree, the left pane of the main window: a node per connected device and below it
// a node per kind of content the device offers. Content nodes fill the first time they are
// expanded (folders also when selected), loading the device database they need behind the
// progress window; a device folder is listed on a thread of its own, so a disk that stops
// answering never holds the window. Selecting a node raises the event of its payload's kind.
//
// Each device node holds one reference of its device from the moment it is added until it is
// removed. Work that ends later (a database load, a backup fill) finds its node again by the
// device's identifier and only ends its progress window when the node has gone.

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/LyDevice.h"
#include "model/LyDeviceDatabase.h"
#include "model/LyDeviceTreeViewData.h"
#include "ui/framework/FormContentBase.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/main/LyDeviceTreeView.h"
#include "ui/main/TreeViewDirectoryEnumeratorClient.h"

class TForm_DeviceTree : public TForm_ContentBase {
  Q_OBJECT
 public:
  template <class T>
  using TNodeChanged = std::function<void(QObject* ASender, T* AData)>;
  using TNotify = std::function<void(QObject* ASender)>;

  // Image indices of the node kinds.
  enum : int {
    iiDevice = 0,
    iiMusic = 1,
    iiVideo = 2,
    iiPodcasts = 4,
    iiAudiobooks = 5,
    iiSmartPlaylist = 6,
    iiPlaylist = 7,
    iiRingtones = 8,
    iiFolder = 9,
    iiPhotos = 10,
    iiRecordings = 11,
    iiApps = 12,
    iiContacts = 13,
    iiContactGroup = 14,
    iiMessaging = 15,
    iiChats = 16,
    iiVoicemail = 17,
    iiMessages = 18,
    iiNotes = 19,
    iiAllNotes = 20,
    iiUnknown = 21
  };

  explicit TForm_DeviceTree(QWidget* AOwner);
  TForm_DeviceTree(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog);
  // Gives back the reference of every device still in the tree; waits for backup fills.
  ~TForm_DeviceTree() override;

  void DeviceAdded(TLyDevice* ADevice);
  void DeviceRemoved(TLyDevice* ADevice);
  void SelectDevice(TLyDevice* ADevice);
  // Selects the device's node for a view the main window shows itself (the media search), without
  // the node's own view; a click on that node then shows its view as usual.
  void ShowDeviceSelected(TLyDevice* ADevice);
  TTreeViewItemLyDeviceData* TryGetCurrentDeviceData();
  void ReInitializeDeviceNode(TLyDevice* ADevice);
  // Gives the device's node the name the device answers now (a disk-mode iPod is named by its
  // music library once that is loaded, and by its drive again after a re-initialisation).
  void RefreshDeviceName(TLyDevice* ADevice);
  // Re-initialises every device of the tree and rebuilds their nodes.
  void ReInitializeDevices();

  TNodeChanged<TTreeViewItemLyPathData> OnPathNodeChanged;
  TNodeChanged<TTreeViewItemLyBackupPathData> OnBackupPathNodeChanged;
  TNodeChanged<TTreeViewItemLyMediaLibraryPlaylistData> OnPlaylistNodeChanged;
  TNodeChanged<TTreeViewItemLyPhotoAlbumData> OnPhotoAlbumNodeChanged;
  TNodeChanged<TTreeViewItemLyDeviceData> OnDeviceNodeChanged;
  TNotify OnNothingSelected;
  TNodeChanged<TTreeViewItemLyContactsGroupData> OnContactNodeChanged;
  TNodeChanged<TTreeViewItemLyChatsData> OnChatNodeChanged;
  TNodeChanged<TTreeViewItemLyVoicemailData> OnVoicemailNodeChanged;
  TNodeChanged<TTreeViewItemLyNotesData> OnNoteNodeChanged;
  TNodeChanged<TTreeViewItemLyRecordingsData> OnRecordingNodeChanged;
  TNotify OnReInitialize;

  TLyDeviceTreeView* TreeView() const { return fTreeView_Devices; }
  // The progress window of the load in flight, or null.
  TForm_GenericProgress* DatabaseLoadProgressForm() const { return fDatabaseLoadProgressForm; }
  // Picture index of a device model.
  static int GetDeviceImageIndex(TLyDeviceModel AModel);
  // The node's picture (the tree's image list grows by application icons).
  QIcon Image(int AIndex) const;
  int ImageCount() const { return static_cast<int>(fImages.size()); }

  QAction* Action_ReInitializeDevices;
  QMenu* PopupMenu_DeviceTree;

  // Resource texts.
  static constexpr char kPerformingBackup[] = "Performing full back up of device (this may take a while)";
  static constexpr char kBuildingFolderTree[] = "Building folder tree";
  static constexpr char kLoadingApplications[] = "Loading applications into view";

 private:
  using TNode = TLyDeviceTreeViewNode;

  void CreateTreeView();
  void UpdateActions();
  void TreeView_DevicesChange(TNode* ANode);
  void SelectAndHandle(TNode* ANode);
  void ExpandNode(TNode* ANode);
  void PopulateDeviceNode(TNode* ANode);
  TNode* AddWithPlaceholder(TNode* AParent, const char* AText, int AImage,
                            std::unique_ptr<TTreeViewItemCustomLyDeviceData> AData);
  // Top-level node of the device with this identifier / object, or null.
  TNode* FindDeviceNode(int64_t ADeviceId) const;
  TNode* FindDeviceNodeByObject(TLyDevice* ADevice) const;
  // The device's content node whose payload is a T, or null.
  template <class T>
  TNode* FindContentNode(int64_t ADeviceId) const;
  TNode* FindBackupNode(TNode* AFrom, const TLyBackupPathInfoNavigatorNode* ANavigator) const;
  void RemoveNode(TNode* ANode);

  // The expansion routines: each returns false when the node's payload is not its kind. Content
  // backed by a device database loads it behind the progress window first.
  bool ExpandAppsRootNode(TNode* ANode);
  bool ExpandMediaLibraryNode(TNode* ANode);
  bool ExpandPhotosNode(TNode* ANode);
  // Starts reading the folder on a thread of its own; the node keeps its stand-by child, shown
  // as being read, until the listing has come back (see ListingEnded).
  bool ExpandPathNode(TNode* ANode);
  bool ExpandBackupPathNode(TNode* ANode);
  bool ExpandContactsNode(TNode* ANode);
  bool ExpandChatsNode(TNode* ANode);
  bool ExpandVoicemailsNode(TNode* ANode);
  bool ExpandNotesNode(TNode* ANode);
  bool ExpandRecordingsNode(TNode* ANode);
  // A content kind whose database holds one list: once the database is loaded, the node gets one
  // child, AText with picture AImage, whose payload (of kind TData) holds that list.
  template <class TRoot, class TData, class TDatabase, class TList>
  bool ExpandListNode(TNode* ANode, TDatabase* (TLyDevice::*ADatabase)() const,
                      TList* (TDatabase::*AList)() const, const char* AText, int AImage);

  // Loads ADatabase behind a progress window unless it is loaded, then runs AFill with the
  // content node found again (of payload kind T) and expands it.
  template <class T>
  void LoadAndFill(TNode* ANode, TLyDeviceDatabase* ADatabase, std::function<void(TNode*)> AFill,
                   std::function<void()> ABeforeLoad = {}, std::function<void()> AAfterLoad = {});
  TForm_GenericProgress* BeginProgress();
  void EndProgress(TForm_GenericProgress* AForm);

  void PopulateMediaLibraryNodes(TNode* ANode);
  void AddPlaylistNodeToTree(TNode* ANode, TLyPlaylist* APlaylist, TLyDevice* ADevice);
  void PopulatePhotoNodes(TNode* ANode);
  void PopulateContactNodes(TNode* ANode);
  void PopulateApplicationNodes(TNode* ANode, ILyProgress& AProgress);
  // The same for a loaded application database, behind a progress window of its own.
  void PopulateApplicationNodesBehindProgress(TNode* ANode);
  void FillBackupNode(TNode* ANode);
  int ApplicationImage(TLyDevice* ADevice, const std::string& AMountPoint);

  // A device folder being read, by device identifier and folder path.
  using TListingKey = std::pair<int64_t, std::string>;
  struct TListing {
    uint64_t Serial = 0;
    std::shared_ptr<std::atomic<bool>> Cancelled;
  };
  // Main thread, once listing ASerial has ended: fills its node with what AClient read (null:
  // nothing) when the node is still there and the listing was not called off, and raises the
  // folder's event again when it is selected.
  void ListingEnded(uint64_t ASerial, const TListingKey& AKey,
                    const TTreeViewDirectoryEnumeratorClient* AClient, const TLyPathInfo* AFolder);
  // Calls off the listings of a device whose nodes go: each ends at its next entry, and what it
  // read is dropped.
  void CancelListings(int64_t ADeviceId);
  // The folder node of that key still waiting for its listing, or null.
  TNode* FindListingNode(const TListingKey& AKey) const;

  // The main thread never blocks on a device's file-system lock: it tries, running main-thread
  // calls between the tries.
  static void LockFilesystemPumping(TLyDevice* ADevice);

  TLyDeviceTreeView* fTreeView_Devices = nullptr;
  QPointer<TForm_GenericProgress> fDatabaseLoadProgressForm;
  std::vector<QIcon> fImages;
  std::map<std::string, int> fAppIconIndexes;  // by device id and application mount point
  bool fSuppressChange = false;
  bool fSelectedWithoutView = false;  // ShowDeviceSelected's node is current, its view not shown
  std::vector<std::thread> fBackupThreads;
  std::map<TListingKey, TListing> fListings;        // the listings whose result is awaited
  std::map<uint64_t, std::thread> fListingThreads;  // by serial, until their end has been handed over
  std::vector<std::thread> fEndedListingThreads;    // returning: joined at the next start or at the end
  uint64_t fNextListingSerial = 0;
  bool fClosing = false;
};
