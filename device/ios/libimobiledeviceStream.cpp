#include "device/ios/libimobiledeviceStream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/BasicExceptions.h"
#include "foundation/LyProgress.h"
#include "platform/Abort.h"

namespace {

// The library moves at most 4 GiB - 1 per call.
constexpr int64_t kMaxTransfer = std::numeric_limits<uint32_t>::max();
// How often a waiting reader asks its cancel scope.
constexpr std::chrono::milliseconds kCancelPoll{50};

std::atomic<int> gAbandonedReadsRunning{0};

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

// One read handed to the helper thread. The buffer is its own, so an abandoned read never
// writes into memory the reader has given up.
struct TlibimobiledeviceStream::TReadCall {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Pending = false;    // a read waits for the helper
  bool Done = false;       // its answer is there
  bool Stop = false;       // the stream is going
  bool Abandoned = false;  // the reader gave up; the helper ends after the call
  std::vector<char> Buffer;
  uint32_t Count = 0;
  uint32_t Read = 0;
  afc_error_t Status = AFC_E_SUCCESS;
};

int TlibimobiledeviceStream::AbandonedReadsRunning() { return gAbandonedReadsRunning.load(); }

TlibimobiledeviceStream::TlibimobiledeviceStream(ILibiMobileDeviceApi* AApi, uint32_t AFileMode,
                                                 std::string AFilename,
                                                 TlibimobiledeviceFileClientRef AAfcHandle)
    : fApi(AApi), fAfcHandle(std::move(AAfcHandle)), fFilename(std::move(AFilename)), fFileMode(AFileMode) {}

TlibimobiledeviceStream::TlibimobiledeviceStream(ILibiMobileDeviceApi* AApi, uint32_t AFileMode,
                                                 std::string AFilename, afc_client_t AAfcHandle)
    : fApi(AApi), fRawHandle(AAfcHandle), fFilename(std::move(AFilename)), fFileMode(AFileMode) {}

TlibimobiledeviceStream::~TlibimobiledeviceStream() {
  StopReader();
  // A broken client is asked nothing more: the close would wait for the device as well.
  if (!fOpened || (fAfcHandle && fAfcHandle->Broken())) return;
  try {
    fApi->afc_file_close(Handle(), fFileHandle);
  } catch (...) {
    // A destructor raises nothing; the device drops the handle with the connection.
  }
  fFileHandle = 0;
  fOpened = false;
}

afc_client_t TlibimobiledeviceStream::Handle() const {
  return fAfcHandle ? fAfcHandle->Handle() : fRawHandle;
}

void TlibimobiledeviceStream::CheckUsable() const {
  if (fAfcHandle && fAfcHandle->Broken()) throw EReadError();
}

void TlibimobiledeviceStream::Open() {
  CheckUsable();
  uint64_t handle = 0;
  afc_error_t status =
      fApi->afc_file_open(Handle(), fFilename.c_str(), static_cast<afc_file_mode_t>(fFileMode), &handle);
  if (fAfcHandle) status = fAfcHandle->Checked(status);
  if (status != AFC_E_SUCCESS)
    throw EStreamError(FormatText("Failed to open file reference to %s (0x%x)", fFilename.c_str(),
                                  static_cast<unsigned>(status)));
  fFileHandle = handle;
  fOpened = true;  // a freshly opened device file is at position 0
}

void TlibimobiledeviceStream::OpenIfNeeded() {
  if (!fOpened) Open();
}

afc_error_t TlibimobiledeviceStream::ReadChunk(char* ABuffer, uint32_t ACount, uint32_t& ARead) {
  if (TLyCancelScope::Active() && fAfcHandle) return ReadChunkAbandonable(ABuffer, ACount, ARead);
  return fApi->afc_file_read(Handle(), fFileHandle, ABuffer, ACount, &ARead);
}

afc_error_t TlibimobiledeviceStream::ReadChunkAbandonable(char* ABuffer, uint32_t ACount, uint32_t& ARead) {
  if (!fReadCall) {
    fReadCall = std::make_shared<TReadCall>();
    // The helper holds the call and the client: both outlive an abandoned read.
    fReader = std::thread([call = fReadCall, client = fAfcHandle, api = fApi, file = fFileHandle]() mutable {
      std::unique_lock lock(call->Lock);
      for (;;) {
        call->Changed.wait(lock, [&] { return call->Pending || call->Stop; });
        if (!call->Pending) return;
        const uint32_t count = call->Count;
        lock.unlock();
        uint32_t read = 0;
        const afc_error_t status =
            api->afc_file_read(client->Handle(), file, call->Buffer.data(), count, &read);
        lock.lock();
        call->Read = read;
        call->Status = status;
        call->Pending = false;
        call->Done = true;
        call->Changed.notify_all();
        if (call->Abandoned) {
          // The client goes first: once the count is down, nothing of the read is left.
          lock.unlock();
          client.reset();
          gAbandonedReadsRunning.fetch_sub(1);
          return;
        }
      }
    });
  }
  TReadCall& call = *fReadCall;
  std::unique_lock lock(call.Lock);
  if (call.Buffer.size() < ACount) call.Buffer.resize(ACount);
  call.Count = ACount;
  call.Done = false;
  call.Pending = true;
  call.Changed.notify_all();
  while (!call.Changed.wait_for(lock, kCancelPoll, [&] { return call.Done; })) {
    if (!TLyCancelScope::Cancelled()) continue;
    // The device keeps the read waiting and the user gave up: the helper is left to end on its
    // own, and the link, out of step from now on, is dropped.
    call.Abandoned = true;
    gAbandonedReadsRunning.fetch_add(1);
    lock.unlock();
    fAfcHandle->MarkBroken();
    fReader.detach();
    fReadCall.reset();
    platform::Abort();
  }
  const uint32_t read = std::min(call.Read, ACount);
  std::copy_n(call.Buffer.data(), read, ABuffer);
  ARead = read;
  return call.Status;
}

void TlibimobiledeviceStream::StopReader() {
  if (!fReadCall) return;
  {
    std::lock_guard lock(fReadCall->Lock);
    fReadCall->Stop = true;
    fReadCall->Changed.notify_all();
  }
  if (fReader.joinable()) fReader.join();
  fReadCall.reset();
}

// The library answers one request per call, which the device may cut short; the stream reads
// on until the count is reached or the file ends, as every stream of the program does.
int64_t TlibimobiledeviceStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  OpenIfNeeded();
  CheckUsable();
  auto* target = static_cast<char*>(ABuffer);
  int64_t total = 0;
  while (total < ACount) {
    const auto chunk = static_cast<uint32_t>(std::min(ACount - total, kMaxTransfer));
    uint32_t read = 0;
    const afc_error_t status = ReadChunk(target + total, chunk, read);
    if (status != AFC_E_SUCCESS) {
      // Whatever the device says late belongs to this read: the link is not used again.
      if (fAfcHandle) fAfcHandle->MarkBroken();
      if (total > 0) break;  // what arrived is delivered; the next read reports the failure
      throw EReadError();
    }
    if (read == 0) break;
    total += std::min<int64_t>(read, chunk);
  }
  return total;
}

