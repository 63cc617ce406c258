/*
 * Shows the selected device's name, properties and disk usage, and runs the commands that act on
 * it. TLyCapacityBar draws used and free space from two gigabyte values, and
 * TDevicePropertiesModel holds the property rows. ReloadControls rebuilds everything when the
 * device changes, and a 250 ms timer polls disk space while a measurement is still running. Eject
 * and backup refresh run on threads that retain the device and report back to the main thread.
 * Download and Send to iTunes load the databases first, check the device is still the one shown,
 * then clear searches while the transfer task is built.
 */
#include "ui/views/Form_Device.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <thread>

#include "device/drives/RemovableDriveTools.h"
#include "device/ipod/iPodLyDevice.h"
#include "foundation/LyProgress.h"
#include "foundation/PathUtils.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDevice.h"
#include "model/LyMusicDatabase.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"
#include "platform/TextUtils.h"
#include "transfer/IMediaTransferFactory.h"
#include "transfer/MediaTransferController.h"
#include "ui/framework/DatabaseLoad.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/MediaTransferRunner.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/ModalProgress.h"
#include "ui/framework/SendToiTunes.h"

namespace {

// Binary gigabytes: 1073741824 bytes gives 1.0.
double Gigabytes(uint64_t ABytes) { return static_cast<double>(ABytes) / 1024.0 / 1024.0 / 1024.0; }

// Two decimals, as in "Free: 12.50 GB".
QString GbText(const char* ACaption, double AValue) {
  return QString::asprintf("%s: %.2f GB", ACaption, AValue);
}

// The master playlist's entries of the kinds in ABits, whatever the list's search and kind set
// show now. Entries without a track have nothing to copy and count nowhere.
int32_t CountEntries(const std::vector<TLyPlaylistItem*>& AEntries, uint16_t ABits) {
  const TLyTrackKinds kinds = TLyTrackKinds::FromBits(ABits);
  return static_cast<int32_t>(
      std::count_if(AEntries.begin(), AEntries.end(), [kinds](const TLyPlaylistItem* AEntry) {
        return AEntry->Track() && kinds.Contains(AEntry->Track()->Kind());
      }));
}

// Clears the searches of the lists a download reads (the task takes what passes them, and chats
// are written with the messages that pass) and gives them back afterwards, so the views show
// what they showed before.
class TSearchesSuspended {
 public:
  // Each list with a non-empty search is cleared now, and a closure that sets the search back is
  // stored. A database the device lacks is skipped.
  explicit TSearchesSuspended(TLyDevice* ADevice) {
    if (TLyContactDatabase* contacts = ADevice->GetContactDatabase()) Suspend(*contacts->Contacts());
    if (TLyChatDatabase* chats = ADevice->GetChatDatabase()) Suspend(*chats->Chats());
    if (TLyVoicemailDatabase* voicemails = ADevice->GetVoicemailDatabase())
      Suspend(*voicemails->Voicemails());
    if (TLyNoteDatabase* notes = ADevice->GetNoteDatabase()) Suspend(*notes->Notes());
  }
  // Searches are restored in the reverse order of clearing. A restore that throws is swallowed, so
  // the others still run and the destructor never throws.
  ~TSearchesSuspended() {
    for (auto it = fRestore.rbegin(); it != fRestore.rend(); ++it) {
      try {
        (*it)();
      } catch (...) {
      }
    }
  }
  TSearchesSuspended(const TSearchesSuspended&) = delete;
  TSearchesSuspended& operator=(const TSearchesSuspended&) = delete;

 private:
  template <class TList>
  void Suspend(TList& AList) {
    std::string filter = AList.Filter();
    if (filter.empty()) return;
    AList.SetFilter("");
    // The closure holds a reference to the list, so the database must outlive this object.
    fRestore.push_back([&AList, filter] { AList.SetFilter(filter); });
  }

  std::vector<std::function<void()>> fRestore;
};

// Clears the searches of every playlist (folders' playlists too, each once) and gives them back
// afterwards.
class TPlaylistSearchesSuspended {
 public:
  explicit TPlaylistSearchesSuspended(TLyPlaylistList* APlaylists) {
    if (APlaylists) Suspend(*APlaylists);
  }
  ~TPlaylistSearchesSuspended() {
    // Searches come back in the reverse order of clearing.
    for (auto it = fRestore.rbegin(); it != fRestore.rend(); ++it) it->first->SetFilter(it->second);
  }
  TPlaylistSearchesSuspended(const TPlaylistSearchesSuspended&) = delete;
  TPlaylistSearchesSuspended& operator=(const TPlaylistSearchesSuspended&) = delete;

