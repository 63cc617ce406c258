#pragma once
// Xlib for the clipboard tests, apart from them: Xlib's macros (None, Bool, ...) collide with
// GoogleTest's names.

#include <string>

bool HasClipboardOwner(const std::string& ADisplay);

// What a caller does that wants to outlive a broken X connection: an I/O error handler that
// returns, after which Xlib leaves ending the process to each connection's exit handler.
void KeepRunningOnBrokenXConnections();

// Owns the CLIPBOARD selection of ADisplay and never answers a request for it.
class TSilentClipboardOwner {
 public:
  explicit TSilentClipboardOwner(const std::string& ADisplay);
  ~TSilentClipboardOwner();
  TSilentClipboardOwner(const TSilentClipboardOwner&) = delete;
  TSilentClipboardOwner& operator=(const TSilentClipboardOwner&) = delete;
  bool Owns() const { return fOwns; }
  // Waits up to ATimeoutMs for someone to ask for the clipboard's contents (the request is left
  // unanswered). One thread at a time.
  bool WaitForRequest(int ATimeoutMs);

 private:
  void* fDisplay = nullptr;
  bool fOwns = false;
};
