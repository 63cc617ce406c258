/*
 * Declares the abstract interface through which the iOS device code reaches the device library,
 * and the class that binds it to the library file through a table of function pointers.
 * ILibiMobileDeviceApi groups the operations by device service. TLibiMobileDeviceApi inherits that
 * interface and TCustomDynamicLibrary, names a pointer type for each exported routine, and keeps
 * one pointer field per routine, each starting at nullptr until MapRoutines fills it. A typical
 * path goes from idevice_new to a lockdown client, then to a started service, then to that
 * service's client. Results come back as library-owned buffers that the caller returns through
 * free_mem, afc_dictionary_free or libplist.
 */
#pragma once
// The binding of the iOS device library, loaded at run time on the first call.
//
// ILibiMobileDeviceApi is what the iOS classes call: one operation per bound routine, with the
// library's arguments and results (handles as opaque pointers, property lists as libplist nodes,
// C strings in UTF-8). TLibiMobileDeviceApi implements it over the library; tests put in fakes
// that return any status at any step. The six lockdown routines ("lockdownd_...") are reached
// as "lockdown_...".
//
// Every routine of the table must be in the library: one that is missing makes the whole
// binding unusable (ERoutineNotFound), so a half-mapped library is never called. A library that
// was mapped stays loaded until the process ends, since its own threads may still run. The binding
// holds no state that changes after loading and is used from any thread without a lock; the
// first load happens on the thread that first needs it.
//
// The routine types are written out by hand; a test holds them against the installed headers,
// which this file includes for the library's own types only.

#include <libimobiledevice/afc.h>
#include <libimobiledevice/house_arrest.h>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>
#include <libimobiledevice/notification_proxy.h>
#include <libimobiledevice/sbservices.h>
#include <libimobiledevice/screenshotr.h>
#include <libimobiledevice/syslog_relay.h>
#include <plist/plist.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/CustomDynamicLibrary.h"

// The library file name the program asks for; the platform table maps it to the installed one.
inline constexpr const char* kLibiMobileDeviceLibraryName = "libimobiledevice-1.0.dll";

// Every virtual here is pure, so the class cannot be created, and each implementation (the library
// binding or a test fake) must supply all of them. The operations keep the library's own spelling,
// so a call reads like the routine it reaches. Each status comes back as that service's own error
// enum, and the caller tests it against the enum's success value; no exception carries a library
// failure.
class ILibiMobileDeviceApi {
 public:
  // Virtual so that deleting a binding or a fake through an ILibiMobileDeviceApi pointer runs the
  // derived destructor and, through it, the destructors of the derived class's other bases.
  virtual ~ILibiMobileDeviceApi() = default;

  // device
  virtual void idevice_set_debug_level(int ALevel) = 0;
  // On success *ADevice receives a new handle that the caller owns and ends with idevice_free once
  // the clients built on it are freed. A null AUdid asks the library for the first attached device
  // instead of a named one.
  virtual idevice_error_t idevice_new(idevice_t* ADevice, const char* AUdid) = 0;
  // AOptions holds the library's lookup flags, which can be combined, for example USB lookup
  // together with network lookup, to choose which connections may reach the device named by AUdid.
  virtual idevice_error_t idevice_new_with_options(idevice_t* ADevice, const char* AUdid,
                                                   enum idevice_options AOptions) = 0;
  // The handle is taken by value, so the caller's copy still holds the released address
  // afterwards; it must be cleared there to avoid a second free.
  virtual idevice_error_t idevice_free(idevice_t ADevice) = 0;
  // The callback is called from a thread the library runs, and AUserData is handed back to it as
  // given. The object behind AUserData must therefore outlive the subscription, and any state it
  // shares with the caller's threads needs its own guarding.
  virtual idevice_error_t idevice_event_subscribe(idevice_event_cb_t ACallback, void* AUserData) = 0;
  // Takes no callback or context, so it ends the single subscription made through
  // idevice_event_subscribe rather than a chosen one.
  virtual idevice_error_t idevice_event_unsubscribe() = 0;

  // lockdown
  virtual lockdownd_error_t lockdown_client_new_with_handshake(idevice_t ADevice, lockdownd_client_t* AClient,
                                                               const char* ALabel) = 0;
  // *ADeviceName receives a UTF-8 string allocated by the library; the caller copies it and then
  // hands the pointer to free_mem.
  virtual lockdownd_error_t lockdown_get_device_name(lockdownd_client_t AClient, char** ADeviceName) = 0;
  // AIdentifier names the service to start. On success *AService describes the started service
  // (its port and whether SSL is used) and is passed to one of the *_client_new operations below.
  // The descriptor is released afterwards with lockdown_service_descriptor_free.
  virtual lockdownd_error_t lockdown_start_service(lockdownd_client_t AClient, const char* AIdentifier,
                                                   lockdownd_service_descriptor_t* AService) = 0;
  // Works as lockdown_start_service, but lets lockdown use the host's escrow bag, so services that
  // need it can start while the device is locked. The descriptor it returns follows the same
  // rules.
  virtual lockdownd_error_t lockdown_start_service_with_escrow_bag(
      lockdownd_client_t AClient, const char* AIdentifier, lockdownd_service_descriptor_t* AService) = 0;
  // Ends the lockdown client only; the device handle it was made from stays open and is freed
  // separately with idevice_free.
  virtual lockdownd_error_t lockdown_client_free(lockdownd_client_t AClient) = 0;
  // A null ADomain reads the global domain, and a null AKey returns the whole domain as one
  // dictionary. *AValue is a libplist node whose type (string, integer, boolean, dictionary)
  // depends on the key; the caller owns it and frees it with plist_free.
  virtual lockdownd_error_t lockdown_get_value(lockdownd_client_t AClient, const char* ADomain,
                                               const char* AKey, plist_t* AValue) = 0;

