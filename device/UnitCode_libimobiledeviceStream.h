#pragma once
// A stream over one file of an iOS device's file service (AFC), on the file client that was
// current when the stream was made. Nothing is opened before the first read, write, seek or
// size change; destroying the stream closes the device file.
//
// The device keeps the position. A failed open raises "Failed to open file reference to %s
// (0x%x)"; a failed read, write, seek or size change raises as well, so a broken link never
// looks like the end of a file.

#include <cstdint>
#include <string>

#include "device/UnitCode_LibiMobileDeviceApi.h"
#include "foundation/UnitCode_Streams.h"

class TlibimobiledeviceStream : public TStream {
 public:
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

 private:
  void Open();
  void OpenIfNeeded();

  ILibiMobileDeviceApi* fApi;  // not owned
  afc_client_t fAfcHandle;
  std::string fFilename;
  uint32_t fFileMode;
  uint64_t fFileHandle = 0;
  bool fOpened = false;
};
