/*
 * Implements the scripted fake of the device library. Each routine logs its call string and asks
 * NextStatus for a status, which is scripted under that exact string or under the routine name
 * alone. Most routines act only when that status is zero. Create and FreeHandle pair handed-out
 * handles through a live set, so tests can count leaks and bad frees, and NewArray with
 * afc_dictionary_free does the same for string arrays. The file routines work on a map from path
 * to entry, plus a map of open handles that each hold a path and a position, so a file must be
 * opened before it is read, written, sought, told or truncated. The backup routines drain the
 * queued messages and incoming bytes, and record what the client sends.
 */
#include "FakeiMobileDeviceApi.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

TFakeiMobileDeviceApi::TFakeiMobileDeviceApi() = default;

TFakeiMobileDeviceApi::~TFakeiMobileDeviceApi() {
  // Messages the client never asked for are the fake's to free.
  for (plist_t message : Backup2Messages)
    if (message) fPList.plist_free(message);
}

// Replaces any earlier script for the key and rewinds its position, so scripting again mid-test
// restarts from the first status.
void TFakeiMobileDeviceApi::Script(const std::string& AKey, std::vector<int> AStatuses) {
  fScripts[AKey] = std::move(AStatuses);
  fScriptPositions[AKey] = 0;
}

// Returns the next scripted status for a logged call; with no matching script, or an empty list,
// the answer is 0.
int TFakeiMobileDeviceApi::NextStatus(const std::string& ACall) {
  auto script = fScripts.find(ACall);
  // The exact call string wins over the routine name before the first space:
  // "lockdown_start_service X" first looks for a script under that string, then under
  // "lockdown_start_service". For a call with no space, find gives npos and substr gives the whole
  // string, so the fallback repeats the first lookup.
  if (script == fScripts.end()) script = fScripts.find(ACall.substr(0, ACall.find(' ')));
  if (script == fScripts.end() || script->second.empty()) return 0;
  // The position is kept under the key that matched, so all calls falling back to one routine-name
  // script advance a single shared counter, whatever their argument.
  std::size_t& position = fScriptPositions[script->first];
  // Clamping to the last index makes the last status repeat while the position keeps growing: with
  // {5, 0} the first call gets 5 and every later call gets 0.
  const int status = script->second[std::min(position, script->second.size() - 1)];
  ++position;
  return status;
}

int TFakeiMobileDeviceApi::CountOf(const std::string& ACall) const {
  // Counts exact matches only, so a bare routine name misses calls logged with an argument, and
  // "afc_file_open /a 0" differs from "afc_file_open /a 1".
  return static_cast<int>(std::count(fCalls.begin(), fCalls.end(), ACall));
}

// Each handle is the address of a fresh heap int that fHandleStore keeps until the fake is
// destroyed. Addresses therefore never repeat, even after a free, so a stale handle can never pass
// for a new one; fLive holds the outstanding ones.
void* TFakeiMobileDeviceApi::NewHandle() {
  fHandleStore.push_back(std::make_unique<int>(0));
  void* handle = fHandleStore.back().get();
  fLive.insert(handle);
  return handle;
}

int TFakeiMobileDeviceApi::FreeHandle(const std::string& ACall, void* AHandle) {
  // A handle absent from the live set, whether it was never handed out or was already freed,
  // counts as a bad free. The call is still logged and answered with its scripted status either
  // way.
  if (fLive.erase(AHandle) == 0) ++fBadFrees;
  return Call<int>(ACall);
}

char** TFakeiMobileDeviceApi::NewArray(const std::vector<std::string>& AItems) {
  // calloc zeroes the extra slot, so the array ends in the null pointer that afc_dictionary_free
  // walks to. An empty item list gives a one-slot array holding only that terminator.
  auto** array = static_cast<char**>(std::calloc(AItems.size() + 1, sizeof(char*)));
  for (std::size_t i = 0; i < AItems.size(); ++i) array[i] = strdup(AItems[i].c_str());
  // The array counts as open until afc_dictionary_free lowers the count again.
  ++fOpenArrays;
  return array;
}

