/* ZTLSetup: the utility library that the product's installer loads (libztlsetup.so).
 *
 * Every export takes UTF-8 strings, answers a one-byte bool (or nothing) and never lets a failure
 * escape: anything that goes wrong inside gives false, or leaves the outputs as they were. Each
 * export has a matching function-pointer type for callers that bind the library at run time. */
#ifndef LY_ZTLSETUP_H
#define LY_ZTLSETUP_H

#include <stdbool.h>
#include <stdint.h>

#if defined(LY_ZTLSETUP_BUILDING)
#define ZTLSETUP_API __attribute__((visibility("default")))
#else
#define ZTLSETUP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Asks the program named by AProgramId (its global event's name) to close and ends it when it
 * has not closed within ATimeout milliseconds. True when the program no longer runs. */
ZTLSETUP_API bool TerminateProgram(const char* AProgramId, uint32_t ATimeout);
/* True when a process runs whose program file has the file name of APath (case ignored). */
ZTLSETUP_API bool ProcessIsRunning(const char* APath);
/* Splits "Major.Minor.Release.Build" into its four numbers. */
ZTLSETUP_API bool GetVersionNumbersFromStr(const char* AText, int32_t* AMajor, int32_t* AMinor,
                                           int32_t* ARelease, int32_t* ABuild);
/* Services are systemd units; a name without a unit suffix means "<name>.service". */
ZTLSETUP_API bool ServiceIsStopped(const char* AServiceName);
ZTLSETUP_API bool ServiceIsRunning(const char* AServiceName);
ZTLSETUP_API bool StopService(const char* AServiceName, int32_t ATimeout);
ZTLSETUP_API bool StartService(const char* AServiceName, int32_t ATimeout);
ZTLSETUP_API bool ServiceExists(const char* AServiceName);
ZTLSETUP_API bool AddServiceDescription(const char* AServiceName, const char* ADescription);
/* Window subclassing has no counterpart here: both do nothing. */
ZTLSETUP_API void SubclassControl(void* AWindow);
ZTLSETUP_API void ReClassControl(void* AWindow);
/* Copies the clipboard's text into ABuffer (at most *ALength - 1 bytes, whole UTF-8 characters,
 * then a zero byte) and sets *ALength to the bytes copied. Without clipboard text both stay as
 * they are. */
ZTLSETUP_API void GetClipboardText(char* ABuffer, int32_t* ALength);

typedef bool (*TZTLSetupTerminateProgram)(const char*, uint32_t);
typedef bool (*TZTLSetupProcessIsRunning)(const char*);
typedef bool (*TZTLSetupGetVersionNumbersFromStr)(const char*, int32_t*, int32_t*, int32_t*, int32_t*);
typedef bool (*TZTLSetupServiceIsStopped)(const char*);
typedef bool (*TZTLSetupServiceIsRunning)(const char*);
typedef bool (*TZTLSetupStopService)(const char*, int32_t);
typedef bool (*TZTLSetupStartService)(const char*, int32_t);
typedef bool (*TZTLSetupServiceExists)(const char*);
typedef bool (*TZTLSetupAddServiceDescription)(const char*, const char*);
typedef void (*TZTLSetupSubclassControl)(void*);
typedef void (*TZTLSetupReClassControl)(void*);
typedef void (*TZTLSetupGetClipboardText)(char*, int32_t*);

#ifdef __cplusplus
}
#endif

#endif /* LY_ZTLSETUP_H */
