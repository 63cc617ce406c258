// A message database of 500,000 messages in 5,000 conversations from 3,000 participants, with
// an address book of 5,000 contacts: filling the chat model as the messages reader does, setting
// the search filter over every conversation (the first keystroke after a load, and a later one;
// both at 500,000 and 50,000 messages, goal 100 ms; the word indexes the load builds at its end
// are timed apart), and naming
// the participants from the contacts. None of it may grow with the square of the counts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchPhoneText.h"
#include "BenchReport.h"
#include "model/LyChat.h"
#include "model/LyContact.h"

namespace {

constexpr int kChats = 5000;
constexpr int kMessagesPerChat = 100;
constexpr int kParticipants = 3000;
constexpr int kContacts = 5000;

// The filter benchmarks run at the full count of conversations and at a tenth of it.
void ChatSizes(benchmark::internal::Benchmark* ABenchmark) {
  ABenchmark->Arg(kChats / 10)->Arg(kChats)->Unit(benchmark::kMillisecond);
}

std::string PhoneOf(int AParticipant) { return "+1555" + std::to_string(1000000 + AParticipant); }

void FillChats(TLyChatList& AChats, TLyIdentifiableNamedEntityList<TLyChatParticipant>& AParticipants,
               int AChatCount = kChats) {
  std::mt19937 random(7);
  // The reader keeps its own map from handle to participant; the list's lookup map would be
  // rebuilt after every Add.
  std::vector<TLyChatParticipant*> byHandle(kParticipants, nullptr);
  int64_t messageId = 1;
  for (int c = 0; c < AChatCount; ++c) {
    auto chat = std::make_unique<TLyChat>(c + 1, "");
    TLyChatMessageList* messages = chat->Messages();
    auto editor = messages->BeginUpdate();
    const int handle = static_cast<int>(random() % kParticipants);
    if (!byHandle[handle]) {
      auto participant = std::make_unique<TLyChatParticipant>(handle + 1);
      participant->SetRemoteId(PhoneOf(handle));
      byHandle[handle] = participant.get();
      AParticipants.Add(std::move(participant));
    }
    for (int m = 0; m < kMessagesPerChat; ++m) {
      auto message = std::make_unique<TLyChatMessage>(messageId++);
      message->SetText(lybench::PhoneMessageText(random));
      message->SetParticipant(byHandle[handle]);
      message->SetTimestamp(45000.0 + m / 1440.0);
      editor->Add(std::move(message));
    }
    messages->EndUpdate();
    AChats.Add(std::move(chat));
  }
}

void BM_FillChats(benchmark::State& AState) {
  const int count = LyBenchSmokeOr(kChats, kChats / 10);
  for (auto _ : AState) {
    TLyIdentifiableNamedEntityList<TLyChatParticipant> participants;
    TLyChatList chats;
    FillChats(chats, participants, count);
    benchmark::DoNotOptimize(chats.GetCount());
  }
  AState.counters["messages"] = count * kMessagesPerChat;
}
BENCHMARK(BM_FillChats)->Unit(benchmark::kMillisecond)->Iterations(1);

// The messages, filled once for each size and kept to the end of the process.
struct TChatFixture {
  explicit TChatFixture(int AChats) { FillChats(chats, participants, AChats); }
  // Every conversation's word index stale again, as after a load.
  void ForgetIndexes() {
    for (TLyChat* chat : chats) {
      chat->Messages()->BeginUpdate();
      chat->Messages()->EndUpdate();
    }
  }
  TLyIdentifiableNamedEntityList<TLyChatParticipant> participants;
  TLyChatList chats;
};

TChatFixture& ChatFixture(int AChats) {
  static std::map<int, TChatFixture*> fixtures;
  TChatFixture*& fixture = fixtures[AChats];
  if (!fixture) fixture = std::make_unique<TChatFixture>(AChats).release();
  return *fixture;
}

// The first keystroke after a load, which ends by indexing every conversation on its thread.
void BM_FirstChatFilter(benchmark::State& AState) {
  TChatFixture& f = ChatFixture(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    AState.PauseTiming();
    f.chats.SetFilter("");
    f.ForgetIndexes();
    f.chats.BuildWordIndexes();
    AState.ResumeTiming();
    f.chats.SetFilter("l");
  }
  f.chats.SetFilter("");
  AState.counters["messages"] = static_cast<double>(AState.range(0)) * kMessagesPerChat;
}
BENCHMARK(BM_FirstChatFilter)->Apply(ChatSizes);

// What the load's end pays for that, on the loader's thread: every conversation indexed.
void BM_LoadBuildsChatIndexes(benchmark::State& AState) {
  TChatFixture& f = ChatFixture(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    AState.PauseTiming();
    f.ForgetIndexes();
    AState.ResumeTiming();
    f.chats.BuildWordIndexes();
  }
  AState.counters["messages"] = static_cast<double>(AState.range(0)) * kMessagesPerChat;
}
BENCHMARK(BM_LoadBuildsChatIndexes)->Apply(ChatSizes);

// A later keystroke: "din" becomes "dinn", the indexes built.
void BM_ChatFilterKeystroke(benchmark::State& AState) {
  TChatFixture& f = ChatFixture(static_cast<int>(AState.range(0)));
  f.chats.SetFilter("din");
  for (auto _ : AState) {
    AState.PauseTiming();
    f.chats.SetFilter("din");
    AState.ResumeTiming();
    f.chats.SetFilter("dinn");
  }
  f.chats.SetFilter("");
  AState.counters["messages"] = static_cast<double>(AState.range(0)) * kMessagesPerChat;
}
BENCHMARK(BM_ChatFilterKeystroke)->Apply(ChatSizes);

void BM_NameParticipantsFromContacts(benchmark::State& AState) {
  TLyContactList contacts;
  {
    auto editor = contacts.BeginUpdate();
    for (int i = 0; i < kContacts; ++i) {
      auto contact = std::make_unique<TLyContact>(i + 1, "Person " + std::to_string(i));
      contact->SetFirstName("Person");
      contact->SetLastName(std::to_string(i));
      contact->AddEmailAddress("person" + std::to_string(i) + "@example.com");
      contact->AddPhoneNumber(PhoneOf(i * 2).substr(2));  // stored without the country code
      editor->Add(std::move(contact));
    }
    contacts.EndUpdate();
  }
  for (auto _ : AState) {
    // Every participant once, as the messages view names them; a fresh list each round, so no
    // answer comes from the ones kept in the round before.
    AState.PauseTiming();
    TLyContactRefList fresh;
    {
      auto editor = fresh.BeginUpdate();
      for (TLyContact* contact : contacts.AllItems()) editor->Add(contact);
      fresh.EndUpdate();
    }
    AState.ResumeTiming();
    for (int p = 0; p < kParticipants; ++p)
      benchmark::DoNotOptimize(fresh.ContactDisplayNameFromRemoteId(PhoneOf(p)));
  }
}
BENCHMARK(BM_NameParticipantsFromContacts)->Unit(benchmark::kMillisecond);

const bool kGoals = [] {
  LyBenchGoal("BM_FirstChatFilter", "< 100 ms at 500,000 messages");
  LyBenchGoal("BM_ChatFilterKeystroke", "< 100 ms at 500,000 messages");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