int64_t TlibimobiledeviceStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  OpenIfNeeded();
  CheckUsable();
  const auto* source = static_cast<const char*>(ABuffer);
  int64_t total = 0;
  while (total < ACount) {
    const auto chunk = static_cast<uint32_t>(std::min(ACount - total, kMaxTransfer));
    uint32_t written = 0;
    afc_error_t status = fApi->afc_file_write(Handle(), fFileHandle, source + total, chunk, &written);
    if (fAfcHandle) status = fAfcHandle->Checked(status);
    if (status != AFC_E_SUCCESS) throw EWriteError();
    if (written == 0) break;
    total += std::min<int64_t>(written, chunk);
  }
  return total;
}

int64_t TlibimobiledeviceStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  OpenIfNeeded();
  CheckUsable();
  afc_error_t status = fApi->afc_file_seek(Handle(), fFileHandle, AOffset, ToWhence(AOrigin));
  if (fAfcHandle) status = fAfcHandle->Checked(status);
  if (status != AFC_E_SUCCESS)
    throw EStreamError(
        FormatText("afc_file_seek failed on %s: %d", fFilename.c_str(), static_cast<int>(status)));
  uint64_t position = 0;
  status = fApi->afc_file_tell(Handle(), fFileHandle, &position);
  if (fAfcHandle) status = fAfcHandle->Checked(status);
  if (status != AFC_E_SUCCESS)
    throw EStreamError(
        FormatText("afc_file_tell failed on %s: %d", fFilename.c_str(), static_cast<int>(status)));
  return static_cast<int64_t>(position);
}

void TlibimobiledeviceStream::SetSize(int64_t ANewSize) {
  OpenIfNeeded();
  if (GetSize() == ANewSize) return;
  CheckUsable();
  afc_error_t status = fApi->afc_file_truncate(Handle(), fFileHandle, static_cast<uint64_t>(ANewSize));
  if (fAfcHandle) status = fAfcHandle->Checked(status);
  if (status != AFC_E_SUCCESS)
    throw EStreamError(
        FormatText("afc_file_truncate failed on %s: %d", fFilename.c_str(), static_cast<int>(status)));
}
