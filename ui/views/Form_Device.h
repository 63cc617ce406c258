#pragma once
// The device page: the device's name, a capacity bar, its properties, and the device commands
// (download everything through the download options dialog, send all music to iTunes, refresh
// the backup, eject).

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/LyDeviceTreeViewData.h"
#include "ui/dialogs/Form_DownloadDeviceOptions.h"
#include "ui/framework/FormContentBase.h"
#include "ui/views/LyReportList.h"

class TLyDeviceDatabase;

// A bar of the device's capacity with the used part filled, and its legend.
class TLyCapacityBar : public QWidget {
  Q_OBJECT
 public:
  explicit TLyCapacityBar(QWidget* AParent = nullptr);
  // In gigabytes.
  void SetValues(double ACapacity, double AContent);
  // No figures (a disk that has not answered): the legend says "unknown".
  void SetUnknown();
  bool Known() const { return fKnown; }
  double Capacity() const { return fCapacity; }
  double Content() const { return fContent; }
  // "Capacity: %.2f GB" and so on, as painted.
  QString CapacityText() const;
  QString FreeText() const;
  QString ContentText() const;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  double fCapacity = 0;
  double fContent = 0;
  bool fKnown = true;
};

// The device's properties, one row per pair.
class TDevicePropertiesModel : public TLyReportListModel {
  Q_OBJECT
 public:
  explicit TDevicePropertiesModel(QObject* AParent);
  void SetRows(std::vector<std::pair<std::string, std::string>> ARows);
  int RowCount() const override { return static_cast<int>(fRows.size()); }
  QString CellText(int ARow, int AColumn) const override;

 private:
  std::vector<std::pair<std::string, std::string>> fRows;
};

class TForm_Device : public TForm_ContentWithDeviceBase {
  Q_OBJECT
 public:
  explicit TForm_Device(QWidget* AOwner);
  TForm_Device(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
               std::shared_ptr<IOptionsPersist> AOptionsPersist,
               std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory,
               std::shared_ptr<IiTunesTransferStatePersist> AiTunesTransferStatePersist = nullptr);
  // Waits for an ejection under way (its thread holds the device).
  ~TForm_Device() override;

  TTreeViewItemLyDeviceData* CurrentDeviceData() const { return fCurrentDeviceData; }
  // Stores the node and reloads the controls.
  void SetCurrentDeviceData(TTreeViewItemLyDeviceData* AData);
  TLyDevice* GetDevice() override;
  void ClearData() override { SetCurrentDeviceData(nullptr); }

  // Bound by the main window to its re-initialisation of a device.
  std::function<void(QObject* ASender, TLyDevice* ADevice)> OnDeviceReInitializeNeeded;

  // A property's value as the list shows it: keys beginning with "FS" (any case) whose value
  // is a whole number show it as a byte count.
  static std::string PropertyText(const std::string& AKey, const std::string& AValue);

  // The empty-library question's Yes (posts the diagnostic-upload request); set by the main
  // window. Without it the question is not asked.
  std::function<void()> OnSubmitTelemetry;

  // Loads what the download needs, asks, and copies the chosen kinds to their folders.
  void Button_DownloadClick();
  // The dialog's eleven options for ADevice, counted from its databases as they are now; the
  // lists' searches and kind sets are left as they are.
  static void FillDownloadOptions(TLyDevice* ADevice, TForm_DownloadDeviceOptions& ADialog);
  // Loads the music, and copies every track into a folder the user picks and imports it into
  // iTunes with the device's playlists.
  void Button_SendToiTunesClick();
  // The logo does what the Send to iTunes button does, while that button is enabled.
  void Image_iTunesLogoClick();
  void Button_RefreshBackupClick();
  // Ejects on a thread of its own: the window stays usable while the disk service unmounts, or
  // while a disk that stopped answering holds the look at it. The button stays disabled until
  // the ejection has ended; a failure is told then, wherever the user has gone meanwhile.
  void Button_EjectClick();
  bool Ejecting() const { return fEjecting; }

  QLabel* Label_DeviceName;
  TLyCapacityBar* AdvSmoothCapacityBar_Device;
  QLabel* Label_DeviceInformation;
  TLyReportList* ListView_DeviceInformation;
  TDevicePropertiesModel* PropertiesModel() const { return fProperties; }
  QToolButton* Image_iTunesLogo;
  QPushButton* Button_SendToiTunes;
  QPushButton* Button_Download;
  QPushButton* Button_RefreshBackup;
  QPushButton* Button_Eject;

  static constexpr char kEjectWarning[] =
      "Lyrabox was unable to eject the device.  This usually means that it is still in use.\n\n"
      "Close any applications that may be using the device and try again.";
  static constexpr char kEjectNoBusWarning[] =
      "Lyrabox was unable to eject the device: the system message bus cannot be reached, so the system's disk service cannot be asked to eject it.\n\n"
      "Use your file manager to eject the device before you unplug it.";
  static constexpr char kEjectNoServiceWarning[] =
      "Lyrabox was unable to eject the device: the system's disk service (udisks2) is not running or not installed.\n\n"
      "Install udisks2, or use your file manager to eject the device before you unplug it.";
  static constexpr char kEjectUnknownDiskWarning[] =
      "Lyrabox was unable to eject the device: the system's disk service does not know its disk.\n\n"
      "Use your file manager to eject the device before you unplug it.";
  // Followed by the refusal's own words.
  static constexpr char kEjectOtherWarning[] = "Lyrabox was unable to eject the device: ";
  // The box for an ejection that failed: what the user can do about its cause.
  static std::string EjectFailureText(const std::exception& AError);
  static constexpr char kNoMediaMessage[] =
      "Lyrabox cannot execute the transfer because there is no media on this device.";
  // A command whose device was unplugged before it could start.
  static std::string DeviceGoneText(const std::string& ADeviceName);
  static constexpr char kBackupWarning[] = "Lyrabox encountered an error downloading the device backup.";

 private:
  void CreateControls();
  void ReloadControls();
  // Shows what the device's last disk-space answer says, and looks again shortly while an
  // answer is awaited: the page never waits on the disk itself.
  void ShowDiskSpace(bool AMeasureAgain);
  // Loads ADatabase (when there is one and it is not loaded) behind a progress window; false
  // when the user cancelled.
  bool LoadDatabaseIfNeeded(TLyDeviceDatabase* ADatabase);
  void RunDownload(TLyDevice* ADevice, const TForm_DownloadDeviceOptions& ADialog);
  // On the main thread once the ejection of the device named AName has ended.
  void EjectEnded(const std::string& AName, std::exception_ptr AFailure);

  TTreeViewItemLyDeviceData* fCurrentDeviceData = nullptr;
  TDevicePropertiesModel* fProperties;
  QTimer* fDiskSpaceTimer;
  bool fEjecting = false;
  bool fClosing = false;
  std::thread fEjectThread;
};
