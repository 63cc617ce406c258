/*
 * Forwards calls to libimobiledevice, loaded at run time, through member function pointers.
 * MapRoutines resolves the exports by name into those pointers, treating
 * lockdownd_service_descriptor_free as optional, and then pins the library so it is never
 * unmapped. Each wrapper method calls LibraryNeeded before it uses its pointer and hands back the
 * library's result unchanged. The two variadic options routines are re-packed, because a va_list
 * cannot be forwarded, and two static helpers copy the library's null-terminated C string arrays
 * into std containers.
 */
#include "device/ios/LibiMobileDeviceApi.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/DynamicLibraries.h"

// Copies a null-terminated array of C strings into AList, which is cleared first, so a null AArray
// leaves it empty. Copying stops at the first null or empty string; for example {"a", "b", "",
// "c", null} gives {"a", "b"}.
void ILibiMobileDeviceApi::PCharArrayToStringList(char** AArray, std::vector<std::string>& AList) {
  AList.clear();
  if (!AArray) return;
  for (char** entry = AArray; *entry && **entry; ++entry) AList.emplace_back(*entry);
}

// Reads the array as alternating key and value and stops when either slot of a pair is null; for
// example {"k1", "v1", "k2", null} gives only k1. ADict is not cleared, so existing keys stay and
// a repeated key ends with its later value.
void ILibiMobileDeviceApi::PCharArrayToDictionary(char** AArray, std::map<std::string, std::string>& ADict) {
  if (!AArray) return;
  for (char** entry = AArray; entry[0] && entry[1]; entry += 2) ADict[entry[0]] = entry[1];
}

// Only the filename is stored here; the routine pointers are filled in later by MapRoutines.
TLibiMobileDeviceApi::TLibiMobileDeviceApi(std::string ALibraryFilename)
    : TCustomDynamicLibrary(std::move(ALibraryFilename)) {}

TLibiMobileDeviceApi::~TLibiMobileDeviceApi() = default;

