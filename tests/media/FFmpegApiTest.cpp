// The bindings' routine types against the installed headers, and the bindings against the
// installed libraries.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <initializer_list>
#include <type_traits>

#include "media/FFPlayer.h"
#include "media/FFmpegApi.h"

// The routine name is pasted after T: LY_SAME_TYPE(TAvFormatApi, av_read_frame) compares
// TAvFormatApi::Tav_read_frame with decltype(&::av_read_frame), and a mismatch stops compilation
// with the routine's name as the message.
#define LY_SAME_TYPE(Api, Routine) \
  static_assert(std::is_same_v<Api::T##Routine, decltype(&::Routine)>, #Routine)

// These checks compile against the installed headers, so a changed signature fails the build
// instead of reaching a call through a mistyped pointer.
LY_SAME_TYPE(TAvFormatApi, avformat_alloc_context);
LY_SAME_TYPE(TAvFormatApi, avformat_open_input);
LY_SAME_TYPE(TAvFormatApi, avformat_find_stream_info);
LY_SAME_TYPE(TAvFormatApi, av_find_best_stream);
LY_SAME_TYPE(TAvFormatApi, av_read_frame);
LY_SAME_TYPE(TAvFormatApi, avformat_seek_file);
LY_SAME_TYPE(TAvFormatApi, avformat_close_input);

LY_SAME_TYPE(TAvCodecApi, avcodec_find_decoder);
LY_SAME_TYPE(TAvCodecApi, avcodec_alloc_context3);
LY_SAME_TYPE(TAvCodecApi, avcodec_parameters_to_context);
LY_SAME_TYPE(TAvCodecApi, avcodec_open2);
LY_SAME_TYPE(TAvCodecApi, avcodec_send_packet);
LY_SAME_TYPE(TAvCodecApi, avcodec_receive_frame);
LY_SAME_TYPE(TAvCodecApi, avcodec_flush_buffers);
LY_SAME_TYPE(TAvCodecApi, avcodec_free_context);
LY_SAME_TYPE(TAvCodecApi, av_packet_alloc);
LY_SAME_TYPE(TAvCodecApi, av_packet_free);
LY_SAME_TYPE(TAvCodecApi, av_packet_unref);
LY_SAME_TYPE(TAvCodecApi, av_packet_move_ref);

LY_SAME_TYPE(TAvUtilApi, av_frame_alloc);
LY_SAME_TYPE(TAvUtilApi, av_frame_free);
LY_SAME_TYPE(TAvUtilApi, av_frame_unref);
LY_SAME_TYPE(TAvUtilApi, av_log_set_callback);
LY_SAME_TYPE(TAvUtilApi, av_channel_layout_default);
LY_SAME_TYPE(TAvUtilApi, av_dict_set);
LY_SAME_TYPE(TAvUtilApi, av_dict_free);

// swr_alloc_set_opts2 and av_channel_layout_default use the channel-layout struct, so these lines
// compile only against headers that declare them.
LY_SAME_TYPE(TSwResampleApi, swr_alloc_set_opts2);
LY_SAME_TYPE(TSwResampleApi, swr_init);
LY_SAME_TYPE(TSwResampleApi, swr_convert);
LY_SAME_TYPE(TSwResampleApi, swr_get_out_samples);
LY_SAME_TYPE(TSwResampleApi, swr_free);

LY_SAME_TYPE(TSwScaleApi, sws_getCachedContext);
LY_SAME_TYPE(TSwScaleApi, sws_scale);
LY_SAME_TYPE(TSwScaleApi, sws_freeContext);

LY_SAME_TYPE(TSdl2Api, SDL_SetHint);
LY_SAME_TYPE(TSdl2Api, SDL_InitSubSystem);
LY_SAME_TYPE(TSdl2Api, SDL_GetError);
LY_SAME_TYPE(TSdl2Api, SDL_OpenAudioDevice);
LY_SAME_TYPE(TSdl2Api, SDL_PauseAudioDevice);
LY_SAME_TYPE(TSdl2Api, SDL_CloseAudioDevice);
LY_SAME_TYPE(TSdl2Api, SDL_MixAudioFormat);

// The player's own constants are the libraries' values.
static_assert(TFFPlayer::kSeekFlagAny == AVSEEK_FLAG_ANY);
static_assert(TFFPlayer::kMaxAudioVolume == SDL_MIX_MAXVOLUME);

// Instance returns shared state, so later tests that call Load find the libraries already loaded.
TEST(FFmpegApiTest, LoadsAndMapsAllSixLibrariesOfTheSystem) {
  TFFmpegLibraries& libraries = TFFmpegLibraries::Instance();
  ASSERT_TRUE(libraries.Load());
  EXPECT_TRUE(libraries.IsLoaded());
  const std::initializer_list<const TCustomDynamicLibrary*> all = {&libraries.AvFormat, &libraries.AvCodec,
                                                                   &libraries.AvUtil,   &libraries.SwResample,
                                                                   &libraries.SwScale,  &libraries.Sdl};
  for (const TCustomDynamicLibrary* library : all)
    EXPECT_TRUE(library->IsLoaded()) << library->LibraryFilename();
  EXPECT_EQ(libraries.AvFormat.LibraryFilename(), "avformat-59.dll");
  EXPECT_EQ(libraries.Sdl.LibraryFilename(), "SDL2.dll");

  // A mapped routine works: a frame comes and goes.
  AVFrame* frame = libraries.AvUtil.av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  libraries.AvUtil.av_frame_free(&frame);
  EXPECT_EQ(frame, nullptr);
  // A second Load on loaded libraries returns true.
  EXPECT_TRUE(libraries.Load());  // loading again is harmless
}

TEST(FFmpegApiTest, StartingAudioLeavesTerminationSignalsToTheProgram) {
  // The dummy driver starts everywhere (a driver that fails would put SDL's handlers back).
  // Nothing in this test program handles the two signals: they keep their default action.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  TFFmpegLibraries& libraries = TFFmpegLibraries::Instance();
  ASSERT_TRUE(libraries.Load());
  ASSERT_TRUE(libraries.InitAudio()) << libraries.Sdl.SDL_GetError();
  // sa_flags is checked first because, with SA_SIGINFO set, the handler union holds sa_sigaction
  // and sa_handler means nothing; both checks passing shows InitAudio installed no handler.
  for (const int signal : {SIGTERM, SIGINT}) {
    struct sigaction action {};
    ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
    EXPECT_EQ(action.sa_flags & SA_SIGINFO, 0) << signal;
    EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
  }
}
