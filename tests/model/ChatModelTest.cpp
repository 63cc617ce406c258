#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallbackLoader.h"
#include "model/ListErrors.h"
#include "model/LyChat.h"
#include "platform/TextUtils.h"
#include "support/TestDoubles.h"

namespace {

// Counts how many attachments (or participants) are alive, so tests see what Clear frees.
std::atomic<int> gLiveAttachments{0};
std::atomic<int> gLiveParticipants{0};

class TCountedAttachment : public TLyChatMessageAttachment {
 public:
  explicit TCountedAttachment(int64_t AId) : TLyChatMessageAttachment(AId) { ++gLiveAttachments; }
  ~TCountedAttachment() override { --gLiveAttachments; }
};

class TCountedParticipant : public TLyChatParticipant {
 public:
  explicit TCountedParticipant(int64_t AId) : TLyChatParticipant(AId) { ++gLiveParticipants; }
  ~TCountedParticipant() override { --gLiveParticipants; }
};

struct TMessageSpec {
  int64_t Id;
  std::string Text;
  int Attachments = 0;
};

// A conversation filled in one batch, as the messages reader does.
std::unique_ptr<TLyChat> MakeChat(int64_t AId, const std::vector<TMessageSpec>& AMessages,
                                  TLyChatParticipant* AParticipant = nullptr) {
  auto chat = std::make_unique<TLyChat>(AId, "");
  TLyChatMessageList* messages = chat->Messages();
  auto editor = messages->BeginUpdate();
  for (const TMessageSpec& spec : AMessages) {
    auto message = std::make_unique<TLyChatMessage>(spec.Id);
    message->SetText(spec.Text);
    message->SetParticipant(AParticipant);
    for (int i = 0; i < spec.Attachments; ++i)
      message->AddAttachment(std::make_unique<TCountedAttachment>(spec.Id * 100 + i));
    editor->Add(std::move(message));
  }
  messages->EndUpdate();
  return chat;
}

std::vector<int64_t> ViewIds(const TLyChat& AChat) {
  std::vector<int64_t> ids;
  for (const TLyChatMessage* message : AChat.Messages()->FilteredItems()) ids.push_back(message->Id());
  return ids;
}

}  // namespace

TEST(ChatModel, AttachmentsKeepTheirOrderAndRejectOutOfRangeIndexes) {
  TLyChatMessage message(1);
  EXPECT_EQ(message.AttachmentCount(), 0);
  EXPECT_THROW(message.GetAttachment(0), EArgumentOutOfRangeException);
  EXPECT_EQ(message.Participant(), nullptr);
  EXPECT_FALSE(message.IsFromMe());

  auto first = std::make_unique<TLyChatMessageAttachment>(7);
  first->SetDeviceFilename("~/Library/SMS/Attachments/ab/IMG_0001.JPG");
  message.AddAttachment(std::move(first));
  message.AddAttachment(std::make_unique<TLyChatMessageAttachment>(3));
  ASSERT_EQ(message.AttachmentCount(), 2);
  EXPECT_EQ(message.GetAttachment(0)->Id(), 7);
  EXPECT_EQ(message.GetAttachment(1)->Id(), 3);
  EXPECT_THROW(message.GetAttachment(2), EArgumentOutOfRangeException);
  EXPECT_THROW(message.GetAttachment(-1), EArgumentOutOfRangeException);
}

TEST(ChatModel, MessagesAreSearchedByTextOnlyAndKeepTheirOrder) {
  TLyChatParticipant participant(5);
  participant.SetRemoteId("ann@example.com");
  auto chat = MakeChat(
      1, {{10, "Dinner at eight?"}, {11, "Sure, dinner works"}, {12, "", 1}, {13, "see you"}}, &participant);
  EXPECT_EQ(ViewIds(*chat), (std::vector<int64_t>{10, 11, 12, 13}));

  chat->Messages()->SetFilter("DINNER");
  std::vector<int64_t> ids = ViewIds(*chat);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{10, 11}));
  chat->Messages()->SetFilter("ann");  // the participant's address is not searchable
  EXPECT_EQ(chat->Messages()->GetCount(), 0);
  TLyChatMessage* hidden = nullptr;
  EXPECT_TRUE(chat->Messages()->TryGetValue(12, hidden));
  EXPECT_EQ(hidden->AttachmentCount(), 1);
}

