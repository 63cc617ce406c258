/*
 * Binds the property-list library's exported routines to the typed pointer fields of TLibPListApi,
 * and hands the buffers those routines allocate back to the C allocator's free.
 */
#include "device/plist/LibPListApi.h"

#include <cstdlib>
#include <utility>

// Only passes the file name on to TCustomDynamicLibrary; the header's default argument supplies
// kLibPListLibraryName when the caller gives none.
TLibPListApi::TLibPListApi(std::string ALibraryFilename)
    : TCustomDynamicLibrary(std::move(ALibraryFilename)) {}

// std::free matches the C allocator the header names for the library's texts, keys, data copies,
// serialised output and iterators, and std::free of nullptr does nothing.
void TLibPListApi::FreeBuffer(void* ABuffer) noexcept { std::free(ABuffer); }

// Each string must be the library's exported symbol exactly, and each field's type must match that
// routine's real signature, because the wrappers call through the pointer with no further check.
void TLibPListApi::MapRoutines() {
  MapRoutine("plist_new_dict", fplist_new_dict);
  MapRoutine("plist_new_array", fplist_new_array);
  MapRoutine("plist_new_string", fplist_new_string);
  MapRoutine("plist_new_bool", fplist_new_bool);
  MapRoutine("plist_new_uint", fplist_new_uint);
  MapRoutine("plist_new_real", fplist_new_real);
  MapRoutine("plist_new_data", fplist_new_data);
  MapRoutine("plist_new_date", fplist_new_date);
  MapRoutine("plist_new_uid", fplist_new_uid);
  MapRoutine("plist_copy", fplist_copy);
  MapRoutine("plist_free", fplist_free);
  MapRoutine("plist_get_node_type", fplist_get_node_type);
  MapRoutine("plist_get_parent", fplist_get_parent);
  MapRoutine("plist_get_string_val", fplist_get_string_val);
  MapRoutine("plist_get_key_val", fplist_get_key_val);
  MapRoutine("plist_get_bool_val", fplist_get_bool_val);
  MapRoutine("plist_get_uint_val", fplist_get_uint_val);
  MapRoutine("plist_get_uid_val", fplist_get_uid_val);
  MapRoutine("plist_get_real_val", fplist_get_real_val);
  MapRoutine("plist_get_data_val", fplist_get_data_val);
  MapRoutine("plist_get_date_val", fplist_get_date_val);
  MapRoutine("plist_set_key_val", fplist_set_key_val);
  MapRoutine("plist_set_string_val", fplist_set_string_val);
  MapRoutine("plist_set_bool_val", fplist_set_bool_val);
  MapRoutine("plist_set_uint_val", fplist_set_uint_val);
  MapRoutine("plist_set_real_val", fplist_set_real_val);
  MapRoutine("plist_set_data_val", fplist_set_data_val);
  MapRoutine("plist_set_date_val", fplist_set_date_val);
  MapRoutine("plist_set_uid_val", fplist_set_uid_val);
  MapRoutine("plist_array_get_size", fplist_array_get_size);
  MapRoutine("plist_array_get_item", fplist_array_get_item);
  MapRoutine("plist_array_get_item_index", fplist_array_get_item_index);
  MapRoutine("plist_array_set_item", fplist_array_set_item);
  MapRoutine("plist_array_append_item", fplist_array_append_item);
  MapRoutine("plist_array_insert_item", fplist_array_insert_item);
  MapRoutine("plist_array_remove_item", fplist_array_remove_item);
  MapRoutine("plist_dict_get_size", fplist_dict_get_size);
  MapRoutine("plist_dict_get_item", fplist_dict_get_item);
  MapRoutine("plist_dict_new_iter", fplist_dict_new_iter);
  MapRoutine("plist_dict_next_item", fplist_dict_next_item);
  MapRoutine("plist_dict_get_item_key", fplist_dict_get_item_key);
  MapRoutine("plist_dict_set_item", fplist_dict_set_item);
  MapRoutine("plist_dict_insert_item", fplist_dict_insert_item);
  MapRoutine("plist_dict_remove_item", fplist_dict_remove_item);
  MapRoutine("plist_dict_merge", fplist_dict_merge);
  // The four serialisers pass lengths as uint32_t, the reason LibPList.h bounds input at
  // 0x7FFFFFFF bytes before any of them is reached.
  MapRoutine("plist_to_xml", fplist_to_xml);
  MapRoutine("plist_from_xml", fplist_from_xml);
  MapRoutine("plist_to_bin", fplist_to_bin);
  MapRoutine("plist_from_bin", fplist_from_bin);
  // The array iterator pair lets a whole array be walked item by item instead of through repeated
  // plist_array_get_item lookups.
  MapRoutine("plist_array_new_iter", fplist_array_new_iter);
  MapRoutine("plist_array_next_item", fplist_array_next_item);
}
