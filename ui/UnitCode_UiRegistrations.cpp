/*
 * Registers the consent manager and the three theme services with a service container. The consent
 * manager is a singleton, built on first resolve with the log taken from the container and its own
 * consent dialogs. The theme, its persistence and the theme manager are transient, so each resolve
 * builds a new object. The consent manager and the theme persistence are both given kProductKey.
 */
#include "ui/UnitCode_UiRegistrations.h"

#include "foundation/UnitCode_IDebugLog.h"
#include "services/UnitCode_UserConsentManager.h"
#include "ui/UnitCode_ApplicationTheme.h"
#include "ui/UnitCode_UserConsentDialogs.h"

namespace {

constexpr char kProductKey[] = "Software\\ZTL\\Lyrabox\\8";

}  // namespace

void RegisterIUserConsentManager(TServiceContainer& AContainer) {
  AContainer.RegisterBuilder<IUserConsentManager>(
      TServiceLifetime::Singleton, [](TServiceContainer& AResolver) {
        return std::make_shared<TUserConsentManager>(kProductKey, AResolver.Resolve<IDebugLog>(),
                                                     std::make_shared<TUserConsentDialogs>());
      });
}

void RegisterILyApplicationTheme(TServiceContainer& AContainer) {
  AContainer.RegisterType<ILyApplicationTheme, TLyApplicationTheme>(TServiceLifetime::Transient);
}

void RegisterILyApplicationThemePersist(TServiceContainer& AContainer) {
  AContainer.RegisterBuilder<ILyApplicationThemePersist>(TServiceLifetime::Transient, [](TServiceContainer&) {
    // The theme name is kept in the current user's hive, under kProductKey, as the value named
    // ApplicationStyle.
    return std::make_shared<TLyApplicationThemePersist>(platform::Registry::THive::CurrentUser, kProductKey,
                                                        "ApplicationStyle");
  });
}

void RegisterILyApplicationThemeManager(TServiceContainer& AContainer) {
  AContainer.RegisterType<ILyApplicationThemeManager, TLyApplicationThemeManager, ILyApplicationTheme,
                          ILyApplicationThemePersist>(TServiceLifetime::Transient);
}