// Each lockdownd_ export lands in a member spelled flockdown_, matching the wrapper names that
// begin with lockdown_. Apart from the guarded descriptor routine, a missing export lets
// MapRoutine's exception leave MapRoutines, so the library pin at the end is reached only when
// every required name resolved.
void TLibiMobileDeviceApi::MapRoutines() {
  MapRoutine("idevice_set_debug_level", fidevice_set_debug_level_t);
  MapRoutine("idevice_new", fidevice_new_t);
  MapRoutine("idevice_new_with_options", fidevice_new_with_options_t);
  MapRoutine("idevice_free", fidevice_free_t);
  MapRoutine("idevice_event_subscribe", fidevice_event_subscribe_t);
  MapRoutine("idevice_event_unsubscribe", fidevice_event_unsubscribe_t);
  MapRoutine("lockdownd_client_new_with_handshake", flockdown_client_new_with_handshake_t);
  MapRoutine("lockdownd_get_device_name", flockdown_get_device_name_t);
  MapRoutine("lockdownd_start_service", flockdown_start_service_t);
  MapRoutine("lockdownd_start_service_with_escrow_bag", flockdown_start_service_with_escrow_bag_t);
  MapRoutine("lockdownd_client_free", flockdown_client_free_t);
  MapRoutine("lockdownd_get_value", flockdown_get_value_t);
  MapRoutine("afc_client_new", fafc_client_new_t);
  MapRoutine("afc_client_free", fafc_client_free_t);
  MapRoutine("afc_get_device_info", fafc_get_device_info_t);
  MapRoutine("afc_read_directory", fafc_read_directory_t);
  MapRoutine("afc_remove_path", fafc_remove_path_t);
  MapRoutine("afc_rename_path", fafc_rename_path_t);
  MapRoutine("afc_make_directory", fafc_make_directory_t);
  MapRoutine("afc_get_file_info", fafc_get_file_info_t);
  MapRoutine("afc_file_open", fafc_file_open_t);
  MapRoutine("afc_file_read", fafc_file_read_t);
  MapRoutine("afc_file_write", fafc_file_write_t);
  MapRoutine("afc_file_close", fafc_file_close_t);
  MapRoutine("afc_file_lock", fafc_file_lock_t);
  MapRoutine("afc_file_seek", fafc_file_seek_t);
  MapRoutine("afc_file_tell", fafc_file_tell_t);
  MapRoutine("afc_file_truncate", fafc_file_truncate_t);
  MapRoutine("afc_truncate", fafc_truncate_t);
  MapRoutine("afc_dictionary_free", fafc_dictionary_free_t);
  // This export builds an AFC client on the channel of a house_arrest client, so file access can
  // reach an app's container.
  MapRoutine("afc_client_new_from_house_arrest_client", fafc_client_new_from_house_arrest_client_t);
  MapRoutine("np_client_new", fnp_client_new_t);
  MapRoutine("np_client_free", fnp_client_free_t);
  MapRoutine("np_post_notification", fnp_post_notification_t);
  MapRoutine("np_set_notify_callback", fnp_set_notify_callback_t);
  MapRoutine("np_observe_notification", fnp_observe_notification_t);
  MapRoutine("np_observe_notifications", fnp_observe_notifications_t);
  MapRoutine("instproxy_client_new", finstproxy_client_new_t);
  MapRoutine("instproxy_browse", finstproxy_browse_t);
  MapRoutine("instproxy_client_free", finstproxy_client_free_t);
  MapRoutine("instproxy_client_start_service", finstproxy_client_start_service_t);
  MapRoutine("instproxy_browse_with_callback", finstproxy_browse_with_callback_t);
  MapRoutine("instproxy_lookup", finstproxy_lookup_t);
  MapRoutine("instproxy_install", finstproxy_install_t);
  MapRoutine("instproxy_upgrade", finstproxy_upgrade_t);
  MapRoutine("instproxy_uninstall", finstproxy_uninstall_t);
  MapRoutine("instproxy_lookup_archives", finstproxy_lookup_archives_t);
  MapRoutine("instproxy_archive", finstproxy_archive_t);
  MapRoutine("instproxy_restore", finstproxy_restore_t);
  MapRoutine("instproxy_remove_archive", finstproxy_remove_archive_t);
  MapRoutine("instproxy_check_capabilities_match", finstproxy_check_capabilities_match_t);
  MapRoutine("instproxy_command_get_name", finstproxy_command_get_name_t);
  MapRoutine("instproxy_status_get_name", finstproxy_status_get_name_t);
  MapRoutine("instproxy_status_get_error", finstproxy_status_get_error_t);
  MapRoutine("instproxy_status_get_current_list", finstproxy_status_get_current_list_t);
  MapRoutine("instproxy_status_get_percent_complete", finstproxy_status_get_percent_complete_t);
  MapRoutine("instproxy_client_options_new", finstproxy_client_options_new_t);
  // The library routine is variadic; it is reached only through instproxy_client_options_add
  // below, one pair per call.
  MapRoutine("instproxy_client_options_add", finstproxy_client_options_add_t);
  // Reached only through CallWithAttributes, which always passes a fixed number of arguments.
  MapRoutine("instproxy_client_options_set_return_attributes",
             finstproxy_client_options_set_return_attributes_t);
  MapRoutine("instproxy_client_options_free", finstproxy_client_options_free_t);
  MapRoutine("instproxy_client_get_path_for_bundle_identifier",
             finstproxy_client_get_path_for_bundle_identifier_t);
  MapRoutine("house_arrest_client_new", fhouse_arrest_client_new_t);
  MapRoutine("house_arrest_client_free", fhouse_arrest_client_free_t);
  MapRoutine("house_arrest_client_start_service", fhouse_arrest_client_start_service_t);
  MapRoutine("house_arrest_send_request", fhouse_arrest_send_request_t);
  MapRoutine("house_arrest_send_command", fhouse_arrest_send_command_t);
  MapRoutine("house_arrest_get_result", fhouse_arrest_get_result_t);
  MapRoutine("mobilebackup2_client_free", fmobilebackup2_client_free_t);
  MapRoutine("mobilebackup2_client_new", fmobilebackup2_client_new_t);
  MapRoutine("mobilebackup2_client_start_service", fmobilebackup2_client_start_service_t);
  MapRoutine("mobilebackup2_receive_message", fmobilebackup2_receive_message_t);
  MapRoutine("mobilebackup2_receive_raw", fmobilebackup2_receive_raw_t);
  MapRoutine("mobilebackup2_send_message", fmobilebackup2_send_message_t);
  MapRoutine("mobilebackup2_send_raw", fmobilebackup2_send_raw_t);
  MapRoutine("mobilebackup2_send_request", fmobilebackup2_send_request_t);
  MapRoutine("mobilebackup2_send_status_response", fmobilebackup2_send_status_response_t);
  MapRoutine("mobilebackup2_version_exchange", fmobilebackup2_version_exchange_t);
  MapRoutine("syslog_relay_client_new", fsyslog_relay_client_new_t);
  MapRoutine("syslog_relay_client_start_service", fsyslog_relay_client_start_service_t);
  MapRoutine("syslog_relay_client_free", fsyslog_relay_client_free_t);
  MapRoutine("syslog_relay_start_capture", fsyslog_relay_start_capture_t);
  MapRoutine("syslog_relay_stop_capture", fsyslog_relay_stop_capture_t);
  MapRoutine("screenshotr_client_new", fscreenshotr_client_new_t);
  MapRoutine("screenshotr_client_start_service", fscreenshotr_client_start_service_t);
  MapRoutine("screenshotr_client_free", fscreenshotr_client_free_t);
  MapRoutine("screenshotr_take_screenshot", fscreenshotr_take_screenshot_t);
  MapRoutine("sbservices_client_new", fsbservices_client_new_t);
  MapRoutine("sbservices_client_start_service", fsbservices_client_start_service_t);
  MapRoutine("sbservices_client_free", fsbservices_client_free_t);
  MapRoutine("sbservices_get_icon_pngdata",
             fsbservices_get_icon_pngdata_t);  // Newer than some library builds the program may meet; without
                                               // it descriptors are not freed.
  try {
    MapRoutine("lockdownd_service_descriptor_free", flockdown_service_descriptor_free_t);
  } catch (const ERoutineNotFound&) {
    flockdown_service_descriptor_free_t = nullptr;
  }
  // The library runs threads of its own (notifications, system log) that outlive the clients of
  // an unplugged device, which are never released. Unmapping the library under them would crash
  // the program, so once fully mapped it stays loaded: a reference that is never given back.
  std::string error;
  // The loader's return value and the error text are not looked at; the call only adds the
  // reference described above.
  platform::Libraries::LoadLibrary(LibraryFilename(), error);
}

