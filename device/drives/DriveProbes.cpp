/*
 * Measures a drive's space on a background thread, so a caller always gets the last reading at
 * once. It also reads a volume's label from the device manager's data files. It runs slow path
 * lookups (resolving a path, testing for a folder) on detached threads that are waited for only up
 * to a bound. Every ask for the same path shares one look under way, and a look that already kept
 * an ask waiting in vain answers nothing more until it finishes.
 */
#include "device/drives/DriveProbes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/BasicExceptions.h"

// Held by shared pointer by both the monitor and any measuring thread. Sync guards Last and
// Started.
struct TDriveSpaceMonitor::TState {
  std::string Folder;
  TProbe Probe;
  std::mutex Sync;
  TReading Last;
  std::chrono::steady_clock::time_point Started;
};

TDriveSpaceMonitor::TDriveSpaceMonitor(std::string AFolder, TProbe AProbe)
    : fState(std::make_shared<TState>()) {
  fState->Folder = std::move(AFolder);
  // With no probe given, the monitor measures with statvfs.
  fState->Probe = AProbe ? std::move(AProbe) : TProbe(&TDriveSpaceMonitor::Statvfs);
}

TDriveSpaceMonitor::~TDriveSpaceMonitor() = default;

TDriveSpace TDriveSpaceMonitor::Statvfs(const std::string& AFolder) {
  struct statvfs info {};
  if (::statvfs(AFolder.c_str(), &info) != 0) RaiseLastOSError("Disk space of " + AFolder);
  // Total uses f_blocks and available uses f_bavail, each multiplied in 64 unsigned bits by the
  // fragment size. For example, 1000000 blocks of 4096 bytes give 4096000000 bytes.
  return {static_cast<int64_t>(static_cast<uint64_t>(info.f_blocks) * info.f_frsize),
          static_cast<int64_t>(static_cast<uint64_t>(info.f_bavail) * info.f_frsize)};
}

TDriveSpace TDriveSpaceMonitor::MeasureNow() const { return fState->Probe(fState->Folder); }

TDriveSpaceMonitor::TReading TDriveSpaceMonitor::Read(bool AMeasureAgain) {
  std::lock_guard lock(fState->Sync);
  // The Measuring flag lets only one measurement run at a time; an ask made meanwhile just reads
  // Last.
  if (AMeasureAgain && !fState->Last.Measuring) {
    fState->Last.Measuring = true;
    fState->Started = std::chrono::steady_clock::now();
    // The thread shares only the state: the monitor (and its device) may go while it waits.
    std::thread([state = fState] {
      TDriveSpace space;
      bool known = false;
      try {
        space = state->Probe(state->Folder);
        known = true;
      } catch (...) {
        // Not known: the page says so; the next look asks again.
      }
      std::lock_guard lock(state->Sync);
      // The result replaces Last as a whole and clears Measuring. A failed probe leaves Known
      // false and the space zero.
      state->Last = {known, false, known ? space : TDriveSpace{}};
    }).detach();
  }
  TReading reading = fState->Last;
  // Once a measurement has run longer than kAnswerTime, the copy handed out is marked unknown,
  // even if Last still holds an earlier value.
  if (reading.Measuring && std::chrono::steady_clock::now() - fState->Started > kAnswerTime)
    reading.Known = false;
  return reading;
}

