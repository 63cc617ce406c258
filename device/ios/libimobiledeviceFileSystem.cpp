#include "device/ios/libimobiledeviceFileSystem.h"

#include "device/ios/libimobiledevicePathEnumerator.h"
#include "foundation/PathUtils.h"
#include "model/ListErrors.h"

namespace {

constexpr const char* kItemNotFound = "Item not found";

// Nanoseconds since 1970-01-01 UTC as a local date-time on the whole second.
TDateTime FromDeviceTime(const std::string& ANanoseconds) {
  const int64_t seconds = StrToInt64(ANanoseconds) / 1000000000;
  return platform::DateTime::UtcToLocal(platform::DateTime::FromUnixSeconds(static_cast<double>(seconds)));
}

afc_client_t Handle(const TlibimobiledeviceFileClientRef& AClient) {
  return AClient ? AClient->Handle() : nullptr;
}

const std::string& ValueOf(const std::map<std::string, std::string>& ADict, const char* AKey) {
  const auto it = ADict.find(AKey);
  if (it == ADict.end()) throw EListError(kItemNotFound);
  return it->second;
}

}  // namespace

TlibimobiledeviceFileSystem::TlibimobiledeviceFileSystem(ILibiMobileDeviceApi* AlibimobiledeviceApi,
                                                         TlibimobiledeviceConnection* AConnection)
    : flibimobiledeviceApi(AlibimobiledeviceApi), fConnection(AConnection) {}

int TlibimobiledeviceFileSystem::GetFileInfo(const std::string& APath,
                                             std::map<std::string, std::string>& ADict) {
  char** info = nullptr;
  const TlibimobiledeviceFileClientRef client = fConnection->FileClient();
  afc_error_t status = flibimobiledeviceApi->afc_get_file_info(Handle(client), APath.c_str(), &info);
  if (client) status = client->Checked(status);
  if (status == AFC_E_SUCCESS) {
    ADict.clear();
    ILibiMobileDeviceApi::PCharArrayToDictionary(info, ADict);
  }
  if (info) flibimobiledeviceApi->afc_dictionary_free(info);
  return status;
}

bool TlibimobiledeviceFileSystem::LoadFileProperties(const std::string& APath,
                                                     std::map<std::string, std::string>& ADict) {
  return GetFileInfo(APath, ADict) == AFC_E_SUCCESS;
}

bool TlibimobiledeviceFileSystem::WithFileInfoDoEvaluate(const std::string& APath,
                                                         const TPathInfoEvaluator& AEvaluator) {
  std::map<std::string, std::string> info;
  if (!LoadFileProperties(APath, info)) return false;
  return AEvaluator(info);
}

bool TlibimobiledeviceFileSystem::FileExists(const std::string& APath) {
  return WithFileInfoDoEvaluate(APath, [](const std::map<std::string, std::string>& AInfo) {
    return ValueOf(AInfo, "st_ifmt") == "S_IFREG";
  });
}

bool TlibimobiledeviceFileSystem::DirectoryExists(const std::string& APath) {
  return WithFileInfoDoEvaluate(APath, [](const std::map<std::string, std::string>& AInfo) {
    const std::string& type = ValueOf(AInfo, "st_ifmt");
    return type == "S_IFDIR" || type == "S_IFLNK";
  });
}

TlibimobiledevicePathInfo TlibimobiledeviceFileSystem::GetPathInfo(const std::string& APath) {
  TlibimobiledevicePathInfo result;
  std::map<std::string, std::string> info;
  if (!LoadFileProperties(APath, info)) return result;
  result.Name = LastPathSection(APath);
  result.Path = APath;
  if (const auto it = info.find("st_ifmt"); it != info.end()) result.PathType = it->second;
  if (const auto it = info.find("st_size"); it != info.end()) result.Size = StrToInt64(it->second);
  if (const auto it = info.find("st_birthtime"); it != info.end())
    result.CreationDate = FromDeviceTime(it->second);
  if (const auto it = info.find("st_mtime"); it != info.end())
    result.ModifiedDate = FromDeviceTime(it->second);
  return result;
}

