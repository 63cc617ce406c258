#pragma once
// A home of its own for code that writes into the user's folders (transfers make "Music/Podcasts",
// "Documents/Chats", ... when they write their first file): HOME and the XDG data and
// configuration folders point into a new temporary folder for the object's life, then back.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/TempFiles.h"

class TTemporaryHome {
 public:
  TTemporaryHome() : fRoot(platform::Temp::CreateTempFolder("home")) {
    Set("HOME", fRoot + "home");
    Set("XDG_DATA_HOME", fRoot + "home/.local/share");
    Set("XDG_CONFIG_HOME", fRoot + "home/.config");
  }
  ~TTemporaryHome() {
    for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  TTemporaryHome(const TTemporaryHome&) = delete;
  TTemporaryHome& operator=(const TTemporaryHome&) = delete;

  // The home folder, without a trailing "/".
  std::string Home() const { return fRoot + "home"; }

 private:
  void Set(const char* AName, const std::string& AValue) {
    const char* old = std::getenv(AName);
    fSaved.emplace_back(AName, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(AName, AValue.c_str(), 1);
  }

  std::string fRoot;
  std::vector<std::pair<std::string, std::optional<std::string>>> fSaved;
};
