#pragma once
// The notes app's note store (NoteStore.sqlite, kept in the device backup): each note's body is
// a gzip-compressed note-store message whose plain text the reader keeps.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/IiOSBackupDevice.h"
#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDeviceLoader.h"
#include "platform/DateTimeUtils.h"
#include "readers/SqlLiteDb.h"
#include "readers/personal/BackupContentLoad.h"

class TLyDevice;

struct TNoteItemiOS9 {
  int64_t Id = 0;
  std::string Title;
  std::string Body;
  TDateTime DateCreated = 0;   // local time
  TDateTime DateModified = 0;  // local time
};

class TNoteDbiOS9 : public TSqlLiteDb {
 public:
  // A body inflating past this is taken for damaged (or hostile) data; a real note's body is a
  // few kilobytes, the longest a few hundred, and even a note of a few megabytes of pasted text
  // stays well inside.
  static constexpr std::size_t kMaxInflatedBody = 8u * 1024 * 1024;
  // What all the bodies of one load may inflate to together; the notes after it are listed
  // without their text.
  static constexpr std::size_t kMaxInflatedTotal = 128u * 1024 * 1024;

  TNoteDbiOS9(const std::string& AFilename, std::shared_ptr<IDebugLog> ADebugLog);
  // Most recently modified first.
  void Load(std::vector<TNoteItemiOS9>& AItems);

  // gzip data inflated whole (raises on anything else, on damage and past ALimit bytes; what is
  // past the limit is never held). AInflated, when given, receives the bytes inflated, also when
  // it raises.
  static std::string Gunzip(std::string_view AData, std::size_t ALimit = kMaxInflatedBody,
                            std::size_t* AInflated = nullptr);
  // The plain text of a stored body; raises when it cannot be read.
  static std::string BodyText(std::string_view AData, std::size_t ALimit = kMaxInflatedBody,
                              std::size_t* AInflated = nullptr);

 private:
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TNotesLoader {
 public:
  TNotesLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
      : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}
  void Load(const std::string& ADbFilename, ILyProgress& AProgress);

 private:
  TLyDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TlibimobiledeviceNoteDatabaseLoader : public TiOSBackupDatabaseLoader {
 public:
  static constexpr char kNoteStore[] =
      "/Containers/Shared/AppGroup/3921685E-9DC3-4A19-BD99-5A51FD7CE302/NoteStore.sqlite";

  using TiOSBackupDatabaseLoader::TiOSBackupDatabaseLoader;
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;
  // The store's device path: the usual one, or else the app group's store the backup's file map
  // lists (the group's folder differs between devices).
  static std::string NoteStorePath(const std::string& ABackupFolder);
};

class TlibimobiledeviceNoteDatabaseLoaderFactory final
    : public TiOSBackupDatabaseLoaderFactory<TlibimobiledeviceNoteDatabaseLoader> {
 public:
  using TiOSBackupDatabaseLoaderFactory::TiOSBackupDatabaseLoaderFactory;
};
