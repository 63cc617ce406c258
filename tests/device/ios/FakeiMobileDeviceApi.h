#pragma once
// A scripted stand-in for the iOS device library: every routine records its call (in order),
// answers the status the test scripted for it (0 unless told otherwise) and, where the library
// would, hands out handles and frees them, checking that nothing is freed twice or leaked. The
// file-service routines work on a small in-memory file tree, and the notification and
// system-log callbacks are kept for the test to call.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "device/ios/LibiMobileDeviceApi.h"
#include "device/plist/LibPList.h"
#include "device/plist/LibPListApi.h"

class TFakeiMobileDeviceApi : public ILibiMobileDeviceApi {
 public:
  // One file or folder of the fake file service: its file information, the content of a file,
  // the names a folder lists (in order).
  struct TEntry {
    std::map<std::string, std::string> Info;
    std::string Content;
    std::vector<std::string> Names;
  };

  TFakeiMobileDeviceApi();
  ~TFakeiMobileDeviceApi() override;

  // Statuses for the successive calls of a routine; the last one repeats. The key is the
  // routine's name, or for the service routines "<routine> <service name>", which wins.
  void Script(const std::string& AKey, std::vector<int> AStatuses);
  // Calls in order: "<routine>" or "<routine> <argument>" for the routines that name a service,
  // a notification, a command or a path.
  const std::vector<std::string>& Calls() const { return fCalls; }
  void ClearCalls() { fCalls.clear(); }
  int CountOf(const std::string& ACall) const;
  // Labels given to the handshake and the services started by label.
  const std::vector<std::string>& Labels() const { return fLabels; }

  // Handles handed out and not yet freed; frees of handles never handed out (or freed twice).
  std::size_t LiveHandles() const { return fLive.size(); }
  int BadFrees() const { return fBadFrees; }
  // Arrays handed out by the file service and not yet returned through afc_dictionary_free.
  int OpenArrays() const { return fOpenArrays; }

  // The file tree.
  void AddFolder(const std::string& APath, std::vector<std::string> ANames,
                 const std::string& AType = "S_IFDIR");
  void AddFile(const std::string& APath, std::string AContent,
               std::map<std::string, std::string> AExtraInfo = {});
  void SetEntry(const std::string& APath, TEntry AEntry) { fEntries[APath] = std::move(AEntry); }
  TEntry* Entry(const std::string& APath);
  std::map<std::string, std::string> DeviceInfo;
  // Largest count one afc_file_read answers (0: no limit).
  uint32_t MaxReadPerCall = 0;

  // What lockdown_get_value and house_arrest_get_result answer (a new node each call, freed by
  // the caller); empty: no node.
  std::function<plist_t()> LockdownValues;
  // When set, answers lockdown_get_value by domain and key ("" for none) instead.
  std::function<plist_t(const std::string& ADomain, const std::string& AKey)> LockdownValueFor;
  std::function<plist_t()> HouseArrestResult;

  // The backup service. Messages the device sends, in order: each is handed out once and freed
  // by the caller; a null entry is a receive that gets nothing. When none is left, a receive
  // gets nothing. Raw bytes the device sends are taken from Backup2Incoming, at most
  // Backup2MaxRawPerCall (0: no limit) a call; once it is used up a read gets 0 bytes, as the
  // library answers for a silent or dead connection. What the client sends raw is appended to
  // Backup2Sent; every status response is kept (its code and a copy of its payload, or null).
  std::deque<plist_t> Backup2Messages;
  std::string Backup2Incoming;
  uint32_t Backup2MaxRawPerCall = 0;
  std::string Backup2Sent;
  struct TBackup2Status {
    int Code = 0;
    std::string Status1;
    std::shared_ptr<TPropertyList> Payload;  // null: none
  };
  std::vector<TBackup2Status> Backup2StatusResponses;
  // The request and options of the last mobilebackup2_send_request.
  std::shared_ptr<TPropertyList> Backup2RequestOptions;
  std::function<void()> OnBackup2Receive;  // runs before each message receive, when set
  std::size_t Backup2IncomingLeft() const { return Backup2Incoming.size() - fIncomingPosition; }

