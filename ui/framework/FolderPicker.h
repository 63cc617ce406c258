#pragma once
// The folder picker of the program's dialogs (GetDirectory's picker): Qt's own folder dialog,
// one for the whole run and never destroyed. Its file-system model looks at the entries of every
// folder shown or typed on a thread of its own, which a disk that stopped answering holds (a dead
// mount beside the folder is enough); destroying the dialog waits for that thread, which would
// freeze the window. Kept, the dialog closes at once, and its thread goes on once the disk
// answers or ends with the program.

#include <string>

class QAbstractFileIconProvider;

// AOwner: the window asking (a QWidget; the main window when null). On confirmation ADirectory
// holds the chosen folder and the answer is true.
bool PickFolder(void* AOwner, std::string& ADirectory, const std::string& ATitle);

// The icons of the dialog's entries, asked on the model's thread for every entry it looks at (a
// test holds that thread there, as a dead disk does); null: Qt's own.
void SetFolderPickerIconProvider(QAbstractFileIconProvider* AProvider);