  // file access
  virtual afc_error_t afc_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                     afc_client_t* AClient) = 0;
  // File handles from afc_file_open are plain numbers tied to this client, since every file
  // operation takes both the client and the handle. Once the client is freed, those handles have
  // nothing left to be used with.
  virtual afc_error_t afc_client_free(afc_client_t AClient) = 0;
  // Fills *ADeviceInformation with a null-terminated array of alternating keys and values, which
  // PCharArrayToDictionary turns into a map. For example {"k1","v1","k2","v2",nullptr} gives two
  // entries. The array goes back through afc_dictionary_free, not free_mem.
  virtual afc_error_t afc_get_device_info(afc_client_t AClient, char*** ADeviceInformation) = 0;
  // Fills a null-terminated array of entry names without their directory part, which
  // PCharArrayToStringList copies. That helper stops at the first empty string, so
  // {"a","","b",nullptr} yields only "a". The array goes back through afc_dictionary_free.
  virtual afc_error_t afc_read_directory(afc_client_t AClient, const char* APath,
                                         char*** ADirectoryInformation) = 0;
  // Removes one file or an empty directory; a directory that still holds entries is refused with
  // an error status rather than emptied.
  virtual afc_error_t afc_remove_path(afc_client_t AClient, const char* APath) = 0;
  // Both paths are on the device; AFrom and ATo name the old and new location of the same entry.
  virtual afc_error_t afc_rename_path(afc_client_t AClient, const char* AFrom, const char* ATo) = 0;
  virtual afc_error_t afc_make_directory(afc_client_t AClient, const char* APath) = 0;
  // Like afc_get_device_info, but returns key/value pairs describing one path, such as its size
  // and type. PCharArrayToDictionary reads them: {"a","1","b","",nullptr} keeps b with an empty
  // value, while {"a","1","b",nullptr} drops the unpaired b.
  virtual afc_error_t afc_get_file_info(afc_client_t AClient, const char* APath,
                                        char*** AFileInformation) = 0;
  // AFileMode chooses among the library's read, write, append and read-write modes, some of which
  // create or truncate the file. *AHandle receives the number that every afc_file_* call on this
  // client takes and that afc_file_close ends.
  virtual afc_error_t afc_file_open(afc_client_t AClient, const char* AFilename, afc_file_mode_t AFileMode,
                                    uint64_t* AHandle) = 0;
  // Reads at most ALength bytes into AData, which must hold that many. *ABytesRead reports how
  // many actually arrived, which may be fewer, so the caller uses it instead of ALength. The
  // uint32_t length caps one call at 4294967295 bytes.
  virtual afc_error_t afc_file_read(afc_client_t AClient, uint64_t AHandle, char* AData, uint32_t ALength,
                                    uint32_t* ABytesRead) = 0;
  // *ABytesWritten reports the bytes the device accepted, which the caller compares with ALength.
  // Because the length is 32 bits, a larger buffer must be split; a 5 GiB buffer, for example,
  // takes at least two calls.
  virtual afc_error_t afc_file_write(afc_client_t AClient, uint64_t AHandle, const char* AData,
                                     uint32_t ALength, uint32_t* ABytesWritten) = 0;
  // Ends the handle from afc_file_open; the same number must not be used with any other afc_file_*
  // call after this.
  virtual afc_error_t afc_file_close(afc_client_t AClient, uint64_t AHandle) = 0;
  // AOperation takes the library's shared, exclusive or unlock values and applies them to the open
  // handle.
  virtual afc_error_t afc_file_lock(afc_client_t AClient, uint64_t AHandle, afc_lock_op_t AOperation) = 0;
  // AWhence takes SEEK_SET, SEEK_CUR or SEEK_END. AOffset is signed, so it can move backward:
  // offset -16 with SEEK_END places the position 16 bytes before the end of the file.
  virtual afc_error_t afc_file_seek(afc_client_t AClient, uint64_t AHandle, int64_t AOffset, int AWhence) = 0;
  // *APosition receives the current offset of the open handle, counted in bytes from the start of
  // the file.
  virtual afc_error_t afc_file_tell(afc_client_t AClient, uint64_t AHandle, uint64_t* APosition) = 0;
  // Sets the length of an already opened file to ANewSize bytes, cutting it shorter or making it
  // longer.
  virtual afc_error_t afc_file_truncate(afc_client_t AClient, uint64_t AHandle, uint64_t ANewSize) = 0;
  // Same as afc_file_truncate but addressed by path, so no handle needs to be open.
  virtual afc_error_t afc_truncate(afc_client_t AClient, const char* APath, uint64_t ANewSize) = 0;
  // Releases a whole array from afc_get_device_info, afc_read_directory or afc_get_file_info,
  // strings included. Entries must be copied out first, for example with the PCharArray helpers,
  // because the pointers inside become invalid with it.
  virtual afc_error_t afc_dictionary_free(char** ADictionary) = 0;
  // Turns a house_arrest client, after a successful vend command and result, into an AFC client on
  // the app's container. The house_arrest client must stay open until this AFC client is freed.
  virtual afc_error_t afc_client_new_from_house_arrest_client(house_arrest_client_t AClient,
                                                              afc_client_t* AAfcClient) = 0;

  // notification proxy
  virtual np_error_t np_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                   np_client_t* AClient) = 0;
  // Ends the notification client; any callback set with np_set_notify_callback stops being a
  // reason to keep AUserData alive only after this returns.
  virtual np_error_t np_client_free(np_client_t AClient) = 0;
  // Sends one named notification from the host to the device; it does not register the name for
  // observing.
  virtual np_error_t np_post_notification(np_client_t AClient, const char* ANotification) = 0;
  // The callback runs on a library thread each time an observed notification arrives, with
  // AUserData handed back. Shared state touched there needs its own guarding.
  virtual np_error_t np_set_notify_callback(np_client_t AClient, np_notify_cb_t ANotifyCallback,
                                            void* AUserData) = 0;
  // Registers one name to observe; matching notifications reach the callback set with
  // np_set_notify_callback.
  virtual np_error_t np_observe_notification(np_client_t AClient, const char* ANotification) = 0;
  // ANotificationSpec is a null-terminated array of names; for example {nameA, nameB, nullptr}
  // registers two names in one request.
  virtual np_error_t np_observe_notifications(np_client_t AClient, const char** ANotificationSpec) = 0;

  // installation proxy
  virtual instproxy_error_t instproxy_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                                 instproxy_client_t* AClient) = 0;
  // AClientOptions may be null or a dictionary from instproxy_client_options_new. *AResult
  // receives an array of app dictionaries, which the caller owns and frees with plist_free.
  virtual instproxy_error_t instproxy_browse(instproxy_client_t AClient, plist_t AClientOptions,
                                             plist_t* AResult) = 0;
  // Frees the client only; option dictionaries and results obtained through it stay with the
  // caller and keep their own release routines.
  virtual instproxy_error_t instproxy_client_free(instproxy_client_t AClient) = 0;
  // Starts the installation service through lockdown and creates its client in one call, with
  // ALabel naming the caller to lockdown. instproxy_client_new instead takes a descriptor that
  // lockdown_start_service already produced.
  virtual instproxy_error_t instproxy_client_start_service(idevice_t ADevice, instproxy_client_t* AClient,
                                                           const char* ALabel) = 0;
  // Delivers the app list in pieces to AStatusCallback, together with AUserData;
  // instproxy_status_get_current_list reads each piece from the status it is given.
  virtual instproxy_error_t instproxy_browse_with_callback(instproxy_client_t AClient, plist_t AClientOptions,
                                                           instproxy_status_cb_t AStatusCallback,
                                                           void* AUserData) = 0;
  // AAppIds is a null-terminated array of bundle identifiers. *AResult is a dictionary keyed by
  // identifier, owned by the caller and freed with plist_free.
  virtual instproxy_error_t instproxy_lookup(instproxy_client_t AClient, const char** AAppIds,
                                             plist_t AClientOptions, plist_t* AResult) = 0;
  // APkgPath is a path on the device, such as a file placed there through AFC, not a host path.
  // Progress reaches AStatusCallback with AUserData; with a null callback the call waits until the
  // operation ends.
  virtual instproxy_error_t instproxy_install(instproxy_client_t AClient, const char* APkgPath,
                                              plist_t AClientOptions, instproxy_status_cb_t AStatusCallback,
                                              void* AUserData) = 0;
  // Follows the rules of instproxy_install, including the device-side path and the blocking
  // behaviour with a null callback, but replaces an app that is already installed.
  virtual instproxy_error_t instproxy_upgrade(instproxy_client_t AClient, const char* APkgPath,
                                              plist_t AClientOptions, instproxy_status_cb_t AStatusCallback,
                                              void* AUserData) = 0;
  // AAppId is the bundle identifier of the app to remove; the callback and AUserData follow the
  // rules of instproxy_install.
  virtual instproxy_error_t instproxy_uninstall(instproxy_client_t AClient, const char* AAppId,
                                                plist_t AClientOptions, instproxy_status_cb_t AStatusCallback,
                                                void* AUserData) = 0;
  // *AResult receives a dictionary of the archived apps, which the caller frees with plist_free.
  virtual instproxy_error_t instproxy_lookup_archives(instproxy_client_t AClient, plist_t AClientOptions,
                                                      plist_t* AResult) = 0;
  // Archives the app named by AAppId on the device; progress and completion follow the callback
  // rules of instproxy_install.
  virtual instproxy_error_t instproxy_archive(instproxy_client_t AClient, const char* AAppId,
                                              plist_t AClientOptions, instproxy_status_cb_t AStatusCallback,
                                              void* AUserData) = 0;
  // Restores the app named by AAppId from its archive on the device, with the same callback rules.
  virtual instproxy_error_t instproxy_restore(instproxy_client_t AClient, const char* AAppId,
                                              plist_t AClientOptions, instproxy_status_cb_t AStatusCallback,
                                              void* AUserData) = 0;
  // Deletes the archive kept for AAppId; the app itself, if installed, is not part of this
  // request.
  virtual instproxy_error_t instproxy_remove_archive(instproxy_client_t AClient, const char* AAppId,
                                                     plist_t AClientOptions,
                                                     instproxy_status_cb_t AStatusCallback,
                                                     void* AUserData) = 0;
  // ACapabilities is a null-terminated array of capability names. *AResult says whether the device
  // matches them and is freed with plist_free.
  virtual instproxy_error_t instproxy_check_capabilities_match(instproxy_client_t AClient,
                                                               const char** ACapabilities,
                                                               plist_t AClientOptions, plist_t* AResult) = 0;
  // Reads the command name from a status dictionary handed to a callback; *AName is a library
  // string returned through free_mem.
  virtual void instproxy_command_get_name(plist_t ACommand, char** AName) = 0;
  // Reads the status name, such as a progress step or completion, from a callback's status
  // dictionary; *AName goes back through free_mem.
  virtual void instproxy_status_get_name(plist_t AStatus, char** AName) = 0;
  // Reads the error name, description and numeric code from a callback's status dictionary; the
  // returned status tells whether an error was present. Both strings are released with free_mem.
  virtual instproxy_error_t instproxy_status_get_error(plist_t AStatus, char** AName, char** ADescription,
                                                       uint64_t* ACode) = 0;
  // Reads one piece of a browse result. ATotal is the full count, ACurrentIndex the position of
  // this piece's first entry, and ACurrentAmount its size; total 25, index 20, amount 5 marks the
  // last five of 25 apps. *AList holds the piece.
  virtual void instproxy_status_get_current_list(plist_t AStatus, uint64_t* ATotal, uint64_t* ACurrentIndex,
                                                 uint64_t* ACurrentAmount, plist_t* AList) = 0;
  // *APercent receives the progress of the running operation as a value from 0 to 100.
  virtual void instproxy_status_get_percent_complete(plist_t AStatus, int* APercent) = 0;
  // Returns an empty options dictionary for the AClientOptions parameters above; it is ended with
  // instproxy_client_options_free.
  virtual plist_t instproxy_client_options_new() = 0;
  // The library reads the variable arguments as key, value, key, value, ... up to a terminating
  // nullptr. For example, one key, its value, then nullptr adds one entry; leaving out the nullptr
  // makes the routine read past the arguments given.
  virtual void instproxy_client_options_add(plist_t AClientOptions, ...) = 0;
  // Takes attribute names up to a terminating nullptr; browse and lookup results then carry only
  // those attributes for each app.
  virtual void instproxy_client_options_set_return_attributes(plist_t AClientOptions, ...) = 0;
  // Frees a dictionary from instproxy_client_options_new once no call still needs it; the calls
  // that took it as AClientOptions do not release it.
  virtual void instproxy_client_options_free(plist_t AClientOptions) = 0;
  // *APath receives the installed bundle's path on the device, allocated by the library and
  // returned through free_mem.
  virtual instproxy_error_t instproxy_client_get_path_for_bundle_identifier(instproxy_client_t AClient,
                                                                            const char* ABundleId,
                                                                            char** APath) = 0;

  // app containers
  virtual house_arrest_error_t house_arrest_client_new(idevice_t ADevice,
                                                       lockdownd_service_descriptor_t AService,
                                                       house_arrest_client_t* AClient) = 0;
  // Must stay open while an AFC client made from it with afc_client_new_from_house_arrest_client
  // is in use, and be freed only after that AFC client.
  virtual house_arrest_error_t house_arrest_client_free(house_arrest_client_t AClient) = 0;
  // Starts the container service through lockdown and creates its client in one step, with ALabel
  // naming the caller to lockdown.
  virtual house_arrest_error_t house_arrest_client_start_service(idevice_t ADevice,
                                                                 house_arrest_client_t* AClient,
                                                                 const char* ALabel) = 0;
  // Sends a complete request dictionary built by the caller; house_arrest_send_command builds the
  // same kind of request from a command and an app identifier.
  virtual house_arrest_error_t house_arrest_send_request(house_arrest_client_t AClient, plist_t ADict) = 0;
  // ACommand names what to open, the app's whole container or only its documents, and AAppId the
  // app. The answer must be read with house_arrest_get_result before the connection is handed to
  // AFC.
  virtual house_arrest_error_t house_arrest_send_command(house_arrest_client_t AClient, const char* ACommand,
                                                         const char* AAppId) = 0;
  // *ADict holds the device's reply, with a status or an error entry that the caller checks; the
  // caller frees it with plist_free.
  virtual house_arrest_error_t house_arrest_get_result(house_arrest_client_t AClient, plist_t* ADict) = 0;

  // backup
  virtual mobilebackup2_error_t mobilebackup2_client_free(mobilebackup2_client_t AClient) = 0;
  // Builds the backup client from a descriptor of the started backup service;
  // mobilebackup2_version_exchange comes next, before other requests.
  virtual mobilebackup2_error_t mobilebackup2_client_new(idevice_t ADevice,
                                                         lockdownd_service_descriptor_t AService,
                                                         mobilebackup2_client_t* AClient) = 0;
  // Starts the backup service through lockdown and creates its client in one call, with ALabel
  // naming the caller.
  virtual mobilebackup2_error_t mobilebackup2_client_start_service(idevice_t ADevice,
                                                                   mobilebackup2_client_t* AClient,
                                                                   const char* ALabel) = 0;
  // *AMessage receives the next message as a plist, and *ADlMessage the name of the device-link
  // message it carries. The caller owns both: the plist goes to plist_free, the name to free_mem.
  virtual mobilebackup2_error_t mobilebackup2_receive_message(mobilebackup2_client_t AClient,
                                                              plist_t* AMessage, char** ADlMessage) = 0;
  // Reads raw bytes, such as file contents following a message, into AData. *ABytes reports how
  // many arrived, which may be fewer than ALength.
  virtual mobilebackup2_error_t mobilebackup2_receive_raw(mobilebackup2_client_t AClient, char* AData,
                                                          uint32_t ALength, uint32_t* ABytes) = 0;
  // Sends a message named by AMessage, or the AOptions dictionary, to the device; AOptions is not
  // released by the call.
  virtual mobilebackup2_error_t mobilebackup2_send_message(mobilebackup2_client_t AClient,
                                                           const char* AMessage, plist_t AOptions) = 0;
  // Writes ALength raw bytes from AData; *ABytes reports how many were sent and is compared with
  // ALength by the caller.
  virtual mobilebackup2_error_t mobilebackup2_send_raw(mobilebackup2_client_t AClient, const char* AData,
                                                       uint32_t ALength, uint32_t* ABytes) = 0;
  // ARequest names the backup operation, ATargetIdentifier the device and ASourceIdentifier the
  // device whose backup is used. The two identifiers differ when restoring one device from
  // another's backup. AOptions may be null.
  virtual mobilebackup2_error_t mobilebackup2_send_request(mobilebackup2_client_t AClient,
                                                           const char* ARequest,
                                                           const char* ATargetIdentifier,
                                                           const char* ASourceIdentifier,
                                                           plist_t AOptions) = 0;
  // Answers a device request: AStatusCode is the numeric result, where 0 reports success, AStatus1
  // optional text and AStatus2 an optional plist.
  virtual mobilebackup2_error_t mobilebackup2_send_status_response(mobilebackup2_client_t AClient,
                                                                   int AStatusCode, const char* AStatus1,
                                                                   plist_t AStatus2) = 0;
  // ALocalVersions points to ACount protocol versions the host supports, for example {2.0, 2.1}
  // with ACount 2. *ARemoteVersion receives the version the device chose. ACount is a char, so it
  // holds at least up to 127.
  virtual mobilebackup2_error_t mobilebackup2_version_exchange(mobilebackup2_client_t AClient,
                                                               double* ALocalVersions, char ACount,
                                                               double* ARemoteVersion) = 0;

  // system log relay
  virtual syslog_relay_error_t syslog_relay_client_new(idevice_t ADevice,
                                                       lockdownd_service_descriptor_t AService,
                                                       syslog_relay_client_t* AClient) = 0;
  // Starts the log relay service through lockdown and creates its client in one call, with ALabel
  // naming the caller.
  virtual syslog_relay_error_t syslog_relay_client_start_service(idevice_t ADevice,
                                                                 syslog_relay_client_t* AClient,
                                                                 const char* ALabel) = 0;
  // Frees the log relay client; the capture begun with syslog_relay_start_capture is ended before
  // this with syslog_relay_stop_capture.
  virtual syslog_relay_error_t syslog_relay_client_free(syslog_relay_client_t AClient) = 0;
  // The callback receives the log one character per call, on a thread the library runs, with
  // AUserData handed back. Lines must be assembled by the callback, and shared state needs its own
  // guarding.
  virtual syslog_relay_error_t syslog_relay_start_capture(syslog_relay_client_t AClient,
                                                          syslog_relay_receive_cb_t ACallback,
                                                          void* AUserData) = 0;
  // Ends the capture that syslog_relay_start_capture began on this client; the client itself stays
  // open until syslog_relay_client_free.
  virtual syslog_relay_error_t syslog_relay_stop_capture(syslog_relay_client_t AClient) = 0;

  // screenshots
  virtual screenshotr_error_t screenshotr_client_new(idevice_t ADevice,
                                                     lockdownd_service_descriptor_t AService,
                                                     screenshotr_client_t* AClient) = 0;
  // Starts the screenshot service through lockdown and creates its client in one call, with ALabel
  // naming the caller.
  virtual screenshotr_error_t screenshotr_client_start_service(idevice_t ADevice,
                                                               screenshotr_client_t* AClient,
                                                               const char* ALabel) = 0;
  // Frees the screenshot client; image buffers already returned stay with the caller and are
  // released with free_mem.
  virtual screenshotr_error_t screenshotr_client_free(screenshotr_client_t AClient) = 0;
  // *AImageData receives *AImageSize bytes of encoded image data, released with free_mem. The
  // bytes are not a C string, so the size must be used instead of a terminator.
  virtual screenshotr_error_t screenshotr_take_screenshot(screenshotr_client_t AClient, char** AImageData,
                                                          uint64_t* AImageSize) = 0;

  // springboard
  virtual sbservices_error_t sbservices_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                                   sbservices_client_t* AClient) = 0;
  // Starts the springboard service through lockdown and creates its client in one call, with
  // ALabel naming the caller.
  virtual sbservices_error_t sbservices_client_start_service(idevice_t ADevice, sbservices_client_t* AClient,
                                                             const char* ALabel) = 0;
  // Frees the springboard client; icon buffers returned earlier stay valid and are still released
  // with free_mem.
  virtual sbservices_error_t sbservices_client_free(sbservices_client_t AClient) = 0;
  // ABundleId names the app. *APngData receives *APngSize bytes of PNG data, released with
  // free_mem; as binary data it is read by size, not up to a null byte.
  virtual sbservices_error_t sbservices_get_icon_pngdata(sbservices_client_t AClient, const char* ABundleId,
                                                         char** APngData, uint64_t* APngSize) = 0;
  // Releases a lockdown service descriptor. Not every library build exports the routine; where
  // it is missing the descriptor is left alone.
  virtual void lockdown_service_descriptor_free(lockdownd_service_descriptor_t AService) = 0;

  // Hands back a buffer that the library allocated for the caller (image data, texts); nullptr
  // is allowed.
  virtual void free_mem(void* APointer) = 0;

  // Clears AList and adds the C strings of a null-terminated array, in order, up to the first
  // null entry or the first empty string. A null array gives an empty list.
  static void PCharArrayToStringList(char** AArray, std::vector<std::string>& AList);
  // Adds the array's entries as key, value, key, value, ... to ADict, in pairs up to the null
  // that ends the array, so an empty value keeps its key and the pairs after it. An unpaired
  // last key is dropped; a key that comes twice keeps its last value. A null array adds nothing.
  static void PCharArrayToDictionary(char** AArray, std::map<std::string, std::string>& ADict);
};

