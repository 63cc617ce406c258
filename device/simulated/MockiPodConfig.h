#pragma once
// One simulated device as the simulated-device list names it.

#include <string>

class TMockiPodConfig {
 public:
  TMockiPodConfig() = default;
  // AId is a GUID in its usual text form; it is kept upper-case ("{8-4-4-4-12}").
  TMockiPodConfig(const std::string& AId, std::string AName, std::string AMusicDatabasePath,
                  std::string AMediaRoot);

  const std::string& Id() const { return fId; }
  const std::string& Name() const { return fName; }
  // The device's music database file.
  const std::string& MusicDatabasePath() const { return fMusicDatabasePath; }
  // The folder that holds the device's media.
  const std::string& MediaRoot() const { return fMediaRoot; }

 private:
  std::string fId;
  std::string fName;
  std::string fMusicDatabasePath;
  std::string fMediaRoot;
};

// A GUID's usual text form: braces around 8-4-4-4-12 hexadecimal digits. True when AText has that
// form; AGuid then holds it with upper-case digits.
bool TryStringToGUID(const std::string& AText, std::string& AGuid);
