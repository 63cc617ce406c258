/*
 * Shows the selected device: its name, a property list, a capacity bar and the eject and refresh
 * buttons. ReloadControls first clears every control and then refills them from GetDevice, so
 * changing the current tree item or having no device never leaves stale data. Refreshing the
 * backup runs RefreshBackup on a worker thread. Meanwhile the main thread keeps running its events
 * behind a progress window. The device is retained for the whole time the worker runs.
 */
#include "ui/UnitForm_Device.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "foundation/UnitCode_LyProgress.h"
#include "model/UnitCode_LyDevice.h"
#include "platform/MainThread.h"
#include "ui/UnitCode_MessageBoxes.h"
#include "ui/UnitForm_GenericProgress.h"

namespace {

// Uses binary units, so 1,073,741,824 bytes gives 1.00.
double Gigabytes(uint64_t ABytes) { return static_cast<double>(ABytes) / 1024.0 / 1024.0 / 1024.0; }

// For example, ("Free", 12.345) gives "Free: 12.35 GB".
QString GbText(const char* ACaption, double AValue) {
  return QString::asprintf("%s: %.2f GB", ACaption, AValue);
}

}  // namespace

// --- TLyCapacityBar ---

TLyCapacityBar::TLyCapacityBar(QWidget* AParent) : QWidget(AParent) { setFixedHeight(80); }

// Both values are in gigabytes. The call to update only schedules a repaint.
void TLyCapacityBar::SetValues(double ACapacity, double AContent) {
  fCapacity = ACapacity;
  fContent = AContent;
  update();
}

QString TLyCapacityBar::CapacityText() const { return GbText("Capacity", fCapacity); }
// Clamps at zero: a capacity of 16 with a content of 17 reads "Free: 0.00 GB".
QString TLyCapacityBar::FreeText() const { return GbText("Free", std::max(0.0, fCapacity - fContent)); }
QString TLyCapacityBar::ContentText() const { return GbText("Content", fContent); }

void TLyCapacityBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bar(10, 10, width() - 20, 26);
  painter.setPen(QColor(150, 160, 175));
  painter.setBrush(QColor(235, 238, 242));
  painter.drawRoundedRect(bar, 6, 6);
  // A zero capacity, as in the no-device state, draws only the empty track and avoids dividing by
  // zero. Content 8 of capacity 32 fills a quarter of the bar, and the clamp keeps overfull
  // content inside the bar.
  if (fCapacity > 0) {
    const double share = std::clamp(fContent / fCapacity, 0.0, 1.0);
    QRectF used = bar;
    used.setWidth(bar.width() * share);
    painter.setBrush(QColor(70, 130, 200));
    painter.drawRoundedRect(used, 6, 6);
  }
  painter.setPen(palette().color(QPalette::WindowText));
  // All three texts share one rectangle and are told apart only by alignment: left, centre and
  // right.
  const QRectF legend(10, 44, width() - 20, 26);
  painter.drawText(legend, Qt::AlignLeft | Qt::AlignVCenter, CapacityText());
  painter.drawText(legend, Qt::AlignHCenter | Qt::AlignVCenter, ContentText());
  painter.drawText(legend, Qt::AlignRight | Qt::AlignVCenter, FreeText());
}

// --- TDevicePropertiesModel ---

TDevicePropertiesModel::TDevicePropertiesModel(QObject* AParent)
    : TLyReportListModel({{QStringLiteral("Property"), 200}, {QStringLiteral("Value"), 200}}, AParent) {}

// The new rows replace the old ones in one go. Refresh comes after the swap so the view reads the
// new rows.
void TDevicePropertiesModel::SetRows(std::vector<std::pair<std::string, std::string>> ARows) {
  fRows = std::move(ARows);
  Refresh();
}

// Column 0 shows the key; any other column shows the value.
QString TDevicePropertiesModel::CellText(int ARow, int AColumn) const {
  const auto& row = fRows[static_cast<size_t>(ARow)];
  return QString::fromStdString(AColumn == 0 ? row.first : row.second);
}

// --- TForm_Device ---

TForm_Device::TForm_Device(QWidget* AOwner) : TForm_ContentWithDeviceBase(AOwner) { CreateControls(); }

TForm_Device::TForm_Device(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                           std::shared_ptr<IOptionsPersist> AOptionsPersist,
                           std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), nullptr) {
  CreateControls();
}

// Builds the widgets once. The closing ReloadControls call puts them in the no-device state, or
// fills them if a device is already set.
void TForm_Device::CreateControls() {
  Label_DeviceName = new QLabel(this);
  Label_DeviceName->setAlignment(Qt::AlignCenter);
  // Plain text keeps any markup in the name from being interpreted.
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
  // Only these two buttons get handlers. Send and Download have none here, and ReloadControls
  // keeps them disabled.
  connect(Button_RefreshBackup, &QPushButton::clicked, this, [this] { Button_RefreshBackupClick(); });
  connect(Button_Eject, &QPushButton::clicked, this, [this] { Button_EjectClick(); });

  auto* buttons = new QHBoxLayout;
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
  ReloadControls();
}

