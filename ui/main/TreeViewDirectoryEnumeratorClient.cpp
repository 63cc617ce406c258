/*
 * Collects one folder's listing on the worker thread and turns it into tree content on the main
 * thread. DirectoryFound and FileFound fill two vectors, and each entry's record is looked up
 * through the device. Fill reads those vectors once the listing is done.
 */
#include "ui/main/TreeViewDirectoryEnumeratorClient.h"

TTreeViewDirectoryEnumeratorClient::TTreeViewDirectoryEnumeratorClient(
    TLyDevice* ADevice, std::shared_ptr<std::atomic<bool>> ACancelled)
    : fDevice(ADevice), fCancelled(std::move(ACancelled)) {}

void TTreeViewDirectoryEnumeratorClient::DirectoryFound(const std::string& AName,
                                                        const std::string& AFullPath) {
  fFolders.emplace_back(AName, fDevice->GetPathInfo(AFullPath));
}

void TTreeViewDirectoryEnumeratorClient::FileFound(const std::string&, const std::string& AFullPath) {
  TLyPathInfo info = fDevice->GetPathInfo(AFullPath);
  // A file whose record comes back without a name is left out of the folder's files.
  if (!info.Name.empty()) fFiles.push_back(std::move(info));
}

void TTreeViewDirectoryEnumeratorClient::Fill(TLyDeviceTreeModel& ANodes, TLyDeviceTreeViewNode* AItem,
                                              int AFolderImageIndex) const {
  auto* data = AItem->DataAs<TTreeViewItemLyPathData>();
  TLyDevice* device = data->Device();
  for (const auto& [name, folder] : fFolders) {
    TLyDeviceTreeViewNode* node = ANodes.AddChild(AItem, QString::fromStdString(name), AFolderImageIndex,
                                                  std::make_unique<TTreeViewItemLyPathData>(device, folder));
    ANodes.AddPlaceholder(node, QString());
  }
  for (const TLyPathInfo& file : fFiles) data->Files().Add(file);
}
