/*
 * Reports exceptions and fatal signals. Each report gathers the thread, the time and the call
 * stack into a TExceptionInfo and then calls every registered hook at three stages; at the display
 * stage the report goes to stderr unless a hook vetoes it. Install sets a terminate handler that
 * reports unhandled exceptions the same way. It also sets signal handlers that use only
 * async-signal-safe calls on static buffers, write a short report to stderr and to a temporary
 * file, and rename that file into place. At the next start, Install reads the file and
 * ProcessPendingCrashReport passes it through the hooks as a prepared report.
 */
#include "foundation/ExceptionReporter.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <boost/stacktrace/stacktrace.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>

#include "platform/MainThread.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"

// Internals get a named namespace so the report can tell the reporter's own frames from the
// caller's.
namespace ExceptionReporterDetail {
namespace {

// Report lines end in CR LF, while the marker lines around a shown report end in "\n".
constexpr const char* kCrLf = "\r\n";
constexpr const char* kBeginMarker = "*******BEGIN BUG REPORT*******";
constexpr const char* kEndMarker = "*******END BUG REPORT*******";

// ---------------------------------------------------------------------------------------------
// Hooks

struct THookEntry {
  // Running counts the calls in progress and Removed is set by UnregisterHook; together they let
  // UnregisterHook wait for running calls without holding gHookSync during them.
  explicit THookEntry(TExceptionActionHook AHook) : Hook(std::move(AHook)) {}
  TExceptionActionHook Hook;
  std::atomic<int> Running{0};
  std::atomic<bool> Removed{false};
};

std::mutex gHookSync;
std::vector<std::shared_ptr<THookEntry>> gHooks;  // guarded by gHookSync
// The hooks this thread is inside right now, so that UnregisterHook called from a hook does not
// wait on its own call.
thread_local std::vector<const THookEntry*> tRunningHooks;

// Hooks run on a copy of the list that is taken under the lock and run without it, so a hook may
// register or unregister hooks without deadlock. All hooks share the same AExecute and AContinue,
// so each hook sees the choices of the hooks before it.
void CallHooks(const TExceptionInfo& AInfo, TExceptionStage AStage, bool& AExecute, bool& AContinue) {
  std::vector<std::shared_ptr<THookEntry>> snapshot;
  {
    std::lock_guard lock(gHookSync);
    snapshot = gHooks;
  }
  for (const auto& entry : snapshot) {
    // Counted before the removal check: an unregistering thread either sees this call running
    // or this call sees the removal.
    entry->Running.fetch_add(1);
    if (!entry->Removed.load()) {
      tRunningHooks.push_back(entry.get());
      try {
        entry->Hook(AInfo, AStage, AExecute, AContinue);
      } catch (...) {
        // A failing hook must not take the report down.
      }
      tRunningHooks.pop_back();
    }
    entry->Running.fetch_sub(1);
  }
}

// ---------------------------------------------------------------------------------------------
// Names, threads, call stacks

std::string Demangle(const char* AName) {
  // Null or empty names give "". A name the demangler rejects (non-zero status) comes back
  // unchanged.
  if (!AName || !*AName) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(AName, nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(AName);
}

std::string CurrentThreadName() {
  char name[64] = {};
  // On failure the thread is reported without a name.
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) return {};
  return name;
}

// Only raw addresses are captured here; FormatCallStack looks up their names later.
std::vector<const void*> CaptureCallStack() {
  std::vector<const void*> frames;
  const boost::stacktrace::stacktrace trace;
  frames.reserve(trace.size());
  for (const auto& frame : trace) frames.push_back(frame.address());
  return frames;
}

void IgnoreSymbolError(void*, const char*, int) noexcept {}

// One state for the whole process, made thread-safe by the library: a state per thread would
// keep a copy of the debug information for every thread that ever reported.
backtrace_state* SymbolState() {
  // Created once, on first use, with the threaded flag set. If creation fails, the null pointer is
  // kept and Symbolise returns empty symbols.
  static backtrace_state* const state = backtrace_create_state(nullptr, 1, IgnoreSymbolError, nullptr);
  return state;
}

struct TSourceLocation {
  std::string Function;
  std::string File;
  int Line = 0;
};

// The callbacks below are called from C code: nothing may be thrown through it.
int CollectLocation(void* AData, uintptr_t, const char* AFile, int ALine, const char* AFunction) noexcept {
  // An entry with neither a file nor a function adds nothing; returning 0 lets the walk go on to
  // the next inlined frame.
  if (!AFile && !AFunction) return 0;
  try {
    static_cast<std::vector<TSourceLocation>*>(AData)->push_back(
        {Demangle(AFunction), AFile ? AFile : "", ALine});
    return 0;
  } catch (...) {
    return 1;  // stops the walk
  }
}

void CollectSymbol(void* AData, uintptr_t, const char* ASymbol, uintptr_t, uintptr_t) noexcept {
  // Only the last symbol reported is kept.
  if (!ASymbol) return;
  try {
    *static_cast<std::string*>(AData) = Demangle(ASymbol);
  } catch (...) {
  }
}

// ADigits pads with zeros to at least that many digits: Hex(0xab, 4) gives "00ab", and 0 means no
// padding.
std::string Hex(uint64_t AValue, int ADigits = 0) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%0*llx", ADigits, static_cast<unsigned long long>(AValue));
  return buffer;
}

struct TFrameSymbols {
  std::vector<TSourceLocation> Locations;  // innermost inlined function first
  std::string Symbol;                      // the function of the symbol table holding the address
};

TFrameSymbols Symbolise(const void* AAddress) {
  // A return address points after the call; one byte back is inside the calling line.
  const uintptr_t pc = reinterpret_cast<uintptr_t>(AAddress) - 1;
  TFrameSymbols symbols;
  backtrace_state* state = SymbolState();
  if (!state) return symbols;
  backtrace_pcinfo(state, pc, CollectLocation, IgnoreSymbolError, &symbols.Locations);
  backtrace_syminfo(state, pc, CollectSymbol, IgnoreSymbolError, &symbols.Symbol);
  // When the debug information names no function for the innermost location, the symbol table name
  // fills it in. A location without a file is added when none was found. Symbol itself stays as it
  // is for IsReporterFrame.
  if (!symbols.Symbol.empty() && (symbols.Locations.empty() || symbols.Locations.front().Function.empty())) {
    if (symbols.Locations.empty()) symbols.Locations.push_back({});
    symbols.Locations.front().Function = symbols.Symbol;
  }
  return symbols;
}

// The symbol table names a function with its namespaces, also where the debug information
// gives an inlined function's short name only.
bool IsReporterFrame(const TFrameSymbols& ASymbols) {
  for (const char* prefix : {"TExceptionReporter::", "ExceptionReporterDetail::", "boost::stacktrace::"})
    if (ASymbols.Symbol.rfind(prefix, 0) == 0) return true;
  return false;
}

// Only the reporter frames before the first other frame are dropped; reporter frames deeper in the
// stack stay. Numbering starts at #00 after the dropped frames. A frame without symbols is printed
// as its module path plus its offset from the module's load address; otherwise each inlined
// location follows on its own line.
std::string FormatCallStack(const std::vector<const void*>& AFrames) {
  std::string text = "Call stack:";
  std::size_t index = 0;
  bool leading = true;
  for (const void* address : AFrames) {
    const TFrameSymbols symbols = Symbolise(address);
    // The reporter's own frames at the top say nothing about the error.
    if (leading && IsReporterFrame(symbols)) continue;
    const std::vector<TSourceLocation>& locations = symbols.Locations;
    leading = false;
    char number[16];
    // Index 3, for example, gives "  #03 0x".
    std::snprintf(number, sizeof(number), "  #%02zu 0x", index++);
    text += kCrLf;
    text += number + Hex(reinterpret_cast<uintptr_t>(address), 16);
    if (locations.empty() || (locations.front().Function.empty() && locations.front().File.empty())) {
      Dl_info info{};
      // An address 0x7f0000001234 in a module loaded at 0x7f0000000000 prints "+0x1234". When
      // dladdr fails, only the address is printed.
      if (dladdr(address, &info) && info.dli_fname) {
        text += " in ";
        text += info.dli_fname;
        text +=
            "+0x" + Hex(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase));
      }
      continue;
    }
    for (std::size_t i = 0; i < locations.size(); ++i) {
      const TSourceLocation& location = locations[i];
      // Later locations are the functions the first one was inlined into, with the outermost last.
      if (i > 0) text += std::string(kCrLf) + "        inlined into";
      text += " " + (location.Function.empty() ? std::string("??") : location.Function);
      if (!location.File.empty()) text += " at " + location.File + ":" + std::to_string(location.Line);
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// The sections that can be left out

std::string ThreadsSection() {
  // Thread ids are the numeric entries of /proc/self/task, sorted, and the calling thread is
  // marked. Without that folder, the section is just its heading.
  std::string text = "Threads:";
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return text;
  std::vector<long> ids;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    // The parse must consume the whole name, so entries such as "." and ".." are skipped.
    if (end != entry->d_name && *end == '\0') ids.push_back(id);
  }
  ::closedir(dir);
  std::sort(ids.begin(), ids.end());
  for (long id : ids) {
    std::string name;
    // A thread that ended between listing and reading gives an empty name.
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::getline(comm, name);
    text += std::string(kCrLf) + "  0x" + Hex(static_cast<uint64_t>(id)) + " \"" + name + "\"";
    if (id == static_cast<long>(::gettid())) text += " (this thread)";
  }
  return text;
}

// Called by dl_iterate_phdr for each loaded object. The main program's object has an empty name,
// so the program path stands in for it. Returning 1 after a failed append stops the walk.
int CollectModule(dl_phdr_info* AInfo, size_t, void* AData) noexcept {
  try {
    std::string name = AInfo->dlpi_name ? AInfo->dlpi_name : "";
    if (name.empty()) name = platform::Folders::GetProgramPath();
    *static_cast<std::string*>(AData) += std::string(kCrLf) + "  0x" + Hex(AInfo->dlpi_addr, 16) + " " + name;
    return 0;
  } catch (...) {
    return 1;
  }
}

std::string ModulesSection() {
  std::string text = "Modules:";
  dl_iterate_phdr(CollectModule, &text);
  return text;
}

// Copies the four listed lines of /proc/self/status with the value's leading blanks trimmed:
// "VmRSS:\t  1234 kB" becomes "  VmRSS: 1234 kB".
std::string ProcessSection() {
  std::string text = "Process:";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    for (const char* key : {"VmPeak:", "VmSize:", "VmRSS:", "Threads:"}) {
      if (line.rfind(key, 0) != 0) continue;
      const std::size_t value = line.find_first_not_of(" \t", std::strlen(key));
      text += std::string(kCrLf) + "  " + key + " " + (value == std::string::npos ? "" : line.substr(value));
    }
  }
  return text;
}

std::string ProcessorSection() {
  std::string text = "Processor:";
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // Only the first "model name" line is used; the loop ends there. The text from colon + 2 skips
    // the colon and the space after it.
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) text += std::string(kCrLf) + "  Model: " + line.substr(colon + 2);
    break;
  }
  // hardware_concurrency reports 0 when the count is unknown.
  text += std::string(kCrLf) + "  Logical processors: " + std::to_string(std::thread::hardware_concurrency());
  return text;
}