// Gets the loading of the library file from TCustomDynamicLibrary and its operations from
// ILibiMobileDeviceApi. The aliases below keep the library's own lockdownd_ spelling, so each
// pointer field has the exact signature of the export it holds, while the operations use the
// lockdown_ names.
class TLibiMobileDeviceApi : public TCustomDynamicLibrary, public ILibiMobileDeviceApi {
 public:
  using Tidevice_set_debug_level = void (*)(int);
  using Tidevice_new = idevice_error_t (*)(idevice_t*, const char*);
  using Tidevice_new_with_options = idevice_error_t (*)(idevice_t*, const char*, enum idevice_options);
  using Tidevice_free = idevice_error_t (*)(idevice_t);
  using Tidevice_event_subscribe = idevice_error_t (*)(idevice_event_cb_t, void*);
  using Tidevice_event_unsubscribe = idevice_error_t (*)();
  using Tlockdownd_client_new_with_handshake = lockdownd_error_t (*)(idevice_t, lockdownd_client_t*,
                                                                     const char*);
  using Tlockdownd_get_device_name = lockdownd_error_t (*)(lockdownd_client_t, char**);
  using Tlockdownd_start_service = lockdownd_error_t (*)(lockdownd_client_t, const char*,
                                                         lockdownd_service_descriptor_t*);
  using Tlockdownd_start_service_with_escrow_bag = lockdownd_error_t (*)(lockdownd_client_t, const char*,
                                                                         lockdownd_service_descriptor_t*);
  using Tlockdownd_client_free = lockdownd_error_t (*)(lockdownd_client_t);
  using Tlockdownd_get_value = lockdownd_error_t (*)(lockdownd_client_t, const char*, const char*, plist_t*);
  using Tafc_client_new = afc_error_t (*)(idevice_t, lockdownd_service_descriptor_t, afc_client_t*);
  using Tafc_client_free = afc_error_t (*)(afc_client_t);
  using Tafc_get_device_info = afc_error_t (*)(afc_client_t, char***);
  using Tafc_read_directory = afc_error_t (*)(afc_client_t, const char*, char***);
  using Tafc_remove_path = afc_error_t (*)(afc_client_t, const char*);
  using Tafc_rename_path = afc_error_t (*)(afc_client_t, const char*, const char*);
  using Tafc_make_directory = afc_error_t (*)(afc_client_t, const char*);
  using Tafc_get_file_info = afc_error_t (*)(afc_client_t, const char*, char***);
  using Tafc_file_open = afc_error_t (*)(afc_client_t, const char*, afc_file_mode_t, uint64_t*);
  using Tafc_file_read = afc_error_t (*)(afc_client_t, uint64_t, char*, uint32_t, uint32_t*);
  using Tafc_file_write = afc_error_t (*)(afc_client_t, uint64_t, const char*, uint32_t, uint32_t*);
  using Tafc_file_close = afc_error_t (*)(afc_client_t, uint64_t);
  using Tafc_file_lock = afc_error_t (*)(afc_client_t, uint64_t, afc_lock_op_t);
  using Tafc_file_seek = afc_error_t (*)(afc_client_t, uint64_t, int64_t, int);
  using Tafc_file_tell = afc_error_t (*)(afc_client_t, uint64_t, uint64_t*);
  using Tafc_file_truncate = afc_error_t (*)(afc_client_t, uint64_t, uint64_t);
  using Tafc_truncate = afc_error_t (*)(afc_client_t, const char*, uint64_t);
  using Tafc_dictionary_free = afc_error_t (*)(char**);
  using Tafc_client_new_from_house_arrest_client = afc_error_t (*)(house_arrest_client_t, afc_client_t*);
  using Tnp_client_new = np_error_t (*)(idevice_t, lockdownd_service_descriptor_t, np_client_t*);
  using Tnp_client_free = np_error_t (*)(np_client_t);
  using Tnp_post_notification = np_error_t (*)(np_client_t, const char*);
  using Tnp_set_notify_callback = np_error_t (*)(np_client_t, np_notify_cb_t, void*);
  using Tnp_observe_notification = np_error_t (*)(np_client_t, const char*);
  using Tnp_observe_notifications = np_error_t (*)(np_client_t, const char**);
  using Tinstproxy_client_new = instproxy_error_t (*)(idevice_t, lockdownd_service_descriptor_t,
                                                      instproxy_client_t*);
  using Tinstproxy_browse = instproxy_error_t (*)(instproxy_client_t, plist_t, plist_t*);
  using Tinstproxy_client_free = instproxy_error_t (*)(instproxy_client_t);
  using Tinstproxy_client_start_service = instproxy_error_t (*)(idevice_t, instproxy_client_t*, const char*);
  using Tinstproxy_browse_with_callback = instproxy_error_t (*)(instproxy_client_t, plist_t,
                                                                instproxy_status_cb_t, void*);
  using Tinstproxy_lookup = instproxy_error_t (*)(instproxy_client_t, const char**, plist_t, plist_t*);
  using Tinstproxy_install = instproxy_error_t (*)(instproxy_client_t, const char*, plist_t,
                                                   instproxy_status_cb_t, void*);
  using Tinstproxy_upgrade = instproxy_error_t (*)(instproxy_client_t, const char*, plist_t,
                                                   instproxy_status_cb_t, void*);
  using Tinstproxy_uninstall = instproxy_error_t (*)(instproxy_client_t, const char*, plist_t,
                                                     instproxy_status_cb_t, void*);
  using Tinstproxy_lookup_archives = instproxy_error_t (*)(instproxy_client_t, plist_t, plist_t*);
  using Tinstproxy_archive = instproxy_error_t (*)(instproxy_client_t, const char*, plist_t,
                                                   instproxy_status_cb_t, void*);
  using Tinstproxy_restore = instproxy_error_t (*)(instproxy_client_t, const char*, plist_t,
                                                   instproxy_status_cb_t, void*);
  using Tinstproxy_remove_archive = instproxy_error_t (*)(instproxy_client_t, const char*, plist_t,
                                                          instproxy_status_cb_t, void*);
  using Tinstproxy_check_capabilities_match = instproxy_error_t (*)(instproxy_client_t, const char**, plist_t,
                                                                    plist_t*);
  using Tinstproxy_command_get_name = void (*)(plist_t, char**);
  using Tinstproxy_status_get_name = void (*)(plist_t, char**);
  using Tinstproxy_status_get_error = instproxy_error_t (*)(plist_t, char**, char**, uint64_t*);
  using Tinstproxy_status_get_current_list = void (*)(plist_t, uint64_t*, uint64_t*, uint64_t*, plist_t*);
  using Tinstproxy_status_get_percent_complete = void (*)(plist_t, int*);
  using Tinstproxy_client_options_new = plist_t (*)();
  using Tinstproxy_client_options_add = void (*)(plist_t, ...);
  using Tinstproxy_client_options_set_return_attributes = void (*)(plist_t, ...);
  using Tinstproxy_client_options_free = void (*)(plist_t);
  using Tinstproxy_client_get_path_for_bundle_identifier = instproxy_error_t (*)(instproxy_client_t,
                                                                                 const char*, char**);
  using Thouse_arrest_client_new = house_arrest_error_t (*)(idevice_t, lockdownd_service_descriptor_t,
                                                            house_arrest_client_t*);
  using Thouse_arrest_client_free = house_arrest_error_t (*)(house_arrest_client_t);
  using Thouse_arrest_client_start_service = house_arrest_error_t (*)(idevice_t, house_arrest_client_t*,
                                                                      const char*);
  using Thouse_arrest_send_request = house_arrest_error_t (*)(house_arrest_client_t, plist_t);
  using Thouse_arrest_send_command = house_arrest_error_t (*)(house_arrest_client_t, const char*,
                                                              const char*);
  using Thouse_arrest_get_result = house_arrest_error_t (*)(house_arrest_client_t, plist_t*);
  using Tmobilebackup2_client_free = mobilebackup2_error_t (*)(mobilebackup2_client_t);
  using Tmobilebackup2_client_new = mobilebackup2_error_t (*)(idevice_t, lockdownd_service_descriptor_t,
                                                              mobilebackup2_client_t*);
  using Tmobilebackup2_client_start_service = mobilebackup2_error_t (*)(idevice_t, mobilebackup2_client_t*,
                                                                        const char*);
  using Tmobilebackup2_receive_message = mobilebackup2_error_t (*)(mobilebackup2_client_t, plist_t*, char**);
  using Tmobilebackup2_receive_raw = mobilebackup2_error_t (*)(mobilebackup2_client_t, char*, uint32_t,
                                                               uint32_t*);
  using Tmobilebackup2_send_message = mobilebackup2_error_t (*)(mobilebackup2_client_t, const char*, plist_t);
  using Tmobilebackup2_send_raw = mobilebackup2_error_t (*)(mobilebackup2_client_t, const char*, uint32_t,
                                                            uint32_t*);
  using Tmobilebackup2_send_request = mobilebackup2_error_t (*)(mobilebackup2_client_t, const char*,
                                                                const char*, const char*, plist_t);
  using Tmobilebackup2_send_status_response = mobilebackup2_error_t (*)(mobilebackup2_client_t, int,
                                                                        const char*, plist_t);
  using Tmobilebackup2_version_exchange = mobilebackup2_error_t (*)(mobilebackup2_client_t, double*, char,
                                                                    double*);
  using Tsyslog_relay_client_new = syslog_relay_error_t (*)(idevice_t, lockdownd_service_descriptor_t,
                                                            syslog_relay_client_t*);
  using Tsyslog_relay_client_start_service = syslog_relay_error_t (*)(idevice_t, syslog_relay_client_t*,
                                                                      const char*);
  using Tsyslog_relay_client_free = syslog_relay_error_t (*)(syslog_relay_client_t);
  using Tsyslog_relay_start_capture = syslog_relay_error_t (*)(syslog_relay_client_t,
                                                               syslog_relay_receive_cb_t, void*);
  using Tsyslog_relay_stop_capture = syslog_relay_error_t (*)(syslog_relay_client_t);
  using Tscreenshotr_client_new = screenshotr_error_t (*)(idevice_t, lockdownd_service_descriptor_t,
                                                          screenshotr_client_t*);
  using Tscreenshotr_client_start_service = screenshotr_error_t (*)(idevice_t, screenshotr_client_t*,
                                                                    const char*);
  using Tscreenshotr_client_free = screenshotr_error_t (*)(screenshotr_client_t);
  using Tscreenshotr_take_screenshot = screenshotr_error_t (*)(screenshotr_client_t, char**, uint64_t*);
  using Tsbservices_client_new = sbservices_error_t (*)(idevice_t, lockdownd_service_descriptor_t,
                                                        sbservices_client_t*);
  using Tsbservices_client_start_service = sbservices_error_t (*)(idevice_t, sbservices_client_t*,
                                                                  const char*);
  using Tsbservices_client_free = sbservices_error_t (*)(sbservices_client_t);
  using Tsbservices_get_icon_pngdata = sbservices_error_t (*)(sbservices_client_t, const char*, char**,
                                                              uint64_t*);
  using Tlockdownd_service_descriptor_free = lockdownd_error_t (*)(lockdownd_service_descriptor_t);