namespace {

// Undoes the "\xNN" escapes of the device manager's encoded values.
std::string DecodeUdevValue(const std::string& AText) {
  std::string result;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    // An escape needs both hex digits inside the text, for example "My\x20Disk" becomes "My Disk".
    // An incomplete escape is copied as it stands.
    if (AText[i] == '\\' && i + 3 < AText.size() && AText[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(AText[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(AText[i + 3]))) {
      result += static_cast<char>(std::stoi(AText.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      result += AText[i];
    }
  }
  return result;
}

}  // namespace

// Returns an empty label when the path cannot be stat'ed or the data file cannot be read. The file
// is named after the major and minor numbers of the device holding the path.
std::string ReadVolumeLabel(const std::string& ADrivePath, const std::string& AUdevDataRoot) {
  struct stat info {};
  if (::stat(ADrivePath.c_str(), &info) != 0) return {};
  std::ifstream data(AUdevDataRoot + "/b" + std::to_string(major(info.st_dev)) + ":" +
                     std::to_string(minor(info.st_dev)));
  std::string plain, encoded;
  for (std::string line; std::getline(data, line);) {
    // The prefix lengths are 18 and 14 characters. When a line appears twice, the later one wins.
    if (line.rfind("E:ID_FS_LABEL_ENC=", 0) == 0)
      encoded = DecodeUdevValue(line.substr(18));
    else if (line.rfind("E:ID_FS_LABEL=", 0) == 0)
      plain = line.substr(14);
  }
  // The plain value has blanks and other characters replaced; the encoded one keeps them.
  return encoded.empty() ? plain : encoded;
}

namespace {

template <class T>
struct TPathLook {
  std::mutex Sync;
  std::condition_variable Answered;
  bool Done = false;
  bool KeptWaiting = false;  // an ask waited its whole while in vain
  T Answer{};
};

// The looks under way, by path. Never freed: a look may outlast the program's static objects.
template <class T>
struct TPathLooks {
  std::mutex Sync;
  std::map<std::string, std::shared_ptr<TPathLook<T>>> UnderWay;
};

template <class T, class TLook>
std::optional<T> LookWithin(const std::string& APath, TLook ALook, std::chrono::milliseconds ABound) {
  static TPathLooks<T>* const looks = new TPathLooks<T>();
  std::shared_ptr<TPathLook<T>> look;
  {
    std::lock_guard lock(looks->Sync);
    // Only the first ask for a path starts a thread; later asks find the slot filled and wait on
    // the same look.
    std::shared_ptr<TPathLook<T>>& slot = looks->UnderWay[APath];
    if (!slot) {
      slot = std::make_shared<TPathLook<T>>();
      std::thread([look = slot, APath, ALook] {
        const T answer = ALook(APath);
        {
          std::lock_guard lock(looks->Sync);
          const auto entry = looks->UnderWay.find(APath);
          // The thread removes its own entry before answering, so the next ask for the path starts
          // a fresh look. Asks already holding this look still get its answer.
          if (entry != looks->UnderWay.end() && entry->second == look) looks->UnderWay.erase(entry);
        }
        std::lock_guard lock(look->Sync);
        look->Done = true;
        look->Answer = answer;
        look->Answered.notify_all();
      }).detach();
    }
    look = slot;
  }
  std::unique_lock lock(look->Sync);
  // A look that kept an ask waiting in vain is not waited for again until it answers.
  if (look->KeptWaiting && !look->Done) return std::nullopt;
  // Returns false when ABound passes before Done is set.
  if (!look->Answered.wait_for(lock, ABound, [&] { return look->Done; })) {
    look->KeptWaiting = true;
    return std::nullopt;
  }
  return look->Answer;
}

}  // namespace

std::optional<std::string> RealPathWithin(const std::string& APath, std::chrono::milliseconds ABound) {
  return LookWithin<std::string>(
      APath,
      [](const std::string& APathToLook) {
        char* resolved = ::realpath(APathToLook.c_str(), nullptr);
        // A path that cannot be resolved answers an empty string, unlike nullopt, which means no
        // answer in time.
        if (!resolved) return std::string();
        std::string path(resolved);
        std::free(resolved);
        return path;
      },
      ABound);
}

std::optional<bool> IsFolderWithin(const std::string& APath, std::chrono::milliseconds ABound) {
  return LookWithin<bool>(
      APath,
      [](const std::string& APathToLook) {
        struct stat info {};
        // stat follows links, so a link to a folder counts as a folder.
        return ::stat(APathToLook.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      },
      ABound);
}