// Local time; the seconds are truncated and the remaining milliseconds are appended as three
// digits.
std::string FormatTime(std::chrono::system_clock::time_point ATime) {
  const auto sinceEpoch = ATime.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

// ---------------------------------------------------------------------------------------------
// Processing

TExceptionInfo GatherBasics(bool AUnhandled) {
  // The stack is captured here, so its top frames are reporter frames, which FormatCallStack drops
  // later.
  TExceptionInfo info;
  info.ThreadId = static_cast<uint64_t>(::gettid());
  info.ThreadName = CurrentThreadName();
  info.Time = std::chrono::system_clock::now();
  info.CallStack = CaptureCallStack();
  info.Unhandled = AUnhandled;
  return info;
}

void DescribeException(std::exception_ptr AException, TExceptionInfo& AInfo) {
  // A null pointer means std::terminate ran without an active exception, since TerminateHandler
  // passes std::current_exception() here.
  if (!AException) {
    AInfo.ExceptionClass = "std::terminate";
    AInfo.Message = "terminate called without an active exception";
    return;
  }
  // Rethrowing is the way to learn the type inside an exception_ptr. A std::exception gives its
  // class and what(); any other type gives only its name, taken from the C++ ABI.
  try {
    std::rethrow_exception(AException);
  } catch (const std::exception& e) {
    AInfo.ExceptionClass = Demangle(typeid(e).name());
    AInfo.Message = e.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    AInfo.ExceptionClass = type ? Demangle(type->name()) : "unknown exception";
  }
}

void ShowReport(const TExceptionInfo& AInfo) {
  // The full report, with the threads, modules, process and processor sections.
  const std::string text = std::string(kBeginMarker) + "\n" +
                           TExceptionReporter::BuildReportText(AInfo, false) + "\n" + kEndMarker + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Stages run in the order gathered, display, finished, and each stage starts with both flags true.
// A hook that clears AExecute at esDisplay suppresses the stderr report, so it can take over the
// display while esFinished still runs. Clearing AContinue skips the remaining stages.
void RunStages(const TExceptionInfo& AInfo) {
  for (TExceptionStage stage :
       {TExceptionStage::esGathered, TExceptionStage::esDisplay, TExceptionStage::esFinished}) {
    bool execute = true;
    bool proceed = true;
    CallHooks(AInfo, stage, execute, proceed);
    if (execute && stage == TExceptionStage::esDisplay) ShowReport(AInfo);
    if (!proceed) break;
  }
}

// ---------------------------------------------------------------------------------------------
// Installed handlers. Everything the signal handler touches is prepared beforehand in static
// storage; the handler itself only calls async-signal-safe functions.

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
constexpr std::size_t kMaxFrames = 64;
constexpr std::size_t kPathSize = 4096;
// A crash file longer than 1 MiB is read only up to this size.
constexpr std::size_t kMaxPendingReport = 1 << 20;

std::mutex gInstallSync;
std::atomic<bool> gInstalled{false};
std::terminate_handler gPreviousTerminate = nullptr;
// Saved by Install, one for each entry of kFatalSignals in the same order. They are restored all
// together by UninstallLocked, or one at a time when a handler passes its signal on.
struct sigaction gPreviousActions[kSignalCount];
std::string gCrashReportFile;  // guarded by gInstallSync
std::string gPendingReport;    // guarded by gInstallSync

// The open temporary crash file, or -1. Closers exchange it to -1 first, so each closer closes a
// given descriptor at most once.
std::atomic<int> gCrashFd{-1};
char gCrashPath[kPathSize];
char gCrashTempPath[kPathSize + 8];
char gProgramPath[kPathSize];
// The thread writing a signal report, or 0 while none is.
std::atomic<pid_t> gReportingThread{0};
// Set just before TerminateHandler aborts, so the SIGABRT that follows adds no second report.
std::atomic<bool> gTerminateReported{false};

// Buffers for the signal handler, prepared in static storage because the handler must not
// allocate.
const void* gFrames[kMaxFrames + 1];
char gFrameModules[kMaxFrames][256];
uintptr_t gFrameOffsets[kMaxFrames];
char gSignalReport[32768];
char gMapsChunk[4096];
char gMapsLine[1024];
alignas(16) char gAltStack[64 * 1024];
bool gAltStackSet = false;

// Appends to a fixed buffer; output past its end is dropped.
struct TSafeBuffer {
  char* Data;
  std::size_t Capacity;
  std::size_t Length = 0;

  void Put(const char* AText) {
    while (*AText && Length < Capacity) Data[Length++] = *AText++;
  }
  // Digits are collected least significant first and written in reverse. AMinDigits pads with
  // zeros, up to 16 digits: PutHex(0x1f, 4) writes "001f".
  void PutHex(uint64_t AValue, int AMinDigits = 1) {
    char digits[17];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[AValue & 0xF];
      AValue >>= 4;
    } while (AValue != 0 && count < 16);
    while (count < AMinDigits && count < 16) digits[count++] = '0';
    while (count > 0 && Length < Capacity) Data[Length++] = digits[--count];
  }
  // PutDec(7, 2) writes "07"; padding stops at 20 digits.
  void PutDec(uint64_t AValue, int AMinDigits = 1) {
    char digits[21];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + AValue % 10);
      AValue /= 10;
    } while (AValue != 0 && count < 20);
    while (count < AMinDigits && count < 20) digits[count++] = '0';
    while (count > 0 && Length < Capacity) Data[Length++] = digits[--count];
  }
};

