#pragma once
// The message conversations of one device in memory: conversations, their messages in time
// order, the participants and the attached files, held by the chat database. Search works per
// conversation: one filter text, set on the chat list, narrows the messages of every
// conversation at once.
//
// Ids are the row ids of the device's message database, unique only within one kind of thing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/BlockPool.h"
#include "foundation/MultiCastEvents.h"
#include "model/LyDataSearch.h"
#include "model/LyDeviceDatabase.h"
#include "model/LyIdentifiableNamedEntity.h"
#include "model/LyIdentifiableNamedEntityList.h"
#include "model/ObjectList.h"
#include "platform/DateTimeUtils.h"

// One address that took part in conversations; one per handle row of the device.
class TLyChatParticipant : public TLyIdentifiableNamedEntity {
 public:
  explicit TLyChatParticipant(int64_t AId) : TLyIdentifiableNamedEntity(AId, std::string()) {}

  // The handle's address text as the device stores it.
  const std::string& RemoteId() const { return fRemoteId; }
  void SetRemoteId(std::string AValue) { fRemoteId = std::move(AValue); }

 private:
  std::string fRemoteId;
};

// One file attached to a message.
class TLyChatMessageAttachment : public TLyIdentifiableNamedEntity {
 public:
  explicit TLyChatMessageAttachment(int64_t AId) : TLyIdentifiableNamedEntity(AId, std::string()) {}

  // The path the device's message database stores.
  const std::string& DeviceFilename() const { return fDeviceFilename; }
  // DeviceFilename after its last "/".
  const std::string& DeviceFilenameNoPath() const { return fDeviceFilenameNoPath; }
  // The file inside the local device backup.
  const std::string& LocalFilename() const { return fLocalFilename; }
  // The extension of DeviceFilenameNoPath with its dot; empty when it has none.
  const std::string& FileExt() const { return fFileExt; }
  void SetDeviceFilename(std::string AValue) { fDeviceFilename = std::move(AValue); }
  void SetDeviceFilenameNoPath(std::string AValue) { fDeviceFilenameNoPath = std::move(AValue); }
  void SetLocalFilename(std::string AValue) { fLocalFilename = std::move(AValue); }
  void SetFileExt(std::string AValue) { fFileExt = std::move(AValue); }

 private:
  std::string fDeviceFilename;
  std::string fDeviceFilenameNoPath;
  std::string fLocalFilename;
  std::string fFileExt;
};

// One message. A store holds hundreds of thousands of them, so messages and their texts live in
// the block pool (foundation/BlockPool.h) rather than in one heap allocation each; they are made,
// owned and freed as any other object (std::make_unique, std::unique_ptr, delete).
class TLyChatMessage : public TLyIdentifiableNamedEntity {
 public:
  explicit TLyChatMessage(int64_t AId) : TLyIdentifiableNamedEntity(AId, std::string()) {}

  static void* operator new(std::size_t ASize) {
    return TLyBlockPool::Allocate(ASize, alignof(TLyChatMessage));
  }
  static void operator delete(void* APointer, std::size_t ASize) noexcept {
    TLyBlockPool::Free(APointer, ASize);
  }

  // Empty for a message that only carries attachments.
  std::string_view Text() const { return fText.View(); }
  void SetText(std::string_view AValue) { SetText(TLyPooledText(AValue)); }
  void SetText(TLyPooledText AValue) {
    fText = std::move(AValue);
    if (fExtras) fExtras->TextWords.reset();
  }
  // A text other messages hold too (one message in several conversations), with its words: each
  // conversation's word index refers to them instead of breaking the text again.
  void SetSharedText(TLyPooledText AValue, std::shared_ptr<const TLyDataWordSet> AWords) {
    if (AWords) Extras();  // made before anything changes
    fText = std::move(AValue);
    if (fExtras) fExtras->TextWords = std::move(AWords);
  }
  // The words of a shared text; null for a text of the message's own.
  const std::shared_ptr<const TLyDataWordSet>& TextWords() const {
    static const std::shared_ptr<const TLyDataWordSet> kNone;
    return fExtras ? fExtras->TextWords : kNone;
  }
  // The participant of the message's handle, sent or received; the chat database owns it.
  TLyChatParticipant* Participant() const { return fParticipant; }
  void SetParticipant(TLyChatParticipant* AValue) { fParticipant = AValue; }
  TDateTime Timestamp() const { return fTimestamp; }
  void SetTimestamp(TDateTime AValue) { fTimestamp = AValue; }
  // Sent from the device.
  bool IsFromMe() const { return fIsFromMe; }
  void SetIsFromMe(bool AValue) { fIsFromMe = AValue; }

