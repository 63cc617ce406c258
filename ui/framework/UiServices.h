#pragma once
// What the forms take from the program: the service container they resolve their services from
// (the composition root hands it over at start-up) and the main window that dialogs are centred
// on and owned by.

#include <QWidget>
#include <functional>

#include "foundation/ServiceContainer.h"

// AAccessor answers the program's container each time a form asks; empty forgets it.
void SetUiServiceContainer(std::function<TServiceContainer&()> AAccessor);
// Raises EContainerException when no container was handed over.
TServiceContainer& GetUiServiceContainer();

// The application's main window, or null while there is none. Main thread only.
void SetApplicationMainForm(QWidget* AForm);
QWidget* GetApplicationMainForm();

// Moves the top-level AWidget so that it is centred on AReference (the main window when null;
// the primary screen when there is none).
void CenterWindowOn(QWidget* AWidget, QWidget* AReference = nullptr);
