#pragma once
// A stream over one file of an iOS device's file service (AFC), on the file client that was
// current when the stream was made. Nothing is opened before the first read, write, seek or
// size change; destroying the stream closes the device file.
//
// The device keeps the position. A failed open raises "Failed to open file reference to %s
// (0x%x)"; a failed read, write, seek or size change raises as well, so a broken link never
// looks like the end of a file.
//
// A read that fails or times out leaves the link out of step with the device: the stream marks
// its file client broken (the connection opens a fresh one for the next access) and raises on
// every later use without asking the device again. When the reading thread has a cancel scope,
// each read runs on a helper thread of the stream and the reader waits, asking the scope: a
// cancel abandons the read at once (it ends on its own, holding the client until then) and
// raises EAbort.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "device/ios/LibiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "foundation/Streams.h"

class TlibimobiledeviceStream : public TStream {
 public:
  TlibimobiledeviceStream(ILibiMobileDeviceApi* AApi, uint32_t AFileMode, std::string AFilename,
                          TlibimobiledeviceFileClientRef AAfcHandle);
  // On a file client the caller keeps open for as long as the stream lives.
  TlibimobiledeviceStream(ILibiMobileDeviceApi* AApi, uint32_t AFileMode, std::string AFilename,
                          afc_client_t AAfcHandle);
  ~TlibimobiledeviceStream() override;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(int64_t ANewSize) override;

  const std::string& Filename() const { return fFilename; }
  uint32_t FileMode() const { return fFileMode; }
  bool Opened() const { return fOpened; }

  // Abandoned reads whose library call has not returned yet (for tests and the log).
  static int AbandonedReadsRunning();

 private:
  struct TReadCall;

  void Open();
  void OpenIfNeeded();
  afc_client_t Handle() const;
  // Raises when the file client is broken: nothing more is asked of it.
  void CheckUsable() const;
  afc_error_t ReadChunk(char* ABuffer, uint32_t ACount, uint32_t& ARead);
  afc_error_t ReadChunkAbandonable(char* ABuffer, uint32_t ACount, uint32_t& ARead);
  void StopReader();

  ILibiMobileDeviceApi* fApi;                 // not owned
  TlibimobiledeviceFileClientRef fAfcHandle;  // null for a client the caller keeps
  afc_client_t fRawHandle = nullptr;
  std::string fFilename;
  uint32_t fFileMode;
  uint64_t fFileHandle = 0;
  bool fOpened = false;
  std::shared_ptr<TReadCall> fReadCall;  // shared with the helper thread
  std::thread fReader;
};
