// Application themes: the list, applying one, keeping the chosen name in the registry, the theme
// dialog, and the colours our own lists and delegates draw with.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <fstream>

#include "foundation/ServiceContainer.h"
#include "platform/ProductConstants.h"
#include "platform/Registry.h"
#include "ui/UiTestSupport.h"
#include "ui/dialogs/Form_ApplicationTheme.h"
#include "ui/framework/ApplicationTheme.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/UiServices.h"
#include "ui/main/UiRegistrations.h"
#include "ui/views/Form_Messages.h"
#include "ui/views/Form_Player.h"
#include "ui/views/LyReportList.h"

using namespace platform::Registry;

namespace {

std::shared_ptr<ILyApplicationThemeManager> MakeManager() {
  return std::make_shared<TLyApplicationThemeManager>(
      std::make_shared<TLyApplicationTheme>(),
      std::make_shared<TLyApplicationThemePersist>(THive::CurrentUser, kProductSettingsKey,
                                                   "ApplicationStyle"));
}

std::string StoredTheme() {
  auto key = OpenKey(THive::CurrentUser, kProductSettingsKey);
  return key && key->ValueExists("ApplicationStyle") ? key->ReadString("ApplicationStyle") : "<none>";
}

// Puts the program back into its built-in look.
class Themes : public TPrivateRegistry {
 protected:
  void TearDown() override {
    TLyApplicationTheme().ApplyTheme("Windows");
    TPrivateRegistry::TearDown();
  }
};

}  // namespace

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

  theme.ApplyTheme("windows10 DARK");
  EXPECT_EQ("Windows10 Dark", theme.CurrentTheme());
  // Fusion, behind the proxy that draws check boxes' frames.
  const auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ("fusion", proxy->baseStyle()->name().toStdString());
  const QColor darkWindow = QApplication::palette().color(QPalette::Window);
  EXPECT_LT(darkWindow.lightness(), 60);

  theme.ApplyTheme("Light");
  EXPECT_EQ("Light", theme.CurrentTheme());
  EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);

  // Unknown and empty names change nothing.
  for (const char* name : {"", "Aqua", "Windows 10", "Carbon "}) {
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
  EXPECT_EQ("Obsidian", manager->GetAppliedTheme());

  // A value of another type reads as nothing stored.
  OpenKey(THive::CurrentUser, kProductSettingsKey, TAccess::ReadWrite)->WriteDWord("ApplicationStyle", 3);
  EXPECT_EQ("", manager->GetConfiguredTheme());
}

TEST_F(Themes, AThemeThatCannotBeStoredRaises) {
  const std::string blocker = fRegistryRoot + "file";
  std::ofstream(blocker) << "x";
  setenv("LY_REGISTRY_ROOT", (blocker + "/registry").c_str(), 1);
  auto manager = MakeManager();
  EXPECT_THROW(manager->ChangeConfiguredTheme("Carbon"), ERegistryError);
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
  EXPECT_NE(first, second);  // transient
  EXPECT_NE(container.Resolve<ILyApplicationTheme>(), container.Resolve<ILyApplicationTheme>());
  container.Resolve<ILyApplicationThemePersist>()->SetTheme("Auric");
  // The persistence writes "ApplicationStyle" under the product's key.
  EXPECT_EQ("Auric", StoredTheme());
  EXPECT_EQ("Auric", first->GetConfiguredTheme());
}

