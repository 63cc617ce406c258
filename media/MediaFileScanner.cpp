#include "media/MediaFileScanner.h"

#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "model/LyMusicDatabase.h"
#include "model/MediaFileTagExtractorLock.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"

// Collects what the device lists, in the order it reports, and shows each item as the current
// one; the scanner's cancel flag stops the listing.
class TMediaFileScanCollector : public IDirectoryEnumeratorClient {
 public:
  TMediaFileScanCollector(TMediaFileScanner& AScanner, bool ARecurse)
      : fScanner(AScanner), fRecurse(ARecurse) {}

  void DirectoryFound(const std::string&, const std::string& AFullPath) override {
    fScanner.SetCurrentItemName(AFullPath);
  }
  void FileFound(const std::string&, const std::string& AFullPath) override {
    fFiles.push_back(AFullPath);
    fScanner.SetCurrentItemName(AFullPath);
  }
  bool GetRecurse() override { return fRecurse; }
  bool Cancelled() override { return fScanner.GetCancelled(); }

  const std::vector<std::string>& Files() const { return fFiles; }

 private:
  TMediaFileScanner& fScanner;
  bool fRecurse;
  std::vector<std::string> fFiles;
};

namespace {

std::string TrimmedOr(const std::string& AText, const char* ADefault) {
  const std::string_view trimmed = platform::Text::Trim(AText);
  return std::string(trimmed.empty() ? std::string_view(ADefault) : trimmed);
}

// Replaces the list's records by ARecords on the main thread, which reads the list (views, a
// search while the device is shown): the scan itself never touches a list in use.
void HandOver(TLyDiscoveredMediaFileInfoList& AItems,
              std::vector<std::unique_ptr<TLyDiscoveredMediaFileInfo>>& ARecords) {
  platform::MainThread::Synchronize([&] {
    const auto editor = AItems.BeginUpdate();
    try {
      editor->Clear();
      for (auto& record : ARecords) editor->Add(std::move(record));
    } catch (...) {
      AItems.EndUpdate();
      throw;
    }
    AItems.EndUpdate();
  });
  ARecords.clear();
}

// The private folder of one scan's copies, removed with whatever is left in it.
class TScratchFolder {
 public:
  TScratchFolder() : fPath(platform::Temp::CreateTempFolder("scan")) {}
  ~TScratchFolder() { platform::Files::RemoveTree(fPath); }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  // A name nothing has used yet in the folder, with AExtension.
  std::string NewName(const std::string& AExtension) { return fPath + std::to_string(++fCount) + AExtension; }

 private:
  std::string fPath;
  uint64_t fCount = 0;
};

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
    TLyFilesystemLockGuard lock(fDevice);
    fDevice->EnumeratePath(APath, collector);
  }
  if (GetCancelled()) Aborted();

  // Filled aside and handed over when the run ends, whichever way it ends after the listing.
  std::vector<std::unique_ptr<TLyDiscoveredMediaFileInfo>> records;
  try {
    Log("Analyzing files");
    SetCurrentTask(kMediaScanTaskExamining);
    TScratchFolder scratch;
    for (const std::string& path : collector.Files()) {
      if (GetCancelled()) Aborted();
      SetCurrentItemName(path);
      // Only playable files are copied: the extension decides before any transfer.
      const std::string extension = fDevice->ExtractFileExt(path);
      if (!fMediaController->IsPlayableFile(extension)) continue;
      records.push_back(ProcessFile(path, scratch.NewName(extension)));
    }
  } catch (...) {
    HandOver(AItems, records);
    throw;
  }
  HandOver(AItems, records);
}

std::unique_ptr<TLyDiscoveredMediaFileInfo> TMediaFileScanner::ProcessFile(const std::string& APath,
                                                                           const std::string& ATempFile) {
  Log("Processing file: " + APath);
  auto item = std::make_unique<TLyDiscoveredMediaFileInfo>();
  // A file of this computer is read where it lies. Any other is copied to a fresh name in the
  // scan's private folder, with the device file's extension, which the tag engine goes by. No
  // file stands under that name yet, so the finished copy is renamed onto a free name: a rename
  // over an existing file would make the file system flush the copy to disk first, and the
  // delete after it wait for that.
  const std::string localFile = fDevice->LocalFilePath(APath);
  const std::string tempFile = localFile.empty() ? ATempFile : std::string();
  const std::string& readFile = localFile.empty() ? tempFile : localFile;
  try {
    SetCurrentTask(kMediaScanTaskProcessing);
    if (!tempFile.empty()) {
      Log("Download file");
      TLyFilesystemLockGuard lock(fDevice);
      fDevice->DownloadFile(APath, tempFile);
    }
    Log("Load tag extractor");
    {
      // The tag service is shared with other threads: load and read in one go.
      auto extractorLock = LockMediaFileTagExtractor(*fTagExtractor);
      fTagExtractor->LoadMediaFile(readFile);  // a file without readable tags is recorded all the same
      item->SetTitle(TrimmedOr(fTagExtractor->GetTitle(), kMediaScanUntitled));
      item->SetAlbum(TrimmedOr(fTagExtractor->GetAlbum(), kUnknownEntityName));
      item->SetArtist(TrimmedOr(fTagExtractor->GetArtist(), kUnknownEntityName));
      item->SetGenre(TrimmedOr(fTagExtractor->GetGenre(), kUnknownEntityName));
      item->SetDuration(static_cast<int32_t>(fTagExtractor->GetDurationInMs()));
      item->SetBitRate(fTagExtractor->GetBitRate());
      item->SetYear(fTagExtractor->GetYear());
      item->SetTrackNumber(fTagExtractor->GetTrackNumber());
    }
    Log("Get path info");
    item->SetPathInfo(fDevice->GetPathInfo(APath));
  } catch (...) {
    std::error_code error;
    if (!tempFile.empty()) std::filesystem::remove(tempFile, error);
    SetCurrentTask(kMediaScanTaskExamining);
    throw;
  }
  std::error_code error;
  if (!tempFile.empty()) std::filesystem::remove(tempFile, error);
  SetCurrentTask(kMediaScanTaskExamining);
  return item;
}
