/*
 * Runs one recursive scan of the device from its root path, filling the given list through the
 * scanner.
 */
#include "media/UnitCode_MediaFileScannerThread.h"

TMediaFileScannerThread::TMediaFileScannerThread(TLyDevice* ADevice, TLyDiscoveredMediaFileInfoList* AItems,
                                                 std::shared_ptr<IMediaFileScanner> AScanner)
    : fDevice(ADevice), fScanner(std::move(AScanner)), fItems(AItems) {}

void TMediaFileScannerThread::Execute() { fScanner->Execute(fDevice->GetRootPath(), true, *fItems); }
