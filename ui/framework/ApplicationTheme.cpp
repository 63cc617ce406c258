/*
 * Implements the theme interfaces. ApplyTheme matches the name against the built-in look and the
 * colour table. It then installs either Qt's Windows style with that style's standard palette, or
 * a Fusion-based proxy style with a palette derived from six colours, and records the name under a
 * mutex. CurrentTheme reports the recorded name only while the application's style still matches
 * it. The persist class reads and writes one registry string value. The manager forwards every
 * call to a theme object and a persist object it shares ownership of.
 */
#include "ui/framework/ApplicationTheme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <mutex>
#include <stdexcept>

#include "platform/TextUtils.h"

namespace {

// Also the first name AvailableThemes lists and the name CurrentTheme returns for the built-in
// look.
constexpr char kWindowsTheme[] = "Windows";

// The colours a theme sets; the rest of its palette follows from them.
struct TThemeColours {
  const char* Name;
  // Each colour is written as 0xRRGGBB. QColor ignores the alpha byte of a QRgb, so every theme
  // colour is opaque.
  QRgb Window;
  QRgb Text;
  QRgb Base;
  QRgb Button;
  QRgb Highlight;
  QRgb HighlightedText;
};

// In the order the theme list shows them, after "Windows". A selected row's text stands at least
// 3:1 from the selection, and button text from the buttons (and the player's panel shaded from
// them), in every theme.
const TThemeColours kThemes[] = {
    {"Amakrits", 0x303030, 0xe0e0e0, 0x1e1e1e, 0x3c3c3c, 0xca721a, 0xffffff},
    {"Amethyst Kamri", 0xe6e0ef, 0x1e1030, 0xffffff, 0xd8cfe8, 0x7b4fa6, 0xffffff},
    {"Aqua Graphite", 0x4a4e54, 0xf0f0f0, 0x3a3d42, 0x5a5f66, 0x2690c6, 0xffffff},
    {"Auric", 0x2e2a25, 0xf2e6c8, 0x1f1c18, 0x3d3831, 0xc8a03c, 0x1f1c18},
    {"Carbon", 0x262626, 0xdcdcdc, 0x1a1a1a, 0x333333, 0x4d8fcc, 0xffffff},
    {"Charcoal Dark Slate", 0x2f353b, 0xe4e7ea, 0x22272b, 0x3b4249, 0x5b7b93, 0xffffff},
    {"Cobalt XEMedia", 0x1f2a44, 0xe8eefc, 0x16203a, 0x2b3a5c, 0x3d7bd9, 0xffffff},
    {"Light", 0xf5f5f5, 0x202020, 0xffffff, 0xe8e8e8, 0x1288ff, 0xffffff},
    {"Luna", 0xece9d8, 0x000000, 0xffffff, 0xf4f3ee, 0x316ac5, 0xffffff},
    {"Metropolis UI Black", 0x111111, 0xffffff, 0x1c1c1c, 0x2a2a2a, 0x1891cb, 0xffffff},
    {"Metropolis UI Blue", 0x1b58b8, 0xffffff, 0x174a9c, 0x2264cc, 0xffffff, 0x1b58b8},
    {"Metropolis UI Dark", 0x1d1d1d, 0xf0f0f0, 0x2a2a2a, 0x333333, 0x009795, 0xffffff},
    {"Metropolis UI Green", 0x00a300, 0xffffff, 0x008a00, 0x1b9b1b, 0xffffff, 0x006b00},
    {"Obsidian", 0x293134, 0xe0e2e4, 0x1e2426, 0x36403f, 0x678cb1, 0xffffff},
    {"Sapphire Kamri", 0xdce6f2, 0x0b1a33, 0xffffff, 0xc5d5ea, 0x2a5fa8, 0xffffff},
    {"Slate Classico", 0xd4d7dc, 0x1c1f24, 0xf4f5f7, 0xc2c6cd, 0x4f6d8f, 0xffffff},
    {"Windows10", 0xf0f0f0, 0x000000, 0xffffff, 0xe1e1e1, 0x0078d7, 0xffffff},
    {"Windows10 Blue", 0x2b579a, 0xffffff, 0x1e3f73, 0x3a6cb5, 0xffffff, 0x2b579a},
    {"Windows10 Dark", 0x202020, 0xffffff, 0x2b2b2b, 0x333333, 0x0078d7, 0xffffff},
};

std::mutex gAppliedSync;
std::string gApplied;  // the theme applied last; guarded by gAppliedSync

QColor Mix(const QColor& A, const QColor& B, double AWeightOfA) {
  const double b = 1.0 - AWeightOfA;
  return QColor::fromRgbF(static_cast<float>(A.redF() * AWeightOfA + B.redF() * b),
                          static_cast<float>(A.greenF() * AWeightOfA + B.greenF() * b),
                          static_cast<float>(A.blueF() * AWeightOfA + B.blueF() * b));
}

// Derives the whole palette from the six colours. For example, with a window of 0x262626
// (lightness 38), the theme counts as dark: the dark shade is the button colour at 1/1.6 of its
// brightness, bright text is white, and links are a lightened highlight.
QPalette MakePalette(const TThemeColours& AColours) {
  const QColor window(AColours.Window), text(AColours.Text), base(AColours.Base), button(AColours.Button),
      highlight(AColours.Highlight), highlightedText(AColours.HighlightedText);
  // Uses Qt's 0-255 HSL lightness. A window of 0x303030 (lightness 48) is dark, and one of
  // 0xf5f5f5 (lightness 245) is light.
  const bool dark = window.lightness() < 128;
  // The nine colours are, in order: window text, button, light, dark, mid, text, bright text, base
  // and window. Only the dark shade depends on whether the theme is dark.
  QPalette palette(text, button, button.lighter(130), button.darker(dark ? 160 : 140), button.darker(120),
                   text, dark ? QColor(Qt::white) : QColor(Qt::black), base, window);
  palette.setColor(QPalette::ButtonText, text);
  // Alternate rows are 70% base and 30% window, so they stay close to the list background.
  palette.setColor(QPalette::AlternateBase, Mix(base, window, 0.7));
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, highlightedText);
  palette.setColor(QPalette::Link, dark ? highlight.lighter(130) : highlight);
  palette.setColor(QPalette::PlaceholderText, Mix(text, base, 0.5));
  // Disabled text is 45% text and 55% window, so it lies between the two. It is set only in the
  // Disabled group, for the three text roles.
  const QColor disabledText = Mix(text, window, 0.45);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, disabledText);
  palette.setColor(QPalette::Disabled, QPalette::Highlight, Mix(highlight, window, 0.5));
  return palette;
}

