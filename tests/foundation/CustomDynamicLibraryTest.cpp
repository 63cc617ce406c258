#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CustomDynamicLibrary.h"
#include "platform/TempFiles.h"

namespace {

using TIntRoutine = int (*)(int);

// A binding over whatever routines the test names, mapped in that order.
class TTestLibraryApi : public TCustomDynamicLibrary {
 public:
  TTestLibraryApi(const std::string& ALibrary, std::vector<std::string> ARoutines)
      : TCustomDynamicLibrary(ALibrary), fNames(std::move(ARoutines)), fRoutines(fNames.size()) {}

  int Call(std::size_t AIndex, int AValue) {
    LibraryNeeded();
    return fRoutines[AIndex](AValue);
  }
  TIntRoutine Routine(std::size_t AIndex) const { return fRoutines[AIndex]; }
  int MapCount() const { return fMapCount; }

 protected:
  void MapRoutines() override {
    ++fMapCount;
    for (std::size_t i = 0; i < fNames.size(); ++i) MapRoutine(fNames[i].c_str(), fRoutines[i]);
  }

 private:
  std::vector<std::string> fNames;
  std::vector<TIntRoutine> fRoutines;
  int fMapCount = 0;
};

const std::vector<std::string> kRoutines{"ly_testlib_first", "ly_testlib_second", "ly_testlib_third"};

// Whether the process still has the library mapped.
bool LibraryIsMapped(const std::string& APath) {
  void* handle = dlopen(APath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(CustomDynamicLibrary, LoadsOnFirstCallMapsOnceAndUnloadsWhenDestroyed) {
  {
    TTestLibraryApi api(LY_TESTLIB_COMPLETE, kRoutines);
    EXPECT_FALSE(api.IsLoaded());
    EXPECT_FALSE(LibraryIsMapped(LY_TESTLIB_COMPLETE));
    EXPECT_EQ(api.Call(0, 1), 2);
    EXPECT_EQ(api.Call(1, 4), 8);
    EXPECT_EQ(api.Call(2, 5), 2);
    EXPECT_TRUE(api.IsLoaded());
    EXPECT_EQ(api.MapCount(), 1);
    EXPECT_TRUE(LibraryIsMapped(LY_TESTLIB_COMPLETE));
  }
  EXPECT_FALSE(LibraryIsMapped(LY_TESTLIB_COMPLETE));
  TTestLibraryApi neverLoaded(LY_TESTLIB_COMPLETE, kRoutines);  // destroying it does nothing
}

TEST(CustomDynamicLibrary, LibraryNamesGoThroughThePlatformTable) {
  // sqlite3_libversion_number takes no argument; called with one, the argument is ignored.
  TTestLibraryApi sqlite("SQLite3.DLL", {"sqlite3_libversion_number"});
  EXPECT_GE(sqlite.Call(0, 0), 3000000);
}

TEST(CustomDynamicLibrary, MissingLibraryRaisesOnFirstUseWithItsNameInBrackets) {
  for (const std::string name : {"ly-no-such-library.so.9", "QTMLClient.dll"}) {
    SCOPED_TRACE(name);
    TTestLibraryApi api(name, kRoutines);  // creating loads nothing, so raises nothing
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        api.EnsureLoaded();
        ADD_FAILURE() << "loaded a library that is not there";
      } catch (const ELibraryLoadError& e) {
        EXPECT_EQ(std::string(e.what()), "[" + name + "] " + e.SystemMessage());
        EXPECT_FALSE(e.SystemMessage().empty());
      }
      EXPECT_FALSE(api.IsLoaded());
    }
    EXPECT_EQ(api.MapCount(), 0);
  }
}

TEST(CustomDynamicLibrary, MissingRoutineRaisesEveryTimeAndLeavesTheLibraryUnloaded) {
  TTestLibraryApi api(LY_TESTLIB_PARTIAL, kRoutines);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      api.Call(0, 1);
      ADD_FAILURE() << "called into a half-mapped library";
    } catch (const ERoutineNotFound& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("ly_testlib_third was not found in library ") + LY_TESTLIB_PARTIAL);
      EXPECT_EQ(e.RoutineName(), "ly_testlib_third");
    }
    EXPECT_EQ(api.MapCount(), attempt);  // every use tries again
    EXPECT_FALSE(api.IsLoaded());
    EXPECT_EQ(api.Routine(0), nullptr);  // no stale address of the unloaded library
    EXPECT_FALSE(LibraryIsMapped(LY_TESTLIB_PARTIAL));
  }
}

TEST(CustomDynamicLibrary, FailedMappingIsRetriedAgainstTheLibraryAsItIsNow) {
  namespace fs = std::filesystem;
  const std::string folder = platform::Temp::CreateTempFolder("bind");
  const std::string library = folder + "libbound.so";
  fs::copy_file(LY_TESTLIB_PARTIAL, library);

  TTestLibraryApi api(library, kRoutines);
  EXPECT_THROW(api.EnsureLoaded(), ERoutineNotFound);

  // The library is updated in place; the next use must load the new one, not reuse the old.
  fs::copy_file(LY_TESTLIB_COMPLETE, folder + "new.so");
  fs::rename(folder + "new.so", library);
  EXPECT_EQ(api.Call(0, 1), 2);  // the partial library would answer 11
  EXPECT_EQ(api.Call(2, 3), 0);
  EXPECT_EQ(api.MapCount(), 2);
}

TEST(CustomDynamicLibrary, ThreadsMakingTheFirstCallAtOnceAllReachMappedRoutines) {
  // Rounds of eight threads released together onto a fresh binding: none may see a routine that
  // is still null, and the library is mapped once per binding.
  for (int round = 0; round < 30; ++round) {
    TTestLibraryApi api(LY_TESTLIB_COMPLETE, kRoutines);
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (api.Call(2, 5) != 2) ++wrong;
      });
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(api.MapCount(), 1);
  }
}

}  // namespace