// A word written decomposed is found by the composed one typed, and the other way round, in a
// message's own text and in a text conversations share.
TEST(ChatModel, SearchFindsWordsStoredDecomposedOrComposed) {
  TLyPooledText shared("Cafe\u0301 at noon");
  auto words = std::make_shared<const TLyDataWordSet>("Cafe\u0301 at noon");
  TLyChatList chats;
  chats.Add(MakeChat(1, {{10, "A na\u00efve question"}, {11, "Cafe\u0301 later?"}}));
  auto second = std::make_unique<TLyChat>(2, "");
  {
    auto editor = second->Messages()->BeginUpdate();
    auto message = std::make_unique<TLyChatMessage>(20);
    message->SetSharedText(shared.Share(), words);
    editor->Add(std::move(message));
  }
  second->Messages()->EndUpdate();
  chats.Add(std::move(second));
  const std::pair<const char*, std::vector<int64_t>> cases[] = {
      {"caf\u00e9", {11, 20}}, {"CAFE\u0301", {11, 20}}, {"nai\u0308ve", {10}}, {"cafe", {}}};
  for (const auto& [filter, expected] : cases) {
    chats.SetFilter(filter);
    std::vector<int64_t> ids = ViewIds(*chats.GetItemsById(1));
    const std::vector<int64_t> more = ViewIds(*chats.GetItemsById(2));
    ids.insert(ids.end(), more.begin(), more.end());
    EXPECT_EQ(ids, expected) << filter;
  }
}

TEST(ChatModel, HasAttachmentsLooksAtTheFilteredMessagesOnly) {
  auto chat = MakeChat(1, {{10, "photo of the cat", 2}, {11, "no picture here"}});
  EXPECT_TRUE(chat->HasAttachments());
  chat->Messages()->SetFilter("picture");
  EXPECT_FALSE(chat->HasAttachments());
  chat->Messages()->SetFilter("cat");
  EXPECT_TRUE(chat->HasAttachments());
  chat->Messages()->SetFilter("xyzzy");
  EXPECT_FALSE(chat->HasAttachments());
}

TEST(ChatModel, FilterIsTrimmedForwardedToEveryConversationAndAnnounced) {
  TLyChatList chats;
  chats.Add(MakeChat(1, {{10, "hello there"}, {11, "bye"}}));
  chats.Add(MakeChat(2, {{20, "well, hello"}, {21, "photo", 1}}));
  EXPECT_EQ(chats.GetItemsById(2)->Id(), 2);

  int fired = 0;
  chats.OnFilterApplied().AddHandler([&](void* ASender) {
    ++fired;
    EXPECT_EQ(ASender, &chats);
  });
  int messageListApplied = 0;
  for (TLyChat* chat : chats)
    chat->Messages()->OnFilterApplied().AddHandler([&](void*) { ++messageListApplied; });

  chats.SetFilter("  hello\t");
  EXPECT_EQ(chats.Filter(), "hello");
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(messageListApplied, 2);
  EXPECT_EQ(ViewIds(*chats.GetItems(0)), (std::vector<int64_t>{10}));
  EXPECT_EQ(ViewIds(*chats.GetItems(1)), (std::vector<int64_t>{20}));

  // The same text without the blanks changes nothing.
  chats.SetFilter("hello");
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(messageListApplied, 2);

  // Another letter case: stored and announced, but no conversation re-applies.
  chats.SetFilter("HELLO");
  EXPECT_EQ(chats.Filter(), "HELLO");
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(messageListApplied, 2);
  EXPECT_EQ(chats.GetItems(0)->Messages()->Filter(), "hello");

  // Nothing matches: every conversation stays, with no message and no attachment shown.
  chats.SetFilter("xyzzy");
  ASSERT_EQ(chats.GetCount(), 2);
  for (TLyChat* chat : chats) {
    EXPECT_EQ(chat->Messages()->GetCount(), 0);
    EXPECT_FALSE(chat->HasAttachments());
  }

  // A blank filter shows everything again.
  chats.SetFilter(" ");
  EXPECT_EQ(chats.Filter(), "");
  EXPECT_EQ(ViewIds(*chats.GetItems(0)), (std::vector<int64_t>{10, 11}));
  EXPECT_EQ(ViewIds(*chats.GetItems(1)), (std::vector<int64_t>{20, 21}));
  EXPECT_TRUE(chats.GetItems(1)->HasAttachments());
}

