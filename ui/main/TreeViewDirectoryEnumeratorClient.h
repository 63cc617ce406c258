#pragma once
// Lists a device folder for its node. The listing runs on a thread of its own (a disk that stops
// answering must not hold the window): the entries the device reports are collected there, each
// with its record asked of the device, and put into the node on the main thread afterwards.

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/LyDevice.h"
#include "model/LyPathInfo.h"
#include "ui/main/LyDeviceTreeView.h"

class TTreeViewDirectoryEnumeratorClient : public IDirectoryEnumeratorClient {
 public:
  // ACancelled, when set, ends the listing at the next entry.
  TTreeViewDirectoryEnumeratorClient(TLyDevice* ADevice, std::shared_ptr<std::atomic<bool>> ACancelled);

  void DirectoryFound(const std::string& AName, const std::string& AFullPath) override;
  void FileFound(const std::string& AName, const std::string& AFullPath) override;
  bool GetRecurse() override { return false; }
  bool Cancelled() override { return fCancelled && fCancelled->load(); }

  // Main thread: a node per sub-folder below AItem (with its stand-by child), and the files into
  // AItem's folder payload.
  void Fill(TLyDeviceTreeModel& ANodes, TLyDeviceTreeViewNode* AItem, int AFolderImageIndex) const;

 private:
  TLyDevice* fDevice;
  std::shared_ptr<std::atomic<bool>> fCancelled;
  std::vector<std::pair<std::string, TLyPathInfo>> fFolders;  // the name listed, the record
  std::vector<TLyPathInfo> fFiles;
};