void CopyString(char* ATarget, std::size_t ASize, const std::string& ASource) {
  // Cuts the source to ASize - 1 characters and always terminates the target; ASize must be at
  // least 1.
  const std::size_t length = std::min(ASize - 1, ASource.size());
  std::memcpy(ATarget, ASource.data(), length);
  ATarget[length] = '\0';
}

const char* SignalName(int ASignal) {
  switch (ASignal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "signal";
  }
}

// Retries after EINTR and goes on after partial writes. Any other error, or a write of zero bytes,
// ends the call silently.
void WriteAllSafe(int AFd, const char* AData, std::size_t ALength) {
  while (ALength > 0) {
    const ssize_t result = ::write(AFd, AData, ALength);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;
    AData += result;
    ALength -= static_cast<std::size_t>(result);
  }
}

// Reads lower-case hex digits, as /proc/self/maps uses them, and leaves AText on the first other
// character. Returns false when no digit was read.
bool ParseHex(const char*& AText, uintptr_t& AValue) {
  AValue = 0;
  const char* start = AText;
  for (;; ++AText) {
    const char c = *AText;
    if (c >= '0' && c <= '9')
      AValue = AValue * 16 + static_cast<uintptr_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      AValue = AValue * 16 + static_cast<uintptr_t>(c - 'a' + 10);
    else
      break;
  }
  return AText != start;
}

