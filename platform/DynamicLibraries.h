#pragma once
// Loading of shared libraries at run time, and the one table from the library file names the
// program asks for to the Debian library that stands for each.

#include <string>
#include <vector>

namespace platform::Libraries {

// The Debian soname for a library file name the program asks for ("sqlite3.dll" ->
// "libsqlite3.so.0"), compared without regard to case. A name not in the table is returned
// unchanged, so a path to a library of the program's own loads as it is.
std::string ResolveLibraryName(const std::string& AName);

// Whether the table knows the name but no library stands for it on this system (QuickTime):
// loading it always fails as on a machine where it is not installed.
bool IsUnavailableLibrary(const std::string& AName);

// Every library file name the table knows, in table order.
std::vector<std::string> MappedLibraryNames();

// dlopen of the resolved name (RTLD_NOW | RTLD_LOCAL). Returns nullptr and sets AError to the
// loader's message on failure.
void* LoadLibrary(const std::string& AName, std::string& AError);
void* GetProcAddress(void* AHandle, const char* ARoutine);
// Whether LoadLibrary would find the resolved name's file, without loading it (and what it
// needs): a path is checked as it is, a bare name in LD_LIBRARY_PATH, the folders of
// /etc/ld.so.conf and the system's library folders. Only a library of this process's word size
// counts. Whether it then loads and has every routine shows when it is loaded.
bool LibraryExists(const std::string& AName);
void FreeLibrary(void* AHandle);

}  // namespace platform::Libraries
