// Removing the checker's automatic start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "checker/Autostart.h"
#include "platform/TempFiles.h"

using namespace checker;

namespace {

TEST(CheckerAutostart, RemovalOfPresentMissingAndProtectedEntries) {
  // Point the autostart folder at a fresh temporary folder through the environment, so that
  // AutostartEntryPath resolves inside it; the folder name already ends in a separator, since the
  // entry name is appended directly.
  const std::string folder = platform::Temp::CreateTempFolder("autostart");
  setenv("LY_AUTOSTART_DIR", folder.c_str(), 1);
  const std::string entry = AutostartEntryPath();
  EXPECT_EQ(entry, folder + "ZTLKestrun.desktop");

  std::ofstream(entry) << "[Desktop Entry]\n";
  EXPECT_TRUE(RemoveAutostartEntry(entry));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Already gone counts as removed.
  EXPECT_TRUE(RemoveAutostartEntry(entry));

  std::ofstream(entry) << "[Desktop Entry]\n";
  // Take away write permission on the folder so the entry cannot be unlinked.
  std::filesystem::permissions(folder,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // A process that can still write to a read-only folder, such as one running as root, skips this
  // check rather than failing it.
  if (access(folder.c_str(), W_OK) != 0) {
    EXPECT_FALSE(RemoveAutostartEntry(entry));
    EXPECT_TRUE(std::filesystem::exists(entry));
  }
  // Give write permission back before building the text, so the final remove_all can clear the
  // folder.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const std::string text = AutostartRemovalFailedText(entry);
  EXPECT_EQ(text.rfind("The auto-run setting could not be removed.", 0), 0u);
  // The message uses CRLF line ends and puts the folder on its own line, indented by four spaces.
  EXPECT_NE(text.find("\r\n    " + folder + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("removing the file named \"ZTLKestrun.desktop\" from it."), std::string::npos);
  unsetenv("LY_AUTOSTART_DIR");
  std::filesystem::remove_all(folder);
}

}  // namespace