// Releases a descriptor that lockdown_start_service or its escrow-bag variant wrote; it does
// nothing for a null descriptor or when the export was missing.
void TLibiMobileDeviceApi::lockdown_service_descriptor_free(lockdownd_service_descriptor_t AService) {
  LibraryNeeded();
  if (AService && flockdown_service_descriptor_free_t) flockdown_service_descriptor_free_t(AService);
}

// Releases memory with std::free, so it suits only buffers allocated with malloc, such as strings
// the library writes into char** out-parameters.
void TLibiMobileDeviceApi::free_mem(void* APointer) { std::free(APointer); }

namespace {

// The options whose value the library takes as a property-list node, and the one it takes as an
// int; every other option's value is a C string.
bool IsNodeOption(const char* AKey) {
  // Keys match by exact, case-sensitive comparison; "SkipUninstall" is tested by the caller before
  // this, and any other key falls through to a C string value.
  return std::strcmp(AKey, "ApplicationSINF") == 0 || std::strcmp(AKey, "iTunesMetadata") == 0 ||
         std::strcmp(AKey, "ReturnAttributes") == 0;
}

// The highest number of names one call can set; every call passes this many slots whether filled
// or not.
constexpr std::size_t kMaxReturnAttributes = 64;

// The index pack expands AAttributes[0] through AAttributes[63] into separate arguments, followed
// by a terminating null, so the library always receives 65 variadic arguments and AAttributes must
// hold kMaxReturnAttributes entries.
template <typename TRoutine, std::size_t... I>
void CallWithAttributes(TRoutine ARoutine, plist_t AOptions, const char* const* AAttributes,
                        std::index_sequence<I...>) {
  // The unused tail is null, so the library stops reading where the caller's list ended.
  ARoutine(AOptions, AAttributes[I]..., static_cast<const char*>(nullptr));
}

}  // namespace

// The library reads the pairs with va_arg; a va_list cannot be passed on, so each pair goes to
// it in a call of its own, with the value read as the library would read it.
void TLibiMobileDeviceApi::instproxy_client_options_add(plist_t AClientOptions, ...) {
  // The options node must come from instproxy_client_options_new; LibraryNeeded runs before the
  // pointer is used.
  LibraryNeeded();
  va_list args;
  va_start(args, AClientOptions);
  // The caller's list ends with a null key. Each value is read with the type the library expects
  // for its key, because reading it with another type would misread every argument after it.
  while (const char* key = va_arg(args, const char*)) {
    if (std::strcmp(key, "SkipUninstall") == 0) {
      // Read as int because a bool or char passed through the ellipsis is promoted to int.
      const int value = va_arg(args, int);
      // Each forwarded call is a null-terminated list of a single pair; for example (opts,
      // "SkipUninstall", 1, "iTunesMetadata", node, null) becomes two calls, one carrying the int
      // and one carrying the node.
      finstproxy_client_options_add_t(AClientOptions, key, value, static_cast<const char*>(nullptr));
    } else if (IsNodeOption(key)) {
      plist_t value = va_arg(args, plist_t);
      finstproxy_client_options_add_t(AClientOptions, key, value, static_cast<const char*>(nullptr));
    } else {
      const char* value = va_arg(args, const char*);
      finstproxy_client_options_add_t(AClientOptions, key, value, static_cast<const char*>(nullptr));
    }
  }
  va_end(args);
}

// Each call of the library replaces the whole attribute list, so the names are gathered first
// and passed on in one call.
void TLibiMobileDeviceApi::instproxy_client_options_set_return_attributes(plist_t AClientOptions, ...) {
  LibraryNeeded();
  // Zero-filled, so every slot past the last name is null.
  const char* attributes[kMaxReturnAttributes] = {};
  std::size_t count = 0;
  bool tooMany = false;
  va_list args;
  va_start(args, AClientOptions);
  while (const char* attribute = va_arg(args, const char*)) {
    // A 65th name stops the read; the throw comes only after va_end, so the va_list is closed on
    // both paths and nothing reaches the library.
    if (count == kMaxReturnAttributes) {
      tooMany = true;
      break;
    }
    attributes[count++] = attribute;
  }
  va_end(args);
  if (tooMany)
    throw std::invalid_argument("instproxy_client_options_set_return_attributes: too many attributes");
  // For example three names fill slots 0 to 2 and slots 3 to 63 stay null, so the library reads
  // three names and stops.
  CallWithAttributes(finstproxy_client_options_set_return_attributes_t, AClientOptions, attributes,
                     std::make_index_sequence<kMaxReturnAttributes>());
}

// From here on each wrapper checks LibraryNeeded before its pointer is used and forwards its
// arguments in the same order, without checking them.
void TLibiMobileDeviceApi::idevice_set_debug_level(int ALevel) {
  LibraryNeeded();
  fidevice_set_debug_level_t(ALevel);
}

// The handle written to ADevice is released with idevice_free below.
idevice_error_t TLibiMobileDeviceApi::idevice_new(idevice_t* ADevice, const char* AUdid) {
  LibraryNeeded();
  return fidevice_new_t(ADevice, AUdid);
}

// Same as idevice_new with the connection options passed through unchanged.
idevice_error_t TLibiMobileDeviceApi::idevice_new_with_options(idevice_t* ADevice, const char* AUdid,
                                                               enum idevice_options AOptions) {
  LibraryNeeded();
  return fidevice_new_with_options_t(ADevice, AUdid, AOptions);
}

idevice_error_t TLibiMobileDeviceApi::idevice_free(idevice_t ADevice) {
  LibraryNeeded();
  return fidevice_free_t(ADevice);
}

