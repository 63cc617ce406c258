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
// the primary screen when there is none), kept within the screen that point lies on as
// FitWindowOnScreen keeps it.
void CenterWindowOn(QWidget* AWidget, QWidget* AReference = nullptr);

// Keeps the top-level AWindow, frame included, within the available area of the screen it is on
// (the one its centre lies on, else its own): a window larger than that area is made smaller (as
// far as its least size lets it), and one that reaches past an edge is moved in, its title bar
// first. Windows of every scale and screen size open where the user can reach them.
void FitWindowOnScreen(QWidget* AWindow);