// Null when no tree item is set.
TLyDevice* TForm_Device::GetDevice() { return fCurrentDeviceData ? fCurrentDeviceData->Device() : nullptr; }

void TForm_Device::SetCurrentDeviceData(TTreeViewItemLyDeviceData* AData) {
  fCurrentDeviceData = AData;
  ReloadControls();
}

// Only keys starting with "FS", in either case, are reformatted, and only when the whole value is
// one decimal number. "1024" becomes GetByteCountAsDisplayString(1024). "12 " stays raw because
// end stops short of the string's end. " 12" stays raw because of the leading-space test, which
// strtoll alone would let through. A value beyond the range of long long sets ERANGE and also
// stays raw.
std::string TForm_Device::PropertyText(const std::string& AKey, const std::string& AValue) {
  if (AKey.size() < 2 || std::toupper(static_cast<unsigned char>(AKey[0])) != 'F' ||
      std::toupper(static_cast<unsigned char>(AKey[1])) != 'S')
    return AValue;
  // The whole text must be one 64-bit number.
  if (AValue.empty()) return AValue;
  // strtoll sets errno only on failure, so an older value must be cleared first.
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(AValue.c_str(), &end, 10);
  if (errno != 0 || end != AValue.c_str() + AValue.size() || std::isspace(static_cast<unsigned char>(AValue[0])))
    return AValue;
  return GetByteCountAsDisplayString(number);
}

// Everything is reset before the null check. With no device, or after an exception part way
// through, nothing from the previous device remains.
void TForm_Device::ReloadControls() {
  Label_DeviceName->clear();
  AdvSmoothCapacityBar_Device->SetValues(0, 0);
  fProperties->SetRows({});
  // Sending to iTunes comes with the iTunes import; the bulk download with its dialog.
  Button_SendToiTunes->setEnabled(false);
  Button_Download->setEnabled(false);
  Button_RefreshBackup->setEnabled(false);
  Button_Eject->setEnabled(false);
  TLyDevice* device = GetDevice();
  if (!device) return;
  // An exception is logged and stops the filling there. For example, the name may already be set
  // while the rows stay empty.
  try {
    Label_DeviceName->setText(QString::fromStdString(device->GetName()));
    std::map<std::string, std::string> info;
    device->GetDeviceInfo(info);
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(info.size());
    // info is a std::map, so the rows come out sorted by key.
    for (const auto& [key, value] : info) rows.emplace_back(key, PropertyText(key, value));
    fProperties->SetRows(std::move(rows));
    const bool eject = device->SupportsEject();
    const bool backup = device->SupportsBackup();
    Button_Eject->setVisible(eject);
    Button_Eject->setEnabled(eject);
    Button_RefreshBackup->setVisible(backup);
    Button_RefreshBackup->setEnabled(backup);
    // Byte counts are unsigned; the used part never goes below zero.
    const auto total = static_cast<uint64_t>(device->GetTotalDiskSpace());
    const auto available = static_cast<uint64_t>(device->GetAvailableDiskSpace());
    AdvSmoothCapacityBar_Device->SetValues(Gigabytes(total), Gigabytes(total > available ? total - available : 0));
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  }
}

// A failed eject is logged and the user is warned. The controls are not reloaded here.
void TForm_Device::Button_EjectClick() {
  TLyDevice* device = GetDevice();
  if (!device || !device->SupportsEject()) return;
  try {
    device->Eject();
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    MessageBoxWarnOK(kEjectWarning);
  }
}

void TForm_Device::Button_RefreshBackupClick() {
  TLyDevice* device = GetDevice();
  if (!device || !device->SupportsBackup()) return;
  auto window = std::make_unique<TForm_GenericProgress>(this);
  window->BeginShowModal();
  window->SetProgressIndeterminate();
  window->SetCurrentTask("Performing full back up of device (this may take a while)");
  window->SetCurrentItem("");
  // The owner is empty, so this pointer never deletes the window. The window's life stays with the
  // unique_ptr, which is reset only after the worker has been joined.
  std::shared_ptr<ILyProgress> progress(std::shared_ptr<void>(), static_cast<ILyProgress*>(window.get()));
  // The worker holds the device for its whole life: re-initialising drops the tree's node.
  device->RetainDevice();
  bool result = false;
  // result is written on the worker and read only after JoinPumping returns. An exception anywhere
  // in the body, including the reinitialise step, ends with result false.
  std::thread worker([this, device, progress, &result] {
    try {
      // The reinitialise handler is handed to the main thread through Synchronize before the
      // backup starts.
      platform::MainThread::Synchronize([this, device] {
        if (OnDeviceReInitializeNeeded) OnDeviceReInitializeNeeded(this, device);
      });
      result = device->RefreshBackup(progress);
    } catch (const std::exception& e) {
      if (fDebugLog) fDebugLog->WriteException(e, true, true);
      result = false;
    }
  });
  // Waits for the worker while the main thread keeps running its events, so the progress window
  // paints.
  platform::MainThread::JoinPumping(worker);
  device->ReleaseDevice();
  // The modal state is ended before the window is destroyed, and the warning comes only after the
  // window is gone.
  window->EndShowModal();
  window.reset();
  if (!result) MessageBoxWarnOK(kBackupWarning);
}