// ACallback and AUserData go straight to the library; idevice_event_unsubscribe below ends the
// subscription.
idevice_error_t TLibiMobileDeviceApi::idevice_event_subscribe(idevice_event_cb_t ACallback, void* AUserData) {
  LibraryNeeded();
  return fidevice_event_subscribe_t(ACallback, AUserData);
}

idevice_error_t TLibiMobileDeviceApi::idevice_event_unsubscribe() {
  LibraryNeeded();
  return fidevice_event_unsubscribe_t();
}

// Calls the lockdownd_ export mapped under the lockdown_ name; the client written to AClient is
// released with lockdown_client_free.
lockdownd_error_t TLibiMobileDeviceApi::lockdown_client_new_with_handshake(idevice_t ADevice,
                                                                           lockdownd_client_t* AClient,
                                                                           const char* ALabel) {
  LibraryNeeded();
  return flockdown_client_new_with_handshake_t(ADevice, AClient, ALabel);
}

// ADeviceName receives a buffer written by the library, not by this wrapper.
lockdownd_error_t TLibiMobileDeviceApi::lockdown_get_device_name(lockdownd_client_t AClient,
                                                                 char** ADeviceName) {
  LibraryNeeded();
  return flockdown_get_device_name_t(AClient, ADeviceName);
}

// The descriptor written to AService is what the service client constructors below take, such as
// afc_client_new and np_client_new, and it is released with lockdown_service_descriptor_free.
lockdownd_error_t TLibiMobileDeviceApi::lockdown_start_service(lockdownd_client_t AClient,
                                                               const char* AIdentifier,
                                                               lockdownd_service_descriptor_t* AService) {
  LibraryNeeded();
  return flockdown_start_service_t(AClient, AIdentifier, AService);
}

// Same contract as lockdown_start_service, through the escrow-bag export.
lockdownd_error_t TLibiMobileDeviceApi::lockdown_start_service_with_escrow_bag(
    lockdownd_client_t AClient, const char* AIdentifier, lockdownd_service_descriptor_t* AService) {
  LibraryNeeded();
  return flockdown_start_service_with_escrow_bag_t(AClient, AIdentifier, AService);
}

lockdownd_error_t TLibiMobileDeviceApi::lockdown_client_free(lockdownd_client_t AClient) {
  LibraryNeeded();
  return flockdown_client_free_t(AClient);
}

// ADomain and AKey select the value; AValue receives a property-list node from the library.
lockdownd_error_t TLibiMobileDeviceApi::lockdown_get_value(lockdownd_client_t AClient, const char* ADomain,
                                                           const char* AKey, plist_t* AValue) {
  LibraryNeeded();
  return flockdown_get_value_t(AClient, ADomain, AKey, AValue);
}

// AService is a descriptor from lockdown_start_service; the client written to AClient is released
// with afc_client_free.
afc_error_t TLibiMobileDeviceApi::afc_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                                 afc_client_t* AClient) {
  LibraryNeeded();
  return fafc_client_new_t(ADevice, AService, AClient);
}

afc_error_t TLibiMobileDeviceApi::afc_client_free(afc_client_t AClient) {
  LibraryNeeded();
  return fafc_client_free_t(AClient);
}

// The array written to ADeviceInformation alternates keys and values, the layout
// PCharArrayToDictionary reads, and is released with afc_dictionary_free.
afc_error_t TLibiMobileDeviceApi::afc_get_device_info(afc_client_t AClient, char*** ADeviceInformation) {
  LibraryNeeded();
  return fafc_get_device_info_t(AClient, ADeviceInformation);
}

// The array written to ADirectoryInformation is a null-terminated list of names, the layout
// PCharArrayToStringList reads, and is released with afc_dictionary_free.
afc_error_t TLibiMobileDeviceApi::afc_read_directory(afc_client_t AClient, const char* APath,
                                                     char*** ADirectoryInformation) {
  LibraryNeeded();
  return fafc_read_directory_t(AClient, APath, ADirectoryInformation);
}

afc_error_t TLibiMobileDeviceApi::afc_remove_path(afc_client_t AClient, const char* APath) {
  LibraryNeeded();
  return fafc_remove_path_t(AClient, APath);
}

// Both paths pass through unchanged; AFrom names the existing entry and ATo the new one.
afc_error_t TLibiMobileDeviceApi::afc_rename_path(afc_client_t AClient, const char* AFrom, const char* ATo) {
  LibraryNeeded();
  return fafc_rename_path_t(AClient, AFrom, ATo);
}

afc_error_t TLibiMobileDeviceApi::afc_make_directory(afc_client_t AClient, const char* APath) {
  LibraryNeeded();
  return fafc_make_directory_t(AClient, APath);
}

// The array written to AFileInformation alternates keys and values, like the device information,
// and is released with afc_dictionary_free.
afc_error_t TLibiMobileDeviceApi::afc_get_file_info(afc_client_t AClient, const char* APath,
                                                    char*** AFileInformation) {
  LibraryNeeded();
  return fafc_get_file_info_t(AClient, APath, AFileInformation);
}

// The handle written to AHandle identifies the open file in the afc_file_ calls below until
// afc_file_close.
afc_error_t TLibiMobileDeviceApi::afc_file_open(afc_client_t AClient, const char* AFilename,
                                                afc_file_mode_t AFileMode, uint64_t* AHandle) {
  LibraryNeeded();
  return fafc_file_open_t(AClient, AFilename, AFileMode, AHandle);
}

