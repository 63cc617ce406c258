#pragma once
// The process's private temporary folder: created with mode 0700 under the temp folder on first
// use and removed with everything in it when the process exits normally. Files in it are created
// exclusively, so a name is never handed out twice or raced for.

#include <string>

namespace platform::Temp {

// The private folder, with a trailing "/". Throws std::system_error when it cannot be made.
std::string GetPrivateTempFolder();

// Creates a new empty file "<APrefix><random><AExtension>" exclusively (mode 0600) in AFolder,
// or in the private folder when AFolder is empty (created with its parents when missing).
// AExtension includes its dot (".sqlitedb") or is empty. Returns the full path.
std::string CreateTempFile(const std::string& AExtension = {}, const std::string& APrefix = "ly",
                           const std::string& AFolder = {});

// Creates a new empty folder (mode 0700) in AFolder or the private folder; returns it with "/".
std::string CreateTempFolder(const std::string& APrefix = "ly", const std::string& AFolder = {});

// Removes the private folder now (it is made again on next use). Called at exit too.
void RemovePrivateTempFolder();

// Removes the private folders that processes which no longer run left in the temp folder (one
// killed cannot remove its own). Only folders of ours are touched: named as GetPrivateTempFolder
// names them, owned by this user, not links; a folder whose process still runs stays. Answers how
// many were removed.
int RemoveLeftPrivateFolders();

}  // namespace platform::Temp
