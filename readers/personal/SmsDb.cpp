#include "readers/personal/SmsDb.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "backup/Sha1Hasher.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "model/LyChat.h"
#include "model/LyDevice.h"
#include "platform/TextUtils.h"
#include "readers/personal/BackupContentLoad.h"

namespace {
constexpr char kSmsDb[] = "/Library/SMS/sms.db";

// The backup folder's top level, listed once: a backup holds its files either flat or in
// two-letter folders, and most probes of a read miss one of the two, which the listing answers
// without asking the file system.
class TBackupFolderListing {
 public:
  explicit TBackupFolderListing(const std::string& AFolder) : fFolder(AFolder) {
    if (fFolder.empty()) return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(fFolder, error), end; !error && it != end;
         it.increment(error)) {
      std::string name = it->path().filename().string();
      std::error_code typeError;
      if (it->is_regular_file(typeError))
        fFiles.insert(std::move(name));
      else if (name.size() == 2 && it->is_directory(typeError))
        fFolders.insert(std::move(name));
    }
  }

  // The backup's file of the text "<domain>-<relative path>": flat or in the id's two-letter
  // folder; "" when absent.
  std::string Probe(const std::string& AText) const {
    if (fFiles.empty() && fFolders.empty()) return {};  // nothing to find: no id to work out
    const std::string id = TSha1Hasher::CalcHashToHexLower(AText);
    if (fFiles.count(id)) return fFolder + id;
    const std::string sub = id.substr(0, 2);
    if (!fFolders.count(sub)) return {};
    const std::string nested = fFolder + sub + "/" + id;
    return SafeFileExists(nested) ? nested : std::string();
  }

 private:
  std::string fFolder;
  std::unordered_set<std::string> fFiles;
  std::unordered_set<std::string> fFolders;
};

// The backup file of a device attachment name, asking AProbe for the file of each
// "<domain>-<relative path>" text in turn.
template <class TProbe>
std::string FindAttachmentBy(const std::string& ADeviceFilename, TProbe&& AProbe) {
  if (ADeviceFilename.empty()) return {};
  if (ADeviceFilename[0] != '/' && ADeviceFilename[0] != '~')
    return AProbe("CameraRollDomain-Media/DCIM/100APPLE/" + ADeviceFilename);
  const std::size_t sms = ADeviceFilename.find("/SMS/");
  if (sms == std::string::npos) return {};
  const std::string relative = "Library" + ADeviceFilename.substr(sms);
  std::string found = AProbe("MediaDomain-" + relative);
  if (found.empty()) found = AProbe("HomeDomain-" + relative);
  return found;
}

std::string TextOf(TSqlLiteField& AField) { return AField.IsNull() ? std::string() : AField.AsString(); }

// The device marks where each attachment sits in a message's text with U+FFFC (the object
// replacement character); the attachments are shown and copied on their own, so the marks go
// and a message that is only an attachment has no text.
TLyPooledText WithoutAttachmentMarks(std::string_view AText) {
  constexpr std::string_view kMark = "\xEF\xBF\xBC";
  if (AText.find(kMark) == std::string_view::npos) return TLyPooledText(AText);
  return TLyPooledText(platform::Text::RemoveAll(std::string(AText), kMark));
}

// A chat's messages lie scattered over memory: walking them, the next few are asked for early,
// so their cache misses overlap instead of coming one after another.
constexpr std::size_t kFetchAhead = 8;

void FetchMessage(const TSmsMessageiOS7* AMessage) {
  __builtin_prefetch(AMessage->Handle);
  __builtin_prefetch(&AMessage->MessageText);
  __builtin_prefetch(&AMessage->Timestamp);
}

