#include "media/MediaFileScannerThread.h"

TMediaFileScannerThread::TMediaFileScannerThread(TLyDevice* ADevice, TLyDiscoveredMediaFileInfoList* AItems,
                                                 std::shared_ptr<IMediaFileScanner> AScanner)
    : fDevice(ADevice), fScanner(std::move(AScanner)), fItems(AItems) {}

void TMediaFileScannerThread::Execute() {
  {
    // The media area, whatever part of the file system was browsed last (an application's
    // container on an iOS device): the results are played and copied from there.
    TLyFilesystemLockGuard lock(fDevice);
    fDevice->MountPath("");
  }
  fScanner->Execute(fDevice->GetRootPath(), true, *fItems);
}
