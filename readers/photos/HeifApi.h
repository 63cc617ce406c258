#pragma once
// The binding of the HEIF library (libheif), loaded at run time on the first HEIC picture: its
// decoders bring several codec libraries with them, which a start of the program need not pay
// for. The routine types are taken from the installed header, so the binding cannot drift from it.

#include <libheif/heif.h>

#include "foundation/CustomDynamicLibrary.h"

inline constexpr const char* kHeifLibraryName = "libheif.so.1";

class THeifApi : public TCustomDynamicLibrary {
 public:
  explicit THeifApi(const char* ALibraryFilename = kHeifLibraryName)
      : TCustomDynamicLibrary(ALibraryFilename) {}

  // The process's binding, loaded by its first use and kept to the end of the process.
  static THeifApi& Instance();

  // Mapped by LibraryNeeded; called directly after it.
  decltype(&heif_context_alloc) context_alloc = nullptr;
  decltype(&heif_context_free) context_free = nullptr;
  decltype(&heif_context_read_from_memory_without_copy) context_read_from_memory_without_copy = nullptr;
  decltype(&heif_context_read_from_file) context_read_from_file = nullptr;
  decltype(&heif_context_set_maximum_image_size_limit) context_set_maximum_image_size_limit = nullptr;
  decltype(&heif_context_set_max_decoding_threads) context_set_max_decoding_threads = nullptr;
  decltype(&heif_context_get_primary_image_handle) context_get_primary_image_handle = nullptr;
  decltype(&heif_image_handle_release) image_handle_release = nullptr;
  decltype(&heif_image_handle_get_width) image_handle_get_width = nullptr;
  decltype(&heif_image_handle_get_height) image_handle_get_height = nullptr;
  decltype(&heif_image_handle_get_number_of_thumbnails) image_handle_get_number_of_thumbnails = nullptr;
  decltype(&heif_image_handle_get_list_of_thumbnail_IDs) image_handle_get_list_of_thumbnail_IDs = nullptr;
  decltype(&heif_image_handle_get_thumbnail) image_handle_get_thumbnail = nullptr;
  decltype(&heif_decoding_options_alloc) decoding_options_alloc = nullptr;
  decltype(&heif_decoding_options_free) decoding_options_free = nullptr;
  decltype(&heif_decode_image) decode_image = nullptr;
  decltype(&heif_image_release) image_release = nullptr;
  decltype(&heif_image_get_width) image_get_width = nullptr;
  decltype(&heif_image_get_height) image_get_height = nullptr;
  decltype(&heif_image_get_plane_readonly) image_get_plane_readonly = nullptr;

 protected:
  void MapRoutines() override;
};
