/*
 * Reads and writes one device file through the library's AFC calls, opening it on first use with
 * the mode given at construction. Read and Write split a request into pieces the library can
 * carry, and loop until the count is done, the file ends or the device takes no more. Seek asks
 * the device for the new position, since the device keeps it.
 */
#include "device/UnitCode_libimobiledeviceStream.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "foundation/Unit_BasicExceptions.h"

namespace {

// The library moves at most 4 GiB - 1 per call.
constexpr int64_t kMaxTransfer = std::numeric_limits<uint32_t>::max();

// Maps the stream's origin onto the standard whence values (start, current, end) that
// afc_file_seek takes.
int ToWhence(TSeekOrigin AOrigin) {
  switch (AOrigin) {
    case TSeekOrigin::soBeginning:
      return 0;
    case TSeekOrigin::soCurrent:
      return 1;
    case TSeekOrigin::soEnd:
      return 2;
  }
  return 0;
}

}  // namespace

TlibimobiledeviceStream::TlibimobiledeviceStream(ILibiMobileDeviceApi* AApi, uint32_t AFileMode,
                                                 std::string AFilename, afc_client_t AAfcHandle)
    : fApi(AApi), fAfcHandle(AAfcHandle), fFilename(std::move(AFilename)), fFileMode(AFileMode) {}

// A stream that was never opened holds no device handle, so there is nothing to close.
TlibimobiledeviceStream::~TlibimobiledeviceStream() {
  if (!fOpened) return;
  try {
    fApi->afc_file_close(fAfcHandle, fFileHandle);
  } catch (...) {
    // A destructor raises nothing; the device drops the handle with the connection.
  }
  fFileHandle = 0;
  fOpened = false;
}

void TlibimobiledeviceStream::Open() {
  uint64_t handle = 0;
  const afc_error_t status =
      fApi->afc_file_open(fAfcHandle, fFilename.c_str(), static_cast<afc_file_mode_t>(fFileMode), &handle);
  if (status != AFC_E_SUCCESS)
    throw EStreamError(FormatText("Failed to open file reference to %s (0x%x)", fFilename.c_str(),
                                  static_cast<unsigned>(status)));
  fFileHandle = handle;
  fOpened = true;  // a freshly opened device file is at position 0
}

void TlibimobiledeviceStream::OpenIfNeeded() {
  if (!fOpened) Open();
}

// The library answers one request per call, which the device may cut short; the stream reads
// on until the count is reached or the file ends, as every stream of the program does.
int64_t TlibimobiledeviceStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  OpenIfNeeded();
  auto* target = static_cast<char*>(ABuffer);
  int64_t total = 0;
  while (total < ACount) {
    // Each call carries at most kMaxTransfer bytes. A 5 GiB request (5368709120 bytes) goes as
    // 4294967295 bytes, then the remaining 1073741825.
    const auto chunk = static_cast<uint32_t>(std::min(ACount - total, kMaxTransfer));
    uint32_t read = 0;
    const afc_error_t status = fApi->afc_file_read(fAfcHandle, fFileHandle, target + total, chunk, &read);
    if (status != AFC_E_SUCCESS) {
      if (total > 0) break;  // what arrived is delivered; the next read reports the failure
      throw EReadError();
    }
    // A zero-byte answer is the end of the file, so the loop ends with a short count.
    if (read == 0) break;
    // The count is capped at what was asked, so a device answer above the chunk cannot push total
    // past ACount.
    total += std::min<int64_t>(read, chunk);
  }
  return total;
}

int64_t TlibimobiledeviceStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  OpenIfNeeded();
  const auto* source = static_cast<const char*>(ABuffer);
  int64_t total = 0;
  while (total < ACount) {
    const auto chunk = static_cast<uint32_t>(std::min(ACount - total, kMaxTransfer));
    uint32_t written = 0;
    const afc_error_t status = fApi->afc_file_write(fAfcHandle, fFileHandle, source + total, chunk, &written);
    // Unlike Read, a failure raises even after earlier pieces were written, so no partial count is
    // returned.
    if (status != AFC_E_SUCCESS) throw EWriteError();
    // A device that takes no bytes ends the loop; the short total tells the caller.
    if (written == 0) break;
    total += std::min<int64_t>(written, chunk);
  }
  return total;
}

int64_t TlibimobiledeviceStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  OpenIfNeeded();
  afc_error_t status = fApi->afc_file_seek(fAfcHandle, fFileHandle, AOffset, ToWhence(AOrigin));
  if (status != AFC_E_SUCCESS)
    throw EStreamError(
        FormatText("afc_file_seek failed on %s: %d", fFilename.c_str(), static_cast<int>(status)));
  uint64_t position = 0;
  // The device is asked for the position after the seek, because the stream keeps none of its own.
  status = fApi->afc_file_tell(fAfcHandle, fFileHandle, &position);
  if (status != AFC_E_SUCCESS)
    throw EStreamError(
        FormatText("afc_file_tell failed on %s: %d", fFilename.c_str(), static_cast<int>(status)));
  return static_cast<int64_t>(position);
}

void TlibimobiledeviceStream::SetSize(int64_t ANewSize) {
  OpenIfNeeded();
  // The truncate is skipped when GetSize already reports the wanted size.
  if (GetSize() == ANewSize) return;
  const afc_error_t status =
      fApi->afc_file_truncate(fAfcHandle, fFileHandle, static_cast<uint64_t>(ANewSize));
  if (status != AFC_E_SUCCESS)
    throw EStreamError(
        FormatText("afc_file_truncate failed on %s: %d", fFilename.c_str(), static_cast<int>(status)));
}
