#include "media/FFmpegApi.h"

#include <SDL2/SDL.h>

#include <utility>

#include "media/FFLogger.h"
#include "platform/DynamicLibraries.h"

TAvFormatApi::TAvFormatApi(std::string ALibraryFilename)
    : TCustomDynamicLibrary(std::move(ALibraryFilename)) {}

void TAvFormatApi::MapRoutines() {
  MapRoutine("avformat_alloc_context", avformat_alloc_context);
  MapRoutine("avformat_open_input", avformat_open_input);
  MapRoutine("avformat_find_stream_info", avformat_find_stream_info);
  MapRoutine("av_find_best_stream", av_find_best_stream);
  MapRoutine("av_read_frame", av_read_frame);
  MapRoutine("avformat_seek_file", avformat_seek_file);
  MapRoutine("avformat_close_input", avformat_close_input);
}

TAvCodecApi::TAvCodecApi(std::string ALibraryFilename) : TCustomDynamicLibrary(std::move(ALibraryFilename)) {}

void TAvCodecApi::MapRoutines() {
  MapRoutine("avcodec_find_decoder", avcodec_find_decoder);
  MapRoutine("avcodec_alloc_context3", avcodec_alloc_context3);
  MapRoutine("avcodec_parameters_to_context", avcodec_parameters_to_context);
  MapRoutine("avcodec_open2", avcodec_open2);
  MapRoutine("avcodec_send_packet", avcodec_send_packet);
  MapRoutine("avcodec_receive_frame", avcodec_receive_frame);
  MapRoutine("avcodec_flush_buffers", avcodec_flush_buffers);
  MapRoutine("avcodec_free_context", avcodec_free_context);
  MapRoutine("av_packet_alloc", av_packet_alloc);
  MapRoutine("av_packet_free", av_packet_free);
  MapRoutine("av_packet_unref", av_packet_unref);
  MapRoutine("av_packet_move_ref", av_packet_move_ref);
}

TAvUtilApi::TAvUtilApi(std::string ALibraryFilename) : TCustomDynamicLibrary(std::move(ALibraryFilename)) {}

void TAvUtilApi::MapRoutines() {
  MapRoutine("av_frame_alloc", av_frame_alloc);
  MapRoutine("av_frame_free", av_frame_free);
  MapRoutine("av_frame_unref", av_frame_unref);
  MapRoutine("av_log_set_callback", av_log_set_callback);
  MapRoutine("av_channel_layout_default", av_channel_layout_default);
  MapRoutine("av_dict_set", av_dict_set);
  MapRoutine("av_dict_free", av_dict_free);
}

TSwResampleApi::TSwResampleApi(std::string ALibraryFilename)
    : TCustomDynamicLibrary(std::move(ALibraryFilename)) {}

void TSwResampleApi::MapRoutines() {
  MapRoutine("swr_alloc_set_opts2", swr_alloc_set_opts2);
  MapRoutine("swr_init", swr_init);
  MapRoutine("swr_convert", swr_convert);
  MapRoutine("swr_get_out_samples", swr_get_out_samples);
  MapRoutine("swr_free", swr_free);
}

TSwScaleApi::TSwScaleApi(std::string ALibraryFilename) : TCustomDynamicLibrary(std::move(ALibraryFilename)) {}

void TSwScaleApi::MapRoutines() {
  MapRoutine("sws_getCachedContext", sws_getCachedContext);
  MapRoutine("sws_scale", sws_scale);
  MapRoutine("sws_freeContext", sws_freeContext);
}

TSdl2Api::TSdl2Api(std::string ALibraryFilename) : TCustomDynamicLibrary(std::move(ALibraryFilename)) {}

void TSdl2Api::MapRoutines() {
  MapRoutine("SDL_SetHint", SDL_SetHint);
  MapRoutine("SDL_InitSubSystem", SDL_InitSubSystem);
  MapRoutine("SDL_GetError", SDL_GetError);
  MapRoutine("SDL_OpenAudioDevice", SDL_OpenAudioDevice);
  MapRoutine("SDL_PauseAudioDevice", SDL_PauseAudioDevice);
  MapRoutine("SDL_CloseAudioDevice", SDL_CloseAudioDevice);
  MapRoutine("SDL_MixAudioFormat", SDL_MixAudioFormat);
}

TFFmpegLibraries& TFFmpegLibraries::Instance() {
  // Never destroyed: player threads and SDL's audio thread may still be winding down while
  // static objects are destroyed at exit.
  static TFFmpegLibraries* libraries = new TFFmpegLibraries();
  return *libraries;
}

bool TFFmpegLibraries::Load() {
  std::lock_guard lock(fMutex);
  if (fLoaded) return true;
  try {
    AvUtil.EnsureLoaded();
    AvCodec.EnsureLoaded();
    AvFormat.EnsureLoaded();
    SwResample.EnsureLoaded();
    SwScale.EnsureLoaded();
    Sdl.EnsureLoaded();
  } catch (const std::exception&) {
    return false;
  }
  AvUtil.av_log_set_callback(&FFLogCallback);
  fLoaded = true;
  return true;
}

bool TFFmpegLibraries::Find() const {
  for (const TCustomDynamicLibrary* library :
       {static_cast<const TCustomDynamicLibrary*>(&AvUtil),
        static_cast<const TCustomDynamicLibrary*>(&AvCodec),
        static_cast<const TCustomDynamicLibrary*>(&AvFormat),
        static_cast<const TCustomDynamicLibrary*>(&SwResample),
        static_cast<const TCustomDynamicLibrary*>(&SwScale), static_cast<const TCustomDynamicLibrary*>(&Sdl)})
    if (!library->IsLoaded() && !platform::Libraries::LibraryExists(library->LibraryFilename())) return false;
  return true;
}

bool TFFmpegLibraries::IsLoaded() const {
  std::lock_guard lock(fMutex);
  return fLoaded;
}

int TFFmpegLibraries::OpenLocalInput(AVFormatContext** AContext, const std::string& AFilename,
                                     const char* AFormats) {
  AVDictionary* options = nullptr;
  // Defence in depth: no test can tell this limit's loss today, since the format whitelist
  // already refuses the playlist and concatenation formats that would open another protocol;
  // the protocol limit holds should a format that can be added to that list ever do so.
  int result = AvUtil.av_dict_set(&options, "protocol_whitelist", "file", 0);
  if (result >= 0) result = AvUtil.av_dict_set(&options, "format_whitelist", AFormats, 0);
  // Without both limits in place nothing is opened. "file:" keeps a name with a colon a file name.
  if (result >= 0)
    result = AvFormat.avformat_open_input(AContext, ("file:" + AFilename).c_str(), nullptr, &options);
  AvUtil.av_dict_free(&options);
  return result;
}

bool TFFmpegLibraries::InitAudio() {
  std::lock_guard lock(fMutex);
  if (!fLoaded) return false;
  if (!fAudioStarted) {
    // SDL's events (which audio starts) would take SIGINT and SIGTERM over and turn them into
    // events nobody reads: the program would no longer end when the session asks it to.
    Sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    fAudioStarted = Sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  return fAudioStarted;
}
