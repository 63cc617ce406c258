#pragma once
// Installs the updater's wait: the main thread waits for a download in a nested Qt event loop,
// so the progress window repaints and its Cancel button answers while the server is silent.

void InstallUpdaterWaitHook();
