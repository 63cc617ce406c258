// Playback: how long after Open the first buffer of sound goes to the audio device, and the CPU
// time that decoding one minute of MP3 (to the device's 16-bit stereo) costs.
//
// The MP3 is made once with the ffmpeg tool beside this program. Without SDL_AUDIODRIVER set,
// the sound goes to SDL's dummy driver, so the figures do not depend on the machine's sound card.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "BenchReport.h"
#include "media/FFDecoding.h"
#include "media/FFPlayer.h"
#include "media/FFmpegApi.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/SpecialFolders.h"

namespace {

[[maybe_unused]] const bool gDummyAudio = (setenv("SDL_AUDIODRIVER", "dummy", 0), true);

const std::string& OneMinuteMp3() {
  static const std::string path = [] {
    const std::string file = platform::Folders::GetProgramFolder() + "playback-1min.mp3";
    if (std::filesystem::exists(file)) return file;
    const std::string part = file + ".part.mp3";
    auto child = platform::Processes::Spawn(
        "ffmpeg", {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=60:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame",
                   "-b:a", "128k", part});
    if (!child.Wait() || child.ExitCode() != 0) throw std::runtime_error("ffmpeg could not make " + file);
    std::filesystem::rename(part, file);
    return file;
  }();
  return path;
}

void BM_OpenToFirstAudioBuffer(benchmark::State& AState) {
  const std::string file = OneMinuteMp3();
  TFFPlayer player;
  if (!player.LoadLibraries()) {
    AState.SkipWithError("FFmpeg or SDL2 not loadable");
    return;
  }
  for (auto _ : AState) {
    const auto start = std::chrono::steady_clock::now();
    if (!player.Open(file, -1)) {
      AState.SkipWithError("open failed");
      return;
    }
    // The open's outcome comes back as a queued call on this (the main) thread.
    if (!platform::MainThread::WaitUntil([&] { return player.GetAudioBufferCount() > 0; },
                                         std::chrono::seconds(10))) {
      AState.SkipWithError("no sound within 10 s");
      return;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    AState.SetIterationTime(std::chrono::duration<double>(took).count());
    player.Stop();
  }
}
BENCHMARK(BM_OpenToFirstAudioBuffer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(LyBenchIterations(20));

void BM_DecodeOneMinuteOfMp3(benchmark::State& AState) {
  const std::string file = OneMinuteMp3();
  TFFmpegLibraries& L = TFFmpegLibraries::Instance();
  if (!L.Load()) {
    AState.SkipWithError("FFmpeg not loadable");
    return;
  }
  int64_t frames = 0;
  for (auto _ : AState) {
    AVFormatContext* format = nullptr;
    if (L.AvFormat.avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0 ||
        L.AvFormat.avformat_find_stream_info(format, nullptr) < 0) {
      AState.SkipWithError("cannot open the MP3");
      return;
    }
    const int stream = L.AvFormat.av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    {
      TFFStreamDecoder decoder(L, *format->streams[stream]);
      TFFAudioResampler resampler(L, 44100, 2);
      std::vector<uint8_t> pcm;
      AVPacket* packet = L.AvCodec.av_packet_alloc();
      const auto convert = [&](const AVFrame& AFrame) {
        pcm.clear();
        frames += resampler.Convert(&AFrame, pcm);
      };
      while (L.AvFormat.av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) decoder.Decode(packet, convert);
        L.AvCodec.av_packet_unref(packet);
      }
      decoder.Decode(nullptr, convert);
      L.AvCodec.av_packet_free(&packet);
      benchmark::DoNotOptimize(pcm.data());
    }
    L.AvFormat.avformat_close_input(&format);
  }
  AState.counters["audio_s_per_iteration"] =
      benchmark::Counter(static_cast<double>(frames) / 44100.0 / static_cast<double>(AState.iterations()));
}
BENCHMARK(BM_DecodeOneMinuteOfMp3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

LY_BENCH_MAIN()
