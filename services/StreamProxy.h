#pragma once
// A stream that passes every call on to an inner stream and reports reads, writes and size
// changes through events; a handler that sets the abort flag ends the next read or write with
// the silent abort (EAbort). The object storage reads an upload's body through one, so the body
// itself drives the upload's progress and its cancel.

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/Streams.h"

inline constexpr char IID_IStreamProxyProgressEvents[] = "{D97C3871-7B5D-40F6-8128-8E30FB396AD4}";

// (sender, abort in-out, work count, work total)
using TWorkProgressEvent = std::function<void(void* ASender, bool& AAbort, int64_t ACount, int64_t ATotal)>;
using TWorkBeginEvent = std::function<void(void* ASender)>;
using TWorkEndEvent = std::function<void(void* ASender)>;
// (sender, current size, new size)
using TSetStreamSizeEvent = std::function<void(void* ASender, int64_t ACurrentSize, int64_t ANewSize)>;

class IStreamProxyProgressEvents {
 public:
  virtual ~IStreamProxyProgressEvents() = default;
  virtual TWorkProgressEvent GetOnRead() const = 0;
  virtual void SetOnRead(TWorkProgressEvent AHandler) = 0;
  virtual TWorkProgressEvent GetOnWrite() const = 0;
  virtual void SetOnWrite(TWorkProgressEvent AHandler) = 0;
  virtual TSetStreamSizeEvent GetOnSetSize() const = 0;
  virtual void SetOnSetSize(TSetStreamSizeEvent AHandler) = 0;
};

class TStreamProxy final : public TStream, public IStreamProxyProgressEvents {
 public:
  // The proxy owns AInnerStream and frees it with itself.
  explicit TStreamProxy(std::unique_ptr<TStream> AInnerStream);
  // The proxy only borrows AInnerStream, which must outlive it.
  explicit TStreamProxy(TStream& AInnerStream);

  // Reads from the inner stream, then calls OnRead with (this, the cancelled flag, the bytes the
  // inner stream delivered, its size); a flag set then raises EAbort.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  // The same with OnWrite and the bytes written.
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // Straight to the inner stream.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t GetSize() override;
  // Calls OnSetSize with (this, the current size, ASize) first, then sizes the inner stream.
  void SetSize(int64_t ASize) override;

  TWorkProgressEvent GetOnRead() const override { return fOnRead; }
  void SetOnRead(TWorkProgressEvent AHandler) override { fOnRead = std::move(AHandler); }
  TWorkProgressEvent GetOnWrite() const override { return fOnWrite; }
  void SetOnWrite(TWorkProgressEvent AHandler) override { fOnWrite = std::move(AHandler); }
  TSetStreamSizeEvent GetOnSetSize() const override { return fOnSetSize; }
  void SetOnSetSize(TSetStreamSizeEvent AHandler) override { fOnSetSize = std::move(AHandler); }

  bool Cancelled() const { return fCancelled; }

 private:
  // Reports AHandled bytes through AEvent and raises EAbort once the flag is set.
  void Report(const TWorkProgressEvent& AEvent, int64_t AHandled);

  // Used on the thread that reads or writes through the proxy only.
  bool fCancelled = false;
  std::unique_ptr<TStream> fOwnedStream;
  TStream* fInnerStream;
  TWorkProgressEvent fOnRead;
  TWorkProgressEvent fOnWrite;
  TSetStreamSizeEvent fOnSetSize;
};
