// Tree removal that never follows a link: whatever a link inside or at the top points to stays.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

void Write(const std::string& APath, const std::string& AText) { std::ofstream(APath) << AText; }

// A folder "outside" with a file and a folder that links in the tree point to.
class RemoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = Temp::CreateTempFolder("rmtree");
    fOutside = fRoot + "outside";
    fs::create_directories(fOutside + "/sub");
    Write(fOutside + "/keep", "keep");
    Write(fOutside + "/sub/keep", "keep");
  }
  void ExpectOutsideWhole() {
    EXPECT_TRUE(fs::exists(fOutside + "/keep"));
    EXPECT_TRUE(fs::exists(fOutside + "/sub/keep"));
  }
  std::string fRoot, fOutside;
};

}  // namespace

TEST_F(RemoveTreeTest, LinksInsideTheTreeGoThemselves) {
  const std::string tree = fRoot + "tree";
  fs::create_directories(tree + "/a/b");
  Write(tree + "/a/b/file", "x");
  Write(tree + "/file", "x");
  fs::create_directory_symlink(fOutside, tree + "/a/folder-link");
  fs::create_symlink(fOutside + "/keep", tree + "/a/b/file-link");
  fs::create_directory_symlink(fRoot + "missing", tree + "/dangling");
  EXPECT_EQ(Files::RemoveTree(tree + "/"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  ExpectOutsideWhole();
}

TEST_F(RemoveTreeTest, ALinkAtTheTopIsRemovedNotItsTarget) {
  const std::string link = fRoot + "link";
  fs::create_directory_symlink(fOutside, link);
  EXPECT_TRUE(Files::IsSymbolicLink(link + "/"));
  EXPECT_FALSE(Files::IsSymbolicLink(fOutside));
  // The trailing "/" would make a path lookup follow the link.
  EXPECT_EQ(Files::RemoveTree(link + "/"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  ExpectOutsideWhole();
}

TEST_F(RemoveTreeTest, ALinkOnTheWayToTheItemRemovesNothing) {
  fs::create_directory_symlink(fOutside, fRoot + "link");
  const int error = Files::RemoveTreeAt(fRoot, "link/sub");
  EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
  EXPECT_EQ(Files::RemoveTreeAt(fRoot, "link/keep"), error);
  ExpectOutsideWhole();
  // Bad or missing names are answered, not guessed at.
  EXPECT_EQ(Files::RemoveTreeAt(fRoot, "outside/../outside"), EINVAL);
  EXPECT_EQ(Files::RemoveTreeAt(fRoot, ""), EINVAL);
  EXPECT_EQ(Files::RemoveTree("/"), EINVAL);
  EXPECT_EQ(Files::RemoveTreeAt(fRoot, "nothing/here"), ENOENT);
  ExpectOutsideWhole();
  // A plain path inside the base is removed.
  EXPECT_EQ(Files::RemoveTreeAt(fRoot, "outside/sub"), 0);
  EXPECT_FALSE(fs::exists(fOutside + "/sub"));
}
