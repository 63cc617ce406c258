#pragma once
// The copy window of playable items: the generic progress window with Cancel, shown modally
// while the main thread waits for the copy.

// Installs the maker of these windows for the playable items (the program does at start-up);
// Uninstall removes it again.
void InstallPlayableCopyWindows();
void UninstallPlayableCopyWindows();