// One line of /proc/self/maps: "start-end perms offset dev inode path".
void MatchMapsLine(const char* ALine, std::size_t AFrameCount, char* ACurrentModule,
                   uintptr_t& ACurrentBase) {
  uintptr_t start = 0, end = 0, offset = 0;
  const char* p = ALine;
  if (!ParseHex(p, start) || *p++ != '-' || !ParseHex(p, end)) return;
  while (*p == ' ') ++p;
  while (*p && *p != ' ') ++p;  // permissions
  while (*p == ' ') ++p;
  if (!ParseHex(p, offset)) return;
  for (int field = 0; field < 2; ++field) {  // device and inode
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  if (*p != '/') return;  // anonymous memory, the stack, [vdso]: no file to name
  // A module's first mapping has offset 0; its address is what the module's offsets count from.
  if (offset == 0 || std::strcmp(ACurrentModule, p) != 0) {
    // Module names are cut to 255 characters to fit one row of gFrameModules.
    std::size_t i = 0;
    for (; p[i] && i < 255; ++i) ACurrentModule[i] = p[i];
    ACurrentModule[i] = '\0';
    // A mapping at 0x7f0000000000 with offset 0 sets that address as the base. A later mapping of
    // the same file at 0x7f0000002000 with offset 0x2000 keeps the base, so a frame at
    // 0x7f0000002345 gets offset 0x2345.
    ACurrentBase = start - offset;
  }
  // Every frame inside [start, end) takes the current module and its offset from the base.
  for (std::size_t frame = 0; frame < AFrameCount; ++frame) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(gFrames[frame]);
    if (address < start || address >= end) continue;
    std::memcpy(gFrameModules[frame], ACurrentModule, 256);
    gFrameOffsets[frame] = address - ACurrentBase;
  }
}

