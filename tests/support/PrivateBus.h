#pragma once
// A private message bus started for a test. Set DBUS_SYSTEM_BUS_ADDRESS (which sd-bus honours) to
// its address, and code under test talking to the "system bus" reaches fakes on this one instead.

#include <sys/types.h>

#include <string>

class TPrivateBus {
 public:
  // Starts dbus-daemon with the stock session configuration on a socket in a fresh temporary
  // folder and waits up to five seconds until it accepts connections.
  TPrivateBus();
  ~TPrivateBus();
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  bool Ready() const { return !fAddress.empty(); }
  const std::string& Address() const { return fAddress; }

 private:
  pid_t fPid = -1;
  std::string fAddress;
};
