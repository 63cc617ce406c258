// The backup suite keeps its configuration and data folders (the key-cache secret, the backups
// root) in a private folder of its own, never in the user's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/TempFiles.h"

int main(int argc, char** argv) {
  const std::string home = platform::Temp::CreateTempFolder("backup-home");
  setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