 private:
  template <class TList>
  void Suspend(const TList& AList) {
    for (TLyPlaylist* playlist : AList) {
      // Null entries are skipped. Each playlist is handled once even when it is reached both at
      // top level and through a folder, and that also ends the recursion if a folder leads back to
      // itself.
      if (!playlist || !fSeen.insert(playlist).second) continue;
      if (TLyPlaylistItemList* items = playlist->Items(); items && !items->Filter().empty()) {
        fRestore.emplace_back(items, items->Filter());
        items->SetFilter("");
      }
      if (playlist->SubPlaylists()) Suspend(*playlist->SubPlaylists());
    }
  }

  std::set<const TLyPlaylist*> fSeen;
  std::vector<std::pair<TLyPlaylistItemList*, std::string>> fRestore;
};

// The picture beside Send to iTunes: a note on a round badge.
QIcon MusicLogo(int ASize) {
  // Example: at 64 pixels the disc is 60 pixels wide, inset 2 from each edge, and the bold white
  // glyph uses a 64 * 5 / 8 = 40-pixel font.
  QPixmap pixmap(ASize, ASize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QRadialGradient badge(ASize * 0.35, ASize * 0.3, ASize * 0.7);
  badge.setColorAt(0, QColor(120, 200, 250));
  badge.setColorAt(1, QColor(30, 90, 180));
  painter.setPen(Qt::NoPen);
  painter.setBrush(badge);
  painter.drawEllipse(QRectF(2, 2, ASize - 4, ASize - 4));
  QFont font = painter.font();
  font.setPixelSize(ASize * 5 / 8);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, ASize, ASize), Qt::AlignCenter, QString(QChar(0x266B)));
  return QIcon(pixmap);
}

}  // namespace

// --- TLyCapacityBar ---

TLyCapacityBar::TLyCapacityBar(QWidget* AParent) : QWidget(AParent) { setFixedHeight(80); }

// SetValues(0, 0), as called by ReloadControls, counts as known, so the texts read 0.00 GB until
// ShowDiskSpace replaces them.
void TLyCapacityBar::SetValues(double ACapacity, double AContent) {
  fCapacity = ACapacity;
  fContent = AContent;
  fKnown = true;
  update();
}

void TLyCapacityBar::SetUnknown() {
  fCapacity = 0;
  fContent = 0;
  fKnown = false;
  update();
}

QString TLyCapacityBar::CapacityText() const {
  // Unknown values show the word unknown rather than 0.00 GB.
  return fKnown ? GbText("Capacity", fCapacity) : QStringLiteral("Capacity: unknown");
}
QString TLyCapacityBar::FreeText() const {
  // Free is clamped at zero when content exceeds capacity.
  return fKnown ? GbText("Free", std::max(0.0, fCapacity - fContent)) : QStringLiteral("Free: unknown");
}
QString TLyCapacityBar::ContentText() const {
  return fKnown ? GbText("Content", fContent) : QStringLiteral("Content: unknown");
}

void TLyCapacityBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bar(10, 10, width() - 20, 26);
  painter.setPen(QColor(150, 160, 175));
  painter.setBrush(QColor(235, 238, 242));
  painter.drawRoundedRect(bar, 6, 6);
  // With zero capacity only the empty frame is drawn. Otherwise the filled width is content over
  // capacity, clamped to 0..1; for example, capacity 16 and content 4 fill a quarter of the bar.
  if (fCapacity > 0) {
    const double share = std::clamp(fContent / fCapacity, 0.0, 1.0);
    QRectF used = bar;
    used.setWidth(bar.width() * share);
    painter.setBrush(QColor(70, 130, 200));
    painter.drawRoundedRect(used, 6, 6);
  }
  // The three texts share one rectangle and are aligned left, centre and right.
  painter.setPen(palette().color(QPalette::WindowText));
  const QRectF legend(10, 44, width() - 20, 26);
  painter.drawText(legend, Qt::AlignLeft | Qt::AlignVCenter, CapacityText());
  painter.drawText(legend, Qt::AlignHCenter | Qt::AlignVCenter, ContentText());
  painter.drawText(legend, Qt::AlignRight | Qt::AlignVCenter, FreeText());
}

// --- TDevicePropertiesModel ---

TDevicePropertiesModel::TDevicePropertiesModel(QObject* AParent)
    : TLyReportListModel({{QStringLiteral("Property"), 200}, {QStringLiteral("Value"), 200}}, AParent) {}

// Replacing the rows calls Refresh, so the list redraws with the new row count.
void TDevicePropertiesModel::SetRows(std::vector<std::pair<std::string, std::string>> ARows) {
  fRows = std::move(ARows);
  Refresh();
}

QString TDevicePropertiesModel::CellText(int ARow, int AColumn) const {
  const auto& row = fRows[static_cast<size_t>(ARow)];
  return QString::fromStdString(AColumn == 0 ? row.first : row.second);
}

