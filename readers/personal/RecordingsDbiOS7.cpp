/*
 * Reads the voice-recording list from an iOS device's Recordings.db. The loader entry point takes
 * the device's load lock, and TRecordingsLoader then takes the file-system lock to download the
 * database and its companion files into a private temporary copy. TRecordingsDbiOS7 reads that
 * copy newest first, and each row becomes a TLyRecording added to the device's recording database,
 * with progress stepped once per item. The temporary files are deleted when the read's block ends,
 * whether by return or by exception.
 */
#include "readers/personal/RecordingsDbiOS7.h"

#include <cmath>
#include <cstdio>

#include "model/LyDevice.h"
#include "model/LyRecording.h"
#include "platform/TempFiles.h"

namespace {
constexpr char kRecordingsDb[] = "/Recordings/Recordings.db";
constexpr char kRecordingsFolder[] = "/Recordings/";

// The copy and its companions, deleted whichever way the read ends.
class TCopyFiles {
 public:
  // Each listed name is removed, including companions that were never downloaded; a failed remove
  // is ignored.
  ~TCopyFiles() {
    for (const auto& name : fNames) std::remove(name.c_str());
  }
  std::vector<std::string> fNames;
};
}  // namespace

TRecordingsDbiOS7::TRecordingsDbiOS7(const std::string& AFilename) {
  fDatabaseFilename = AFilename;
  fDatabaseMustExist = true;
}

// NaN and infinities give 0; for example 2.5 gives 2 and 3.5 gives 4.
int64_t TRecordingsDbiOS7::RoundSeconds(double ASeconds) {
  if (!std::isfinite(ASeconds)) return 0;
  // The default rounding mode: to nearest, halves to even.
  return static_cast<int64_t>(std::nearbyint(ASeconds));
}

// Rounded seconds become a day fraction past the epoch, then local time, then trunc keeps the
// whole days; for example 86400.4 rounds to 86400, which is epoch plus 1.0 day, and the result is
// midnight of that local day.
TDateTime TRecordingsDbiOS7::DateFromSeconds(double ASeconds) {
  const TDateTime moment = platform::DateTime::UtcToLocal(platform::DateTime::kAppleEpoch +
                                                          static_cast<double>(RoundSeconds(ASeconds)) /
                                                              platform::DateTime::kSecondsPerDay);
  return std::trunc(moment);
}

void TRecordingsDbiOS7::Load(std::vector<TRecordingiOS7>& AItems) {
  EnsureConnected();
  auto query = CreateQuery();
  query->SetSQL("SELECT Z_PK, ZDATE, ZDURATION, ZCUSTOMLABEL, ZPATH FROM ZRECORDING ORDER BY ZDATE DESC;");
  query->Open();
  auto& pk = query->FieldByName("Z_PK");
  auto& date = query->FieldByName("ZDATE");
  auto& duration = query->FieldByName("ZDURATION");
  auto& label = query->FieldByName("ZCUSTOMLABEL");
  auto& path = query->FieldByName("ZPATH");
  for (; !query->Eof(); query->Next()) {
    TRecordingiOS7 item;
    item.Id = FieldAsInt64(pk, 0);
    item.Name = label.IsNull() ? std::string() : label.AsString();
    // A null date counts as 0 seconds, the epoch itself.
    item.DateCreated = DateFromSeconds(date.IsNull() ? 0 : date.AsFloat());
    item.DurationInSecs = RoundSeconds(duration.IsNull() ? 0 : duration.AsFloat());
    item.DeviceFullFilename = path.IsNull() ? std::string() : path.AsString();
    AItems.push_back(std::move(item));
  }
  // The query is released before Disconnect, so no statement is still open when the connection
  // closes.
  query.reset();
  Disconnect();
}

void TRecordingsLoader::Load(const std::string& ADbFilename, const std::string& ARecordingsPath,
                             ILyProgress& AProgress) {
  std::vector<TRecordingiOS7> items;
  AProgress.SetProgressIndeterminate();
  AProgress.SetCurrentTask("Loading database");
  AProgress.SetCurrentItem("");
  {
    // Lock order: load lock (held by the caller), then the file system.
    TLyFilesystemLockGuard filesystem(fDevice);
    if (fDevice->FileExists(ADbFilename)) {
      TCopyFiles files;
      // Made exclusively in the private folder; the companions share its unique name.
      const std::string copy = platform::Temp::CreateTempFile(".db", "Recordings");
      // Every name is registered before any download, so the destructor cleans up even if a
      // download throws.
      files.fNames.push_back(copy);
      for (const char* suffix : kCompanions) files.fNames.push_back(copy + suffix);
      fDevice->MountPath("");
      fDevice->DownloadFile(ADbFilename, copy);
      for (const char* suffix : kCompanions) {
        // A stale companion beside the copy would be taken for this database's own.
        if (fDevice->FileExists(ADbFilename + suffix))
          fDevice->DownloadFile(ADbFilename + suffix, copy + suffix);
        else
          std::remove((copy + suffix).c_str());
      }
      // The copy is read inside the lock scope and before the TCopyFiles destructor deletes it at
      // the end of this block.
      TRecordingsDbiOS7 reader(copy);
      reader.Load(items);
    }
  }
  // The list is filled after the file-system lock has been released; only the caller's load lock
  // is still held.
  TLyRecordingList* list = fDevice->GetRecordingDatabase()->Recordings();
  AProgress.SetProgressDeterminate(static_cast<int32_t>(items.size()));
  for (const auto& item : items) {
    AProgress.SetCurrentItem(item.Name);
    auto recording = std::make_unique<TLyRecording>(item.Id, item.Name);
    recording->SetDateCreated(item.DateCreated);
    recording->SetDurationInSecs(item.DurationInSecs);
    // Only the file name of the device path is kept, joined to ARecordingsPath, so the result is
    // still a device path.
    recording->SetFilename(ARecordingsPath + fDevice->ExtractFilename(item.DeviceFullFilename));
    list->Add(std::move(recording));
    AProgress.StepProgress();
  }
}

void TlibimobiledeviceRecordingDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  TLyProgressPlacebo placebo;
  // With no progress object given, the calls go to a placebo that lives for this call.
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  TLyDeviceLoadLockGuard lock(*fLyDevice);
  TRecordingsLoader(fLyDevice, fDebugLog).Load(kRecordingsDb, kRecordingsFolder, progress);
}
