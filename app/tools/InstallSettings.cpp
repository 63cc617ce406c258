// Install step: writes the lines "name type value" of a settings file into the machine hive
// under "Software\ZTL\Lyrabox\8", or the key given after the file (type "string" or "dword"; blank lines and lines starting with
// "#" are skipped). Values are never printed: they include the storage keys.
//
//   ly_install_settings <settings file> [<key>]

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Registry.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <settings file> [<key>]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  using namespace platform::Registry;
  try {
    auto key = OpenKey(THive::LocalMachine, argc == 3 ? argv[2] : "Software\\ZTL\\Lyrabox\\8", TAccess::ReadWrite, true);
    if (!key) {
      std::fprintf(stderr, "%s: the machine settings cannot be written\n", argv[0]);
      return 1;
    }
    std::string line;
    int number = 0, written = 0;
    while (std::getline(in, line)) {
      ++number;
      const auto first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') continue;
      std::istringstream fields(line);
      std::string name, type, value;
      fields >> name >> type;
      std::getline(fields >> std::ws, value);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      if (name.empty() || value.empty()) {
        std::fprintf(stderr, "%s: line %d: expected \"name type value\"\n", argv[1], number);
        return 1;
      }
      if (type == "string") {
        key->WriteString(name, value);
      } else if (type == "dword") {
        key->WriteDWord(name, static_cast<std::uint32_t>(std::stoul(value)));
      } else {
        std::fprintf(stderr, "%s: line %d: unknown type \"%s\"\n", argv[1], number, type.c_str());
        return 1;
      }
      std::printf("%s written\n", name.c_str());
      ++written;
    }
    return written > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
