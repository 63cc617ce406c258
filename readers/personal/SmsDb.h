#pragma once
// The iOS message database (sms.db, kept in the device backup): handles, attachments, messages
// and chats read into plain records, chats with the same participants combined, then turned into
// the device's conversations. Attachment files are found in the backup folder under the ids the
// backup stores them by (taken out and decrypted first when the backup is encrypted).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "device/IiOSBackupDevice.h"
#include "foundation/BlockPool.h"
#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDeviceLoader.h"
#include "platform/DateTimeUtils.h"
#include "platform/MemoryBlocks.h"
#include "readers/SqlLiteDb.h"
#include "readers/personal/BackupContentLoad.h"

class TLyDevice;

struct TSmsParticipantHandleiOS7 {
  int64_t RowId = 0;
  std::string Id;
  std::string Service;
};

struct TSmsAttachmentiOS7 {
  int64_t RowId = 0;
  std::string DeviceFilename;
  std::string LocalFilename;  // "" when the backup has no such file
  std::string MimeType;
};

// A message's attachments, read like a vector of them: storage is made at the first, as most
// messages have none and a read holds hundreds of thousands of messages.
class TSmsMessageAttachments {
 public:
  using TItem = std::shared_ptr<const TSmsAttachmentiOS7>;
  using const_iterator = std::vector<TItem>::const_iterator;

  std::size_t size() const { return fItems ? fItems->size() : 0; }
  bool empty() const { return size() == 0; }
  const TItem& operator[](std::size_t AIndex) const { return (*fItems)[AIndex]; }
  const_iterator begin() const { return fItems ? fItems->cbegin() : const_iterator(); }
  const_iterator end() const { return fItems ? fItems->cend() : const_iterator(); }
  void push_back(TItem AItem) {
    if (!fItems) fItems = std::make_unique<std::vector<TItem>>();
    fItems->push_back(std::move(AItem));
  }

 private:
  std::unique_ptr<std::vector<TItem>> fItems;
};

struct TSmsMessageiOS7 {
  // A message without a date keeps this (1 January of the year 100), which sorts first.
  static constexpr TDateTime kNoDate = -657434.0;

  int64_t RowId = 0;
  int64_t HandleRowId = 0;  // 0 when the message has none
  // The handle row of HandleRowId, held by the read's handle store; null when the table lacks it.
  const TSmsParticipantHandleiOS7* Handle = nullptr;
  // In the block pool, where the model's message takes it over (foundation/BlockPool.h).
  TLyPooledText MessageText;
  // Shared with every other message that names the same attachment row.
  TSmsMessageAttachments Attachments;
  TDateTime Timestamp = kNoDate;
  // How many conversations hold the message: the last one to be built takes its text over.
  uint32_t Uses = 0;
  bool IsFromMe = false;

  // The handle's address, "" without one.
  const std::string& Address() const;
};

// One conversation as read: its messages and the distinct addresses of their senders.
class TSmsChatiOS7 {
 public:
  // AMemory holds the list of messages (a read's arena).
  TSmsChatiOS7(int64_t ARowId, std::string AChatIdentifier,
               std::pmr::memory_resource* AMemory = std::pmr::get_default_resource())
      : fRowId(ARowId), fChatIdentifier(std::move(AChatIdentifier)), fMessages(AMemory) {}

  int64_t RowId() const { return fRowId; }
  const std::string& ChatIdentifier() const { return fChatIdentifier; }
  int MessageCount() const { return static_cast<int>(fMessages.size()); }
  // Raises for an index past the end.
  const TSmsMessageiOS7& GetMessages(int AIndex) const;
  const std::pmr::vector<TSmsMessageiOS7*>& Messages() const { return fMessages; }
  int ParticipantCount() const { return static_cast<int>(fParticipants.size()); }
  const std::string& GetParticipants(int AIndex) const;

  // Adds the message and its non-empty handle address to the participants, which stay sorted
  // and distinct with A-Z folded. A message added twice is held once after SortMessagesByDate.
  void AddMessage(TSmsMessageiOS7* AMessage);
  // Oldest first, equal times by row id, each message once.
  void SortMessagesByDate();
  // The participants as one text, A-Z folded: equal for chats with the same participants.
  std::string ParticipantKey() const;

