#pragma once
// An in-process iTunes application object for the importer's tests: a library of file tracks,
// user, smart and folder playlists and the library playlist, persistent identifiers in halves,
// adds that run for a number of polls or are refused, conversions, scripted notifications
// (automation disabled before a given call, enabled again after a number of idle waits, quitting)
// and a log of every call.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "transfer/iTunesLib.h"

namespace fake_itunes {

class TFakeiTunes;

class TFakeObject : public virtual IITObject {
 public:
  uint64_t fPersistentId = 0;
};

class TFakeTrack : public IITFileOrCDTrack, public TFakeObject {
 public:
  TFakeTrack(TFakeiTunes& AApp, std::string ALocation) : fApp(AApp), fLocation(std::move(ALocation)) {}
  int32_t Rating() override;
  void SetRating(int32_t AValue) override;
  void SetPlayedCount(int32_t AValue) override;
  void SetVolumeAdjustment(int32_t AValue) override;
  std::string Location() override;
  void SetSkippedCount(int32_t AValue) override;
  void SetRememberBookmark(int16_t AValue) override;

  TFakeiTunes& fApp;
  std::string fLocation;
  int32_t fRating = 0, fPlayedCount = 0, fVolumeAdjustment = 0, fSkippedCount = 0;
  int16_t fRememberBookmark = 0;
  int fPropertyWrites = 0;
};

class TFakeTrackCollection : public IITTrackCollection {
 public:
  TFakeTrackCollection(TFakeiTunes& AApp, std::vector<std::shared_ptr<IITTrack>> ATracks)
      : fApp(AApp), fTracks(std::move(ATracks)) {}
  int32_t Count() override;
  std::shared_ptr<IITTrack> Item(int32_t AIndex) override;

  TFakeiTunes& fApp;
  std::vector<std::shared_ptr<IITTrack>> fTracks;
};

class TFakeUserPlaylist : public IITUserPlaylist, public TFakeObject {
 public:
  TFakeUserPlaylist(TFakeiTunes& AApp, std::string AName, bool ASmart, ITUserPlaylistSpecialKind AKind)
      : fApp(AApp), fName(std::move(AName)), fSmart(ASmart), fKind(AKind) {}
  std::string Name() override;
  std::shared_ptr<IITTrackCollection> Tracks() override;
  bool Smart() override;
  ITUserPlaylistSpecialKind SpecialKind() override;
  std::shared_ptr<IITPlaylist> CreatePlaylist(const std::string& AName) override;
  std::shared_ptr<IITPlaylist> CreateFolder(const std::string& AName) override;
  void AddTrack(const std::shared_ptr<IITObject>& ATrack) override;

  TFakeiTunes& fApp;
  std::string fName;
  bool fSmart;
  ITUserPlaylistSpecialKind fKind;
  TFakeUserPlaylist* fParent = nullptr;
  std::vector<std::shared_ptr<TFakeTrack>> fTracks;
};

class TFakeLibraryPlaylist : public IITLibraryPlaylist, public TFakeObject {
 public:
  explicit TFakeLibraryPlaylist(TFakeiTunes& AApp) : fApp(AApp) {}
  std::string Name() override;
  std::shared_ptr<IITTrackCollection> Tracks() override;
  std::shared_ptr<IITOperationStatus> AddFile(const std::string& AFilePath) override;
  TFakeiTunes& fApp;
};

class TFakeOperation : public IITConvertOperationStatus {
 public:
  TFakeOperation(TFakeiTunes& AApp, int APolls, std::shared_ptr<TFakeTrack> ATrack)
      : fApp(AApp), fPollsLeft(APolls), fTrack(std::move(ATrack)) {}
  bool InProgress() override;
  std::shared_ptr<IITTrackCollection> Tracks() override;
  TFakeiTunes& fApp;
  int fPollsLeft;
  std::shared_ptr<TFakeTrack> fTrack;
};

class TFakeSource : public IITSource, public TFakeObject {
 public:
  explicit TFakeSource(TFakeiTunes& AApp) : fApp(AApp) {}
  std::shared_ptr<IITPlaylistCollection> Playlists() override;
  TFakeiTunes& fApp;
};

class TFakePlaylistCollection : public IITPlaylistCollection {
 public:
  TFakePlaylistCollection(TFakeiTunes& AApp, std::vector<std::shared_ptr<IITPlaylist>> APlaylists)
      : fApp(AApp), fPlaylists(std::move(APlaylists)) {}
  int32_t Count() override;
  std::shared_ptr<IITPlaylist> Item(int32_t AIndex) override;
  TFakeiTunes& fApp;
  std::vector<std::shared_ptr<IITPlaylist>> fPlaylists;
};

class TFakeiTunes : public IiTunes, public std::enable_shared_from_this<TFakeiTunes> {
 public:
  TFakeiTunes();

