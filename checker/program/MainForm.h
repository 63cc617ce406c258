#pragma once
// The checker's hidden main window: tray icon and menu, the update and tray timers, the alert
// window, and the handlers of the three global events.

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

#include "checker/AlertList.h"
#include "checker/Checks.h"
#include "checker/PersistentStorage.h"
#include "checker/RegisteredApps.h"
#include "checker/WebServiceClient.h"
#include "checker/program/AlertWindow.h"
#include "checker/program/ServiceCallThread.h"

class TManiForm : public QObject {
 public:
  explicit TManiForm(const QString& ANewsFile);
  ~TManiForm() override;

  void ShutdownEvent(void* ASender);
  void ManualUpdateEvent(void* ASender);
  void DisableAutostartEvent(void* ASender);

  // Ends the program (closing the form).
  void Close();
  // A click on the tray icon: a single click or a double click shows the alert window.
  void TrayIconActivated(QSystemTrayIcon::ActivationReason AReason);

 private:
  void BuildTrayMenu();
  void RunProduct(int AIndex);
  void CheckNow();
  // The checks the user asked for; the tray says that they run and how they ended.
  void RunManualChecks();
  // One run of the checks, named as AWhat while it waits. False when the program began to end
  // before or during it: the run was given up, and nothing more of it is to be told.
  bool RunChecks(bool AAutomatic, const char* AWhat);
  void UpdateTimerTick();
  void TrayIconRegisterTimer();

  checker::TRegisteredApps fApps;
  std::unique_ptr<checker::TAppSettings> fSettings;
  checker::TAlertList fAlerts;
  TServiceCallThread fService{std::make_shared<checker::TCheckerService>()};
  std::unique_ptr<checker::TChecks> fChecks;
  QList<QIcon> fImages;
  QMenu fMenu;
  QTimer fUpdateTimer;
  QTimer fTrayTimer;
  std::unique_ptr<QSystemTrayIcon> fTrayIcon;
  std::unique_ptr<TAlertWindow> fAlertWindow;
  bool fTrayWaitLogged = false;
  bool fManualCheckRunning = false;
  // The checks wait with the events running: a click, an event or the timer may come meanwhile.
  bool fChecking = false;
  static constexpr int kOutcomeMessageMs = 10000;
};
