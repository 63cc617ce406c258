/* A caller written in C: the header compiles as C, and the library loads and answers through its
 * function-pointer types. */
#include <dlfcn.h>
#include <stddef.h>

#include "setuputil/ZTLSetup.h"

/* Loads ALibrary, splits AVersion through it and unloads it again. Returns -1 when the library
 * or an export is missing, else 1 when the split succeeded, 0 when it did not. */
int ly_c_caller_split_version(const char* ALibrary, const char* AVersion, int32_t AParts[4]) {
  void* library = dlopen(ALibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return -1;
  TZTLSetupGetVersionNumbersFromStr split =
      (TZTLSetupGetVersionNumbersFromStr)dlsym(library, "GetVersionNumbersFromStr");
  int result = -1;
  if (split != NULL) {
    const bool ok = split(AVersion, &AParts[0], &AParts[1], &AParts[2], &AParts[3]);
    result = ok ? 1 : 0;
  }
  dlclose(library);
  return result;
}
