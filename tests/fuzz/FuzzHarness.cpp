/*
 * This harness runs a fuzz target over named seeds and then over mutated copies of them. Main
 * reads options and extra seed files, installs signal handlers, runs each seed once, and then runs
 * --iterations cases. Each case picks a random mutable seed and applies one to five MutateOnce
 * changes. RunCase records the input in globals the handlers read, arms a processor-time timer and
 * a wall-clock alarm at five times it, and checks growth of the peak resident size. Any failure
 * writes the input to "<name>-failed.bin": Fail exits with status 2, time limits with 3, an
 * oversized allocation with 4, and other failures make Main return 1.
 */
#include "FuzzHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <sstream>

namespace fuzz {
namespace {

// Set only after all seeds pass; Mutating() reports it to targets.
bool gMutating = false;

// 256 MiB for any one allocation.
constexpr std::size_t kMaxAllocation = 256u * 1024 * 1024;
// 256 * 1024 KiB, i.e. 256 MiB of growth in the peak resident size per case.
constexpr long kMaxPeakGrowthKiB = 256 * 1024;
// The thread sanitizer keeps shadow memory several times the size of what the program touches,
// all of it resident: the growth of the peak measures the sanitizer there, not the case. The
// address sanitizer's build holds the cases to the bound.
#if defined(__SANITIZE_THREAD__)
constexpr bool kBoundPeakGrowth = false;
#else
constexpr bool kBoundPeakGrowth = true;
#endif
// 1 MiB; checked when a copied range is inserted and when another seed is spliced in.
constexpr std::size_t kMaxCaseSize = 1u << 20;

// What the signal handlers write out: set before each case, plain data only.
const char* gCaseData = nullptr;
// Together with gCaseData, this is set at the start of each RunCase. Before the first case the
// data pointer is null, so SaveCase writes an empty file.
std::size_t gCaseSize = 0;
// Fixed buffers, so the handlers never allocate. Main overwrites the default with the target's
// name.
char gFailedFile[256] = "fuzz-failed.bin";
char gCaseLabel[256] = "";

// A failed write is simply dropped, and partial writes are not retried.
void WriteText(const char* AText) {
  const std::size_t length = std::strlen(AText);
  if (::write(STDERR_FILENO, AText, length) < 0) return;
}

// Async-signal-safe: only open, write and close.
void SaveCase() {
  // O_TRUNC leaves only the latest failing input in the file.
  const int fd = ::open(gFailedFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from done until all bytes are out
  // or a write fails.
  while (gCaseData && done < gCaseSize) {
    const ssize_t wrote = ::write(fd, gCaseData + done, gCaseSize - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
  WriteText("fuzz: failed on ");
  WriteText(gCaseLabel);
  WriteText("; the input is in ");
  WriteText(gFailedFile);
  WriteText("\n");
}

// Serves both SIGPROF (processor time) and SIGALRM (wall time). _exit skips destructors and exit
// handlers, which must not run inside a signal handler.
void OnTimeLimit(int) {
  WriteText("fuzz: the case ran over its time limit\n");
  SaveCase();
  ::_exit(3);
}

#if !defined(__SANITIZE_ADDRESS__)
// After saving, the default action is restored and the signal raised again, so the process still
// dies by the original signal.
void OnCrash(int ASignal) {
  SaveCase();
  ::signal(ASignal, SIG_DFL);
  ::raise(ASignal);
}
#endif

// Called from operator new before anything is allocated, so the message goes through a stack
// buffer.
[[noreturn]] void OverAllocation(std::size_t ASize) {
  char text[96];
  std::snprintf(text, sizeof text, "fuzz: an allocation of %zu bytes is over the limit\n", ASize);
  WriteText(text);
  SaveCase();
  ::_exit(4);
}

// ru_maxrss is the process's high-water mark in KiB on Linux. A case that reuses memory freed by
// an earlier, larger case shows no growth.
long PeakResidentKiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One change to AData, of a kind that finds length and count fields: single bits and bytes,
// 32- and 64-bit fields set to edge values, ranges cut, repeated or taken from another seed.
void MutateOnce(std::string& AData, const std::vector<TSeed>& ASeeds, std::mt19937_64& ARandom) {
  // pick(0) returns 0, which avoids a modulo by zero.
  auto pick = [&](std::size_t AUpTo) { return AUpTo == 0 ? 0 : static_cast<std::size_t>(ARandom() % AUpTo); };
  // Case 1 draws only the first five, all of which fit in one byte.
  static const uint64_t kEdges[] = {0,          1,       0x7F,       0x80,       0xFF,
                                    0x7FFF,     0xFFFF,  0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                    0x40000008, 0x10000, UINT64_MAX, INT64_MAX};
  // An empty input gets one random byte so that later changes have something to edit.
  if (AData.empty()) {
    AData.push_back(static_cast<char>(ARandom()));
    return;
  }
  // Nine kinds of change; cases 2 and 3 share the field write, which gives it 2 chances in 9.
  switch (ARandom() % 9) {
    case 0:
      AData[pick(AData.size())] ^= static_cast<char>(1u << (ARandom() % 8));
      break;
    case 1:
      AData[pick(AData.size())] = static_cast<char>(kEdges[pick(5)]);
      break;
    case 2:
    case 3: {
      const std::size_t width = ARandom() % 2 ? 4 : 8;
      if (AData.size() < width) break;
      // The field must fit inside the data: with size 10 and width 4, pick(7) gives 0 to 6, and
      // the last byte written is index 9.
      const std::size_t at = pick(AData.size() - width + 1);
      // One write in four stores the input's own length, so length fields can be made to match. A
      // 4-byte field keeps only the low 32 bits, so UINT64_MAX becomes FFFFFFFF.
      const uint64_t value = ARandom() % 4 == 0 ? AData.size() : kEdges[pick(std::size(kEdges))];
      const bool bigEndian = ARandom() % 2;
      for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
        AData[at + i] = static_cast<char>(value >> shift);
      }
      break;
    }
    case 4: {
      const std::size_t at = pick(AData.size());
      // Removes between 1 and min(64, bytes after at) bytes.
      AData.erase(at, 1 + pick(std::min<std::size_t>(64, AData.size() - at)));
      break;
    }
    case 5: {
      const std::size_t from = pick(AData.size());
      // substr stops at the end, so up to 64 bytes are copied.
      const std::string part = AData.substr(from, 1 + pick(64));
      if (AData.size() + part.size() <= kMaxCaseSize) AData.insert(pick(AData.size() + 1), part);
      break;
    }
    case 6:
      // Truncates to any length from 0 up to the full size.
      AData.resize(pick(AData.size() + 1));
      break;
    case 7: {
      const std::string& other = ASeeds[pick(ASeeds.size())].Bytes;
      if (other.empty()) break;
      // Joins a prefix of this input with a suffix of another mutable seed.
      AData = AData.substr(0, pick(AData.size() + 1)) + other.substr(pick(other.size()));
      if (AData.size() > kMaxCaseSize) AData.resize(kMaxCaseSize);
      break;
    }
    default:
      // Inserts one to eight copies of a single random byte.
      AData.insert(pick(AData.size() + 1), 1 + pick(8), static_cast<char>(ARandom()));
      break;
  }
}

// User plus system time; the microsecond fields are added before converting.
double ProcessorSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool gReport = false;  // --report: each seed's processor time and peak growth on standard output

// With seconds 2, the case gets 2 s of processor time and 10 s of wall time; a seed with
// LimitFactor 4 gets 8 s and 40 s. The label is cut to 255 characters.
bool RunCase(const std::string& AInput, const std::string& ALabel, const TTarget& ATarget, int ASeconds) {
  gCaseData = AInput.data();
  gCaseSize = AInput.size();
  std::snprintf(gCaseLabel, sizeof gCaseLabel, "%s", ALabel.c_str());
  const long peakBefore = PeakResidentKiB();
  const double cpuBefore = ProcessorSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  itimerval cpu{};
  cpu.it_value.tv_sec = ASeconds;
  ::setitimer(ITIMER_PROF, &cpu, nullptr);
  ::alarm(static_cast<unsigned>(ASeconds) * 5);
  try {
    // Any other std::exception counts as a refused input and passes; exceptions not derived from
    // std::exception leave Main.
    ATarget(AInput);
  } catch (const std::bad_alloc&) {
    WriteText("fuzz: the case ran out of memory\n");
    SaveCase();
    return false;
  } catch (const std::exception&) {
    // A refused input: fine.
  }
  ::alarm(0);
  cpu = {};
  ::setitimer(ITIMER_PROF, &cpu, nullptr);
  if (gReport)
    std::printf("%s: %.2f s (%.2f s of wall time), peak +%ld MiB\n", ALabel.c_str(),
                ProcessorSeconds() - cpuBefore,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count(),
                (PeakResidentKiB() - peakBefore) / 1024);
  // Skipped under the thread sanitizer, where shadow memory swamps the measure.
  if (kBoundPeakGrowth && PeakResidentKiB() - peakBefore > kMaxPeakGrowthKiB) {
    WriteText("fuzz: the case used more than 256 MiB\n");
    SaveCase();
    return false;
  }
  return true;
}

}  // namespace

// Targets call this for a broken property of the output; it saves the input and exits with 2.
[[noreturn]] void Fail(const std::string& AWhy) {
  WriteText(("fuzz: " + AWhy + "\n").c_str());
  SaveCase();
  ::_exit(2);
}

bool Mutating() { return gMutating; }

// Options missing their value fall through to the path branch below and are read as seed files.
int Main(int argc, char** argv, const char* AName, std::vector<TSeed> ASeeds, const TTarget& ATarget) {
  long iterations = 1000;
  uint64_t seed = 1;
  int seconds = 2;
  std::string only;  // --only: the seeds whose name holds this text, the others left out
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--iterations" && i + 1 < argc) {
      iterations = std::atol(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--seconds" && i + 1 < argc) {
      // At least one second, even for 0 or text that is no number.
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--report") {
      gReport = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::error_code error;
      const std::filesystem::path path(arg);
      // A folder adds each regular file in it as a seed named after the file; any other path adds
      // the file itself.
      if (std::filesystem::is_directory(path, error)) {
        for (const auto& entry : std::filesystem::directory_iterator(path))
          if (entry.is_regular_file())
            ASeeds.push_back({entry.path().filename().string(), ReadFile(entry.path())});
      } else {
        ASeeds.push_back({path.filename().string(), ReadFile(path)});
      }
    }
  }
  // The filter runs after file seeds are added, so --only also picks among those.
  if (!only.empty())
    std::erase_if(ASeeds, [&](const TSeed& ASeed) { return ASeed.Name.find(only) == std::string::npos; });
  std::snprintf(gFailedFile, sizeof gFailedFile, "%s-failed.bin", AName);
  ::signal(SIGPROF, OnTimeLimit);
  ::signal(SIGALRM, OnTimeLimit);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer reports crashes itself, and calls back to save the case.
  for (int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(crash, OnCrash);
#endif

  // Seeds run before any mutation, each with its own limit factor (at least 1), and the first
  // failure stops the run.
  for (const TSeed& s : ASeeds)
    if (!RunCase(s.Bytes, std::string(AName) + " seed \"" + s.Name + "\"", ATarget,
                 seconds * std::max(1, s.LimitFactor)))
      return 1;
  std::vector<TSeed> mutable_;
  for (const TSeed& s : ASeeds)
    if (s.Mutate) mutable_.push_back(s);
  // With no mutable seeds, Main returns 0 without printing the summary.
  if (mutable_.empty()) return 0;
  // With the same seeds and --seed, case i is the same input, and the label "case i of --seed N"
  // names it.
  std::mt19937_64 random(seed);
  gMutating = true;
  for (long i = 0; i < iterations; ++i) {
    std::string input = mutable_[random() % mutable_.size()].Bytes;
    const int changes = 1 + static_cast<int>(random() % 5);
    for (int c = 0; c < changes; ++c) MutateOnce(input, mutable_, random);
    std::ostringstream label;
    label << AName << " case " << i << " of --seed " << seed;
    if (!RunCase(input, label.str(), ATarget, seconds)) return 1;
  }
  // The seed count is taken after the --only filter.
  std::printf("%s: %zu seeds and %ld mutated cases passed\n", AName, ASeeds.size(), iterations);
  return 0;
}

// These sit outside the anonymous namespace so that the global operator new and the sanitizer
// callback can reach them.
void SaveCaseForSanitizer() { SaveCase(); }
[[noreturn]] void OverAllocationForNew(std::size_t ASize) { OverAllocation(ASize); }
constexpr std::size_t kMaxAllocationForNew = kMaxAllocation;

}  // namespace fuzz

// Allocations beyond the limit end the case at once: caught as an error inside a parser they
// would pass unseen. The address sanitizer has its own allocator and its own limit for this.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  // Matches kMaxAllocation. allocator_may_return_null=0 makes an oversized request a reported
  // error instead of a null return.
  return "max_allocation_size_mb=256:allocator_may_return_null=0";
}
extern "C" void __sanitizer_set_death_callback(void (*)(void));
namespace {
// Registered during static initialization; the comma expression only yields a value for the
// initializer.
const bool gDeathCallback = (__sanitizer_set_death_callback(&fuzz::SaveCaseForSanitizer), true);
}
#else
// Requests over the cap exit with status 4 before malloc runs. A zero-size request asks malloc for
// one byte, so a non-null pointer comes back.
void* operator new(std::size_t ASize) {
  if (ASize > fuzz::kMaxAllocationForNew) fuzz::OverAllocationForNew(ASize);
  if (void* p = std::malloc(ASize ? ASize : 1)) return p;
  throw std::bad_alloc();
}
// The array form forwards here, so the same cap applies to it.
void* operator new[](std::size_t ASize) { return ::operator new(ASize); }
void operator delete(void* APointer) noexcept { std::free(APointer); }
void operator delete[](void* APointer) noexcept { std::free(APointer); }
// The sized forms ignore the size and free like the plain forms.
void operator delete(void* APointer, std::size_t) noexcept { std::free(APointer); }
void operator delete[](void* APointer, std::size_t) noexcept { std::free(APointer); }
#endif
