// The messages view with 500,000 generated messages in 2,500 conversations of 2 to 398 messages
// (so many have two parts), their participants resolved through 2,000 contacts, in a view of
// 1126 x 823 on an offscreen application. Timed, each with its repaint: showing the
// conversations (every conversation scanned for its participants and parts, the first part's
// bubbles made), one search keystroke (every conversation's messages filtered, the parts
// recomputed) beside the list's own SetFilter, and switching to another part. Goals: show and
// keystroke within 100 ms, a part switch within a 16 ms frame. LY_BENCH_MESSAGES sets another
// size (e.g. 20000 for a quick run).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "BenchPhoneText.h"
#include "BenchReport.h"
#include "BenchSupport.h"
#include "model/CallbackLoader.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "platform/DateTimeUtils.h"
#include "support/FakeLyDevice.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/views/Form_Messages.h"

namespace {

int MessageCount() { return LyBenchSizeFromEnvironment("LY_BENCH_MESSAGES", LyBenchSmokeOr(500000, 20000)); }

struct TFixture {
  TFixture() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_messages_view";
    static char* argv[] = {name, nullptr};
    application = std::make_unique<QApplication>(argc, argv);
    shared = std::make_unique<TDataModule_Shared>();
    std::mt19937 random(20261213);
    const int total = MessageCount();
    const int chats = std::max(1, total / 200);
    auto number = [](int AIndex) { return "+1 555 " + std::to_string(1000000 + AIndex); };

    device.SetContactDatabase(std::make_unique<TLyContactDatabase>(
        nullptr, &threads, std::make_unique<TCallbackLoaderFactory>([this, chats, number] {
          auto editor = device.GetContactDatabase()->Contacts()->BeginUpdate();
          for (int i = 0; i < chats * 4 / 5; ++i) {
            auto contact = std::make_unique<TLyContact>(i + 1, "");
            contact->SetFirstName("First" + std::to_string(i));
            contact->SetLastName("Last" + std::to_string(i));
            contact->AddPhoneNumber(number(i));
            editor->Add(std::move(contact));
          }
          device.GetContactDatabase()->Contacts()->EndUpdate();
        })));
    device.GetContactDatabase()->Load(nullptr);
    device.SetChatDatabase(std::make_unique<TLyChatDatabase>(nullptr, &threads, nullptr));
    TLyChatDatabase* database = device.GetChatDatabase();
    int64_t messageId = 1;
    int left = total;
    for (int c = 0; c < chats && left > 0; ++c) {
      auto participant = std::make_unique<TLyChatParticipant>(c + 1);
      participant->SetRemoteId(number(c));
      TLyChatParticipant* who = database->Participants()->Add(std::move(participant));
      const int count = c + 1 == chats ? left : std::min(left, 2 + static_cast<int>(random() % 397));
      left -= count;
      auto chat = std::make_unique<TLyChat>(c + 1, "");
      auto editor = chat->Messages()->BeginUpdate();
      for (int m = 0; m < count; ++m) {
        auto message = std::make_unique<TLyChatMessage>(messageId++);
        message->SetText(lybench::PhoneMessageText(random));
        message->SetParticipant(who);
        message->SetIsFromMe(random() % 2 == 0);
        message->SetTimestamp(
            platform::DateTime::FromUnixSeconds(1.6e9 + 60.0 * static_cast<double>(messageId)));
        editor->Add(std::move(message));
      }
      chat->Messages()->EndUpdate();
      database->Chats()->Add(std::move(chat));
    }
    payload = std::make_unique<TTreeViewItemLyChatsData>(&device, database->Chats());
    view = std::make_unique<TForm_Messages>(nullptr, nullptr, nullptr);
    view->resize(1126, 823);
    view->show();
    QApplication::processEvents();
  }
  // The loads end here, but the view, the shared module and the application are kept to the end of
  // the process: Qt's own globals may be gone by now, and destroying widgets after them crashed.
  ~TFixture() {
    device.CancelLoadsAndWait();
    (void)view.release();
    (void)shared.release();
    (void)application.release();
  }
  void Repaint() {
    view->ListBox_Conversation->viewport()->repaint();
    QApplication::processEvents();
  }

  std::unique_ptr<QApplication> application;
  std::unique_ptr<TDataModule_Shared> shared;
  TLyDeviceLoadThreadManager threads{nullptr};
  TFakeLyDevice device;
  std::unique_ptr<TTreeViewItemLyChatsData> payload;
  std::unique_ptr<TForm_Messages> view;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_ShowConversations(benchmark::State& AState) {
  TFixture& f = Fixture();
  for (auto _ : AState) {
    AState.PauseTiming();
    f.view->SetCurrentChatsData(nullptr);
    f.Repaint();
    AState.ResumeTiming();
    f.view->SetCurrentChatsData(f.payload.get());
    f.Repaint();
  }
  AState.counters["entries"] = static_cast<double>(f.view->ConversationViews().size());
  AState.counters["bubbles"] = f.view->Bubbles()->rowCount();
}
BENCHMARK(BM_ShowConversations)->Unit(benchmark::kMillisecond);

// The first keystroke: "l", typed into an empty search box (the word index is built before the
// timing starts).
void BM_SearchKeystroke(benchmark::State& AState) {
  TFixture& f = Fixture();
  f.view->SetCurrentChatsData(f.payload.get());
  f.view->ApplyFilter("l");
  for (auto _ : AState) {
    AState.PauseTiming();
    f.view->ApplyFilter("");
    f.Repaint();
    AState.ResumeTiming();
    f.view->ApplyFilter("l");
    f.Repaint();
  }
  AState.counters["entries"] = static_cast<double>(f.view->ConversationViews().size());
  f.view->ApplyFilter("");
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// The same keystroke on the conversation list alone, without a view listening.
void BM_ListSetFilter(benchmark::State& AState) {
  TFixture& f = Fixture();
  f.view->SetCurrentChatsData(nullptr);
  TLyChatList* chats = f.device.GetChatDatabase()->Chats();
  for (auto _ : AState) {
    AState.PauseTiming();
    chats->SetFilter("");
    AState.ResumeTiming();
    chats->SetFilter("l");
  }
  chats->SetFilter("");
}
BENCHMARK(BM_ListSetFilter)->Unit(benchmark::kMillisecond);

// Another part chosen in the drop-down list: its bubbles made and painted.
void BM_SwitchPart(benchmark::State& AState) {
  TFixture& f = Fixture();
  f.view->SetCurrentChatsData(f.payload.get());
  int index = 0;
  const int entries = static_cast<int>(f.view->ConversationViews().size());
  for (auto _ : AState) {
    index = (index + 7) % entries;
    f.view->SelectConversationView(index);
    f.Repaint();
  }
}
BENCHMARK(BM_SwitchPart)->Unit(benchmark::kMillisecond);

}  // namespace

LY_BENCH_MAIN()