// ABytesRead reports how many bytes of the ALength-byte buffer were filled.
afc_error_t TLibiMobileDeviceApi::afc_file_read(afc_client_t AClient, uint64_t AHandle, char* AData,
                                                uint32_t ALength, uint32_t* ABytesRead) {
  LibraryNeeded();
  return fafc_file_read_t(AClient, AHandle, AData, ALength, ABytesRead);
}

// ABytesWritten reports how many of the ALength bytes were sent.
afc_error_t TLibiMobileDeviceApi::afc_file_write(afc_client_t AClient, uint64_t AHandle, const char* AData,
                                                 uint32_t ALength, uint32_t* ABytesWritten) {
  LibraryNeeded();
  return fafc_file_write_t(AClient, AHandle, AData, ALength, ABytesWritten);
}

afc_error_t TLibiMobileDeviceApi::afc_file_close(afc_client_t AClient, uint64_t AHandle) {
  LibraryNeeded();
  return fafc_file_close_t(AClient, AHandle);
}

afc_error_t TLibiMobileDeviceApi::afc_file_lock(afc_client_t AClient, uint64_t AHandle,
                                                afc_lock_op_t AOperation) {
  LibraryNeeded();
  return fafc_file_lock_t(AClient, AHandle, AOperation);
}

// AOffset is signed, so a seek can move back from the position that AWhence selects.
afc_error_t TLibiMobileDeviceApi::afc_file_seek(afc_client_t AClient, uint64_t AHandle, int64_t AOffset,
                                                int AWhence) {
  LibraryNeeded();
  return fafc_file_seek_t(AClient, AHandle, AOffset, AWhence);
}

afc_error_t TLibiMobileDeviceApi::afc_file_tell(afc_client_t AClient, uint64_t AHandle, uint64_t* APosition) {
  LibraryNeeded();
  return fafc_file_tell_t(AClient, AHandle, APosition);
}

// Works on an open handle, whereas afc_truncate below works on a path.
afc_error_t TLibiMobileDeviceApi::afc_file_truncate(afc_client_t AClient, uint64_t AHandle,
                                                    uint64_t ANewSize) {
  LibraryNeeded();
  return fafc_file_truncate_t(AClient, AHandle, ANewSize);
}

afc_error_t TLibiMobileDeviceApi::afc_truncate(afc_client_t AClient, const char* APath, uint64_t ANewSize) {
  LibraryNeeded();
  return fafc_truncate_t(AClient, APath, ANewSize);
}

// Releases the char** arrays written by afc_get_device_info, afc_read_directory and
// afc_get_file_info.
afc_error_t TLibiMobileDeviceApi::afc_dictionary_free(char** ADictionary) {
  LibraryNeeded();
  return fafc_dictionary_free_t(ADictionary);
}

afc_error_t TLibiMobileDeviceApi::afc_client_new_from_house_arrest_client(house_arrest_client_t AClient,
                                                                          afc_client_t* AAfcClient) {
  LibraryNeeded();
  return fafc_client_new_from_house_arrest_client_t(AClient, AAfcClient);
}

// Takes a descriptor from lockdown_start_service; the client is released with np_client_free.
np_error_t TLibiMobileDeviceApi::np_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                               np_client_t* AClient) {
  LibraryNeeded();
  return fnp_client_new_t(ADevice, AService, AClient);
}

np_error_t TLibiMobileDeviceApi::np_client_free(np_client_t AClient) {
  LibraryNeeded();
  return fnp_client_free_t(AClient);
}

np_error_t TLibiMobileDeviceApi::np_post_notification(np_client_t AClient, const char* ANotification) {
  LibraryNeeded();
  return fnp_post_notification_t(AClient, ANotification);
}

// ANotifyCallback and AUserData go straight to the library.
np_error_t TLibiMobileDeviceApi::np_set_notify_callback(np_client_t AClient, np_notify_cb_t ANotifyCallback,
                                                        void* AUserData) {
  LibraryNeeded();
  return fnp_set_notify_callback_t(AClient, ANotifyCallback, AUserData);
}

np_error_t TLibiMobileDeviceApi::np_observe_notification(np_client_t AClient, const char* ANotification) {
  LibraryNeeded();
  return fnp_observe_notification_t(AClient, ANotification);
}

// ANotificationSpec is an array of notification names, passed on unchanged.
np_error_t TLibiMobileDeviceApi::np_observe_notifications(np_client_t AClient,
                                                          const char** ANotificationSpec) {
  LibraryNeeded();
  return fnp_observe_notifications_t(AClient, ANotificationSpec);
}

// Takes a descriptor from lockdown_start_service; the client is released with
// instproxy_client_free.
instproxy_error_t TLibiMobileDeviceApi::instproxy_client_new(idevice_t ADevice,
                                                             lockdownd_service_descriptor_t AService,
                                                             instproxy_client_t* AClient) {
  LibraryNeeded();
  return finstproxy_client_new_t(ADevice, AService, AClient);
}

// AClientOptions may be a node built with instproxy_client_options_new; AResult receives a
// property-list node.
instproxy_error_t TLibiMobileDeviceApi::instproxy_browse(instproxy_client_t AClient, plist_t AClientOptions,
                                                         plist_t* AResult) {
  LibraryNeeded();
  return finstproxy_browse_t(AClient, AClientOptions, AResult);
}

instproxy_error_t TLibiMobileDeviceApi::instproxy_client_free(instproxy_client_t AClient) {
  LibraryNeeded();
  return finstproxy_client_free_t(AClient);
}

