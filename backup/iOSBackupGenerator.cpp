/*
 * Makes a device backup with the external backup tool: it checks the device id and suffix, finds
 * the first existing absolute tool path, and moves any existing backup of the device aside under a
 * "-BAK-" name with the time. It then runs the tool with a time limit, renames the tool's output
 * folder (the bare UDID under the root) to the suffixed target, and renames the moved-aside backup
 * back. On any failure after the move, whatever the tool left is removed and the original is
 * restored before the exception goes on.
 */
#include "backup/iOSBackupGenerator.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "platform/DateTimeUtils.h"
#include "platform/Processes.h"
#include "platform/RemoveTree.h"

namespace fs = std::filesystem;

namespace {

constexpr char kToolName[] = "AppleMobileBackup.exe";

// Drops one trailing '/', so "/r/u/" becomes "/r/u" and a suffix such as "-BAK-..." names a
// sibling folder, not one inside it.
std::string WithoutTrailingDelimiter(const std::string& APath) {
  return !APath.empty() && APath.back() == '/' ? APath.substr(0, APath.size() - 1) : APath;
}

// Links in the tree are removed, never followed.
void RemoveFolder(const std::string& APath) {
  const int error = platform::Files::RemoveTree(APath);
  // A missing folder (ENOENT) counts as removed, so the restore steps can run whether or not the
  // tool left anything.
  if (error != 0 && error != ENOENT) throw std::system_error(error, std::generic_category(), APath);
}

void Rename(const std::string& AFrom, const std::string& ATo) {
  if (::rename(AFrom.c_str(), ATo.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), AFrom + " -> " + ATo);
}

}  // namespace

TiOSBackupGenerator::TiOSBackupGenerator(std::shared_ptr<IDebugLog> ADebugLog)
    : fDebugLog(std::move(ADebugLog)) {
  // A folder this machine does not have gives no candidate: an empty folder would make a
  // relative name that could match anything in the current folder.
  for (TSpecialFolderId folder : {CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86}) {
    const std::string base = GetSpecialFolder(folder, false);
    if (!base.empty())
      fPossibleBackupExeLocations.push_back(base + "Apple/Mobile Device Support/" + kToolName);
  }
  const std::string roaming = GetCurrentUserAppDataPath();
  // With no roaming folder the root stays empty and ExecuteBackup returns an empty string without
  // running the tool.
  if (!roaming.empty()) fBackupRoot = roaming + "Apple Computer/MobileSync/Backup/";
}

void TiOSBackupGenerator::SetBackupRoot(std::string AValue) {
  fBackupRoot = std::move(AValue);
  // GetBackupLocation and ExecuteBackup append names directly, so the root must end in '/'; "/r"
  // becomes "/r/".
  if (!fBackupRoot.empty() && fBackupRoot.back() != '/') fBackupRoot += '/';
}

std::string TiOSBackupGenerator::GetBackupLocation(const std::string& ADeviceUUID,
                                                   const std::string& APathExtension) {
  // Root "/r/", UDID "u" and extension "-x" give "/r/u-x/"; the caller's checks keep the extension
  // to one name inside the root.
  return fBackupRoot + ADeviceUUID + APathExtension + "/";
}

