#pragma once
// The file operations of an iOS device's file service (AFC), on the file client that the
// connection holds at the moment of each call (the media area or an application's container).
// Paths are "/"-separated device paths in UTF-8.
//
// Not locked itself: LockFilesystem/UnlockFilesystem give callers one re-entrant section per
// device for sequences of operations. Changing the connection's mode invalidates walks and
// streams that are under way.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "device/ios/LibiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "device/ios/libimobiledeviceStream.h"
#include "foundation/StrConvert.h"
#include "model/LyDevice.h"
#include "platform/DateTimeUtils.h"

struct TlibimobiledevicePathInfo {
  std::string Name;      // last path section
  std::string Path;      // the device path as asked
  std::string PathType;  // "st_ifmt": "S_IFREG", "S_IFDIR", "S_IFLNK", ...
  int64_t Size = 0;
  TDateTime CreationDate = 0;  // local time
  TDateTime ModifiedDate = 0;  // local time

  // Links count as folders.
  bool IsDirectory() const { return PathType == "S_IFDIR" || PathType == "S_IFLNK"; }
};

// Judges a file-information dictionary.
using TPathInfoEvaluator = std::function<bool(const std::map<std::string, std::string>&)>;

class TlibimobiledeviceFileSystem {
 public:
  // AFC open modes of the streams.
  static constexpr uint32_t kOpenReadOnly = AFC_FOPEN_RDONLY;
  static constexpr uint32_t kOpenReadWrite = AFC_FOPEN_RW;

  TlibimobiledeviceFileSystem(ILibiMobileDeviceApi* AlibimobiledeviceApi,
                              TlibimobiledeviceConnection* AConnection);

  // False when the information cannot be read; EListError "Item not found" when it has no
  // "st_ifmt".
  bool FileExists(const std::string& APath);
  bool DirectoryExists(const std::string& APath);
  // An empty record (no name, type, size or dates) when the information cannot be read.
  TlibimobiledevicePathInfo GetPathInfo(const std::string& APath);
  int64_t GetFileSize(const std::string& AFilename);
  // The library's status; on success ADict is cleared and filled.
  int GetFileInfo(const std::string& APath, std::map<std::string, std::string>& ADict);
  bool LoadFileProperties(const std::string& APath, std::map<std::string, std::string>& ADict);
  bool WithFileInfoDoEvaluate(const std::string& APath, const TPathInfoEvaluator& AEvaluator);

  void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient);

  // The caller owns the stream; nothing is opened before its first use.
  std::unique_ptr<TlibimobiledeviceStream> CreateReadOnlyStream(const std::string& AFilename);
  std::unique_ptr<TlibimobiledeviceStream> CreateReadWriteStream(const std::string& AFilename);

  // These report no failure.
  void CreateDirectory(const std::string& APath);
  void DeleteFile(const std::string& APath);
  void DeleteDirectory(const std::string& APath);
  void RenameFile(const std::string& AOldPath, const std::string& ANewPath);
  void RenameDirectory(const std::string& AOldPath, const std::string& ANewPath);

  // From the file service's "FSTotalBytes" and "FSFreeBytes"; EConvertError for a value that is
  // not a number.
  int64_t GetTotalDiskSpace();
  int64_t GetAvailableDiskSpace();
  // The file service's device information (read while none is known); EListError "Item not
  // found" for a key the device did not report.
  std::string GetDeviceInfo(const std::string& AKey);

  // The text after the last "/" (the whole path without one).
  static std::string ExtractFilename(const std::string& APath);
  // From the last "." to the end when no "/" follows it; else empty.
  static std::string ExtractFileExt(const std::string& APath);
  // The last section, one trailing "/" dropped first.
  static std::string LastPathSection(const std::string& APath);

  void LockFilesystem() { fLock.lock(); }
  void UnlockFilesystem() { fLock.unlock(); }
  bool TryLockFilesystem() { return fLock.try_lock(); }

 private:
  void LoadDeviceInfo();

  ILibiMobileDeviceApi* flibimobiledeviceApi;  // not owned
  TlibimobiledeviceConnection* fConnection;    // not owned
  std::map<std::string, std::string> fDeviceInfo;
  std::recursive_mutex fLock;
};
