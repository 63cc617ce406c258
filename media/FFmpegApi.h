#pragma once
// Bindings of the FFmpeg libraries and SDL2 that the media player loads at run time.
//
// The routine types are written out here by hand; a test holds them against the installed
// headers, which this file includes only for the libraries' own types and structures. Each
// binding maps all its routines on EnsureLoaded; the player loads all six through
// TFFmpegLibraries before it touches any routine, and afterwards only reads the mapped fields,
// so its threads may call them freely.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <SDL2/SDL_audio.h>

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/CustomDynamicLibrary.h"

// The library file names the program asks for; the platform table maps them to the installed
// libraries.
inline constexpr char kAvFormatLibraryName[] = "avformat-59.dll";
inline constexpr char kAvCodecLibraryName[] = "avcodec-59.dll";
inline constexpr char kAvUtilLibraryName[] = "avutil-57.dll";
inline constexpr char kSwResampleLibraryName[] = "swresample-4.dll";
inline constexpr char kSwScaleLibraryName[] = "swscale-6.dll";
inline constexpr char kSdl2LibraryName[] = "SDL2.dll";

class TAvFormatApi : public TCustomDynamicLibrary {
 public:
  using Tavformat_alloc_context = AVFormatContext* (*)();
  using Tavformat_open_input = int (*)(AVFormatContext**, const char*, const AVInputFormat*, AVDictionary**);
  using Tavformat_find_stream_info = int (*)(AVFormatContext*, AVDictionary**);
  using Tav_find_best_stream = int (*)(AVFormatContext*, enum AVMediaType, int, int, const AVCodec**, int);
  using Tav_read_frame = int (*)(AVFormatContext*, AVPacket*);
  using Tavformat_seek_file = int (*)(AVFormatContext*, int, int64_t, int64_t, int64_t, int);
  using Tavformat_close_input = void (*)(AVFormatContext**);

  explicit TAvFormatApi(std::string ALibraryFilename = kAvFormatLibraryName);

  Tavformat_alloc_context avformat_alloc_context = nullptr;
  Tavformat_open_input avformat_open_input = nullptr;
  Tavformat_find_stream_info avformat_find_stream_info = nullptr;
  Tav_find_best_stream av_find_best_stream = nullptr;
  Tav_read_frame av_read_frame = nullptr;
  Tavformat_seek_file avformat_seek_file = nullptr;
  Tavformat_close_input avformat_close_input = nullptr;

 protected:
  void MapRoutines() override;
};

class TAvCodecApi : public TCustomDynamicLibrary {
 public:
  using Tavcodec_find_decoder = const AVCodec* (*)(enum AVCodecID);
  using Tavcodec_alloc_context3 = AVCodecContext* (*)(const AVCodec*);
  using Tavcodec_parameters_to_context = int (*)(AVCodecContext*, const AVCodecParameters*);
  using Tavcodec_open2 = int (*)(AVCodecContext*, const AVCodec*, AVDictionary**);
  using Tavcodec_send_packet = int (*)(AVCodecContext*, const AVPacket*);
  using Tavcodec_receive_frame = int (*)(AVCodecContext*, AVFrame*);
  using Tavcodec_flush_buffers = void (*)(AVCodecContext*);
  using Tavcodec_free_context = void (*)(AVCodecContext**);
  using Tav_packet_alloc = AVPacket* (*)();
  using Tav_packet_free = void (*)(AVPacket**);
  using Tav_packet_unref = void (*)(AVPacket*);
  using Tav_packet_move_ref = void (*)(AVPacket*, AVPacket*);

  explicit TAvCodecApi(std::string ALibraryFilename = kAvCodecLibraryName);

  Tavcodec_find_decoder avcodec_find_decoder = nullptr;
  Tavcodec_alloc_context3 avcodec_alloc_context3 = nullptr;
  Tavcodec_parameters_to_context avcodec_parameters_to_context = nullptr;
  Tavcodec_open2 avcodec_open2 = nullptr;
  Tavcodec_send_packet avcodec_send_packet = nullptr;
  Tavcodec_receive_frame avcodec_receive_frame = nullptr;
  Tavcodec_flush_buffers avcodec_flush_buffers = nullptr;
  Tavcodec_free_context avcodec_free_context = nullptr;
  Tav_packet_alloc av_packet_alloc = nullptr;
  Tav_packet_free av_packet_free = nullptr;
  Tav_packet_unref av_packet_unref = nullptr;
  Tav_packet_move_ref av_packet_move_ref = nullptr;

 protected:
  void MapRoutines() override;
};

class TAvUtilApi : public TCustomDynamicLibrary {
 public:
  using TLogCallback = void (*)(void*, int, const char*, va_list);
  using Tav_frame_alloc = AVFrame* (*)();
  using Tav_frame_free = void (*)(AVFrame**);
  using Tav_frame_unref = void (*)(AVFrame*);
  using Tav_log_set_callback = void (*)(TLogCallback);
  using Tav_channel_layout_default = void (*)(AVChannelLayout*, int);
  using Tav_dict_set = int (*)(AVDictionary**, const char*, const char*, int);
  using Tav_dict_free = void (*)(AVDictionary**);

  explicit TAvUtilApi(std::string ALibraryFilename = kAvUtilLibraryName);