int64_t TlibimobiledeviceFileSystem::GetFileSize(const std::string& AFilename) {
  return GetPathInfo(AFilename).Size;
}

void TlibimobiledeviceFileSystem::EnumeratePath(const std::string& APath,
                                                IDirectoryEnumeratorClient& AClient) {
  // The walk keeps its client, even should the connection drop it meanwhile.
  const TlibimobiledeviceFileClientRef client = fConnection->FileClient();
  TlibimobiledevicePathEnumerator enumerator(flibimobiledeviceApi, &AClient, Handle(client));
  enumerator.Execute(APath);
}

std::unique_ptr<TlibimobiledeviceStream> TlibimobiledeviceFileSystem::CreateReadOnlyStream(
    const std::string& AFilename) {
  return std::make_unique<TlibimobiledeviceStream>(flibimobiledeviceApi, kOpenReadOnly, AFilename,
                                                   fConnection->FileClient());
}

std::unique_ptr<TlibimobiledeviceStream> TlibimobiledeviceFileSystem::CreateReadWriteStream(
    const std::string& AFilename) {
  return std::make_unique<TlibimobiledeviceStream>(flibimobiledeviceApi, kOpenReadWrite, AFilename,
                                                   fConnection->FileClient());
}

void TlibimobiledeviceFileSystem::CreateDirectory(const std::string& APath) {
  flibimobiledeviceApi->afc_make_directory(Handle(fConnection->FileClient()), APath.c_str());
}

void TlibimobiledeviceFileSystem::DeleteFile(const std::string& APath) {
  flibimobiledeviceApi->afc_remove_path(Handle(fConnection->FileClient()), APath.c_str());
}

void TlibimobiledeviceFileSystem::DeleteDirectory(const std::string& APath) {
  flibimobiledeviceApi->afc_remove_path(Handle(fConnection->FileClient()), APath.c_str());
}

void TlibimobiledeviceFileSystem::RenameFile(const std::string& AOldPath, const std::string& ANewPath) {
  flibimobiledeviceApi->afc_rename_path(Handle(fConnection->FileClient()), AOldPath.c_str(),
                                        ANewPath.c_str());
}

void TlibimobiledeviceFileSystem::RenameDirectory(const std::string& AOldPath, const std::string& ANewPath) {
  flibimobiledeviceApi->afc_rename_path(Handle(fConnection->FileClient()), AOldPath.c_str(),
                                        ANewPath.c_str());
}

void TlibimobiledeviceFileSystem::LoadDeviceInfo() {
  char** info = nullptr;
  flibimobiledeviceApi->afc_get_device_info(Handle(fConnection->FileClient()), &info);
  if (!info) return;
  fDeviceInfo.clear();
  ILibiMobileDeviceApi::PCharArrayToDictionary(info, fDeviceInfo);
  flibimobiledeviceApi->afc_dictionary_free(info);
}

std::string TlibimobiledeviceFileSystem::GetDeviceInfo(const std::string& AKey) {
  if (fDeviceInfo.empty()) LoadDeviceInfo();
  return ValueOf(fDeviceInfo, AKey.c_str());
}

int64_t TlibimobiledeviceFileSystem::GetTotalDiskSpace() { return StrToInt64(GetDeviceInfo("FSTotalBytes")); }

int64_t TlibimobiledeviceFileSystem::GetAvailableDiskSpace() {
  return StrToInt64(GetDeviceInfo("FSFreeBytes"));
}

std::string TlibimobiledeviceFileSystem::ExtractFilename(const std::string& APath) {
  return std::string(ExtractPathName(APath));
}

std::string TlibimobiledeviceFileSystem::ExtractFileExt(const std::string& APath) {
  return std::string(ExtractPathExt(APath));
}

std::string TlibimobiledeviceFileSystem::LastPathSection(const std::string& APath) {
  std::string path = APath;
  if (!path.empty() && path.back() == '/') path.pop_back();
  return ExtractFilename(path);
}