  // explicit keeps a bare std::string from turning into a binding by implicit conversion. The file
  // name defaults to kLibiMobileDeviceLibraryName, so only tests or special builds need to pass
  // another one.
  explicit TLibiMobileDeviceApi(std::string ALibraryFilename = kLibiMobileDeviceLibraryName);
  // Marked override, so deleting the binding through an ILibiMobileDeviceApi pointer reaches this
  // destructor.
  ~TLibiMobileDeviceApi() override;

  // device
  void idevice_set_debug_level(int ALevel) override;
  idevice_error_t idevice_new(idevice_t* ADevice, const char* AUdid) override;
  idevice_error_t idevice_new_with_options(idevice_t* ADevice, const char* AUdid,
                                           enum idevice_options AOptions) override;
  idevice_error_t idevice_free(idevice_t ADevice) override;
  idevice_error_t idevice_event_subscribe(idevice_event_cb_t ACallback, void* AUserData) override;
  idevice_error_t idevice_event_unsubscribe() override;

  // lockdown
  lockdownd_error_t lockdown_client_new_with_handshake(idevice_t ADevice, lockdownd_client_t* AClient,
                                                       const char* ALabel) override;
  lockdownd_error_t lockdown_get_device_name(lockdownd_client_t AClient, char** ADeviceName) override;
  lockdownd_error_t lockdown_start_service(lockdownd_client_t AClient, const char* AIdentifier,
                                           lockdownd_service_descriptor_t* AService) override;
  lockdownd_error_t lockdown_start_service_with_escrow_bag(lockdownd_client_t AClient,
                                                           const char* AIdentifier,
                                                           lockdownd_service_descriptor_t* AService) override;
  lockdownd_error_t lockdown_client_free(lockdownd_client_t AClient) override;
  lockdownd_error_t lockdown_get_value(lockdownd_client_t AClient, const char* ADomain, const char* AKey,
                                       plist_t* AValue) override;

