#pragma once
// Questions to a mounted drive that may never be answered: a disk that stops answering holds a
// statfs for minutes. Whoever must not wait (the window) reads what the last measurement left and
// lets a thread of the measurement's own do the asking.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A drive's capacity and free space in bytes.
struct TDriveSpace {
  int64_t Total = 0;
  int64_t Available = 0;
};

class TDriveSpaceMonitor {
 public:
  // A drive whose measurement takes longer counts as not answering: its last figures are no
  // longer shown as known.
  static constexpr std::chrono::milliseconds kAnswerTime{2000};

  // Measures the file system holding AFolder; raises when it cannot. statvfs when not given.
  using TProbe = std::function<TDriveSpace(const std::string& AFolder)>;

  explicit TDriveSpaceMonitor(std::string AFolder, TProbe AProbe = nullptr);
  // Does not wait for a measurement under way: its thread ends on its own once the drive answers.
  ~TDriveSpaceMonitor();
  TDriveSpaceMonitor(const TDriveSpaceMonitor&) = delete;
  TDriveSpaceMonitor& operator=(const TDriveSpaceMonitor&) = delete;

  // Measures on the calling thread (for workers that may wait).
  TDriveSpace MeasureNow() const;

  struct TReading {
    bool Known = false;      // a measurement has come back, and the last one did not fail
    bool Measuring = false;  // a measurement is under way
    TDriveSpace Space;       // the last one that came back
  };
  // Never waits on the drive: what the last measurement left. AMeasureAgain starts a new
  // measurement unless one is under way (a drive that hangs keeps one thread, not one per look).
  TReading Read(bool AMeasureAgain);

  // The plain statvfs measurement.
  static TDriveSpace Statvfs(const std::string& AFolder);

 private:
  struct TState;
  std::shared_ptr<TState> fState;
};

// The label of the file system mounted at ADrivePath as the system's device manager recorded it
// when the disk appeared (its database under AUdevDataRoot, named "b<major>:<minor>"); nothing on
// the disk itself is read. Empty when there is none.
std::string ReadVolumeLabel(const std::string& ADrivePath,
                            const std::string& AUdevDataRoot = "/run/udev/data");

// Looks at a path that a disk that stopped answering may hold for minutes, waiting at most
// ABound. A path is looked at once at a time, on a thread of its own that ends when the disk
// answers; every ask meanwhile waits for that same look, until one ask has waited in vain: the
// later ones are answered at once. Nothing when no answer came in time.
// The path with symbolic links resolved; empty when it does not resolve.
std::optional<std::string> RealPathWithin(const std::string& APath, std::chrono::milliseconds ABound);
// Whether the path is a folder.
std::optional<bool> IsFolderWithin(const std::string& APath, std::chrono::milliseconds ABound);
// The while a drive's check or a poll waits for such a look.
constexpr std::chrono::milliseconds kDriveLookBound{500};