// Reads /proc/self/maps in chunks with raw reads and rebuilds lines in gMapsLine. Lines are cut at
// 1023 characters, and only lines ending in a newline are matched. Frames outside any file mapping
// keep an empty module name.
void ResolveFrameModules(std::size_t AFrameCount) {
  for (std::size_t frame = 0; frame < AFrameCount; ++frame) gFrameModules[frame][0] = '\0';
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static char currentModule[256];
  currentModule[0] = '\0';
  uintptr_t currentBase = 0;
  std::size_t lineLength = 0;
  for (;;) {
    const ssize_t got = ::read(fd, gMapsChunk, sizeof(gMapsChunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = gMapsChunk[i];
      if (c != '\n') {
        if (lineLength < sizeof(gMapsLine) - 1) gMapsLine[lineLength++] = c;
        continue;
      }
      gMapsLine[lineLength] = '\0';
      MatchMapsLine(gMapsLine, AFrameCount, currentModule, currentBase);
      lineLength = 0;
    }
  }
  ::close(fd);
}

// The interrupted instruction's address from the signal context, read on x86-64 and AArch64 only.
// Other targets give 0, and the report then starts at frame 0.
uintptr_t FaultingPc(void* AContext) {
  if (!AContext) return 0;
  const auto* context = static_cast<const ucontext_t*>(AContext);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

// Works from clock_gettime with integer arithmetic instead of the C time functions, which are not
// async-signal-safe, and so prints UTC.
void PutUtcTime(TSafeBuffer& ABuffer) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t seconds = now.tv_sec;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // -1 s becomes day -1 at 86399 s, which prints as 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from the day count (proleptic Gregorian calendar).
  days += 719468;
  // For 0 s: days 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10, so day 1,
  // month 1 and year 369 + 1600 + 1 = 1970.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  ABuffer.PutDec(static_cast<uint64_t>(year), 4);
  ABuffer.Put("-");
  ABuffer.PutDec(static_cast<uint64_t>(month), 2);
  ABuffer.Put("-");
  ABuffer.PutDec(static_cast<uint64_t>(day), 2);
  ABuffer.Put(" ");
  ABuffer.PutDec(static_cast<uint64_t>(rest / 3600), 2);
  ABuffer.Put(":");
  ABuffer.PutDec(static_cast<uint64_t>(rest / 60 % 60), 2);
  ABuffer.Put(":");
  ABuffer.PutDec(static_cast<uint64_t>(rest % 60), 2);
  ABuffer.Put(".");
  ABuffer.PutDec(static_cast<uint64_t>(now.tv_nsec / 1000000), 3);
  ABuffer.Put(" UTC");
}

void WriteFatalSignalReport(int ASignal, const siginfo_t* AInfo, void* AContext, pid_t AThread) {
  // The whole report is built in gSignalReport, so nothing is allocated, and it is cut at 32768
  // bytes. The code and the fault address are left out for SIGABRT.
  TSafeBuffer report{gSignalReport, sizeof(gSignalReport)};
  report.Put("Fatal signal: ");
  report.Put(SignalName(ASignal));
  report.Put(" (");
  report.PutDec(static_cast<uint64_t>(ASignal));
  report.Put(")");
  if (AInfo && ASignal != SIGABRT) {
    report.Put(", code ");
    report.PutDec(static_cast<uint64_t>(static_cast<uint32_t>(AInfo->si_code)));
    report.Put(", address 0x");
    report.PutHex(reinterpret_cast<uintptr_t>(AInfo->si_addr));
  }
  report.Put("\nDate/time: ");
  PutUtcTime(report);
  report.Put("\nProgram: ");
  report.Put(gProgramPath);
  report.Put("\nProcess id: ");
  report.PutDec(static_cast<uint64_t>(::getpid()));
  report.Put("\nThread: 0x");
  report.PutHex(static_cast<uint64_t>(AThread));
  report.Put("\nCall stack:\n");

  // safe_dump_to takes the buffer size in bytes. The list may end early at a null entry, and at
  // most kMaxFrames entries are used.
  std::size_t count = boost::stacktrace::safe_dump_to(0, gFrames, sizeof(gFrames));
  std::size_t frames = 0;
  while (frames < count && frames < kMaxFrames && gFrames[frames]) ++frames;
  // Start at the interrupted instruction: the frames above it are this handler's.
  std::size_t first = 0;
  const uintptr_t pc = FaultingPc(AContext);
  // If the faulting address is not among the frames, the report starts at frame 0.
  for (std::size_t i = 0; pc && i < frames; ++i)
    if (reinterpret_cast<uintptr_t>(gFrames[i]) == pc) {
      first = i;
      break;
    }
  ResolveFrameModules(frames);
  for (std::size_t i = first; i < frames; ++i) {
    report.Put("  #");
    report.PutDec(i - first, 2);
    report.Put(" 0x");
    report.PutHex(reinterpret_cast<uintptr_t>(gFrames[i]), 16);
    if (gFrameModules[i][0]) {
      report.Put(" in ");
      report.Put(gFrameModules[i]);
      report.Put("+0x");
      report.PutHex(gFrameOffsets[i]);
    }
    report.Put("\n");
  }

  // The file gets the report without the markers; only the stderr copy carries them.
  static const char kBegin[] = "*******BEGIN BUG REPORT*******\n";
  static const char kEnd[] = "*******END BUG REPORT*******\n";
  WriteAllSafe(STDERR_FILENO, kBegin, sizeof(kBegin) - 1);
  WriteAllSafe(STDERR_FILENO, report.Data, report.Length);
  WriteAllSafe(STDERR_FILENO, kEnd, sizeof(kEnd) - 1);

  const int fd = gCrashFd.load();
  if (fd >= 0) {
    WriteAllSafe(fd, report.Data, report.Length);
    ::fdatasync(fd);
    // Renamed into place only when complete, so the next start never reads half a report.
    ::rename(gCrashTempPath, gCrashPath);
  }
}

void RestorePreviousAction(int ASignal) {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (kFatalSignals[i] == ASignal) ::sigaction(ASignal, &gPreviousActions[i], nullptr);
}

// The first thread to arrive claims gReportingThread. A second thread waits in pause while the
// first one ends the process, and the same thread faulting again skips the report and only passes
// the signal on. A SIGABRT after TerminateHandler has reported adds no report.
void FatalSignalHandler(int ASignal, siginfo_t* AInfo, void* AContext) {
  const int savedErrno = errno;
  const pid_t self = ::gettid();
  pid_t expected = 0;
  if (!gReportingThread.compare_exchange_strong(expected, self)) {
    if (expected != self) {
      // Another thread is already reporting; it ends the process.
      for (;;) ::pause();
    }
    // A fault inside the report itself: give up reporting.
  } else if (!(ASignal == SIGABRT && gTerminateReported.load())) {
    WriteFatalSignalReport(ASignal, AInfo, AContext, self);
  }
  // Hand the signal on to whoever had it before (usually the default action, which ends the
  // process). A fault re-occurs when the handler returns; a sent signal is sent again.
  RestorePreviousAction(ASignal);
  // A si_code of 0 or less marks a signal sent by a process, for example with kill or raise.
  if (!AInfo || AInfo->si_code <= 0) ::raise(ASignal);
  // Restored for the interrupted code in case execution continues after the handler.
  errno = savedErrno;
}

// The thread inside TerminateHandler, or 0 while none is. The same thread entering again skips the
// report and aborts.
std::atomic<pid_t> gTerminatingThread{0};

[[noreturn]] void TerminateHandler() noexcept {
  const pid_t self = ::gettid();
  pid_t expected = 0;
  if (gTerminatingThread.compare_exchange_strong(expected, self)) {
    try {
      TExceptionInfo info = GatherBasics(true);
      DescribeException(std::current_exception(), info);
      RunStages(info);
    } catch (...) {
      // Nothing more can be reported.
    }
  } else if (expected != self) {
    // Another thread is reporting its own unhandled exception and will end the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  gTerminateReported.store(true);
  std::abort();
}

// Reads at most kMaxPendingReport bytes. A missing file gives an empty text, which means there is
// no pending report.
std::string ReadPendingReport(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  if (!file) return {};
  std::string text(kMaxPendingReport, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

// The caller holds gInstallSync. Restores the previous signal actions and terminate handler, and
// closes and deletes the unused temporary file; the alternate stack stays set.
void UninstallLocked() {
  if (!gInstalled.load()) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &gPreviousActions[i], nullptr);
  std::set_terminate(gPreviousTerminate);
  const int fd = gCrashFd.exchange(-1);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(gCrashTempPath);
  }
  gInstalled.store(false);
}

}  // namespace
}  // namespace ExceptionReporterDetail