  // file access
  afc_error_t afc_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                             afc_client_t* AClient) override;
  afc_error_t afc_client_free(afc_client_t AClient) override;
  afc_error_t afc_get_device_info(afc_client_t AClient, char*** ADeviceInformation) override;
  afc_error_t afc_read_directory(afc_client_t AClient, const char* APath,
                                 char*** ADirectoryInformation) override;
  afc_error_t afc_remove_path(afc_client_t AClient, const char* APath) override;
  afc_error_t afc_rename_path(afc_client_t AClient, const char* AFrom, const char* ATo) override;
  afc_error_t afc_make_directory(afc_client_t AClient, const char* APath) override;
  afc_error_t afc_get_file_info(afc_client_t AClient, const char* APath, char*** AFileInformation) override;
  afc_error_t afc_file_open(afc_client_t AClient, const char* AFilename, afc_file_mode_t AFileMode,
                            uint64_t* AHandle) override;
  afc_error_t afc_file_read(afc_client_t AClient, uint64_t AHandle, char* AData, uint32_t ALength,
                            uint32_t* ABytesRead) override;
  afc_error_t afc_file_write(afc_client_t AClient, uint64_t AHandle, const char* AData, uint32_t ALength,
                             uint32_t* ABytesWritten) override;
  afc_error_t afc_file_close(afc_client_t AClient, uint64_t AHandle) override;
  afc_error_t afc_file_lock(afc_client_t AClient, uint64_t AHandle, afc_lock_op_t AOperation) override;
  afc_error_t afc_file_seek(afc_client_t AClient, uint64_t AHandle, int64_t AOffset, int AWhence) override;
  afc_error_t afc_file_tell(afc_client_t AClient, uint64_t AHandle, uint64_t* APosition) override;
  afc_error_t afc_file_truncate(afc_client_t AClient, uint64_t AHandle, uint64_t ANewSize) override;
  afc_error_t afc_truncate(afc_client_t AClient, const char* APath, uint64_t ANewSize) override;
  afc_error_t afc_dictionary_free(char** ADictionary) override;
  afc_error_t afc_client_new_from_house_arrest_client(house_arrest_client_t AClient,
                                                      afc_client_t* AAfcClient) override;

  // notification proxy
  np_error_t np_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                           np_client_t* AClient) override;
  np_error_t np_client_free(np_client_t AClient) override;
  np_error_t np_post_notification(np_client_t AClient, const char* ANotification) override;
  np_error_t np_set_notify_callback(np_client_t AClient, np_notify_cb_t ANotifyCallback,
                                    void* AUserData) override;
  np_error_t np_observe_notification(np_client_t AClient, const char* ANotification) override;
  np_error_t np_observe_notifications(np_client_t AClient, const char** ANotificationSpec) override;

  // installation proxy
  instproxy_error_t instproxy_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                         instproxy_client_t* AClient) override;
  instproxy_error_t instproxy_browse(instproxy_client_t AClient, plist_t AClientOptions,
                                     plist_t* AResult) override;
  instproxy_error_t instproxy_client_free(instproxy_client_t AClient) override;
  instproxy_error_t instproxy_client_start_service(idevice_t ADevice, instproxy_client_t* AClient,
                                                   const char* ALabel) override;
  instproxy_error_t instproxy_browse_with_callback(instproxy_client_t AClient, plist_t AClientOptions,
                                                   instproxy_status_cb_t AStatusCallback,
                                                   void* AUserData) override;
  instproxy_error_t instproxy_lookup(instproxy_client_t AClient, const char** AAppIds, plist_t AClientOptions,
                                     plist_t* AResult) override;
  instproxy_error_t instproxy_install(instproxy_client_t AClient, const char* APkgPath,
                                      plist_t AClientOptions, instproxy_status_cb_t AStatusCallback,
                                      void* AUserData) override;
  instproxy_error_t instproxy_upgrade(instproxy_client_t AClient, const char* APkgPath,
                                      plist_t AClientOptions, instproxy_status_cb_t AStatusCallback,
                                      void* AUserData) override;
  instproxy_error_t instproxy_uninstall(instproxy_client_t AClient, const char* AAppId,
                                        plist_t AClientOptions, instproxy_status_cb_t AStatusCallback,
                                        void* AUserData) override;
  instproxy_error_t instproxy_lookup_archives(instproxy_client_t AClient, plist_t AClientOptions,
                                              plist_t* AResult) override;
  instproxy_error_t instproxy_archive(instproxy_client_t AClient, const char* AAppId, plist_t AClientOptions,
                                      instproxy_status_cb_t AStatusCallback, void* AUserData) override;
  instproxy_error_t instproxy_restore(instproxy_client_t AClient, const char* AAppId, plist_t AClientOptions,
                                      instproxy_status_cb_t AStatusCallback, void* AUserData) override;
  instproxy_error_t instproxy_remove_archive(instproxy_client_t AClient, const char* AAppId,
                                             plist_t AClientOptions, instproxy_status_cb_t AStatusCallback,
                                             void* AUserData) override;
  instproxy_error_t instproxy_check_capabilities_match(instproxy_client_t AClient, const char** ACapabilities,
                                                       plist_t AClientOptions, plist_t* AResult) override;
  void instproxy_command_get_name(plist_t ACommand, char** AName) override;
  void instproxy_status_get_name(plist_t AStatus, char** AName) override;
  instproxy_error_t instproxy_status_get_error(plist_t AStatus, char** AName, char** ADescription,
                                               uint64_t* ACode) override;
  void instproxy_status_get_current_list(plist_t AStatus, uint64_t* ATotal, uint64_t* ACurrentIndex,
                                         uint64_t* ACurrentAmount, plist_t* AList) override;
  void instproxy_status_get_percent_complete(plist_t AStatus, int* APercent) override;
  plist_t instproxy_client_options_new() override;
  void instproxy_client_options_add(plist_t AClientOptions, ...) override;
  void instproxy_client_options_set_return_attributes(plist_t AClientOptions, ...) override;
  void instproxy_client_options_free(plist_t AClientOptions) override;
  instproxy_error_t instproxy_client_get_path_for_bundle_identifier(instproxy_client_t AClient,
                                                                    const char* ABundleId,
                                                                    char** APath) override;

  // app containers
  house_arrest_error_t house_arrest_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                               house_arrest_client_t* AClient) override;
  house_arrest_error_t house_arrest_client_free(house_arrest_client_t AClient) override;
  house_arrest_error_t house_arrest_client_start_service(idevice_t ADevice, house_arrest_client_t* AClient,
                                                         const char* ALabel) override;
  house_arrest_error_t house_arrest_send_request(house_arrest_client_t AClient, plist_t ADict) override;
  house_arrest_error_t house_arrest_send_command(house_arrest_client_t AClient, const char* ACommand,
                                                 const char* AAppId) override;
  house_arrest_error_t house_arrest_get_result(house_arrest_client_t AClient, plist_t* ADict) override;

  // backup
  mobilebackup2_error_t mobilebackup2_client_free(mobilebackup2_client_t AClient) override;
  mobilebackup2_error_t mobilebackup2_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                                 mobilebackup2_client_t* AClient) override;
  mobilebackup2_error_t mobilebackup2_client_start_service(idevice_t ADevice, mobilebackup2_client_t* AClient,
                                                           const char* ALabel) override;
  mobilebackup2_error_t mobilebackup2_receive_message(mobilebackup2_client_t AClient, plist_t* AMessage,
                                                      char** ADlMessage) override;
  mobilebackup2_error_t mobilebackup2_receive_raw(mobilebackup2_client_t AClient, char* AData,
                                                  uint32_t ALength, uint32_t* ABytes) override;
  mobilebackup2_error_t mobilebackup2_send_message(mobilebackup2_client_t AClient, const char* AMessage,
                                                   plist_t AOptions) override;
  mobilebackup2_error_t mobilebackup2_send_raw(mobilebackup2_client_t AClient, const char* AData,
                                               uint32_t ALength, uint32_t* ABytes) override;
  mobilebackup2_error_t mobilebackup2_send_request(mobilebackup2_client_t AClient, const char* ARequest,
                                                   const char* ATargetIdentifier,
                                                   const char* ASourceIdentifier, plist_t AOptions) override;
  mobilebackup2_error_t mobilebackup2_send_status_response(mobilebackup2_client_t AClient, int AStatusCode,
                                                           const char* AStatus1, plist_t AStatus2) override;
  mobilebackup2_error_t mobilebackup2_version_exchange(mobilebackup2_client_t AClient, double* ALocalVersions,
                                                       char ACount, double* ARemoteVersion) override;

  // system log relay
  syslog_relay_error_t syslog_relay_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                               syslog_relay_client_t* AClient) override;
  syslog_relay_error_t syslog_relay_client_start_service(idevice_t ADevice, syslog_relay_client_t* AClient,
                                                         const char* ALabel) override;
  syslog_relay_error_t syslog_relay_client_free(syslog_relay_client_t AClient) override;
  syslog_relay_error_t syslog_relay_start_capture(syslog_relay_client_t AClient,
                                                  syslog_relay_receive_cb_t ACallback,
                                                  void* AUserData) override;
  syslog_relay_error_t syslog_relay_stop_capture(syslog_relay_client_t AClient) override;

  // screenshots
  screenshotr_error_t screenshotr_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                             screenshotr_client_t* AClient) override;
  screenshotr_error_t screenshotr_client_start_service(idevice_t ADevice, screenshotr_client_t* AClient,
                                                       const char* ALabel) override;
  screenshotr_error_t screenshotr_client_free(screenshotr_client_t AClient) override;
  screenshotr_error_t screenshotr_take_screenshot(screenshotr_client_t AClient, char** AImageData,
                                                  uint64_t* AImageSize) override;

  // springboard
  sbservices_error_t sbservices_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                           sbservices_client_t* AClient) override;
  sbservices_error_t sbservices_client_start_service(idevice_t ADevice, sbservices_client_t* AClient,
                                                     const char* ALabel) override;
  sbservices_error_t sbservices_client_free(sbservices_client_t AClient) override;
  sbservices_error_t sbservices_get_icon_pngdata(sbservices_client_t AClient, const char* ABundleId,
                                                 char** APngData, uint64_t* APngSize) override;
  // The library's routine returns a lockdownd_error_t, as its alias shows, but this operation
  // returns void, so that status is not passed on to callers.
  void lockdown_service_descriptor_free(lockdownd_service_descriptor_t AService) override;
  // The library allocates with the C allocator.
  void free_mem(void* APointer) override;

  // Whether the library exports the descriptor release routine (known once loaded).
  bool CanFreeServiceDescriptors() const { return flockdown_service_descriptor_free_t != nullptr; }

 protected:
  // Overrides the mapping hook of TCustomDynamicLibrary and fills the pointer fields below from
  // the library's exports. Until it runs, every field stays nullptr and CanFreeServiceDescriptors
  // reports false.
  void MapRoutines() override;

 private:
  // One pointer per exported routine, each nullptr until MapRoutines fills it. The names add an f
  // prefix and a _t suffix to the operation name, while the types keep the library's export names.
  Tidevice_set_debug_level fidevice_set_debug_level_t = nullptr;
  Tidevice_new fidevice_new_t = nullptr;
  Tidevice_new_with_options fidevice_new_with_options_t = nullptr;
  Tidevice_free fidevice_free_t = nullptr;
  Tidevice_event_subscribe fidevice_event_subscribe_t = nullptr;
  Tidevice_event_unsubscribe fidevice_event_unsubscribe_t = nullptr;
  // Typed with the Tlockdownd_ aliases, so these fields hold the library's lockdownd_ exports
  // under the lockdown_ operation names.
  Tlockdownd_client_new_with_handshake flockdown_client_new_with_handshake_t = nullptr;
  Tlockdownd_get_device_name flockdown_get_device_name_t = nullptr;
  Tlockdownd_start_service flockdown_start_service_t = nullptr;
  Tlockdownd_start_service_with_escrow_bag flockdown_start_service_with_escrow_bag_t = nullptr;
  Tlockdownd_client_free flockdown_client_free_t = nullptr;
  Tlockdownd_get_value flockdown_get_value_t = nullptr;
  // AFC routines; every file routine takes both the client and a handle, so these pointers are
  // used together with one open client.
  Tafc_client_new fafc_client_new_t = nullptr;
  Tafc_client_free fafc_client_free_t = nullptr;
  Tafc_get_device_info fafc_get_device_info_t = nullptr;
  Tafc_read_directory fafc_read_directory_t = nullptr;
  Tafc_remove_path fafc_remove_path_t = nullptr;
  Tafc_rename_path fafc_rename_path_t = nullptr;
  Tafc_make_directory fafc_make_directory_t = nullptr;
  Tafc_get_file_info fafc_get_file_info_t = nullptr;
  Tafc_file_open fafc_file_open_t = nullptr;
  Tafc_file_read fafc_file_read_t = nullptr;
  Tafc_file_write fafc_file_write_t = nullptr;
  Tafc_file_close fafc_file_close_t = nullptr;
  Tafc_file_lock fafc_file_lock_t = nullptr;
  Tafc_file_seek fafc_file_seek_t = nullptr;
  Tafc_file_tell fafc_file_tell_t = nullptr;
  Tafc_file_truncate fafc_file_truncate_t = nullptr;
  Tafc_truncate fafc_truncate_t = nullptr;
  Tafc_dictionary_free fafc_dictionary_free_t = nullptr;
  Tafc_client_new_from_house_arrest_client fafc_client_new_from_house_arrest_client_t = nullptr;
  // Notification routines, including the one that installs a callback run on a library thread.
  Tnp_client_new fnp_client_new_t = nullptr;
  Tnp_client_free fnp_client_free_t = nullptr;
  Tnp_post_notification fnp_post_notification_t = nullptr;
  Tnp_set_notify_callback fnp_set_notify_callback_t = nullptr;
  Tnp_observe_notification fnp_observe_notification_t = nullptr;
  Tnp_observe_notifications fnp_observe_notifications_t = nullptr;
  // Installation routines; several take a status callback and AUserData, which the library passes
  // back on each report.
  Tinstproxy_client_new finstproxy_client_new_t = nullptr;
  Tinstproxy_browse finstproxy_browse_t = nullptr;
  Tinstproxy_client_free finstproxy_client_free_t = nullptr;
  Tinstproxy_client_start_service finstproxy_client_start_service_t = nullptr;
  Tinstproxy_browse_with_callback finstproxy_browse_with_callback_t = nullptr;
  Tinstproxy_lookup finstproxy_lookup_t = nullptr;
  Tinstproxy_install finstproxy_install_t = nullptr;
  Tinstproxy_upgrade finstproxy_upgrade_t = nullptr;
  Tinstproxy_uninstall finstproxy_uninstall_t = nullptr;
  Tinstproxy_lookup_archives finstproxy_lookup_archives_t = nullptr;
  Tinstproxy_archive finstproxy_archive_t = nullptr;
  Tinstproxy_restore finstproxy_restore_t = nullptr;
  Tinstproxy_remove_archive finstproxy_remove_archive_t = nullptr;
  Tinstproxy_check_capabilities_match finstproxy_check_capabilities_match_t = nullptr;
  Tinstproxy_command_get_name finstproxy_command_get_name_t = nullptr;
  Tinstproxy_status_get_name finstproxy_status_get_name_t = nullptr;
  Tinstproxy_status_get_error finstproxy_status_get_error_t = nullptr;
  Tinstproxy_status_get_current_list finstproxy_status_get_current_list_t = nullptr;
  Tinstproxy_status_get_percent_complete finstproxy_status_get_percent_complete_t = nullptr;
  Tinstproxy_client_options_new finstproxy_client_options_new_t = nullptr;
  // Points to a variadic routine, so calls through it must pass the key and value list ending in
  // nullptr that the routine reads.
  Tinstproxy_client_options_add finstproxy_client_options_add_t = nullptr;
  Tinstproxy_client_options_set_return_attributes finstproxy_client_options_set_return_attributes_t = nullptr;
  Tinstproxy_client_options_free finstproxy_client_options_free_t = nullptr;
  Tinstproxy_client_get_path_for_bundle_identifier finstproxy_client_get_path_for_bundle_identifier_t =
      nullptr;
  // Container routines; the AFC client made from a house_arrest client is created through
  // fafc_client_new_from_house_arrest_client_t above.
  Thouse_arrest_client_new fhouse_arrest_client_new_t = nullptr;
  Thouse_arrest_client_free fhouse_arrest_client_free_t = nullptr;
  Thouse_arrest_client_start_service fhouse_arrest_client_start_service_t = nullptr;
  Thouse_arrest_send_request fhouse_arrest_send_request_t = nullptr;
  Thouse_arrest_send_command fhouse_arrest_send_command_t = nullptr;
  Thouse_arrest_get_result fhouse_arrest_get_result_t = nullptr;
  // Backup routines: create the client, exchange versions, then send requests and move messages
  // and raw data.
  Tmobilebackup2_client_free fmobilebackup2_client_free_t = nullptr;
  Tmobilebackup2_client_new fmobilebackup2_client_new_t = nullptr;
  Tmobilebackup2_client_start_service fmobilebackup2_client_start_service_t = nullptr;
  Tmobilebackup2_receive_message fmobilebackup2_receive_message_t = nullptr;
  Tmobilebackup2_receive_raw fmobilebackup2_receive_raw_t = nullptr;
  Tmobilebackup2_send_message fmobilebackup2_send_message_t = nullptr;
  Tmobilebackup2_send_raw fmobilebackup2_send_raw_t = nullptr;
  Tmobilebackup2_send_request fmobilebackup2_send_request_t = nullptr;
  Tmobilebackup2_send_status_response fmobilebackup2_send_status_response_t = nullptr;
  Tmobilebackup2_version_exchange fmobilebackup2_version_exchange_t = nullptr;
  // Log relay routines; capture runs between the start and stop pointers here, with characters
  // delivered to the caller's callback.
  Tsyslog_relay_client_new fsyslog_relay_client_new_t = nullptr;
  Tsyslog_relay_client_start_service fsyslog_relay_client_start_service_t = nullptr;
  Tsyslog_relay_client_free fsyslog_relay_client_free_t = nullptr;
  Tsyslog_relay_start_capture fsyslog_relay_start_capture_t = nullptr;
  Tsyslog_relay_stop_capture fsyslog_relay_stop_capture_t = nullptr;
  // Screenshot routines; the image buffer returned through fscreenshotr_take_screenshot_t is
  // released through free_mem.
  Tscreenshotr_client_new fscreenshotr_client_new_t = nullptr;
  Tscreenshotr_client_start_service fscreenshotr_client_start_service_t = nullptr;
  Tscreenshotr_client_free fscreenshotr_client_free_t = nullptr;
  Tscreenshotr_take_screenshot fscreenshotr_take_screenshot_t = nullptr;
  // Springboard routines; only the icon routine returns data, as a PNG buffer and its size.
  Tsbservices_client_new fsbservices_client_new_t = nullptr;
  Tsbservices_client_start_service fsbservices_client_start_service_t = nullptr;
  Tsbservices_client_free fsbservices_client_free_t = nullptr;
  Tsbservices_get_icon_pngdata fsbservices_get_icon_pngdata_t = nullptr;
  // CanFreeServiceDescriptors reads exactly this field, so it reports false before loading and
  // also after loading a library that lacks the export.
  Tlockdownd_service_descriptor_free flockdown_service_descriptor_free_t = nullptr;  // optional
};
