/*
 * Makes the test media files on demand with the ffmpeg tool, keeps them in a folder beside the
 * test program, and gives tests main-thread pumping helpers and a frame sink that records the last
 * picture. MediaFile looks up a name's recipe, has RunFfmpeg write a process-specific part file,
 * then renames it into place. PumpUntil and PumpFor both wait through
 * platform::MainThread::WaitUntil. The sink guards its count, size and pixel copy with one mutex,
 * because pictures may arrive from an engine thread while the test reads them.
 */
#include "MediaFixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/SpecialFolders.h"

namespace media_test {
namespace {

// CI machines have no sound device: SDL plays into its dummy driver, at the real pace. Set
// before anything starts SDL's audio.
[[maybe_unused]] const bool gDummyAudio = (setenv("SDL_AUDIODRIVER", "dummy", 1), true);

// How each file is made: the ffmpeg arguments before the output file.
const std::map<std::string, std::vector<std::string>>& Recipes() {
  // The audio source is 440 Hz for one second. The picture source is 64x48 at 10 frames a second
  // for one second, so a clip has about 10 frames.
  static const std::string sine1 = "sine=frequency=440:duration=1";
  static const std::string red = "color=c=red:size=64x48:rate=10:duration=1";
  // Each vector stops just before the output path, which MediaFile appends. In cover.mp3 the sine
  // is mapped as audio and one mjpeg frame, marked attached_pic, as video. The -shortest option
  // ends the clips with their shorter input.
  static const std::map<std::string, std::vector<std::string>> recipes = {
      {"tone.mp3", {"-f", "lavfi", "-i", sine1, "-c:a", "libmp3lame", "-b:a", "64k"}},
      {"tone.m4a", {"-f", "lavfi", "-i", sine1, "-c:a", "aac", "-b:a", "64k"}},
      {"tone.wav", {"-f", "lavfi", "-i", sine1, "-c:a", "pcm_s16le"}},
      {"tone.flac", {"-f", "lavfi", "-i", sine1, "-c:a", "flac"}},
      {"cover.mp3",
       {"-f",
        "lavfi",
        "-i",
        sine1,
        "-f",
        "lavfi",
        "-i",
        "color=c=red:size=32x32:duration=0.1",
        "-map",
        "0:a",
        "-map",
        "1:v",
        "-frames:v",
        "1",
        "-c:a",
        "libmp3lame",
        "-b:a",
        "64k",
        "-c:v",
        "mjpeg",
        "-disposition:v",
        "attached_pic"}},
      {"long.mp3",
       {"-f", "lavfi", "-i", "sine=frequency=440:duration=100:sample_rate=22050", "-ac", "1", "-c:a",
        "libmp3lame", "-b:a", "32k"}},
      {"clip.avi",
       {"-f", "lavfi", "-i", red, "-f", "lavfi", "-i", sine1, "-c:v", "mpeg4", "-c:a", "pcm_s16le",
        "-shortest"}},
      {"clip.mp4",
       {"-f", "lavfi", "-i", red, "-f", "lavfi", "-i", sine1, "-c:v", "mpeg4", "-c:a", "aac", "-shortest"}},
      {"silent.mov", {"-f", "lavfi", "-i", "color=c=lime:size=64x48:rate=10:duration=1", "-c:v", "mpeg4"}},
  };
  return recipes;
}

// Made files are kept beside the test program, so the many test processes of one run (and
// later runs) make each file once; a file is made under a name of its own and renamed into
// place, so a process never sees a half-made one.
std::string FixtureFolder() {
  // Built once per process on first use. create_directories succeeds without change when the
  // folder already exists.
  static const std::string folder = [] {
    const std::string path = platform::Folders::GetProgramFolder() + "media-fixtures-1/";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

}  // namespace

// The mutex serialises makers within one process. Across processes, the part name carries the pid,
// so two makers never write the same part. For example, process 123 asking for tone.mp3 writes
// part-123-tone.mp3 and renames it to tone.mp3.
std::string MediaFile(const std::string& AName) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::string path = FixtureFolder() + AName;
  // A file already in place is returned as it stands; its contents are not checked.
  if (std::filesystem::exists(path)) return path;
  const std::string part = FixtureFolder() + "part-" + std::to_string(getpid()) + "-" + AName;
  // broken.mp3 has no ffmpeg recipe; its part is written directly as plain text.
  if (AName == "broken.mp3") {
    std::ofstream(part) << "This is a text file, not sound.\n";
  } else {
    auto it = Recipes().find(AName);
    // An unknown name returns a path that is never created, so the player is given a file that
    // does not exist.
    if (it == Recipes().end()) return path;  // a file that is never made: "missing.mp3"
    std::vector<std::string> args = it->second;
    args.push_back(part);
    RunFfmpeg(args);
  }
  std::filesystem::rename(part, path);
  return path;
}

void RunFfmpeg(const std::vector<std::string>& AArgs) {
  // -y lets ffmpeg overwrite a leftover part file, -nostdin keeps it from reading the terminal,
  // and the log options keep output to errors.
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), AArgs.begin(), AArgs.end());
  auto child = platform::Processes::Spawn("ffmpeg", argv);
  // The wait is bounded at two minutes; a failed ASSERT marks the test failed and returns from
  // this function.
  ASSERT_TRUE(child.Wait(std::chrono::minutes(2)));
  // AArgs.back() is the output path appended by MediaFile, so the message names the file being
  // made.
  ASSERT_EQ(child.ExitCode(), 0) << "ffmpeg failed making " << AArgs.back();
}

