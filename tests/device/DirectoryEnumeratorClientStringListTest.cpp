// The collecting listing client, driven by a real device file system listing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "device/DirectoryEnumeratorClientStringList.h"
#include "device/simulated/MockiPodFileSystem.h"
#include "platform/TempFiles.h"

namespace fs = std::filesystem;

namespace {

// Fixture building a real temporary tree for each test, with one top-level file and two nested
// folders each holding one file, so a recursive listing reports five entries and a flat one
// reports two.
class TDirectoryEnumeratorClientStringListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fBase = platform::Temp::CreateTempFolder("dirlist");
    fRoot = fBase + "dev";
    for (const char* file : {"/a.txt", "/Music/b.mp3", "/Music/Deep/c.m4a"}) {
      // The parent folders must exist before the stream can create the file in them.
      fs::create_directories(fs::path(fRoot + file).parent_path());
      std::ofstream(fRoot + file) << "x";
    }
    fFileSystem = std::make_unique<TMockiPodFileSystem>(fBase, fRoot);
  }
  // Removes the whole temporary folder, the device root included.
  void TearDown() override { fs::remove_all(fBase); }

  std::string fBase, fRoot;
  std::unique_ptr<TMockiPodFileSystem> fFileSystem;
};

}  // namespace

TEST_F(TDirectoryEnumeratorClientStringListTest, CollectsFullPathsAndReportsEachEntryWithItsSender) {
  // True makes the listing descend into subfolders: Music/Deep and its file appear here, while the
  // false client in the next test reports only top-level entries.
  TDirectoryEnumeratorClientStringList client(true);
  std::vector<std::string> seen;  // kind, name and path of every callback, in order
  client.OnDirectoryFound = [&](TDirectoryEnumeratorClientStringList& ASender, const std::string& AName,
                                const std::string& AFullPath) {
    EXPECT_EQ(&ASender, &client);
    seen.push_back("D " + AName + " " + AFullPath);
  };
  client.OnFileFound = [&](TDirectoryEnumeratorClientStringList& ASender, const std::string& AName,
                           const std::string& AFullPath) {
    EXPECT_EQ(&ASender, &client);
    seen.push_back("F " + AName + " " + AFullPath);
  };
  fFileSystem->EnumeratePath(fRoot, client);

  // Compared as sets because the order in which the file system yields entries is not fixed.
  EXPECT_EQ(std::set<std::string>(client.Directories().begin(), client.Directories().end()),
            (std::set<std::string>{fRoot + "/Music", fRoot + "/Music/Deep"}));
  EXPECT_EQ(std::set<std::string>(client.Files().begin(), client.Files().end()),
            (std::set<std::string>{fRoot + "/a.txt", fRoot + "/Music/b.mp3", fRoot + "/Music/Deep/c.m4a"}));
  // The joint list keeps the order of the reports; each report carried the entry's own name.
  ASSERT_EQ(client.Items().size(), 5u);
  ASSERT_EQ(seen.size(), 5u);
  // Rebuilds each expected report from Items()[i]; for fRoot + "/Music/Deep" that is "D Deep "
  // followed by the full path, so the callbacks match the joint list one to one.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::string& path = client.Items()[i];
    const bool isDir = path == fRoot + "/Music" || path == fRoot + "/Music/Deep";
    EXPECT_EQ(seen[i], (isDir ? "D " : "F ") + fs::path(path).filename().string() + " " + path);
  }
}

TEST_F(TDirectoryEnumeratorClientStringListTest, FlatListingAndCancellation) {
  TDirectoryEnumeratorClientStringList flat(false);
  EXPECT_FALSE(flat.Cancelled());  // no callback: never stops
  fFileSystem->EnumeratePath(fRoot, flat);
  EXPECT_EQ(std::set<std::string>(flat.Items().begin(), flat.Items().end()),
            (std::set<std::string>{fRoot + "/a.txt", fRoot + "/Music"}));

  TDirectoryEnumeratorClientStringList stopping(true);
  int asked = 0;
  stopping.OnCheckCancel = [&](TDirectoryEnumeratorClientStringList& ASender) {
    EXPECT_EQ(&ASender, &stopping);
    ++asked;
    // Asks to stop once two items are collected, so the listing must end with between two and
    // four.
    return ASender.Items().size() >= 2;
  };
  fFileSystem->EnumeratePath(fRoot, stopping);
  // The listing ends soon after the callback first says stop, before all five entries.
  EXPECT_GE(stopping.Items().size(), 2u);
  EXPECT_LT(stopping.Items().size(), 5u);
  EXPECT_GE(asked, 1);
  // Cancelled() reflects the callback's last answer.
  EXPECT_TRUE(stopping.Cancelled());
}
