// The options and about dialogs, the confirmation and password dialogs, and the consent manager
// asking through them from a worker thread.

#include <gtest/gtest.h>

#include <QTest>
#include <future>
#include <thread>

#include "platform/MainThread.h"
#include "platform/ProductConstants.h"
#include "platform/Registry.h"
#include "services/UserConsentManager.h"
#include "support/TestDoubles.h"
#include "ui/AccessibleNames.h"
#include "ui/UiTestSupport.h"
#include "ui/dialogs/Form_ApplicationTheme.h"
#include "ui/dialogs/Form_DownloadDeviceOptions.h"
#include "ui/dialogs/Form_EnterPassword.h"
#include "ui/dialogs/Form_SuppressibleConfirmationDialog.h"
#include "ui/dialogs/UserConsentDialogs.h"
#include "ui/framework/ApplicationTheme.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/Form_MediaFileScanProgress.h"
#include "ui/framework/Form_MediaTransferProgress.h"
#include "ui/framework/Form_UpdateDownloadProgress.h"
#include "ui/framework/UiServices.h"
#include "ui/main/Form_About.h"
#include "ui/main/Form_Options.h"
#include "ui/main/UiRegistrations.h"

using namespace platform::Registry;
using namespace std::chrono_literals;

namespace {

// Presses a key where the keyboard focus is, as a user would.
void PressKey(QWidget* AWindow, Qt::Key AKey) {
  // Falls back to the window itself when no control has focus yet.
  QWidget* target = AWindow->focusWidget() ? AWindow->focusWidget() : AWindow;
  QTest::keyClick(target, AKey);
}

// A fake manager that counts ResetState calls and raises OnDestroying from its destructor. A
// subscriber such as the options dialog can then drop it before it is gone.
class TCountingConsentManager : public IUserConsentManager {
 public:
  ~TCountingConsentManager() override { fOnDestroying.Invoke(this); }
  bool CanBackupDevices() override { return false; }
  std::string RequestDeviceBackupPassword(const std::string&) override { return {}; }
  void ResetState() override { ++Resets; }
  TMultiCastEvent<>& GetOnDestroying() override { return fOnDestroying; }
  int Resets = 0;

 private:
  TMultiCastEvent<> fOnDestroying;
};

}  // namespace