TEST(ChatModel, FilterAppliedIsRaisedOnTheThreadThatSetTheFilter) {
  TLyChatList chats;
  chats.Add(MakeChat(1, {{10, "hello"}}));
  std::thread::id raisedOn;
  chats.OnFilterApplied().AddHandler([&](void*) { raisedOn = std::this_thread::get_id(); });
  std::thread::id worker;
  std::thread thread([&] {
    worker = std::this_thread::get_id();
    chats.SetFilter("hello");
  });
  thread.join();
  EXPECT_EQ(raisedOn, worker);
}

// What a search of one conversation must show, worked out the plain way: words split at the
// separators, letter case folded word by word; a search word counts when some word of the conversation
// contains it, and a message is shown when each counted search word is inside one of its words.
std::vector<std::string> PlainWords(std::string_view AText) {
  std::vector<std::string> result;
  constexpr std::string_view kBreaks = " .-;,";
  std::size_t start = 0;
  for (std::size_t i = 0; i <= AText.size(); ++i) {
    if (i < AText.size() && kBreaks.find(AText[i]) == std::string_view::npos) continue;
    if (i > start) result.push_back(platform::Text::FoldCase(std::string(AText.substr(start, i - start))));
    start = i + 1;
  }
  return result;
}

// The plain words of each message of a conversation, in the messages' order.
using TConversationWords = std::vector<std::vector<std::string>>;

TConversationWords ConversationWords(const TLyChat& AChat) {
  TConversationWords words;
  for (const TLyChatMessage* message : AChat.Messages()->AllItems())
    words.push_back(PlainWords(message->Text()));
  return words;
}

std::vector<int64_t> ReferenceSearch(const TLyChat& AChat, const TConversationWords& AWords,
                                     const std::string& AFilter) {
  const std::vector<TLyChatMessage*>& all = AChat.Messages()->AllItems();
  std::vector<std::string> counted;
  for (const std::string& needle : PlainWords(AFilter)) {
    bool anywhere = false;
    for (const std::vector<std::string>& own : AWords)
      for (const std::string& word : own) anywhere |= word.find(needle) != std::string::npos;
    if (anywhere) counted.push_back(needle);
  }
  std::vector<int64_t> ids;
  if (counted.empty()) return ids;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const TLyChatMessage* message = all[i];
    const std::vector<std::string>& own = AWords[i];
    bool shown = true;
    for (const std::string& needle : counted)
      shown &= std::any_of(own.begin(), own.end(),
                           [&](const std::string& AWord) { return AWord.find(needle) != std::string::npos; });
    if (shown) ids.push_back(message->Id());
  }
  return ids;
}

