/*
 * Scans a device path into a discovered-media list. A collector first gathers every file path
 * while the device is enumerated, then Execute rebuilds the list inside one update batch. Only
 * files whose extension is playable are passed to ProcessFile. ProcessFile downloads each file to
 * a temporary file, reads its tags under the shared extractor lock and adds one item. The progress
 * texts sit under fProgressSync, so other threads can read them. Cancellation is checked after
 * enumeration and before each file.
 */
#include "media/UnitCode_MediaFileScanner.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "model/MediaFileTagExtractorLock.h"
#include "model/UnitCode_LyDataSearch.h"
#include "platform/Abort.h"
#include "platform/TempFiles.h"
#include "readers/UnitCode_MusicLoaderShared.h"

// Collects what the device lists, in the order it reports, and shows each item as the current
// one; the scanner's cancel flag stops the listing.
class TMediaFileScanCollector : public IDirectoryEnumeratorClient {
 public:
  TMediaFileScanCollector(TMediaFileScanner& AScanner, bool ARecurse)
      : fScanner(AScanner), fRecurse(ARecurse) {}

  // Directories only update the progress name; they are never collected.
  void DirectoryFound(const std::string&, const std::string& AFullPath) override {
    fScanner.SetCurrentItemName(AFullPath);
  }
  void FileFound(const std::string&, const std::string& AFullPath) override {
    fFiles.push_back(AFullPath);
    fScanner.SetCurrentItemName(AFullPath);
  }
  bool GetRecurse() override { return fRecurse; }
  // The enumerator polls this, so a cancel stops the listing part-way.
  bool Cancelled() override { return fScanner.GetCancelled(); }

  const std::vector<std::string>& Files() const { return fFiles; }

 private:
  TMediaFileScanner& fScanner;
  bool fRecurse;
  std::vector<std::string> fFiles;
};

namespace {

std::string Trimmed(const std::string& AText) {
  return std::string(TLyDataBaseSearchSupport::TrimText(AText));
}

std::string TrimmedOr(const std::string& AText, const char* ADefault) {
  std::string trimmed = Trimmed(AText);
  // Text that trims to nothing, such as "  ", gives the default.
  return trimmed.empty() ? std::string(ADefault) : trimmed;
}

}  // namespace

TMediaFileScanner::TMediaFileScanner(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                                     std::shared_ptr<IMediaController> AMediaController,
                                     std::shared_ptr<IMediaFileTagExtractor> ATagExtractor)
    : fDevice(ADevice),
      fDebugLog(std::move(ADebugLog)),
      fMediaController(std::move(AMediaController)),
      fTagExtractor(std::move(ATagExtractor)) {}

std::string TMediaFileScanner::GetCurrentItemName() {
  std::shared_lock lock(fProgressSync);
  return fCurrentItemName;
}

std::string TMediaFileScanner::GetCurrentTask() {
  std::shared_lock lock(fProgressSync);
  return fCurrentTask;
}

void TMediaFileScanner::SetCurrentItemName(const std::string& AValue) {
  std::unique_lock lock(fProgressSync);
  fCurrentItemName = AValue;
}

void TMediaFileScanner::SetCurrentTask(const std::string& AValue) {
  std::unique_lock lock(fProgressSync);
  fCurrentTask = AValue;
}

void TMediaFileScanner::Log(const std::string& AText) {
  if (fDebugLog) fDebugLog->WriteLine(AText);
}

void TMediaFileScanner::Aborted() {
  Log("Scan aborted");
  platform::Abort();
}

void TMediaFileScanner::Execute(const std::string& APath, bool ARecurse,
                                TLyDiscoveredMediaFileInfoList& AItems) {
  TMediaFileScanCollector collector(*this, ARecurse);
  Log("Begin media file scan - enumerating files");
  SetCurrentTask(kMediaScanTaskEnumerating);
  {
    // The device lock is held only for enumeration, and taken again for each download.
    TLyFilesystemLockGuard lock(fDevice);
    fDevice->EnumeratePath(APath, collector);
  }
  // A cancel during enumeration aborts before the list is touched.
  if (GetCancelled()) Aborted();

  const std::shared_ptr<ILyDataListEditor<TLyDiscoveredMediaFileInfo>> editor = AItems.BeginUpdate();
  try {
    Log("Analyzing files");
    // The list is replaced wholesale; EndUpdate closes the batch on success and on failure alike.
    editor->Clear();
    SetCurrentTask(kMediaScanTaskExamining);
    for (const std::string& path : collector.Files()) {
      if (GetCancelled()) Aborted();
      SetCurrentItemName(path);
      // Only playable files are copied: the extension decides before any transfer.
      const std::string extension = fDevice->ExtractFileExt(path);
      // An unplayable extension is skipped before any download.
      if (!fMediaController->IsPlayableFile(extension)) continue;
      ProcessFile(path, extension, *editor);
    }
  } catch (...) {
    AItems.EndUpdate();
    throw;
  }
  AItems.EndUpdate();
}

void TMediaFileScanner::ProcessFile(const std::string& APath, const std::string& AExtension,
                                    ILyDataListEditor<TLyDiscoveredMediaFileInfo>& AEditor) {
  Log("Processing file: " + APath);
  auto item = std::make_unique<TLyDiscoveredMediaFileInfo>();
  std::string tempFile;
  try {
    // Made exclusively with the device file's extension, which the tag engine goes by.
    tempFile = platform::Temp::CreateTempFile(AExtension);
    SetCurrentTask(kMediaScanTaskProcessing);
    Log("Download file");
    {
      TLyFilesystemLockGuard lock(fDevice);
      fDevice->DownloadFile(APath, tempFile);
    }
    Log("Load tag extractor");
    {
      // The tag service is shared with other threads: load and read in one go.
      auto extractorLock = LockMediaFileTagExtractor(*fTagExtractor);
      fTagExtractor->LoadMediaFile(tempFile);  // a file without readable tags is recorded all the same
      item->SetTitle(TrimmedOr(fTagExtractor->GetTitle(), kMediaScanUntitled));
      item->SetAlbum(TrimmedOr(fTagExtractor->GetAlbum(), kUnknownEntityName));
      item->SetArtist(TrimmedOr(fTagExtractor->GetArtist(), kUnknownEntityName));
      item->SetGenre(TrimmedOr(fTagExtractor->GetGenre(), kUnknownEntityName));
      // The duration is narrowed to 32 bits when stored.
      item->SetDuration(static_cast<int32_t>(fTagExtractor->GetDurationInMs()));
      item->SetBitRate(fTagExtractor->GetBitRate());
      item->SetYear(fTagExtractor->GetYear());
      item->SetTrackNumber(fTagExtractor->GetTrackNumber());
    }
    Log("Get path info");
    // Path info is read from the device after the extractor lock has been released.
    item->SetPathInfo(fDevice->GetPathInfo(APath));
    AEditor.Add(std::move(item));
  } catch (...) {
    // tempFile is still empty if creating it threw, so nothing is removed then.
    if (!tempFile.empty()) {
      std::error_code error;
      std::filesystem::remove(tempFile, error);
    }
    // The task text is restored before the failure propagates.
    SetCurrentTask(kMediaScanTaskExamining);
    throw;
  }
  std::error_code error;
  // A failed removal is ignored through the error_code.
  std::filesystem::remove(tempFile, error);
  SetCurrentTask(kMediaScanTaskExamining);
}
