#pragma once
// Drives for tests: a set of folders, each a drive while it exists. Deleting a folder pulls the
// drive out; making it again plugs it back in.

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/drives/RemovableDiskDetector.h"

class TFolderDriveSource : public IRemovableDiskDriveSource {
 public:
  explicit TFolderDriveSource(std::vector<std::string> AFolders = {}) : fFolders(std::move(AFolders)) {}

  void AddFolder(const std::string& AFolder) {
    std::lock_guard lock(fSync);
    fFolders.push_back(AFolder);
  }
  // GetDrives raises while set: the system could not be asked.
  void SetFailing(bool AFailing) { fFailing = AFailing; }
  int Polls() const { return fPolls; }
  // The kernel's id of the thread that polled last (0 before the first poll).
  pid_t PollingThread() const { return fPollingThread; }

  std::vector<std::string> GetDrives() override {
    fPollingThread = static_cast<pid_t>(syscall(SYS_gettid));
    ++fPolls;
    if (fFailing) throw std::runtime_error("no drives today");
    std::lock_guard lock(fSync);
    std::vector<std::string> drives;
    for (const std::string& folder : fFolders) {
      struct stat info {};
      if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        drives.push_back(ExcludeTrailingSlash(folder));
    }
    return drives;
  }

  // The deepest listed folder that holds the path.
  std::string ExtractFileDrive(const std::string& APath) override {
    std::lock_guard lock(fSync);
    std::string best;
    for (const std::string& folder : fFolders)
      if (PathIsAtOrBelow(APath, folder) && ExcludeTrailingSlash(folder).size() > best.size())
        best = ExcludeTrailingSlash(folder);
    return best;
  }

 private:
  std::mutex fSync;
  std::vector<std::string> fFolders;
  std::atomic<bool> fFailing{false};
  std::atomic<int> fPolls{0};
  std::atomic<pid_t> fPollingThread{0};
};