// Enough messages that the conversations are filtered on several threads, in words of mixed
// case, accents and other scripts (compared byte for byte), searched with text that grows,
// changes case and shrinks again, as in the search box: every conversation shows what the
// plain search shows, and the first search after a reload of one conversation agrees as well.
TEST(ChatModel, FilteredConversationsAgreeWithAPlainSearch) {
  const std::vector<std::string> vocabulary = {
      "Hello", "hello", "HELLO",  "hélLo",   "Zoë",   "zoë",        "ZOË",
      "Café",  "CAFÉ",  "Straße", "STRASSE", "Дом",   "дом",        "日本",
      "late",  "Later", "plate",  "a.b",     "x-ray", "semi;colon", "comma,split"};
  TLyChatList chats;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int64_t id = 1;
  for (int c = 0; c < 600; ++c) {
    std::vector<TMessageSpec> messages;
    for (int m = 0; m < 100; ++m) {
      std::string text;
      for (uint32_t w = 0, count = 1 + next() % 6; w < count; ++w)
        text += (w ? " " : "") + vocabulary[next() % vocabulary.size()];
      messages.push_back({id++, text});
    }
    chats.Add(MakeChat(c + 1, messages));
  }
  // Each conversation's words are split once, not again for every search: the messages only
  // change where a conversation is loaded again, which drops them here.
  std::map<const TLyChat*, TConversationWords> wordsOf;
  auto expectAgreement = [&chats, &wordsOf](const std::string& AFilter) {
    chats.SetFilter(AFilter);
    for (const TLyChat* chat : chats) {
      auto words = wordsOf.find(chat);
      if (words == wordsOf.end()) words = wordsOf.emplace(chat, ConversationWords(*chat)).first;
      ASSERT_EQ(words->second.size(), chat->Messages()->AllItems().size()) << "conversation " << chat->Id();
      const std::vector<int64_t> expected =
          platform::Text::IsBlank(AFilter) ? [&] {
            std::vector<int64_t> ids;
            for (const TLyChatMessage* message : chat->Messages()->AllItems()) ids.push_back(message->Id());
            return ids;
          }()
                                           : ReferenceSearch(*chat, words->second, AFilter);
      ASSERT_EQ(ViewIds(*chat), expected) << "filter '" << AFilter << "', conversation " << chat->Id();
    }
  };
  for (const char* filter : {"l",   "la",          "lat",       "LATE",    "hel", "hél",      "zoë", "ZOË",
                             "caf", "CAFÉ",        "stra",      "STRASSE", "дом", "Дом",      "日",  "a.b",
                             "ray", "colon split", "hello zzz", "zzz",     "",    "  Hello  "})
    expectAgreement(filter);

  // One conversation loaded again: its index is built by the next search, beside the others'.
  TLyChat* reloaded = chats.GetItems(7);
  auto editor = reloaded->Messages()->BeginUpdate();
  editor->Clear();
  auto message = std::make_unique<TLyChatMessage>(id++);
  message->SetText("Plate of Hello");
  editor->Add(std::move(message));
  reloaded->Messages()->EndUpdate();
  wordsOf.erase(reloaded);
  expectAgreement("pla");
  expectAgreement("");
  expectAgreement("hello");

  // Every conversation loaded again and indexed as a loader does at its end (on a few threads,
  // as there are many messages): searches find what they found before.
  expectAgreement("");
  for (TLyChat* chat : chats) {
    chat->Messages()->BeginUpdate();
    chat->Messages()->EndUpdate();
  }
  chats.BuildWordIndexes();
  for (const TLyChat* chat : chats) ASSERT_FALSE(chat->Messages()->WordIndexStale());
  for (const char* filter : {"l", "LATE", "hél", "ZOË", "STRASSE", "дом", "日", "colon split", "zzz", "pla"})
    expectAgreement(filter);
}