  // In the order they were added.
  int AttachmentCount() const { return fExtras ? fExtras->Attachments.Count() : 0; }
  // EArgumentOutOfRangeException when AIndex is not below AttachmentCount.
  TLyChatMessageAttachment* GetAttachment(int AIndex) const;
  // Appends; the message owns the attachment from then on.
  void AddAttachment(std::unique_ptr<TLyChatMessageAttachment> AAttachment);

 private:
  // What few messages have, made at the first need: a store holds hundreds of thousands of
  // messages, and every byte of each is memory the load must fault in.
  struct TExtras {
    TLyObjectList<TLyChatMessageAttachment> Attachments;
    std::shared_ptr<const TLyDataWordSet> TextWords;
  };
  TExtras& Extras() {
    if (!fExtras) fExtras = std::make_unique<TExtras>();
    return *fExtras;
  }

  std::unique_ptr<TExtras> fExtras;
  TLyPooledText fText;
  TLyChatParticipant* fParticipant = nullptr;
  TDateTime fTimestamp = 0;
  bool fIsFromMe = false;
};

// Only the message text is searchable.
class TLyChatListIndexer : public TLyDataIndexer<TLyChatMessage> {
 public:
  void GetValuesToIndex(const std::vector<TLyChatMessage*>& AItems,
                        TLyDataIndexTextList<TLyChatMessage>& AStrings) override;
};

// The messages of one conversation. It does not re-sort after filtering: the view keeps the
// order in which the reader added the messages (oldest first).
class TLyChatMessageList : public TLySearchableDataList<TLyChatMessage> {
 public:
  TLyChatMessageList();
};

// One conversation.
class TLyChat : public TLyIdentifiableNamedEntity {
 public:
  TLyChat(int64_t AId, std::string AName)
      : TLyIdentifiableNamedEntity(AId, std::move(AName)),
        fMessages(std::make_unique<TLyChatMessageList>()) {}

  // Owns the messages.
  TLyChatMessageList* Messages() const { return fMessages.get(); }
  // Whether a message that passes the current filter has an attachment.
  bool HasAttachments() const;

 private:
  std::unique_ptr<TLyChatMessageList> fMessages;
};

// The device's conversations, with the one filter text that all of them share.
//
// A conversation added to the list takes on the list's filter at once, so after a reload what
// is shown agrees with the search box. The filter is guarded by a lock of its own, because a
// loader thread adds conversations while the main thread may set the filter.
class TLyChatList : public TLyIdentifiableNamedEntityList<TLyChat> {
 public:
  // The current search text, trimmed.
  std::string Filter() const;
  // Trims the text; when it differs from Filter (case-sensitive), stores it, hands it to every
  // conversation's messages (each re-applies only when its own filter differs other than in
  // letter case) and raises OnFilterApplied on the calling thread. A large store's
  // conversations are filtered on a few threads at once, so their own OnFilterApplied may come
  // on any of them; SetFilter returns when all are done.
  void SetFilter(std::string_view AText);
  // Raised, with the list as sender, on the thread that set the filter.
  TMultiCastEvent<>& OnFilterApplied() { return fOnFilterApplied; }

  // Appends the conversation after handing it the current filter and returns it; the list owns
  // it from then on.
  TLyChat* Add(std::unique_ptr<TLyChat> AItem);
  // Empties the list, freeing the conversations; the filter stays.
  void Clear();
  // Builds the word index of every conversation whose messages changed since its last one, on a
  // few threads for a large store. A loader calls it on its thread once the conversations are
  // in, so the first search does not index half a million messages on the main thread.
  void BuildWordIndexes();

 private:
  void ApplyFilterToConversations();
  // Calls AWork for every conversation: on a few threads at once when AMessages (the messages
  // the work reads) is large, else on this one. The first error is rethrown once all are done.
  template <class TWork>
  void ForEachConversation(std::size_t AMessages, TWork AWork);
  // The messages of the conversations whose word index is stale.
  std::size_t StaleMessages() const;

  mutable std::recursive_mutex fFilterSync;  // guards fFilter and the hand-over of it
  std::string fFilter;
  TMultiCastEvent<> fOnFilterApplied;
};

class TLyChatDatabase : public TLyDeviceDatabase {
 public:
  TLyChatDatabase(std::shared_ptr<IDebugLog> ADebugLog, TLyDeviceLoadThreadManager* ALoadThreadManager,
                  std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory);
  ~TLyChatDatabase() override;

  // Owns the conversations.
  TLyChatList* Chats() const { return fChats.get(); }
  // Owns the participants of all conversations; messages point at them.
  TLyIdentifiableNamedEntityList<TLyChatParticipant>* Participants() const { return fParticipants.get(); }

 protected:
  // The conversations first, then the participants their messages point at.
  void ClearContent() override;

 private:
  std::unique_ptr<TLyIdentifiableNamedEntityList<TLyChatParticipant>> fParticipants;
  std::unique_ptr<TLyChatList> fChats;
};