std::string TiOSBackupGenerator::ExecuteBackup(const std::string& ADeviceUUID,
                                               const std::string& APathExtension, uint32_t ATimeout) {
  auto log = [this](const std::string& AText) {
    if (fDebugLog) fDebugLog->WriteLine(AText);
  };
  // Rejecting '/', NUL, "." and ".." in the extension keeps the target a direct child of the
  // backup root, so the removal below cannot reach outside it.
  if (!IsSafeDeviceUdid(ADeviceUUID) || APathExtension.find('/') != std::string::npos ||
      APathExtension.find('\0') != std::string::npos || APathExtension == "." || APathExtension == "..")
    throw EiOSBackupException("Invalid device identifier for a backup: " + ADeviceUUID);
  if (fBackupRoot.empty() || !SafeDirectoryExists(fBackupRoot)) {
    log(FormatText("Root backup folder does not exist: %s", fBackupRoot.c_str()));
    return {};
  }
  fBackupExeLocation.clear();
  for (const std::string& candidate : fPossibleBackupExeLocations)
    if (!candidate.empty() && candidate.front() == '/' && SafeFileExists(candidate)) {
      fBackupExeLocation = candidate;
      break;
    }
  if (fBackupExeLocation.empty()) throw EiOSBackupException("AppleMobileBackup.exe could not be found");
  log(FormatText("Backup exe found: %s", fBackupExeLocation.c_str()));

  fDeviceBackupFolder = fBackupRoot + ADeviceUUID + "/";
  fTargetFolder = GetBackupLocation(ADeviceUUID, APathExtension);
  if (SafeDirectoryExists(fTargetFolder)) {
    log("Removing existing target backup directory");
    // The target is deleted before the run, so an old backup under the same suffix is replaced,
    // not merged.
    RemoveFolder(fTargetFolder);
  }

  const std::string deviceFolder = WithoutTrailingDelimiter(fDeviceBackupFolder);
  const platform::DateTime::TDateTimeParts now = platform::DateTime::Decode(platform::DateTime::NowLocal());
  // The time stamp is zero-padded as YYYYMMDD-HHMMSS, so the moved-aside name is unique to the
  // second.
  const std::string movedAside = FormatText("%s-BAK-%d%.2d%.2d-%.2d%.2d%.2d", deviceFolder.c_str(), now.Year,
                                            now.Month, now.Day, now.Hour, now.Minute, now.Second);
  if (SafeDirectoryExists(fDeviceBackupFolder)) {
    Rename(deviceFolder, movedAside);
    log(FormatText("Original backup folder renamed: %s -> %s", deviceFolder.c_str(), movedAside.c_str()));
  }

  std::string answer;
  try {
    log("Starting backup");
    platform::Processes::TSpawnOptions options;
    options.WorkingFolder = fs::path(fBackupExeLocation).parent_path().string();
    platform::Processes::TChildProcess tool = platform::Processes::Spawn(
        fBackupExeLocation,
        {fBackupExeLocation, "--backup", "--target", ADeviceUUID, "--source", ADeviceUUID}, options);
    // ATimeout is in milliseconds; Wait returns false when the tool is still running at the limit.
    if (!tool.Wait(std::chrono::milliseconds(ATimeout))) {
      // The tool must be gone before its folder is touched again.
      tool.Terminate();
      tool.Wait();
      throw EiOSBackupException("AppleMobileBackup.exe failed");
    }
    if (tool.ExitCode() != 0) throw EiOSBackupException("AppleMobileBackup.exe failed");
    log("Backup completed");
    const std::string target = WithoutTrailingDelimiter(fTargetFolder);
    log(FormatText("Rename new backup folder: %s -> %s", deviceFolder.c_str(), target.c_str()));
    Rename(deviceFolder, target);
    log(FormatText("New backup folder renamed: %s -> %s", deviceFolder.c_str(), target.c_str()));
    // Set only after the rename, so the empty string returned earlier means that no backup was
    // attempted.
    answer = fTargetFolder;
  } catch (...) {
    // The partial output of the tool is removed first, because the rename cannot put the original
    // back over an existing folder.
    if (SafeDirectoryExists(movedAside)) {
      RemoveFolder(deviceFolder);
      Rename(movedAside, deviceFolder);
      log(FormatText("Original backup folder restored: %s -> %s", movedAside.c_str(), deviceFolder.c_str()));
    }
    throw;
  }
  if (SafeDirectoryExists(movedAside)) {
    // After the success rename the device folder is normally gone, and RemoveFolder tolerates that
    // before the original returns.
    RemoveFolder(deviceFolder);
    Rename(movedAside, deviceFolder);
    log(FormatText("Original backup folder restored: %s -> %s", movedAside.c_str(), deviceFolder.c_str()));
  }
  return answer;
}