  // IiTunes
  std::shared_ptr<IITSource> LibrarySource() override;
  std::shared_ptr<IITLibraryPlaylist> LibraryPlaylist() override;
  std::string Version() override;
  std::shared_ptr<IITPlaylist> CreatePlaylist(const std::string& AName) override;
  std::shared_ptr<IITPlaylist> CreateFolder(const std::string& AName) override;
  std::shared_ptr<IITConvertOperationStatus> ConvertFile2(const std::string& AFilePath) override;
  int32_t ITObjectPersistentIDHigh(const std::shared_ptr<IITObject>& AObject) override;
  int32_t ITObjectPersistentIDLow(const std::shared_ptr<IITObject>& AObject) override;
  void Advise(const std::shared_ptr<TComApartment>& AApartment, IiTunesEventSink* ASink) override;
  void Unadvise(IiTunesEventSink* ASink) override;

  // Building the library.
  std::shared_ptr<TFakeTrack> AddLibraryTrack(const std::string& ALocation);
  std::shared_ptr<TFakeUserPlaylist> AddUserPlaylist(
      const std::string& AName, bool ASmart = false,
      ITUserPlaylistSpecialKind AKind = ITUserPlaylistSpecialKindNone, TFakeUserPlaylist* AParent = nullptr);
  void DeletePlaylist(const std::string& AName);

  // Behaviour of adds: every add runs for APolls polls; these files are refused, and of those,
  // these convert (into a track at "<path>.m4a").
  int fAddPolls = 0;
  // When set, adds run while it answers true (instead of for fAddPolls polls).
  std::function<bool()> fAddRunning;
  std::set<std::string> fRefused;
  std::set<std::string> fConvertible;

  // Scripts: before the AOccurrence-th call named ACall (counted from 1), automation is
  // disabled with AReason; it comes back after AIdleWaits idle waits of the connected thread.
  void DisableBefore(const std::string& ACall, int AOccurrence, int AReason, int AIdleWaits);
  // Before that call, iTunes announces it quits (ADispId 8, or 9 to ask first) and fails it.
  void QuitBefore(const std::string& ACall, int AOccurrence, int ADispId = 8);

  // What happened.
  std::vector<std::string> fCalls;
  int CallCount(const std::string& ACall) const;
  std::vector<std::string> UserPlaylistNames() const;
  std::shared_ptr<TFakeUserPlaylist> FindPlaylist(const std::string& AName) const;
  std::vector<std::string> TrackLocations(const TFakeUserPlaylist& APlaylist) const;
  std::shared_ptr<TFakeTrack> FindTrack(const std::string& ALocation) const;
  const std::vector<std::shared_ptr<TFakeTrack>>& LibraryTracks() const { return fTracks; }
  bool Advised() const { return fSink != nullptr; }

  std::shared_ptr<IITPlaylistCollection> LibrarySourcePlaylists();
  // Every call of every object goes through here.
  void Enter(const std::string& ACall);
  uint64_t NextId();

 private:
  void Post(int32_t ADispId, std::vector<int64_t> AParams);

  std::shared_ptr<TFakeSource> fSource;
  std::shared_ptr<TFakeLibraryPlaylist> fLibrary;
  std::vector<std::shared_ptr<TFakeTrack>> fTracks;
  std::vector<std::shared_ptr<TFakeUserPlaylist>> fPlaylists;
  std::shared_ptr<TComApartment> fApartment;
  IiTunesEventSink* fSink = nullptr;
  uint64_t fNextId = 0x8000000100000001ULL;
  std::map<std::string, int> fCallCounts;

  struct TScript {
    std::string Call;
    int Occurrence;
    bool Quit;
    int Value;  // reason, or the quit event
    int IdleWaits;
  };
  std::vector<TScript> fScripts;
  bool fDisabled = false;
  bool fQuit = false;
  int fIdleWaitsLeft = 0;
};

}  // namespace fake_itunes