using namespace ExceptionReporterDetail;

// The handle is the entry's address. The shared_ptr in gHooks keeps the entry alive until
// UnregisterHook, and any CallHooks snapshot holding it keeps it alive until that call ends.
TExceptionReporter::THookHandle TExceptionReporter::RegisterHook(TExceptionActionHook AHook) {
  auto entry = std::make_shared<THookEntry>(std::move(AHook));
  std::lock_guard lock(gHookSync);
  gHooks.push_back(entry);
  return entry.get();
}

// Unknown handles, including ones already removed, return at once. After removal, it waits until
// calls on other threads have left the hook. This thread's own calls are counted as allowed, so a
// hook that unregisters itself does not wait on itself.
void TExceptionReporter::UnregisterHook(THookHandle AHandle) {
  std::shared_ptr<THookEntry> entry;
  {
    std::lock_guard lock(gHookSync);
    auto it = std::find_if(gHooks.begin(), gHooks.end(),
                           [AHandle](const auto& candidate) { return candidate.get() == AHandle; });
    if (it == gHooks.end()) return;
    entry = *it;
    gHooks.erase(it);
  }
  entry->Removed.store(true);
  const int own = static_cast<int>(std::count(tRunningHooks.begin(), tRunningHooks.end(), entry.get()));
  platform::MainThread::WaitUntil([&] { return entry->Running.load() <= own; });
}

