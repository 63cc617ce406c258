// The binding's routine types against the installed library header, and the binding against the
// installed library.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <type_traits>

#include "device/plist/LibPListApi.h"

// One of the bound routines is marked deprecated in the header; taking its type is no use of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(std::is_same_v<TLibPListApi::Tplist_new_dict, decltype(&::plist_new_dict)>);
// Each assertion makes a routine type of the binding identical to the type of the address of the
// header's declaration. Any difference in return or parameter types then stops the build instead
// of misreading arguments when the routine is called through the loaded pointer.
static_assert(std::is_same_v<TLibPListApi::Tplist_new_array, decltype(&::plist_new_array)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_new_string, decltype(&::plist_new_string)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_new_bool, decltype(&::plist_new_bool)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_new_uint, decltype(&::plist_new_uint)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_new_real, decltype(&::plist_new_real)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_new_data, decltype(&::plist_new_data)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_new_date, decltype(&::plist_new_date)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_new_uid, decltype(&::plist_new_uid)>);
// Copying and freeing must match the header exactly, because trees made by one side are freed by
// the other.
static_assert(std::is_same_v<TLibPListApi::Tplist_copy, decltype(&::plist_copy)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_free, decltype(&::plist_free)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_node_type, decltype(&::plist_get_node_type)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_parent, decltype(&::plist_get_parent)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_string_val, decltype(&::plist_get_string_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_key_val, decltype(&::plist_get_key_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_bool_val, decltype(&::plist_get_bool_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_uint_val, decltype(&::plist_get_uint_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_uid_val, decltype(&::plist_get_uid_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_real_val, decltype(&::plist_get_real_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_data_val, decltype(&::plist_get_data_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_get_date_val, decltype(&::plist_get_date_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_set_key_val, decltype(&::plist_set_key_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_set_string_val, decltype(&::plist_set_string_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_set_bool_val, decltype(&::plist_set_bool_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_set_uint_val, decltype(&::plist_set_uint_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_set_real_val, decltype(&::plist_set_real_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_set_data_val, decltype(&::plist_set_data_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_set_date_val, decltype(&::plist_set_date_val)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_set_uid_val, decltype(&::plist_set_uid_val)>);
// The size getters and the index-taking item routines are checked too, so an index or size width
// different from the header's fails here.
static_assert(std::is_same_v<TLibPListApi::Tplist_array_get_size, decltype(&::plist_array_get_size)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_array_get_item, decltype(&::plist_array_get_item)>);
static_assert(
    std::is_same_v<TLibPListApi::Tplist_array_get_item_index, decltype(&::plist_array_get_item_index)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_array_set_item, decltype(&::plist_array_set_item)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_array_append_item, decltype(&::plist_array_append_item)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_array_insert_item, decltype(&::plist_array_insert_item)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_array_remove_item, decltype(&::plist_array_remove_item)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_dict_get_size, decltype(&::plist_dict_get_size)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_dict_get_item, decltype(&::plist_dict_get_item)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_dict_new_iter, decltype(&::plist_dict_new_iter)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_dict_next_item, decltype(&::plist_dict_next_item)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_dict_get_item_key, decltype(&::plist_dict_get_item_key)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_dict_set_item, decltype(&::plist_dict_set_item)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_dict_insert_item, decltype(&::plist_dict_insert_item)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_dict_remove_item, decltype(&::plist_dict_remove_item)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_dict_merge, decltype(&::plist_dict_merge)>);
// These are the four conversions between a tree and its XML or binary bytes, with their buffer and
// length out-parameters checked exactly.
static_assert(std::is_same_v<TLibPListApi::Tplist_to_xml, decltype(&::plist_to_xml)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_from_xml, decltype(&::plist_from_xml)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_to_bin, decltype(&::plist_to_bin)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_from_bin, decltype(&::plist_from_bin)>);
// The array iterator routines are bound as well as the dictionary ones.
static_assert(std::is_same_v<TLibPListApi::Tplist_array_new_iter, decltype(&::plist_array_new_iter)>);
static_assert(std::is_same_v<TLibPListApi::Tplist_array_next_item, decltype(&::plist_array_next_item)>);
#pragma GCC diagnostic pop

TEST(LibPListApiTest, MapsEveryRoutineOfTheInstalledLibraryOnFirstCall) {
  TLibPListApi api;
  // When no file name is given, the binding names this library file.
  EXPECT_EQ(api.LibraryFilename(), "libplist-2.0.dll");
  // Construction loads nothing; the library is opened and mapped only when a routine is first
  // called.
  EXPECT_FALSE(api.IsLoaded());

  plist_t dict = api.plist_new_dict();  // loads and maps all routines
  ASSERT_TRUE(api.IsLoaded());
  api.plist_dict_set_item(dict, "Name", api.plist_new_string("value"));
  char* text = nullptr;
  // The library hands back its own copy of the text in text, so it must be released through
  // FreeBuffer and not kept after that.
  api.plist_get_string_val(api.plist_dict_get_item(dict, "Name"), &text);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "value");
  TLibPListApi::FreeBuffer(text);
  EXPECT_EQ(api.plist_dict_get_size(dict), 1u);
  // Freeing the dictionary also frees the string node handed to it by plist_dict_set_item.
  api.plist_free(dict);
}

TEST(LibPListApiTest, AMissingLibraryFailsOnFirstUseAndAgainOnTheNext) {
  // The name given is one that no loader finds.
  TLibPListApi api("libplist-not-installed.so.0");
  EXPECT_FALSE(api.IsLoaded());  // nothing happens before the first call
  // Both attempts must raise: a failed load is not cached as success and does not leave the
  // binding partly loaded.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      api.plist_new_dict();
      FAIL() << "a missing library must raise";
    } catch (const ELibraryLoadError& error) {
      // rfind at position 0 checks that the message starts with the library name in brackets.
      EXPECT_EQ(std::string(error.what()).rfind("[libplist-not-installed.so.0] ", 0), 0u) << error.what();
    }
    EXPECT_FALSE(api.IsLoaded());
  }
}
