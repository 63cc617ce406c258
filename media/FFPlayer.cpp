#include "media/FFPlayer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "media/FFDecoding.h"
#include "media/FFmpegApi.h"
#include "media/VideoFrameSink.h"
#include "platform/MainThread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int64_t MicrosecondsBetween(Clock::time_point AFrom, Clock::time_point ATo) {
  return std::chrono::duration_cast<std::chrono::microseconds>(ATo - AFrom).count();
}

int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The reader stops reading ahead when every stream has this many packets waiting, or the
// packets waiting take this many bytes.
constexpr std::size_t kEnoughPackets = 64;
constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
constexpr auto kTick = 40ms;               // wave display pace and end-of-file check
constexpr auto kPositionInterval = 100ms;  // position events while playing
constexpr int kWaveWidth = 512;
constexpr int kWaveHeight = 256;
constexpr int kWaveHistoryFrames = 1024;
constexpr int64_t kLateFrameUs = 200000;  // a picture this late is skipped, not drawn
constexpr int64_t kNoSkip = std::numeric_limits<int64_t>::min();

// A device buffer of about 1/30 s, a power of two of at least 512 sample frames.
int DeviceBufferFrames(int ARate) {
  int frames = 512;
  while (frames < ARate / 30) frames *= 2;
  return frames;
}

struct TQueuedPacket {
  AVPacket* Packet = nullptr;  // nullptr: the end of the input
  uint64_t Serial = 0;
};

struct TPcmChunk {
  std::vector<uint8_t> Bytes;
  std::size_t Offset = 0;
  int64_t StartUs = 0;
};

}  // namespace

struct TFFPlayer::TEventGate {
  std::mutex Mutex;
  TFFPlayer* Player = nullptr;
  uint64_t Generation = 0;

  // The player, when AGeneration is still the open file.
  TFFPlayer* Live(uint64_t AGeneration) {
    std::lock_guard lock(Mutex);
    return Generation == AGeneration ? Player : nullptr;
  }
  // The player, when ARequest is still the open it waits for.
  TFFPlayer* Pending(uint64_t ARequest) {
    std::lock_guard lock(Mutex);
    return OpenRequest == ARequest ? Player : nullptr;
  }
  uint64_t OpenRequest = 0;
};

// One opened file with the threads that play it.
struct TFFPlayer::TSession {
  TSession(TFFmpegLibraries& ALibraries, std::shared_ptr<TSettings> ASettings)
      : L(ALibraries),
        Settings(std::move(ASettings)),
        Volume(Settings->AudioVolume),
        ReadTimeout(Settings->ReadTimeout),
        WaveColor(Settings->WaveColor),
        AudioBuffers(Settings->AudioBufferCount) {}

  ~TSession() {
    Stop();
    for (auto* queue : {&AudioPackets, &VideoPackets})
      for (auto& item : *queue) FreePacket(item.Packet);
    AudioDecoder.reset();
    VideoDecoder.reset();
    Resampler.reset();
    if (Format) L.AvFormat.avformat_close_input(&Format);
  }

  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // --- opening (the opener thread) ---

  // Makes a pending open give up: the next check of the interrupt callback ends it.
  void CancelOpen() { Abort = true; }

