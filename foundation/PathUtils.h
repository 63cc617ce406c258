#pragma once
// The program's folders, temporary files and folders, and shortcuts.
//
// Every folder returned ends with "/". Linux has no short (8.3) names, so a path's long form is
// the path itself.

#include <functional>
#include <string>
#include <string_view>

#include "platform/SpecialFolders.h"

// The shell folder identifiers the program asks for, each standing for a folder of
// platform::Folders (ProgramFilesCommon ones have no counterpart and are always empty).
enum TSpecialFolderId {
  CSIDL_APPDATA,         // roaming application data ($XDG_CONFIG_HOME)
  CSIDL_LOCAL_APPDATA,   // local application data ($XDG_DATA_HOME)
  CSIDL_COMMON_APPDATA,  // data shared by all users
  CSIDL_PROFILE,         // the home folder
  CSIDL_PERSONAL,        // the documents folder
  CSIDL_MYMUSIC,
  CSIDL_MYPICTURES,
  CSIDL_MYVIDEO,
  CSIDL_PROGRAM_FILES_COMMON,
  CSIDL_PROGRAM_FILES_COMMONX86
};

// The folder, created with its parents when ACreate and missing; empty when the machine has no
// such folder (or it cannot be created).
std::string GetSpecialFolder(TSpecialFolderId ACSIDL, bool ACreate);
// GetSpecialFolder(ACSIDL, true), or ADefault when that is empty.
std::string GetSpecialFolderDef(TSpecialFolderId ACSIDL, const std::string& ADefault);
std::string GetLongPath(const std::string& APath);

// Each created when missing.
std::string GetCurrentUserAppDataPath();       // roaming application data
std::string GetCurrentUserLocalAppDataPath();  // local application data
std::string GetProfilePath();
// The user's folders (XDG user folders), never created here: the first file written makes them.
// Music, pictures and videos fall back to the documents folder when the user has none.
std::string GetMyDocumentsPath();
std::string GetMusicPath();
std::string GetPicturesPath();
std::string GetVideosPath();

// The kinds without a user folder of their own, each AParent + AName + "/" through
// GetNonStandardSpecialFolder: sound below the music folder, text below the documents folder.
std::string GetAudioBooksPath();     // music + "Audiobooks"
std::string GetPodcastsPath();       // music + "Podcasts"
std::string GetRingtonesPath();      // music + "Ringtones"
std::string GetVoiceMemosPath();     // music + "Voicememos"
std::string GetVoicemailsPath();     // music + "Voicemails"
std::string GetNotesPath();          // documents + "Notes"
std::string GetContactVCardsPath();  // documents + "Contact VCards"
std::string GetChatsPath();          // documents + "Chats"

// AParent + AName + "/"; nothing is made and no link is left anywhere.
std::string GetNonStandardSpecialFolder(const std::string& AParent, const std::string& AName);

// A shortcut is a symbolic link ALinkFilename -> ATarget, replacing an existing file or link of
// that name. CreateShortcut answers false on any failure; CreateShortcutUnhandled raises
// std::system_error.
bool CreateShortcut(const std::string& ALinkFilename, const std::string& ATarget);
void CreateShortcutUnhandled(const std::string& ALinkFilename, const std::string& ATarget);

// The parts of a "/"-separated path, as every device kind and local paths take them apart:
// the last element (the whole path when it has no "/"), and that element's extension with its
// dot (from the last "." when it comes after the last "/"; empty otherwise).
std::string_view ExtractPathName(std::string_view APath);
std::string_view ExtractPathExt(std::string_view APath);
// APath with that extension replaced by AExtension (given with its dot; empty drops it).
std::string ChangePathExt(std::string_view APath, std::string_view AExtension);

// The system's temporary folder ($TMPDIR, else /tmp). No folder is created.
std::string GetTempPath();

// A new folder named by a fresh GUID in braces ("{8-4-4-4-12}"), created exclusively (mode 0700)
// in the process's private temporary folder. Failure raises std::system_error.
std::string GetTempDirectory();

// A new unique file "<APrefix><random><AExtension>" created exclusively (mode 0600) in
// ADirectory (created with its parents), or in the process's private temporary folder when
// ADirectory is empty. AExtension includes its dot; the default is ".tmp".
//
// With AKeep the empty file stays. Without it the file is removed again, so the caller may
// create a file, a folder or companion files under that name: that is safe in the private
// folder, which only this user can write and which no other process uses; a caller that passes
// a folder of its own and drops the file must make sure nobody else can write there.
// Failures raise std::system_error.
std::string GetTempFile(const std::string& ADirectory, const std::string& APrefix, bool AKeep,
                        const std::string& AExtension = ".tmp");

// The folder picker lives in the user interface, which installs it at start-up. Without one
// GetDirectory answers false, as if the user had cancelled.
// A picker shows a folder choice titled ATitle starting in ADirectory (when not empty); on
// confirmation it stores the chosen folder in ADirectory and answers true.
using TDirectoryPicker =
    std::function<bool(void* AOwner, std::string& ADirectory, const std::string& ATitle)>;
void SetDirectoryPicker(TDirectoryPicker APicker);
// On confirmation ADirectory holds the chosen folder with a trailing "/".
bool GetDirectory(void* AOwner, std::string& ADirectory, const std::string& ATitle);