// --- TForm_Device ---

TForm_Device::TForm_Device(QWidget* AOwner) : TForm_ContentWithDeviceBase(AOwner) { CreateControls(); }

TForm_Device::TForm_Device(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                           std::shared_ptr<IOptionsPersist> AOptionsPersist,
                           std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory,
                           std::shared_ptr<IiTunesTransferStatePersist> AiTunesTransferStatePersist)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), std::move(AiTunesTransferStatePersist)) {
  CreateControls();
}

void TForm_Device::CreateControls() {
  Label_DeviceName = new QLabel(this);
  Label_DeviceName->setAlignment(Qt::AlignCenter);
  Label_DeviceName->setTextFormat(Qt::PlainText);  // device names are the device's to choose
  QFont font = Label_DeviceName->font();
  font.setPointSize(font.pointSize() + 6);
  font.setBold(true);
  Label_DeviceName->setFont(font);
  AdvSmoothCapacityBar_Device = new TLyCapacityBar(this);
  Label_DeviceInformation = new QLabel(QStringLiteral("Device Information:"), this);
  fProperties = new TDevicePropertiesModel(this);
  ListView_DeviceInformation = new TLyReportList(this);
  ListView_DeviceInformation->SetReportModel(fProperties);
  ListView_DeviceInformation->setSelectionMode(QAbstractItemView::SingleSelection);

  Image_iTunesLogo = new QToolButton(this);
  Image_iTunesLogo->setAutoRaise(true);
  Image_iTunesLogo->setIcon(MusicLogo(64));
  Image_iTunesLogo->setIconSize(QSize(64, 64));
  Image_iTunesLogo->setCursor(Qt::PointingHandCursor);
  Image_iTunesLogo->setToolTip(QStringLiteral("Click to send all your music to iTunes."));
  Image_iTunesLogo->setAccessibleName(QStringLiteral("Send to iTunes"));
  Button_SendToiTunes = new QPushButton(QStringLiteral("Send to iTunes"), this);
  Button_SendToiTunes->setToolTip(QStringLiteral("Click to send all your music to iTunes."));
  Button_Download = new QPushButton(QStringLiteral("Download"), this);
  Button_Download->setToolTip(QStringLiteral("Click to download some or all media to your computer."));
  Button_RefreshBackup = new QPushButton(QStringLiteral("Refresh Data"), this);
  Button_RefreshBackup->setToolTip(
      QStringLiteral("Click Refresh Backup in order to download the latest databases from your device."));
  Button_Eject = new QPushButton(QStringLiteral("Eject Device"), this);
  Button_Eject->setToolTip(QStringLiteral(
      "Click Eject Device to close connections to the device so that you can safely unplug it."));
  connect(Image_iTunesLogo, &QToolButton::clicked, this, [this] { Image_iTunesLogoClick(); });
  connect(Button_SendToiTunes, &QPushButton::clicked, this, [this] { Button_SendToiTunesClick(); });
  connect(Button_Download, &QPushButton::clicked, this, [this] { Button_DownloadClick(); });
  connect(Button_RefreshBackup, &QPushButton::clicked, this, [this] { Button_RefreshBackupClick(); });
  connect(Button_Eject, &QPushButton::clicked, this, [this] { Button_EjectClick(); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Image_iTunesLogo);
  buttons->addWidget(Button_SendToiTunes);
  buttons->addWidget(Button_Download);
  buttons->addStretch(1);
  buttons->addWidget(Button_RefreshBackup);
  buttons->addWidget(Button_Eject);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 0);
  layout->addWidget(Label_DeviceName);
  layout->addWidget(Label_DeviceInformation);
  layout->addWidget(ListView_DeviceInformation, 1);
  layout->addLayout(buttons);
  layout->addWidget(AdvSmoothCapacityBar_Device);
  // The timer is started only by ShowDiskSpace while a reading is still being measured. Each tick
  // reads again with AMeasureAgain false.
  fDiskSpaceTimer = new QTimer(this);
  fDiskSpaceTimer->setInterval(250);
  connect(fDiskSpaceTimer, &QTimer::timeout, this, [this] { ShowDiskSpace(false); });
  ReloadControls();
}

TLyDevice* TForm_Device::GetDevice() { return fCurrentDeviceData ? fCurrentDeviceData->Device() : nullptr; }

// Only the pointer is kept; ReloadControls and every command read the device through GetDevice.
void TForm_Device::SetCurrentDeviceData(TTreeViewItemLyDeviceData* AData) {
  fCurrentDeviceData = AData;
  ReloadControls();
}

