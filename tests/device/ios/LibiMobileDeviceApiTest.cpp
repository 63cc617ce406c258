// The binding of the iOS device library: its routine types against the installed headers, the
// array conversions, calls into the real library, and loading a library that is missing or
// lacks a routine.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "device/LibraryCopy.h"
#include "device/ios/LibiMobileDeviceApi.h"
#include "device/plist/LibPListApi.h"
#include "platform/DynamicLibraries.h"
#include "platform/TempFiles.h"

namespace {

// Pastes the routine name into the binding's member type T<name> and compares that type with a
// pointer to the routine declared in the installed headers. A changed prototype then stops the
// build instead of failing at run time, and #name supplies the routine's name for the message.
#define CHECK_ROUTINE(name)                                                       \
  static_assert(std::is_same_v<TLibiMobileDeviceApi::T##name, decltype(&::name)>, \
                #name " differs from the header")

// Each CHECK_ROUTINE line is a static_assert, so it is decided at compile time. Only the load at
// the end runs, and it checks that the installed library resolves the routines the binding needs.
TEST(LibiMobileDeviceApi, EveryRoutineTypeMatchesTheInstalledHeaders) {
  CHECK_ROUTINE(idevice_set_debug_level);
  CHECK_ROUTINE(idevice_new);
  CHECK_ROUTINE(idevice_new_with_options);
  CHECK_ROUTINE(idevice_free);
  CHECK_ROUTINE(idevice_event_subscribe);
  CHECK_ROUTINE(idevice_event_unsubscribe);
  CHECK_ROUTINE(lockdownd_client_new_with_handshake);
  CHECK_ROUTINE(lockdownd_get_device_name);
  CHECK_ROUTINE(lockdownd_start_service);
  CHECK_ROUTINE(lockdownd_start_service_with_escrow_bag);
  CHECK_ROUTINE(lockdownd_client_free);
  CHECK_ROUTINE(lockdownd_get_value);
  CHECK_ROUTINE(afc_client_new);
  CHECK_ROUTINE(afc_client_free);
  CHECK_ROUTINE(afc_get_device_info);
  CHECK_ROUTINE(afc_read_directory);
  CHECK_ROUTINE(afc_remove_path);
  CHECK_ROUTINE(afc_rename_path);
  CHECK_ROUTINE(afc_make_directory);
  CHECK_ROUTINE(afc_get_file_info);
  CHECK_ROUTINE(afc_file_open);
  CHECK_ROUTINE(afc_file_read);
  CHECK_ROUTINE(afc_file_write);
  CHECK_ROUTINE(afc_file_close);
  CHECK_ROUTINE(afc_file_lock);
  CHECK_ROUTINE(afc_file_seek);
  CHECK_ROUTINE(afc_file_tell);
  CHECK_ROUTINE(afc_file_truncate);
  CHECK_ROUTINE(afc_truncate);
  CHECK_ROUTINE(afc_dictionary_free);
  CHECK_ROUTINE(afc_client_new_from_house_arrest_client);
  CHECK_ROUTINE(np_client_new);
  CHECK_ROUTINE(np_client_free);
  CHECK_ROUTINE(np_post_notification);
  CHECK_ROUTINE(np_set_notify_callback);
  CHECK_ROUTINE(np_observe_notification);
  CHECK_ROUTINE(np_observe_notifications);
  CHECK_ROUTINE(instproxy_client_new);
  CHECK_ROUTINE(instproxy_browse);
  CHECK_ROUTINE(instproxy_client_free);
  CHECK_ROUTINE(instproxy_client_start_service);
  CHECK_ROUTINE(instproxy_browse_with_callback);
  CHECK_ROUTINE(instproxy_lookup);
  CHECK_ROUTINE(instproxy_install);
  CHECK_ROUTINE(instproxy_upgrade);
  CHECK_ROUTINE(instproxy_uninstall);
  CHECK_ROUTINE(instproxy_lookup_archives);
  CHECK_ROUTINE(instproxy_archive);
  CHECK_ROUTINE(instproxy_restore);
  CHECK_ROUTINE(instproxy_remove_archive);
  CHECK_ROUTINE(instproxy_check_capabilities_match);
  CHECK_ROUTINE(instproxy_command_get_name);
  CHECK_ROUTINE(instproxy_status_get_name);
  CHECK_ROUTINE(instproxy_status_get_error);
  CHECK_ROUTINE(instproxy_status_get_current_list);
  CHECK_ROUTINE(instproxy_status_get_percent_complete);
  CHECK_ROUTINE(instproxy_client_options_new);
  CHECK_ROUTINE(instproxy_client_options_add);
  CHECK_ROUTINE(instproxy_client_options_set_return_attributes);
  CHECK_ROUTINE(instproxy_client_options_free);
  CHECK_ROUTINE(instproxy_client_get_path_for_bundle_identifier);
  CHECK_ROUTINE(house_arrest_client_new);
  CHECK_ROUTINE(house_arrest_client_free);
  CHECK_ROUTINE(house_arrest_client_start_service);
  CHECK_ROUTINE(house_arrest_send_request);
  CHECK_ROUTINE(house_arrest_send_command);
  CHECK_ROUTINE(house_arrest_get_result);
  CHECK_ROUTINE(mobilebackup2_client_free);
  CHECK_ROUTINE(mobilebackup2_client_new);
  CHECK_ROUTINE(mobilebackup2_client_start_service);
  CHECK_ROUTINE(mobilebackup2_receive_message);
  CHECK_ROUTINE(mobilebackup2_receive_raw);
  CHECK_ROUTINE(mobilebackup2_send_message);
  CHECK_ROUTINE(mobilebackup2_send_raw);
  CHECK_ROUTINE(mobilebackup2_send_request);
  CHECK_ROUTINE(mobilebackup2_send_status_response);
  CHECK_ROUTINE(mobilebackup2_version_exchange);
  CHECK_ROUTINE(syslog_relay_client_new);
  CHECK_ROUTINE(syslog_relay_client_start_service);
  CHECK_ROUTINE(syslog_relay_client_free);
  CHECK_ROUTINE(syslog_relay_start_capture);
  CHECK_ROUTINE(syslog_relay_stop_capture);
  CHECK_ROUTINE(screenshotr_client_new);
  CHECK_ROUTINE(screenshotr_client_start_service);
  CHECK_ROUTINE(screenshotr_client_free);
  CHECK_ROUTINE(screenshotr_take_screenshot);
  CHECK_ROUTINE(sbservices_client_new);
  CHECK_ROUTINE(sbservices_client_start_service);
  CHECK_ROUTINE(sbservices_client_free);
  CHECK_ROUTINE(sbservices_get_icon_pngdata);
  CHECK_ROUTINE(lockdownd_service_descriptor_free);

  // And the installed library has every one of them.
  TLibiMobileDeviceApi api;
  // EnsureLoaded must return without throwing. Afterwards IsLoaded reports the load, and
  // CanFreeServiceDescriptors is expected to be true for the installed library.
  ASSERT_NO_THROW(api.EnsureLoaded());
  EXPECT_TRUE(api.IsLoaded());
  EXPECT_TRUE(api.CanFreeServiceDescriptors());
}

// -- array conversions --------------------------------------------------------------------------

// A null-terminated array of C strings over the given texts.
struct TCArray {
  // Items takes the texts first, then Pointers records each string's buffer followed by a null
  // terminator. The pointers stay valid only while Items is neither resized nor moved, so a
  // TCArray is built in place and used where it stands.
  explicit TCArray(std::vector<std::string> AItems) : Items(std::move(AItems)) {
    for (auto& item : Items) Pointers.push_back(item.data());
    Pointers.push_back(nullptr);
  }
  char** Get() { return Pointers.data(); }
  std::vector<std::string> Items;
  std::vector<char*> Pointers;
};

// The list starts with a stale entry to show that the conversion replaces the contents rather than
// appending to them. An empty string ends reading just as the null terminator does: {"first", "",
// "third"} yields only {"first"}, and a null array leaves the list empty.
TEST(LibiMobileDeviceApi, StringListsStopAtTheFirstEmptyEntry) {
  std::vector<std::string> list{"stale"};
  TCArray listing({".", "..", "DCIM"});
  ILibiMobileDeviceApi::PCharArrayToStringList(listing.Get(), list);
  EXPECT_EQ(list, (std::vector<std::string>{".", "..", "DCIM"}));

  TCArray gap({"first", "", "third"});
  ILibiMobileDeviceApi::PCharArrayToStringList(gap.Get(), list);
  EXPECT_EQ(list, std::vector<std::string>{"first"});

  ILibiMobileDeviceApi::PCharArrayToStringList(nullptr, list);
  EXPECT_TRUE(list.empty());
}

// Entries are read as key, value, key, value up to the null terminator. A key with no value after
// it is dropped, and an empty value is kept while reading goes on. A repeated key keeps its last
// value, so k becomes 2. An array holding only the terminator gives an empty map.
TEST(LibiMobileDeviceApi, DictionariesAreReadInPairsToTheTerminator) {
  struct TCase {
    std::vector<std::string> Items;
    std::map<std::string, std::string> Expected;
  };
  const TCase cases[] = {
      {{"st_size", "12", "st_ifmt", "S_IFREG"}, {{"st_size", "12"}, {"st_ifmt", "S_IFREG"}}},
      {{"Model", "iPhone10,3", "FSTotalBytes"}, {{"Model", "iPhone10,3"}}},  // unpaired key dropped
      {{"LinkTarget", "", "st_ifmt", "S_IFLNK"},
       {{"LinkTarget", ""}, {"st_ifmt", "S_IFLNK"}}},  // empty value
      {{"k", "1", "k", "2"}, {{"k", "2"}}},
      {{}, {}},
  };
  for (const TCase& c : cases) {
    TCArray array(c.Items);
    std::map<std::string, std::string> dict;
    ILibiMobileDeviceApi::PCharArrayToDictionary(array.Get(), dict);
    EXPECT_EQ(dict, c.Expected);
  }
  // Unlike the string list, a null array leaves an existing dictionary as it was: the single entry
  // survives and the size stays 1.
  std::map<std::string, std::string> untouched{{"a", "b"}};
  ILibiMobileDeviceApi::PCharArrayToDictionary(nullptr, untouched);
  EXPECT_EQ(untouched.size(), 1u);
}

// -- the real library ---------------------------------------------------------------------------

// Points the library's multiplexer client at a socket nobody listens on, for the test's length.
class TNoMultiplexer {
 public:
  // Remembers the earlier value, if there is one, then points the variable at a socket path in the
  // private temp folder that nothing creates. The library's attempts to reach the multiplexer
  // therefore fail instead of finding a real one. The final 1 lets setenv overwrite an existing
  // value.
  TNoMultiplexer() {
    if (const char* old = std::getenv("USBMUXD_SOCKET_ADDRESS")) fOld = old;
    setenv("USBMUXD_SOCKET_ADDRESS",
           ("UNIX:" + platform::Temp::GetPrivateTempFolder() + "no-usbmuxd").c_str(), 1);
  }
  // Puts back the remembered value, or removes the variable when there was none, so tests run
  // after this one see the environment unchanged.
  ~TNoMultiplexer() {
    if (fOld)
      setenv("USBMUXD_SOCKET_ADDRESS", fOld->c_str(), 1);
    else
      unsetenv("USBMUXD_SOCKET_ADDRESS");
  }

 private:
  // Empty when the variable was unset, which is how the destructor tells removing the variable
  // apart from restoring an empty value.
  std::optional<std::string> fOld;
};

// With no multiplexer reachable, idevice_new must return IDEVICE_E_NO_DEVICE and leave the handle
// null. afc_dictionary_free must reject a null dictionary with AFC_E_INVALID_ARG, and
// free_mem(nullptr) only has to return. No EnsureLoaded call comes first, so the first routine
// call loads the library itself.
TEST(LibiMobileDeviceApi, CallsReachTheLibrary) {
  TNoMultiplexer noMultiplexer;
  TLibiMobileDeviceApi api;
  idevice_t device = nullptr;
  EXPECT_EQ(api.idevice_new(&device, "0123456789abcdef0123456789abcdef01234567"), IDEVICE_E_NO_DEVICE);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(api.afc_dictionary_free(nullptr), AFC_E_INVALID_ARG);
  api.free_mem(nullptr);
}

// Both option routines take a variadic list ended by a null const char*. The library reads each
// value with the type its key calls for: a string, an int for SkipUninstall, a plist node for
// iTunesMetadata. The binding must therefore pass the arguments through unchanged, and reading the
// dictionary back checks that each one arrived intact.
TEST(LibiMobileDeviceApi, OptionListsCrossToTheLibraryAsItReadsThem) {
  TLibiMobileDeviceApi api;
  TLibPListApi plist;
  plist_t options = api.instproxy_client_options_new();
  ASSERT_NE(options, nullptr);
  plist_t metadata = plist.plist_new_data("meta", 4);
  // The terminator is cast so that the value passed through the ellipsis has the pointer type the
  // library reads at a key's position.
  api.instproxy_client_options_add(options, "ApplicationType", "User", "SkipUninstall", 1, "iTunesMetadata",
                                   metadata, static_cast<const char*>(nullptr));
  // Three attribute names and the terminator become the ReturnAttributes array of three strings
  // that is checked below.
  api.instproxy_client_options_set_return_attributes(options, "CFBundleIdentifier", "CFBundleDisplayName",
                                                     "Container", static_cast<const char*>(nullptr));

  char* text = nullptr;
  // plist_get_string_val hands back a newly allocated copy, so each text is released with
  // FreeBuffer once it has been compared.
  plist.plist_get_string_val(plist.plist_dict_get_item(options, "ApplicationType"), &text);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "User");
  TLibPListApi::FreeBuffer(text);
  uint8_t skip = 0;
  plist.plist_get_bool_val(plist.plist_dict_get_item(options, "SkipUninstall"), &skip);
  EXPECT_EQ(skip, 1);
  EXPECT_EQ(plist.plist_get_node_type(plist.plist_dict_get_item(options, "iTunesMetadata")), PLIST_DATA);
  plist_t attributes = plist.plist_dict_get_item(options, "ReturnAttributes");
  // ASSERT is used so that a missing or short array stops the test before index 2, the last of the
  // three names, is read.
  ASSERT_EQ(plist.plist_array_get_size(attributes), 3u);
  plist.plist_get_string_val(plist.plist_array_get_item(attributes, 2), &text);
  EXPECT_STREQ(text, "Container");
  TLibPListApi::FreeBuffer(text);

  api.instproxy_client_options_free(options);
  plist.plist_free(metadata);  // the library keeps a copy
}

// -- loading ------------------------------------------------------------------------------------

// The installed library's file.
TEST(LibiMobileDeviceApiLoading, AMissingLibraryFailsToLoadWithItsName) {
  TLibiMobileDeviceApi api("/nonexistent/libimobiledevice-1.0.so.6");
  try {
    api.EnsureLoaded();
    FAIL() << "no exception";
  } catch (const ELibraryLoadError& E) {
    // rfind with start position 0 can only match at the beginning, so this checks that the message
    // starts with the bracketed library path and a space.
    EXPECT_EQ(std::string(E.what()).rfind("[/nonexistent/libimobiledevice-1.0.so.6] ", 0), 0u) << E.what();
  }
  EXPECT_FALSE(api.IsLoaded());
  idevice_t device = nullptr;
  EXPECT_THROW(api.idevice_new(&device, "x"), ELibraryLoadError);  // every use fails the same way
}

TEST(LibiMobileDeviceApiLoading, ALibraryLackingOneRoutineCannotBeUsedAtAll) {
  // An empty path means no copy lacking afc_truncate could be made, and the test stops there.
  const std::string partial = CopyLibraryWithout("afc_truncate");
  ASSERT_FALSE(partial.empty()) << "could not make the library copy";
  TLibiMobileDeviceApi api(partial);
  // Loading twice shows that the failure is not remembered as a partial success. The second
  // EnsureLoaded throws the same ERoutineNotFound, and IsLoaded stays false after each attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      api.EnsureLoaded();
      FAIL() << "no exception";
    } catch (const ERoutineNotFound& E) {
      // The message is the routine name, then "was not found in library", then the copy's path.
      // RoutineName returns the bare name.
      EXPECT_EQ(std::string(E.what()), "afc_truncate was not found in library " + partial);
      EXPECT_EQ(E.RoutineName(), "afc_truncate");
    }
    EXPECT_FALSE(api.IsLoaded());
  }
  idevice_t device = nullptr;
  EXPECT_THROW(api.idevice_new(&device, "x"), ERoutineNotFound);  // never a half-mapped call
}

}  // namespace
