// Tree removal that never follows a link: whatever a link inside or at the top points to stays.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "tests/support/ReadOnlyFolder.h"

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

TEST_F(RemoveTreeTest, AVeryDeepTreeGoesWithFewDescriptors) {
  // 15,000 levels, more than a walk with a stack frame and a descriptor per level can take when
  // descriptors are scarce: the removal may hold only a few dozen at once.
  constexpr int kDepth = 15000;
  // In memory where the machine offers it: 15,000 folders made and removed on a busy disk take a
  // minute.
  char shared[] = "/dev/shm/ly-deep-XXXXXX";
  const bool inMemory = ::mkdtemp(shared) != nullptr;
  const std::string tree = (inMemory ? std::string(shared) + "/" : fRoot) + "deep";
  ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
  int folder = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (int i = 0; i < kDepth; ++i) {
    if (i % 1000 == 0) Write("/proc/self/fd/" + std::to_string(folder) + "/file", "x");
    ASSERT_EQ(::mkdirat(folder, "d", 0700), 0) << i;
    const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    ASSERT_GE(next, 0) << i;
    folder = next;
  }
  ::close(folder);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int open = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++open;
  rlimit scarce = saved;
  scarce.rlim_cur = static_cast<rlim_t>(open + 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &scarce), 0);
  const int error = Files::RemoveTree(tree);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  ExpectOutsideWhole();
  std::error_code ignored;
  if (inMemory) fs::remove_all(shared, ignored);
}

TEST_F(RemoveTreeTest, AFolderThatFailsKeepsItsParentsAndStillEmptiesItsSiblings) {
  // A name that cannot be removed (a folder with the immutable flag for root, no write permission
  // otherwise) stops its folders from going, and the answer says why; its siblings still go.
  const std::string tree = fRoot + "tree";
  fs::create_directories(tree + "/a/stuck");
  fs::create_directories(tree + "/b/c");
  Write(tree + "/a/stuck/file", "x");
  Write(tree + "/b/c/file", "x");
  {
    TReadOnlyFolder readOnly(tree + "/a/stuck");
    ASSERT_TRUE(readOnly.Ok());
    const int error = Files::RemoveTree(tree);
    EXPECT_TRUE(error == EPERM || error == EACCES) << error;
    EXPECT_TRUE(fs::exists(tree + "/a/stuck/file"));
    EXPECT_FALSE(fs::exists(tree + "/b"));
  }
  EXPECT_EQ(Files::RemoveTree(tree), 0);
  EXPECT_FALSE(fs::exists(tree));
}
