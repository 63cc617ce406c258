/*
 * Answers the program's folders and temporary paths on Linux. Shell folder identifiers are mapped
 * onto platform::Folders, kinds without a user folder become subfolders of music or documents, and
 * shortcuts become symbolic links swapped in by rename. Temporary folders get fresh GUID names
 * from getrandom and are made with mkdir, retrying on a name clash; temporary files come from
 * platform::Temp. The only shared state is the folder picker: the user interface sets it and
 * GetDirectory reads it, both under gPickerMutex.
 */
#include "foundation/PathUtils.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/TempFiles.h"

namespace {
namespace fs = std::filesystem;
using platform::Folders::IncludeTrailingPathDelimiter;

// Drops trailing '/' but keeps a lone root: "a/b//" gives "a/b", and "/" stays "/". Without it, a
// link name ending in '/' would have an empty filename().
std::string WithoutTrailingDelimiter(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

// A random (version 4) GUID in its usual text form with braces, upper-case digits.
std::string NewGuidText() {
  // Filled in a loop because getrandom may return fewer bytes than asked, or fail with EINTR when
  // a signal arrives; in both cases the loop goes on.
  unsigned char bytes[16];
  size_t have = 0;
  while (have < sizeof(bytes)) {
    const ssize_t got = ::getrandom(bytes + have, sizeof(bytes) - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    have += static_cast<size_t>(got);
  }
  // Sets the version field to 4 and the variant bits to binary 10, as the GUID standard asks for
  // random GUIDs; the other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 38 characters plus the terminator: two braces, 32 hex digits and four dashes.
  char text[39];
  std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Held only while gPicker is copied in or out, never during a picker call.
std::mutex gPickerMutex;
TDirectoryPicker gPicker;  // guarded by gPickerMutex

}  // namespace

std::string GetSpecialFolder(TSpecialFolderId ACSIDL, bool ACreate) {
  using platform::Folders::TSpecialFolder;
  // Applies only to a value outside the enumerators, since every enumerator has its own case
  // below.
  TSpecialFolder folder = TSpecialFolder::ProgramFilesCommon;
  switch (ACSIDL) {
    case CSIDL_APPDATA:
      folder = TSpecialFolder::RoamingAppData;
      break;
    case CSIDL_LOCAL_APPDATA:
      folder = TSpecialFolder::LocalAppData;
      break;
    case CSIDL_COMMON_APPDATA:
      folder = TSpecialFolder::CommonAppData;
      break;
    case CSIDL_PROFILE:
      folder = TSpecialFolder::Profile;
      break;
    case CSIDL_PERSONAL:
      folder = TSpecialFolder::Documents;
      break;
    case CSIDL_MYMUSIC:
      folder = TSpecialFolder::Music;
      break;
    case CSIDL_MYPICTURES:
      folder = TSpecialFolder::Pictures;
      break;
    case CSIDL_MYVIDEO:
      folder = TSpecialFolder::Videos;
      break;
    case CSIDL_PROGRAM_FILES_COMMON:
      folder = TSpecialFolder::ProgramFilesCommon;
      break;
    case CSIDL_PROGRAM_FILES_COMMONX86:
      folder = TSpecialFolder::ProgramFilesCommonX86;
      break;
  }
  // Whether the folder exists or gets created is left to platform::Folders::GetSpecialFolder; an
  // empty answer passes through unchanged.
  return GetLongPath(platform::Folders::GetSpecialFolder(folder, ACreate));
}

std::string GetSpecialFolderDef(TSpecialFolderId ACSIDL, const std::string& ADefault) {
  // Asks with creation, so ADefault is used only when the folder neither exists nor can be made.
  const std::string folder = GetSpecialFolder(ACSIDL, true);
  return folder.empty() ? ADefault : folder;
}

std::string GetLongPath(const std::string& APath) { return APath; }

std::string GetCurrentUserAppDataPath() { return GetSpecialFolder(CSIDL_APPDATA, true); }

std::string GetCurrentUserLocalAppDataPath() { return GetSpecialFolder(CSIDL_LOCAL_APPDATA, true); }

// The user's folders are named here, never made: the transfer that writes the first file into
// one makes it, so looking a path up (a dialog, a default) leaves the home as it was.
std::string GetMyDocumentsPath() { return GetSpecialFolder(CSIDL_PERSONAL, false); }

std::string GetProfilePath() { return GetSpecialFolder(CSIDL_PROFILE, true); }

namespace {

std::string UserFolderOrDocuments(TSpecialFolderId ACSIDL) {
  // Asked without creating, so a missing music, pictures or videos folder is not made but replaced
  // by the documents path, which is not created either.
  const std::string folder = GetSpecialFolder(ACSIDL, false);
  return folder.empty() ? GetMyDocumentsPath() : folder;
}

}  // namespace

std::string GetMusicPath() { return UserFolderOrDocuments(CSIDL_MYMUSIC); }

std::string GetPicturesPath() { return UserFolderOrDocuments(CSIDL_MYPICTURES); }

std::string GetVideosPath() { return UserFolderOrDocuments(CSIDL_MYVIDEO); }

// Sound without a user folder of its own goes below the music folder, text below the documents.
std::string GetAudioBooksPath() { return GetNonStandardSpecialFolder(GetMusicPath(), "Audiobooks"); }
std::string GetPodcastsPath() { return GetNonStandardSpecialFolder(GetMusicPath(), "Podcasts"); }
std::string GetRingtonesPath() { return GetNonStandardSpecialFolder(GetMusicPath(), "Ringtones"); }
std::string GetVoiceMemosPath() { return GetNonStandardSpecialFolder(GetMusicPath(), "Voicememos"); }
std::string GetVoicemailsPath() { return GetNonStandardSpecialFolder(GetMusicPath(), "Voicemails"); }
std::string GetNotesPath() { return GetNonStandardSpecialFolder(GetMyDocumentsPath(), "Notes"); }
std::string GetContactVCardsPath() {
  return GetNonStandardSpecialFolder(GetMyDocumentsPath(), "Contact VCards");
}
std::string GetChatsPath() { return GetNonStandardSpecialFolder(GetMyDocumentsPath(), "Chats"); }

std::string GetNonStandardSpecialFolder(const std::string& AParent, const std::string& AName) {
  return IncludeTrailingPathDelimiter(AParent) + AName + "/";
}

void CreateShortcutUnhandled(const std::string& ALinkFilename, const std::string& ATarget) {
  if (ALinkFilename.empty() || ATarget.empty())
    throw std::system_error(EINVAL, std::generic_category(), "create shortcut");
  // Made under a private name beside it and renamed into place, so an existing shortcut is
  // replaced in one step.
  const fs::path link(WithoutTrailingDelimiter(ALinkFilename));
  // A bare name such as "link" has no parent, so its temporary link goes in "."; keeping it beside
  // the link keeps both on one file system, which rename needs in order to replace in one step.
  const std::string folder = link.parent_path().empty() ? std::string(".") : link.parent_path().string();
  // One engine per thread, seeded once, so threads making shortcuts at the same time draw names
  // without a lock.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // E.g. "/home/u/app" gives "/home/u/.app.123456789": hidden, beside the link, with a number
    // below 10^9.
    const std::string temp =
        folder + "/." + link.filename().string() + "." + std::to_string(engine() % 1000000000ULL);
    // symlink never overwrites, so EEXIST means the temporary name is taken and another number is
    // tried; any other error ends the call.
    if (::symlink(ATarget.c_str(), temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      throw std::system_error(errno, std::generic_category(), "create shortcut " + link.string());
    }
    // rename replaces an existing file or link of that name in one step, so readers see either the
    // old shortcut or the new one.
    if (::rename(temp.c_str(), link.c_str()) != 0) {
      // errno is saved before unlink, which may overwrite it, so the rename's error is the one
      // raised.
      const int error = errno;
      ::unlink(temp.c_str());
      throw std::system_error(error, std::generic_category(), "create shortcut " + link.string());
    }
    return;
  }
  // Reached only after 100 taken names in a row.
  throw std::system_error(EEXIST, std::generic_category(), "create shortcut " + link.string());
}

bool CreateShortcut(const std::string& ALinkFilename, const std::string& ATarget) {
  try {
    CreateShortcutUnhandled(ALinkFilename, ATarget);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// E.g. "a/b/c.txt" gives "c.txt"; a path ending in '/' gives an empty name.
std::string_view ExtractPathName(std::string_view APath) {
  const std::size_t slash = APath.find_last_of('/');
  return slash == std::string_view::npos ? APath : APath.substr(slash + 1);
}

std::string_view ExtractPathExt(std::string_view APath) {
  // Searching for either character finds whichever comes last: "dir.d/file" ends on '/' and has no
  // extension, "a/b.tar.gz" gives ".gz", and a name like ".profile" counts entirely as extension.
  const std::size_t last = APath.find_last_of("./");
  if (last == std::string_view::npos || APath[last] != '.') return {};
  return APath.substr(last);
}

std::string ChangePathExt(std::string_view APath, std::string_view AExtension) {
  // Cuts the old extension's length off the end: "a/b.txt" with ".log" gives "a/b.log"; without an
  // extension, AExtension is simply appended.
  std::string result(APath.substr(0, APath.size() - ExtractPathExt(APath).size()));
  result += AExtension;
  return result;
}

std::string GetTempPath() { return GetLongPath(platform::Folders::GetTempPath()); }

std::string GetTempDirectory() {
  const std::string base = platform::Temp::GetPrivateTempFolder();
  // A clash of random names is very unlikely, so EEXIST is retried up to 100 times, and any other
  // mkdir error is raised at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string folder = base + NewGuidText();
    // mkdir fails on an existing name, so success means a new folder; the trailing '/' matches
    // every other folder returned here.
    if (::mkdir(folder.c_str(), 0700) == 0) return folder + "/";
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "create folder " + folder);
  }
  throw std::system_error(EEXIST, std::generic_category(), "no free temporary folder name in " + base);
}

std::string GetTempFile(const std::string& ADirectory, const std::string& APrefix, bool AKeep,
                        const std::string& AExtension) {
  // Uniqueness, mode and creating ADirectory are left to platform::Temp::CreateTempFile.
  const std::string file = platform::Temp::CreateTempFile(AExtension, APrefix, ADirectory);
  // ENOENT means the file is already gone, which is what dropping it wants, so it is not an error.
  if (!AKeep && ::unlink(file.c_str()) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), "delete " + file);
  return file;
}

void SetDirectoryPicker(TDirectoryPicker APicker) {
  std::lock_guard lock(gPickerMutex);
  gPicker = std::move(APicker);
}

bool GetDirectory(void* AOwner, std::string& ADirectory, const std::string& ATitle) {
  // The picker is copied under the lock and called after the lock is released, so a picker that
  // shows a dialog does not block SetDirectoryPicker, and a picker that calls SetDirectoryPicker
  // itself does not deadlock on the non-re-entrant std::mutex.
  TDirectoryPicker picker;
  {
    std::lock_guard lock(gPickerMutex);
    picker = gPicker;
  }
  if (!picker) return false;
  // The picker works on a copy, so ADirectory stays as it was on cancel or on an empty choice.
  std::string chosen = ADirectory;
  if (!picker(AOwner, chosen, ATitle) || chosen.empty()) return false;
  ADirectory = IncludeTrailingPathDelimiter(chosen);
  return true;
}