TEST(Options, TextsAndTabOrder) {
  TForm_Options dialog(nullptr, nullptr);
  EXPECT_EQ("Options", dialog.windowTitle());
  EXPECT_EQ("OK", dialog.Button_Ok->text());
  EXPECT_EQ("Cancel", dialog.Button_Cancel->text());
  EXPECT_EQ("Debug Logging Level*:", dialog.Label_DebugLoggingLevel->text());
  EXPECT_EQ("Specifies the amount of detail captured in the debug log.",
            dialog.ComboBox_DebugLoggingLevel->placeholderText());
  EXPECT_EQ("*Requires restarting Lyrabox.", dialog.Label_DebugLoggingLevelRequiresRestart->text());
  EXPECT_EQ("&Detailed File Transfer Logging (slower)", dialog.Label_DetailedTransferLogging->text());
  EXPECT_EQ("Enable Debug Viewer", dialog.Label_EnableDebugViewer->text());
  EXPECT_EQ("Track transfer file type filter:", dialog.Label_TrackTransferFileTypeFilter->text());
  EXPECT_EQ("* (all files included)", dialog.Edit_TrackTransferFileTypeFilter->placeholderText());
  EXPECT_EQ("Track transfer file type exclude filter:",
            dialog.Label_TrackTransferFileTypeExcludeFilter->text());
  EXPECT_EQ("(no files excluded)", dialog.Edit_TrackTransferFileTypeExcludeFilter->placeholderText());
  EXPECT_EQ("Reset Confirmations", dialog.ButtonResetConfirmations->text());
  ASSERT_EQ(4, dialog.ComboBox_DebugLoggingLevel->count());
  const char* levels[] = {"Basic", "iOS Monitoring", "I/O Tracing", "Full"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(levels[i], dialog.ComboBox_DebugLoggingLevel->itemText(i));
  EXPECT_EQ(0, dialog.ComboBox_DebugLoggingLevel->currentIndex());
  EXPECT_TRUE(dialog.Button_Ok->isDefault());

  const QWidget* expected[] = {dialog.ComboBox_DebugLoggingLevel,
                               dialog.CheckBox_DetailedTransferLogging,
                               dialog.CheckBox_EnableDebugViewer,
                               dialog.Edit_TrackTransferFileTypeFilter,
                               dialog.Edit_TrackTransferFileTypeExcludeFilter,
                               dialog.Button_Ok,
                               dialog.Button_Cancel,
                               dialog.ButtonResetConfirmations};
  // The next control that Tab reaches from each one.
  const auto nextTabStop = [](const QWidget* AWidget) {
    // Controls without TabFocus in their policy, such as labels, are passed over, the same way the
    // Tab key passes them.
    QWidget* next = AWidget->nextInFocusChain();
    while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    return next;
  };
  // Checks each neighbouring pair: with 8 controls that is 7 steps. The wrap from the last control
  // back to the first is not checked.
  for (std::size_t i = 0; i + 1 < std::size(expected); ++i)
    EXPECT_EQ(expected[i + 1], nextTabStop(expected[i])) << i;
}

TEST(Options, ShowsTheOptionsAndHandsThemBackOnEveryClose) {
  struct TCase {
    const char* Name;
    int32_t StoredLevel;
    std::function<void(TForm_Options&)> Leave;
    TModalResult Expected;
    int32_t ShownLevel;
  };
  // Levels 7 and -1 both lie outside the four entries (0 to 3), so the box shows index 0, Basic.
  // After OK or Cancel, the options then hold 0 as well.
  const TCase cases[] = {
      {"OK", 2, [](TForm_Options& D) { D.Button_Ok->click(); }, mrOk, 2},
      {"Enter", 3, [](TForm_Options& D) { PressKey(&D, Qt::Key_Return); }, mrOk, 3},
      {"Cancel", 1, [](TForm_Options& D) { D.Button_Cancel->click(); }, mrCancel, 1},
      {"Escape", 1, [](TForm_Options& D) { PressKey(&D, Qt::Key_Escape); }, mrCancel, 1},
      {"close box", 0, [](TForm_Options& D) { D.close(); }, mrCancel, 0},
      {"a stored level of 7 shows as Basic", 7, [](TForm_Options& D) { D.Button_Ok->click(); }, mrOk, 0},
      {"a stored level of -1 shows as Basic", -1, [](TForm_Options& D) { D.Button_Cancel->click(); },
       mrCancel, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOptions options;
    options.fDebugLoggingLevel = c.StoredLevel;
    options.fDetailedTransferLogging = true;
    options.fEnableDebugViewer = false;
    options.fTransferFileTypeFilter = "mp3;m4a";
    options.fTransferFileTypeExcludeFilter = "";
    TForm_Options dialog(nullptr, nullptr);
    dialog.fOptions = &options;
    int shownLevel = -99;
    bool shownDetailed = false;
    QString shownFilter;
    // Runs inside ShowModal's own event loop. It records what the dialog showed before any edit,
    // then edits and leaves in the case's way.
    OnNextModal([&](QWidget*) {
      shownLevel = dialog.ComboBox_DebugLoggingLevel->currentIndex();
      shownDetailed = dialog.CheckBox_DetailedTransferLogging->isChecked();
      shownFilter = dialog.Edit_TrackTransferFileTypeFilter->text();
      // The user edits: a label click toggles its box, filters get surrounding blanks.
      QTest::mouseClick(dialog.Label_EnableDebugViewer, Qt::LeftButton);
      dialog.Edit_TrackTransferFileTypeFilter->setText("  mp3 ; aac  ");
      dialog.Edit_TrackTransferFileTypeExcludeFilter->setText(" wav ");
      c.Leave(dialog);
    });
    EXPECT_EQ(c.Expected, dialog.ShowModal());
    EXPECT_EQ(c.ShownLevel, shownLevel);
    EXPECT_TRUE(shownDetailed);
    EXPECT_EQ("mp3;m4a", shownFilter);
    // Whatever the way out, the options hold what the dialog showed; saving is the caller's call.
    EXPECT_EQ(c.ShownLevel, options.fDebugLoggingLevel);
    EXPECT_TRUE(options.fDetailedTransferLogging);
    EXPECT_TRUE(options.fEnableDebugViewer);
    // Only the outer blanks are trimmed: "  mp3 ; aac  " becomes "mp3 ; aac", and the blanks
    // around the semicolon stay.
    EXPECT_EQ("mp3 ; aac", options.fTransferFileTypeFilter);
    EXPECT_EQ("wav", options.fTransferFileTypeExcludeFilter);
  }
}

// The reset happens on the click itself, not on OK, so Cancel does not undo it. While it lives,
// the dialog holds exactly one OnDestroying subscription.
TEST(Options, ResetConfirmationsActsAtOnceAndSurvivesCancel) {
  auto manager = std::make_unique<TCountingConsentManager>();
  TOptions options;
  {
    TForm_Options dialog(nullptr, manager.get());
    dialog.fOptions = &options;
    OnNextModal([&](QWidget*) {
      dialog.ButtonResetConfirmations->click();
      EXPECT_EQ(1, manager->Resets);
      dialog.Button_Cancel->click();
    });
    EXPECT_EQ(mrCancel, dialog.ShowModal());
    EXPECT_EQ(1, manager->Resets);
    EXPECT_EQ(1u, manager->GetOnDestroying().HandlerCount());
  }
  // The dialog unsubscribed when it was destroyed.
  EXPECT_EQ(0u, manager->GetOnDestroying().HandlerCount());

  // A manager destroyed while the dialog lives is forgotten, not called.
  TForm_Options dialog(nullptr, manager.get());
  // The manager is destroyed first. The click must then find it forgotten through OnDestroying,
  // and the test passes as long as nothing calls into it.
  manager.reset();
  dialog.ButtonResetConfirmations->click();
}

// The one-argument constructor takes the manager from the UI container. The container is unset
// straight after construction, so the click only works if the manager was resolved during
// construction.
TEST(Options, ResolvesTheConsentManagerFromTheContainer) {
  TServiceContainer container;
  auto manager = std::make_shared<TCountingConsentManager>();
  container.RegisterBuilder<IUserConsentManager>(TServiceLifetime::Singleton,
                                                 [&](TServiceContainer&) { return manager; });
  container.Build();
  SetUiServiceContainer([&]() -> TServiceContainer& { return container; });
  TForm_Options dialog(nullptr);
  SetUiServiceContainer(nullptr);
  dialog.ButtonResetConfirmations->click();
  EXPECT_EQ(1, manager->Resets);
}

TEST(About, ShowsTheVersionAndClosesWithClose) {
  // Escape and Return must both close the About box with mrClose.
  for (const bool byEscape : {false, true}) {
    TForm_About about;
    EXPECT_EQ("About Lyrabox", about.windowTitle());
    EXPECT_EQ("Version:", about.Label_Version->text());
    EXPECT_EQ("Close", about.Button_Close->text());
    EXPECT_EQ(LY_PROJECT_VERSION, about.Label_VersionValue->text().toStdString());
    EXPECT_FALSE(about.Image_Logo->pixmap().isNull());
    EXPECT_FALSE(about.Image_ZtlLogo->pixmap().isNull());
    OnNextModal([&](QWidget*) {
      if (byEscape)
        PressKey(&about, Qt::Key_Escape);
      else
        PressKey(&about, Qt::Key_Return);
    });
    EXPECT_EQ(mrClose, about.ShowModal());
  }
}

TEST(ConfirmationDialog, ResultsOfEachWayOut) {
  struct TCase {
    const char* Name;
    std::function<void(TForm_SuppressibleConfirmationDialog&)> Leave;
    bool Tick;
    TModalResult Expected;
  };
  // Enter answers Yes, but Escape and the close box leave with mrNone. The tick is set
  // independently of the answer, so each case shows that its state survives leaving.
  const TCase cases[] = {
      {"Yes", [](auto& D) { D.ButtonYes->click(); }, true, mrYes},
      {"No", [](auto& D) { D.ButtonNo->click(); }, false, mrNo},
      {"Enter presses Yes", [](auto& D) { PressKey(&D, Qt::Key_Return); }, false, mrYes},
      {"Escape leaves without an answer", [](auto& D) { PressKey(&D, Qt::Key_Escape); }, true, mrNone},
      {"close box leaves without an answer", [](auto& D) { D.close(); }, false, mrNone},
  };
  // One dialog shown again and again: each showing starts unticked and unanswered.
  TForm_SuppressibleConfirmationDialog dialog;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool startedClean = false;
    OnNextModal([&](QWidget*) {
      // Recorded at showing time, before any click. A reused dialog must start unanswered and
      // unticked.
      startedClean = dialog.fDialogResult == mrNone && !dialog.CheckBoxRememberChoice->isChecked();
      EXPECT_EQ("Confirmation", dialog.windowTitle());
      EXPECT_EQ("Yes", dialog.ButtonYes->text());
      EXPECT_EQ("No", dialog.ButtonNo->text());
      EXPECT_EQ("Remember my choice", dialog.LabelRememberMyChoice->text());
      // A click on the text does not tick the box.
      QTest::mouseClick(dialog.LabelRememberMyChoice, Qt::LeftButton);
      EXPECT_FALSE(dialog.CheckBoxRememberChoice->isChecked());
      if (c.Tick) dialog.CheckBoxRememberChoice->setChecked(true);
      c.Leave(dialog);
    });
    dialog.ShowModal();
    EXPECT_TRUE(startedClean);
    EXPECT_EQ(c.Expected, dialog.fDialogResult);
    EXPECT_EQ(c.Tick, dialog.CheckBoxRememberChoice->isChecked());
  }
}

TEST(PasswordDialog, ResultsOfEachWayOut) {
  struct TCase {
    const char* Name;
    std::function<void(TForm_EnterPassword&)> Leave;
    TModalResult Expected;
  };
  // The close box gives mrNone, while Escape gives mrCancel.
  const TCase cases[] = {
      {"OK", [](auto& D) { D.ButtonOk->click(); }, mrOk},
      {"Enter presses OK", [](auto& D) { PressKey(&D, Qt::Key_Return); }, mrOk},
      {"Cancel", [](auto& D) { D.ButtonCancel->click(); }, mrCancel},
      {"Escape presses Cancel", [](auto& D) { PressKey(&D, Qt::Key_Escape); }, mrCancel},
      {"close box", [](auto& D) { D.close(); }, mrNone},
  };
  TForm_EnterPassword dialog;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialog.EditPassword->clear();
    OnNextModal([&](QWidget*) {
      EXPECT_EQ(mrNone, dialog.fDialogResult);
      EXPECT_EQ("Enter Password", dialog.windowTitle());
      EXPECT_EQ("Password", dialog.LabelPassword->text());
      EXPECT_EQ("OK", dialog.ButtonOk->text());
      EXPECT_EQ("Cancel", dialog.ButtonCancel->text());
      QTest::keyClicks(dialog.EditPassword, "pa55");
      c.Leave(dialog);
    });
    dialog.ShowModal();
    EXPECT_EQ(c.Expected, dialog.fDialogResult);
    EXPECT_EQ("pa55", dialog.EditPassword->text());  // readable after every way out
  }
  EXPECT_EQ(QLineEdit::Password, dialog.EditPassword->echoMode());
  EXPECT_EQ('*', dialog.EditPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                         dialog.EditPassword));
}

