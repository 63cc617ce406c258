/*
 * Holds chat messages with their attachments, a message list indexed by message text for
 * searching, and a chat list that gives one trimmed filter text to every chat's messages. The chat
 * list's mutex guards the filter and is held while chats are added, cleared or re-filtered. So a
 * chat added during SetFilter either joins the list before the loop reaches it or takes the new
 * filter itself. The database creates the participant and chat lists and frees them only after
 * cancelling and waiting for any load.
 */
#include "model/UnitCode_LyChat.h"

#include <stdexcept>
#include <utility>

#include "model/ListErrors.h"

// --- TLyChatMessage ---

TLyChatMessageAttachment* TLyChatMessage::GetAttachment(int AIndex) const {
  if (AIndex < 0 || AIndex >= fAttachments.Count()) throw EArgumentOutOfRangeException();
  return fAttachments[static_cast<std::size_t>(AIndex)];
}

void TLyChatMessage::AddAttachment(std::unique_ptr<TLyChatMessageAttachment> AAttachment) {
  if (!AAttachment) throw std::invalid_argument("No attachment to add");
  fAttachments.Add(std::move(AAttachment));
}

// --- TLyChatListIndexer ---

void TLyChatListIndexer::GetValuesToIndex(const std::vector<TLyChatMessage*>& AItems,
                                          TLyDataIndexTextList<TLyChatMessage>& AStrings) {
  for (TLyChatMessage* message : AItems) AStrings.Add(message->Text(), message);
}

// --- TLyChatMessageList ---

TLyChatMessageList::TLyChatMessageList()
    : TLySearchableDataList<TLyChatMessage>(std::make_unique<TLyChatListIndexer>(),
                                            std::make_unique<TLyDataSearcher<TLyChatMessage>>()) {}

// --- TLyChat ---

bool TLyChat::HasAttachments() const {
  // Scans FilteredItems rather than every message, so the answer follows the chat list's current
  // filter.
  for (const TLyChatMessage* message : fMessages->FilteredItems())
    if (message->AttachmentCount() > 0) return true;
  return false;
}

// --- TLyChatList ---

std::string TLyChatList::Filter() const {
  std::lock_guard lock(fFilterSync);
  return fFilter;
}

void TLyChatList::SetFilter(std::string_view AText) {
  const std::string_view text = TLyDataBaseSearchSupport::TrimText(AText);
  {
    std::lock_guard lock(fFilterSync);
    // Compared after TrimText, so two texts that trim alike count as unchanged: no chat is
    // re-filtered and no event is raised.
    if (text == fFilter) return;
    fFilter.assign(text);
    for (TLyChat* chat : *this) chat->Messages()->SetFilter(fFilter);
  }
  // Raised after the lock is released, so handlers run without holding fFilterSync.
  fOnFilterApplied.Invoke(this);
}

TLyChat* TLyChatList::Add(std::unique_ptr<TLyChat> AItem) {
  if (!AItem) throw std::invalid_argument("No conversation to add");
  std::lock_guard lock(fFilterSync);
  // The filter is set under the lock and before the chat joins the list, so it never misses a
  // SetFilter that runs in between.
  AItem->Messages()->SetFilter(fFilter);
  return TLyIdentifiableNamedEntityList<TLyChat>::Add(std::move(AItem));
}

void TLyChatList::Clear() {
  std::lock_guard lock(fFilterSync);
  TLyIdentifiableNamedEntityList<TLyChat>::Clear();
}

// --- TLyChatDatabase ---

TLyChatDatabase::TLyChatDatabase(std::shared_ptr<IDebugLog> ADebugLog,
                                 TLyDeviceLoadThreadManager* ALoadThreadManager,
                                 std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory)
    : TLyDeviceDatabase(std::move(ADebugLog), ALoadThreadManager, std::move(ALoaderFactory)) {
  fParticipants = std::make_unique<TLyIdentifiableNamedEntityList<TLyChatParticipant>>();
  fChats = std::make_unique<TLyChatList>();
}

TLyChatDatabase::~TLyChatDatabase() {
  // No loader may be filling the lists while they go.
  CancelAndWaitForLoad();
  fChats.reset();
  fParticipants.reset();
}

void TLyChatDatabase::ClearContent() {
  fChats->Clear();
  fParticipants->Clear();
}