std::string TForm_Device::PropertyText(const std::string& AKey, const std::string& AValue) {
  // Only keys starting with FS, in any case, are treated as byte counts; everything else is shown
  // as given.
  if (!platform::Text::StartsWithIgnoreCase(AKey, "FS")) return AValue;
  // The whole text must be one 64-bit number.
  if (AValue.empty()) return AValue;
  errno = 0;
  char* end = nullptr;
  // Example: "1048576" is shown as a byte-count string. "12 GB", " 12", an empty text, or a number
  // past the range of long long are shown unchanged. strtoll skips leading spaces itself, so the
  // first character is checked separately.
  const long long number = std::strtoll(AValue.c_str(), &end, 10);
  if (errno != 0 || end != AValue.c_str() + AValue.size() ||
      std::isspace(static_cast<unsigned char>(AValue[0])))
    return AValue;
  return GetByteCountAsDisplayString(number);
}

void TForm_Device::ReloadControls() {
  // Everything is reset and disabled first, so a missing device leaves an empty, inert page.
  Label_DeviceName->clear();
  AdvSmoothCapacityBar_Device->SetValues(0, 0);
  fDiskSpaceTimer->stop();
  fProperties->SetRows({});
  Image_iTunesLogo->setEnabled(false);
  Button_SendToiTunes->setEnabled(false);
  Button_Download->setEnabled(false);
  Button_RefreshBackup->setEnabled(false);
  Button_Eject->setEnabled(false);
  TLyDevice* device = GetDevice();
  if (!device) return;
  try {
    Label_DeviceName->setText(QString::fromStdString(device->GetName()));
    std::map<std::string, std::string> info;
    device->GetDeviceInfo(info);
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(info.size());
    for (const auto& [key, value] : info) rows.emplace_back(key, PropertyText(key, value));
    fProperties->SetRows(std::move(rows));
    // Download needs a transfer factory; Send to iTunes also needs the transfer-state persistence.
    Button_Download->setEnabled(fMediaTransferFactory != nullptr);
    const bool iTunes = fMediaTransferFactory && fiTunesTransferStatePersist;
    Button_SendToiTunes->setEnabled(iTunes);
    Image_iTunesLogo->setEnabled(iTunes);
    const bool eject = device->SupportsEject();
    const bool backup = device->SupportsBackup();
    Button_Eject->setVisible(eject);
    // An ejection still running keeps the button disabled even after a reload.
    Button_Eject->setEnabled(eject && !fEjecting);
    Button_RefreshBackup->setVisible(backup);
    Button_RefreshBackup->setEnabled(backup);
  } catch (const std::exception& e) {
    // A failure partway through keeps the controls set so far and is logged, and disk space is
    // still shown below.
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  }
  ShowDiskSpace(true);
}

void TForm_Device::ShowDiskSpace(bool AMeasureAgain) {
  // The timer stops here and restarts at the end only while Measuring is set, so polling ends once
  // a reading is final.
  fDiskSpaceTimer->stop();
  TLyDevice* device = GetDevice();
  if (!device) return;
  // A query that throws leaves reading as it was constructed, and the bar follows its Known flag.
  TDriveSpaceMonitor::TReading reading;
  try {
    // A disk-mode iPod's disk may stop answering: it is measured on a thread of its own. Other
    // devices answer from what they already hold.
    if (auto* drive = dynamic_cast<TiPodLyDevice*>(device))
      reading = drive->ReadDiskSpaceNoWait(AMeasureAgain);
    else
      reading = {true, false, {device->GetTotalDiskSpace(), device->GetAvailableDiskSpace()}};
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  }
  if (reading.Known) {
    // Byte counts are unsigned; the used part never goes below zero.
    const auto total = static_cast<uint64_t>(reading.Space.Total);
    const auto available = static_cast<uint64_t>(reading.Space.Available);
    AdvSmoothCapacityBar_Device->SetValues(Gigabytes(total),
                                           Gigabytes(total > available ? total - available : 0));
  } else {
    AdvSmoothCapacityBar_Device->SetUnknown();
  }
  if (reading.Measuring) fDiskSpaceTimer->start();
}