namespace {

class ConsentThroughDialogs : public TPrivateRegistry {
 protected:
  void SetUp() override {
    TPrivateRegistry::SetUp();
    fMainWindow.setGeometry(50, 50, 800, 600);
    fMainWindow.show();
    SetApplicationMainForm(&fMainWindow);
  }
  void TearDown() override {
    SetApplicationMainForm(nullptr);
    TPrivateRegistry::TearDown();
  }
  static int32_t Stored(const char* AName) {
    auto key = OpenKey(THive::CurrentUser, kProductSettingsKey);
    // -1 means the key or the value is absent, which keeps it apart from a stored 0.
    return key && key->ValueExists(AName) ? key->ReadInteger(AName) : -1;
  }
  template <typename T>
  static T OnWorker(std::function<T()> AWork) {
    // The work runs on another thread while the main thread keeps handling events, because the
    // dialog the worker asks for has to be shown from the main thread.
    std::future<T> result = std::async(std::launch::async, std::move(AWork));
    platform::MainThread::WaitUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 10s);
    return result.get();
  }

  QWidget fMainWindow;
};

}  // namespace

TEST_F(ConsentThroughDialogs, AWorkerAsksAndTheAnswerIsRemembered) {
  auto log = std::make_shared<TRecordingDebugLog>();
  TUserConsentManager manager(kProductSettingsKey, log, std::make_shared<TUserConsentDialogs>());
  QString question;
  QWidget* owner = nullptr;
  OnNextModal([&](QWidget* AModal) {
    auto* dialog = qobject_cast<TForm_SuppressibleConfirmationDialog*>(AModal);
    ASSERT_NE(nullptr, dialog);
    question = dialog->LabelMessage->text();
    owner = dialog->parentWidget();
    dialog->CheckBoxRememberChoice->setChecked(true);
    dialog->ButtonYes->click();
  });
  // Yes with "Remember my choice" ticked stores 1 under both "bap" and "bas". The second call then
  // answers true from the registry without showing a dialog.
  EXPECT_TRUE(OnWorker<bool>([&] { return manager.CanBackupDevices(); }));
  EXPECT_EQ(TUserConsentManager::kConsentQuestion, question.toStdString());
  EXPECT_EQ(&fMainWindow, owner);
  EXPECT_EQ(1, Stored("bap"));
  EXPECT_EQ(1, Stored("bas"));
  EXPECT_TRUE(OnWorker<bool>([&] { return manager.CanBackupDevices(); }));  // no dialog this time
}

