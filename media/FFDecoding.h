#pragma once
// The decoding stages of the media player: one stream's decoder and the audio resampler that
// turns decoded audio into what the audio device plays. Used by one thread at a time each.

#include <cstdint>
#include <functional>
#include <vector>

#include "media/FFmpegApi.h"

// A time stamp in the units of ATimeBase converted to microseconds, without overflow.
int64_t TimestampToMicroseconds(int64_t ATimestamp, AVRational ATimeBase);

class TFFStreamDecoder {
 public:
  // Opens the decoder of AStream; IsOpen() is false when there is none or it will not open.
  TFFStreamDecoder(TFFmpegLibraries& ALibraries, const AVStream& AStream);
  ~TFFStreamDecoder();
  TFFStreamDecoder(const TFFStreamDecoder&) = delete;
  TFFStreamDecoder& operator=(const TFFStreamDecoder&) = delete;

  bool IsOpen() const { return fContext != nullptr; }

  // Feeds one packet (nullptr: the end of the stream, the decoder gives out what it holds) and
  // hands every frame decoded so far to AOnFrame. A packet the decoder rejects is skipped.
  void Decode(const AVPacket* APacket, const std::function<void(const AVFrame&)>& AOnFrame);
  // Forgets everything fed so far (after a seek, or to decode again after the end).
  void Flush();

 private:
  TFFmpegLibraries& L;
  AVCodecContext* fContext = nullptr;
  AVFrame* fFrame = nullptr;
};

class TFFAudioResampler {
 public:
  static constexpr int kBytesPerSample = 2;  // signed 16 bits, machine byte order

  TFFAudioResampler(TFFmpegLibraries& ALibraries, int AOutRate, int AOutChannels);
  ~TFFAudioResampler();
  TFFAudioResampler(const TFFAudioResampler&) = delete;
  TFFAudioResampler& operator=(const TFFAudioResampler&) = delete;

  int OutRate() const { return fOutRate; }
  int OutChannels() const { return fOutChannels; }
  int BytesPerFrame() const { return fOutChannels * kBytesPerSample; }

  // Appends AFrame converted to interleaved samples to AOut (nullptr: what the resampler still
  // holds). Returns the number of sample frames appended; 0 when the frame cannot be converted.
  int Convert(const AVFrame* AFrame, std::vector<uint8_t>& AOut);
  // Drops what the resampler holds (after a seek).
  void Reset();

 private:
  bool Prepare(const AVFrame& AFrame);

  TFFmpegLibraries& L;
  int fOutRate;
  int fOutChannels;
  SwrContext* fContext = nullptr;
  // The input the context was made for.
  int fInFormat = -1;
  int fInRate = 0;
  int fInChannels = 0;
  int fInOrder = -1;
  uint64_t fInMask = 0;  // native order only
};
