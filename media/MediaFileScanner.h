#pragma once
// The media file search: walks a device folder, copies every file the media controller can play
// to the computer, reads its tags and records it with its path record in a list of discovered
// media files.
//
// Execute runs on a worker thread; the progress texts and the cancel flag are read and set from
// the main thread meanwhile. A scanner serves one run: once cancelled it stays cancelled.

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

#include "foundation/IDebugLog.h"
#include "model/IMediaController.h"
#include "model/IMediaFileExtractors.h"
#include "model/IMediaFileScanner.h"
#include "model/LyDevice.h"

// The progress texts of a search.
inline constexpr char kMediaScanTaskEnumerating[] = "Enumerating files and folders";
inline constexpr char kMediaScanTaskExamining[] = "Examining file";
inline constexpr char kMediaScanTaskProcessing[] = "Processing media file";
// What a record shows for a missing title.
inline constexpr char kMediaScanUntitled[] = "Untitled";

class TMediaFileScanner : public IMediaFileScanner {
 public:
  // ADevice is not owned and outlives the scanner.
  TMediaFileScanner(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                    std::shared_ptr<IMediaController> AMediaController,
                    std::shared_ptr<IMediaFileTagExtractor> ATagExtractor);

  bool GetCancelled() override { return fCancelled.load(); }
  std::string GetCurrentItemName() override;
  std::string GetCurrentTask() override;
  void Cancel() override { fCancelled.store(true); }
  // Cancelled during the listing: AItems stays as it was. Cancelled later: AItems keeps the
  // records made so far. Both end with EAbort. Any other failure ends the run at the file where
  // it happened and travels on; AItems keeps the records made before. The records are made
  // aside and replace what AItems holds in one batch on the main thread (inline when the scan
  // runs there): a main thread that waits for a scan must keep serving its calls.
  void Execute(const std::string& APath, bool ARecurse, TLyDiscoveredMediaFileInfoList& AItems) override;

 private:
  friend class TMediaFileScanCollector;

  void SetCurrentItemName(const std::string& AValue);
  void SetCurrentTask(const std::string& AValue);
  void Log(const std::string& AText);
  [[noreturn]] void Aborted();
  // Copies one playable file to ATempFile (a free name with the file's extension), reads its
  // tags and makes its record.
  std::unique_ptr<TLyDiscoveredMediaFileInfo> ProcessFile(const std::string& APath,
                                                          const std::string& ATempFile);

  TLyDevice* fDevice;
  std::atomic<bool> fCancelled{false};
  std::string fCurrentItemName;
  std::string fCurrentTask;
  std::shared_mutex fProgressSync;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IMediaController> fMediaController;
  std::shared_ptr<IMediaFileTagExtractor> fTagExtractor;
};