TEST_F(ConsentThroughDialogs, ThePasswordIsHandedOverAndTheEditCleared) {
  TUserConsentManager manager(kProductSettingsKey, std::make_shared<TRecordingDebugLog>(),
                              std::make_shared<TUserConsentDialogs>());
  QPointer<TForm_EnterPassword> shown;
  QString request;
  OnNextModal([&](QWidget* AModal) {
    shown = qobject_cast<TForm_EnterPassword*>(AModal);
    ASSERT_NE(nullptr, shown.data());
    request = shown->LabelPasswordRequest->text();
    QTest::keyClicks(shown->EditPassword, "s3cret");
    PressKey(shown, Qt::Key_Return);
  });
  // The password comes back to the worker thread, and the dialog object is deleted afterwards, as
  // the null QPointer shows.
  EXPECT_EQ("s3cret",
            OnWorker<std::string>([&] { return manager.RequestDeviceBackupPassword("Kim's iPhone"); }));
  EXPECT_EQ("Enter the device backup password to continue.", request.toStdString());
  EXPECT_TRUE(shown.isNull());  // the dialog is gone with what was typed

  // The edit is emptied once its text was taken.
  std::string password;
  QString lastInEdit = "unset";
  OnNextModal([&](QWidget* AModal) {
    auto* dialog = qobject_cast<TForm_EnterPassword*>(AModal);
    ASSERT_NE(nullptr, dialog);
    // Records every text the edit takes. After OK, the last value must be empty, while the caller
    // still received "other".
    QObject::connect(dialog->EditPassword, &QLineEdit::textChanged, dialog->EditPassword,
                     [&lastInEdit](const QString& AText) { lastInEdit = AText; });
    QTest::keyClicks(dialog->EditPassword, "other");
    dialog->ButtonOk->click();
  });
  // Here the request is made straight from the main thread. The watcher answers it from within
  // this call's event loop.
  EXPECT_EQ(mrOk, TUserConsentDialogs().ShowPasswordRequest("Enter it.", password));
  EXPECT_EQ("other", password);
  EXPECT_EQ("", lastInEdit);
}

