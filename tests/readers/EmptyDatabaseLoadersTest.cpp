// The loaders of content kinds simulated devices and disk-mode iPods do not have: every one of
// them leaves its database loaded and empty, synchronously and in the background.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/MainThread.h"
#include "readers/MockiPodEmptyDatabaseLoaders.h"
#include "readers/iPodEmptyDatabaseLoaders.h"
#include "support/TestDoubles.h"

using namespace std::chrono_literals;

namespace {

// One content kind and loader: how to make its factory, the exact loader type expected, how to
// build its database and how to count its entries.
struct TEmptyLoaderCase {
  std::string Name;
  // Makes a fresh factory on each call, because each database takes ownership of the one it is
  // given.
  std::function<std::unique_ptr<TLyDeviceLoaderFactory>()> MakeFactory;
  const std::type_info& LoaderType;
  // Makes the database of the kind and answers how many entries it holds.
  std::function<std::unique_ptr<TLyDeviceDatabase>(std::shared_ptr<IDebugLog>, TLyDeviceLoadThreadManager*,
                                                   std::unique_ptr<TLyDeviceLoaderFactory>)>
      MakeDatabase;
  // Casts to the concrete database that MakeDatabase of the same case builds, so the two must
  // match.
  std::function<int(TLyDeviceDatabase&)> Count;
};

// Wraps make_unique of a factory type into a callable that the case table can hold.
template <typename TFactory>
std::function<std::unique_ptr<TLyDeviceLoaderFactory>()> Factory() {
  return [] { return std::make_unique<TFactory>(); };
}

// Wraps the construction of a concrete database type from log, thread manager and factory.
template <typename TDatabase>
std::function<std::unique_ptr<TLyDeviceDatabase>(std::shared_ptr<IDebugLog>, TLyDeviceLoadThreadManager*,
                                                 std::unique_ptr<TLyDeviceLoaderFactory>)>
Database() {
  return [](std::shared_ptr<IDebugLog> ALog, TLyDeviceLoadThreadManager* AThreads,
            std::unique_ptr<TLyDeviceLoaderFactory> AFactory) {
    return std::make_unique<TDatabase>(std::move(ALog), AThreads, std::move(AFactory));
  };
}

// Groups are added to contacts, so a database holding only a group also fails the zero check.
int Contacts(TLyDeviceDatabase& A) {
  auto& d = static_cast<TLyContactDatabase&>(A);
  return d.Contacts()->GetCount() + d.Groups()->GetCount();
}
// Counts images and albums together.
int Photos(TLyDeviceDatabase& A) {
  auto& d = static_cast<TLyPhotoDatabase&>(A);
  return d.Images().GetCount() + d.Albums().GetCount();
}
int Chats(TLyDeviceDatabase& A) { return static_cast<TLyChatDatabase&>(A).Chats()->GetCount(); }
int Voicemails(TLyDeviceDatabase& A) {
  return static_cast<TLyVoicemailDatabase&>(A).Voicemails()->GetCount();
}
int Notes(TLyDeviceDatabase& A) { return static_cast<TLyNoteDatabase&>(A).Notes()->GetCount(); }
int Recordings(TLyDeviceDatabase& A) {
  return static_cast<TLyRecordingDatabase&>(A).Recordings()->GetCount();
}

// Eleven cases: six simulated kinds and five iPod kinds (the iPod list has no photos).
std::vector<TEmptyLoaderCase> Cases() {
  return {
      {"simulated photos", Factory<TMockiPodPhotoDatabaseLoaderFactory>(),
       typeid(TMockiPodPhotoDatabaseLoader), Database<TLyPhotoDatabase>(), Photos},
      {"simulated contacts", Factory<TMockiPodContactDatabaseLoaderFactory>(),
       typeid(TMockiPodContactDatabaseLoader), Database<TLyContactDatabase>(), Contacts},
      {"simulated messages", Factory<TMockiPodChatDatabaseLoaderFactory>(),
       typeid(TMockiPodChatDatabaseLoader), Database<TLyChatDatabase>(), Chats},
      {"simulated voicemails", Factory<TMockiPodVoicemailDatabaseLoaderFactory>(),
       typeid(TMockiPodVoicemailDatabaseLoader), Database<TLyVoicemailDatabase>(), Voicemails},
      {"simulated notes", Factory<TMockiPodNoteDatabaseLoaderFactory>(), typeid(TMockiPodNoteDatabaseLoader),
       Database<TLyNoteDatabase>(), Notes},
      {"simulated recordings", Factory<TMockiPodRecordingDatabaseLoaderFactory>(),
       typeid(TMockiPodRecordingDatabaseLoader), Database<TLyRecordingDatabase>(), Recordings},
      {"iPod contacts", Factory<TiPodContactDatabaseLoaderFactory>(), typeid(TiPodContactDatabaseLoader),
       Database<TLyContactDatabase>(), Contacts},
      {"iPod messages", Factory<TiPodChatDatabaseLoaderFactory>(), typeid(TiPodChatDatabaseLoader),
       Database<TLyChatDatabase>(), Chats},
      {"iPod voicemails", Factory<TiPodVoicemailDatabaseLoaderFactory>(),
       typeid(TiPodVoicemailDatabaseLoader), Database<TLyVoicemailDatabase>(), Voicemails},
      {"iPod notes", Factory<TiPodNoteDatabaseLoaderFactory>(), typeid(TiPodNoteDatabaseLoader),
       Database<TLyNoteDatabase>(), Notes},
      {"iPod recordings", Factory<TiPodRecordingDatabaseLoaderFactory>(),
       typeid(TiPodRecordingDatabaseLoader), Database<TLyRecordingDatabase>(), Recordings},
  };
}

TEST(EmptyDatabaseLoaders, EachFactoryMakesANewLoaderOfItsKind) {
  for (const TEmptyLoaderCase& c : Cases()) {
    std::unique_ptr<TLyDeviceLoaderFactory> factory = c.MakeFactory();
    // Two loaders from one factory show whether the factory hands out a new loader on each call.
    std::unique_ptr<TLyDeviceLoader> first = factory->CreateLyDeviceLoader();
    std::unique_ptr<TLyDeviceLoader> second = factory->CreateLyDeviceLoader();
    ASSERT_TRUE(first && second) << c.Name;
    // Distinct addresses mean the factory does not return the same loader twice.
    EXPECT_NE(first.get(), second.get()) << c.Name;
    // Compares with == against a stored type_info, so a loader of a derived type does not pass.
    EXPECT_TRUE(typeid(*first) == c.LoaderType) << c.Name;
  }
}

TEST(EmptyDatabaseLoaders, TheDatabaseLoadsEmptyOnTheCallersThreadAndInTheBackground) {
  auto log = std::make_shared<TRecordingDebugLog>();
  // One thread manager serves every case and both loads of each case.
  TLyDeviceLoadThreadManager threads(log);
  for (const TEmptyLoaderCase& c : Cases()) {
    std::unique_ptr<TLyDeviceDatabase> direct = c.MakeDatabase(log, &threads, c.MakeFactory());
    auto progress = std::make_shared<TRecordingProgress>();
    // Load runs on the calling thread and returns when done.
    direct->Load(progress);
    EXPECT_EQ(direct->GetStatus(), dsLoaded) << c.Name;
    EXPECT_EQ(c.Count(*direct), 0) << c.Name;
    // An empty load reports no progress steps.
    EXPECT_EQ(progress->Steps(), 0) << c.Name << ": nothing to report";

    // A second database needs its own factory; the first one was moved into direct.
    std::unique_ptr<TLyDeviceDatabase> background = c.MakeDatabase(log, &threads, c.MakeFactory());
    bool completed = false;
    bool failed = false;
    // The callbacks write locals by reference; the wait below keeps them alive until completion.
    background->LoadAsync(
        std::make_shared<TRecordingProgress>(), [&](void*) { completed = true; },
        [&](void*, const std::exception&) { failed = true; });
    // ASSERT ends the case on a 10-second timeout, so the later checks never read a database still
    // loading.
    ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return completed; }, 10s)) << c.Name;
    EXPECT_FALSE(failed) << c.Name;
    EXPECT_EQ(background->GetStatus(), dsLoaded) << c.Name;
    EXPECT_EQ(c.Count(*background), 0) << c.Name;
  }
  // No case, synchronous or background, may record an exception in the shared log.
  EXPECT_TRUE(log->Exceptions().empty());
}

}  // namespace
