// Application themes: the list, applying one, keeping the chosen name in the registry, and the
// theme dialog.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QMessageBox>
#include <QStyle>
#include <QTest>
#include <fstream>

#include "UiTestSupport.h"
#include "foundation/UnitCode_ServiceContainer.h"
#include "platform/Registry.h"
#include "ui/UnitCode_ApplicationTheme.h"
#include "ui/UnitCode_UiRegistrations.h"
#include "ui/UnitCode_UiServices.h"
#include "ui/UnitForm_ApplicationTheme.h"

using namespace platform::Registry;

namespace {

// The product key that both the managers' persistence and StoredTheme use, so what one writes the
// other reads.
constexpr char kKey[] = "Software\\ZTL\\Lyrabox\\8";

// Each call makes a new manager; managers share no state except the registry value and the look
// applied to the whole application.
std::shared_ptr<ILyApplicationThemeManager> MakeManager() {
  return std::make_shared<TLyApplicationThemeManager>(
      std::make_shared<TLyApplicationTheme>(),
      std::make_shared<TLyApplicationThemePersist>(THive::CurrentUser, kKey, "ApplicationStyle"));
}

std::string StoredTheme() {
  auto key = OpenKey(THive::CurrentUser, kKey);
  return key && key->ValueExists("ApplicationStyle") ? key->ReadString("ApplicationStyle") : "<none>";
}

// Puts the program back into its built-in look.
class Themes : public TPrivateRegistry {
 protected:
  // Applying a theme changes the whole application's style and palette, so each test puts the
  // built-in look back before the registry is torn down.
  void TearDown() override {
    TLyApplicationTheme().ApplyTheme("Windows");
    TPrivateRegistry::TearDown();
  }
};

}  // namespace

// The built-in Windows look comes first, then the nineteen themes in alphabetical order. Reading
// the manager's list at index 20 or -1 throws std::out_of_range.
TEST_F(Themes, TheListHoldsWindowsAndNineteenThemes) {
  const std::vector<std::string> expected = {"Windows",
                                             "Amakrits",
                                             "Amethyst Kamri",
                                             "Aqua Graphite",
                                             "Auric",
                                             "Carbon",
                                             "Charcoal Dark Slate",
                                             "Cobalt XEMedia",
                                             "Light",
                                             "Luna",
                                             "Metropolis UI Black",
                                             "Metropolis UI Blue",
                                             "Metropolis UI Dark",
                                             "Metropolis UI Green",
                                             "Obsidian",
                                             "Sapphire Kamri",
                                             "Slate Classico",
                                             "Windows10",
                                             "Windows10 Blue",
                                             "Windows10 Dark"};
  EXPECT_EQ(expected, TLyApplicationTheme().AvailableThemes());
  auto manager = MakeManager();
  ASSERT_EQ(20, manager->GetAvailableThemeCount());
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(expected[static_cast<std::size_t>(i)], manager->GetAvailableThemes(i));
  EXPECT_THROW(manager->GetAvailableThemes(20), std::out_of_range);
  EXPECT_THROW(manager->GetAvailableThemes(-1), std::out_of_range);
}

TEST_F(Themes, ApplyingAThemeChangesStyleAndPalette) {
  TLyApplicationTheme theme;
  EXPECT_EQ("Windows", theme.CurrentTheme());  // the built-in look
  EXPECT_EQ("windows", QApplication::style()->name().toStdString());

  // Names match regardless of case: "windows10 DARK" applies and reports the canonical "Windows10
  // Dark". The themes use the fusion style, and the built-in look uses windows.
  theme.ApplyTheme("windows10 DARK");
  EXPECT_EQ("Windows10 Dark", theme.CurrentTheme());
  EXPECT_EQ("fusion", QApplication::style()->name().toStdString());
  const QColor darkWindow = QApplication::palette().color(QPalette::Window);
  EXPECT_LT(darkWindow.lightness(), 60);

  theme.ApplyTheme("Light");
  EXPECT_EQ("Light", theme.CurrentTheme());
  EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);

  // Unknown and empty names change nothing.
  for (const char* name : {"", "Aqua", "Windows 10", "Carbon "}) {
    // Near misses change nothing: a prefix of "Aqua Graphite", "Windows 10" with a space, and
    // "Carbon" with a trailing space.
    theme.ApplyTheme(name);
    EXPECT_EQ("Light", theme.CurrentTheme()) << name;
  }

  // Every theme of the list applies and reports its own name.
  for (const std::string& name : theme.AvailableThemes()) {
    theme.ApplyTheme(name);
    EXPECT_EQ(name, theme.CurrentTheme());
  }
  theme.ApplyTheme("Windows");
  EXPECT_EQ("windows", QApplication::style()->name().toStdString());
  EXPECT_EQ("Windows", theme.CurrentTheme());
}

