// The media controller over stand-in engines: engine choice, forwarding, neutral answers without
// an engine, and ownership.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "media/CustomMediaProvider.h"
#include "media/MediaController.h"

namespace {

class TFakeProvider : public TCustomMediaProvider {
 public:
  // Each extension is copied into the inherited fPlayableFileExtensions exactly as given, letter
  // case included, so any case-insensitive match seen in the tests comes from the controller. The
  // log is held by reference, so it must outlive the provider, whose destructor still writes to
  // it.
  TFakeProvider(std::string AName, std::initializer_list<const char*> AExtensions,
                std::vector<std::string>& ALog)
      : fName(std::move(AName)), fLog(ALog) {
    for (const char* extension : AExtensions) fPlayableFileExtensions.insert(extension);
  }
  // Writes "freed" as it is destroyed, so the ownership test can see which engines a controller
  // deletes and in what order.
  ~TFakeProvider() override { Record("freed"); }

  // The answers below (1234, 5678, 99, "<name>-file", true) all differ from the controller's
  // neutral answers (0, 0, 0, "", false), so a test can tell a forwarded query from one answered
  // without an engine.
  TMCStatus GetControllerStatus() override { return TMCStatus::csStopped; }
  std::string GetFilename() override { return fName + "-file"; }
  int64_t GetPosition() override { return 1234; }
  int64_t GetTrackLength() override { return 5678; }
  int32_t GetVolume() override { return 99; }
  void SetFilename(const std::string& AValue) override { Record("SetFilename " + AValue); }
  void SetPosition(int64_t AValue) override { Record("SetPosition " + std::to_string(AValue)); }
  void SetVolume(int32_t AValue) override { Record("SetVolume " + std::to_string(AValue)); }
  bool GetShowVideo() override { return true; }
  void SetShowVideo(bool AValue) override { Record(std::string("SetShowVideo ") + (AValue ? "1" : "0")); }
  void EnablePlayer() override { Record("Enable"); }
  void DisablePlayer() override { Record("Disable"); }
  void PlayPlayer() override { Record("Play"); }
  void PausePlayer() override { Record("Pause"); }
  void StopPlayer() override { Record("Stop"); }
  void SeekPosition(int64_t APosition) override { Record("Seek " + std::to_string(APosition)); }

  // Lets a test fire the end-of-file event as if the engine had reached the end of its file.
  void RaiseEndOfFile() { DoEndOfFile(); }

 private:
  // Every entry is prefixed with the engine's name, so one shared log shows which engine got each
  // command.
  void Record(const std::string& AText) { fLog.push_back(fName + ": " + AText); }
  std::string fName;
  std::vector<std::string>& fLog;
};

// Members are built in declaration order. The log comes first, so both engines hold a valid
// reference to it, and the controller comes last, so it borrows pointers to engines that already
// exist and is destroyed before them.
struct TControllerFixture : ::testing::Test {
  std::vector<std::string> log;
  // Laid out as the program's two engines: both claim ".m4a".
  TFakeProvider first{"first", {".mp3", ".m4a", ".AVI"}, log};
  TFakeProvider second{"second", {".m4a", ".m4p", ".m4b"}, log};
  // With the pointer constructor the controller only borrows the engines; the ownership test shows
  // that such a controller frees nothing.
  TMediaController controller{std::vector<TCustomMediaProvider*>{&first, &second}};
};

}  // namespace

// "a.m4a" is claimed by both engines and goes to the first in list order; "b.M4P" matches second's
// ".m4p" and "c.avi" matches first's ".AVI", each across letter case.
TEST_F(TControllerFixture, FirstEngineThatPlaysTheExtensionWinsWithoutRegardToCase) {
  controller.SetFilename("/tmp/a.m4a");
  EXPECT_EQ(controller.GetActiveProvider(), &first);
  controller.SetFilename("/tmp/b.M4P");
  EXPECT_EQ(controller.GetActiveProvider(), &second);
  controller.SetFilename("/tmp/c.avi");
  EXPECT_EQ(controller.GetActiveProvider(), &first);
  EXPECT_EQ(log, (std::vector<std::string>{"first: SetFilename /tmp/a.m4a", "second: SetFilename /tmp/b.M4P",
                                           "first: SetFilename /tmp/c.avi"}));

  // The question covers every engine's list, not just the active one, and takes an extension with
  // its dot; a whole file name or an empty string is never playable.
  EXPECT_TRUE(controller.IsPlayableFile(".M4B"));
  EXPECT_TRUE(controller.IsPlayableFile(".mp3"));
  EXPECT_FALSE(controller.IsPlayableFile(".ogg"));
  EXPECT_FALSE(controller.IsPlayableFile("song.mp3"));  // an extension, not a file name
  EXPECT_FALSE(controller.IsPlayableFile(""));
}

