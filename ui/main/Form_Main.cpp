#include "ui/main/Form_Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QShowEvent>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "foundation/BuildNumbers.h"
#include "foundation/Options.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/ProductConstants.h"
#include "platform/ProgramEnding.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "transfer/IMediaTransferFactory.h"
#include "transfer/IiTunesTransferStatePersist.h"
#include "ui/dialogs/Form_ApplicationTheme.h"
#include "ui/framework/Application.h"
#include "ui/framework/BlockedCloseRequests.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/FormProgressBase.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/ModalProgress.h"
#include "ui/framework/UiServices.h"
#include "ui/main/Form_About.h"
#include "ui/main/Form_Options.h"
#include "ui/main/Form_Splash.h"
#include "ui/main/MainFormCommands.h"
#include "ui/views/Form_Contacts.h"
#include "ui/views/Form_Device.h"
#include "ui/views/Form_DeviceBackupFilesList.h"
#include "ui/views/Form_DeviceFilesList.h"
#include "ui/views/Form_MediaFileSearch.h"
#include "ui/views/Form_Messages.h"
#include "ui/views/Form_Notes.h"
#include "ui/views/Form_PhotoAlbums.h"
#include "ui/views/Form_Player.h"
#include "ui/views/Form_PlaylistItemsList.h"
#include "ui/views/Form_Recordings.h"
#include "ui/views/Form_Voicemails.h"