// A text many conversations hold (one message in each) is kept once with its words: the
// conversations that share it show and find exactly what they would with copies of their own,
// also where one conversation holds it twice, beside texts of their own, searched on several
// threads at once.
TEST(ChatModel, ConversationsSharingATextShowAndFindWhatTheyWouldWithCopies) {
  const std::vector<std::string> texts = {
      "Hello late Zoë", "plate of CAFÉ",  "x-ray;semi,colon", "  ",
      "later",          "\tLead tab.a.b", "Дом 日本 hello",   std::string(5000, 'l') + " end"};
  std::vector<TLyPooledText> pooled;
  std::vector<std::shared_ptr<const TLyDataWordSet>> words;
  for (const std::string& text : texts) {
    pooled.emplace_back(text);
    words.push_back(std::make_shared<const TLyDataWordSet>(text));
  }
  const char* const own[] = {"hello", "Later plate", "zzz top", "caf"};
  TLyChatList chats;
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int64_t id = 1;
  for (int c = 0; c < 400; ++c) {
    auto chat = std::make_unique<TLyChat>(c + 1, "");
    auto editor = chat->Messages()->BeginUpdate();
    for (int m = 0, count = 1 + static_cast<int>(next() % 150); m < count; ++m) {
      auto message = std::make_unique<TLyChatMessage>(id++);
      const uint32_t pick = next() % (texts.size() + std::size(own));
      if (pick < texts.size())
        message->SetSharedText(pooled[pick].Share(), words[pick]);
      else
        message->SetText(own[pick - texts.size()]);
      editor->Add(std::move(message));
    }
    chat->Messages()->EndUpdate();
    chats.Add(std::move(chat));
  }
  pooled.clear();  // the messages hold the texts on their own
  chats.BuildWordIndexes();
  // The messages do not change from here on: each conversation's words are split once.
  std::map<const TLyChat*, TConversationWords> wordsOf;
  for (const TLyChat* chat : chats) wordsOf.emplace(chat, ConversationWords(*chat));
  for (const char* filter : {"l", "LATE", "hello", "hello zzz", "zzz", "ray colon", "x-ray", "日", "дом",
                             "lead", "\t", "b.a", "ll end", "lll", "caf plate", "", "  Hello  "}) {
    chats.SetFilter(filter);
    for (const TLyChat* chat : chats) {
      std::vector<int64_t> expected;
      if (platform::Text::IsBlank(filter))
        for (const TLyChatMessage* message : chat->Messages()->AllItems()) expected.push_back(message->Id());
      else
        expected = ReferenceSearch(*chat, wordsOf.at(chat), filter);
      ASSERT_EQ(ViewIds(*chat), expected) << "filter '" << filter << "', conversation " << chat->Id();
    }
  }
  for (const TLyChat* chat : chats)
    for (const TLyChatMessage* message : chat->Messages()->AllItems())
      if (message->TextWords()) {
        ASSERT_NE(std::find(texts.begin(), texts.end(), message->Text()), texts.end())
            << "a shared text changed";
      }
}

TEST(ChatModel, ConversationsAddedLaterTakeOnTheCurrentFilter) {
  TLyChatList chats;
  chats.SetFilter("hello");
  chats.Add(MakeChat(1, {{10, "hello there"}, {11, "bye"}}));
  EXPECT_EQ(chats.GetItems(0)->Messages()->Filter(), "hello");
  EXPECT_EQ(ViewIds(*chats.GetItems(0)), (std::vector<int64_t>{10}));

  // A conversation filled after it was added is filtered when its batch ends.
  auto chat = std::make_unique<TLyChat>(2, "");
  TLyChatMessageList* messages = chat->Messages();
  chats.Add(std::move(chat));
  auto editor = messages->BeginUpdate();
  for (int64_t id : {20, 21}) {
    auto message = std::make_unique<TLyChatMessage>(id);
    message->SetText(id == 20 ? "nothing" : "hello again");
    editor->Add(std::move(message));
  }
  messages->EndUpdate();
  EXPECT_EQ(ViewIds(*chats.GetItems(1)), (std::vector<int64_t>{21}));
}

TEST(ChatModel, AConversationAddedWhileTheFilterChangesEndsUpWithTheLatestFilter) {
  TLyChatList chats;
  std::atomic<int> added{0};
  std::thread loader([&] {
    for (int64_t id = 1; id <= 300; ++id) {
      chats.Add(MakeChat(id, {{id * 10, "hello world"}, {id * 10 + 1, "other"}}));
      ++added;
    }
  });
  // The filter changes once for each conversation added, while the loader goes on to the next:
  // a setter that changed it without pause would keep the list's lock from the loader and make
  // the run as long as the scheduler pleases.
  const char* filters[] = {"hello", "world", "other", ""};
  for (int i = 0, seen = 0; seen < 300;) {
    const int now = added.load();
    if (now == seen) {
      std::this_thread::yield();
      continue;
    }
    seen = now;
    chats.SetFilter(filters[i++ % 4]);
  }
  loader.join();
  chats.SetFilter("world");
  const std::string filter = chats.Filter();
  ASSERT_EQ(chats.GetCount(), 300);
  int disagreeing = 0;
  for (TLyChat* chat : chats)
    if (chat->Messages()->Filter() != filter || chat->Messages()->GetCount() != 1) ++disagreeing;
  EXPECT_EQ(disagreeing, 0);
}

