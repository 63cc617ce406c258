#pragma once
// Fakes of the user-interface tests: a device whose databases load through the test's
// callbacks, a device manager the test drives, a media controller that records, and the event
// side of an updater.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/LyDeviceManager.h"
#include "media/ILyMediaPlayer.h"
#include "model/CallbackLoader.h"
#include "model/IMediaController.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "model/LyMusicDatabase.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "services/ZtlProductUpdater.h"
#include "support/FakeLyDevice.h"

// A device whose eight databases load through callbacks of the test.
class TTreeDevice : public TFakeLyDevice {
 public:
  TTreeDevice(std::shared_ptr<IDebugLog> ALog, TLyDeviceLoadThreadManager* AThreads, int64_t AId,
              const std::string& AName)
      : TFakeLyDevice("native-" + std::to_string(AId), AName, AId) {
    auto factory = [this](std::function<void()>& ALoad) {
      return std::make_unique<TCallbackLoaderFactory>([&ALoad] {
        if (ALoad) ALoad();
      });
    };
    SetMusicDatabase(std::make_unique<TLyMusicDatabase>(ALog, AThreads, factory(LoadMusic)));
    SetApplicationDatabase(std::make_unique<TLyDeviceApplicationDatabase>(ALog, AThreads, factory(LoadApps)));
    SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(ALog, AThreads, factory(LoadPhotos)));
    SetContactDatabase(std::make_unique<TLyContactDatabase>(ALog, AThreads, factory(LoadContacts)));
    SetChatDatabase(std::make_unique<TLyChatDatabase>(ALog, AThreads, factory(LoadNothing)));
    SetVoicemailDatabase(std::make_unique<TLyVoicemailDatabase>(ALog, AThreads, factory(LoadNothing)));
    SetNoteDatabase(std::make_unique<TLyNoteDatabase>(ALog, AThreads, factory(LoadNothing)));
    SetRecordingDatabase(std::make_unique<TLyRecordingDatabase>(ALog, AThreads, factory(LoadNothing)));
  }
  ~TTreeDevice() override { CancelLoadsAndWait(); }

  std::function<void()> LoadMusic, LoadApps, LoadPhotos, LoadNothing;
  std::function<void()> LoadContacts;
};

// The device manager of the main window's tests: the test connects and disconnects devices.
class TFakeDeviceManager : public ILyDeviceManager {
 public:
  bool ErrorLoadingiOSSupport() override { return iOSMissing; }
  TLyDeviceList& GetDeviceList() override { return fList; }
  void Start() override {
    ++Starts;
    if (OnStart) OnStart();
  }
  void Stop() override {
    ++Stops;
    if (OnStop) OnStop();
  }
  TLyDeviceEventHandle SubscribeToDeviceConnect(TLyDeviceEvent::TDelegate A) override {
    return fConnect.AddHandler(A);
  }
  TLyDeviceEventHandle SubscribeToDeviceDisconnect(TLyDeviceEvent::TDelegate A) override {
    return fDisconnect.AddHandler(A);
  }
  TLyNotifyEventHandle SubscribeToInaccessibleiOSDeviceDetected(TLyNotifyEvent::TDelegate A) override {
    return fInaccessible.AddHandler(A);
  }
  TLyNotifyEventHandle SubscribeToiPodInitialScanComplete(TLyNotifyEvent::TDelegate A) override {
    return fScan.AddHandler(A);
  }
  void UnsubscribeFromDeviceConnect(TLyDeviceEventHandle A) override { fConnect.RemoveHandler(A); }
  void UnsubscribeFromDeviceDisconnect(TLyDeviceEventHandle A) override { fDisconnect.RemoveHandler(A); }
  void UnsubscribeFromInaccessibleiOSDeviceDetected(TLyNotifyEventHandle A) override {
    fInaccessible.RemoveHandler(A);
  }
  void UnsubscribeFromiPodInitialScanComplete(TLyNotifyEventHandle A) override { fScan.RemoveHandler(A); }

  // As the real manager: listed before the connected event, unlisted after the disconnected one.
  // The devices belong to the test: the device list, which owns what it holds, has them only
  // lent while they are connected and hands them back, never freeing one.
  void Connect(TLyDevice* ADevice) {
    ADevice->RetainDevice();
    std::unique_ptr<TLyDevice> lent(ADevice);
    try {
      fList.Add(std::move(lent));
    } catch (...) {
      (void)lent.release();  // refused: still the test's
      throw;
    }
    fConnect.Invoke(this, ADevice);
  }
  void Disconnect(TLyDevice* ADevice) {
    fDisconnect.Invoke(this, ADevice);
    (void)fList.Extract(ADevice).release();  // back to the test
    ADevice->ReleaseDevice();
  }
  ~TFakeDeviceManager() override {
    while (fList.GetCount() > 0) (void)fList.Extract(fList.GetItems(0)).release();
  }
  void InitialScanComplete() { fScan.Invoke(this); }
  std::size_t Subscribers() const {
    return fConnect.HandlerCount() + fDisconnect.HandlerCount() + fInaccessible.HandlerCount() +
           fScan.HandlerCount();
  }