// Records by row identifier, for the per-row lookups of a read. Row identifiers are nearly
// always dense, and a table indexed by them answers with one memory access where a hash map of
// many nodes misses the cache two or three times; sparse identifiers go into a map. A record added
// under a row identifier already there replaces the earlier one.
template <class T>
class TRowIndex {
 public:
  // AEach(AAdd) calls AAdd(rowId, record) for each record, in order; it is called twice.
  template <class TEach>
  TRowIndex(std::size_t ACount, TEach&& AEach) {
    if (ACount == 0) return;
    bool first = true;
    int64_t lowest = 0, highest = 0;
    AEach([&](int64_t ARowId, T*) {
      lowest = first ? ARowId : std::min(lowest, ARowId);
      highest = first ? ARowId : std::max(highest, ARowId);
      first = false;
    });
    if (first) return;
    const uint64_t span = static_cast<uint64_t>(highest) - static_cast<uint64_t>(lowest);
    if (span < 4 * static_cast<uint64_t>(ACount) + 1024) {
      fLowest = lowest;
      fSize = static_cast<std::size_t>(span) + 1;
      // Fresh memory from the system is zero already: calloc does not clear it again, as
      // filling a vector with nulls would (megabytes for a large read).
      fTable.reset(static_cast<T**>(std::calloc(fSize, sizeof(T*))));
      if (!fTable) throw std::bad_alloc();
      AEach([&](int64_t ARowId, T* ARecord) { fTable[static_cast<std::size_t>(ARowId - lowest)] = ARecord; });
    } else {
      fSparse.reserve(ACount);
      AEach([&](int64_t ARowId, T* ARecord) { fSparse[ARowId] = ARecord; });
    }
  }

  T* Find(int64_t ARowId) const {
    if (fTable) {
      if (ARowId < fLowest) return nullptr;
      const uint64_t at = static_cast<uint64_t>(ARowId) - static_cast<uint64_t>(fLowest);
      return at < fSize ? fTable[static_cast<std::size_t>(at)] : nullptr;
    }
    const auto it = fSparse.find(ARowId);
    return it == fSparse.end() ? nullptr : it->second;
  }

 private:
  struct TFree {
    void operator()(T** ATable) const { std::free(ATable); }
  };

  int64_t fLowest = 0;
  std::size_t fSize = 0;
  std::unique_ptr<T*[], TFree> fTable;  // null for sparse row identifiers
  std::unordered_map<int64_t, T*> fSparse;
};

}  // namespace

