// A sample phone for trying the program without an iPhone: an iOS 15 phone with music, a ringtone,
// a camera roll, a backup holding contacts, chats, voicemails and notes, and two applications
// (SamplePhoneContent.h), served through the fake device peer.
//
//   ly_sample_phone <sample-device folder> <work folder>
//
// Prints the socket to give the program in USBMUXD_SOCKET_ADDRESS ("UNIX:<socket>"; scripts/run.sh
// --sample-phone does it), then reads commands, one a line, from stdin: "attach", "detach",
// "quit", or any JSON command of the peer (README.md beside fake_device.py).

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "device/ios/peer/FakeDevicePeer.h"
#include "samplephone/SamplePhoneContent.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ly_sample_phone <sample-device folder> <work folder>\n";
    return 2;
  }
  try {
    const std::string sample = fs::path(argv[1]).lexically_normal().string() + "/";
    const std::string folder = fs::path(argv[2]).lexically_normal().string() + "/";
    TFakeDevicePeer peer(folder, samplephone::Build(sample, folder));
    std::cout << "Sample phone " << samplephone::kUdid << " on UNIX:" << peer.SocketPath() << "\n"
              << "Commands: attach, detach, quit (or a JSON command of the peer)" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      if (line == "quit") break;
      std::string command = line;
      if (line == "attach" || line == "detach") command = "{\"cmd\": \"" + line + "\"}";
      std::cout << peer.Command(command) << std::endl;
    }
  } catch (const std::exception& E) {
    std::cerr << "sample phone: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