TEST_F(TControllerFixture, CommandsGoToTheActiveEngineOnly) {
  controller.SetFilename("/tmp/x.m4p");
  // Clears the SetFilename entry so the log holds only the commands below.
  log.clear();
  controller.Enable();
  controller.Play();
  controller.Pause();
  controller.SeekPosition(90000);
  controller.SetPosition(5);
  controller.SetVolume(64);
  controller.SetShowVideo(true);
  controller.Stop();
  controller.Disable();
  EXPECT_EQ(log,
            (std::vector<std::string>{"second: Enable", "second: Play", "second: Pause", "second: Seek 90000",
                                      "second: SetPosition 5", "second: SetVolume 64",
                                      "second: SetShowVideo 1", "second: Stop", "second: Disable"}));
  // Each query returns the second engine's fixed value, so queries follow the same active engine
  // as commands.
  EXPECT_EQ(controller.GetFilename(), "second-file");
  EXPECT_EQ(controller.GetPosition(), 1234);
  EXPECT_EQ(controller.GetTrackLength(), 5678);
  EXPECT_EQ(controller.GetVolume(), 99);
  EXPECT_TRUE(controller.GetShowVideo());
}

// A first engine is made active before each name below, so the test shows that choosing a file
// nobody plays clears the active engine instead of keeping the last one.
TEST_F(TControllerFixture, WithoutAnEngineForTheFileEverythingIsNeutral) {
  controller.SetPlayerWindowHandle(77);
  controller.SetFilename("/tmp/a.mp3");
  ASSERT_EQ(controller.GetActiveProvider(), &first);
  // "/tmp/dir.mp3/file" has no extension of its own; the ".mp3" of its folder must not count.
  for (const char* name : {"/tmp/no-extension", "/tmp/song.ogg", "/tmp/dir.mp3/file"}) {
    log.clear();
    controller.SetFilename(name);
    EXPECT_EQ(controller.GetActiveProvider(), nullptr) << name;
    controller.Play();
    controller.Pause();
    controller.Stop();
    controller.SeekPosition(1);
    controller.SetVolume(1);
    controller.SetShowVideo(true);
    EXPECT_TRUE(log.empty()) << name;
    EXPECT_EQ(controller.GetPosition(), 0);
    EXPECT_EQ(controller.GetTrackLength(), 0);
    EXPECT_EQ(controller.GetVolume(), 0);
    EXPECT_EQ(controller.GetFilename(), "");
    // Although 77 was set before the loop, the handle reads -1 while no engine is active.
    EXPECT_EQ(controller.GetPlayerWindowHandle(), -1);
    EXPECT_FALSE(controller.GetShowVideo());
  }
}

// The window handle and the handler are set before any file is chosen, yet the first engine gets
// 4711 when the second is chosen, and both engines report to the handler with themselves as
// sender.
TEST_F(TControllerFixture, WindowHandleAndEndOfFileHandlerReachEveryEngineBeforeItIsChosen) {
  EXPECT_EQ(first.GetPlayerWindow(), -1);
  controller.SetPlayerWindowHandle(4711);
  std::vector<void*> senders;
  controller.SetOnEndOfFileHandler([&](void* ASender) { senders.push_back(ASender); });

  controller.SetFilename("/tmp/late.m4p");
  EXPECT_EQ(controller.GetPlayerWindowHandle(), 4711);
  EXPECT_EQ(first.GetPlayerWindow(), 4711);
  second.RaiseEndOfFile();
  first.RaiseEndOfFile();
  EXPECT_EQ(senders, (std::vector<void*>{&second, &first}));

  // Without a handler the end of a file goes unheard.
  first.SetOnEndOfFile(nullptr);
  // After the first engine's handler is cleared, its end of file adds nothing, so the list still
  // holds the two earlier senders.
  first.RaiseEndOfFile();
  EXPECT_EQ(senders.size(), 2u);
}

// Engines handed over as unique_ptr belong to the controller and are freed when it goes out of
// scope, first before second. The pointer constructor used for "kept" frees nothing.
TEST(MediaControllerOwnershipTest, AnOwningControllerFreesItsEnginesInListOrder) {
  std::vector<std::string> log;
  {
    std::vector<std::unique_ptr<TCustomMediaProvider>> providers;
    providers.push_back(
        std::make_unique<TFakeProvider>("first", std::initializer_list<const char*>{".mp3"}, log));
    providers.push_back(
        std::make_unique<TFakeProvider>("second", std::initializer_list<const char*>{".m4p"}, log));
    TMediaController controller(std::move(providers));
    controller.SetFilename("a.m4p");
    EXPECT_TRUE(controller.IsPlayableFile(".mp3"));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"second: SetFilename a.m4p", "first: freed", "second: freed"}));

  log.clear();
  TFakeProvider kept("kept", {".mp3"}, log);
  { TMediaController borrowing(std::vector<TCustomMediaProvider*>{&kept}); }
  EXPECT_TRUE(log.empty());  // the caller's engine lives on
}