// Describes E directly, without rethrowing it.
void TExceptionReporter::ProcessException(const std::exception& E, bool AUnhandled) {
  TExceptionInfo info = GatherBasics(AUnhandled);
  info.ExceptionClass = Demangle(typeid(E).name());
  info.Message = E.what();
  RunStages(info);
}

void TExceptionReporter::ProcessException(std::exception_ptr AException, bool AUnhandled) {
  TExceptionInfo info = GatherBasics(AUnhandled);
  DescribeException(AException, info);
  RunStages(info);
}

// A prepared report, as set by ProcessPendingCrashReport, replaces the whole text. The message and
// the thread name are escaped so control characters do not break the report's lines.
std::string TExceptionReporter::BuildReportText(const TExceptionInfo& AInfo, bool AOmitSystemSections) {
  if (!AInfo.PreparedReport.empty()) return AInfo.PreparedReport;
  std::string text;
  text += "Exception class: " + AInfo.ExceptionClass + kCrLf;
  text += "Message: " + platform::Text::EscapeControlCharacters(AInfo.Message) + kCrLf;
  text += "Date/time: " + FormatTime(AInfo.Time) + kCrLf;
  text += "Program: " + platform::Folders::GetProgramPath() + kCrLf;
  text += "Process id: " + std::to_string(::getpid()) + kCrLf;
  text += "Thread: 0x" + Hex(AInfo.ThreadId);
  if (!AInfo.ThreadName.empty())
    text += " \"" + platform::Text::EscapeControlCharacters(AInfo.ThreadName) + "\"";
  text += kCrLf;
  text += FormatCallStack(AInfo.CallStack);
  if (!AOmitSystemSections) {
    text += std::string(kCrLf) + ThreadsSection();
    text += std::string(kCrLf) + ModulesSection();
    text += std::string(kCrLf) + ProcessSection();
    text += std::string(kCrLf) + ProcessorSection();
  }
  return text;
}