// The configured theme is what the registry holds. The applied theme changes only through
// LoadAndApplyConfiguredTheme, so changing the configured theme alone leaves the look as it is.
TEST_F(Themes, PersistenceAndTheManager) {
  auto manager = MakeManager();
  EXPECT_EQ("", manager->GetConfiguredTheme());
  manager->LoadAndApplyConfiguredTheme();  // nothing stored: the look stays
  EXPECT_EQ("Windows", manager->GetAppliedTheme());

  manager->ChangeConfiguredTheme("Obsidian");
  EXPECT_EQ("Obsidian", StoredTheme());
  EXPECT_EQ("Obsidian", manager->GetConfiguredTheme());
  EXPECT_EQ("Windows", manager->GetAppliedTheme());  // takes effect at the next start

  MakeManager()->LoadAndApplyConfiguredTheme();
  // The second manager applied Obsidian to the application, so the first manager also reports it
  // as applied.
  EXPECT_EQ("Obsidian", manager->GetAppliedTheme());

  // A value of another type reads as nothing stored.
  OpenKey(THive::CurrentUser, kKey, TAccess::ReadWrite)->WriteDWord("ApplicationStyle", 3);
  EXPECT_EQ("", manager->GetConfiguredTheme());
}

TEST_F(Themes, AThemeThatCannotBeStoredRaises) {
  // A plain file is placed where the registry root needs a folder, so nothing can be created below
  // it and storing fails.
  const std::string blocker = fRegistryRoot + "file";
  std::ofstream(blocker) << "x";
  setenv("LY_REGISTRY_ROOT", (blocker + "/registry").c_str(), 1);
  auto manager = MakeManager();
  EXPECT_THROW(manager->ChangeConfiguredTheme("Carbon"), ERegistryError);
  // After the failed store, nothing is configured.
  EXPECT_EQ("", manager->GetConfiguredTheme());
}

TEST_F(Themes, ContainerRegistrations) {
  TServiceContainer container;
  RegisterILyApplicationTheme(container);
  RegisterILyApplicationThemePersist(container);
  RegisterILyApplicationThemeManager(container);
  container.Build();
  auto first = container.Resolve<ILyApplicationThemeManager>();
  auto second = container.Resolve<ILyApplicationThemeManager>();
  // Every Resolve gives a new object, yet all of them persist through the same registry value.
  // That is why first sees the theme another instance wrote.
  EXPECT_NE(first, second);  // transient
  EXPECT_NE(container.Resolve<ILyApplicationTheme>(), container.Resolve<ILyApplicationTheme>());
  container.Resolve<ILyApplicationThemePersist>()->SetTheme("Auric");
  // The persistence writes "ApplicationStyle" under the product's key.
  EXPECT_EQ("Auric", StoredTheme());
  EXPECT_EQ("Auric", first->GetConfiguredTheme());
}

namespace {

// Collects what a dialog run showed, for the tests to check afterwards.
struct TThemeDialogRun {
  QString Selected;     // the picker's text when the dialog came up
  QString CurrentName;  // "Current Theme:" value
  QStringList Boxes;    // texts of the message boxes shown
};

// Opens the theme dialog, picks APick (unless empty) and leaves through AButton.
TThemeDialogRun RunThemeDialog(std::shared_ptr<ILyApplicationThemeManager> AManager, const QString& APick,
                               bool AOk) {
  TThemeDialogRun run;
  TForm_ApplicationTheme dialog(nullptr, AManager);
  // The callback runs once the dialog's modal loop has started. It reads the picker and the label
  // before picking anything; an index below 0 means no selection and gives an empty Selected.
  OnNextModal([&](QWidget*) {
    run.Selected = dialog.ComboBox_ThemePicker->currentIndex() < 0
                       ? QString()
                       : dialog.ComboBox_ThemePicker->currentText();
    run.CurrentName = dialog.Label_CurrentThemeName->text();
    if (!APick.isEmpty()) dialog.ComboBox_ThemePicker->setCurrentText(APick);
    // A second, nested callback answers any message box that the click brings up, recording its
    // text.
    QPointer<QTimer> boxes = OnNextModal([&](QWidget* ABox) {
      if (auto* box = qobject_cast<QMessageBox*>(ABox)) {
        run.Boxes << box->text();
        box->accept();
      }
    });
    (AOk ? dialog.Button_Ok : dialog.Button_Cancel)->click();
    // Deleting the timer makes sure this callback cannot catch a later modal window, such as the
    // next run's dialog.
    delete boxes;  // a box comes up, and is answered, within the click
  });
  dialog.ShowModal();
  return run;
}

}  // namespace

