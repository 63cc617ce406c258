#include "ui/main/TreeViewDirectoryEnumeratorClient.h"

TTreeViewDirectoryEnumeratorClient::TTreeViewDirectoryEnumeratorClient(TLyDeviceTreeModel& ANodes,
                                                                       TLyDeviceTreeViewNode* AItem,
                                                                       int AFolderImageIndex)
    : fNodes(ANodes),
      fItem(AItem),
      fItemData(AItem->DataAs<TTreeViewItemLyPathData>()),
      fFolderImageIndex(AFolderImageIndex) {}

void TTreeViewDirectoryEnumeratorClient::DirectoryFound(const std::string& AName, const std::string& AFullPath) {
  TLyDevice* device = fItemData->Device();
  const TLyPathInfo info = device->GetPathInfo(AFullPath);
  TLyDeviceTreeViewNode* node = fNodes.AddChild(fItem, QString::fromStdString(AName), fFolderImageIndex,
                                                std::make_unique<TTreeViewItemLyPathData>(device, info));
  fNodes.AddPlaceholder(node, QString());
}

void TTreeViewDirectoryEnumeratorClient::FileFound(const std::string&, const std::string& AFullPath) {
  const TLyPathInfo info = fItemData->Device()->GetPathInfo(AFullPath);
  if (!info.Name.empty()) fItemData->Files().Add(info);
}
