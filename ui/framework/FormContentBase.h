#pragma once
// The bases of the forms that the main window docks into its panels.
//
// TForm_ContentBase holds the services every docked form uses; TForm_ContentWithDeviceBase is
// the base of the forms that show one device's data: whenever such a form is closed it first
// drops that data (ClearData), so a closed form never keeps a device's entities alive.

#include <functional>
#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "foundation/IOptionsPersist.h"
#include "transfer/IMediaTransferFactory.h"
#include "ui/framework/FormBase.h"

class QAction;
class QPushButton;
class IiTunesTransferStatePersist;
class TLyDevice;

class TForm_ContentBase : public TForm_Base {
  Q_OBJECT
 public:
  // Resolves its four services from the program's container: the debug log and the options
  // persistence, which must be registered, and the media transfer factory and the iTunes transfer
  // state persistence, each left empty where it is not registered.
  explicit TForm_ContentBase(QWidget* AOwner);
  // With the services given.
  TForm_ContentBase(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                    std::shared_ptr<IOptionsPersist> AOptionsPersist,
                    std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory,
                    std::shared_ptr<IiTunesTransferStatePersist> AiTunesTransferStatePersist);
  ~TForm_ContentBase() override;

 protected:
  // A docked form does not close on Escape, and closes as a plain widget otherwise.
  void reject() override {}
  void closeEvent(QCloseEvent* AEvent) override;

  // A button of the form that carries AAction's caption, triggers it and is enabled with it.
  QPushButton* NewActionButton(QAction* AAction);

  // Copies a list of ADevice to the computer: asks for the target folder (starting at
  // AStartFolder), then copies the list that AList() answers behind the transfer window. AList
  // is called only once a folder is chosen, so a list of the chosen rows is built only then.
  template <class TMakeList>
  void CopyToPc(TLyDevice* ADevice, const std::string& AStartFolder, TMakeList AList) {
    RunCopyToPc(AStartFolder, [this, ADevice, &AList](const std::string& AFolder) {
      return fMediaTransferFactory->CreateTransferMediaToPcTask(ADevice, fDebugLog, fOptionsPersist, AFolder,
                                                                AList());
    });
  }
  // The same for a task AMakeTask makes for the chosen folder (null: nothing to do).
  void RunCopyToPc(
      const std::string& AStartFolder,
      const std::function<std::shared_ptr<ITransferMediaToPcTask>(const std::string& AFolder)>& AMakeTask);

  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IOptionsPersist> fOptionsPersist;
  std::shared_ptr<IMediaTransferFactory> fMediaTransferFactory;
  std::shared_ptr<IiTunesTransferStatePersist> fiTunesTransferStatePersist;
};

class TForm_ContentWithDeviceBase : public TForm_ContentBase {
  Q_OBJECT
 public:
  using TForm_ContentBase::TForm_ContentBase;

  // The device whose data the form shows, or null.
  virtual TLyDevice* GetDevice() = 0;
  TLyDevice* Device() { return GetDevice(); }
  // Drops every reference to device data and empties the form's lists.
  virtual void ClearData() = 0;

  // Asked by the forms that find a device's music library empty: a Yes sends the device
  // information. The package holds personal data, so the question names it and No is the
  // default; the menu command asks the same question without the first two sentences.
  static constexpr char kEmptyLibraryQuestion[] =
      "This device does not appear to contain any music tracks. If you expected to see some, it is possible that Lyrabox cannot read your device because of recent changes made by Apple. Do you want to submit your device information (your messages, contacts, notes, calendar, voicemail and bookmarks from the backup, and the program's log) to Zentrin Development for analysis?";
  static constexpr char kSubmitDeviceInformationQuestion[] =
      "Do you want to submit your device information (your messages, contacts, notes, calendar, voicemail and bookmarks from the backup, and the program's log) to Zentrin Development for analysis?";

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
};