bool PumpUntil(const std::function<bool()>& APredicate, std::chrono::milliseconds ATimeout) {
  return platform::MainThread::WaitUntil(APredicate, ATimeout);
}

void PumpFor(std::chrono::milliseconds ADuration) {
  // The predicate never holds, so this always pumps for the full duration.
  platform::MainThread::WaitUntil([] { return false; }, ADuration);
}

// Rows are copied one at a time because a row in the source is Stride bytes apart, while the
// stored copy is packed at Width pixels of 4 bytes. For 64x48, 3072 pixels are kept, and row y is
// read from Pixels + y*Stride.
void TRecordingFrameSink::PresentVideoFrame(const TVideoFrame& AFrame) {
  std::lock_guard lock(fMutex);
  ++fCount;
  fWidth = AFrame.Width;
  fHeight = AFrame.Height;
  fPixels.resize(static_cast<std::size_t>(AFrame.Width) * AFrame.Height);
  for (int y = 0; y < AFrame.Height; ++y)
    std::memcpy(&fPixels[static_cast<std::size_t>(y) * AFrame.Width],
                AFrame.Pixels + static_cast<std::ptrdiff_t>(y) * AFrame.Stride,
                static_cast<std::size_t>(AFrame.Width) * 4);
}

std::size_t TRecordingFrameSink::FrameCount() const {
  std::lock_guard lock(fMutex);
  return fCount;
}

int TRecordingFrameSink::LastWidth() const {
  std::lock_guard lock(fMutex);
  return fWidth;
}

int TRecordingFrameSink::LastHeight() const {
  std::lock_guard lock(fMutex);
  return fHeight;
}

uint32_t TRecordingFrameSink::LastPixel(int AX, int AY) const {
  std::lock_guard lock(fMutex);
  // The stored pixels are row-major, so (32, 24) in a 64-wide frame is index 24*64+32 = 1568. at()
  // throws std::out_of_range past the stored pixels, including before any frame arrives.
  return fPixels.at(static_cast<std::size_t>(AY) * fWidth + AX);
}

bool TRecordingFrameSink::LastFrameHas(uint32_t APixel) const {
  std::lock_guard lock(fMutex);
  // A linear scan; false when no frame has been presented yet.
  for (uint32_t pixel : fPixels)
    if (pixel == APixel) return true;
  return false;
}

}  // namespace media_test