// The themes' style: Fusion, with a check box's frame in the text colour. Fusion draws that frame
// in a shade of the window colour, which all but vanishes on a dark window and is faint on a
// light one, so an unchecked box could not be seen.
class TThemeStyle : public QProxyStyle {
 public:
  explicit TThemeStyle(QStyle* AFusion) : QProxyStyle(AFusion) {}

  void drawPrimitive(PrimitiveElement AElement, const QStyleOption* AOption, QPainter* APainter,
                     const QWidget* AWidget) const override {
    // Fusion draws first; the extra frame is painted over its result.
    QProxyStyle::drawPrimitive(AElement, AOption, APainter, AWidget);
    // A box with the keyboard focus keeps Fusion's highlighted frame.
    if (AElement != PE_IndicatorCheckBox ||
        ((AOption->state & State_HasFocus) && (AOption->state & State_KeyboardFocusChange)))
      return;
    APainter->save();
    APainter->setRenderHint(QPainter::Antialiasing, true);
    // The 1-pixel pen lands on pixel centres, and shrinking the rectangle by one pixel keeps the
    // frame inside the option's rectangle.
    APainter->translate(0.5, 0.5);  // as Fusion draws it: on the frame's own pixels
    APainter->setPen(AOption->palette.color(QPalette::WindowText));
    APainter->setBrush(Qt::NoBrush);
    APainter->drawRect(AOption->rect.adjusted(0, 0, -1, -1));
    APainter->restore();
  }
};

// Looks through a proxy style to the style it wraps, so the themes' proxy reports "fusion". The
// comparison ignores case.
bool StyleIs(const char* AName) {
  const QStyle* style = QApplication::style();
  if (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) style = proxy->baseStyle();
  return style && style->name().compare(QLatin1String(AName), Qt::CaseInsensitive) == 0;
}

}  // namespace