void TForm_Device::Button_EjectClick() {
  TLyDevice* device = GetDevice();
  // Does nothing with no device, for a device without eject, or while an ejection is running.
  if (!device || !device->SupportsEject() || fEjecting) return;
  // The last ejection has ended: its thread only had its report to hand over.
  if (fEjectThread.joinable()) platform::MainThread::JoinPumping(fEjectThread);
  fEjecting = true;
  Button_Eject->setEnabled(false);
  // The name is copied for the thread and its report, because the device may be gone when the
  // report is shown.
  const std::string name = device->GetName();
  QPointer<TForm_Device> self(this);
  // The thread holds the device until the ejection has ended, even when its node goes meanwhile.
  device->RetainDevice();
  // The thread captures the raw device and a QPointer. RetainDevice keeps the device valid until
  // ReleaseDevice, and the QPointer is read only inside the queued main-thread call.
  fEjectThread = std::thread([self, device, name]() mutable {
    std::exception_ptr failure;
    try {
      const platform::Ending::TWaitingWork waiting("ejecting \"" + name + "\"");
      device->Eject();
    } catch (...) {
      failure = std::current_exception();
    }
    // Released whether Eject succeeded or threw, before the report is queued.
    device->ReleaseDevice();
    try {
      // The page's pointer and the failure go with the call: the main thread, which reads them,
      // is the one that lets them go.
      platform::MainThread::Queue([self = std::move(self), name, failure = std::move(failure)] {
        // self is null once the page is destroyed. fClosing covers the time from the start of the
        // destructor, during which JoinPumping still runs queued calls.
        if (self && !self->fClosing) self->EjectEnded(name, failure);
      });
    } catch (...) {
      // Out of memory: the page does not hear of the end, and offers no second ejection.
    }
  });
}

void TForm_Device::EjectEnded(const std::string& AName, std::exception_ptr AFailure) {
  // fEjecting is cleared on every outcome, so the button can be offered again.
  fEjecting = false;
  // The device ejected may be gone by now; the one shown is held by its node.
  if (TLyDevice* shown = GetDevice()) Button_Eject->setEnabled(shown->SupportsEject());
  if (!AFailure) return;
  try {
    std::rethrow_exception(AFailure);
  } catch (const std::exception& e) {
    // The disk service refusing (a file system in use, no service, a disk it does not know) is an
    // outcome the user is told of, not a fault of the program.
    const bool refused =
        dynamic_cast<const EEjectRequestFailure*>(&e) || dynamic_cast<const EEjectableDeviceNotFound*>(&e);
    // Refusals are logged as one line and any other exception is logged in full; either way the
    // user gets the text from EjectFailureText.
    if (fDebugLog && refused)
      fDebugLog->WriteLine("Eject of " + AName + " refused: " + e.what());
    else if (fDebugLog)
      fDebugLog->WriteException(e, true, true);
    MessageBoxWarnOK(EjectFailureText(e));
  } catch (...) {
    // An exception not derived from std::exception gets the general warning.
    MessageBoxWarnOK(kEjectWarning);
  }
}

TForm_Device::~TForm_Device() {
  // fClosing is set before the join, so reports that run while it pumps are ignored and the thread
  // ends before any member goes.
  fClosing = true;
  if (fEjectThread.joinable()) platform::MainThread::JoinPumping(fEjectThread);
}

std::string TForm_Device::EjectFailureText(const std::exception& AError) {
  // Known causes map to fixed warnings; only Other builds its text from the error itself.
  switch (EjectFailureCauseOf(AError)) {
    case TEjectFailureCause::InUse:
      return kEjectWarning;
    case TEjectFailureCause::NoSystemBus:
      return kEjectNoBusWarning;
    case TEjectFailureCause::NoDiskService:
      return kEjectNoServiceWarning;
    case TEjectFailureCause::DiskNotKnown:
      return kEjectUnknownDiskWarning;
    case TEjectFailureCause::Other:
      break;
  }
  const auto* refusal = dynamic_cast<const EEjectRequestFailure*>(&AError);
  // Example: a refusal whose message is "Device busy" gives kEjectOtherWarning followed by "Device
  // busy.". A text already ending in a period gets none added, and an empty refusal message falls
  // back to what().
  std::string reason = refusal && !refusal->ErrorMessage().empty() ? refusal->ErrorMessage() : AError.what();
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return kEjectOtherWarning + reason;
}

void TForm_Device::Image_iTunesLogoClick() {
  // The logo follows the button's enabled state, so it does nothing when Send to iTunes is not
  // available.
  if (Button_SendToiTunes->isEnabled()) Button_SendToiTunesClick();
}