// The attachment ids of each message, from one pass over the join table: sorted by message with
// the join order kept, so a message's ids are found by a binary search.
class TSmsDbiOS7::TAttachmentJoins {
 public:
  void Add(int64_t AMessageId, int64_t AAttachmentId) { fRows.emplace_back(AMessageId, AAttachmentId); }
  void Seal() {
    std::stable_sort(fRows.begin(), fRows.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
  }
  template <class TOnId>
  void ForEach(int64_t AMessageId, TOnId&& AOnId) const {
    auto at = std::lower_bound(fRows.begin(), fRows.end(), AMessageId,
                               [](const auto& ARow, int64_t AId) { return ARow.first < AId; });
    for (; at != fRows.end() && at->first == AMessageId; ++at) AOnId(at->second);
  }

 private:
  std::vector<std::pair<int64_t, int64_t>> fRows;
};

// ---- TSmsChatiOS7 ----------------------------------------------------------------------------------

const std::string& TSmsMessageiOS7::Address() const {
  static const std::string kNone;
  return Handle ? Handle->Id : kNone;
}

const TSmsMessageiOS7& TSmsChatiOS7::GetMessages(int AIndex) const {
  if (AIndex < 0 || AIndex >= MessageCount()) throw std::out_of_range("Argument out of range");
  return *fMessages[static_cast<std::size_t>(AIndex)];
}

void TSmsChatiOS7::AddMessage(TSmsMessageiOS7* AMessage) {
  // A message added twice lands next to itself when sorted, where the sort drops it.
  fMessages.push_back(AMessage);
  if (!AMessage->Handle || !FirstSight(AMessage->Handle)) return;
  const std::string& address = AMessage->Address();
  if (address.empty()) return;
  // Participants (numbers and addresses) are one when they differ only in the case of A-Z.
  if (!fFoldedParticipants.insert(platform::Text::UpperCaseAscii(address)).second) return;
  fParticipants.push_back(address);
  fParticipantsSorted = false;
}

bool TSmsChatiOS7::FirstSight(const TSmsParticipantHandleiOS7* AHandle) {
  constexpr std::size_t kFew = 16;
  if (fSeenHandles.empty()) {
    if (std::find(fFewSeenHandles.begin(), fFewSeenHandles.end(), AHandle) != fFewSeenHandles.end())
      return false;
    if (fFewSeenHandles.size() < kFew) {
      fFewSeenHandles.push_back(AHandle);
      return true;
    }
    fSeenHandles.insert(fFewSeenHandles.begin(), fFewSeenHandles.end());
  }
  return fSeenHandles.insert(AHandle).second;
}

void TSmsChatiOS7::SortParticipants() const {
  if (fParticipantsSorted) return;
  // Distinct when folded, so the order is the same whatever order they came in.
  std::sort(fParticipants.begin(), fParticipants.end(), [](const std::string& A, const std::string& B) {
    return platform::Text::CompareTextIgnoreCase(A, B) < 0;
  });
  fParticipantsSorted = true;
}

const std::string& TSmsChatiOS7::GetParticipants(int AIndex) const {
  SortParticipants();
  return fParticipants.at(static_cast<std::size_t>(AIndex));
}

void TSmsChatiOS7::SortMessagesByDate() {
  const auto earlier = [](const TSmsMessageiOS7* A, const TSmsMessageiOS7* B) {
    if (A->Timestamp != B->Timestamp) return A->Timestamp < B->Timestamp;
    return A->RowId < B->RowId;
  };
  // The messages are read in date order and a chat's join rows mostly come in that order too:
  // a list already in order, each message once, is left as it is after one look.
  if (std::adjacent_find(fMessages.begin(), fMessages.end(),
                         [&](const TSmsMessageiOS7* A, const TSmsMessageiOS7* B) {
                           return !earlier(A, B);
                         }) == fMessages.end())
    return;
  std::stable_sort(fMessages.begin(), fMessages.end(), earlier);
  fMessages.erase(std::unique(fMessages.begin(), fMessages.end()), fMessages.end());
}

std::string TSmsChatiOS7::ParticipantKey() const {
  SortParticipants();
  std::string key;
  for (const auto& participant : fParticipants) {
    for (char c : participant) key.push_back(platform::Text::FoldAsciiUpper(c));
    key.push_back('\0');
  }
  return key;
}

// ---- TSmsDbiOS7 ------------------------------------------------------------------------------------

TSmsDbiOS7::TSmsDbiOS7(const std::string& AFilename, std::string ABackupFilesPath,
                       std::shared_ptr<IDebugLog> ADebugLog)
    : fBackupFilesPath(std::move(ABackupFilesPath)), fDebugLog(std::move(ADebugLog)) {
  if (!fBackupFilesPath.empty() && fBackupFilesPath.back() != '/') fBackupFilesPath += '/';
  fDatabaseFilename = AFilename;
  fDatabaseMustExist = true;
}

TDateTime TSmsDbiOS7::ConvertDateTime(int64_t AValue) const {
  return fEpoch2001 + static_cast<double>(AValue) / platform::DateTime::kSecondsPerDay;
}

TDateTime TSmsDbiOS11::ConvertDateTime(int64_t AValue) const {
  return TSmsDbiOS7::ConvertDateTime(AValue / 1000000000);
}

void TSmsDbiOS7::CombineChats(std::vector<std::unique_ptr<TSmsChatiOS7>>& AChats) {
  // The first chat of each participant set absorbs the later ones, in list order. A chat without
  // participants (a group in which only the user wrote) says nothing about whom it is with, so it
  // stays on its own.
  std::unordered_map<std::string, TSmsChatiOS7*> first;
  std::vector<std::unique_ptr<TSmsChatiOS7>> kept;
  kept.reserve(AChats.size());
  for (auto& chat : AChats) {
    if (chat->ParticipantCount() == 0) {
      kept.push_back(std::move(chat));
      continue;
    }
    auto [at, inserted] = first.emplace(chat->ParticipantKey(), chat.get());
    if (inserted) {
      kept.push_back(std::move(chat));
      continue;
    }
    for (TSmsMessageiOS7* message : chat->Messages()) at->second->AddMessage(message);
  }
  AChats = std::move(kept);
  for (auto& chat : AChats) chat->SortMessagesByDate();
}

void TSmsDbiOS7::Load(TSmsDbContent& AContent) {
  EnsureConnected();
  // Each table is read in one pass, so a database without the device's indexes costs no more
  // than one with them: no statement runs once per message or per chat.
  LoadHandles(AContent);
  TAttachmentsByRow attachments = LoadAttachments();
  const TAttachmentJoins attachmentJoins = LoadAttachmentJoins();
  const std::size_t firstMessage = AContent.Messages.size();  // where this load's messages start
  LoadMessages(AContent, attachments, attachmentJoins);
  attachments.clear();
  AContent.Chats.clear();
  LoadChats(AContent, firstMessage);
  Disconnect();
  CombineChats(AContent.Chats);
  for (const auto& chat : AContent.Chats)
    for (TSmsMessageiOS7* message : chat->Messages()) ++message->Uses;
}

void TSmsDbiOS7::LoadHandles(TSmsDbContent& AContent) {
  auto query = CreateQuery();
  query->SetSQL("SELECT ROWID, id, service FROM handle");
  query->Open();
  auto& rowId = query->FieldByName("ROWID");
  auto& id = query->FieldByName("id");
  auto& service = query->FieldByName("service");
  for (; !query->Eof(); query->Next()) {
    TSmsParticipantHandleiOS7 handle{rowId.AsInt64(), TextOf(id), TextOf(service)};
    AContent.Handles.insert_or_assign(handle.RowId, std::move(handle));
  }
}

TSmsDbiOS7::TAttachmentsByRow TSmsDbiOS7::LoadAttachments() {
  TAttachmentsByRow attachments;
  auto query = CreateQuery();
  query->SetSQL("SELECT ROWID, filename, mime_type FROM attachment");
  query->Open();
  auto& rowId = query->FieldByName("ROWID");
  auto& filename = query->FieldByName("filename");
  auto& mimeType = query->FieldByName("mime_type");
  std::optional<TBackupFolderListing> backup;  // listed at the first attachment
  for (; !query->Eof(); query->Next()) {
    auto attachment = std::make_shared<TSmsAttachmentiOS7>(
        TSmsAttachmentiOS7{rowId.AsInt64(), TextOf(filename), {}, TextOf(mimeType)});
    if (!fBackupFilesPath.empty() && !attachment->DeviceFilename.empty()) {
      if (!backup) backup.emplace(fBackupFilesPath);
      attachment->LocalFilename = FindAttachmentBy(
          attachment->DeviceFilename, [&](const std::string& AText) { return backup->Probe(AText); });
    }
    const int64_t row = attachment->RowId;
    attachments[row] = std::move(attachment);
  }
  return attachments;
}

TSmsDbiOS7::TAttachmentJoins TSmsDbiOS7::LoadAttachmentJoins() {
  TAttachmentJoins attachmentJoins;
  auto query = CreateQuery();
  query->SetSQL("SELECT message_id, attachment_id FROM message_attachment_join");
  query->Open();
  auto& messageId = query->FieldByName("message_id");
  auto& attachmentId = query->FieldByName("attachment_id");
  for (; !query->Eof(); query->Next())
    attachmentJoins.Add(FieldAsInt64(messageId, 0), FieldAsInt64(attachmentId, 0));
  attachmentJoins.Seal();
  return attachmentJoins;
}

void TSmsDbiOS7::LoadMessages(TSmsDbContent& AContent, const TAttachmentsByRow& AAttachments,
                              const TAttachmentJoins& AAttachmentJoins) {
  // Each message names its handle.
  const TRowIndex<const TSmsParticipantHandleiOS7> handles(AContent.Handles.size(), [&](auto&& AAdd) {
    for (const auto& [row, handle] : AContent.Handles) AAdd(row, &handle);
  });
  auto query = CreateQuery();
  query->SetSQL("SELECT ROWID, handle_id, date, text, is_from_me FROM message ORDER BY date");
  query->Open();
  auto& rowId = query->FieldByName("ROWID");
  auto& handleId = query->FieldByName("handle_id");
  auto& date = query->FieldByName("date");
  auto& text = query->FieldByName("text");
  auto& isFromMe = query->FieldByName("is_from_me");
  bool missingLogged = false;
  platform::DateTime::TUtcToLocalConverter toLocal;
  for (; !query->Eof(); query->Next()) {
    TSmsMessageiOS7& message = AContent.Messages.emplace_back();
    message.RowId = rowId.AsInt64();
    message.MessageText = WithoutAttachmentMarks(text.AsStringView());
    if (!handleId.IsNull()) {
      message.HandleRowId = handleId.AsInt64();
      message.Handle = handles.Find(message.HandleRowId);
    }
    if (!date.IsNull()) message.Timestamp = toLocal.Convert(ConvertDateTime(date.AsInt64()));
    message.IsFromMe = !isFromMe.IsNull() && isFromMe.AsInt64() != 0;
    AAttachmentJoins.ForEach(message.RowId, [&](int64_t AAttachmentId) {
      const auto attachment = AAttachments.find(AAttachmentId);
      if (attachment == AAttachments.end()) {
        // One damaged join row must not cost every conversation.
        if (!missingLogged && fDebugLog)
          fDebugLog->WriteLine("Messages: a message names an attachment the database does not hold; skipped");
        missingLogged = true;
        return;
      }
      message.Attachments.push_back(attachment->second);
    });
    // The user's own messages to a group carry no handle; received ones without a handle go.
    const bool hasSender = message.HandleRowId > 0 || message.IsFromMe;
    if (message.RowId <= 0 || !hasSender ||
        (message.MessageText.View().empty() && message.Attachments.empty()))
      AContent.Messages.pop_back();
  }
}

void TSmsDbiOS7::LoadChats(TSmsDbContent& AContent, std::size_t AFirstMessage) {
  std::vector<std::unique_ptr<TSmsChatiOS7>> chats;
  {
    std::unordered_set<int64_t> rowIds;
    auto query = CreateQuery();
    query->SetSQL("SELECT ROWID, chat_identifier FROM chat");
    query->Open();
    auto& rowId = query->FieldByName("ROWID");
    auto& identifier = query->FieldByName("chat_identifier");
    for (; !query->Eof(); query->Next()) {
      auto chat = std::make_unique<TSmsChatiOS7>(rowId.AsInt64(), TextOf(identifier), &AContent.Arena);
      // A row id seen twice (a damaged table) keeps its first chat.
      if (rowIds.insert(chat->RowId()).second) chats.push_back(std::move(chat));
    }
  }
  AddChatMessages(AContent, AFirstMessage, chats);
  for (auto& chat : chats) {
    if (chat->MessageCount() == 0) continue;
    chat->SortMessagesByDate();
    AContent.Chats.push_back(std::move(chat));
  }
}

void TSmsDbiOS7::AddChatMessages(TSmsDbContent& AContent, std::size_t AFirstMessage,
                                 const std::vector<std::unique_ptr<TSmsChatiOS7>>& AChats) {
  // The loaded messages of this read; a later one with the same row identifier wins.
  const TRowIndex<TSmsMessageiOS7> messages(AContent.Messages.size() - AFirstMessage, [&](auto&& AAdd) {
    for (std::size_t i = AFirstMessage; i < AContent.Messages.size(); ++i)
      AAdd(AContent.Messages[i].RowId, &AContent.Messages[i]);
  });
  // The join names a chat on each row, mostly in message order, so the chat changes often.
  const TRowIndex<TSmsChatiOS7> chatIndex(AChats.size(), [&](auto&& AAdd) {
    for (const auto& chat : AChats) AAdd(chat->RowId(), chat.get());
  });
  auto query = CreateQuery();
  query->SetSQL("SELECT chat_id, message_id FROM chat_message_join");
  query->Open();
  auto& chatId = query->FieldByName("chat_id");
  auto& messageId = query->FieldByName("message_id");
  TSmsChatiOS7* chat = nullptr;
  int64_t chatRowId = 0;
  for (; !query->Eof(); query->Next()) {
    const int64_t row = FieldAsInt64(chatId, 0);
    if (!chat || row != chatRowId) {
      chat = chatIndex.Find(row);
      chatRowId = row;
      if (!chat) continue;
    }
    if (TSmsMessageiOS7* message = messages.Find(FieldAsInt64(messageId, 0))) chat->AddMessage(message);
  }
}

// ---- TSMSLoader -------------------------------------------------------------------------------------

void TSMSLoader::Load(const std::string& ADatabaseFilename, const std::string& AAttachmentsFolder,
                      ILyProgress& AProgress,
                      const std::function<std::string(const std::string&)>& AResolve) {
  AProgress.SetProgressIndeterminate();
  AProgress.SetCurrentTask("Loading database");
  AProgress.SetCurrentItem("");
  {
    TSmsDbContent content;
    if (!ADatabaseFilename.empty() && SafeFileExists(ADatabaseFilename)) {
      std::unique_ptr<TSmsDbiOS7> reader;
      if (fVersionMajor <= 10)
        reader = std::make_unique<TSmsDbiOS7>(ADatabaseFilename, AAttachmentsFolder, fDebugLog);
      else
        reader = std::make_unique<TSmsDbiOS11>(ADatabaseFilename, AAttachmentsFolder, fDebugLog);
      reader->Load(content);
    }
    LoadLyDevice(content, AResolve);
  }
  // Indexed here, on the loader's thread, not at the first keystroke in the search box; once the
  // read's records are given back, so the indexes are built in memory the system has just had
  // back instead of in fresh pages, which cost far more to fault in.
  fDevice->GetChatDatabase()->Chats()->BuildWordIndexes();
}

void TSMSLoader::LoadLyDevice(TSmsDbContent& AContent,
                              const std::function<std::string(const std::string&)>& AResolve) {
  TLyChatDatabase* database = fDevice->GetChatDatabase();
  auto* participants = database->Participants();
  // Our own map: the participant list re-indexes after every Add.
  std::unordered_map<int64_t, TLyChatParticipant*> byHandle;
  for (TLyChatParticipant* participant : *participants) byHandle[participant->Id()] = participant;
  // The words of each text that several conversations hold: one copy of the text and one
  // breaking of it into words serve them all (a long text in thousands of conversations once
  // took gigabytes).
  std::unordered_map<const TSmsMessageiOS7*, std::shared_ptr<const TLyDataWordSet>> sharedWords;

  for (const auto& record : AContent.Chats) {
    auto chat = std::make_unique<TLyChat>(record->RowId(), std::string());
    TLyChatMessageList* list = chat->Messages();
    const auto& sources = record->Messages();
    list->Reserve(sources.size());
    auto editor = list->BeginUpdate();
    try {
      for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i + kFetchAhead < sources.size()) FetchMessage(sources[i + kFetchAhead]);
        TSmsMessageiOS7* source = sources[i];
        auto message = std::make_unique<TLyChatMessage>(source->RowId);
        // The last conversation that holds the message takes its text over; others share it.
        const auto shared = sharedWords.find(source);
        if (source->Uses > 1 && !source->MessageText.View().empty()) {
          --source->Uses;
          std::shared_ptr<const TLyDataWordSet>& words =
              shared != sharedWords.end() ? shared->second : sharedWords[source];
          if (!words) words = std::make_shared<const TLyDataWordSet>(source->MessageText.View());
          message->SetSharedText(source->MessageText.Share(), words);
        } else if (shared != sharedWords.end()) {
          message->SetSharedText(std::move(source->MessageText), std::move(shared->second));
          sharedWords.erase(shared);
        } else {
          message->SetText(std::move(source->MessageText));
        }
        message->SetTimestamp(source->Timestamp);
        message->SetIsFromMe(source->IsFromMe);
        if (source->HandleRowId > 0) {
          TLyChatParticipant*& participant = byHandle[source->HandleRowId];
          if (!participant) {
            auto made = std::make_unique<TLyChatParticipant>(source->HandleRowId);
            made->SetRemoteId(source->Address());
            participant = made.get();
            participants->Add(std::move(made));
          }
          message->SetParticipant(participant);
        }
        for (const auto& shared : source->Attachments) {
          const TSmsAttachmentiOS7& attachment = *shared;
          std::string local = attachment.LocalFilename;
          if (!local.empty() && AResolve) local = AResolve(local);
          if (local.empty() || !SafeFileExists(local)) continue;
          auto item = std::make_unique<TLyChatMessageAttachment>(attachment.RowId);
          item->SetDeviceFilename(attachment.DeviceFilename);
          item->SetLocalFilename(local);
          const std::string_view noPath = ExtractPathName(attachment.DeviceFilename);
          item->SetDeviceFilenameNoPath(std::string(noPath));
          item->SetFileExt(std::string(ExtractPathExt(noPath)));
          message->AddAttachment(std::move(item));
        }
        editor->Add(std::move(message));
      }
    } catch (...) {
      list->EndUpdate();
      throw;
    }
    list->EndUpdate();
    database->Chats()->Add(std::move(chat));
  }
}

// ---- TlibimobiledeviceChatDatabaseLoader --------------------------------------------------------------

void TlibimobiledeviceChatDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  TLyProgressPlacebo placebo;
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  TSMSLoader loader(fLyDevice, fDevice->GetProductVersionMajor(), fDebugLog);
  LoadFromDeviceBackup(*fLyDevice, *fDevice, progress, {kSmsDb},
                       [&](const std::vector<std::string>& ACopies) {
                         TBackupFileResolver resolver(*fDevice, "sms", fDebugLog);
                         loader.Load(ACopies[0], fDevice->GetBackupPath(), progress,
                                     [&](const std::string& AFile) { return resolver.Resolve(AFile); });
                       });
}