namespace {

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
  OnNextModal([&](QWidget*) {
    run.Selected = dialog.ComboBox_ThemePicker->currentIndex() < 0
                       ? QString()
                       : dialog.ComboBox_ThemePicker->currentText();
    run.CurrentName = dialog.Label_CurrentThemeName->text();
    if (!APick.isEmpty()) dialog.ComboBox_ThemePicker->setCurrentText(APick);
    QPointer<QTimer> boxes = OnNextModal([&](QWidget* ABox) {
      if (auto* box = qobject_cast<QMessageBox*>(ABox)) {
        run.Boxes << box->text();
        box->accept();
      }
    });
    (AOk ? dialog.Button_Ok : dialog.Button_Cancel)->click();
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
  EXPECT_EQ(20, dialog.ComboBox_ThemePicker->count());
}

TEST_F(Themes, DialogWithNothingStoredShowsTheThemeInForce) {
  // The built-in look and a theme applied without being stored: the picker shows it, and OK on
  // it writes nothing.
  for (const char* applied : {"Windows", "Carbon"}) {
    SCOPED_TRACE(applied);
    TLyApplicationTheme().ApplyTheme(applied);
    const TThemeDialogRun run = RunThemeDialog(MakeManager(), {}, true);
    EXPECT_EQ(applied, run.Selected);
    EXPECT_EQ(applied, run.CurrentName);
    EXPECT_TRUE(run.Boxes.isEmpty());
    EXPECT_EQ("<none>", StoredTheme());
  }
  // Another pick from there is stored.
  const TThemeDialogRun run = RunThemeDialog(MakeManager(), "Windows", true);
  EXPECT_EQ("Windows", StoredTheme());
  EXPECT_EQ(QStringList{"You must restart Lyrabox for this change to take effect."}, run.Boxes);
}

TEST_F(Themes, DialogStoresANewChoiceAndAsksForARestart) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TThemeDialogRun run = RunThemeDialog(MakeManager(), c.Pick, c.Ok);
    EXPECT_EQ(c.Stored, StoredTheme());
    EXPECT_EQ(c.Boxes, run.Boxes);
  }
  // The stored name is selected when the dialog opens.
  EXPECT_EQ("Carbon", RunThemeDialog(MakeManager(), {}, false).Selected);
}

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
  SetUiServiceContainer([&]() -> TServiceContainer& { return container; });
  container.Resolve<ILyApplicationThemePersist>()->SetTheme("Slate Classico");
  TForm_ApplicationTheme dialog(nullptr);
  SetUiServiceContainer(nullptr);
  EXPECT_EQ("Slate Classico", dialog.ComboBox_ThemePicker->currentText());
  EXPECT_THROW(TForm_ApplicationTheme{nullptr}, EContainerException);
}

namespace {

class TFiveRows : public TLyReportListModel {
 public:
  TFiveRows() : TLyReportListModel({{"Name", 120}, {"Size", 120}}) { Refresh(); }
  int RowCount() const override { return 5; }
  QString CellText(int ARow, int AColumn) const override {
    return AColumn == 0 ? QStringLiteral("Track %1").arg(ARow + 1) : QStringLiteral("%1 MB").arg(ARow + 3);
  }
};

bool Near(QColor A, QColor B) {
  return std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) + std::abs(A.blue() - B.blue()) < 24;
}

// How many pixels of AImage inside ARect are near AColour.
int PixelsNear(const QImage& AImage, const QRect& ARect, const QColor& AColour) {
  int count = 0;
  for (int y = ARect.top(); y <= ARect.bottom(); ++y)
    for (int x = ARect.left(); x <= ARect.right(); ++x)
      if (Near(AImage.pixelColor(x, y), AColour)) ++count;
  return count;
}

bool Red(const QColor& APixel) {
  return APixel.alpha() >= 250 && APixel.red() > APixel.green() + 80 && APixel.red() > APixel.blue() + 80;
}

// Where a glyph's red pixels lie: the muted glyph's badge (empty in any other glyph).
QRect RedBadge(const QImage& AGlyph) {
  QRect found;
  for (int y = 0; y < AGlyph.height(); ++y)
    for (int x = 0; x < AGlyph.width(); ++x)
      if (Red(AGlyph.pixelColor(x, y))) found |= QRect(x, y, 1, 1);
  return found;
}

}  // namespace