void TLyApplicationTheme::ApplyTheme(const std::string& AName) {
  // An empty name, or an application without widgets, changes nothing, including the recorded
  // name.
  if (AName.empty() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (platform::Text::SameTextIgnoreCase(AName, kWindowsTheme)) {
    QStyle* style = QStyleFactory::create(QStringLiteral("Windows"));
    if (!style) return;
    QApplication::setStyle(style);
    // The style's own palette replaces any theme palette set by an earlier call.
    QApplication::setPalette(style->standardPalette());
    std::lock_guard lock(gAppliedSync);
    gApplied = kWindowsTheme;
    return;
  }
  for (const TThemeColours& theme : kThemes) {
    // The first name in table order that matches wins. A name that matches none falls out of the
    // loop and leaves the style, the palette and the recorded name as they were.
    if (!platform::Text::SameTextIgnoreCase(AName, theme.Name)) continue;
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion) return;
    // The proxy takes ownership of the Fusion style, and QApplication takes ownership of the
    // proxy.
    QApplication::setStyle(new TThemeStyle(fusion));
    QApplication::setPalette(MakePalette(theme));
    std::lock_guard lock(gAppliedSync);
    gApplied = theme.Name;
    return;
  }
}

std::vector<std::string> TLyApplicationTheme::AvailableThemes() {
  // "Windows" is always at index 0, followed by the table's 19 themes, giving 20 names.
  std::vector<std::string> names{kWindowsTheme};
  for (const TThemeColours& theme : kThemes) names.emplace_back(theme.Name);
  return names;
}

std::string TLyApplicationTheme::CurrentTheme() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
  std::string applied;
  {
    std::lock_guard lock(gAppliedSync);
    applied = gApplied;
  }
  // Before anything is applied, or after "Windows" was applied, the built-in name is reported only
  // while Qt's Windows style is really in force.
  if (applied.empty() || applied == kWindowsTheme) return StyleIs("windows") ? kWindowsTheme : "";
  // A table theme counts only while a Fusion base style is active; if something else replaced the
  // style, the result is "".
  return StyleIs("fusion") ? applied : "";
}

TLyApplicationThemePersist::TLyApplicationThemePersist(platform::Registry::THive AHive, std::string AKeyName,
                                                       std::string AValueName)
    : fHive(AHive), fKeyName(std::move(AKeyName)), fValueName(std::move(AValueName)) {}

std::string TLyApplicationThemePersist::GetTheme() {
  using namespace platform::Registry;
  try {
    std::unique_ptr<TRegistryKey> key = OpenKey(fHive, fKeyName, TAccess::Read);
    // A missing key or value falls through to "", the same as a read error.
    if (key && key->ValueExists(fValueName)) return key->ReadString(fValueName);
  } catch (const ERegistryError&) {
    // Unreadable counts as nothing stored: the program starts with its built-in look.
  }
  return {};
}

void TLyApplicationThemePersist::SetTheme(const std::string& AValue) {
  using namespace platform::Registry;
  std::unique_ptr<TRegistryKey> key = OpenKey(fHive, fKeyName, TAccess::ReadWrite, true);
  // A key that cannot be opened becomes an ERegistryError naming the hive and key, so callers
  // catch one exception type for both kinds of failure.
  if (!key)
    throw ERegistryError("The registry key " + HiveName(fHive) + "\\" + fKeyName + " cannot be written");
  key->WriteString(fValueName, AValue);
}

TLyApplicationThemeManager::TLyApplicationThemeManager(std::shared_ptr<ILyApplicationTheme> ATheme,
                                                       std::shared_ptr<ILyApplicationThemePersist> APersist)
    : fTheme(std::move(ATheme)), fPersist(std::move(APersist)) {}

std::string TLyApplicationThemeManager::GetAvailableThemes(int AIndex) {
  const std::vector<std::string> themes = fTheme->AvailableThemes();
  // With the 20 names of the current list, index 19 is the last valid one; index 20 or -1 throws.
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= themes.size())
    throw std::out_of_range("Theme index out of range: " + std::to_string(AIndex));
  return themes[static_cast<std::size_t>(AIndex)];
}

int TLyApplicationThemeManager::GetAvailableThemeCount() {
  return static_cast<int>(fTheme->AvailableThemes().size());
}

// An empty stored name reaches ApplyTheme, which ignores it, so the style set when the application
// was created stays in force.
void TLyApplicationThemeManager::LoadAndApplyConfiguredTheme() { fTheme->ApplyTheme(fPersist->GetTheme()); }

void TLyApplicationThemeManager::ChangeConfiguredTheme(const std::string& AName) {
  fPersist->SetTheme(AName);
}

std::string TLyApplicationThemeManager::GetConfiguredTheme() { return fPersist->GetTheme(); }

std::string TLyApplicationThemeManager::GetAppliedTheme() { return fTheme->CurrentTheme(); }
