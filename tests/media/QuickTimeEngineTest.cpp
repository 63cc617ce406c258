// The QuickTime engine against the stand-in library built beside the tests: what it asks of
// QuickTime and in which order, position, length, volume, the commands, the end of a movie, and
// requests made while another one waits.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/QuickTimeMediaProvider.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"

namespace fs = std::filesystem;

namespace {

// The stand-in's controls, reached through the library the engine loads.
class TFakeQt {
 public:
  TFakeQt() : fHandle(dlopen(LY_FAKE_QTML, RTLD_NOW | RTLD_LOCAL)) {
    if (!fHandle) return;
    Resolve("FakeQt_Reset", fReset);
    Resolve("FakeQt_CallLog", fCallLog);
    Resolve("FakeQt_AdvanceTime", fAdvance);
    Resolve("FakeQt_MovieVolume", fVolume);
    Resolve("FakeQt_SetMovieVolume", fSetVolume);
    Resolve("FakeQt_Playing", fPlaying);
    Resolve("FakeQt_Hold", fHold);
    fReset();
  }
  ~TFakeQt() {
    if (fHandle) dlclose(fHandle);
  }
  bool Loaded() const { return fHandle && fHold; }

  std::vector<std::string> Calls() const {
    std::vector<char> buffer(65536);
    fCallLog(buffer.data(), static_cast<int>(buffer.size()));
    std::vector<std::string> lines;
    std::istringstream text(buffer.data());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  void Advance(int32_t AMs) { fAdvance(AMs); }
  int16_t MovieVolume() { return fVolume(); }
  void SetMovieVolume(int16_t AVolume) { fSetVolume(AVolume); }
  bool Playing() { return fPlaying() != 0; }
  void Hold(bool AHeld) { fHold(AHeld ? 1 : 0); }

 private:
  template <class T>
  void Resolve(const char* AName, T& AFunction) {
    AFunction = reinterpret_cast<T>(dlsym(fHandle, AName));
  }
  void* fHandle;
  void (*fReset)() = nullptr;
  void (*fCallLog)(char*, int) = nullptr;
  void (*fAdvance)(int32_t) = nullptr;
  int16_t (*fVolume)() = nullptr;
  void (*fSetVolume)(int16_t) = nullptr;
  int (*fPlaying)() = nullptr;
  void (*fHold)(int) = nullptr;
};

// True when AWanted appear in ACalls in this order (others may come between).
bool InOrder(const std::vector<std::string>& ACalls, const std::vector<std::string>& AWanted) {
  auto it = ACalls.begin();
  for (const std::string& wanted : AWanted) {
    it = std::find(it, ACalls.end(), wanted);
    if (it == ACalls.end()) return false;
    ++it;
  }
  return true;
}

class QuickTimeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fFake.Loaded()) << LY_FAKE_QTML;
    fFolder = platform::Temp::CreateTempFolder("qt");
  }
  void TearDown() override { fs::remove_all(fFolder); }

  // A movie file of the stand-in: its text is its length in ms.
  std::string Movie(const std::string& AName, int ALengthMs) {
    const std::string path = fFolder + AName;
    std::ofstream(path) << ALengthMs;
    return path;
  }

  TFakeQt fFake;
  std::string fFolder;
};

}  // namespace

TEST_F(QuickTimeEngine, StartsQuickTimeAtTheFirstFilePlaysItAndTearsDownWhenTheNameIsEmptied) {
  TQuicktimeMediaProvider engine(LY_FAKE_QTML);
  EXPECT_TRUE(fFake.Calls().empty());  // nothing before something is played
  const std::string song = Movie("song.m4p", 5000);
  engine.SetFilename(song);

  EXPECT_TRUE(
      InOrder(fFake.Calls(), {"InitializeQTML 0", "CreatePortAssociation", "MacSetPort", "EnterMovies",
                              "FSMakeFSSpec " + song, "OpenMovieFile " + song + " 1", "NewMovieFromFile 0 1",
                              "NewMovieController 0 0 254 399 1", "SetMovieRate 65536"}));
  EXPECT_EQ(engine.GetControllerStatus(), TMCStatus::csPlaying);
  EXPECT_EQ(engine.GetFilename(), song);
  EXPECT_EQ(engine.GetTrackLength(), 5000);
  fFake.Advance(1500);
  EXPECT_EQ(engine.GetPosition(), 1500);
  EXPECT_FALSE(engine.GetShowVideo());

  engine.SetFilename("");
  EXPECT_EQ(engine.GetFilename(), "");
  EXPECT_TRUE(InOrder(fFake.Calls(), {"SetMovieRate 65536", "DisposeMovieController", "DisposeMovie",
                                      "DestroyPortAssociation", "ExitMovies", "TerminateQTML"}));
}