void TFakeiMobileDeviceApi::AddFolder(const std::string& APath, std::vector<std::string> ANames,
                                      const std::string& AType) {
  TEntry entry;
  // The size and times are fixed values, so every folder reports the same information apart from
  // st_ifmt, which AType sets.
  entry.Info = {{"st_ifmt", AType},
                {"st_size", "96"},
                {"st_mtime", "1600000000000000000"},
                {"st_birthtime", "1500000000000000000"}};
  entry.Names = std::move(ANames);
  // Assigning replaces any entry already stored at the path, including a file and its content.
  fEntries[APath] = std::move(entry);
}

void TFakeiMobileDeviceApi::AddFile(const std::string& APath, std::string AContent,
                                    std::map<std::string, std::string> AExtraInfo) {
  TEntry entry;
  // st_size follows the content length, so a content of "hello" gives "5".
  entry.Info = {{"st_ifmt", "S_IFREG"},
                {"st_size", std::to_string(AContent.size())},
                {"st_mtime", "1600000000000000000"},
                {"st_birthtime", "1500000000000000000"}};
  // Extra keys are applied after the defaults, so they can override st_size or st_ifmt as well as
  // add new keys.
  for (auto& [key, value] : AExtraInfo) entry.Info[key] = value;
  entry.Content = std::move(AContent);
  fEntries[APath] = std::move(entry);
}

// Lookups are exact, so "/a/" and "/a" are different keys; the result is null when nothing is
// stored at the path.
TFakeiMobileDeviceApi::TEntry* TFakeiMobileDeviceApi::Entry(const std::string& APath) {
  const auto it = fEntries.find(APath);
  return it == fEntries.end() ? nullptr : &it->second;
}

void TFakeiMobileDeviceApi::lockdown_service_descriptor_free(lockdownd_service_descriptor_t AService) {
  // This routine returns nothing, so the scripted status is logged but dropped.
  FreeHandle("lockdown_service_descriptor_free", AService);
}

void TFakeiMobileDeviceApi::free_mem(void* APointer) {
  // Logged directly rather than through Call, so no script applies to this routine.
  fCalls.push_back("free_mem");
  // Counts every call, including one with a null pointer, which std::free ignores.
  ++fFreedBuffers;
  std::free(APointer);
}

// -- device and lockdown ------------------------------------------------------------------------

idevice_error_t TFakeiMobileDeviceApi::idevice_new(idevice_t* ADevice, const char* AUdid) {
  // The UDID is part of the call string, so a test can script the creation of one device apart
  // from the others.
  return static_cast<idevice_error_t>(Create(std::string("idevice_new ") + AUdid, ADevice));
}

idevice_error_t TFakeiMobileDeviceApi::idevice_free(idevice_t ADevice) {
  return static_cast<idevice_error_t>(FreeHandle("idevice_free", ADevice));
}

lockdownd_error_t TFakeiMobileDeviceApi::lockdown_client_new_with_handshake(idevice_t,
                                                                            lockdownd_client_t* AClient,
                                                                            const char* ALabel) {
  // The label is recorded before the status is known, so a failed handshake still appears in
  // Labels(); a null label is kept as an empty string.
  fLabels.emplace_back(ALabel ? ALabel : "");
  return static_cast<lockdownd_error_t>(Create("lockdown_client_new_with_handshake", AClient));
}

lockdownd_error_t TFakeiMobileDeviceApi::lockdown_start_service(lockdownd_client_t, const char* AIdentifier,
                                                                lockdownd_service_descriptor_t* AService) {
  // Scripting "lockdown_start_service <name>" fails one service while the others still get the
  // routine-wide status.
  return static_cast<lockdownd_error_t>(
      Create(std::string("lockdown_start_service ") + AIdentifier, AService));
}