// Starts the service and builds the client in one call, without a separate descriptor.
instproxy_error_t TLibiMobileDeviceApi::instproxy_client_start_service(idevice_t ADevice,
                                                                       instproxy_client_t* AClient,
                                                                       const char* ALabel) {
  LibraryNeeded();
  return finstproxy_client_start_service_t(ADevice, AClient, ALabel);
}

// AStatusCallback and AUserData pass through unchanged to the library.
instproxy_error_t TLibiMobileDeviceApi::instproxy_browse_with_callback(instproxy_client_t AClient,
                                                                       plist_t AClientOptions,
                                                                       instproxy_status_cb_t AStatusCallback,
                                                                       void* AUserData) {
  LibraryNeeded();
  return finstproxy_browse_with_callback_t(AClient, AClientOptions, AStatusCallback, AUserData);
}

// AAppIds is an array of application identifiers passed on unchanged.
instproxy_error_t TLibiMobileDeviceApi::instproxy_lookup(instproxy_client_t AClient, const char** AAppIds,
                                                         plist_t AClientOptions, plist_t* AResult) {
  LibraryNeeded();
  return finstproxy_lookup_t(AClient, AAppIds, AClientOptions, AResult);
}

// APkgPath names the package; status reports go to AStatusCallback with AUserData.
instproxy_error_t TLibiMobileDeviceApi::instproxy_install(instproxy_client_t AClient, const char* APkgPath,
                                                          plist_t AClientOptions,
                                                          instproxy_status_cb_t AStatusCallback,
                                                          void* AUserData) {
  LibraryNeeded();
  return finstproxy_install_t(AClient, APkgPath, AClientOptions, AStatusCallback, AUserData);
}

instproxy_error_t TLibiMobileDeviceApi::instproxy_upgrade(instproxy_client_t AClient, const char* APkgPath,
                                                          plist_t AClientOptions,
                                                          instproxy_status_cb_t AStatusCallback,
                                                          void* AUserData) {
  LibraryNeeded();
  return finstproxy_upgrade_t(AClient, APkgPath, AClientOptions, AStatusCallback, AUserData);
}

// Takes the application identifier rather than a package path; status reports go to
// AStatusCallback.
instproxy_error_t TLibiMobileDeviceApi::instproxy_uninstall(instproxy_client_t AClient, const char* AAppId,
                                                            plist_t AClientOptions,
                                                            instproxy_status_cb_t AStatusCallback,
                                                            void* AUserData) {
  LibraryNeeded();
  return finstproxy_uninstall_t(AClient, AAppId, AClientOptions, AStatusCallback, AUserData);
}

// AResult receives a property-list node describing the archives.
instproxy_error_t TLibiMobileDeviceApi::instproxy_lookup_archives(instproxy_client_t AClient,
                                                                  plist_t AClientOptions, plist_t* AResult) {
  LibraryNeeded();
  return finstproxy_lookup_archives_t(AClient, AClientOptions, AResult);
}

instproxy_error_t TLibiMobileDeviceApi::instproxy_archive(instproxy_client_t AClient, const char* AAppId,
                                                          plist_t AClientOptions,
                                                          instproxy_status_cb_t AStatusCallback,
                                                          void* AUserData) {
  LibraryNeeded();
  return finstproxy_archive_t(AClient, AAppId, AClientOptions, AStatusCallback, AUserData);
}

instproxy_error_t TLibiMobileDeviceApi::instproxy_restore(instproxy_client_t AClient, const char* AAppId,
                                                          plist_t AClientOptions,
                                                          instproxy_status_cb_t AStatusCallback,
                                                          void* AUserData) {
  LibraryNeeded();
  return finstproxy_restore_t(AClient, AAppId, AClientOptions, AStatusCallback, AUserData);
}

instproxy_error_t TLibiMobileDeviceApi::instproxy_remove_archive(instproxy_client_t AClient,
                                                                 const char* AAppId, plist_t AClientOptions,
                                                                 instproxy_status_cb_t AStatusCallback,
                                                                 void* AUserData) {
  LibraryNeeded();
  return finstproxy_remove_archive_t(AClient, AAppId, AClientOptions, AStatusCallback, AUserData);
}

// ACapabilities is an array of capability names; the answer arrives in AResult.
instproxy_error_t TLibiMobileDeviceApi::instproxy_check_capabilities_match(instproxy_client_t AClient,
                                                                           const char** ACapabilities,
                                                                           plist_t AClientOptions,
                                                                           plist_t* AResult) {
  LibraryNeeded();
  return finstproxy_check_capabilities_match_t(AClient, ACapabilities, AClientOptions, AResult);
}

// The library routine returns nothing, so neither does this wrapper; the name arrives in AName.
void TLibiMobileDeviceApi::instproxy_command_get_name(plist_t ACommand, char** AName) {
  LibraryNeeded();
  finstproxy_command_get_name_t(ACommand, AName);
}

void TLibiMobileDeviceApi::instproxy_status_get_name(plist_t AStatus, char** AName) {
  LibraryNeeded();
  finstproxy_status_get_name_t(AStatus, AName);
}

// Fills the error name, description and code from a status node; the error value is passed
// through.
instproxy_error_t TLibiMobileDeviceApi::instproxy_status_get_error(plist_t AStatus, char** AName,
                                                                   char** ADescription, uint64_t* ACode) {
  LibraryNeeded();
  return finstproxy_status_get_error_t(AStatus, AName, ADescription, ACode);
}