 private:
  int64_t fRowId;
  std::string fChatIdentifier;
  std::pmr::vector<TSmsMessageiOS7*> fMessages;  // owned by the read's message store
  // In the order added until first read, then sorted: sorting once costs less than keeping the
  // list sorted at every add when a chat has many senders.
  mutable std::vector<std::string> fParticipants;
  mutable bool fParticipantsSorted = true;
  std::unordered_set<std::string> fFoldedParticipants;  // the participants, A-Z folded
  // The handles whose address is already among the participants: a chat's messages come from a
  // few handles, and a known one is settled without reading its address. The first few are
  // looked through in a short list; a chat with more senders keeps them all in a set.
  std::vector<const TSmsParticipantHandleiOS7*> fFewSeenHandles;
  std::unordered_set<const TSmsParticipantHandleiOS7*> fSeenHandles;

  // Whether AHandle is seen for the first time; it counts as seen from then on.
  bool FirstSight(const TSmsParticipantHandleiOS7* AHandle);
  void SortParticipants() const;
};

// What one read produced: the handles and messages (owned here, never moved once added) and the
// conversations over them.
struct TSmsDbContent {
  // The message records and the conversations' lists of them: taken from large blocks as the
  // read goes, given back at once when the content goes. A read holds hundreds of thousands of
  // messages, and one heap allocation for each was most of its time on a fresh heap.
  std::pmr::monotonic_buffer_resource Arena{std::size_t{1} << 21, platform::Memory::BlockResource()};
  std::unordered_map<int64_t, TSmsParticipantHandleiOS7> Handles;
  std::pmr::deque<TSmsMessageiOS7> Messages{&Arena};
  std::vector<std::unique_ptr<TSmsChatiOS7>> Chats;
};

class TSmsDbiOS7 : public TSqlLiteDb {
 public:
  TSmsDbiOS7(const std::string& AFilename, std::string ABackupFilesPath,
             std::shared_ptr<IDebugLog> ADebugLog);
  virtual TDateTime ConvertDateTime(int64_t AValue) const;
  void Load(TSmsDbContent& AContent);

  // Chats with the same participants become one: the first absorbs the later ones. Chats without
  // participants are never combined.
  static void CombineChats(std::vector<std::unique_ptr<TSmsChatiOS7>>& AChats);

 private:
  using TAttachmentsByRow = std::unordered_map<int64_t, std::shared_ptr<const TSmsAttachmentiOS7>>;
  class TAttachmentJoins;

  // The steps of Load, one table each; chats come after the messages they hold.
  void LoadHandles(TSmsDbContent& AContent);
  TAttachmentsByRow LoadAttachments();
  TAttachmentJoins LoadAttachmentJoins();
  void LoadMessages(TSmsDbContent& AContent, const TAttachmentsByRow& AAttachments,
                    const TAttachmentJoins& AAttachmentJoins);
  // The chats that hold any of the messages loaded from AFirstMessage on.
  void LoadChats(TSmsDbContent& AContent, std::size_t AFirstMessage);
  void AddChatMessages(TSmsDbContent& AContent, std::size_t AFirstMessage,
                       const std::vector<std::unique_ptr<TSmsChatiOS7>>& AChats);

  std::string fBackupFilesPath;
  std::shared_ptr<IDebugLog> fDebugLog;
};

// Dates in nanoseconds.
class TSmsDbiOS11 : public TSmsDbiOS7 {
 public:
  using TSmsDbiOS7::TSmsDbiOS7;
  TDateTime ConvertDateTime(int64_t AValue) const override;
};

class TSMSLoader {
 public:
  TSMSLoader(TLyDevice* ADevice, int32_t AVersionMajor, std::shared_ptr<IDebugLog> ADebugLog)
      : fDevice(ADevice), fVersionMajor(AVersionMajor), fDebugLog(std::move(ADebugLog)) {}
  // AResolve, when given, turns an attachment's backup file into the file the model points at
  // (a decrypted copy for an encrypted backup); "" leaves the attachment out.
  void Load(const std::string& ADatabaseFilename, const std::string& AAttachmentsFolder,
            ILyProgress& AProgress, const std::function<std::string(const std::string&)>& AResolve = {});

 private:
  void LoadLyDevice(TSmsDbContent& AContent, const std::function<std::string(const std::string&)>& AResolve);

  TLyDevice* fDevice;
  int32_t fVersionMajor;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TlibimobiledeviceChatDatabaseLoader : public TiOSBackupDatabaseLoader {
 public:
  using TiOSBackupDatabaseLoader::TiOSBackupDatabaseLoader;
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;
};

class TlibimobiledeviceChatDatabaseLoaderFactory final
    : public TiOSBackupDatabaseLoaderFactory<TlibimobiledeviceChatDatabaseLoader> {
 public:
  using TiOSBackupDatabaseLoaderFactory::TiOSBackupDatabaseLoaderFactory;
};
