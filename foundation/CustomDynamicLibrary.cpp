/*
 * Loads a named native library on first need and maps its routines, so that a binding is either
 * fully mapped or unloaded. LibraryNeeded checks fLoaded without the lock and again under
 * fLoadSync, so only one thread runs Initialize. Initialize loads the handle, lets the subclass
 * map its routines, and sets fLoaded only after that. Deinitialize clears fLoaded first, then runs
 * the unmappers recorded by MapRoutine, then frees the handle.
 */
#include "foundation/CustomDynamicLibrary.h"

#include "platform/DynamicLibraries.h"

ERoutineNotFound::ERoutineNotFound(const std::string& ALibraryFilename, const std::string& ARoutineName)
    : std::runtime_error(ARoutineName + " was not found in library " + ALibraryFilename),
      fLibraryFilename(ALibraryFilename),
      fRoutineName(ARoutineName) {}

ELibraryLoadError::ELibraryLoadError(const std::string& ALibraryFilename, const std::string& ASystemMessage)
    : std::runtime_error("[" + ALibraryFilename + "] " + ASystemMessage),
      fLibraryFilename(ALibraryFilename),
      fSystemMessage(ASystemMessage) {}

TCustomDynamicLibrary::TCustomDynamicLibrary(std::string ALibraryFilename)
    : fLibraryFilename(std::move(ALibraryFilename)) {}

TCustomDynamicLibrary::~TCustomDynamicLibrary() {
  fUnmappers.clear();  // the routine fields belong to the binding, which is already gone
  Deinitialize();
}

void TCustomDynamicLibrary::LibraryNeeded() {
  if (fLoaded.load(std::memory_order_acquire)) return;
  std::lock_guard lock(fLoadSync);
  // Another thread may have finished loading while this one waited for the lock.
  if (fLoaded.load(std::memory_order_relaxed)) return;
  Initialize();
}

void TCustomDynamicLibrary::Initialize() {
  std::string error;
  fLibraryHandle = platform::Libraries::LoadLibrary(fLibraryFilename, error);
  // A failed load throws before any routine is mapped, so fLoaded stays false.
  if (!fLibraryHandle) throw ELibraryLoadError(fLibraryFilename, error);
  try {
    MapRoutines();
  } catch (...) {
    // Half-mapped is never kept: the next use loads and maps again.
    Deinitialize();
    throw;
  }
  fLoaded.store(true, std::memory_order_release);
}

void TCustomDynamicLibrary::Deinitialize() {
  fLoaded.store(false, std::memory_order_release);
  for (const auto& unmap : fUnmappers) unmap();
  fUnmappers.clear();
  if (!fLibraryHandle) return;
  platform::Libraries::FreeLibrary(fLibraryHandle);
  fLibraryHandle = nullptr;
}

void TCustomDynamicLibrary::RaiseRoutineNotFound(const std::string& ARoutineName) {
  throw ERoutineNotFound(fLibraryFilename, ARoutineName);
}

void* TCustomDynamicLibrary::LookUpRoutine(const char* ARoutineName) const {
  return platform::Libraries::GetProcAddress(fLibraryHandle, ARoutineName);
}