namespace {

// Where the installation keeps the addresses of the maker's help and product pages.
const char kHelpHostValue[] = "HelpHost";
const char kProductHostValue[] = "ProductHost";
// The help page shipped beside the program, opened when no help host is configured.
const char kHelpFile[] = "Lyrabox Help.html";

std::string MachineSetting(const char* AName) {
  try {
    auto key = platform::Registry::OpenKey(platform::Registry::THive::LocalMachine, kProductSettingsKey);
    if (key && key->ValueExists(AName)) return key->ReadString(AName);
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace

TForm_Main::TServices TForm_Main::ResolveServices() {
  TServiceContainer& container = GetUiServiceContainer();
  TServices services;
  services.DebugLog = container.Resolve<IDebugLog>();
  services.DeviceManager = container.Resolve<ILyDeviceManager>();
  services.OptionsPersist = container.Resolve<IOptionsPersist>();
  services.MediaController = container.Resolve<IMediaController>();
  services.ArtworkExtractor = container.Resolve<IMediaFileArtworkExtractor>();
  if (container.IsRegistered<IMediaFileTagExtractor>())
    services.TagExtractor = container.Resolve<IMediaFileTagExtractor>();
  if (container.IsRegistered<IUserConsentManager>())
    services.UserConsentManager = container.Resolve<IUserConsentManager>();
  if (container.IsRegistered<IMediaTransferFactory>())
    services.MediaTransferFactory = container.Resolve<IMediaTransferFactory>();
  if (container.IsRegistered<IiTunesTransferStatePersist>())
    services.iTunesTransferStatePersist = container.Resolve<IiTunesTransferStatePersist>();
  if (container.IsRegistered<IZtlProductUpdater>())
    services.ProductUpdater = container.Resolve<IZtlProductUpdater>();
  if (container.IsRegistered<IZtlWebServiceClient>())
    services.WebServiceClient = container.Resolve<IZtlWebServiceClient>();
  if (container.IsRegistered<ICloudUploadService>())
    services.CloudUpload = container.Resolve<ICloudUploadService>();
  return services;
}

TForm_Main::TForm_Main(TServices AServices, std::function<void()> ADisposeContainer)
    : QMainWindow(nullptr), fServices(std::move(AServices)), fDisposeContainer(std::move(ADisposeContainer)) {
  ApplyLoggingLevel();
  statusBar()->setSizeGripEnabled(true);
  resize(1126, 823 + statusBar()->sizeHint().height());
  CreateControls();

  // Shown once this window has drawn its first frame (see StartDevices).
  fSplashForm = new TForm_Splash(this);

  // The update, report and upload commands; they follow the log's bug reports and lines.
  fCommands = new TMainFormCommands(
      this, {fServices.DebugLog, fServices.ProductUpdater, fServices.WebServiceClient, fServices.CloudUpload},
      GetRunningProgramVersionNumbers());
  fCommands->SetLogView(Memo_LogView, nullptr);
  fCommands->OnBeforeProblemReport = [this] {
    if (fSplashForm && fSplashForm->IsModal()) fSplashForm->EndShowModal();
  };
  if (ILyDeviceManager* manager = fServices.DeviceManager.get()) {
    fDeviceConnectHandler =
        manager->SubscribeToDeviceConnect([this](void*, TLyDevice* ADevice) { DeviceConnected(ADevice); });
    fDeviceDisconnectHandler = manager->SubscribeToDeviceDisconnect(
        [this](void*, TLyDevice* ADevice) { DeviceDisconnected(ADevice); });
    fInaccessibleiOSDeviceDetectedHandler = manager->SubscribeToInaccessibleiOSDeviceDetected(
        [](void*) { MessageBoxWarnOK(kInaccessibleDeviceWarning); });
    fInitialiPodScanCompleteHandler =
        manager->SubscribeToiPodInitialScanComplete([this](void*) { InitialScanComplete(); });
  }
  CreateDeviceTree();
  fBlockedCloseRequests =
      std::make_unique<TBlockedCloseRequests>(this, [this] { CloseRequestedWhileBlocked(); });
}

TForm_Main::~TForm_Main() {
  if (fSplashForm) {
    if (fSplashForm->IsModal()) fSplashForm->EndShowModal();
    delete fSplashForm;
    fSplashForm = nullptr;
  }
  if (ILyDeviceManager* manager = fServices.DeviceManager.get()) {
    manager->UnsubscribeFromiPodInitialScanComplete(fInitialiPodScanCompleteHandler);
    manager->UnsubscribeFromInaccessibleiOSDeviceDetected(fInaccessibleiOSDeviceDetectedHandler);
    manager->UnsubscribeFromDeviceConnect(fDeviceConnectHandler);
    manager->UnsubscribeFromDeviceDisconnect(fDeviceDisconnectHandler);
  }
  // Its upload ends and its subscriptions go while the services are still there.
  delete fCommands;
  fCommands = nullptr;
  if (fFormPlaylistItemsList) fFormPlaylistItemsList->fMediaPlayer = nullptr;
  if (fFormMediaFileSearch) fFormMediaFileSearch->fMediaPlayer = nullptr;
  // The child forms go now, while the services they hold are still registered; Qt would free
  // them only after this body, when the container is gone.
  fActiveContentForm = nullptr;
  for (TForm_ContentWithDeviceBase*& form : fContentAreaForms) {
    delete form;
    form = nullptr;
  }
  fFormPlayer = nullptr;
  fFormPlaylistItemsList = nullptr;
  delete fFormDeviceTree;
  fFormDeviceTree = nullptr;
  fServices = TServices();
  if (fDisposeContainer) fDisposeContainer();
}

void TForm_Main::CreateControls() {
  setWindowTitle(QApplication::applicationDisplayName());
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  Panel_Top = new QWidget(central);
  Panel_Top->setFixedHeight(71);
  Panel_Top->setObjectName(QStringLiteral("Panel_Top"));
  auto* top = new QHBoxLayout(Panel_Top);
  top->setContentsMargins(12, 8, 12, 8);
  Image_Logo = new QLabel(Panel_Top);
  Image_Logo->setPixmap(TDataModule_Shared::ProductLogo(48));
  Image_Logo->setCursor(Qt::PointingHandCursor);
  Label_ProductName = new QLabel(QStringLiteral("Lyrabox"), Panel_Top);
  QFont big = Label_ProductName->font();
  big.setPointSize(22);
  big.setBold(true);
  Label_ProductName->setFont(big);
  Label_ProductName->setCursor(Qt::PointingHandCursor);
  for (QLabel* clickable : {Image_Logo, Label_ProductName}) clickable->installEventFilter(this);
  CurvyEdit_SearchDevice = new QLineEdit(Panel_Top);
  CurvyEdit_SearchDevice->setPlaceholderText(QStringLiteral("search"));
  CurvyEdit_SearchDevice->setAccessibleName(QStringLiteral("Search"));
  CurvyEdit_SearchDevice->setFocusPolicy(Qt::ClickFocus);
  CurvyEdit_SearchDevice->setFixedWidth(240);
  CurvyEdit_SearchDevice->setVisible(false);
  connect(CurvyEdit_SearchDevice, &QLineEdit::textChanged, this, [this](const QString& AText) {
    if (auto* searchable = dynamic_cast<ILySearchableView*>(fActiveContentForm))
      searchable->ApplyFilter(AText.toStdString());
  });

  Action_ScanForMedia = new QAction(QStringLiteral("Scan Device for Media Files"), this);
  Action_Options = new QAction(QStringLiteral("Options..."), this);
  Action_Themes = new QAction(QStringLiteral("Themes..."), this);
  Action_OpenHelp = new QAction(QStringLiteral("View Help"), this);
  Action_ViewLog = new QAction(QStringLiteral("View Application Log"), this);
  Action_SubmitDebugInfo = new QAction(QStringLiteral("Submit Debug Information"), this);
  Action_CheckForUpdates = new QAction(QStringLiteral("Check for Updates"), this);
  Action_About = new QAction(QStringLiteral("About..."), this);
  connect(Action_ScanForMedia, &QAction::triggered, this, [this] { ScanForMedia(); });
  connect(Action_ViewLog, &QAction::triggered, this, [this] { fCommands->ViewLog(); });
  connect(Action_SubmitDebugInfo, &QAction::triggered, this, [this] { SubmitDebugInfo(); });
  connect(Action_CheckForUpdates, &QAction::triggered, this, [this] { fCommands->DoCheckForUpdates(false); });
  connect(Action_Options, &QAction::triggered, this, [this] { ShowOptions(); });
  connect(Action_Themes, &QAction::triggered, this, [this] {
    TForm_ApplicationTheme dialog(this);
    dialog.ShowModal();
  });
  connect(Action_About, &QAction::triggered, this, [this] {
    TForm_About dialog(this);
    dialog.ShowModal();
  });
  connect(Action_OpenHelp, &QAction::triggered, this, [this] { OpenHelp(); });

  PopupMenu_Tools = new QMenu(this);
  PopupMenu_Tools->addAction(Action_ScanForMedia);
  PopupMenu_Tools->addSeparator();
  PopupMenu_Tools->addAction(Action_Options);
  PopupMenu_Tools->addSeparator();
  PopupMenu_Tools->addAction(Action_Themes);
  PopupMenu_Help = new QMenu(this);
  PopupMenu_Help->addAction(Action_OpenHelp);
  PopupMenu_Help->addSeparator();
  PopupMenu_Help->addAction(Action_ViewLog);
  PopupMenu_Help->addAction(Action_SubmitDebugInfo);
  PopupMenu_Help->addSeparator();
  PopupMenu_Help->addAction(Action_CheckForUpdates);
  PopupMenu_Help->addAction(Action_About);
  auto menuButton = [this](const QString& ACaption, QMenu* AMenu) {
    auto* button = new QToolButton(Panel_Top);
    button->setText(ACaption);
    button->setMenu(AMenu);
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMinimumWidth(70);
    connect(button, &QToolButton::clicked, button, &QToolButton::showMenu);
    return button;
  };
  Button_ToolsMenu = menuButton(QStringLiteral("Tools"), PopupMenu_Tools);
  Button_HelpMenu = menuButton(QStringLiteral("Help"), PopupMenu_Help);
  top->addWidget(Image_Logo);
  top->addWidget(Label_ProductName);
  top->addStretch(1);
  top->addWidget(CurvyEdit_SearchDevice);
  top->addSpacing(12);
  top->addWidget(Button_ToolsMenu);
  top->addWidget(Button_HelpMenu);
  layout->addWidget(Panel_Top);

  Splitter_LogView = new QSplitter(Qt::Vertical, central);
  Splitter_Main = new QSplitter(Qt::Horizontal, Splitter_LogView);
  Panel_Nav = new QWidget(Splitter_Main);
  auto* nav = new QVBoxLayout(Panel_Nav);
  nav->setContentsMargins(0, 0, 0, 0);
  Panel_Content = new QWidget(Splitter_Main);
  auto* content = new QGridLayout(Panel_Content);
  content->setContentsMargins(0, 0, 0, 0);
  Splitter_Main->addWidget(Panel_Nav);
  Splitter_Main->addWidget(Panel_Content);
  Splitter_Main->setStretchFactor(1, 1);
  Splitter_Main->setSizes({231, 895});
  Memo_LogView = new QPlainTextEdit(Splitter_LogView);
  Memo_LogView->setReadOnly(true);
  Memo_LogView->setAccessibleName(QStringLiteral("Debug log"));
  Memo_LogView->setVisible(false);
  Splitter_LogView->addWidget(Splitter_Main);
  Splitter_LogView->addWidget(Memo_LogView);
  Splitter_LogView->setStretchFactor(0, 1);
  layout->addWidget(Splitter_LogView, 1);
  setCentralWidget(central);

  // Centred on the screen it opens on and no larger than its available area: at a high scale the
  // first size may be more than the screen holds.
  CenterWindowOn(this, this);
}

bool TForm_Main::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The first exposure paints and flushes the window before it returns; queued, the start
  // runs after that.
  if (AEvent->type() == QEvent::Expose && !fDevicesStarted && AWatched == windowHandle() &&
      windowHandle()->isExposed())
    QMetaObject::invokeMethod(
        this, [this] { StartDevices(); }, Qt::QueuedConnection);
  if (AEvent->type() == QEvent::MouseButtonRelease &&
      (AWatched == Image_Logo || AWatched == Label_ProductName)) {
    OpenProductPage();
    return true;
  }
  return QMainWindow::eventFilter(AWatched, AEvent);
}

void TForm_Main::CreateDeviceTree() {
  fFormDeviceTree = new TForm_DeviceTree(Panel_Nav, fServices.DebugLog);
  Panel_Nav->layout()->addWidget(fFormDeviceTree);
  fFormDeviceTree->show();
  auto nothing = [this](QObject*) { HideContentForms(); };
  fFormDeviceTree->OnNothingSelected = nothing;
  fFormDeviceTree->OnReInitialize = nothing;
  fFormDeviceTree->OnPlaylistNodeChanged = [this](QObject*, TTreeViewItemLyMediaLibraryPlaylistData* AData) {
    ShowContentForm(csPlaylistItemsList,
                    [this, AData] { fFormPlaylistItemsList->SetCurrentPlaylistData(AData); });
  };
  // The forms of the other node kinds come with the content views; until then their nodes
  // show nothing.
  fFormDeviceTree->OnDeviceNodeChanged = [this](QObject*, TTreeViewItemLyDeviceData* AData) {
    // Without a device (the last one has just left) there is nothing to show on the page.
    if (!AData) {
      HideContentForms();
      return;
    }
    ShowContentForm(csDevice, [this, AData] { fFormDevice->SetCurrentDeviceData(AData); });
  };
  fFormDeviceTree->OnPathNodeChanged = [this](QObject*, TTreeViewItemLyPathData* AData) {
    ShowContentForm(csDeviceFilesList, [this, AData] { fFormDeviceFilesList->SetCurrentPathData(AData); });
  };
  fFormDeviceTree->OnBackupPathNodeChanged = [this](QObject*, TTreeViewItemLyBackupPathData* AData) {
    ShowContentForm(csDeviceBackupFilesList,
                    [this, AData] { fFormDeviceBackupFilesList->SetCurrentPathData(AData); });
  };
  fFormDeviceTree->OnPhotoAlbumNodeChanged = [this](QObject*, TTreeViewItemLyPhotoAlbumData* AData) {
    ShowContentForm(csPhotoAlbums, [this, AData] { fFormPhotoAlbums->SetCurrentPhotoAlbumData(AData); });
  };
  fFormDeviceTree->OnContactNodeChanged = [this](QObject*, TTreeViewItemLyContactsGroupData* AData) {
    ShowContentForm(csContacts, [this, AData] { fFormContacts->SetCurrentGroupData(AData); });
  };
  fFormDeviceTree->OnChatNodeChanged = [this](QObject*, TTreeViewItemLyChatsData* AData) {
    ShowContentForm(csMessages, [this, AData] { fFormMessages->SetCurrentChatsData(AData); });
  };
  fFormDeviceTree->OnVoicemailNodeChanged = [this](QObject*, TTreeViewItemLyVoicemailData* AData) {
    ShowContentForm(csVoicemails, [this, AData] { fFormVoicemails->SetCurrentVoicemailData(AData); });
  };
  fFormDeviceTree->OnNoteNodeChanged = [this](QObject*, TTreeViewItemLyNotesData* AData) {
    ShowContentForm(csNotes, [this, AData] { fFormNotes->SetCurrentNotesData(AData); });
  };
  fFormDeviceTree->OnRecordingNodeChanged = [this](QObject*, TTreeViewItemLyRecordingsData* AData) {
    ShowContentForm(csRecordings, [this, AData] { fFormRecordings->SetCurrentRecordingsData(AData); });
  };
}

// Each content form is made the first time it is asked for: a form never shown costs the start
// nothing.
TForm_ContentWithDeviceBase* TForm_Main::ContentForm(TContentSlot ASlot) {
  if (TForm_ContentWithDeviceBase* made = fContentAreaForms[ASlot]) return made;
  TForm_ContentWithDeviceBase* form = nullptr;
  switch (ASlot) {
    case csPlayer:
      form = fFormPlayer = new TForm_Player(Panel_Content, fServices.MediaController,
                                            fServices.ArtworkExtractor, fServices.DebugLog);
      break;
    case csDevice:
      form = fFormDevice =
          new TForm_Device(Panel_Content, fServices.DebugLog, fServices.OptionsPersist,
                           fServices.MediaTransferFactory, fServices.iTunesTransferStatePersist);
      fFormDevice->OnDeviceReInitializeNeeded = [this](QObject*, TLyDevice* ADevice) {
        DeviceReInitializeNeeded(ADevice);
      };
      fFormDevice->OnSubmitTelemetry = [this] { WmSubmitTelemetry(); };
      break;
    case csDeviceFilesList:
      form = fFormDeviceFilesList = new TForm_DeviceFilesList(
          Panel_Content, fServices.DebugLog, fServices.OptionsPersist, fServices.MediaTransferFactory);
      fFormDeviceFilesList->fMediaPlayer = Player();
      break;
    case csDeviceBackupFilesList:
      form = fFormDeviceBackupFilesList = new TForm_DeviceBackupFilesList(
          Panel_Content, fServices.DebugLog, fServices.OptionsPersist, fServices.MediaTransferFactory);
      fFormDeviceBackupFilesList->fMediaPlayer = Player();
      break;
    case csPhotoAlbums:
      form = fFormPhotoAlbums = new TForm_PhotoAlbums(
          Panel_Content, fServices.DebugLog, fServices.OptionsPersist, fServices.MediaTransferFactory);
      // The gallery's two pictures are installed beside the program.
      fFormPhotoAlbums->fErrorImageFilename = platform::Folders::GetProgramFolder() + "Close__Red.png";
      fFormPhotoAlbums->fVideoImageFilename = platform::Folders::GetProgramFolder() + "Video1.png";
      fFormPhotoAlbums->fMediaPlayer = Player();
      break;
    case csPlaylistItemsList:
      form = fFormPlaylistItemsList =
          new TForm_PlaylistItemsList(Panel_Content, fServices.DebugLog, fServices.OptionsPersist,
                                      fServices.MediaTransferFactory, fServices.iTunesTransferStatePersist);
      fFormPlaylistItemsList->fMediaPlayer = Player();
      fFormPlaylistItemsList->OnSubmitTelemetry = [this] { WmSubmitTelemetry(); };
      break;
    case csVoicemails:
      form = fFormVoicemails = new TForm_Voicemails(Panel_Content, fServices.DebugLog,
                                                    fServices.OptionsPersist, fServices.MediaTransferFactory);
      fFormVoicemails->fMediaPlayer = Player();
      break;
    case csNotes:
      form = fFormNotes = new TForm_Notes(Panel_Content, fServices.DebugLog, fServices.OptionsPersist,
                                          fServices.MediaTransferFactory);
      break;
    case csRecordings:
      form = fFormRecordings = new TForm_Recordings(Panel_Content, fServices.DebugLog,
                                                    fServices.OptionsPersist, fServices.MediaTransferFactory);
      fFormRecordings->fMediaPlayer = Player();
      break;
    case csMessages:
      form = fFormMessages = new TForm_Messages(Panel_Content, fServices.DebugLog, fServices.OptionsPersist,
                                                fServices.MediaTransferFactory);
      break;
    case csContacts:
      form = fFormContacts = new TForm_Contacts(Panel_Content, fServices.DebugLog, fServices.OptionsPersist,
                                                fServices.MediaTransferFactory);
      fFormContacts->fDefaultContactImageFilename = platform::Folders::GetProgramFolder() + "user_256.png";
      break;
    case csMediaFileSearch:
      form = fFormMediaFileSearch = new TForm_MediaFileSearch(
          Panel_Content, fServices.DebugLog, fServices.OptionsPersist, fServices.MediaTransferFactory,
          fServices.MediaController, fServices.TagExtractor, fServices.iTunesTransferStatePersist);
      fFormMediaFileSearch->fMediaPlayer = Player();
      break;
    case csCount:
      return nullptr;
  }
  fContentAreaForms[ASlot] = form;
  static_cast<QGridLayout*>(Panel_Content->layout())->addWidget(form, 0, 0);
  form->hide();
  // The forms overlap in one cell: they stack in slot order, whichever was made first.
  for (TForm_ContentWithDeviceBase* made : fContentAreaForms)
    if (made) made->raise();
  return form;
}

TForm_Player* TForm_Main::Player() { return static_cast<TForm_Player*>(ContentForm(csPlayer)); }
TForm_PlaylistItemsList* TForm_Main::PlaylistItemsList() {
  return static_cast<TForm_PlaylistItemsList*>(ContentForm(csPlaylistItemsList));
}
TForm_Device* TForm_Main::DevicePage() { return static_cast<TForm_Device*>(ContentForm(csDevice)); }
TForm_DeviceFilesList* TForm_Main::DeviceFilesList() {
  return static_cast<TForm_DeviceFilesList*>(ContentForm(csDeviceFilesList));
}
TForm_DeviceBackupFilesList* TForm_Main::DeviceBackupFilesList() {
  return static_cast<TForm_DeviceBackupFilesList*>(ContentForm(csDeviceBackupFilesList));
}
TForm_Voicemails* TForm_Main::Voicemails() {
  return static_cast<TForm_Voicemails*>(ContentForm(csVoicemails));
}
TForm_Notes* TForm_Main::Notes() { return static_cast<TForm_Notes*>(ContentForm(csNotes)); }
TForm_Recordings* TForm_Main::Recordings() {
  return static_cast<TForm_Recordings*>(ContentForm(csRecordings));
}
TForm_Messages* TForm_Main::Messages() { return static_cast<TForm_Messages*>(ContentForm(csMessages)); }
TForm_Contacts* TForm_Main::Contacts() { return static_cast<TForm_Contacts*>(ContentForm(csContacts)); }
TForm_PhotoAlbums* TForm_Main::PhotoAlbums() {
  return static_cast<TForm_PhotoAlbums*>(ContentForm(csPhotoAlbums));
}
TForm_MediaFileSearch* TForm_Main::MediaFileSearch() {
  return static_cast<TForm_MediaFileSearch*>(ContentForm(csMediaFileSearch));
}

const std::array<TForm_ContentWithDeviceBase*, TForm_Main::csCount>& TForm_Main::ContentAreaForms() {
  for (int slot = 0; slot < csCount; ++slot) ContentForm(static_cast<TContentSlot>(slot));
  return fContentAreaForms;
}

void TForm_Main::ScanForMedia() {
  TTreeViewItemCustomLyDeviceData* payload = MediaFileSearch()->CurrentDeviceData();
  if (!payload) payload = TryGetCurrentDeviceData();
  if (!payload) {
    MessageBoxInfoOK(kNoDeviceSelectedInfo);
    return;
  }
  // Hiding closes the form, which drops its payload: it is handed over again.
  HideContentForms();
  fFormMediaFileSearch->SetCurrentDeviceData(payload);
  SetActiveContentForm(fFormMediaFileSearch);
  // The tree shows whose files these are (the search keeps its device while another is chosen).
  if (fFormDeviceTree && payload->Device()) fFormDeviceTree->ShowDeviceSelected(payload->Device());
  fFormMediaFileSearch->show();
}

void TForm_Main::ShowContentForm(TContentSlot ASlot, const std::function<void()>& AHandOver) {
  HideContentForms();
  TForm_ContentWithDeviceBase* form = ContentForm(ASlot);
  if (!form) return;
  form->show();
  AHandOver();
  SetActiveContentForm(form);
}

void TForm_Main::HideContentForms() {
  SetActiveContentForm(nullptr);
  // Closing (not hiding) empties each form.
  for (TForm_ContentWithDeviceBase* form : fContentAreaForms)
    if (form) form->close();
}

void TForm_Main::ClearDataInContentForms() {
  if (fFormPlayer && fFormPlayer->isVisible()) fFormPlayer->close();
  SetActiveContentForm(nullptr);
  for (TForm_ContentWithDeviceBase* form : fContentAreaForms)
    if (form) form->ClearData();
}

void TForm_Main::SetActiveContentForm(TForm_ContentWithDeviceBase* AForm) {
  if (AForm == fActiveContentForm) return;
  fActiveContentForm = AForm;
  if (auto* searchable = dynamic_cast<ILySearchableView*>(AForm)) {
    DecorateSearchEdit();
    CurvyEdit_SearchDevice->setVisible(true);
    CurvyEdit_SearchDevice->setText(QString::fromStdString(searchable->GetFilter()));
  } else {
    CurvyEdit_SearchDevice->setVisible(false);
  }
}

// The search box's pictures (search, clear) and rounded frame, set up when it first shows (it is hidden until
// a searchable view is active); the style's pictures and a style sheet are dear to make at start.
void TForm_Main::DecorateSearchEdit() {
  if (fSearchEditDecorated) return;
  fSearchEditDecorated = true;
  CurvyEdit_SearchDevice->setClearButtonEnabled(true);
  // The pictures are buttons to a screen reader: their actions' texts name them.
  if (auto* clear = CurvyEdit_SearchDevice->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
    clear->setText(QStringLiteral("Clear"));
  CurvyEdit_SearchDevice
      ->addAction(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView),
                  QLineEdit::LeadingPosition)
      ->setText(QStringLiteral("Search"));
  CurvyEdit_SearchDevice->setStyleSheet(
      QStringLiteral("QLineEdit { border: 1px solid #9a9a9a; border-radius: 12px; padding: 3px 8px; }"));
}

TTreeViewItemCustomLyDeviceData* TForm_Main::TryGetCurrentDeviceData() {
  return fFormDeviceTree ? fFormDeviceTree->TryGetCurrentDeviceData() : nullptr;
}

std::string TForm_Main::GetProductVersion() const { return GetRunningProgramVersionNumbers().ToStr(); }

std::string TForm_Main::GetProductVersionForWebService() const { return GetProductVersion(); }

void TForm_Main::ApplyLoggingLevel() {
  if (!fServices.OptionsPersist || !fServices.DebugLog) return;
  TOptions options;
  fServices.OptionsPersist->Load(options);
  fServices.DebugLog->SetDebugLoggingLevel(options.fDebugLoggingLevel);
}

void TForm_Main::ShowDebugViewer(bool AShow) {
  fDebugViewerEnabled = AShow;
  fCommands->UpdateDebugViewerState(AShow);
}

void TForm_Main::SubmitDebugInfo(bool AAskFirst) {
  TTreeViewItemCustomLyDeviceData* payload = TryGetCurrentDeviceData();
  fCommands->SubmitDebugInfo(payload ? payload->Device() : nullptr, AAskFirst);
}

void TForm_Main::WmSubmitTelemetry() {
  // Posted, as the device page and the playlist view post their request; they have asked the
  // user already.
  QMetaObject::invokeMethod(
      this, [this] { SubmitDebugInfo(false); }, Qt::QueuedConnection);
}

void TForm_Main::ShowOptions() {
  if (!fServices.OptionsPersist) return;
  TForm_Options dialog(this, fServices.UserConsentManager.get());
  TOptions options;
  fServices.OptionsPersist->Load(options);
  dialog.fOptions = &options;
  if (dialog.ShowModal() != mrOk) return;
  fServices.OptionsPersist->Save(options);
  ApplyLoggingLevel();
  ShowDebugViewer(options.fEnableDebugViewer);
}

void TForm_Main::showEvent(QShowEvent* AEvent) {
  QMainWindow::showEvent(AEvent);
  if (fStarted) return;
  fStarted = true;
  // Its least size is known now that it is laid out.
  if (!AEvent->spontaneous()) FitWindowOnScreen(this);
  // The splash and the device scan start once this window has drawn its first frame, so the
  // user is not kept waiting for the splash, the simulated-device list and the scan threads
  // before seeing it. A window the system does not draw at once (started minimised, or fully
  // covered) starts them shortly after.
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
  QTimer::singleShot(kDeviceStartLatestMs, this, [this] { StartDevices(); });
}

void TForm_Main::StartDevices() {
  if (fDevicesStarted || !isVisible()) return;
  fDevicesStarted = true;
  if (QWindow* window = windowHandle()) window->removeEventFilter(this);
  // The splash goes over the window until the first scan ends; drawing it first would hold back
  // the window's own first frame.
  if (fSplashForm && !fInitialScanEnded && !fStartupDone && !fSplashForm->isVisible()) {
    CenterWindowOn(fSplashForm, this);
    fSplashForm->BeginShowModal();
  }
  if (fServices.DeviceManager) fServices.DeviceManager->Start();
  QTimer::singleShot(fInitialScanLatestMs, this, [this] {
    if (fInitialScanEnded) return;
    if (fServices.DebugLog)
      fServices.DebugLog->WriteLine("The first device scan has not ended yet: start-up goes on without it");
    InitialScanComplete();
  });
}

void TForm_Main::InitialScanComplete() {
  // Once: the scan's own end after the start-up went on without it changes nothing.
  if (fInitialScanEnded) return;
  fInitialScanEnded = true;
  QApplication::processEvents();
  // Runs after the message being handled now, as a posted message would.
  QMetaObject::invokeMethod(
      this, [this] { WmInitMainForm(); }, Qt::QueuedConnection);
}

void TForm_Main::WmInitMainForm() {
  if (fSplashForm && fSplashForm->IsModal()) fSplashForm->EndShowModal();
  if (fSplashForm) fSplashForm->hide();
  if (fServices.OptionsPersist) {
    TOptions options;
    fServices.OptionsPersist->Load(options);
    ShowDebugViewer(options.fEnableDebugViewer);
  }
  fStartupDone = true;
  if (fServices.DeviceManager && fServices.DeviceManager->ErrorLoadingiOSSupport())
    MessageBoxWarnOK(kiOSSupportWarning);
  if (fServices.ProductUpdater) fServices.ProductUpdater->RemoveUpdatePackageIfPresent();
  fCommands->DoCheckForUpdates(true);
}

void TForm_Main::DeviceConnected(TLyDevice* ADevice) {
  fFormDeviceTree->DeviceAdded(ADevice);
  if (fServices.DeviceManager && fServices.DeviceManager->GetDeviceList().GetCount() == 1)
    fFormDeviceTree->SelectDevice(ADevice);
}

void TForm_Main::DeviceDisconnected(TLyDevice* ADevice) {
  if (fActiveContentForm && fActiveContentForm->GetDevice() == ADevice) {
    // The views of a device that is gone are left, not kept up empty.
    ClearDataInContentForms();
    HideContentForms();
  } else if (fContentAreaForms[csMediaFileSearch])
    fContentAreaForms[csMediaFileSearch]->ClearData();
  fFormDeviceTree->DeviceRemoved(ADevice);
  if (fServices.DeviceManager) {
    TLyDeviceList& list = fServices.DeviceManager->GetDeviceList();
    if (list.GetCount() == 1) fFormDeviceTree->SelectDevice(list.GetItems(0));
  }
}

void TForm_Main::DeviceReInitializeNeeded(TLyDevice* ADevice) {
  ClearDataInContentForms();
  ADevice->ReInitialize();
  fFormDeviceTree->ReInitializeDeviceNode(ADevice);
}

void TForm_Main::OpenHelp() {
  const std::string local = platform::Folders::GetProgramFolder() + kHelpFile;
  const std::string host = MachineSetting(kHelpHostValue);
  // The online help when the opener takes it; the file beside the program when it fails.
  if (!host.empty() &&
      platform::Processes::OpenWithDesktop(
          "https://" + host + "/Lyrabox/8.0/index.html", [local, log = fServices.DebugLog](int AStatus) {
            if (AStatus != 0) platform::MainThread::Queue([local, log] { OpenWithDesktopOrSay(local, log); });
          }))
    return;
  OpenWithDesktopOrSay(local, fServices.DebugLog);
}

void TForm_Main::OpenProductPage() {
  const std::string host = MachineSetting(kProductHostValue);
  if (host.empty()) {
    if (fServices.DebugLog) fServices.DebugLog->WriteLine("The product page is not configured");
    return;
  }
  OpenWithDesktopOrSay("https://" + host + "/ShowProduct.aspx?ID=13", fServices.DebugLog);
}

void TForm_Main::CloseRequestedWhileBlocked() {
  // A plain box up: the close is refused, as the window system's own is while a box waits.
  if (TForm_ProgressBase::ModalWindows().empty()) return;
  // While work waits, the close ends the program as a termination signal does: the bounded end
  // begins now (work stuck on a dead disk cannot hold it, a new start waits for it), and the
  // program ends with this window, whatever else is open.
  platform::Ending::Begin();
  CloseAsRequested();
}

void TForm_Main::CloseAsRequested() {
  fEndWhenClosed = true;
  const std::vector<TForm_ProgressBase*> progress = TForm_ProgressBase::ModalWindows();
  if (progress.empty()) {
    close();
    return;
  }
  EndWhenProgressEnds(progress);
}

void TForm_Main::EndWhenProgressEnds(const std::vector<TForm_ProgressBase*>& AProgress) {
  // A question the work is asking is answered as a closed box would be: nobody is there to
  // answer it, and the work must reach its cancel. Later ones are answered so without showing.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) box->reject();
  // The window closes once the last progress window has gone (see event()): a progress window
  // refuses to close while its work runs, and would hold the program's end up.
  fCloseWhenUnblocked = true;
  for (TForm_ProgressBase* window : AProgress) window->ProgramEnding();
}

void TForm_Main::CloseWhenIdle() {
  QTimer::singleShot(0, this, [this] {
    if (!fCloseWhenUnblocked || QApplication::activeModalWidget()) return;  // the next unblocking comes back
    // What ran the transfer is still on the stack inside a nested loop: close from the main loop.
    if (QThread::currentThread()->loopLevel() > 1) {
      QTimer::singleShot(100, this, [this] { CloseWhenIdle(); });
      return;
    }
    fCloseWhenUnblocked = false;
    close();
  });
}

bool TForm_Main::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::WindowUnblocked && fCloseWhenUnblocked) CloseWhenIdle();
  return QMainWindow::event(AEvent);
}

void TForm_Main::closeEvent(QCloseEvent* AEvent) {
  // The program ends with its window: what waits on a device below gets a short while only.
  platform::Ending::Begin();
  // The window goes at once: letting the devices go below may take a moment.
  hide();
  if (fSplashForm && fSplashForm->IsModal()) fSplashForm->EndShowModal();
  if (fSplashForm) fSplashForm->hide();
  if (fServices.DeviceManager) fServices.DeviceManager->Stop();
  ClearDataInContentForms();
  HideContentForms();
  AEvent->accept();
  // Other windows of ours (a box, the log viewer) must not keep the program running then.
  if (fEndWhenClosed) TLyApplication::Terminate();
}
