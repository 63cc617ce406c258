/*
 * Reads the voicemail table of a backup's voicemail.db into plain records, newest first, and fills
 * the device's voicemail list from them. TVoiceMailDbiOS7::Load first indexes the keys of the
 * backup folder's FileMap.plist that lie under /Library/Voicemail/ and end in .amr, by the number
 * in the file name. It then matches each row id against that index to find the row's audio file in
 * the backup folder. TVoicemailLoader::Load runs that read only when the database file exists, and
 * builds one model voicemail per record, passing each audio file through the optional resolver.
 */
#include "readers/personal/VoiceMailDb.h"

#include <charconv>
#include <filesystem>
#include <unordered_map>

#include "backup/BackupFileMap.h"
#include "model/LyDevice.h"
#include "platform/TextUtils.h"
#include "readers/personal/BackupContentLoad.h"

namespace {
constexpr char kVoicemailDb[] = "/Library/Voicemail/voicemail.db";
// Lower case, as it is matched against keys that were lowered first.
constexpr std::string_view kVoicemailFolder = "/library/voicemail/";

// A map value names a file inside the backup folder only: relative, no "." or ".." element.
bool StaysInside(const std::string& AValue) {
  if (AValue.empty() || AValue[0] == '/') return false;
  std::size_t start = 0;
  // Uses <= so that the part after a trailing slash is looked at too: "a/" gives "a" and "", and
  // both pass, while "a/../b" fails at "..".
  while (start <= AValue.size()) {
    const std::size_t end = std::min(AValue.find('/', start), AValue.size());
    const std::string_view part(AValue.data() + start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

TDateTime SecondsSince(TDateTime AEpoch, int64_t ASeconds) {
  // Seconds are turned into a fraction of a day: 43200 seconds adds 0.5 to the epoch before the
  // UTC time is made local.
  return platform::DateTime::UtcToLocal(AEpoch +
                                        static_cast<double>(ASeconds) / platform::DateTime::kSecondsPerDay);
}
}  // namespace

TVoiceMailDbiOS7::TVoiceMailDbiOS7(const std::string& AFilename, std::string ABackupFilesPath)
    : fBackupFilesPath(std::move(ABackupFilesPath)) {
  // Ensures a trailing slash, so that later concatenations such as fBackupFilesPath +
  // "FileMap.plist" form a path inside the folder.
  if (!fBackupFilesPath.empty() && fBackupFilesPath.back() != '/') fBackupFilesPath += '/';
  fDatabaseFilename = AFilename;
  fDatabaseMustExist = true;
}

TLyVoicemailStatus TVoiceMailDbiOS7::StatusFromFlags(int64_t AFlags) {
  // Exact values only: a flags value of 3 or 67 falls to vsNormal.
  switch (static_cast<uint32_t>(AFlags)) {
    case 2:
    case 66:
      return vsNew;
    case 75:
      return vsTrashed;
    default:
      return vsNormal;
  }
}

void TVoiceMailDbiOS7::Load(std::vector<TVoiceMailiOS7>& AItems) {
  // The audio keys, indexed once: "/Library/Voicemail/.../<row id>.amr", any letter case. An
  // attachment elsewhere that happens to be called "5.amr" is not voicemail 5's audio.
  std::unordered_map<int64_t, std::pair<std::string, std::string>> audio;
  std::unique_ptr<TBackupFileMap> map;
  if (!fBackupFilesPath.empty() && std::filesystem::is_regular_file(fBackupFilesPath + "FileMap.plist"))
    map = TBackupFileMap::Load(fBackupFilesPath + "FileMap.plist");
  if (map) {
    for (const auto& [key, value] : map->Entries()) {
      const std::string lower = platform::Text::LowerCaseAscii(key);
      if (!lower.starts_with(kVoicemailFolder) || !lower.ends_with(".amr")) continue;
      const std::size_t slash = lower.rfind('/');
      // The stem lies between the last slash and the four characters of ".amr":
      // "/Library/Voicemail/12.amr" gives "12".
      const std::string_view stem(lower.data() + slash + 1, lower.size() - slash - 1 - 4);
      int64_t rowId = 0;
      const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), rowId);
      // The whole stem must parse as a number, so "12a.amr" and ".amr" are skipped. When two keys
      // give the same row id, the later one in Entries replaces the earlier.
      if (error != std::errc() || end != stem.data() + stem.size() || stem.empty()) continue;
      audio[rowId] = {key, value};
    }
  }

  EnsureConnected();
  auto query = CreateQuery();
  query->SetSQL(
      "SELECT ROWID, date, sender, callback_num, duration, expiration, trashed_date, flags FROM voicemail "
      "ORDER BY "
      "date DESC;");
  query->Open();
  auto& rowId = query->FieldByName("ROWID");
  auto& date = query->FieldByName("date");
  auto& sender = query->FieldByName("sender");
  auto& callback = query->FieldByName("callback_num");
  auto& duration = query->FieldByName("duration");
  auto& expiration = query->FieldByName("expiration");
  auto& trashed = query->FieldByName("trashed_date");
  auto& flags = query->FieldByName("flags");
  for (; !query->Eof(); query->Next()) {
    TVoiceMailiOS7 item;
    item.RowId = FieldAsInt64(rowId, 0);
    // date and expiration count seconds from the Unix epoch, while trashed_date counts from the
    // Apple epoch.
    item.DateCreated = SecondsSince(platform::DateTime::kUnixEpoch, FieldAsInt64(date, 0));
    item.SenderNumber = sender.IsNull() ? std::string() : sender.AsString();
    item.CallbackNumber = callback.IsNull() ? std::string() : callback.AsString();
    item.DurationInSecs = FieldAsInt64(duration, 0);
    item.DateExpires = SecondsSince(platform::DateTime::kUnixEpoch, FieldAsInt64(expiration, 0));
    item.DateTrashed = SecondsSince(platform::DateTime::kAppleEpoch, FieldAsInt64(trashed, 0));
    item.Flags = FieldAsInt64(flags, 0);
    const auto found = audio.find(item.RowId);
    // The map value is joined to the backup folder only when it cannot lead outside that folder.
    if (found != audio.end() && StaysInside(found->second.second)) {
      const std::string local = fBackupFilesPath + found->second.second;
      std::error_code error;
      // A mapped file that is missing leaves both names empty.
      if (std::filesystem::is_regular_file(local, error)) {
        item.DeviceFilename = found->second.first;
        item.LocalFilename = local;
      }
    }
    AItems.push_back(std::move(item));
  }
  // The query is released before the connection it was made on is closed.
  query.reset();
  Disconnect();
}

void TVoicemailLoader::Load(const std::string& AVoicemailDbFilename, const std::string& AFilesPath,
                            ILyProgress& AProgress,
                            const std::function<std::string(const std::string&)>& AResolve) {
  std::vector<TVoiceMailiOS7> items;
  AProgress.SetCurrentTask("Loading database");
  AProgress.SetCurrentItem("");
  std::error_code error;
  // A missing or empty database name leaves no items, but the list still goes through an empty
  // update below.
  if (!AVoicemailDbFilename.empty() && std::filesystem::is_regular_file(AVoicemailDbFilename, error)) {
    TVoiceMailDbiOS7 reader(AVoicemailDbFilename, AFilesPath);
    reader.Load(items);
  }
  TLyVoicemailList* list = fDevice->GetVoicemailDatabase()->Voicemails();
  AProgress.SetProgressDeterminate(static_cast<int32_t>(items.size()));
  AProgress.SetCurrentTask("Loading Voicemails");
  auto editor = list->BeginUpdate();
  try {
    for (const auto& item : items) {
      AProgress.SetCurrentItem(item.SenderNumber);
      // The database row id becomes the voicemail's id.
      auto voicemail = std::make_unique<TLyVoicemail>(item.RowId);
      voicemail->SetDateCreated(item.DateCreated);
      voicemail->SetSenderNumber(item.SenderNumber);
      voicemail->SetCallbackNumber(item.CallbackNumber);
      voicemail->SetDurationInSecs(item.DurationInSecs);
      voicemail->SetDateTrashed(item.DateTrashed);
      voicemail->SetDateExpires(item.DateExpires);
      std::string local = item.LocalFilename;
      if (!local.empty() && AResolve) local = AResolve(local);
      // Audio that cannot be had (no key) is left out like a missing file.
      if (!local.empty()) {
        voicemail->SetAudioFilenameDevice(item.DeviceFilename);
        voicemail->SetAudioFilenameLocal(local);
      }
      voicemail->SetStatus(TVoiceMailDbiOS7::StatusFromFlags(item.Flags));
      editor->Add(std::move(voicemail));
      AProgress.StepProgress();
    }
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

void TlibimobiledeviceVoicemailDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  TLyProgressPlacebo placebo;
  // A null progress is replaced by a placebo, so the loading code always has one to report to.
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  TVoicemailLoader loader(fLyDevice, fDebugLog);
  LoadFromDeviceBackup(*fLyDevice, *fDevice, progress, {kVoicemailDb},
                       [&](const std::vector<std::string>& ACopies) {
                         TBackupFileResolver resolver(*fDevice, "voicemail", fDebugLog);
                         // ACopies[0] is the file got for kVoicemailDb, the only path asked for,
                         // and the backup path is the folder the file map is read from.
                         loader.Load(ACopies[0], fDevice->GetBackupPath(), progress,
                                     [&](const std::string& AFile) { return resolver.Resolve(AFile); });
                       });
}