// Four out-parameters, filled from one status node.
void TLibiMobileDeviceApi::instproxy_status_get_current_list(plist_t AStatus, uint64_t* ATotal,
                                                             uint64_t* ACurrentIndex,
                                                             uint64_t* ACurrentAmount, plist_t* AList) {
  LibraryNeeded();
  finstproxy_status_get_current_list_t(AStatus, ATotal, ACurrentIndex, ACurrentAmount, AList);
}

void TLibiMobileDeviceApi::instproxy_status_get_percent_complete(plist_t AStatus, int* APercent) {
  LibraryNeeded();
  finstproxy_status_get_percent_complete_t(AStatus, APercent);
}

// Returns a fresh options node that the two variadic methods above fill; it is released with
// instproxy_client_options_free.
plist_t TLibiMobileDeviceApi::instproxy_client_options_new() {
  LibraryNeeded();
  return finstproxy_client_options_new_t();
}

void TLibiMobileDeviceApi::instproxy_client_options_free(plist_t AClientOptions) {
  LibraryNeeded();
  finstproxy_client_options_free_t(AClientOptions);
}

// APath receives the path for ABundleId.
instproxy_error_t TLibiMobileDeviceApi::instproxy_client_get_path_for_bundle_identifier(
    instproxy_client_t AClient, const char* ABundleId, char** APath) {
  LibraryNeeded();
  return finstproxy_client_get_path_for_bundle_identifier_t(AClient, ABundleId, APath);
}

// Takes a descriptor from lockdown_start_service; afc_client_new_from_house_arrest_client can
// build an AFC client on it.
house_arrest_error_t TLibiMobileDeviceApi::house_arrest_client_new(idevice_t ADevice,
                                                                   lockdownd_service_descriptor_t AService,
                                                                   house_arrest_client_t* AClient) {
  LibraryNeeded();
  return fhouse_arrest_client_new_t(ADevice, AService, AClient);
}

house_arrest_error_t TLibiMobileDeviceApi::house_arrest_client_free(house_arrest_client_t AClient) {
  LibraryNeeded();
  return fhouse_arrest_client_free_t(AClient);
}

house_arrest_error_t TLibiMobileDeviceApi::house_arrest_client_start_service(idevice_t ADevice,
                                                                             house_arrest_client_t* AClient,
                                                                             const char* ALabel) {
  LibraryNeeded();
  return fhouse_arrest_client_start_service_t(ADevice, AClient, ALabel);
}

house_arrest_error_t TLibiMobileDeviceApi::house_arrest_send_request(house_arrest_client_t AClient,
                                                                     plist_t ADict) {
  LibraryNeeded();
  return fhouse_arrest_send_request_t(AClient, ADict);
}

// ACommand and AAppId go to the library unchanged; house_arrest_get_result reads the answer.
house_arrest_error_t TLibiMobileDeviceApi::house_arrest_send_command(house_arrest_client_t AClient,
                                                                     const char* ACommand,
                                                                     const char* AAppId) {
  LibraryNeeded();
  return fhouse_arrest_send_command_t(AClient, ACommand, AAppId);
}

// ADict receives a property-list node with the result.
house_arrest_error_t TLibiMobileDeviceApi::house_arrest_get_result(house_arrest_client_t AClient,
                                                                   plist_t* ADict) {
  LibraryNeeded();
  return fhouse_arrest_get_result_t(AClient, ADict);
}

mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_client_free(mobilebackup2_client_t AClient) {
  LibraryNeeded();
  return fmobilebackup2_client_free_t(AClient);
}

// Takes a descriptor from lockdown_start_service; the client is released with
// mobilebackup2_client_free.
mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_client_new(idevice_t ADevice,
                                                                     lockdownd_service_descriptor_t AService,
                                                                     mobilebackup2_client_t* AClient) {
  LibraryNeeded();
  return fmobilebackup2_client_new_t(ADevice, AService, AClient);
}

mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_client_start_service(
    idevice_t ADevice, mobilebackup2_client_t* AClient, const char* ALabel) {
  LibraryNeeded();
  return fmobilebackup2_client_start_service_t(ADevice, AClient, ALabel);
}

// Receives both a property-list message in AMessage and a message name in ADlMessage.
mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_receive_message(mobilebackup2_client_t AClient,
                                                                          plist_t* AMessage,
                                                                          char** ADlMessage) {
  LibraryNeeded();
  return fmobilebackup2_receive_message_t(AClient, AMessage, ADlMessage);
}

// ABytes reports how many of the ALength bytes arrived.
mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_receive_raw(mobilebackup2_client_t AClient,
                                                                      char* AData, uint32_t ALength,
                                                                      uint32_t* ABytes) {
  LibraryNeeded();
  return fmobilebackup2_receive_raw_t(AClient, AData, ALength, ABytes);
}

mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_send_message(mobilebackup2_client_t AClient,
                                                                       const char* AMessage,
                                                                       plist_t AOptions) {
  LibraryNeeded();
  return fmobilebackup2_send_message_t(AClient, AMessage, AOptions);
}

// ABytes reports how many of the ALength bytes were sent.
mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_send_raw(mobilebackup2_client_t AClient,
                                                                   const char* AData, uint32_t ALength,
                                                                   uint32_t* ABytes) {
  LibraryNeeded();
  return fmobilebackup2_send_raw_t(AClient, AData, ALength, ABytes);
}

mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_send_request(mobilebackup2_client_t AClient,
                                                                       const char* ARequest,
                                                                       const char* ATargetIdentifier,
                                                                       const char* ASourceIdentifier,
                                                                       plist_t AOptions) {
  LibraryNeeded();
  return fmobilebackup2_send_request_t(AClient, ARequest, ATargetIdentifier, ASourceIdentifier, AOptions);
}

mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_send_status_response(mobilebackup2_client_t AClient,
                                                                               int AStatusCode,
                                                                               const char* AStatus1,
                                                                               plist_t AStatus2) {
  LibraryNeeded();
  return fmobilebackup2_send_status_response_t(AClient, AStatusCode, AStatus1, AStatus2);
}

// ACount is a char holding the number of entries in ALocalVersions; the answer arrives in
// ARemoteVersion.
mobilebackup2_error_t TLibiMobileDeviceApi::mobilebackup2_version_exchange(mobilebackup2_client_t AClient,
                                                                           double* ALocalVersions,
                                                                           char ACount,
                                                                           double* ARemoteVersion) {
  LibraryNeeded();
  return fmobilebackup2_version_exchange_t(AClient, ALocalVersions, ACount, ARemoteVersion);
}

// Takes a descriptor from lockdown_start_service; the client is released with
// syslog_relay_client_free.
syslog_relay_error_t TLibiMobileDeviceApi::syslog_relay_client_new(idevice_t ADevice,
                                                                   lockdownd_service_descriptor_t AService,
                                                                   syslog_relay_client_t* AClient) {
  LibraryNeeded();
  return fsyslog_relay_client_new_t(ADevice, AService, AClient);
}

syslog_relay_error_t TLibiMobileDeviceApi::syslog_relay_client_start_service(idevice_t ADevice,
                                                                             syslog_relay_client_t* AClient,
                                                                             const char* ALabel) {
  LibraryNeeded();
  return fsyslog_relay_client_start_service_t(ADevice, AClient, ALabel);
}

syslog_relay_error_t TLibiMobileDeviceApi::syslog_relay_client_free(syslog_relay_client_t AClient) {
  LibraryNeeded();
  return fsyslog_relay_client_free_t(AClient);
}

// ACallback and AUserData go straight to the library until syslog_relay_stop_capture.
syslog_relay_error_t TLibiMobileDeviceApi::syslog_relay_start_capture(syslog_relay_client_t AClient,
                                                                      syslog_relay_receive_cb_t ACallback,
                                                                      void* AUserData) {
  LibraryNeeded();
  return fsyslog_relay_start_capture_t(AClient, ACallback, AUserData);
}

syslog_relay_error_t TLibiMobileDeviceApi::syslog_relay_stop_capture(syslog_relay_client_t AClient) {
  LibraryNeeded();
  return fsyslog_relay_stop_capture_t(AClient);
}

// Takes a descriptor from lockdown_start_service; the client is released with
// screenshotr_client_free.
screenshotr_error_t TLibiMobileDeviceApi::screenshotr_client_new(idevice_t ADevice,
                                                                 lockdownd_service_descriptor_t AService,
                                                                 screenshotr_client_t* AClient) {
  LibraryNeeded();
  return fscreenshotr_client_new_t(ADevice, AService, AClient);
}

screenshotr_error_t TLibiMobileDeviceApi::screenshotr_client_start_service(idevice_t ADevice,
                                                                           screenshotr_client_t* AClient,
                                                                           const char* ALabel) {
  LibraryNeeded();
  return fscreenshotr_client_start_service_t(ADevice, AClient, ALabel);
}

screenshotr_error_t TLibiMobileDeviceApi::screenshotr_client_free(screenshotr_client_t AClient) {
  LibraryNeeded();
  return fscreenshotr_client_free_t(AClient);
}

// AImageData receives the image buffer and AImageSize its length in bytes.
screenshotr_error_t TLibiMobileDeviceApi::screenshotr_take_screenshot(screenshotr_client_t AClient,
                                                                      char** AImageData,
                                                                      uint64_t* AImageSize) {
  LibraryNeeded();
  return fscreenshotr_take_screenshot_t(AClient, AImageData, AImageSize);
}

// Takes a descriptor from lockdown_start_service; the client is released with
// sbservices_client_free.
sbservices_error_t TLibiMobileDeviceApi::sbservices_client_new(idevice_t ADevice,
                                                               lockdownd_service_descriptor_t AService,
                                                               sbservices_client_t* AClient) {
  LibraryNeeded();
  return fsbservices_client_new_t(ADevice, AService, AClient);
}

sbservices_error_t TLibiMobileDeviceApi::sbservices_client_start_service(idevice_t ADevice,
                                                                         sbservices_client_t* AClient,
                                                                         const char* ALabel) {
  LibraryNeeded();
  return fsbservices_client_start_service_t(ADevice, AClient, ALabel);
}

sbservices_error_t TLibiMobileDeviceApi::sbservices_client_free(sbservices_client_t AClient) {
  LibraryNeeded();
  return fsbservices_client_free_t(AClient);
}

// APngData receives the icon's PNG bytes for ABundleId and APngSize their count.
sbservices_error_t TLibiMobileDeviceApi::sbservices_get_icon_pngdata(sbservices_client_t AClient,
                                                                     const char* ABundleId, char** APngData,
                                                                     uint64_t* APngSize) {
  LibraryNeeded();
  return fsbservices_get_icon_pngdata_t(AClient, ABundleId, APngData, APngSize);
}