TEST_F(Themes, DialogTexts) {
  TForm_ApplicationTheme dialog(nullptr, MakeManager());
  EXPECT_EQ("Themes", dialog.windowTitle());
  EXPECT_EQ("Available Themes:", dialog.Label_ThemeList->text());
  EXPECT_EQ("Current Theme:", dialog.Label_CurrentTheme->text());
  EXPECT_EQ("OK", dialog.Button_Ok->text());
  EXPECT_EQ("Cancel", dialog.Button_Cancel->text());
  EXPECT_FALSE(dialog.ComboBox_ThemePicker->isEditable());
  // The picker offers exactly the 20 names of the list, and the user cannot type a name of their
  // own.
  EXPECT_EQ(20, dialog.ComboBox_ThemePicker->count());
}

// With nothing stored there is no selection, the current theme shows the applied built-in look,
// and OK neither stores a name nor shows a box.
TEST_F(Themes, DialogWithNothingStored) {
  const TThemeDialogRun run = RunThemeDialog(MakeManager(), {}, true);
  EXPECT_TRUE(run.Selected.isEmpty());
  EXPECT_EQ("Windows", run.CurrentName);
  EXPECT_TRUE(run.Boxes.isEmpty());
  EXPECT_EQ("<none>", StoredTheme());  // OK without a selection writes nothing
}

TEST_F(Themes, DialogStoresANewChoiceAndAsksForARestart) {
  // "luna" is stored in lower case. Picking "Luna" therefore counts as no change: OK keeps "luna"
  // and asks for no restart.
  MakeManager()->ChangeConfiguredTheme("luna");
  const struct {
    const char* Name;
    QString Pick;
    bool Ok;
    const char* Stored;
    QStringList Boxes;
  } cases[] = {
      {"the stored theme, in another case", "Luna", true, "luna", {}},
      {"Cancel", "Carbon", false, "luna", {}},
      {"a new theme", "Carbon", true, "Carbon", {"You must restart Lyrabox for this change to take effect."}},
  };
  // The cases run in order against the same registry, so Cancel leaves "luna" in place and the
  // last case stores Carbon.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TThemeDialogRun run = RunThemeDialog(MakeManager(), c.Pick, c.Ok);
    EXPECT_EQ(c.Stored, StoredTheme());
    EXPECT_EQ(c.Boxes, run.Boxes);
  }
  // The stored name is selected when the dialog opens.
  EXPECT_EQ("Carbon", RunThemeDialog(MakeManager(), {}, false).Selected);
}

// When storing fails, the only box shown reports the failure, and no restart is asked for.
TEST_F(Themes, DialogReportsAThemeThatCannotBeStored) {
  const std::string blocker = fRegistryRoot + "file";
  std::ofstream(blocker) << "x";
  setenv("LY_REGISTRY_ROOT", (blocker + "/registry").c_str(), 1);
  const TThemeDialogRun run = RunThemeDialog(MakeManager(), "Carbon", true);
  ASSERT_EQ(1, run.Boxes.size());
  EXPECT_TRUE(run.Boxes[0].startsWith("The theme could not be saved.")) << run.Boxes[0].toStdString();
  EXPECT_FALSE(run.Boxes[0].contains("restart"));
}

TEST_F(Themes, DialogResolvesItsManagerFromTheContainer) {
  TServiceContainer container;
  RegisterILyApplicationTheme(container);
  RegisterILyApplicationThemePersist(container);
  RegisterILyApplicationThemeManager(container);
  container.Build();
  // The provider returns the local container, and it is cleared before the container is destroyed.
  SetUiServiceContainer([&]() -> TServiceContainer& { return container; });
  container.Resolve<ILyApplicationThemePersist>()->SetTheme("Slate Classico");
  // Without a manager argument, the dialog resolves its manager from the UI service container at
  // construction, so it keeps that manager after the container is cleared.
  TForm_ApplicationTheme dialog(nullptr);
  SetUiServiceContainer(nullptr);
  EXPECT_EQ("Slate Classico", dialog.ComboBox_ThemePicker->currentText());
  // With no container set, constructing the dialog throws EContainerException.
  EXPECT_THROW(TForm_ApplicationTheme{nullptr}, EContainerException);
}
