#pragma once
// Fills a device folder's node while the device lists the folder: a node per sub-folder (with
// its stand-by child) and the folder payload's file list.

#include "model/LyDevice.h"
#include "ui/main/LyDeviceTreeView.h"

class TTreeViewDirectoryEnumeratorClient : public IDirectoryEnumeratorClient {
 public:
  // AItem's payload must be a TTreeViewItemLyPathData.
  TTreeViewDirectoryEnumeratorClient(TLyDeviceTreeModel& ANodes, TLyDeviceTreeViewNode* AItem, int AFolderImageIndex);

  void DirectoryFound(const std::string& AName, const std::string& AFullPath) override;
  void FileFound(const std::string& AName, const std::string& AFullPath) override;
  bool GetRecurse() override { return false; }
  bool Cancelled() override { return false; }

 private:
  TLyDeviceTreeModel& fNodes;
  TLyDeviceTreeViewNode* fItem;
  TTreeViewItemLyPathData* fItemData;
  int fFolderImageIndex;
};
