/*
 * Passes each stream call to an inner stream, owned or borrowed, and after every read or write
 * reports the inner stream's count and size through the matching event. A handler that sets the
 * flag turns that call into EAbort. Nothing clears the flag, so every later read or write raises
 * as well.
 */
#include "services/StreamProxy.h"

#include <utility>

#include "platform/Abort.h"

TStreamProxy::TStreamProxy(std::unique_ptr<TStream> AInnerStream)
    : fOwnedStream(std::move(AInnerStream)), fInnerStream(fOwnedStream.get()) {}

TStreamProxy::TStreamProxy(TStream& AInnerStream) : fInnerStream(&AInnerStream) {}

void TStreamProxy::Report(const TWorkProgressEvent& AEvent, int64_t AHandled) {
  // The handler sees the bytes actually moved, which may be fewer than asked; with no handler set,
  // a flag already set still raises.
  if (AEvent) AEvent(this, fCancelled, AHandled, fInnerStream->GetSize());
  if (fCancelled) throw EAbort();
}

int64_t TStreamProxy::Read(void* ABuffer, int64_t ACount) {
  const int64_t count = fInnerStream->Read(ABuffer, ACount);
  Report(fOnRead, count);
  return count;
}

int64_t TStreamProxy::Write(const void* ABuffer, int64_t ACount) {
  const int64_t count = fInnerStream->Write(ABuffer, ACount);
  Report(fOnWrite, count);
  return count;
}

int64_t TStreamProxy::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  return fInnerStream->Seek(AOffset, AOrigin);
}

int64_t TStreamProxy::GetSize() { return fInnerStream->GetSize(); }

void TStreamProxy::SetSize(int64_t ASize) {
  if (fOnSetSize) fOnSetSize(this, fInnerStream->GetSize(), ASize);
  fInnerStream->SetSize(ASize);
}