void TForm_Device::Button_SendToiTunesClick() {
  TLyDevice* device = GetDevice();
  if (!device || !fMediaTransferFactory || !fiTunesTransferStatePersist) return;
  // The hold lasts until the end of the click, across the modal load and the transfer.
  const TLyDeviceHold hold(device);
  TLyMusicDatabase* music = device->GetMusicDatabase();
  // A cancelled load ends the command with no message.
  if (!LoadDatabaseIfNeeded(music)) return;
  // The device went away while its music loaded.
  if (GetDevice() != device) return;
  // A database that failed to load, or holds no tracks, gets the no-media message.
  if (!music || music->GetStatus() != dsLoaded || music->Tracks()->GetCount() == 0) {
    MessageBoxInfoOK(kNoMediaMessage);
    return;
  }
  RunSendToiTunes(
      this, GetMusicPath(),
      [this, device, music](const std::string& AFolder) {
        // Runs when RunSendToiTunes asks for the task, with the folder chosen there. tracks lists
        // every track of the database, not only those the music view shows.
        TLyTrackRefList tracks;
        for (TLyTrack* track : *music->Tracks()) tracks.Add(track);
        // The factory reads the playlists now: each goes whole, whatever a search left on it.
        const TPlaylistSearchesSuspended searches(music->Playlists());
        const TMediaTypes types{mtMusic, mtAudiobook, mtRingtone, mtMovie, mtPodcast, mtVoiceMemo};
        return fMediaTransferFactory->CreateTransferMediaToiTunesTask(
            device, fDebugLog, fOptionsPersist, &tracks, music->Playlists(), fiTunesTransferStatePersist,
            types, AFolder);
      },
      fDebugLog);
}

void TForm_Device::Button_RefreshBackupClick() {
  TLyDevice* device = GetDevice();
  if (!device || !device->SupportsBackup()) return;
  bool result = false;
  {
    // The modal window lives only in this block, so it is closed before the warning below is
    // shown.
    TModalProgress window(this, "Performing full back up of device (this may take a while)");
    std::shared_ptr<ILyProgress> progress = window.Progress();
    // The worker holds the device for its whole life: re-initialising drops the tree's node.
    device->RetainDevice();
    std::atomic<bool> ended{false};
    std::thread worker([this, device, progress, &result, &ended] {
      try {
        // Synchronize runs the re-initialise callback on the main thread while the worker waits.
        // The main thread is pumping in WaitUntil below at that time, so the call can run.
        platform::MainThread::Synchronize([this, device] {
          if (OnDeviceReInitializeNeeded) OnDeviceReInitializeNeeded(this, device);
        });
        // Only the worker writes result and ended. ended is set last, and the main thread reads
        // result only after join.
        result = device->RefreshBackup(progress);
      } catch (const std::exception& e) {
        if (fDebugLog) fDebugLog->WriteException(e, true, true);
        result = false;
      }
      ended = true;
    });
    // The window's events run meanwhile: it shows the progress, and the end of the program
    // reaches it.
    try {
      // Each round handles one window message until the worker sets ended.
      platform::MainThread::WaitUntil([&] {
        if (!ended.load()) window.Window()->HandleMessage();
        return ended.load();
      });
    } catch (...) {
      // The worker holds references to this block's locals, so it is joined and the device
      // released before the exception goes on.
      platform::MainThread::JoinPumping(worker);
      device->ReleaseDevice();
      throw;
    }
    worker.join();
    device->ReleaseDevice();
  }
  // A false result, whether from RefreshBackup or from a caught exception, shows the backup
  // warning.
  if (!result) MessageBoxWarnOK(kBackupWarning);
}

bool TForm_Device::LoadDatabaseIfNeeded(TLyDeviceDatabase* ADatabase) {
  // A null or already loaded database counts as success. The function returns false only when the
  // user cancelled the progress window; a load that failed still returns true.
  if (!ADatabase || ADatabase->GetStatus() == dsLoaded) return true;
  // A failed load is logged and leaves the database empty: the counts see nothing.
  TModalProgress progress(this);
  try {
    LoadDatabasePumping(ADatabase, progress.Progress(), fDebugLog.get(), progress.Window());
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  }
  return !progress.Window()->Cancelled();
}

