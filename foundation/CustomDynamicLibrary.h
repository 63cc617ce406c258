#pragma once
// Base of every binding of a native library that the program loads at run time.
//
// The library is named when the binding is made and loaded on the first call of one of its
// routines (or EnsureLoaded, which callers use to find out whether an optional library is
// present). Each binding maps its routines by name in MapRoutines. A binding is either fully
// mapped or not loaded at all: a failed load or a missing routine leaves it unloaded, so every
// later use tries again and fails the same way instead of calling an unmapped routine.
//
// Library names are those the program asks for ("sqlite3.dll"); the platform's library table
// turns them into the installed library. Loading is guarded: several threads may make the first
// call at once, and the binding counts as loaded only once every routine is mapped.

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// A routine the binding needs is missing from the library.
class ERoutineNotFound : public std::runtime_error {
 public:
  ERoutineNotFound(const std::string& ALibraryFilename, const std::string& ARoutineName);
  const std::string& LibraryFilename() const noexcept { return fLibraryFilename; }
  const std::string& RoutineName() const noexcept { return fRoutineName; }

 private:
  std::string fLibraryFilename;
  std::string fRoutineName;
};

// The library could not be loaded: "[<library>] <system message>".
class ELibraryLoadError : public std::runtime_error {
 public:
  ELibraryLoadError(const std::string& ALibraryFilename, const std::string& ASystemMessage);
  const std::string& LibraryFilename() const noexcept { return fLibraryFilename; }
  const std::string& SystemMessage() const noexcept { return fSystemMessage; }

 private:
  std::string fLibraryFilename;
  std::string fSystemMessage;
};

class TCustomDynamicLibrary {
 public:
  explicit TCustomDynamicLibrary(std::string ALibraryFilename);
  virtual ~TCustomDynamicLibrary();
  TCustomDynamicLibrary(const TCustomDynamicLibrary&) = delete;
  TCustomDynamicLibrary& operator=(const TCustomDynamicLibrary&) = delete;

  // Loads and maps the library unless that is done; raises when it cannot be.
  void LibraryNeeded();
  void EnsureLoaded() { LibraryNeeded(); }

  bool IsLoaded() const noexcept { return fLoaded.load(std::memory_order_acquire); }
  const std::string& LibraryFilename() const noexcept { return fLibraryFilename; }

 protected:
  // Calls MapRoutine once per routine, in the binding's own order.
  virtual void MapRoutines() = 0;

  void Initialize();
  void Deinitialize();

  // Stores the address of the exported routine ARoutineName in ARoutine (a function pointer
  // field of the binding); raises ERoutineNotFound when the library has none.
  template <typename TRoutine>
  void MapRoutine(const char* ARoutineName, TRoutine& ARoutine) {
    void* address = LookUpRoutine(ARoutineName);
    if (!address) RaiseRoutineNotFound(ARoutineName);
    ARoutine = reinterpret_cast<TRoutine>(address);
    // Unloading clears the field again, so no stale address outlives the library.
    fUnmappers.push_back([&ARoutine] { ARoutine = nullptr; });
  }

  [[noreturn]] void RaiseRoutineNotFound(const std::string& ARoutineName);

 private:
  void* LookUpRoutine(const char* ARoutineName) const;

  std::string fLibraryFilename;
  void* fLibraryHandle = nullptr;
  // Set after the last routine is mapped; readers that see it see every mapped field.
  std::atomic<bool> fLoaded{false};
  std::mutex fLoadSync;
  std::vector<std::function<void()>> fUnmappers;
};
