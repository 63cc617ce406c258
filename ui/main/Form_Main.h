#pragma once
// The main window: header with the search box and the Tools and Help menus, the device tree on
// the left, the content forms on the right (all in one cell, the active one shown; the player
// covers it while it plays), and the debug log view at the bottom. It ends the start-up after
// the first device scan, follows devices arriving and leaving, switches the content form with
// the tree's selection and binds the search box to the active form.

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolButton>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "device/IUserConsentManager.h"
#include "device/LyDeviceManager.h"
#include "foundation/IDebugLog.h"
#include "foundation/IOptionsPersist.h"
#include "model/IMediaController.h"
#include "model/IMediaFileExtractors.h"
#include "ui/framework/FormContentBase.h"
#include "ui/main/Form_DeviceTree.h"

class IMediaTransferFactory;
class IiTunesTransferStatePersist;
class IZtlProductUpdater;
class IZtlWebServiceClient;
class ICloudUploadService;
class TMainFormCommands;
class TForm_Splash;
class TForm_Player;
class TForm_PlaylistItemsList;
class TForm_DeviceFilesList;
class TForm_Device;
class TForm_DeviceBackupFilesList;
class TForm_Voicemails;
class TForm_Notes;
class TForm_Recordings;
class TForm_Messages;
class TForm_Contacts;
class TForm_PhotoAlbums;
class TForm_MediaFileSearch;
class TBlockedCloseRequests;

class TForm_Main : public QMainWindow {
  Q_OBJECT
 public:
  // At the latest this long after the window is shown, the device scan starts even if the
  // window has not been drawn yet.
  static constexpr int kDeviceStartLatestMs = 500;
  // At the latest this long after the device scan started, the start-up goes on as if the first
  // scan had ended: a disk that does not answer may hold it for minutes, and its device appears
  // when its check ends.
  static constexpr int kInitialScanLatestMs = 2000;
  struct TServices {
    std::shared_ptr<IDebugLog> DebugLog;
    std::shared_ptr<ILyDeviceManager> DeviceManager;
    std::shared_ptr<IOptionsPersist> OptionsPersist;
    std::shared_ptr<IMediaController> MediaController;
    std::shared_ptr<IMediaFileArtworkExtractor> ArtworkExtractor;
    std::shared_ptr<IMediaFileTagExtractor> TagExtractor;
    std::shared_ptr<IMediaTransferFactory> MediaTransferFactory;
    // The iTunes import state of the send-to-iTunes commands (none: those commands are disabled).
    std::shared_ptr<IiTunesTransferStatePersist> iTunesTransferStatePersist;
    std::shared_ptr<IUserConsentManager> UserConsentManager;
    // The web services of the update, report and upload commands (none: those commands say so).
    std::shared_ptr<IZtlProductUpdater> ProductUpdater;
    std::shared_ptr<IZtlWebServiceClient> WebServiceClient;
    std::shared_ptr<ICloudUploadService> CloudUpload;
  };
  // The services of the program's container.
  static TServices ResolveServices();

  // ADisposeContainer runs at the very end of the destruction, after every child form is gone.
  explicit TForm_Main(TServices AServices, std::function<void()> ADisposeContainer = {});
  ~TForm_Main() override;

  // The slots of the content forms, in creation order.
  enum TContentSlot {
    csPlayer,
    csDeviceFilesList,
    csDeviceBackupFilesList,
    csPlaylistItemsList,
    csMediaFileSearch,
    csPhotoAlbums,
    csDevice,
    csContacts,
    csMessages,
    csVoicemails,
    csNotes,
    csRecordings,
    csCount
  };

  TTreeViewItemCustomLyDeviceData* TryGetCurrentDeviceData();
  // "Major.Minor.Release.Build" of the program file; the web service is sent the same text.
  std::string GetProductVersion() const;
  std::string GetProductVersionForWebService() const;

  TForm_DeviceTree* DeviceTree() const { return fFormDeviceTree; }
  // The content forms; each is made when first asked for.
  TForm_Player* Player();
  TForm_PlaylistItemsList* PlaylistItemsList();
  TForm_Device* DevicePage();
  TForm_DeviceFilesList* DeviceFilesList();
  TForm_DeviceBackupFilesList* DeviceBackupFilesList();
  TForm_Voicemails* Voicemails();
  TForm_Notes* Notes();
  TForm_Recordings* Recordings();
  TForm_Messages* Messages();
  TForm_Contacts* Contacts();
  TForm_PhotoAlbums* PhotoAlbums();
  TForm_MediaFileSearch* MediaFileSearch();
  TForm_ContentWithDeviceBase* ContentForm(TContentSlot ASlot);
  TForm_ContentWithDeviceBase* ActiveContentForm() const { return fActiveContentForm; }
  TForm_Splash* Splash() const { return fSplashForm; }
  bool StartupDone() const { return fStartupDone; }
  // How long the start-up waits for the first scan (kInitialScanLatestMs unless set).
  void SetInitialScanLatestMs(int AValue) { fInitialScanLatestMs = AValue; }
  // Every content form, made now where not made yet.
  const std::array<TForm_ContentWithDeviceBase*, csCount>& ContentAreaForms();