lockdownd_error_t TFakeiMobileDeviceApi::lockdown_start_service_with_escrow_bag(
    lockdownd_client_t, const char* AIdentifier, lockdownd_service_descriptor_t* AService) {
  return static_cast<lockdownd_error_t>(
      Create(std::string("lockdown_start_service_with_escrow_bag ") + AIdentifier, AService));
}

lockdownd_error_t TFakeiMobileDeviceApi::lockdown_client_free(lockdownd_client_t AClient) {
  return static_cast<lockdownd_error_t>(FreeHandle("lockdown_client_free", AClient));
}

lockdownd_error_t TFakeiMobileDeviceApi::lockdown_get_value(lockdownd_client_t, const char* ADomain,
                                                            const char* AKey, plist_t* AValue) {
  // The call string gains only the parts that are present: with both null it is
  // "lockdown_get_value", and with a key alone it is "lockdown_get_value <key>".
  std::string call = "lockdown_get_value";
  if (ADomain) call += std::string(" ") + ADomain;
  if (AKey) call += std::string(" ") + AKey;
  const int status = Call<int>(call);
  // LockdownValueFor takes precedence over LockdownValues. With neither set, or on a nonzero
  // status, *AValue is left as the caller set it.
  if (status == 0 && LockdownValueFor)
    *AValue = LockdownValueFor(ADomain ? ADomain : "", AKey ? AKey : "");
  else if (status == 0 && LockdownValues)
    *AValue = LockdownValues();
  return static_cast<lockdownd_error_t>(status);
}

// -- file service -------------------------------------------------------------------------------

afc_error_t TFakeiMobileDeviceApi::afc_client_new(idevice_t, lockdownd_service_descriptor_t,
                                                  afc_client_t* AClient) {
  return static_cast<afc_error_t>(Create("afc_client_new", AClient));
}

afc_error_t TFakeiMobileDeviceApi::afc_client_free(afc_client_t AClient) {
  return static_cast<afc_error_t>(FreeHandle("afc_client_free", AClient));
}

