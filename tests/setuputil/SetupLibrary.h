/*
 * Loads the installer utility shared library when constructed and resolves each export it needs
 * into a public function pointer, so a test calls them as members. Any failure, whether of the
 * load or of one lookup, throws std::runtime_error and no object results. The pointers are valid
 * only while the object lives, because the destructor closes the library.
 */
#pragma once
// The installer utility library as the installer sees it: loaded at run time, every export bound
// by name through the header's function-pointer types.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "setuputil/ZTLSetup.h"

class TSetupLibrary {
 public:
  // RTLD_NOW resolves all of the library's undefined symbols at load, so a broken dependency fails
  // here with the dlerror text rather than at a later call. RTLD_LOCAL keeps its symbols out of
  // the lookup for libraries loaded later.
  explicit TSetupLibrary(const std::string& APath) : fHandle(dlopen(APath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!fHandle) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    // Exports are bound in this order, and the first missing one throws, which ends construction.
    TerminateProgram = Bind<TZTLSetupTerminateProgram>("TerminateProgram");
    ProcessIsRunning = Bind<TZTLSetupProcessIsRunning>("ProcessIsRunning");
    GetVersionNumbersFromStr = Bind<TZTLSetupGetVersionNumbersFromStr>("GetVersionNumbersFromStr");
    ServiceIsStopped = Bind<TZTLSetupServiceIsStopped>("ServiceIsStopped");
    ServiceIsRunning = Bind<TZTLSetupServiceIsRunning>("ServiceIsRunning");
    StopService = Bind<TZTLSetupStopService>("StopService");
    StartService = Bind<TZTLSetupStartService>("StartService");
    ServiceExists = Bind<TZTLSetupServiceExists>("ServiceExists");
    AddServiceDescription = Bind<TZTLSetupAddServiceDescription>("AddServiceDescription");
    SubclassControl = Bind<TZTLSetupSubclassControl>("SubclassControl");
    ReClassControl = Bind<TZTLSetupReClassControl>("ReClassControl");
    GetClipboardText = Bind<TZTLSetupGetClipboardText>("GetClipboardText");
  }
  ~TSetupLibrary() { dlclose(fHandle); }
  // A copy would share the handle, and both destructors would close it.
  TSetupLibrary(const TSetupLibrary&) = delete;
  TSetupLibrary& operator=(const TSetupLibrary&) = delete;

  TZTLSetupTerminateProgram TerminateProgram;
  TZTLSetupProcessIsRunning ProcessIsRunning;
  TZTLSetupGetVersionNumbersFromStr GetVersionNumbersFromStr;
  TZTLSetupServiceIsStopped ServiceIsStopped;
  TZTLSetupServiceIsRunning ServiceIsRunning;
  TZTLSetupStopService StopService;
  TZTLSetupStartService StartService;
  TZTLSetupServiceExists ServiceExists;
  TZTLSetupAddServiceDescription AddServiceDescription;
  TZTLSetupSubclassControl SubclassControl;
  TZTLSetupReClassControl ReClassControl;
  TZTLSetupGetClipboardText GetClipboardText;

 private:
  // dlsym cannot check a signature, so T must match the export's real type or calls through the
  // pointer are undefined.
  template <typename T>
  T Bind(const char* AName) {
    void* routine = dlsym(fHandle, AName);
    if (!routine) throw std::runtime_error(std::string("missing export ") + AName);
    return reinterpret_cast<T>(routine);
  }

  void* fHandle;
};