TEST_F(Themes, ReportListRowsAndOurDelegatesTakeTheThemesColours) {
  for (const char* name : {"Carbon", "Windows10 Dark", "Obsidian", "Light", "Windows"}) {
    SCOPED_TRACE(name);
    TLyApplicationTheme().ApplyTheme(name);
    const QPalette palette = QApplication::palette();
    const bool dark = palette.color(QPalette::Window).lightness() < 128;

    // Rows: the first tinted with the alternate base, the second on the base; both dark in a
    // dark theme (white or pale-blue rows under light text were unreadable).
    TFiveRows rows;
    TLyReportList list;
    list.SetReportModel(&rows);
    list.resize(300, 180);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.selectionModel()->select(rows.index(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::string file = std::string("report_list_") + name;
    for (char& c : file)
      if (c == ' ') c = '_';
    SaveScreenshot(&list, file);
    const QImage shot = list.viewport()->grab().toImage();
    // Rows away from the pointer, which a style may draw hovered.
    for (int row : {2, 3}) {
      const QRect rect = list.visualRect(rows.index(row, 1));
      const QColor expected = palette.color(row % 2 == 0 ? QPalette::AlternateBase : QPalette::Base);
      // The right end of the second cell, where no text is.
      const QColor seen = shot.pixelColor(rect.right() - 4, rect.center().y());
      EXPECT_TRUE(Near(seen, expected))
          << row << " " << seen.name().toStdString() << " " << expected.name().toStdString();
      if (dark) {
        EXPECT_LT(seen.lightness(), 100) << row;
      }
    }
    // The selected row in the theme's selection colour.
    const QRect selected = list.visualRect(rows.index(4, 1));
    const QColor seen = shot.pixelColor(selected.right() - 4, selected.center().y());
    EXPECT_TRUE(Near(seen, palette.color(QPalette::Active, QPalette::Highlight)) ||
                Near(seen, palette.color(QPalette::Inactive, QPalette::Highlight)))
        << seen.name().toStdString();

    // Chat bubbles: the fill and the text of each side come from the palette.
    TChatBubblesModel bubbles;
    std::vector<TChatBubblesModel::TBubble> content(2);
    content[0].Caption = "<b>Ann</b> - today";
    content[0].Notes = "WWWWWWWW";
    content[1].Caption = "<b>You</b> - today";
    content[1].Notes = "MMMMMMMM";
    content[1].FromMe = true;
    bubbles.SetBubbles(std::move(content));
    TChatBubbleDelegate delegate;
    for (int row : {0, 1}) {
      QStyleOptionViewItem option;
      option.palette = palette;
      option.font = QApplication::font();
      option.rect = QRect(0, 0, 400, 0);
      option.rect.setHeight(delegate.sizeHint(option, bubbles.index(row)).height());
      QImage picture(option.rect.size(), QImage::Format_RGB32);
      picture.fill(palette.color(QPalette::Base));
      {
        QPainter painter(&picture);
        delegate.paint(&painter, option, bubbles.index(row));
      }
      const QColor fill = palette.color(row == 1 ? QPalette::Highlight : QPalette::Button);
      const QColor text = palette.color(row == 1 ? QPalette::HighlightedText : QPalette::ButtonText);
      EXPECT_GT(PixelsNear(picture, picture.rect(), fill), 1000) << row;
      EXPECT_GT(PixelsNear(picture, picture.rect(), text), 20) << row;
    }
  }
}

namespace {

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black and white).
double ContrastRatio(const QColor& A, const QColor& B) {
  const auto luminance = [](const QColor& AColour) {
    const auto linear = [](double AChannel) {
      return AChannel <= 0.04045 ? AChannel / 12.92 : std::pow((AChannel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(AColour.redF()) + 0.7152 * linear(AColour.greenF()) +
           0.0722 * linear(AColour.blueF());
  };
  const double a = luminance(A), b = luminance(B);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// WCAG's least contrast for the parts of a control and for large text; between greys it is about
// the lightness gap of 100 that the player's panel is held to above.
constexpr double kLeastContrast = 3.0;

// How many pixels of AImage inside ARect stand kLeastContrast or more from the pixel that
// ABackground gives for their row.
template <class TBackground>
int PixelsStandingOut(const QImage& AImage, const QRect& ARect, TBackground ABackground) {
  int count = 0;
  for (int y = ARect.top(); y <= ARect.bottom(); ++y)
    for (int x = ARect.left(); x <= ARect.right(); ++x)
      if (ContrastRatio(AImage.pixelColor(x, y), ABackground(y)) >= kLeastContrast) ++count;
  return count;
}

}  // namespace

// Every theme the program offers keeps what must be read apart from what lies behind it: the
// text of a selected row, an unchecked check box, and the player's glyphs.
TEST_F(Themes, EveryThemeKeepsSelectionCheckBoxesAndGlyphsApartFromTheirBackground) {
  for (const std::string& name : TLyApplicationTheme().AvailableThemes()) {
    SCOPED_TRACE(name);
    TLyApplicationTheme().ApplyTheme(name);
    std::string file = name;
    std::replace(file.begin(), file.end(), ' ', '_');

    // The selected row's text, against the selection behind it (the cell's right end).
    TFiveRows rows;
    TLyReportList list;
    list.SetReportModel(&rows);
    list.resize(300, 180);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.setFocus();
    list.selectionModel()->select(rows.index(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    SaveScreenshot(&list, "selected_row_" + file);
    const QImage rowsShot = list.viewport()->grab().toImage();
    const QRect selected = list.visualRect(rows.index(4, 0));
    const QColor selection = rowsShot.pixelColor(selected.right() - 4, selected.center().y());
    EXPECT_GE(PixelsStandingOut(rowsShot, selected, [&](int) { return selection; }), 20)
        << "text on " << selection.name().toStdString();

    // An unchecked box with its label, on the window as a dialog shows it: its frame stands out.
    QWidget dialog;
    dialog.resize(200, 40);
    QCheckBox box(QStringLiteral("Enable"), &dialog);
    box.move(10, 10);
    box.resize(box.sizeHint());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    SaveScreenshot(&dialog, "check_box_" + file);
    const QImage boxShot = dialog.grab().toImage();
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator =
        box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box).translated(box.pos());
    const QColor window = boxShot.pixelColor(2, 2);
    // At least two sides of the frame.
    EXPECT_GE(PixelsStandingOut(boxShot, indicator, [&](int) { return window; }), 2 * indicator.height())
        << "box on " << window.name().toStdString();

    // The player's glyphs, against the panel's shading beside them (its left margin, same row).
    TForm_Player player(nullptr, nullptr, nullptr, nullptr);
    player.resize(895, 700);
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    QWidget* panel = player.AdvSmoothPanel_PlayerControls;
    const QImage panelShot = panel->grab().toImage();
    SaveScreenshot(panel, "player_bar_" + file);
    for (QToolButton* button :
         {player.Image_Previous, player.Image_ScanBackward, player.Image_Pause, player.Image_ScanForward,
          player.Image_Next, player.Image_MinVolume, player.Image_MaxVolume}) {
      const QRect area(button->mapTo(panel, QPoint(0, 0)), button->size());
      EXPECT_GT(PixelsStandingOut(panelShot, area, [&](int AY) { return panelShot.pixelColor(7, AY); }), 10)
          << button->accessibleName().toStdString();
    }
  }
}

// The player's control panel and the lists' sort arrows are drawn in the palette's colours, so
// their text and arrows read in dark themes as in light ones.
TEST_F(Themes, PlayerPanelAndSortArrowsTakeTheThemesColours) {
  TDataModule_Shared shared;
  for (const char* name : {"Carbon", "Windows10 Dark", "Metropolis UI Blue", "Light", "Windows"}) {
    SCOPED_TRACE(name);
    TLyApplicationTheme().ApplyTheme(name);
    const QColor text = QApplication::palette().color(QPalette::ButtonText);

    for (int arrow : {TLyReportListModel::saAscending, TLyReportListModel::saDescending}) {
      const QImage picture = shared.MainImage(arrow).pixmap(16, 16).toImage();
      int drawn = 0, other = 0;
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
          const QColor pixel = picture.pixelColor(x, y);
          if (pixel.alpha() < 250) continue;
          (Near(pixel, text) ? drawn : other)++;
        }
      EXPECT_GT(drawn, 10) << arrow;
      EXPECT_EQ(other, 0) << arrow;
    }

    TForm_Player player(nullptr, nullptr, nullptr, nullptr);
    player.resize(895, 700);
    player.Label_TrackTitle->setText(QStringLiteral("WWWWWWWW"));
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    std::string file = std::string("player_") + name;
    std::replace(file.begin(), file.end(), ' ', '_');
    SaveScreenshot(&player, file);
    QWidget* panel = player.AdvSmoothPanel_PlayerControls;
    const QImage shot = panel->grab().toImage();
    // The panel's own shading, in its left margin, half-way down.
    const QColor shading = shot.pixelColor(7, shot.height() / 2);
    EXPECT_GE(std::abs(shading.lightness() - text.lightness()), 100)
        << shading.name().toStdString() << " under " << text.name().toStdString();
    const QRect title(player.Label_TrackTitle->mapTo(panel, QPoint(0, 0)), player.Label_TrackTitle->size());
    EXPECT_GT(PixelsNear(shot, title, text), 20);

    // The transport and volume glyphs: drawn in the button-text colour (disabled: its disabled
    // form), and as far from the shading behind them as the title is.
    const QColor disabledText = QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText);
    const std::pair<const char*, QToolButton*> buttons[] = {
        {"previous", player.Image_Previous},   {"back", player.Image_ScanBackward},
        {"play", player.Image_Play},           {"pause", player.Image_Pause},
        {"forward", player.Image_ScanForward}, {"next", player.Image_Next},
        {"quiet", player.Image_MinVolume},     {"loud", player.Image_MaxVolume}};
    for (const auto& [what, button] : buttons) {
      for (const auto& [mode, colour] :
           {std::pair{QIcon::Normal, text}, std::pair{QIcon::Disabled, disabledText}}) {
        const QImage glyph = button->icon().pixmap(button->iconSize(), mode).toImage();
        // The muted glyph's badge has colours of its own (its own test).
        const QRect badge =
            RedBadge(button->icon().pixmap(button->iconSize()).toImage()).adjusted(-1, -1, 1, 1);
        int drawn = 0, other = 0;
        for (int y = 0; y < glyph.height(); ++y)
          for (int x = 0; x < glyph.width(); ++x) {
            const QColor pixel = glyph.pixelColor(x, y);
            if (pixel.alpha() < 250 || badge.contains(x, y)) continue;
            (Near(pixel, colour) ? drawn : other)++;
          }
        EXPECT_GT(drawn, 10) << what << " " << mode;
        EXPECT_EQ(other, 0) << what << " " << mode;
      }
      if (!button->isVisible()) continue;
      const QRect area(button->mapTo(panel, QPoint(0, 0)), button->size());
      int readable = 0;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          if (std::abs(shot.pixelColor(x, y).lightness() - shot.pixelColor(7, y).lightness()) >= 100)
            ++readable;
      EXPECT_GT(readable, 10) << what;
    }
  }
}

// The muted glyph beside the volume bar keeps a red disc with a white cross through it, which the
// loud glyph has not, in every theme: the speaker takes the button-text colour as the other
// glyphs, the badge stands out from the panel behind it. Disabled, the disc takes the disabled
// text colour with the cross left open.
TEST_F(Themes, TheMutedGlyphKeepsARedCrossThatTheLoudOneHasNot) {
  for (const char* name : {"Carbon", "Windows10 Dark", "Metropolis UI Blue", "Light", "Windows"}) {
    SCOPED_TRACE(name);
    TLyApplicationTheme().ApplyTheme(name);
    const QPalette palette = QApplication::palette();
    TForm_Player player(nullptr, nullptr, nullptr, nullptr);
    player.resize(895, 700);
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    const QSize size = player.Image_MinVolume->iconSize();
    const QImage muted = player.Image_MinVolume->icon().pixmap(size).toImage();
    const QImage loud = player.Image_MaxVolume->icon().pixmap(size).toImage();
    ASSERT_EQ(muted.size(), loud.size());

    const QRect badge = RedBadge(muted);
    ASSERT_GE(badge.width(), 5) << "no red badge";
    ASSERT_GE(badge.height(), 5);
    int red = 0, white = 0, differing = 0;
    for (int y = badge.top(); y <= badge.bottom(); ++y)
      for (int x = badge.left(); x <= badge.right(); ++x) {
        const QColor pixel = muted.pixelColor(x, y);
        if (Red(pixel)) ++red;
        if (pixel.alpha() >= 250 && std::min({pixel.red(), pixel.green(), pixel.blue()}) > 200) ++white;
        if (pixel != loud.pixelColor(x, y)) ++differing;
      }
    EXPECT_GT(red, 12);
    EXPECT_GE(white, 3) << "the cross is not drawn through the disc";
    // The cross goes through the middle of the disc.
    const QColor middle = muted.pixelColor(badge.center());
    EXPECT_GT(std::min({middle.red(), middle.green(), middle.blue()}), 150) << middle.name().toStdString();
    EXPECT_TRUE(RedBadge(loud).isEmpty());
    EXPECT_GT(differing, badge.width() * badge.height() / 2);
    // The speaker beside it, in the button-text colour.
    const QColor text = palette.color(QPalette::ButtonText);
    EXPECT_GT(PixelsNear(muted, QRect(0, 0, badge.left() - 1, muted.height()), text), 10);

    // Disabled: the disc in the disabled text colour, open where the cross goes.
    const QImage disabled = player.Image_MinVolume->icon().pixmap(size, QIcon::Disabled).toImage();
    EXPECT_TRUE(RedBadge(disabled).isEmpty());
    EXPECT_GT(PixelsNear(disabled, badge, palette.color(QPalette::Disabled, QPalette::ButtonText)), 8);
    EXPECT_LT(disabled.pixelColor(badge.center()).alpha(), 128);

    // On the panel the badge stands out from the shading behind the button.
    QWidget* panel = player.AdvSmoothPanel_PlayerControls;
    const QImage shot = panel->grab().toImage();
    const QRect area(player.Image_MinVolume->mapTo(panel, QPoint(0, 0)), player.Image_MinVolume->size());
    const QColor shading = shot.pixelColor(area.left(), area.top());
    int standing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor pixel = shot.pixelColor(x, y);
        const int distance = std::abs(pixel.red() - shading.red()) +
                             std::abs(pixel.green() - shading.green()) +
                             std::abs(pixel.blue() - shading.blue());
        if (Red(pixel) && distance >= 150) ++standing;
      }
    EXPECT_GT(standing, 12) << "under " << shading.name().toStdString();

    // The player bar muted (the quiet glyph clicked) and loud again, for a look.
    std::string file = name;
    std::replace(file.begin(), file.end(), ' ', '_');
    player.Image_MinVolume->click();
    EXPECT_EQ(player.TrackBar_Volume->value(), 0);
    SaveScreenshot(panel, "player_bar_muted_" + file);
    player.Image_MaxVolume->click();
    SaveScreenshot(panel, "player_bar_loud_" + file);
  }
}
