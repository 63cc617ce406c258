/*
 * Registers the consent manager and the three theme services with the service container. Each
 * function adds one builder or one type mapping, and the container creates the objects only when
 * they are resolved.
 */
#include "ui/main/UiRegistrations.h"

#include "foundation/IDebugLog.h"
#include "platform/ProductConstants.h"
#include "services/UserConsentManager.h"
#include "ui/dialogs/UserConsentDialogs.h"
#include "ui/framework/ApplicationTheme.h"

void RegisterIUserConsentManager(TServiceContainer& AContainer) {
  AContainer.RegisterBuilder<IUserConsentManager>(
      TServiceLifetime::Singleton, [](TServiceContainer& AResolver) {
        // The debug log is taken from the container when this singleton is first built, not when
        // it is registered.
        return std::make_shared<TUserConsentManager>(kProductSettingsKey, AResolver.Resolve<IDebugLog>(),
                                                     std::make_shared<TUserConsentDialogs>());
      });
}

void RegisterILyApplicationTheme(TServiceContainer& AContainer) {
  AContainer.RegisterType<ILyApplicationTheme, TLyApplicationTheme>(TServiceLifetime::Transient);
}

void RegisterILyApplicationThemePersist(TServiceContainer& AContainer) {
  AContainer.RegisterBuilder<ILyApplicationThemePersist>(TServiceLifetime::Transient, [](TServiceContainer&) {
    return std::make_shared<TLyApplicationThemePersist>(platform::Registry::THive::CurrentUser,
                                                        kProductSettingsKey, "ApplicationStyle");
  });
}

void RegisterILyApplicationThemeManager(TServiceContainer& AContainer) {
  // The two extra type arguments name the interfaces the container resolves to construct the
  // manager.
  AContainer.RegisterType<ILyApplicationThemeManager, TLyApplicationThemeManager, ILyApplicationTheme,
                          ILyApplicationThemePersist>(TServiceLifetime::Transient);
}
