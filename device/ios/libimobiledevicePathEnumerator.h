#pragma once
// A walk through a folder tree of an iOS device's file service, reporting each entry to an
// enumeration client in the order the device lists them, depth first. An entry the client takes
// as a file by its name is reported without asking the device for its information. Links count as folders
// and are walked into, except a link back to a folder the walk is inside of; and the walk goes
// no deeper than kMaxDepth, so neither link loops nor a device that keeps inventing folders can
// make it endless.

#include <set>
#include <string>

#include "device/ios/LibiMobileDeviceApi.h"
#include "model/LyDevice.h"

class TlibimobiledevicePathEnumerator {
 public:
  static constexpr int kMaxDepth = 64;

  TlibimobiledevicePathEnumerator(ILibiMobileDeviceApi* AApi, IDirectoryEnumeratorClient* AClient,
                                  afc_client_t AAfcHandle);

  // Walks APath (trimmed; nothing for an empty path). An entry whose file information lacks
  // "st_ifmt" raises EListError "Item not found".
  void Execute(const std::string& APath);

 private:
  // False once the client cancelled.
  bool Walk(const std::string& AFolder, const std::string& ARealFolder, int ADepth);
  bool WalkEntries(const std::string& AFolder, const std::string& ARealFolder, int ADepth);

  ILibiMobileDeviceApi* fApi;  // not owned
  afc_client_t fAfcHandle;
  IDirectoryEnumeratorClient* fClient;  // not owned
  std::set<std::string> fWalking;       // the folders being walked, links resolved
};
