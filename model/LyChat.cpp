#include "model/LyChat.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "model/ListErrors.h"
#include "platform/TextUtils.h"

// --- TLyChatMessage ---

TLyChatMessageAttachment* TLyChatMessage::GetAttachment(int AIndex) const {
  if (AIndex < 0 || AIndex >= AttachmentCount()) throw EArgumentOutOfRangeException();
  return fExtras->Attachments[static_cast<std::size_t>(AIndex)];
}

void TLyChatMessage::AddAttachment(std::unique_ptr<TLyChatMessageAttachment> AAttachment) {
  if (!AAttachment) throw std::invalid_argument("No attachment to add");
  Extras().Attachments.Add(std::move(AAttachment));
}

// --- TLyChatListIndexer ---

void TLyChatListIndexer::GetValuesToIndex(const std::vector<TLyChatMessage*>& AItems,
                                          TLyDataIndexTextList<TLyChatMessage>& AStrings) {
  // The texts lie in the order the messages were read, not by conversation, so each is a cache
  // miss: the next few are asked for early, so their misses overlap instead of coming one after
  // another.
  constexpr std::size_t kFetchAhead = 8;
  for (std::size_t i = 0; i < AItems.size(); ++i) {
    if (i + kFetchAhead < AItems.size()) __builtin_prefetch(AItems[i + kFetchAhead]->Text().data());
    TLyChatMessage* message = AItems[i];
    if (message->TextWords())
      AStrings.AddWords(message->TextWords(), message);
    else
      AStrings.Add(message->Text(), message);
  }
}

// --- TLyChatMessageList ---

// A message's identifier is its database row, distinct within a conversation, and messages are
// rarely looked up by it: no hash node per message until the first lookup.
TLyChatMessageList::TLyChatMessageList()
    : TLySearchableDataList<TLyChatMessage>(std::make_unique<TLyChatListIndexer>(),
                                            std::make_unique<TLyDataSearcher<TLyChatMessage>>(),
                                            TLyIdLookup::OnDemand) {}

// --- TLyChat ---

bool TLyChat::HasAttachments() const {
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
  const std::string_view text = platform::Text::Trim(AText);
  {
    std::lock_guard lock(fFilterSync);
    if (text == fFilter) return;
    fFilter.assign(text);
    ApplyFilterToConversations();
  }
  fOnFilterApplied.Invoke(this);
}

template <class TWork>
void TLyChatList::ForEachConversation(std::size_t AMessages, TWork AWork) {
  // Indexing a large message store means reading every message once. The conversations are
  // independent, so that is shared among a few threads when there is much to read; searching
  // built indexes is quicker than starting them.
  constexpr std::size_t kMessagesPerThread = 25000;
  constexpr int kBlock = 16;  // conversations taken at a time
  const unsigned threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8u,
                             AMessages / kMessagesPerThread, static_cast<std::size_t>(GetCount() / kBlock)});
  if (threads < 2) {
    for (TLyChat* chat : *this) AWork(*chat);
    return;
  }
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorSync;
  const int count = GetCount();
  auto work = [&] {
    try {
      for (;;) {
        const int first = next.fetch_add(kBlock);
        if (first >= count || failed) return;
        for (int i = first; i < std::min(count, first + kBlock); ++i) AWork(*GetItems(i));
      }
    } catch (...) {
      std::lock_guard lock(errorSync);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  try {
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work);
  } catch (...) {
    // No thread to be had: this one does the rest.
  }
  work();
  for (std::thread& worker : workers) worker.join();
  if (error) std::rethrow_exception(error);
}

std::size_t TLyChatList::StaleMessages() const {
  std::size_t messages = 0;
  for (TLyChat* chat : *this)
    if (chat->Messages()->WordIndexStale()) messages += chat->Messages()->AllItems().size();
  return messages;
}

void TLyChatList::ApplyFilterToConversations() {
  // Only a filter with text builds stale indexes; the threads pay off only for those.
  const std::size_t messages = platform::Text::IsBlank(fFilter) ? 0 : StaleMessages();
  ForEachConversation(messages, [this](TLyChat& AChat) { AChat.Messages()->SetFilter(fFilter); });
}

void TLyChatList::BuildWordIndexes() {
  std::lock_guard lock(fFilterSync);
  ForEachConversation(StaleMessages(), [](TLyChat& AChat) { AChat.Messages()->BuildWordIndex(); });
}

TLyChat* TLyChatList::Add(std::unique_ptr<TLyChat> AItem) {
  if (!AItem) throw std::invalid_argument("No conversation to add");
  std::lock_guard lock(fFilterSync);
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
