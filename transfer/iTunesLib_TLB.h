#pragma once
// The iTunes automation objects the importer uses, with exactly the operations it calls.
//
// Objects are shared; asking an object for another interface is a dynamic cast that gives null
// when the object does not offer it. A call that fails raises EOleSysError with its HRESULT.
// The application object comes from CoiTunesApp, whose creator can be replaced (by tests). The
// default creator answers as a machine without iTunes: not installed, and creating the object
// fails with "Class not registered".

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using HRESULT = int32_t;

inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
// The callee refused the call (iTunes shows a modal dialog).
inline constexpr HRESULT RPC_E_CALL_REJECTED = static_cast<HRESULT>(0x80010001);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);

inline constexpr char CLASS_iTunesApp[] = "{DC0C2640-1415-4644-875C-6F4D769839BA}";
inline constexpr char IID_IiTunes[] = "{9DD6680B-3EDC-40DB-A771-E6FE4832E34A}";
inline constexpr char DIID__IiTunesEvents[] = "{5846EB78-317E-4B6F-B0C3-11EE8C8FEEF2}";
inline constexpr char IID_IITFileOrCDTrack[] = "{00D7FE99-7868-4CC7-AD9E-ACFD70D09566}";
inline constexpr char IID_IITUserPlaylist[] = "{0A504DED-A0B5-465A-8A94-50E20D7DF692}";

class EOleSysError : public std::runtime_error {
 public:
  EOleSysError(const std::string& AMessage, HRESULT AErrorCode)
      : std::runtime_error(AMessage), fErrorCode(AErrorCode) {}
  HRESULT ErrorCode() const { return fErrorCode; }

 private:
  HRESULT fErrorCode;
};

enum ITCOMDisabledReason {
  ITCOMDisabledReasonOther = 0,
  ITCOMDisabledReasonDialog = 1,
  ITCOMDisabledReasonQuitting = 2
};

// What a user playlist is; a folder holds playlists, never tracks.
enum ITUserPlaylistSpecialKind { ITUserPlaylistSpecialKindNone = 0, ITUserPlaylistSpecialKindFolder = 4 };

// Every object of the library; passed where a call takes a "dispatch variant".
class IITObject {
 public:
  virtual ~IITObject() = default;
};

class IITTrack : public virtual IITObject {
 public:
  virtual int32_t Rating() = 0;
  virtual void SetRating(int32_t AValue) = 0;
  virtual void SetPlayedCount(int32_t AValue) = 0;
  virtual void SetVolumeAdjustment(int32_t AValue) = 0;
};

class IITFileOrCDTrack : public virtual IITTrack {
 public:
  virtual std::string Location() = 0;
  virtual void SetSkippedCount(int32_t AValue) = 0;
  // True is passed as -1, false as 0.
  virtual void SetRememberBookmark(int16_t AValue) = 0;
};

class IITTrackCollection {
 public:
  virtual ~IITTrackCollection() = default;
  virtual int32_t Count() = 0;
  // One-based; an item may be empty.
  virtual std::shared_ptr<IITTrack> Item(int32_t AIndex) = 0;
};

class IITPlaylist : public virtual IITObject {
 public:
  virtual std::string Name() = 0;
  virtual std::shared_ptr<IITTrackCollection> Tracks() = 0;
};

class IITUserPlaylist : public virtual IITPlaylist {
 public:
  virtual bool Smart() = 0;
  virtual ITUserPlaylistSpecialKind SpecialKind() = 0;
  virtual std::shared_ptr<IITPlaylist> CreatePlaylist(const std::string& AName) = 0;
  virtual std::shared_ptr<IITPlaylist> CreateFolder(const std::string& AName) = 0;
  virtual void AddTrack(const std::shared_ptr<IITObject>& ATrack) = 0;
};

class IITPlaylistCollection {
 public:
  virtual ~IITPlaylistCollection() = default;
  virtual int32_t Count() = 0;
  virtual std::shared_ptr<IITPlaylist> Item(int32_t AIndex) = 0;
};

class IITSource : public virtual IITObject {
 public:
  virtual std::shared_ptr<IITPlaylistCollection> Playlists() = 0;
};

class IITOperationStatus {
 public:
  virtual ~IITOperationStatus() = default;
  virtual bool InProgress() = 0;
  // The tracks the ended operation added; may be none.
  virtual std::shared_ptr<IITTrackCollection> Tracks() = 0;
};

class IITConvertOperationStatus : public IITOperationStatus {};

class IITLibraryPlaylist : public virtual IITPlaylist {
 public:
  // None when iTunes refuses the file.
  virtual std::shared_ptr<IITOperationStatus> AddFile(const std::string& AFilePath) = 0;
};

// Receives the application's notifications (dispatch identifier and parameters).
class IiTunesEventSink {
 public:
  virtual ~IiTunesEventSink() = default;
  virtual void InvokeEvent(int32_t ADispId, const std::vector<int64_t>& AParams) = 0;
};

class TComApartment;

class IiTunes {
 public:
  virtual ~IiTunes() = default;
  virtual std::shared_ptr<IITSource> LibrarySource() = 0;
  virtual std::shared_ptr<IITLibraryPlaylist> LibraryPlaylist() = 0;
  virtual std::string Version() = 0;
  virtual std::shared_ptr<IITPlaylist> CreatePlaylist(const std::string& AName) = 0;
  virtual std::shared_ptr<IITPlaylist> CreateFolder(const std::string& AName) = 0;
  // None when the file cannot be converted.
  virtual std::shared_ptr<IITConvertOperationStatus> ConvertFile2(const std::string& AFilePath) = 0;
  virtual int32_t ITObjectPersistentIDHigh(const std::shared_ptr<IITObject>& AObject) = 0;
  virtual int32_t ITObjectPersistentIDLow(const std::shared_ptr<IITObject>& AObject) = 0;

  // The connection point of the application's events. Notifications are queued to AApartment
  // (the connecting thread's) and reach ASink only when that thread dispatches them.
  virtual void Advise(const std::shared_ptr<TComApartment>& AApartment, IiTunesEventSink* ASink) = 0;
  virtual void Unadvise(IiTunesEventSink* ASink) = 0;
};

// Makes the application object (and with it, starts iTunes).
struct TiTunesAppCreator {
  std::function<bool()> Installed;
  std::function<std::shared_ptr<IiTunes>()> Create;
};

class CoiTunesApp {
 public:
  // Whether iTunes is installed on this machine.
  static bool Installed();
  // The application object; raises EOleSysError when it cannot be made.
  static std::shared_ptr<IiTunes> Create();
  // Replaces the creator; an empty one puts the default back.
  static void SetCreator(TiTunesAppCreator ACreator);
  // The creator of a machine without iTunes.
  static TiTunesAppCreator NotInstalledCreator();
};