  bool iOSMissing = false;
  int Starts = 0, Stops = 0;
  std::function<void()> OnStart;
  std::function<void()> OnStop;

 private:
  TLyDeviceList fList;
  TLyDeviceEvent fConnect, fDisconnect;
  TLyNotifyEvent fInaccessible, fScan;
};

// Plays nothing; records what the player asks and answers with settable times.
class TFakeMediaController : public IMediaController {
 public:
  void Enable() override {}
  void Disable() override {}
  void Play() override { Calls.push_back("Play"); }
  void Pause() override { Calls.push_back("Pause"); }
  void Stop() override { Calls.push_back("Stop"); }
  void SeekPosition(int64_t) override {}
  bool IsPlayableFile(const std::string& AExtension) override {
    return AExtension == ".mp3" || AExtension == ".m4v";
  }
  std::string GetFilename() override { return Filename; }
  int32_t GetPlayerWindowHandle() override { return Handle; }
  int64_t GetPosition() override { return Position; }
  int64_t GetTrackLength() override { return Length; }
  int32_t GetVolume() override { return Volume; }
  void SetFilename(const std::string& AFileName) override {
    Filename = AFileName;
    Calls.push_back("SetFilename");
  }
  void SetPlayerWindowHandle(int32_t AHandle) override { Handle = AHandle; }
  void SetPosition(int64_t AMilliseconds) override {
    Position = AMilliseconds;
    Seeks.push_back(AMilliseconds);
  }
  void SetVolume(int32_t AValue) override { Volume = AValue; }
  bool GetShowVideo() override { return ShowVideo; }
  void SetShowVideo(bool AValue) override { ShowVideo = AValue; }
  void SetOnEndOfFileHandler(TMediaEndOfFileEvent AHandler) override { EndOfFile = std::move(AHandler); }

  std::string Filename;
  int32_t Handle = -1;
  int64_t Position = 0, Length = 0;
  int32_t Volume = 0;
  bool ShowVideo = false;
  TMediaEndOfFileEvent EndOfFile;
  std::vector<std::string> Calls;
  std::vector<int64_t> Seeks;
};

// Plays files of one extension only; records the title of each file it is asked to play, with
// " video" when it is to be shown.
class TTitleRecordingPlayer : public ILyMediaPlayer {
 public:
  explicit TTitleRecordingPlayer(std::string APlayableExtension)
      : fExtension(std::move(APlayableExtension)) {}
  bool IsPlayableFileType(const std::string& AExtension) override { return AExtension == fExtension; }
  void PlayFile(std::shared_ptr<ILyPlayableFile> AFile, bool AShowVideo) override {
    Played.push_back(AFile->GetTitle() + (AShowVideo ? " video" : ""));
  }
  std::vector<std::string> Played;

 private:
  std::string fExtension;
};

// An updater's download events: subscribers are kept, and the test's updater raises the events
// from its DownloadAndProcessUpdate as the real one does.
class TUpdaterEvents : public IZtlProductUpdater {
 public:
  TUpdaterNotifyEvent::THandle AfterDownloadSubscribe(TUpdaterNotifyEvent::TDelegate A) override {
    return fAfter.AddHandler(A);
  }
  void AfterDownloadUnsubscribe(TUpdaterNotifyEvent::THandle A) override { fAfter.RemoveHandler(A); }
  TUpdaterNotifyEvent::THandle BeforeDownloadSubscribe(TUpdaterNotifyEvent::TDelegate A) override {
    return fBefore.AddHandler(A);
  }
  void BeforeDownloadUnsubscribe(TUpdaterNotifyEvent::THandle A) override { fBefore.RemoveHandler(A); }
  TMultiCastDownloadUpdateProgressEvent::THandle DownloadProgressSubscribe(
      TDownloadUpdateProgress A) override {
    return fProgress.AddHandler(A);
  }
  void DownloadProgressUnsubscribe(TMultiCastDownloadUpdateProgressEvent::THandle A) override {
    fProgress.RemoveHandler(A);
  }

 protected:
  TUpdaterNotifyEvent fBefore, fAfter;
  TMultiCastDownloadUpdateProgressEvent fProgress;
};