  Tav_frame_alloc av_frame_alloc = nullptr;
  Tav_frame_free av_frame_free = nullptr;
  Tav_frame_unref av_frame_unref = nullptr;
  Tav_log_set_callback av_log_set_callback = nullptr;
  Tav_channel_layout_default av_channel_layout_default = nullptr;
  Tav_dict_set av_dict_set = nullptr;
  Tav_dict_free av_dict_free = nullptr;

 protected:
  void MapRoutines() override;
};

class TSwResampleApi : public TCustomDynamicLibrary {
 public:
  using Tswr_alloc_set_opts2 = int (*)(SwrContext**, AVChannelLayout*, enum AVSampleFormat, int,
                                       AVChannelLayout*, enum AVSampleFormat, int, int, void*);
  using Tswr_init = int (*)(SwrContext*);
  using Tswr_convert = int (*)(SwrContext*, uint8_t**, int, const uint8_t**, int);
  using Tswr_get_out_samples = int (*)(SwrContext*, int);
  using Tswr_free = void (*)(SwrContext**);

  explicit TSwResampleApi(std::string ALibraryFilename = kSwResampleLibraryName);

  Tswr_alloc_set_opts2 swr_alloc_set_opts2 = nullptr;
  Tswr_init swr_init = nullptr;
  Tswr_convert swr_convert = nullptr;
  Tswr_get_out_samples swr_get_out_samples = nullptr;
  Tswr_free swr_free = nullptr;

 protected:
  void MapRoutines() override;
};

class TSwScaleApi : public TCustomDynamicLibrary {
 public:
  using Tsws_getCachedContext = SwsContext* (*)(SwsContext*, int, int, enum AVPixelFormat, int, int,
                                                enum AVPixelFormat, int, SwsFilter*, SwsFilter*,
                                                const double*);
  using Tsws_scale = int (*)(SwsContext*, const uint8_t* const[], const int[], int, int, uint8_t* const[],
                             const int[]);
  using Tsws_freeContext = void (*)(SwsContext*);

  explicit TSwScaleApi(std::string ALibraryFilename = kSwScaleLibraryName);

  Tsws_getCachedContext sws_getCachedContext = nullptr;
  Tsws_scale sws_scale = nullptr;
  Tsws_freeContext sws_freeContext = nullptr;

 protected:
  void MapRoutines() override;
};

class TSdl2Api : public TCustomDynamicLibrary {
 public:
  using TSDL_SetHint = SDL_bool (*)(const char*, const char*);
  using TSDL_InitSubSystem = int (*)(Uint32);
  using TSDL_GetError = const char* (*)();
  using TSDL_OpenAudioDevice = SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*,
                                                     int);
  using TSDL_PauseAudioDevice = void (*)(SDL_AudioDeviceID, int);
  using TSDL_CloseAudioDevice = void (*)(SDL_AudioDeviceID);
  using TSDL_MixAudioFormat = void (*)(Uint8*, const Uint8*, SDL_AudioFormat, Uint32, int);

  explicit TSdl2Api(std::string ALibraryFilename = kSdl2LibraryName);

  TSDL_SetHint SDL_SetHint = nullptr;
  TSDL_InitSubSystem SDL_InitSubSystem = nullptr;
  TSDL_GetError SDL_GetError = nullptr;
  TSDL_OpenAudioDevice SDL_OpenAudioDevice = nullptr;
  TSDL_PauseAudioDevice SDL_PauseAudioDevice = nullptr;
  TSDL_CloseAudioDevice SDL_CloseAudioDevice = nullptr;
  TSDL_MixAudioFormat SDL_MixAudioFormat = nullptr;

 protected:
  void MapRoutines() override;
};

// The six bindings of the player, loaded together once per process and kept loaded: the
// libraries hold process-wide state (SDL's audio subsystem, FFmpeg's log callback) that gains
// nothing from being unloaded and set up again.
class TFFmpegLibraries {
 public:
  static TFFmpegLibraries& Instance();

  // Loads and maps what is not yet loaded; false when one of the libraries cannot be loaded or
  // lacks a routine (a later call tries again). The first successful load routes FFmpeg's log
  // output to the player's loggers.
  bool Load();
  bool IsLoaded() const;
  // Whether each library is there to be loaded, without loading any: quick enough for the
  // program's start, which maps the routines later.
  bool Find() const;

  // Starts SDL's audio subsystem once; false (and tried again next time) when no audio driver
  // can be started, as on a machine without a sound device.
  bool InitAudio();

  // The demuxers of the formats the player plays (its playable extensions).
  static constexpr char kPlayerFormats[] = "mp3,mov,wav,amr,mpeg,mpegvideo,avi,flac";

  // avformat_open_input of a local file through the file protocol alone and with only the
  // demuxers in AFormats (comma-separated names): a file from a device is never probed as a
  // playlist, a concatenation list or a network stream, which would read other files or
  // addresses. Answers what avformat_open_input answers.
  int OpenLocalInput(AVFormatContext** AContext, const std::string& AFilename, const char* AFormats);

  TAvFormatApi AvFormat;
  TAvCodecApi AvCodec;
  TAvUtilApi AvUtil;
  TSwResampleApi SwResample;
  TSwScaleApi SwScale;
  TSdl2Api Sdl;

 private:
  TFFmpegLibraries() = default;

  mutable std::mutex fMutex;
  bool fLoaded = false;
  bool fAudioStarted = false;
};