void TForm_Device::FillDownloadOptions(TLyDevice* ADevice, TForm_DownloadDeviceOptions& ADialog) {
  // With no music database, playlists or master playlist, entries points at an empty vector and
  // every music count is 0.
  static const std::vector<TLyPlaylistItem*> kNoEntries;
  const std::vector<TLyPlaylistItem*>* entries = &kNoEntries;
  if (TLyMusicDatabase* music = ADevice->GetMusicDatabase())
    if (music->Playlists() && music->Playlists()->Master())
      entries = &music->Playlists()->Master()->Items()->AllItems();
  // Photo videos are counted under Video and taken off the photo count.
  int32_t images = 0, photoVideos = 0;
  if (TLyPhotoDatabase* photos = ADevice->GetPhotoDatabase()) {
    images = photos->Images().GetCount();
    photoVideos = photos->Images().VideoCount();
  }
  // sizeOf calls the database's list getter through a member pointer and counts all items,
  // whatever a search hides; a missing database gives 0.
  auto sizeOf = [](const auto* ADatabase, auto AList) -> int32_t {
    return ADatabase ? static_cast<int32_t>((ADatabase->*AList)()->AllItems().size()) : 0;
  };
  TLyRecordingDatabase* recordings = ADevice->GetRecordingDatabase();
  TLyChatDatabase* chats = ADevice->GetChatDatabase();
  const int32_t recordingCount = recordings ? recordings->Recordings()->GetCount() : 0;

  // A kind the device cannot hold is unchecked and disabled, with nothing counted.
  auto set = [&ADialog](TDownloadKind AKind, std::string APath, bool ASupported, int32_t ACount) {
    TDownloadMediaOption option;
    option.Path = std::move(APath);
    option.Checked = ASupported;
    option.ItemCount = ASupported ? ACount : 0;
    // Example: a device without notes support gets Notes unchecked, with count 0 and disabled. A
    // supported kind with 0 items stays checked but disabled.
    option.Enabled = option.ItemCount > 0;
    ADialog.SetOption(AKind, option);
  };
  set(dkMusic, GetMusicPath(), true, CountEntries(*entries, 0x403));
  set(dkVideo, GetVideosPath(), true, CountEntries(*entries, 0xB8) + photoVideos);
  set(dkPodcasts, GetPodcastsPath(), true, CountEntries(*entries, 0xC0));
  set(dkAudiobooks, GetAudioBooksPath(), true, CountEntries(*entries, 0x4));
  set(dkRingtones, GetRingtonesPath(), true, CountEntries(*entries, 0x100));
  set(dkVoiceMemos, GetVoiceMemosPath(), ADevice->SupportsVoiceMemosDb(),
      CountEntries(*entries, 0x200) + recordingCount);
  set(dkPhotos, GetPicturesPath(), true, images - photoVideos);
  set(dkContacts, GetContactVCardsPath(), ADevice->SupportsContacts(),
      sizeOf(ADevice->GetContactDatabase(), &TLyContactDatabase::Contacts));
  set(dkChats, GetChatsPath(), ADevice->SupportsMessaging(), chats ? chats->Chats()->GetCount() : 0);
  set(dkVoicemails, GetVoicemailsPath(), ADevice->SupportsVoicemail(),
      sizeOf(ADevice->GetVoicemailDatabase(), &TLyVoicemailDatabase::Voicemails));
  set(dkNotes, GetNotesPath(), ADevice->SupportsNotes(),
      sizeOf(ADevice->GetNoteDatabase(), &TLyNoteDatabase::Notes));
}

std::string TForm_Device::DeviceGoneText(const std::string& ADeviceName) {
  return "\"" + ADeviceName +
         "\" was disconnected, so nothing was copied. Connect it again to download its content.";
}

void TForm_Device::Button_DownloadClick() {
  TLyDevice* device = GetDevice();
  if (!device || !fMediaTransferFactory) return;
  const TLyDeviceHold hold(device);

  // Cancelling a load ends the command: what was not loaded would only count as missing.
  const std::pair<bool, TLyDeviceDatabase*> loads[] = {
      {true, device->GetMusicDatabase()},
      {device->SupportsVoiceMemosDb(), device->GetRecordingDatabase()},
      {true, device->GetPhotoDatabase()},
      {device->SupportsContacts(), device->GetContactDatabase()},
      {device->SupportsMessaging(), device->GetChatDatabase()},
      {device->SupportsVoicemail(), device->GetVoicemailDatabase()},
      {device->SupportsNotes(), device->GetNoteDatabase()}};
  // Only the databases of supported kinds are loaded, and a cancel on any of them returns with no
  // message.
  for (const auto& [supported, database] : loads)
    if (supported && !LoadDatabaseIfNeeded(database)) return;
  // The device went away while its databases loaded.
  if (GetDevice() != device) {
    MessageBoxWarnOK(DeviceGoneText(device->GetName()));
    return;
  }

  // loadedCount calls ACount only for a loaded database; a missing or failed one counts 0.
  auto loadedCount = [](TLyDeviceDatabase* ADatabase, auto ACount) -> int64_t {
    return ADatabase && ADatabase->GetStatus() == dsLoaded ? static_cast<int64_t>(ACount()) : 0;
  };
  TLyMusicDatabase* music = device->GetMusicDatabase();
  TLyPhotoDatabase* photos = device->GetPhotoDatabase();
  TLyRecordingDatabase* recordings = device->GetRecordingDatabase();
  TLyContactDatabase* contacts = device->GetContactDatabase();
  TLyChatDatabase* chats = device->GetChatDatabase();
  TLyVoicemailDatabase* voicemails = device->GetVoicemailDatabase();
  TLyNoteDatabase* notes = device->GetNoteDatabase();
  // With no tracks and a submit callback, a Yes sends the device information and ends the command,
  // while No goes on to the other kinds.
  const int64_t tracks = loadedCount(music, [music] { return music->Tracks()->GetCount(); });

  // Asked only once a Yes can send the device information.
  if (tracks == 0 && OnSubmitTelemetry && MessageBoxConfirmYesNo(kEmptyLibraryQuestion, mbNo) == mrYes) {
    OnSubmitTelemetry();
    return;
  }
  const int64_t everything =
      tracks + loadedCount(photos, [photos] { return photos->Images().GetCount(); }) +
      loadedCount(recordings, [recordings] { return recordings->Recordings()->GetCount(); }) +
      loadedCount(contacts, [contacts] { return contacts->Contacts()->AllItems().size(); }) +
      loadedCount(chats, [chats] { return chats->Chats()->GetCount(); }) +
      loadedCount(voicemails, [voicemails] { return voicemails->Voicemails()->AllItems().size(); }) +
      loadedCount(notes, [notes] { return notes->Notes()->AllItems().size(); });
  // When every loaded database is empty, the no-media message is shown instead of the dialog.
  if (everything == 0) {
    MessageBoxInfoOK(kNoMediaMessage);
    return;
  }

  // The dialog is filled from the same databases, and any result other than OK ends the command.
  auto dialog = std::make_unique<TForm_DownloadDeviceOptions>(this);
  FillDownloadOptions(device, *dialog);
  if (dialog->ShowModal() != mrOk) return;
  // The device went away while the dialog was up.
  if (GetDevice() != device) {
    MessageBoxWarnOK(DeviceGoneText(device->GetName()));
    return;
  }
  RunDownload(device, *dialog);
}