TEST_F(QuickTimeEngine, TheEndRewindsAndIsReportedOnceOnTheMainThread) {
  TQuicktimeMediaProvider engine(LY_FAKE_QTML);
  int ends = 0;
  bool onMainThread = false;
  engine.SetOnEndOfFile([&](void*) {
    ++ends;
    onMainThread = platform::MainThread::IsMainThread();
  });
  engine.SetFilename(Movie("short.m4b", 2000));
  fFake.Advance(5000);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return ends > 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(onMainThread);
  // Each request is handled on a turn of the player thread, and each turn looks for the end:
  // the second request comes after a whole turn that began once the end was reported.
  EXPECT_EQ(engine.GetPosition(), 0);
  EXPECT_EQ(engine.GetControllerStatus(), TMCStatus::csStopped);
  EXPECT_EQ(engine.GetPosition(), 0);
  EXPECT_EQ(ends, 1);
  // Played again, its end is reported again.
  engine.PlayPlayer();
  fFake.Advance(5000);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return ends == 2; }, std::chrono::seconds(10)));
}

TEST_F(QuickTimeEngine, PauseTogglesAndASeekWhilePausedPlaysThere) {
  TQuicktimeMediaProvider engine(LY_FAKE_QTML);
  engine.SetFilename(Movie("book.m4b", 60000));
  engine.PausePlayer();
  EXPECT_EQ(engine.GetControllerStatus(), TMCStatus::csPaused);
  EXPECT_FALSE(fFake.Playing());
  engine.PausePlayer();
  EXPECT_EQ(engine.GetControllerStatus(), TMCStatus::csPlaying);
  EXPECT_TRUE(fFake.Playing());

  engine.PausePlayer();
  engine.SeekPosition(30000);
  EXPECT_EQ(engine.GetControllerStatus(), TMCStatus::csPlaying);
  EXPECT_TRUE(fFake.Playing());
  EXPECT_EQ(engine.GetPosition(), 30000);

  engine.StopPlayer();
  EXPECT_EQ(engine.GetControllerStatus(), TMCStatus::csStopped);
  EXPECT_EQ(engine.GetPosition(), 0);
  engine.SetPosition(12000);
  EXPECT_EQ(engine.GetPosition(), 12000);
}

TEST_F(QuickTimeEngine, VolumeIsAPercentageOfTheMoviesFixedPointVolume) {
  TQuicktimeMediaProvider engine(LY_FAKE_QTML);
  engine.SetFilename(Movie("tone.m4r", 3000));
  engine.SetVolume(50);
  EXPECT_EQ(fFake.MovieVolume(), 128);
  fFake.SetMovieVolume(256);
  EXPECT_EQ(engine.GetVolume(), 100);
  fFake.SetMovieVolume(100);
  EXPECT_EQ(engine.GetVolume(), 39);
}

TEST_F(QuickTimeEngine, AFileThatCannotBeOpenedReadsClosedAndZero) {
  TQuicktimeMediaProvider engine(LY_FAKE_QTML);
  const std::string tooLong = fFolder + std::string(300, 'n') + ".m4p";
  for (const std::string& name : {fFolder + "missing.m4p", tooLong}) {
    SCOPED_TRACE(name.size());
    engine.SetFilename(name);
    EXPECT_EQ(engine.GetControllerStatus(), TMCStatus::csClosed);
    EXPECT_EQ(engine.GetPosition(), 0);
    EXPECT_EQ(engine.GetTrackLength(), 0);
    EXPECT_EQ(engine.GetVolume(), 0);
    engine.PlayPlayer();
    EXPECT_EQ(engine.GetControllerStatus(), TMCStatus::csClosed);
  }
  // The long name never reached QuickTime, cut or whole.
  for (const std::string& call : fFake.Calls()) EXPECT_EQ(call.find("nnnn"), std::string::npos) << call;
}

TEST_F(QuickTimeEngine, ARequestMadeWhileAnotherWaitsKeepsBothValues) {
  TQuicktimeMediaProvider engine(LY_FAKE_QTML);
  engine.SetFilename(Movie("song.m4p", 60000));
  bool outerPending = false;
  bool nestedWhilePending = false;
  // The position request is held inside QuickTime until the main thread, while it waits, runs a
  // call that lets QuickTime go on and sets the volume.
  fFake.Hold(true);
  platform::MainThread::Queue([&] {
    nestedWhilePending = outerPending;
    fFake.Hold(false);
    engine.SetVolume(30);
  });
  outerPending = true;
  engine.SetPosition(20000);
  outerPending = false;
  fFake.Hold(false);

  EXPECT_TRUE(nestedWhilePending);
  EXPECT_EQ(engine.GetPosition(), 20000);
  EXPECT_EQ(fFake.MovieVolume(), 76);
}

TEST_F(QuickTimeEngine, PlaysOnlyAudioFormatsQuickTimeDecodes) {
  TQuicktimeMediaProvider engine(LY_FAKE_QTML);
  for (const char* extension : {".m4a", ".M4P", ".m4b", ".m4r", ".caf", ".amr"})
    EXPECT_TRUE(engine.PlayableFile(extension)) << extension;
  for (const char* extension : {".mp3", ".mov", ".m4v", ""})
    EXPECT_FALSE(engine.PlayableFile(extension)) << extension;
  EXPECT_FALSE(engine.IsVideoFile(".m4a"));
}