afc_error_t TFakeiMobileDeviceApi::afc_get_device_info(afc_client_t, char*** ADeviceInformation) {
  const int status = Call<int>("afc_get_device_info");
  if (status != 0) return static_cast<afc_error_t>(status);
  std::vector<std::string> items;
  // DeviceInfo is flattened into alternating keys and values in key order, so {{"Model", "x"}}
  // gives "Model", "x", then the null terminator.
  for (const auto& [key, value] : DeviceInfo) {
    items.push_back(key);
    items.push_back(value);
  }
  *ADeviceInformation = NewArray(items);
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_read_directory(afc_client_t, const char* APath,
                                                      char*** ADirectoryInformation) {
  const std::string call = std::string("afc_read_directory ") + APath;
  const int status = Call<int>(call);
  if (status != 0) return static_cast<afc_error_t>(status);
  // Folder paths come with or without their trailing "/".
  std::string path = APath;
  TEntry* entry = Entry(path);
  // Retries without the trailing slash, but never for "/" itself, so the root folder must be added
  // under "/".
  if (!entry && path.size() > 1 && path.back() == '/') entry = Entry(path.substr(0, path.size() - 1));
  if (!entry) return AFC_E_OBJECT_NOT_FOUND;
  // Listings start with "." and "..", followed by the entry's names in their stored order.
  std::vector<std::string> items = {".", ".."};
  items.insert(items.end(), entry->Names.begin(), entry->Names.end());
  *ADirectoryInformation = NewArray(items);
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_remove_path(afc_client_t, const char* APath) {
  const int status = Call<int>(std::string("afc_remove_path ") + APath);
  // A scripted failure is returned before the tree is touched; on success a missing path becomes
  // AFC_E_OBJECT_NOT_FOUND. Only the exact key is erased, so entries stored under a removed
  // folder's path stay in the map.
  if (status == 0 && fEntries.erase(APath) == 0) return AFC_E_OBJECT_NOT_FOUND;
  return static_cast<afc_error_t>(status);
}

afc_error_t TFakeiMobileDeviceApi::afc_rename_path(afc_client_t, const char* AFrom, const char* ATo) {
  const int status = Call<int>(std::string("afc_rename_path ") + AFrom + " " + ATo);
  if (status != 0) return static_cast<afc_error_t>(status);
  // extract moves the node itself under its new key, keeping its info and content. Entries stored
  // under the old folder path are not renamed along with it.
  auto node = fEntries.extract(AFrom);
  if (node.empty()) return AFC_E_OBJECT_NOT_FOUND;
  node.key() = ATo;
  fEntries.insert(std::move(node));
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_make_directory(afc_client_t, const char* APath) {
  const int status = Call<int>(std::string("afc_make_directory ") + APath);
  // The new folder lists no names, and its name is not added to the parent folder's list.
  if (status == 0) AddFolder(APath, {});
  return static_cast<afc_error_t>(status);
}

afc_error_t TFakeiMobileDeviceApi::afc_get_file_info(afc_client_t, const char* APath,
                                                     char*** AFileInformation) {
  const std::string call = std::string("afc_get_file_info ") + APath;
  const int status = Call<int>(call);
  if (status != 0) return static_cast<afc_error_t>(status);
  std::string path = APath;
  TEntry* entry = Entry(path);
  // Same trailing-slash retry as afc_read_directory, so "/a/" finds an entry stored as "/a".
  if (!entry && path.size() > 1 && path.back() == '/') entry = Entry(path.substr(0, path.size() - 1));
  if (!entry) return AFC_E_OBJECT_NOT_FOUND;
  std::vector<std::string> items;
  // Info is flattened as key, value pairs in key order, so st_birthtime comes first and st_size
  // follows st_mtime.
  for (const auto& [key, value] : entry->Info) {
    items.push_back(key);
    items.push_back(value);
  }
  *AFileInformation = NewArray(items);
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_file_open(afc_client_t, const char* AFilename,
                                                 afc_file_mode_t AFileMode, uint64_t* AHandle) {
  // The mode number is part of the call string, so one path opened in one mode can be scripted to
  // fail on its own.
  const int status = Call<int>(std::string("afc_file_open ") + AFilename + " " + std::to_string(AFileMode));
  if (status != 0) return static_cast<afc_error_t>(status);
  TEntry* entry = Entry(AFilename);
  if (!entry) {
    // Only read-only opening needs an existing file; any other mode creates an empty file. An
    // existing file keeps its content, so opening it to write does not truncate it.
    if (AFileMode == AFC_FOPEN_RDONLY) return AFC_E_OBJECT_NOT_FOUND;
    AddFile(AFilename, std::string());
  }
  *AHandle = fNextFileHandle++;
  // Every open starts at position 0, whatever the mode.
  fOpenFiles[*AHandle] = TOpenFile{AFilename, 0};
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_file_read(afc_client_t, uint64_t AHandle, char* AData,
                                                 uint32_t ALength, uint32_t* ABytesRead) {
  *ABytesRead = 0;
  // *ABytesRead was zeroed above, so a scripted failure or an unknown handle reports 0 bytes.
  const int status = Call<int>("afc_file_read");
  if (status != 0) return static_cast<afc_error_t>(status);
  const auto file = fOpenFiles.find(AHandle);
  if (file == fOpenFiles.end()) return AFC_E_INVALID_ARG;
  const std::string& content = Entry(file->second.Path)->Content;
  // count is what lies past the position, clamped by ALength and then by MaxReadPerCall. With 10
  // bytes, position 4, ALength 100 and MaxReadPerCall 3, the read gives 3 bytes and leaves the
  // position at 7.
  uint64_t count = file->second.Position < content.size() ? content.size() - file->second.Position : 0;
  count = std::min<uint64_t>(count, ALength);
  if (MaxReadPerCall) count = std::min<uint64_t>(count, MaxReadPerCall);
  std::memcpy(AData, content.data() + file->second.Position, count);
  file->second.Position += count;
  *ABytesRead = static_cast<uint32_t>(count);
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_file_write(afc_client_t, uint64_t AHandle, const char* AData,
                                                  uint32_t ALength, uint32_t* ABytesWritten) {
  *ABytesWritten = 0;
  const int status = Call<int>("afc_file_write");
  if (status != 0) return static_cast<afc_error_t>(status);
  const auto file = fOpenFiles.find(AHandle);
  if (file == fOpenFiles.end()) return AFC_E_INVALID_ARG;
  std::string& content = Entry(file->second.Path)->Content;
  // Writing past the end first grows the content with zero bytes, leaving a zero-filled gap. With
  // size 3 and position 5, writing 2 bytes gives size 7 and zeros at offsets 3 and 4.
  if (content.size() < file->second.Position + ALength) content.resize(file->second.Position + ALength, '\0');
  content.replace(file->second.Position, ALength, AData, ALength);
  file->second.Position += ALength;
  *ABytesWritten = ALength;
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_file_close(afc_client_t, uint64_t AHandle) {
  const int status = Call<int>("afc_file_close");
  // The handle is dropped even when a failure status is scripted. An unknown or twice-closed
  // handle counts as a bad free, and the scripted status is still returned.
  if (fOpenFiles.erase(AHandle) == 0) ++fBadFrees;
  return static_cast<afc_error_t>(status);
}

afc_error_t TFakeiMobileDeviceApi::afc_file_seek(afc_client_t, uint64_t AHandle, int64_t AOffset,
                                                 int AWhence) {
  const int status = Call<int>("afc_file_seek " + std::to_string(AOffset) + " " + std::to_string(AWhence));
  if (status != 0) return static_cast<afc_error_t>(status);
  const auto file = fOpenFiles.find(AHandle);
  if (file == fOpenFiles.end()) return AFC_E_INVALID_ARG;
  const int64_t size = static_cast<int64_t>(Entry(file->second.Path)->Content.size());
  // AWhence 0 counts from the start, 1 from the current position and any other value from the end.
  // With size 10, position 4 and offset -2, whence 1 gives 2 and whence 2 gives 8.
  const int64_t base = AWhence == 0 ? 0 : AWhence == 1 ? static_cast<int64_t>(file->second.Position) : size;
  // Only a negative result is refused; a position past the end is allowed, and a later write fills
  // the gap.
  if (base + AOffset < 0) return AFC_E_INVALID_ARG;
  file->second.Position = static_cast<uint64_t>(base + AOffset);
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_file_tell(afc_client_t, uint64_t AHandle, uint64_t* APosition) {
  const int status = Call<int>("afc_file_tell");
  if (status != 0) return static_cast<afc_error_t>(status);
  const auto file = fOpenFiles.find(AHandle);
  if (file == fOpenFiles.end()) return AFC_E_INVALID_ARG;
  *APosition = file->second.Position;
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_file_truncate(afc_client_t, uint64_t AHandle, uint64_t ANewSize) {
  const int status = Call<int>("afc_file_truncate " + std::to_string(ANewSize));
  if (status != 0) return static_cast<afc_error_t>(status);
  const auto file = fOpenFiles.find(AHandle);
  if (file == fOpenFiles.end()) return AFC_E_INVALID_ARG;
  // Changes the size but not the position, and growing the file fills it with zero bytes.
  Entry(file->second.Path)->Content.resize(ANewSize, '\0');
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_dictionary_free(char** ADictionary) {
  // Logged directly with no script, so a non-null array is always freed with success.
  fCalls.push_back("afc_dictionary_free");
  if (!ADictionary) return AFC_E_INVALID_ARG;
  // Frees each string up to the null terminator that NewArray wrote, then frees the array itself.
  for (char** item = ADictionary; *item; ++item) std::free(*item);
  std::free(ADictionary);
  // Lowered for any non-null array, which OpenArrays reports back to the test.
  --fOpenArrays;
  return AFC_E_SUCCESS;
}

afc_error_t TFakeiMobileDeviceApi::afc_client_new_from_house_arrest_client(house_arrest_client_t,
                                                                           afc_client_t* AAfcClient) {
  return static_cast<afc_error_t>(Create("afc_client_new_from_house_arrest_client", AAfcClient));
}

// -- notifications ------------------------------------------------------------------------------

np_error_t TFakeiMobileDeviceApi::np_client_new(idevice_t, lockdownd_service_descriptor_t,
                                                np_client_t* AClient) {
  return static_cast<np_error_t>(Create("np_client_new", AClient));
}

np_error_t TFakeiMobileDeviceApi::np_client_free(np_client_t AClient) {
  // The hook runs before the handle is released, so a test can fire NotifyCallback while the
  // client still counts as live.
  if (OnNotificationClientFree) OnNotificationClientFree();
  return static_cast<np_error_t>(FreeHandle("np_client_free", AClient));
}

np_error_t TFakeiMobileDeviceApi::np_set_notify_callback(np_client_t, np_notify_cb_t ANotifyCallback,
                                                         void* AUserData) {
  const int status = Call<int>("np_set_notify_callback");
  if (status == 0) {
    // Kept only on success, so a scripted failure leaves any earlier callback and user data in
    // place.
    NotifyCallback = ANotifyCallback;
    NotifyUserData = AUserData;
  }
  return static_cast<np_error_t>(status);
}

np_error_t TFakeiMobileDeviceApi::np_observe_notification(np_client_t, const char* ANotification) {
  return static_cast<np_error_t>(Call<int>(std::string("np_observe_notification ") + ANotification));
}

// -- installation proxy, app containers ---------------------------------------------------------

instproxy_error_t TFakeiMobileDeviceApi::instproxy_client_free(instproxy_client_t AClient) {
  return static_cast<instproxy_error_t>(FreeHandle("instproxy_client_free", AClient));
}

instproxy_error_t TFakeiMobileDeviceApi::instproxy_client_start_service(idevice_t,
                                                                        instproxy_client_t* AClient,
                                                                        const char* ALabel) {
  fLabels.emplace_back(ALabel ? ALabel : "");
  return static_cast<instproxy_error_t>(Create("instproxy_client_start_service", AClient));
}

void TFakeiMobileDeviceApi::instproxy_client_options_add(plist_t, ...) {
  // The variadic options are not read; only the call is logged, and it has no status to return.
  Call<void>("instproxy_client_options_add");
}

void TFakeiMobileDeviceApi::instproxy_client_options_set_return_attributes(plist_t, ...) {
  Call<void>("instproxy_client_options_set_return_attributes");
}

house_arrest_error_t TFakeiMobileDeviceApi::house_arrest_client_new(idevice_t, lockdownd_service_descriptor_t,
                                                                    house_arrest_client_t* AClient) {
  return static_cast<house_arrest_error_t>(Create("house_arrest_client_new", AClient));
}

house_arrest_error_t TFakeiMobileDeviceApi::house_arrest_client_free(house_arrest_client_t AClient) {
  return static_cast<house_arrest_error_t>(FreeHandle("house_arrest_client_free", AClient));
}

house_arrest_error_t TFakeiMobileDeviceApi::house_arrest_send_command(house_arrest_client_t,
                                                                      const char* ACommand,
                                                                      const char* AAppId) {
  // Both the command and the app id are part of the call string, so a single app's command can be
  // scripted to fail.
  return static_cast<house_arrest_error_t>(
      Call<int>(std::string("house_arrest_send_command ") + ACommand + " " + AAppId));
}

house_arrest_error_t TFakeiMobileDeviceApi::house_arrest_get_result(house_arrest_client_t, plist_t* ADict) {
  const int status = Call<int>("house_arrest_get_result");
  // The node comes from HouseArrestResult only on success; otherwise *ADict is left as the caller
  // set it.
  if (status == 0 && HouseArrestResult) *ADict = HouseArrestResult();
  return static_cast<house_arrest_error_t>(status);
}

// -- system log, screenshots, springboard -------------------------------------------------------

syslog_relay_error_t TFakeiMobileDeviceApi::syslog_relay_client_start_service(idevice_t,
                                                                              syslog_relay_client_t* AClient,
                                                                              const char* ALabel) {
  fLabels.emplace_back(ALabel ? ALabel : "");
  return static_cast<syslog_relay_error_t>(Create("syslog_relay_client_start_service", AClient));
}

syslog_relay_error_t TFakeiMobileDeviceApi::syslog_relay_client_free(syslog_relay_client_t AClient) {
  return static_cast<syslog_relay_error_t>(FreeHandle("syslog_relay_client_free", AClient));
}

syslog_relay_error_t TFakeiMobileDeviceApi::syslog_relay_start_capture(syslog_relay_client_t,
                                                                       syslog_relay_receive_cb_t ACallback,
                                                                       void* AUserData) {
  const int status = Call<int>("syslog_relay_start_capture");
  if (status == 0) {
    // Kept only on success, like the notification callback, so the test calls SysLogCallback to
    // play the library's capture thread.
    SysLogCallback = ACallback;
    SysLogUserData = AUserData;
  }
  return static_cast<syslog_relay_error_t>(status);
}

syslog_relay_error_t TFakeiMobileDeviceApi::syslog_relay_stop_capture(syslog_relay_client_t) {
  return static_cast<syslog_relay_error_t>(Call<int>("syslog_relay_stop_capture"));
}

screenshotr_error_t TFakeiMobileDeviceApi::screenshotr_client_new(idevice_t, lockdownd_service_descriptor_t,
                                                                  screenshotr_client_t* AClient) {
  return static_cast<screenshotr_error_t>(Create("screenshotr_client_new", AClient));
}

screenshotr_error_t TFakeiMobileDeviceApi::screenshotr_client_free(screenshotr_client_t AClient) {
  return static_cast<screenshotr_error_t>(FreeHandle("screenshotr_client_free", AClient));
}

sbservices_error_t TFakeiMobileDeviceApi::sbservices_client_start_service(idevice_t,
                                                                          sbservices_client_t* AClient,
                                                                          const char* ALabel) {
  fLabels.emplace_back(ALabel ? ALabel : "");
  return static_cast<sbservices_error_t>(Create("sbservices_client_start_service", AClient));
}

sbservices_error_t TFakeiMobileDeviceApi::sbservices_client_free(sbservices_client_t AClient) {
  return static_cast<sbservices_error_t>(FreeHandle("sbservices_client_free", AClient));
}

// -- backup service -----------------------------------------------------------------------------

mobilebackup2_error_t TFakeiMobileDeviceApi::mobilebackup2_receive_message(mobilebackup2_client_t,
                                                                           plist_t* AMessage,
                                                                           char** ADlMessage) {
  // The hook runs before the call is logged and before the queue is read, so it can queue the very
  // message this receive returns.
  if (OnBackup2Receive) OnBackup2Receive();
  *AMessage = nullptr;
  // Outputs are cleared first, so a failure or an empty queue hands back null.
  if (ADlMessage) *ADlMessage = nullptr;
  const int status = Call<int>("mobilebackup2_receive_message");
  // A scripted failure leaves the queue untouched, so the next successful receive gets the same
  // message.
  if (status != 0 || Backup2Messages.empty()) return static_cast<mobilebackup2_error_t>(status);
  plist_t message = Backup2Messages.front();
  Backup2Messages.pop_front();
  // A queued null stands for a receive that succeeds and yields nothing.
  if (!message) return MOBILEBACKUP2_E_SUCCESS;
  *AMessage = message;
  // For a non-empty array, the string value of the first item is also handed out as the message
  // name. The caller then owns both that name and the message.
  if (ADlMessage && fPList.plist_get_node_type(message) == PLIST_ARRAY &&
      fPList.plist_array_get_size(message) > 0) {
    char* name = nullptr;
    fPList.plist_get_string_val(fPList.plist_array_get_item(message, 0), &name);
    *ADlMessage = name;  // malloc'ed, as the library hands it out
  }
  return MOBILEBACKUP2_E_SUCCESS;
}

mobilebackup2_error_t TFakeiMobileDeviceApi::mobilebackup2_receive_raw(mobilebackup2_client_t, char* AData,
                                                                       uint32_t ALength, uint32_t* ABytes) {
  *ABytes = 0;
  const int status = Call<int>("mobilebackup2_receive_raw");
  if (status != 0) return static_cast<mobilebackup2_error_t>(status);
  // Hands out what is left from fIncomingPosition, clamped by ALength and then by
  // Backup2MaxRawPerCall. With 10 bytes left, ALength 8 and a limit of 3, the read gives 3 bytes;
  // once the data is used up, each read succeeds with 0.
  std::size_t count = std::min<std::size_t>(ALength, Backup2IncomingLeft());
  if (Backup2MaxRawPerCall) count = std::min<std::size_t>(count, Backup2MaxRawPerCall);
  std::memcpy(AData, Backup2Incoming.data() + fIncomingPosition, count);
  fIncomingPosition += count;
  *ABytes = static_cast<uint32_t>(count);
  return MOBILEBACKUP2_E_SUCCESS;
}

mobilebackup2_error_t TFakeiMobileDeviceApi::mobilebackup2_send_raw(mobilebackup2_client_t, const char* AData,
                                                                    uint32_t ALength, uint32_t* ABytes) {
  *ABytes = 0;
  const int status = Call<int>("mobilebackup2_send_raw");
  if (status != 0) return static_cast<mobilebackup2_error_t>(status);
  // All sends accumulate in one string, so a test checks the whole byte stream however it was
  // split across calls.
  Backup2Sent.append(AData, ALength);
  *ABytes = ALength;
  return MOBILEBACKUP2_E_SUCCESS;
}

mobilebackup2_error_t TFakeiMobileDeviceApi::mobilebackup2_send_request(mobilebackup2_client_t,
                                                                        const char* ARequest,
                                                                        const char* ATargetIdentifier,
                                                                        const char*, plist_t AOptions) {
  const int status =
      Call<int>(std::string("mobilebackup2_send_request ") + ARequest + " " + ATargetIdentifier);
  // Set whatever the status: a call without options clears the previously kept options.
  Backup2RequestOptions =
      AOptions ? std::shared_ptr<TPropertyList>(TPropertyList::FromNative(AOptions)) : nullptr;
  return static_cast<mobilebackup2_error_t>(status);
}

mobilebackup2_error_t TFakeiMobileDeviceApi::mobilebackup2_send_status_response(mobilebackup2_client_t,
                                                                                int AStatusCode,
                                                                                const char* AStatus1,
                                                                                plist_t AStatus2) {
  const int status = Call<int>("mobilebackup2_send_status_response");
  // Recorded even when a failure status is scripted, so the test sees every response that was
  // attempted.
  TBackup2Status response;
  response.Code = AStatusCode;
  response.Status1 = AStatus1 ? AStatus1 : "";
  if (AStatus2) response.Payload = TPropertyList::FromNative(AStatus2);
  Backup2StatusResponses.push_back(std::move(response));
  return static_cast<mobilebackup2_error_t>(status);
}

mobilebackup2_error_t TFakeiMobileDeviceApi::mobilebackup2_version_exchange(mobilebackup2_client_t, double*,
                                                                            char, double* ARemoteVersion) {
  const int status = Call<int>("mobilebackup2_version_exchange");
  // Any success answers a fixed remote version of 2.1; the local versions offered are not read.
  if (status == 0) *ARemoteVersion = 2.1;
  return static_cast<mobilebackup2_error_t>(status);
}