void TForm_Device::RunDownload(TLyDevice* ADevice, const TForm_DownloadDeviceOptions& ADialog) {
  // Entry i is the media type for download kind i, so this order must follow TDownloadKind's, with
  // dkCount entries.
  static constexpr TMediaType kTransferKinds[dkCount] = {mtMusic,    mtMovie,     mtPodcast, mtAudiobook,
                                                         mtRingtone, mtVoiceMemo, mtPhoto,   mtContact,
                                                         mtChat,     mtVoicemail, mtNote};
  // Unchecked kinds stay out of types, even though their paths are still passed below.
  TMediaTypes types;
  for (int i = 0; i < dkCount; ++i)
    if (ADialog.Option(static_cast<TDownloadKind>(i)).Checked) types.Include(kTransferKinds[i]);

  // Everything the databases hold, whatever the views show of it now.
  TLyTrackRefList tracks;
  if (TLyMusicDatabase* music = ADevice->GetMusicDatabase())
    for (TLyTrack* track : *music->Tracks()) tracks.Add(track);
  TLyPhotoDatabase* photos = ADevice->GetPhotoDatabase();
  TLyRecordingDatabase* recordings = ADevice->GetRecordingDatabase();
  TLyContactDatabase* contacts = ADevice->GetContactDatabase();
  TLyChatDatabase* chats = ADevice->GetChatDatabase();
  TLyVoicemailDatabase* voicemails = ADevice->GetVoicemailDatabase();
  TLyNoteDatabase* notes = ADevice->GetNoteDatabase();
  // searches lives until this function returns, so the lists stay unfiltered while the task is
  // created and run through RunMediaTransferTask.
  const TSearchesSuspended searches(ADevice);

  // The factory lambda captures by reference and reads tracks, the dialog's paths and the database
  // lists, all of which live in this function. A missing database is passed as nullptr.
  RunMediaTransferTask<TCopyToPcMediaTransferController, ITransferMediaToPcTask>(
      this,
      [&]() {
        return fMediaTransferFactory->CreateTransferMediaToPcTask(
            ADevice, fDebugLog, fOptionsPersist, types,
            /*APathMusic=*/ADialog.OptionsMusic().Path, /*APathPhotos=*/ADialog.OptionsPhotos().Path,
            /*APathVideos=*/ADialog.OptionsVideo().Path, /*APathPodcasts=*/ADialog.OptionsPodcasts().Path,
            /*APathAudioBooks=*/ADialog.OptionsAudiobooks().Path,
            /*APathRingtones=*/ADialog.OptionsRingtones().Path,
            /*APathVoiceMemos=*/ADialog.OptionsVoiceMemos().Path,
            /*APathContacts=*/ADialog.OptionsContacts().Path, /*APathChats=*/ADialog.OptionsChats().Path,
            /*APathVoicemails=*/ADialog.OptionsVoicemails().Path, /*APathNotes=*/ADialog.OptionsNotes().Path,
            &tracks, recordings ? recordings->Recordings() : nullptr, photos ? &photos->Albums() : nullptr,
            contacts ? contacts->Contacts() : nullptr, chats ? chats->Chats() : nullptr,
            voicemails ? voicemails->Voicemails() : nullptr, notes ? notes->Notes() : nullptr);
      },
      fDebugLog);
}