  // The callbacks the connection set, to play the library's threads.
  np_notify_cb_t NotifyCallback = nullptr;
  void* NotifyUserData = nullptr;
  syslog_relay_receive_cb_t SysLogCallback = nullptr;
  void* SysLogUserData = nullptr;
  idevice_event_cb_t EventCallback = nullptr;
  void* EventUserData = nullptr;
  // Run inside np_client_free and idevice_event_unsubscribe, where the library joins its threads.
  std::function<void()> OnNotificationClientFree;
  std::function<void()> OnEventUnsubscribe;
  // What instproxy_browse answers on success (a new node, freed by the caller); empty: no node.
  std::function<plist_t()> BrowseResult;
  // The image bytes of screenshotr_take_screenshot and sbservices_get_icon_pngdata (handed out
  // in a buffer the caller returns through free_mem).
  std::string ScreenshotBytes;
  std::string IconBytes;

  void lockdown_service_descriptor_free(lockdownd_service_descriptor_t AService) override;
  void free_mem(void* APointer) override;
  int FreedBuffers() const { return fFreedBuffers; }

  // Routines with behaviour.
  idevice_error_t idevice_new(idevice_t* ADevice, const char* AUdid) override;
  idevice_error_t idevice_free(idevice_t ADevice) override;
  lockdownd_error_t lockdown_client_new_with_handshake(idevice_t ADevice, lockdownd_client_t* AClient,
                                                       const char* ALabel) override;
  lockdownd_error_t lockdown_start_service(lockdownd_client_t AClient, const char* AIdentifier,
                                           lockdownd_service_descriptor_t* AService) override;
  lockdownd_error_t lockdown_start_service_with_escrow_bag(lockdownd_client_t AClient,
                                                           const char* AIdentifier,
                                                           lockdownd_service_descriptor_t* AService) override;
  lockdownd_error_t lockdown_client_free(lockdownd_client_t AClient) override;
  lockdownd_error_t lockdown_get_value(lockdownd_client_t AClient, const char* ADomain, const char* AKey,
                                       plist_t* AValue) override;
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
  afc_error_t afc_file_seek(afc_client_t AClient, uint64_t AHandle, int64_t AOffset, int AWhence) override;
  afc_error_t afc_file_tell(afc_client_t AClient, uint64_t AHandle, uint64_t* APosition) override;
  afc_error_t afc_file_truncate(afc_client_t AClient, uint64_t AHandle, uint64_t ANewSize) override;
  afc_error_t afc_dictionary_free(char** ADictionary) override;
  afc_error_t afc_client_new_from_house_arrest_client(house_arrest_client_t AClient,
                                                      afc_client_t* AAfcClient) override;
  np_error_t np_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                           np_client_t* AClient) override;
  np_error_t np_client_free(np_client_t AClient) override;
  np_error_t np_set_notify_callback(np_client_t AClient, np_notify_cb_t ANotifyCallback,
                                    void* AUserData) override;
  np_error_t np_observe_notification(np_client_t AClient, const char* ANotification) override;
  instproxy_error_t instproxy_client_free(instproxy_client_t AClient) override;
  instproxy_error_t instproxy_client_start_service(idevice_t ADevice, instproxy_client_t* AClient,
                                                   const char* ALabel) override;
  void instproxy_client_options_add(plist_t AClientOptions, ...) override;
  void instproxy_client_options_set_return_attributes(plist_t AClientOptions, ...) override;
  house_arrest_error_t house_arrest_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                               house_arrest_client_t* AClient) override;
  house_arrest_error_t house_arrest_client_free(house_arrest_client_t AClient) override;
  house_arrest_error_t house_arrest_send_command(house_arrest_client_t AClient, const char* ACommand,
                                                 const char* AAppId) override;
  house_arrest_error_t house_arrest_get_result(house_arrest_client_t AClient, plist_t* ADict) override;
  syslog_relay_error_t syslog_relay_client_start_service(idevice_t ADevice, syslog_relay_client_t* AClient,
                                                         const char* ALabel) override;
  syslog_relay_error_t syslog_relay_client_free(syslog_relay_client_t AClient) override;
  syslog_relay_error_t syslog_relay_start_capture(syslog_relay_client_t AClient,
                                                  syslog_relay_receive_cb_t ACallback,
                                                  void* AUserData) override;
  syslog_relay_error_t syslog_relay_stop_capture(syslog_relay_client_t AClient) override;
  screenshotr_error_t screenshotr_client_new(idevice_t ADevice, lockdownd_service_descriptor_t AService,
                                             screenshotr_client_t* AClient) override;
  screenshotr_error_t screenshotr_client_free(screenshotr_client_t AClient) override;
  sbservices_error_t sbservices_client_start_service(idevice_t ADevice, sbservices_client_t* AClient,
                                                     const char* ALabel) override;
  sbservices_error_t sbservices_client_free(sbservices_client_t AClient) override;
  // The backup service: see the Backup2 members.
  mobilebackup2_error_t mobilebackup2_receive_message(mobilebackup2_client_t AClient, plist_t* AMessage,
                                                      char** ADlMessage) override;
  mobilebackup2_error_t mobilebackup2_receive_raw(mobilebackup2_client_t AClient, char* AData,
                                                  uint32_t ALength, uint32_t* ABytes) override;
  mobilebackup2_error_t mobilebackup2_send_raw(mobilebackup2_client_t AClient, const char* AData,
                                               uint32_t ALength, uint32_t* ABytes) override;
  mobilebackup2_error_t mobilebackup2_send_request(mobilebackup2_client_t AClient, const char* ARequest,
                                                   const char* ATargetIdentifier,
                                                   const char* ASourceIdentifier, plist_t AOptions) override;
  mobilebackup2_error_t mobilebackup2_send_status_response(mobilebackup2_client_t AClient, int AStatusCode,
                                                           const char* AStatus1, plist_t AStatus2) override;
  mobilebackup2_error_t mobilebackup2_version_exchange(mobilebackup2_client_t AClient, double* ALocalVersions,
                                                       char ACount, double* ARemoteVersion) override;
  // The others only record and answer their status.
  void idevice_set_debug_level(int ALevel) override {
    Call<void>("idevice_set_debug_level " + std::to_string(ALevel));
  }
  idevice_error_t idevice_new_with_options(idevice_t*, const char*, enum idevice_options) override {
    return Call<idevice_error_t>("idevice_new_with_options");
  }
  idevice_error_t idevice_event_subscribe(idevice_event_cb_t ACallback, void* AUserData) override {
    EventCallback = ACallback;
    EventUserData = AUserData;
    return Call<idevice_error_t>("idevice_event_subscribe");
  }
  idevice_error_t idevice_event_unsubscribe() override {
    if (OnEventUnsubscribe) OnEventUnsubscribe();
    return Call<idevice_error_t>("idevice_event_unsubscribe");
  }
  lockdownd_error_t lockdown_get_device_name(lockdownd_client_t, char**) override {
    return Call<lockdownd_error_t>("lockdown_get_device_name");
  }
  afc_error_t afc_file_lock(afc_client_t, uint64_t, afc_lock_op_t) override {
    return Call<afc_error_t>("afc_file_lock");
  }
  afc_error_t afc_truncate(afc_client_t, const char*, uint64_t) override {
    return Call<afc_error_t>("afc_truncate");
  }
  np_error_t np_post_notification(np_client_t, const char*) override {
    return Call<np_error_t>("np_post_notification");
  }
  np_error_t np_observe_notifications(np_client_t, const char**) override {
    return Call<np_error_t>("np_observe_notifications");
  }
  instproxy_error_t instproxy_client_new(idevice_t, lockdownd_service_descriptor_t,
                                         instproxy_client_t*) override {
    return Call<instproxy_error_t>("instproxy_client_new");
  }
  instproxy_error_t instproxy_browse(instproxy_client_t, plist_t, plist_t* AResult) override {
    const auto status = Call<instproxy_error_t>("instproxy_browse");
    *AResult = (status == 0 && BrowseResult) ? BrowseResult() : nullptr;
    return status;
  }
  instproxy_error_t instproxy_browse_with_callback(instproxy_client_t, plist_t, instproxy_status_cb_t,
                                                   void*) override {
    return Call<instproxy_error_t>("instproxy_browse_with_callback");
  }
  instproxy_error_t instproxy_lookup(instproxy_client_t, const char**, plist_t, plist_t*) override {
    return Call<instproxy_error_t>("instproxy_lookup");
  }
  instproxy_error_t instproxy_install(instproxy_client_t, const char*, plist_t, instproxy_status_cb_t,
                                      void*) override {
    return Call<instproxy_error_t>("instproxy_install");
  }
  instproxy_error_t instproxy_upgrade(instproxy_client_t, const char*, plist_t, instproxy_status_cb_t,
                                      void*) override {
    return Call<instproxy_error_t>("instproxy_upgrade");
  }
  instproxy_error_t instproxy_uninstall(instproxy_client_t, const char*, plist_t, instproxy_status_cb_t,
                                        void*) override {
    return Call<instproxy_error_t>("instproxy_uninstall");
  }
  instproxy_error_t instproxy_lookup_archives(instproxy_client_t, plist_t, plist_t*) override {
    return Call<instproxy_error_t>("instproxy_lookup_archives");
  }
  instproxy_error_t instproxy_archive(instproxy_client_t, const char*, plist_t, instproxy_status_cb_t,
                                      void*) override {
    return Call<instproxy_error_t>("instproxy_archive");
  }
  instproxy_error_t instproxy_restore(instproxy_client_t, const char*, plist_t, instproxy_status_cb_t,
                                      void*) override {
    return Call<instproxy_error_t>("instproxy_restore");
  }
  instproxy_error_t instproxy_remove_archive(instproxy_client_t, const char*, plist_t, instproxy_status_cb_t,
                                             void*) override {
    return Call<instproxy_error_t>("instproxy_remove_archive");
  }
  instproxy_error_t instproxy_check_capabilities_match(instproxy_client_t, const char**, plist_t,
                                                       plist_t*) override {
    return Call<instproxy_error_t>("instproxy_check_capabilities_match");
  }
  void instproxy_command_get_name(plist_t, char**) override { Call<void>("instproxy_command_get_name"); }
  void instproxy_status_get_name(plist_t, char**) override { Call<void>("instproxy_status_get_name"); }
  instproxy_error_t instproxy_status_get_error(plist_t, char**, char**, uint64_t*) override {
    return Call<instproxy_error_t>("instproxy_status_get_error");
  }
  void instproxy_status_get_current_list(plist_t, uint64_t*, uint64_t*, uint64_t*, plist_t*) override {
    Call<void>("instproxy_status_get_current_list");
  }
  void instproxy_status_get_percent_complete(plist_t, int*) override {
    Call<void>("instproxy_status_get_percent_complete");
  }
  plist_t instproxy_client_options_new() override { return Call<plist_t>("instproxy_client_options_new"); }
  void instproxy_client_options_free(plist_t) override { Call<void>("instproxy_client_options_free"); }
  instproxy_error_t instproxy_client_get_path_for_bundle_identifier(instproxy_client_t, const char*,
                                                                    char**) override {
    return Call<instproxy_error_t>("instproxy_client_get_path_for_bundle_identifier");
  }
  house_arrest_error_t house_arrest_client_start_service(idevice_t, house_arrest_client_t*,
                                                         const char*) override {
    return Call<house_arrest_error_t>("house_arrest_client_start_service");
  }
  house_arrest_error_t house_arrest_send_request(house_arrest_client_t, plist_t) override {
    return Call<house_arrest_error_t>("house_arrest_send_request");
  }
  mobilebackup2_error_t mobilebackup2_client_free(mobilebackup2_client_t) override {
    return Call<mobilebackup2_error_t>("mobilebackup2_client_free");
  }
  mobilebackup2_error_t mobilebackup2_client_new(idevice_t, lockdownd_service_descriptor_t,
                                                 mobilebackup2_client_t*) override {
    return Call<mobilebackup2_error_t>("mobilebackup2_client_new");
  }
  mobilebackup2_error_t mobilebackup2_client_start_service(idevice_t, mobilebackup2_client_t*,
                                                           const char*) override {
    return Call<mobilebackup2_error_t>("mobilebackup2_client_start_service");
  }
  mobilebackup2_error_t mobilebackup2_send_message(mobilebackup2_client_t, const char*, plist_t) override {
    return Call<mobilebackup2_error_t>("mobilebackup2_send_message");
  }
  syslog_relay_error_t syslog_relay_client_new(idevice_t, lockdownd_service_descriptor_t,
                                               syslog_relay_client_t*) override {
    return Call<syslog_relay_error_t>("syslog_relay_client_new");
  }
  screenshotr_error_t screenshotr_client_start_service(idevice_t, screenshotr_client_t*,
                                                       const char*) override {
    return Call<screenshotr_error_t>("screenshotr_client_start_service");
  }
  screenshotr_error_t screenshotr_take_screenshot(screenshotr_client_t, char** AImage,
                                                  uint64_t* ASize) override {
    const auto status = Call<screenshotr_error_t>("screenshotr_take_screenshot");
    if (status == 0) HandOut(ScreenshotBytes, AImage, ASize);
    return status;
  }
  sbservices_error_t sbservices_client_new(idevice_t, lockdownd_service_descriptor_t,
                                           sbservices_client_t*) override {
    return Call<sbservices_error_t>("sbservices_client_new");
  }
  sbservices_error_t sbservices_get_icon_pngdata(sbservices_client_t, const char* ABundleId, char** AImage,
                                                 uint64_t* ASize) override {
    const auto status = Call<sbservices_error_t>(std::string("sbservices_get_icon_pngdata ") + ABundleId);
    if (status == 0) HandOut(IconBytes, AImage, ASize);
    return status;
  }

 private:
  static void HandOut(const std::string& ABytes, char** AImage, uint64_t* ASize) {
    *AImage = static_cast<char*>(std::malloc(ABytes.size() + 1));
    if (!ABytes.empty()) std::memcpy(*AImage, ABytes.data(), ABytes.size());
    *ASize = ABytes.size();
  }
  template <typename R>
  R Call(const std::string& ACall) {
    fCalls.push_back(ACall);
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return static_cast<R>(NextStatus(ACall));
    }
  }
  int NextStatus(const std::string& ACall);
  void* NewHandle();
  int FreeHandle(const std::string& ACall, void* AHandle);
  template <typename THandle>
  int Create(const std::string& ACall, THandle* AHandle) {
    const int status = Call<int>(ACall);
    if (status == 0) *AHandle = static_cast<THandle>(NewHandle());
    return status;
  }
  char** NewArray(const std::vector<std::string>& AItems);

  struct TOpenFile {
    std::string Path;
    uint64_t Position = 0;
  };

  std::vector<std::string> fCalls;
  std::map<std::string, std::vector<int>> fScripts;
  std::map<std::string, std::size_t> fScriptPositions;
  std::vector<std::string> fLabels;
  std::vector<std::unique_ptr<int>> fHandleStore;
  std::set<void*> fLive;
  int fBadFrees = 0;
  int fOpenArrays = 0;
  int fFreedBuffers = 0;
  std::map<std::string, TEntry> fEntries;
  std::map<uint64_t, TOpenFile> fOpenFiles;
  uint64_t fNextFileHandle = 1;
  std::size_t fIncomingPosition = 0;
  TLibPListApi fPList;
};