  // The steps the events and menus run (also what tests drive).
  void HideContentForms();
  void ClearDataInContentForms();
  void SetActiveContentForm(TForm_ContentWithDeviceBase* AForm);
  void WmInitMainForm();
  void DeviceConnected(TLyDevice* ADevice);
  void DeviceDisconnected(TLyDevice* ADevice);
  void DeviceReInitializeNeeded(TLyDevice* ADevice);
  // Tools -> Scan Device for Media Files.
  void ScanForMedia();
  void ApplyLoggingLevel();
  void ShowOptions();
  // "Submit Debug Information" as the menu runs it (asking first); the views that asked already
  // request it by WmSubmitTelemetry, which runs it after the message being handled now.
  void SubmitDebugInfo(bool AAskFirst = true);
  void WmSubmitTelemetry();
  TMainFormCommands* Commands() const { return fCommands; }
  // The user asked to close the window while another window is modal. With a modal progress
  // window up it is a request to end, as a termination signal is: the bounded end begins, the
  // work is called off as its Cancel does, and the program ends once that work has returned (or
  // the bound has passed). Any other modal window keeps the window open, as before.
  void CloseRequestedWhileBlocked();
  // A request from outside the windows to end the program (a termination signal, another
  // program's close event): the window closes as its title bar's close does, the work behind any
  // modal progress window called off first, and the program ends with it whatever else is open.
  // Nothing that work would still ask or say once it has stopped holds the end up.
  void CloseAsRequested();

  QWidget* Panel_Top;
  QLabel* Image_Logo;
  QLabel* Label_ProductName;
  QLineEdit* CurvyEdit_SearchDevice;
  QToolButton* Button_ToolsMenu;
  QToolButton* Button_HelpMenu;
  QMenu* PopupMenu_Tools;
  QMenu* PopupMenu_Help;
  QAction* Action_ScanForMedia;
  QAction* Action_Options;
  QAction* Action_Themes;
  QAction* Action_OpenHelp;
  QAction* Action_ViewLog;
  QAction* Action_SubmitDebugInfo;
  QAction* Action_CheckForUpdates;
  QAction* Action_About;
  QWidget* Panel_Nav;
  QSplitter* Splitter_Main;
  QWidget* Panel_Content;
  QSplitter* Splitter_LogView;
  QPlainTextEdit* Memo_LogView;

  static constexpr char kiOSSupportWarning[] =
      "Lyrabox could not load Support for iOS devices.  You will not be able to connect to any iPhone, iPod Touch, or iPad devices.  iTunes is required for iOS device support.  If you already have iTunes installed, contact Zentrin Development Support for help resolving this issue.";
  static constexpr char kNoDeviceSelectedInfo[] =
      "You must have a device selected to use this feature.  Click on a device in the device tree to select a device.";
  static constexpr char kInaccessibleDeviceWarning[] =
      "Lyrabox detected an iOS device (iPhone, iPod Touch, iPad) but cannot connect to it.\n\n"
      "The most common reason for this is that the device has not been paired with iTunes.\n\n"
      "Lyrabox cannot communicate with iOS devices which have not yet been paired with iTunes.\n\n"
      "To pair your device, open iTunes, connect your device, and click \"Yes\" to the prompt asking if this computer is allowed to access information on your iOS device.  You will have a similar prompt on the iOS device, click \"Yes\" there as well.";

 protected:
  bool event(QEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void CreateControls();
  void CreateDeviceTree();
  void DecorateSearchEdit();
  void ShowContentForm(TContentSlot ASlot, const std::function<void()>& AHandOver);
  void InitialScanComplete();
  void StartDevices();
  void OpenHelp();
  void OpenProductPage();
  void ShowDebugViewer(bool AShow);
  // Closes the window once no modal window is up and no nested event loop runs.
  void CloseWhenIdle();
  // The program is ending while progress windows are modal: their work is called off, and the
  // window closes once they have gone.
  void EndWhenProgressEnds(const std::vector<class TForm_ProgressBase*>& AProgress);

  TServices fServices;
  std::function<void()> fDisposeContainer;
  bool fSearchEditDecorated = false;
  TForm_DeviceTree* fFormDeviceTree = nullptr;
  TForm_Player* fFormPlayer = nullptr;
  TForm_PlaylistItemsList* fFormPlaylistItemsList = nullptr;
  TForm_DeviceFilesList* fFormDeviceFilesList = nullptr;
  TForm_Device* fFormDevice = nullptr;
  TForm_DeviceBackupFilesList* fFormDeviceBackupFilesList = nullptr;
  TForm_Voicemails* fFormVoicemails = nullptr;
  TForm_Notes* fFormNotes = nullptr;
  TForm_Recordings* fFormRecordings = nullptr;
  TForm_Messages* fFormMessages = nullptr;
  TForm_Contacts* fFormContacts = nullptr;
  TForm_PhotoAlbums* fFormPhotoAlbums = nullptr;
  TForm_MediaFileSearch* fFormMediaFileSearch = nullptr;
  std::array<TForm_ContentWithDeviceBase*, csCount> fContentAreaForms{};
  TForm_ContentWithDeviceBase* fActiveContentForm = nullptr;
  TForm_Splash* fSplashForm = nullptr;
  TMainFormCommands* fCommands = nullptr;
  // Made ready while the contents are built; waited for when the window is first shown.
  bool fDebugViewerEnabled = false;
  bool fStarted = false;
  bool fDevicesStarted = false;
  bool fStartupDone = false;
  bool fInitialScanEnded = false;
  int fInitialScanLatestMs = kInitialScanLatestMs;
  TLyDeviceEventHandle fDeviceConnectHandler = nullptr;
  TLyDeviceEventHandle fDeviceDisconnectHandler = nullptr;
  TLyNotifyEventHandle fInaccessibleiOSDeviceDetectedHandler = nullptr;
  TLyNotifyEventHandle fInitialiPodScanCompleteHandler = nullptr;
  std::unique_ptr<TBlockedCloseRequests> fBlockedCloseRequests;
  bool fCloseWhenUnblocked = false;
  bool fEndWhenClosed = false;
};