namespace {

class ChatDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    gLiveAttachments = 0;
    gLiveParticipants = 0;
    fDatabase = std::make_unique<TLyChatDatabase>(
        fLog, nullptr, std::make_unique<TCallbackLoaderFactory>([this] { Load(); }));
  }

  // Participants first, then one conversation after another, as the messages reader does.
  void Load() {
    auto* participants = fDatabase->Participants();
    for (int64_t handle : {1, 2}) {
      TLyChatParticipant* participant = nullptr;
      if (!participants->TryGetValue(handle, participant)) {
        auto added = std::make_unique<TCountedParticipant>(handle);
        added->SetRemoteId("+4477009000" + std::to_string(handle));
        participant = added.get();
        participants->Add(std::move(added));
      }
      fDatabase->Chats()->Add(
          MakeChat(handle, {{handle * 10, fText}, {handle * 10 + 1, "picture", 1}}, participant));
    }
  }

  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::string fText = "hello";
  std::unique_ptr<TLyChatDatabase> fDatabase;
};

}  // namespace

TEST_F(ChatDatabase, ClearFreesEverythingButKeepsTheFilterForTheNextLoad) {
  fDatabase->Load(nullptr);
  ASSERT_EQ(fDatabase->GetStatus(), dsLoaded);
  ASSERT_EQ(fDatabase->Chats()->GetCount(), 2);
  EXPECT_EQ(fDatabase->Participants()->GetItemsById(2)->RemoteId(), "+44770090002");
  EXPECT_EQ(fDatabase->Chats()->GetItemsById(1)->Messages()->GetItems(0)->Participant()->Id(), 1);
  EXPECT_EQ(gLiveAttachments, 2);
  EXPECT_EQ(gLiveParticipants, 2);
  fDatabase->Chats()->SetFilter("hello");

  fDatabase->Clear();
  EXPECT_EQ(fDatabase->GetStatus(), dsNotLoaded);
  EXPECT_EQ(fDatabase->Chats()->GetCount(), 0);
  EXPECT_EQ(fDatabase->Participants()->GetCount(), 0);
  EXPECT_EQ(gLiveAttachments, 0);
  EXPECT_EQ(gLiveParticipants, 0);
  EXPECT_EQ(fDatabase->Chats()->Filter(), "hello");

  // After the reload the search box and the conversations agree.
  fText = "hello again";
  fDatabase->Load(nullptr);
  ASSERT_EQ(fDatabase->Chats()->GetCount(), 2);
  for (TLyChat* chat : *fDatabase->Chats()) {
    EXPECT_EQ(chat->Messages()->Filter(), "hello");
    EXPECT_EQ(chat->Messages()->GetCount(), 1);
    EXPECT_FALSE(chat->HasAttachments());
  }
}

// Messages and their texts live in the block pool: a large store's memory goes back when the
// database is cleared, and reloading it does not pile blocks up.
TEST(ChatDatabaseMemory, ClearingALargeStoreGivesItsBlocksBack) {
  auto log = std::make_shared<TRecordingDebugLog>();
  TLyChatDatabase database(log, nullptr, nullptr);
  const std::size_t before = TLyBlockPool::BlockCount();
  auto load = [&] {
    // On a thread of its own, as a loader runs; its hold on its last block ends with it.
    std::thread([&] {
      std::vector<TMessageSpec> messages;
      for (int64_t id = 1; id <= 60000; ++id)
        messages.push_back({id, "Message number " + std::to_string(id) + " with a few words of text"});
      database.Chats()->Add(MakeChat(1, messages));
    }).join();
  };
  load();
  const std::size_t loaded = TLyBlockPool::BlockCount();
  EXPECT_GT(loaded, before + 2);
  EXPECT_EQ(database.Chats()->GetItems(0)->Messages()->GetItems(59999)->Text(),
            "Message number 60000 with a few words of text");
  database.Clear();
  EXPECT_EQ(TLyBlockPool::BlockCount(), before);
  load();
  EXPECT_EQ(TLyBlockPool::BlockCount(), loaded);
  database.Clear();
  EXPECT_EQ(TLyBlockPool::BlockCount(), before);
}
