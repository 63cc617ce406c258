/*
 * Wraps FFmpeg decoding of one stream and conversion of audio to interleaved signed 16-bit
 * samples, calling FFmpeg only through the library table L. The decoder feeds packets and passes
 * each decoded frame to a callback. The resampler keeps one conversion context and rebuilds it
 * whenever a frame's format, rate or channel layout differs from the last one.
 */
#include "media/FFDecoding.h"

#include <cstring>

int64_t TimestampToMicroseconds(int64_t ATimestamp, AVRational ATimeBase) {
  if (ATimeBase.den == 0) return 0;
  // The product is formed in 128 bits and divided last: time stamp 90000 in base 1/90000 gives
  // 90000*1*1000000/90000 = 1000000 µs, truncated toward zero.
  const __int128 value = static_cast<__int128>(ATimestamp) * ATimeBase.num * 1000000;
  return static_cast<int64_t>(value / ATimeBase.den);
}

TFFStreamDecoder::TFFStreamDecoder(TFFmpegLibraries& ALibraries, const AVStream& AStream) : L(ALibraries) {
  const AVCodec* codec = L.AvCodec.avcodec_find_decoder(AStream.codecpar->codec_id);
  if (!codec) return;
  fContext = L.AvCodec.avcodec_alloc_context3(codec);
  if (!fContext) return;
  fFrame = L.AvUtil.av_frame_alloc();
  fContext->pkt_timebase = AStream.time_base;
  // Any failure frees both the context and the frame, leaving fContext null so IsOpen reports
  // false.
  if (!fFrame || L.AvCodec.avcodec_parameters_to_context(fContext, AStream.codecpar) < 0 ||
      L.AvCodec.avcodec_open2(fContext, codec, nullptr) < 0) {
    L.AvCodec.avcodec_free_context(&fContext);
    L.AvUtil.av_frame_free(&fFrame);
  }
}

TFFStreamDecoder::~TFFStreamDecoder() {
  if (fContext) L.AvCodec.avcodec_free_context(&fContext);
  if (fFrame) L.AvUtil.av_frame_free(&fFrame);
}

void TFFStreamDecoder::Decode(const AVPacket* APacket, const std::function<void(const AVFrame&)>& AOnFrame) {
  if (!fContext) return;
  // A damaged packet is not the end of the file: the decoder picks up at the next one.
  if (L.AvCodec.avcodec_send_packet(fContext, APacket) < 0 && APacket) return;
  // Receiving stops at the first negative return, when the decoder needs more input or has nothing
  // left.
  while (L.AvCodec.avcodec_receive_frame(fContext, fFrame) >= 0) {
    try {
      AOnFrame(*fFrame);
    } catch (...) {
      // The frame is released on a throw too, so the next receive starts from an empty frame.
      L.AvUtil.av_frame_unref(fFrame);
      throw;
    }
    L.AvUtil.av_frame_unref(fFrame);
  }
}

void TFFStreamDecoder::Flush() {
  if (fContext) L.AvCodec.avcodec_flush_buffers(fContext);
}

TFFAudioResampler::TFFAudioResampler(TFFmpegLibraries& ALibraries, int AOutRate, int AOutChannels)
    : L(ALibraries), fOutRate(AOutRate), fOutChannels(AOutChannels) {}

TFFAudioResampler::~TFFAudioResampler() {
  if (fContext) L.SwResample.swr_free(&fContext);
}

bool TFFAudioResampler::Prepare(const AVFrame& AFrame) {
  const AVChannelLayout& layout = AFrame.ch_layout;
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  // A frame matching the stored input reuses the context and any samples it still buffers.
  if (fContext && fInFormat == AFrame.format && fInRate == AFrame.sample_rate &&
      fInChannels == layout.nb_channels && fInOrder == layout.order && fInMask == mask)
    return true;
  // Reset comes first, so a frame that cannot be set up leaves no context and Convert returns 0.
  Reset();
  if (AFrame.sample_rate <= 0 || layout.nb_channels <= 0) return false;

  // A layout other than a plain channel mask is played as the default layout of its channel
  // count.
  AVChannelLayout inLayout{};
  if (layout.order == AV_CHANNEL_ORDER_NATIVE)
    inLayout = layout;  // a plain mask: nothing allocated, nothing to free
  else
    L.AvUtil.av_channel_layout_default(&inLayout, layout.nb_channels);
  AVChannelLayout outLayout{};
  L.AvUtil.av_channel_layout_default(&outLayout, fOutChannels);
  const int result = L.SwResample.swr_alloc_set_opts2(&fContext, &outLayout, AV_SAMPLE_FMT_S16, fOutRate,
                                                      &inLayout, static_cast<AVSampleFormat>(AFrame.format),
                                                      AFrame.sample_rate, 0, nullptr);
  if (result < 0 || !fContext || L.SwResample.swr_init(fContext) < 0) {
    Reset();
    return false;
  }
  fInFormat = AFrame.format;
  fInRate = AFrame.sample_rate;
  fInChannels = layout.nb_channels;
  fInOrder = layout.order;
  fInMask = mask;
  return true;
}

int TFFAudioResampler::Convert(const AVFrame* AFrame, std::vector<uint8_t>& AOut) {
  if (AFrame && !Prepare(*AFrame)) return 0;
  if (!fContext) return 0;
  const int inSamples = AFrame ? AFrame->nb_samples : 0;
  // Capacity is an upper bound that includes buffered samples; a capacity of 1152 in stereo
  // reserves 1152*4 = 4608 bytes, and the vector is cut back to what was converted.
  const int capacity = L.SwResample.swr_get_out_samples(fContext, inSamples);
  if (capacity <= 0) return 0;
  const std::size_t start = AOut.size();
  AOut.resize(start + static_cast<std::size_t>(capacity) * BytesPerFrame());
  uint8_t* out = AOut.data() + start;
  const int converted = L.SwResample.swr_convert(
      fContext, &out, capacity, AFrame ? const_cast<const uint8_t**>(AFrame->extended_data) : nullptr,
      inSamples);
  const int frames = converted > 0 ? converted : 0;
  AOut.resize(start + static_cast<std::size_t>(frames) * BytesPerFrame());
  return frames;
}

void TFFAudioResampler::Reset() {
  // The next frame makes a new, empty context.
  if (fContext) L.SwResample.swr_free(&fContext);
  fInFormat = -1;
  fInRate = 0;
  fInChannels = 0;
  fInOrder = -1;
  fInMask = 0;
}
