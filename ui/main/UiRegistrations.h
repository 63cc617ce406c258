#pragma once
// The container registrations of the user interface's services and of the consent manager,
// for the composition root to call in the order of its table.

#include "foundation/ServiceContainer.h"

// Singleton: TUserConsentManager with ("Software\ZTL\Lyrabox\8", the resolved IDebugLog) and
// the program's dialogs.
void RegisterIUserConsentManager(TServiceContainer& AContainer);
// Transient, no arguments.
void RegisterILyApplicationTheme(TServiceContainer& AContainer);
// Transient: HKEY_CURRENT_USER, "Software\ZTL\Lyrabox\8", "ApplicationStyle".
void RegisterILyApplicationThemePersist(TServiceContainer& AContainer);
// Transient: a theme and a theme persistence, both resolved anew.
void RegisterILyApplicationThemeManager(TServiceContainer& AContainer);