// FormatCallStack drops the leading reporter frames, including this method's, when their symbols
// are known.
std::string TExceptionReporter::GetCurrentCallStackText() { return FormatCallStack(CaptureCallStack()); }

void TExceptionReporter::Install(const std::string& ACrashReportFile) {
  std::lock_guard lock(gInstallSync);
  UninstallLocked();

  CopyString(gProgramPath, sizeof(gProgramPath), platform::Folders::GetProgramPath());
  gCrashReportFile = ACrashReportFile;
  gCrashPath[0] = gCrashTempPath[0] = '\0';
  if (!ACrashReportFile.empty() && ACrashReportFile.size() < kPathSize) {
    std::string pending = ReadPendingReport(ACrashReportFile);
    if (!pending.empty()) gPendingReport = std::move(pending);
    CopyString(gCrashPath, sizeof(gCrashPath), ACrashReportFile);
    CopyString(gCrashTempPath, sizeof(gCrashTempPath), ACrashReportFile + ".tmp");
    // A failed open stores -1, which leaves signal reports on stderr only.
    gCrashFd.store(::open(gCrashTempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }

  // The unwinder loads and sets itself up on first use; do that now rather than in a handler.
  boost::stacktrace::safe_dump_to(0, gFrames, sizeof(gFrames));

  // A stack overflow leaves no stack to run the handler on, so the installing (main) thread
  // gets a stack of its own for it.
  if (!gAltStackSet) {
    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof(gAltStack);
    gAltStackSet = ::sigaltstack(&stack, nullptr) == 0;
  }

  struct sigaction action {};
  action.sa_sigaction = FatalSignalHandler;
  // SA_ONSTACK uses the alternate stack on threads that have one. No SA_RESETHAND is needed, since
  // the handler restores the previous action itself.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // An empty mask leaves other signals unblocked while the handler runs.
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &action, &gPreviousActions[i]);
  gPreviousTerminate = std::set_terminate(TerminateHandler);
  gInstalled.store(true);
}

void TExceptionReporter::Uninstall() {
  std::lock_guard lock(gInstallSync);
  UninstallLocked();
}

bool TExceptionReporter::IsInstalled() { return gInstalled.load(); }

// Afterwards, fatal signals are reported on stderr only.
void TExceptionReporter::DiscardUnusedCrashFile() {
  const int fd = gCrashFd.exchange(-1);
  if (fd < 0) return;
  ::close(fd);
  ::unlink(gCrashTempPath);
}

bool TExceptionReporter::ProcessPendingCrashReport() {
  std::string text;
  std::string path;
  {
    std::lock_guard lock(gInstallSync);
    // Taken under the lock and emptied, so each pending report is handled at most once per
    // Install.
    text = std::exchange(gPendingReport, {});
    path = gCrashReportFile;
  }
  if (text.empty()) return false;
  // Removed first: a report that made the reporter fail must not come back at every start.
  if (!path.empty()) ::unlink(path.c_str());

  TExceptionInfo info;
  info.ExceptionClass = "Fatal signal";
  // The report's first line, such as "Fatal signal: SIGSEGV (11), code 1, address 0x0", becomes
  // the message.
  info.Message = text.substr(0, text.find('\n'));
  info.Time = std::chrono::system_clock::now();
  info.Unhandled = true;
  info.PreparedReport = "The previous run of the program ended with a fatal signal.";
  // The file's "\n" lines are joined again with CR LF after the prepared first line. For "a\nb\n",
  // "a" and "b" are added and the loop stops at the end of the text, adding no empty line.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    info.PreparedReport += kCrLf + text.substr(start, end - start);
    start = end + 1;
  }
  RunStages(info);
  return true;
}
