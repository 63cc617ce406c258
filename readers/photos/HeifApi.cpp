/*
 * Holds the process's one HEIF binding and names the library export behind each routine pointer
 * the header declares. MapRoutines, the base class's hook, binds each of the twenty pointers to
 * the symbol of the same name with the heif_ prefix.
 */
#include "readers/photos/HeifApi.h"

// A function-local static is built on the first call only, and the language makes that
// construction happen once even when several threads reach it together.
THeifApi& THeifApi::Instance() {
  // Never destroyed: a decoder thread may still be at work when the process ends.
  static THeifApi* api = new THeifApi();
  return *api;
}

// Each string is the exported name as the library spells it; the pointer's type comes from the
// installed header's declaration of that routine.
void THeifApi::MapRoutines() {
  MapRoutine("heif_context_alloc", context_alloc);
  MapRoutine("heif_context_free", context_free);
  MapRoutine("heif_context_read_from_memory_without_copy", context_read_from_memory_without_copy);
  MapRoutine("heif_context_read_from_file", context_read_from_file);
  MapRoutine("heif_context_set_maximum_image_size_limit", context_set_maximum_image_size_limit);
  MapRoutine("heif_context_set_max_decoding_threads", context_set_max_decoding_threads);
  MapRoutine("heif_context_get_primary_image_handle", context_get_primary_image_handle);
  MapRoutine("heif_image_handle_release", image_handle_release);
  MapRoutine("heif_image_handle_get_width", image_handle_get_width);
  MapRoutine("heif_image_handle_get_height", image_handle_get_height);
  MapRoutine("heif_image_handle_get_number_of_thumbnails", image_handle_get_number_of_thumbnails);
  MapRoutine("heif_image_handle_get_list_of_thumbnail_IDs", image_handle_get_list_of_thumbnail_IDs);
  MapRoutine("heif_image_handle_get_thumbnail", image_handle_get_thumbnail);
  MapRoutine("heif_decoding_options_alloc", decoding_options_alloc);
  MapRoutine("heif_decoding_options_free", decoding_options_free);
  MapRoutine("heif_decode_image", decode_image);
  MapRoutine("heif_image_release", image_release);
  MapRoutine("heif_image_get_width", image_get_width);
  MapRoutine("heif_image_get_height", image_get_height);
  MapRoutine("heif_image_get_plane_readonly", image_get_plane_readonly);
}