TEST_F(ConsentThroughDialogs, ContainerRegistration) {
  TServiceContainer container;
  auto log = std::make_shared<TRecordingDebugLog>();
  container.RegisterBuilder<IDebugLog>(TServiceLifetime::Singleton, [&](TServiceContainer&) { return log; });
  RegisterIUserConsentManager(container);
  container.Build();
  auto manager = container.Resolve<IUserConsentManager>();
  EXPECT_EQ(manager, container.Resolve<IUserConsentManager>());  // singleton
  OnNextModal([](QWidget* AModal) {
    auto* dialog = qobject_cast<TForm_SuppressibleConfirmationDialog*>(AModal);
    ASSERT_NE(nullptr, dialog);
    // No with the box ticked stores 1 for "bap" and 0 for "bas" under the product's settings key.
    dialog->CheckBoxRememberChoice->setChecked(true);
    dialog->ButtonNo->click();
  });
  EXPECT_FALSE(manager->CanBackupDevices());
  EXPECT_EQ(1, Stored("bap"));  // under the product's key
  EXPECT_EQ(0, Stored("bas"));
}

// Every control of every dialog and progress window has a name a screen reader can announce.
class DialogNames : public TPrivateRegistry {};

TEST_F(DialogNames, EveryControlIsNamed) {
  // The theme manager persists into the private registry, under "ApplicationStyle" beneath the
  // product's settings key.
  auto themes = std::make_shared<TLyApplicationThemeManager>(
      std::make_shared<TLyApplicationTheme>(),
      std::make_shared<TLyApplicationThemePersist>(THive::CurrentUser, kProductSettingsKey,
                                                   "ApplicationStyle"));
  std::vector<std::unique_ptr<QWidget>> windows;
  windows.push_back(std::make_unique<TForm_Options>(nullptr, nullptr));
  windows.push_back(std::make_unique<TForm_About>());
  windows.push_back(std::make_unique<TForm_ApplicationTheme>(nullptr, themes));
  windows.push_back(std::make_unique<TForm_DownloadDeviceOptions>());
  windows.push_back(std::make_unique<TForm_EnterPassword>());
  windows.push_back(std::make_unique<TForm_SuppressibleConfirmationDialog>());
  windows.push_back(std::make_unique<TForm_GenericProgress>());
  windows.push_back(std::make_unique<TForm_MediaFileScanProgress>());
  windows.push_back(std::make_unique<TForm_MediaTransferProgress>());
  windows.push_back(std::make_unique<TForm_UpdateDownloadProgress>());
  for (const auto& window : windows) {
    SCOPED_TRACE(window->metaObject()->className());
    // Each window is shown before the check, and UnnamedControls must then report no control
    // names.
    window->show();
    EXPECT_EQ(UnnamedControls(window.get()), std::vector<std::string>{});
  }
}
