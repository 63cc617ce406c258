/*
 * Builds a device from a configuration. The info object keeps a copy of it, and the file system is
 * made from the info's disk path and media root. That is why fInformation must be built before
 * fFileSystem, which the member order in the header ensures. The dump lists the media folder
 * recursively through a collecting client.
 */
#include "device/simulated/MockiPodDevice.h"

namespace {

// Collects every path of a recursive listing.
class TCollectingClient : public IDirectoryEnumeratorClient {
 public:
  // Only a reference is kept, so the vector must outlive the client.
  explicit TCollectingClient(std::vector<std::string>& AItems) : fItems(AItems) {}
  void DirectoryFound(const std::string&, const std::string& AFullPath) override {
    fItems.push_back(AFullPath);
  }
  void FileFound(const std::string&, const std::string& AFullPath) override { fItems.push_back(AFullPath); }
  // It always recurses and never cancels, so the listing takes in the whole tree below the folder.
  bool GetRecurse() override { return true; }
  bool Cancelled() override { return false; }

 private:
  std::vector<std::string>& fItems;
};

}  // namespace

TMockiPodDevice::TMockiPodDevice(const TMockiPodConfig& AConfig, const std::string& ADiskPath)
    : fInformation(std::make_unique<TMockiPodDeviceInfo>(AConfig, ADiskPath)),
      fFileSystem(
          std::make_unique<TMockiPodFileSystem>(fInformation->GetDiskPath(), fInformation->GetMediaRoot())) {}

void TMockiPodDevice::DumpFilesystemToStringList(std::vector<std::string>& AList) {
  // The whole device is its folder, not the drive the folder is on.
  TCollectingClient client(AList);
  fFileSystem->EnumeratePath(fFileSystem->Folder(), client);
}