  bool OpenInput(const std::string& AFileName, bool ANoVideo, bool ANoAudio, bool ANoDisplay) {
    Format = L.AvFormat.avformat_alloc_context();
    if (!Format) return false;
    Format->interrupt_callback.callback = &InterruptCallback;
    Format->interrupt_callback.opaque = this;
    BeginBlocking();
    int result = L.OpenLocalInput(&Format, AFileName, TFFmpegLibraries::kPlayerFormats);
    EndBlocking();
    if (result < 0) {
      Format = nullptr;  // freed by the failed open
      return false;
    }
    BeginBlocking();
    result = L.AvFormat.avformat_find_stream_info(Format, nullptr);
    EndBlocking();
    if (result < 0) return false;

    if (!ANoAudio) {
      const int index = L.AvFormat.av_find_best_stream(Format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
      if (index >= 0) {
        auto decoder = std::make_unique<TFFStreamDecoder>(L, *Format->streams[index]);
        if (decoder->IsOpen()) {
          AudioStream = index;
          AudioDecoder = std::move(decoder);
        }
      }
    }
    // Without a display there is nothing to show a video in: it is not decoded at all.
    if (!ANoVideo && !ANoDisplay) {
      const int index =
          L.AvFormat.av_find_best_stream(Format, AVMEDIA_TYPE_VIDEO, -1, AudioStream, nullptr, 0);
      // A cover picture attached to an audio file is no video.
      if (index >= 0 && !(Format->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        auto decoder = std::make_unique<TFFStreamDecoder>(L, *Format->streams[index]);
        if (decoder->IsOpen()) {
          VideoStream = index;
          VideoDecoder = std::move(decoder);
        }
      }
    }
    if (AudioStream < 0 && VideoStream < 0) return false;

    DisplayOn = !ANoDisplay;
    StartUs = Format->start_time != AV_NOPTS_VALUE ? Format->start_time : 0;
    DurationUs = Format->duration != AV_NOPTS_VALUE && Format->duration > 0 ? Format->duration : -1;
    if (AudioStream >= 0) AudioTimeBase = Format->streams[AudioStream]->time_base;
    if (VideoStream >= 0) {
      const AVStream* stream = Format->streams[VideoStream];
      VideoTimeBase = stream->time_base;
      const AVRational rate = stream->avg_frame_rate;
      if (rate.num > 0 && rate.den > 0) FrameDurationUs = static_cast<int64_t>(rate.den) * 1000000 / rate.num;
    }
    return true;
  }

  void Start(int32_t AWindowHandle, std::function<void(int64_t)> APostPosition) {
    WindowHandle = AWindowHandle;
    PostPosition = std::move(APostPosition);
    const auto now = Clock::now();
    HandedAt = now;
    WallBase = now;
    WaveDisplay = DisplayOn && VideoStream < 0 && AudioStream >= 0;
    if (AudioStream >= 0) OpenAudioOutput();

    Threads.emplace_back([this] { Guarded([this] { ReaderLoop(); }); });
    if (AudioStream >= 0) Threads.emplace_back([this] { Guarded([this] { AudioLoop(); }); });
    if (VideoStream >= 0) Threads.emplace_back([this] { Guarded([this] { VideoLoop(); }); });
    if (AudioStream >= 0 && !Device)
      Threads.emplace_back([this] { Guarded([this] { SilentOutputLoop(); }); });
    Threads.emplace_back([this] { Guarded([this] { TickerLoop(); }); });
    if (Device) L.Sdl.SDL_PauseAudioDevice(Device, 0);
  }

  // --- control (main thread) ---

  void Stop() {
    {
      std::lock_guard lock(Mutex);
      Abort = true;
    }
    Changed.notify_all();
    // Closing waits for SDL's audio thread, whose callback takes Mutex only briefly.
    if (Device) {
      L.Sdl.SDL_CloseAudioDevice(Device);
      Device = 0;
    }
    // The threads never wait for the main thread, so a plain join cannot deadlock; pumping
    // here would run this player's own queued events inside its Stop.
    for (auto& thread : Threads)
      if (thread.joinable()) thread.join();
    Threads.clear();
  }

  void SetPaused(bool APaused) {
    {
      std::lock_guard lock(Mutex);
      if (Paused == APaused || Abort) return;
      const auto now = Clock::now();
      if (APaused) {
        FrozenUs = ClockUs(now);
        Paused = true;
      } else {
        Paused = false;
        WallBase = now;
        WallBaseUs = FrozenUs;
        // Pick the audio clock up where it stood when paused.
        const int64_t behind =
            std::clamp<int64_t>(FrozenUs - (HandedEndUs - DeviceLatencyUs), 0, DeviceLatencyUs);
        HandedAt = now - std::chrono::microseconds(behind);
      }
    }
    Changed.notify_all();
    // Outside Mutex: pausing waits for a running callback, which takes Mutex.
    if (Device) L.Sdl.SDL_PauseAudioDevice(Device, APaused ? 1 : 0);
  }

  void Seek(int64_t APositionUs, int AFlags) {
    int64_t target = std::max<int64_t>(APositionUs, 0);
    if (DurationUs > 0) target = std::min(target, DurationUs);
    // The reader takes the request on its next turn; the caller (the main thread) does not
    // wait for a slow input. A newer request replaces one not yet taken.
    std::lock_guard lock(Mutex);
    SeekPending = true;
    SeekTargetUs = target;
    SeekFlags = AFlags;
    Changed.notify_all();
  }

  // --- threads ---

  // No exception leaves a thread: a failing stage ends the file as if its input had ended.
  void Guarded(const std::function<void()>& ALoop) {
    try {
      ALoop();
    } catch (...) {
      std::lock_guard lock(Mutex);
      InputEnded = AudioDone = VideoDone = true;
      Pcm.clear();
      PcmBytes = 0;
      Changed.notify_all();
    }
  }

  void ReaderLoop() {
    AVPacket* packet = L.AvCodec.av_packet_alloc();
    if (!packet) throw std::bad_alloc();
    std::unique_lock lock(Mutex);
    while (!Abort) {
      if (SeekPending) {
        const int64_t target = SeekTargetUs;
        const int flags = SeekFlags;
        lock.unlock();
        BeginBlocking();
        const int result =
            L.AvFormat.avformat_seek_file(Format, -1, std::numeric_limits<int64_t>::min(), target + StartUs,
                                          std::numeric_limits<int64_t>::max(), flags);
        EndBlocking();
        lock.lock();
        // A failed seek leaves the file where it was.
        if (result >= 0) ResetForSeek(target);
        SeekPending = false;
        ++SeeksDone;
        Changed.notify_all();
        continue;
      }
      if (InputEnded || QueuesFull()) {
        Changed.wait(lock, [this] { return Abort || SeekPending || (!InputEnded && !QueuesFull()); });
        continue;
      }
      lock.unlock();
      BeginBlocking();
      const int result = L.AvFormat.av_read_frame(Format, packet);
      EndBlocking();
      lock.lock();
      if (result == AVERROR(EAGAIN)) {
        Changed.wait_for(lock, 10ms, [this] { return Abort || SeekPending; });
        continue;
      }
      if (result < 0) {
        // The end of the file, or a read that failed or timed out: what was read plays out.
        InputEnded = true;
        if (AudioStream >= 0) AudioPackets.push_back({nullptr, Serial});
        if (VideoStream >= 0) VideoPackets.push_back({nullptr, Serial});
        Changed.notify_all();
        continue;
      }
      std::deque<TQueuedPacket>* queue = packet->stream_index == AudioStream   ? &AudioPackets
                                         : packet->stream_index == VideoStream ? &VideoPackets
                                                                               : nullptr;
      if (!queue) {
        L.AvCodec.av_packet_unref(packet);
        continue;
      }
      AVPacket* queued = L.AvCodec.av_packet_alloc();
      if (!queued) {
        L.AvCodec.av_packet_unref(packet);
        throw std::bad_alloc();
      }
      L.AvCodec.av_packet_move_ref(queued, packet);
      queue->push_back({queued, Serial});
      QueuedBytes += static_cast<std::size_t>(queued->size);
      Changed.notify_all();
    }
    lock.unlock();
    L.AvCodec.av_packet_free(&packet);
  }

  void AudioLoop() {
    uint64_t serial = 0;
    int64_t nextUs = 0;
    TQueuedPacket item;
    while (PopPacket(AudioPackets, item)) {
      if (item.Serial != serial) {
        AudioDecoder->Flush();
        Resampler->Reset();
        serial = item.Serial;
      }
      const bool end = item.Packet == nullptr;
      try {
        AudioDecoder->Decode(item.Packet, [&](const AVFrame& AFrame) {
          const int64_t stamp =
              AFrame.best_effort_timestamp != AV_NOPTS_VALUE ? AFrame.best_effort_timestamp : AFrame.pts;
          const int64_t startUs =
              stamp != AV_NOPTS_VALUE ? TimestampToMicroseconds(stamp, AudioTimeBase) - StartUs : nextUs;
          if (AFrame.sample_rate > 0)
            nextUs = startUs + static_cast<int64_t>(AFrame.nb_samples) * 1000000 / AFrame.sample_rate;
          std::vector<uint8_t> pcm;
          if (Resampler->Convert(&AFrame, pcm) > 0) PushPcm(serial, startUs, std::move(pcm));
        });
      } catch (...) {
        FreePacket(item.Packet);
        throw;
      }
      FreePacket(item.Packet);
      if (end) {
        std::vector<uint8_t> rest;
        if (Resampler->Convert(nullptr, rest) > 0) PushPcm(serial, nextUs, std::move(rest));
        std::lock_guard lock(Mutex);
        if (serial == Serial) AudioDone = true;
      }
    }
  }

  void VideoLoop() {
    uint64_t serial = 0;
    int64_t nextUs = 0;
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> pixels;
    TQueuedPacket item;
    try {
      while (PopPacket(VideoPackets, item)) {
        if (item.Serial != serial) {
          VideoDecoder->Flush();
          serial = item.Serial;
        }
        const bool end = item.Packet == nullptr;
        VideoDecoder->Decode(item.Packet, [&](const AVFrame& AFrame) {
          ShowVideoFrame(AFrame, serial, nextUs, scaler, pixels);
        });
        FreePacket(item.Packet);
        item.Packet = nullptr;
        if (end) {
          std::lock_guard lock(Mutex);
          if (serial == Serial) VideoDone = true;
        }
      }
    } catch (...) {
      FreePacket(item.Packet);
      if (scaler) L.SwScale.sws_freeContext(scaler);
      throw;
    }
    if (scaler) L.SwScale.sws_freeContext(scaler);
  }

  void ShowVideoFrame(const AVFrame& AFrame, uint64_t ASerial, int64_t& ANextUs, SwsContext*& AScaler,
                      std::vector<uint8_t>& APixels) {
    const int64_t stamp =
        AFrame.best_effort_timestamp != AV_NOPTS_VALUE ? AFrame.best_effort_timestamp : AFrame.pts;
    const int64_t frameUs =
        stamp != AV_NOPTS_VALUE ? TimestampToMicroseconds(stamp, VideoTimeBase) - StartUs : ANextUs;
    ANextUs = frameUs + FrameDurationUs;
    bool late = false;
    {
      std::unique_lock lock(Mutex);
      if (ASerial != Serial || frameUs < VideoSkipUntilUs) return;
      // Wait until the clock reaches the picture.
      while (true) {
        if (Abort || ASerial != Serial) return;
        if (!Paused && !SeekPending) {
          const int64_t clock = ClockUs(Clock::now());
          if (clock >= frameUs) {
            late = clock - frameUs > kLateFrameUs;
            break;
          }
          Changed.wait_for(
              lock, std::min<std::chrono::microseconds>(std::chrono::microseconds(frameUs - clock), 20ms));
        } else {
          Changed.wait_for(lock, 20ms);
        }
      }
    }
    if (late || !DisplayOn || AFrame.width <= 0 || AFrame.height <= 0) return;
    std::shared_ptr<IVideoFrameSink> sink = FindVideoFrameSink(WindowHandle);
    if (!sink) return;
    AScaler = L.SwScale.sws_getCachedContext(
        AScaler, AFrame.width, AFrame.height, static_cast<AVPixelFormat>(AFrame.format), AFrame.width,
        AFrame.height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!AScaler) return;
    const int stride = AFrame.width * 4;
    APixels.resize(static_cast<std::size_t>(stride) * AFrame.height);
    uint8_t* planes[4] = {APixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    L.SwScale.sws_scale(AScaler, AFrame.data, AFrame.linesize, 0, AFrame.height, planes, strides);
    Deliver(*sink, {AFrame.width, AFrame.height, stride, APixels.data(), frameUs});
  }

  // Stands in for the audio device when none can be opened: takes the sound at its pace.
  void SilentOutputLoop() {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(DeviceBufferBytes));
    auto next = Clock::now();
    while (true) {
      next += std::chrono::microseconds(DeviceLatencyUs);
      {
        std::unique_lock lock(Mutex);
        Changed.wait_until(lock, next, [this] { return Abort.load(); });
        if (Abort) return;
        if (Paused) {
          next = Clock::now();
          continue;
        }
      }
      FillAudio(buffer.data(), static_cast<int>(buffer.size()));
    }
  }

  void TickerLoop() {
    std::unique_lock lock(Mutex);
    uint64_t seenSeeks = SeeksDone;
    int64_t lastPosted = kNoSkip;
    Clock::time_point lastPost{};
    Clock::time_point lastWave{};
    std::vector<uint8_t> waveImage;
    while (true) {
      Changed.wait_for(lock, kTick, [&] { return Abort || SeeksDone != seenSeeks; });
      if (Abort) return;
      const auto now = Clock::now();
      bool post = false;
      int64_t position = 0;
      if (SeeksDone != seenSeeks) {
        seenSeeks = SeeksDone;
        position = ReportablePosition(now);
        post = true;
      } else if (!Paused && !SeekPending && !EndReported) {
        if (Finished(now)) {
          EndReported = true;
          position = DurationUs;
          post = true;
        } else if (now - lastPost >= kPositionInterval) {
          position = ReportablePosition(now);
          post = position != lastPosted;
          lastPost = now;
        }
      }
      if (post) {
        lastPosted = position;
        lastPost = now;
        lock.unlock();
        PostPosition(position);
        lock.lock();
      }
      if (WaveDisplay && !Paused && now - lastWave >= kTick) {
        lastWave = now;
        std::vector<int16_t> history = WaveHistory;
        const std::size_t oldest = WaveNext;
        const int64_t positionUs = ClockUs(now);
        lock.unlock();
        DrawWave(history, oldest, waveImage, positionUs);
        lock.lock();
      }
    }
  }

  // --- helpers ---

  static int InterruptCallback(void* AOpaque) {
    auto* session = static_cast<TSession*>(AOpaque);
    if (session->Abort) return 1;
    const int64_t since = session->BlockingSince.load();
    const int timeout = session->ReadTimeout.load();
    if (since == 0 || timeout <= 0) return 0;
    return NowNanoseconds() - since > static_cast<int64_t>(timeout) * 1000000 ? 1 : 0;
  }

  void BeginBlocking() { BlockingSince = NowNanoseconds(); }
  void EndBlocking() { BlockingSince = 0; }

  static void SDLCALL AudioCallback(void* AUserData, Uint8* AStream, int ALength) {
    static_cast<TSession*>(AUserData)->FillAudio(AStream, ALength);
  }

  // Hands the next ALength bytes of sound to the device (silence where there is none).
  void FillAudio(uint8_t* AStream, int ALength) noexcept {
    std::memset(AStream, 0, static_cast<std::size_t>(ALength));
    std::unique_lock lock(Mutex);
    if (Abort || Paused) return;
    const int volume = Volume.load();
    const std::size_t frameBytes = static_cast<std::size_t>(Resampler->BytesPerFrame());
    std::size_t written = 0;
    const std::size_t length = static_cast<std::size_t>(ALength);
    while (written < length && !Pcm.empty()) {
      TPcmChunk& chunk = Pcm.front();
      const std::size_t count = std::min(length - written, chunk.Bytes.size() - chunk.Offset);
      const uint8_t* source = chunk.Bytes.data() + chunk.Offset;
      if (Device)
        L.Sdl.SDL_MixAudioFormat(AStream + written, source, AUDIO_S16SYS, static_cast<Uint32>(count), volume);
      if (WaveDisplay) RememberWave(source, count);
      chunk.Offset += count;
      written += count;
      PcmBytes -= count;
      HandedEndUs = chunk.StartUs + static_cast<int64_t>(chunk.Offset / frameBytes) * 1000000 / OutRate;
      if (chunk.Offset == chunk.Bytes.size()) Pcm.pop_front();
    }
    if (written == 0) return;
    HandedAt = Clock::now();
    ++AudioBuffers;
    lock.unlock();
    Changed.notify_all();
  }

  void RememberWave(const uint8_t* ASource, std::size_t ACount) {
    const std::size_t channels = static_cast<std::size_t>(OutChannels);
    const std::size_t frames = ACount / (channels * sizeof(int16_t));
    for (std::size_t frame = 0; frame < frames; ++frame) {
      std::memcpy(&WaveHistory[WaveNext * channels], ASource + frame * channels * sizeof(int16_t),
                  channels * sizeof(int16_t));
      WaveNext = (WaveNext + 1) % kWaveHistoryFrames;
    }
  }

  void DrawWave(const std::vector<int16_t>& AHistory, std::size_t AOldest, std::vector<uint8_t>& AImage,
                int64_t APositionUs) {
    std::shared_ptr<IVideoFrameSink> sink = FindVideoFrameSink(WindowHandle);
    if (!sink) return;
    const uint32_t color = WaveColor.load();  // 0x00BBGGRR
    const uint32_t pixel =
        0xFF000000u | ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
    AImage.assign(static_cast<std::size_t>(kWaveWidth) * kWaveHeight * 4, 0);
    auto* pixels = reinterpret_cast<uint32_t*>(AImage.data());
    std::fill(pixels, pixels + kWaveWidth * kWaveHeight, 0xFF000000u);
    const int channels = OutChannels;
    const int band = kWaveHeight / channels;
    for (int channel = 0; channel < channels; ++channel) {
      const int center = band * channel + band / 2;
      for (int x = 0; x < kWaveWidth; ++x) {
        const std::size_t frame =
            (AOldest + static_cast<std::size_t>(x) * kWaveHistoryFrames / kWaveWidth) % kWaveHistoryFrames;
        const int sample = AHistory[frame * static_cast<std::size_t>(channels) + channel];
        const int y = center - sample * (band / 2 - 1) / 32768;
        for (int row = std::min(center, y); row <= std::max(center, y); ++row)
          pixels[row * kWaveWidth + x] = pixel;
      }
    }
    Deliver(*sink, {kWaveWidth, kWaveHeight, kWaveWidth * 4, AImage.data(), APositionUs});
  }

  static void Deliver(IVideoFrameSink& ASink, const TVideoFrame& AFrame) {
    try {
      ASink.PresentVideoFrame(AFrame);
    } catch (...) {
      // A sink that fails misses this picture; playback goes on.
    }
  }

  void OpenAudioOutput() {
    const AVCodecParameters* parameters = Format->streams[AudioStream]->codecpar;
    int rate = parameters->sample_rate > 0 ? parameters->sample_rate : 44100;
    int channels = std::clamp(parameters->ch_layout.nb_channels, 1, 2);
    int frames = DeviceBufferFrames(rate);
    if (L.InitAudio()) {
      SDL_AudioSpec wanted{};
      wanted.freq = rate;
      wanted.format = AUDIO_S16SYS;
      wanted.channels = static_cast<Uint8>(channels);
      wanted.samples = static_cast<Uint16>(frames);
      wanted.callback = &AudioCallback;
      wanted.userdata = this;
      SDL_AudioSpec obtained{};
      Device = L.Sdl.SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                                         SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
      if (Device && obtained.freq > 0 && obtained.channels > 0 && obtained.samples > 0) {
        rate = obtained.freq;
        channels = obtained.channels;
        frames = obtained.samples;
      } else if (Device) {
        L.Sdl.SDL_CloseAudioDevice(Device);
        Device = 0;
      }
    }
    OutRate = rate;
    OutChannels = channels;
    Resampler = std::make_unique<TFFAudioResampler>(L, rate, channels);
    DeviceBufferBytes = frames * Resampler->BytesPerFrame();
    DeviceLatencyUs = static_cast<int64_t>(frames) * 1000000 / rate;
    // Half a second of sound waits for the device, and never less than two of its buffers.
    PcmLimit = std::max<std::size_t>(static_cast<std::size_t>(rate) * Resampler->BytesPerFrame() / 2,
                                     static_cast<std::size_t>(DeviceBufferBytes) * 2);
    WaveHistory.assign(static_cast<std::size_t>(kWaveHistoryFrames) * channels, 0);
  }

  bool QueuesFull() const {
    if (QueuedBytes > kMaxQueuedBytes) return true;
    return (AudioStream < 0 || AudioPackets.size() >= kEnoughPackets) &&
           (VideoStream < 0 || VideoPackets.size() >= kEnoughPackets);
  }

  bool PopPacket(std::deque<TQueuedPacket>& AQueue, TQueuedPacket& AItem) {
    {
      std::unique_lock lock(Mutex);
      Changed.wait(lock, [&] { return Abort || !AQueue.empty(); });
      if (Abort) return false;
      AItem = AQueue.front();
      AQueue.pop_front();
      if (AItem.Packet) QueuedBytes -= static_cast<std::size_t>(AItem.Packet->size);
    }
    Changed.notify_all();
    return true;
  }

  void FreePacket(AVPacket*& APacket) {
    if (APacket) L.AvCodec.av_packet_free(&APacket);
  }

  void PushPcm(uint64_t ASerial, int64_t AStartUs, std::vector<uint8_t>&& ABytes) {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, [&] { return Abort || ASerial != Serial || PcmBytes < PcmLimit; });
    if (Abort || ASerial != Serial) return;
    const std::size_t frameBytes = static_cast<std::size_t>(Resampler->BytesPerFrame());
    if (AStartUs < AudioSkipUntilUs) {
      // Sound before the target of a seek is not played.
      const auto skipFrames = static_cast<std::size_t>((AudioSkipUntilUs - AStartUs) * OutRate / 1000000);
      const std::size_t skipBytes = skipFrames * frameBytes;
      if (skipBytes >= ABytes.size()) return;
      ABytes.erase(ABytes.begin(), ABytes.begin() + static_cast<std::ptrdiff_t>(skipBytes));
      AStartUs = AudioSkipUntilUs;
    }
    AudioSkipUntilUs = kNoSkip;
    PcmBytes += ABytes.size();
    Pcm.push_back({std::move(ABytes), 0, AStartUs});
  }

  // Mutex held.
  void ResetForSeek(int64_t ATargetUs) {
    for (auto* queue : {&AudioPackets, &VideoPackets}) {
      for (auto& item : *queue) FreePacket(item.Packet);
      queue->clear();
    }
    QueuedBytes = 0;
    ++Serial;
    InputEnded = AudioDone = VideoDone = EndReported = false;
    Pcm.clear();
    PcmBytes = 0;
    AudioSkipUntilUs = VideoSkipUntilUs = ATargetUs;
    const auto now = Clock::now();
    FloorUs = HandedEndUs = FrozenUs = WallBaseUs = ATargetUs;
    HandedAt = WallBase = now;
  }

  // The playback clock in microseconds from the start of the file. Mutex held.
  int64_t ClockUs(Clock::time_point ANow) const {
    if (Paused) return FrozenUs;
    if (AudioStream >= 0) {
      // The sound handed to the device last is heard during the device's buffer time after.
      // While sound is still to come the clock waits for it; once all is handed over it runs
      // on, so a picture that outlasts the sound still gets its turn.
      int64_t clock = HandedEndUs - DeviceLatencyUs + MicrosecondsBetween(HandedAt, ANow);
      if (!(AudioDone && Pcm.empty())) clock = std::min(clock, HandedEndUs);
      return std::max(FloorUs, clock);
    }
    return WallBaseUs + MicrosecondsBetween(WallBase, ANow);
  }

  // Mutex held.
  int64_t ReportablePosition(Clock::time_point ANow) const {
    int64_t position = std::max<int64_t>(ClockUs(ANow), 0);
    // Only the end of the file reports the duration itself.
    if (DurationUs > 0 && position >= DurationUs) position = DurationUs - 1;
    return position;
  }

  // Whether everything has been played out. Mutex held.
  bool Finished(Clock::time_point ANow) const {
    const bool audioOut = AudioStream < 0 || (AudioDone && Pcm.empty() &&
                                              MicrosecondsBetween(HandedAt, ANow) >= DeviceLatencyUs);
    const bool videoOut = VideoStream < 0 || VideoDone;
    return audioOut && videoOut;
  }

  TFFmpegLibraries& L;
  std::shared_ptr<TSettings> Settings;  // outlives the player while an abandoned open ends
  std::atomic<int>& Volume;
  std::atomic<int>& ReadTimeout;
  std::atomic<uint32_t>& WaveColor;
  std::atomic<uint64_t>& AudioBuffers;

  // Fixed once the file is open.
  AVFormatContext* Format = nullptr;
  int AudioStream = -1;
  int VideoStream = -1;
  std::unique_ptr<TFFStreamDecoder> AudioDecoder;
  std::unique_ptr<TFFStreamDecoder> VideoDecoder;
  std::unique_ptr<TFFAudioResampler> Resampler;
  AVRational AudioTimeBase{1, 1};
  AVRational VideoTimeBase{1, 1};
  int64_t StartUs = 0;
  int64_t DurationUs = -1;
  int64_t FrameDurationUs = 40000;
  bool DisplayOn = false;
  bool WaveDisplay = false;
  int32_t WindowHandle = -1;
  std::function<void(int64_t)> PostPosition;
  SDL_AudioDeviceID Device = 0;
  int OutRate = 44100;
  int OutChannels = 2;
  int DeviceBufferBytes = 0;
  int64_t DeviceLatencyUs = 0;
  std::size_t PcmLimit = 0;
  std::vector<std::thread> Threads;
  std::atomic<int64_t> BlockingSince{0};  // steady-clock ns when a read began; 0: none

  // Guarded by Mutex; Changed is notified on every change the threads wait for.
  std::mutex Mutex;
  std::condition_variable Changed;
  std::atomic<bool> Abort{false};
  bool Paused = false;
  bool SeekPending = false;
  int64_t SeekTargetUs = 0;
  int SeekFlags = 0;
  uint64_t SeeksDone = 0;
  uint64_t Serial = 0;  // counts seeks; data of an older serial is dropped
  std::deque<TQueuedPacket> AudioPackets;
  std::deque<TQueuedPacket> VideoPackets;
  std::size_t QueuedBytes = 0;
  bool InputEnded = false;
  bool AudioDone = false;
  bool VideoDone = false;
  bool EndReported = false;
  int64_t AudioSkipUntilUs = kNoSkip;
  int64_t VideoSkipUntilUs = kNoSkip;
  std::deque<TPcmChunk> Pcm;
  std::size_t PcmBytes = 0;
  // Audio clock: the sound handed to the device ends at HandedEndUs, handed at HandedAt.
  int64_t HandedEndUs = 0;
  Clock::time_point HandedAt{};
  int64_t FloorUs = 0;   // the clock never reads below the start or the last seek's target
  int64_t FrozenUs = 0;  // the clock while paused
  // Wall clock of files without sound.
  int64_t WallBaseUs = 0;
  Clock::time_point WallBase{};
  std::vector<int16_t> WaveHistory;
  std::size_t WaveNext = 0;
};

TFFPlayer::TFFPlayer() : fGate(std::make_shared<TEventGate>()), fSettings(std::make_shared<TSettings>()) {
  fGate->Player = this;
}

TFFPlayer::~TFFPlayer() {
  {
    std::lock_guard lock(fGate->Mutex);
    fGate->Player = nullptr;
  }
  CancelPendingOpen();
  StopSession();
}

bool TFFPlayer::LoadLibraries() {
  fLibrariesLoaded = TFFmpegLibraries::Instance().Load();
  return fLibrariesLoaded;
}

void TFFPlayer::SetVideoFilters(const std::string& AFilters) {
  if (!AFilters.empty()) throw std::invalid_argument("Video filters are not supported");
}

int TFFPlayer::GetSwitch(const std::string& AName) const {
  auto it = fSwitches.find(AName);
  return it == fSwitches.end() ? 0 : it->second;
}

bool TFFPlayer::FindLibraries() {
  fLibrariesFound = TFFmpegLibraries::Instance().Find();
  return fLibrariesFound;
}

bool TFFPlayer::Open(const std::string& AFileName, int32_t AWindowHandle) {
  if (!fLibrariesLoaded && fLibrariesFound && !AFileName.empty())
    fLibrariesLoaded = TFFmpegLibraries::Instance().Load();
  if (!fLibrariesLoaded || AFileName.empty()) return false;
  CancelPendingOpen();
  uint64_t request;
  {
    std::lock_guard lock(fGate->Mutex);
    request = ++fGate->OpenRequest;
  }
  auto session = std::make_shared<TSession>(TFFmpegLibraries::Instance(), fSettings);
  fPendingOpen = session;
  fSettings->AudioBufferCount = 0;
  fPendingPaused = false;
  fPendingSeek.reset();
  const bool noVideo = GetSwitch("vn") != 0, noAudio = GetSwitch("an") != 0,
             noDisplay = GetSwitch("nodisp") != 0;
  // Opening and probing may block for as long as the input makes it (a slow disk, a network
  // share, a pipe without a writer): it runs on a thread of its own, which nobody waits for.
  // Its result comes back as a queued call; a newer Open or a Stop makes it void.
  std::thread([gate = fGate, request, session, AFileName, AWindowHandle, noVideo, noAudio, noDisplay] {
    bool opened = false;
    try {
      opened = session->OpenInput(AFileName, noVideo, noAudio, noDisplay);
    } catch (const std::exception&) {
      opened = false;
    }
    platform::MainThread::Queue([gate, request, session, AFileName, AWindowHandle, opened] {
      if (TFFPlayer* player = gate->Pending(request))
        player->FinishOpen(session, opened, AFileName, AWindowHandle);
    });
  }).detach();
  return true;
}

void TFFPlayer::CancelPendingOpen() {
  {
    std::lock_guard lock(fGate->Mutex);
    ++fGate->OpenRequest;
  }
  if (fPendingOpen) fPendingOpen->CancelOpen();
  fPendingOpen.reset();
}

void TFFPlayer::FinishOpen(std::shared_ptr<TSession> ASession, bool AOpened, const std::string& AFileName,
                           int32_t AWindowHandle) {
  fPendingOpen.reset();
  {
    std::lock_guard lock(fGate->Mutex);
    ++fGate->OpenRequest;  // answered
  }
  const bool paused = fPendingPaused;
  const auto seek = fPendingSeek;
  fPendingPaused = false;
  fPendingSeek.reset();
  if (!AOpened) {
    // What played before plays on.
    if (fOnOpenFailed) fOnOpenFailed(this, AFileName);
    return;
  }
  StopSession();
  uint64_t generation;
  {
    std::lock_guard lock(fGate->Mutex);
    generation = ++fGate->Generation;
  }
  fSettings->AudioBufferCount = 0;
  fSession = std::move(ASession);
  fCurrentFileName = AFileName;

  // The file-open event comes before any position of the file.
  if (fOnFileOpen) fOnFileOpen(this, fSession->DurationUs);
  // The handler may have opened another file or stopped this one.
  if (!fSession || fGate->Live(generation) != this) return;
  fSession->Start(AWindowHandle, [gate = fGate, generation](int64_t APositionUs) {
    platform::MainThread::Queue([gate, generation, APositionUs] {
      if (TFFPlayer* player = gate->Live(generation))
        if (player->fOnPosition) player->fOnPosition(player, APositionUs);
    });
  });
  if (paused) fSession->SetPaused(true);
  if (seek) fSession->Seek(seek->first, seek->second);
}

void TFFPlayer::Pause() {
  if (fPendingOpen) fPendingPaused = true;
  if (fSession) fSession->SetPaused(true);
}

void TFFPlayer::Resume() {
  if (fPendingOpen) fPendingPaused = false;
  if (fSession) fSession->SetPaused(false);
}

void TFFPlayer::Stop() {
  CancelPendingOpen();
  StopSession();
}

void TFFPlayer::StopSession() {
  {
    std::lock_guard lock(fGate->Mutex);
    ++fGate->Generation;
  }
  if (!fSession) return;
  fSession->Stop();
  fSession.reset();
}

bool TFFPlayer::Seek(int64_t APositionUs, int AFlags) {
  // A seek asked for while the next file opens is made once it plays.
  if (fPendingOpen) {
    fPendingSeek = std::make_pair(APositionUs, AFlags);
    return true;
  }
  if (!fSession) return false;
  fSession->Seek(APositionUs, AFlags);
  return true;
}

void TFFPlayer::SetAudioVolume(int AVolume) {
  fSettings->AudioVolume = std::clamp(AVolume, 0, kMaxAudioVolume);
}
