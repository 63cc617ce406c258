/*
 * Walks a device folder tree depth first through the file service binding, reporting files and
 * folders to the client. fWalking holds the resolved folders on the current path from the root, so
 * a link that leads back to one of them is reported but not entered, and kMaxDepth bounds the
 * depth.
 */
#include "device/ios/libimobiledevicePathEnumerator.h"

#include <map>
#include <vector>

#include "model/ListErrors.h"
#include "platform/TextUtils.h"

namespace {

// "/a/b/../c/./" -> "/a/c/": the folder a path names, for telling folders apart; a ".." above
// the root stays at the root.
std::string NormalizeFolder(const std::string& APath) {
  // For example "/a/b/../c/./" splits into a, b, .., c, . and the empty tail; ".." drops b, "."
  // and empty parts are skipped, giving "/a/c/".
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= makes the last part, after the final slash, take its turn as well, even when it is
  // empty.
  while (start <= APath.size()) {
    std::size_t slash = APath.find('/', start);
    if (slash == std::string::npos) slash = APath.size();
    const std::string part = APath.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string result = "/";
  for (const std::string& part : parts) result += part + "/";
  return result;
}

}  // namespace

TlibimobiledevicePathEnumerator::TlibimobiledevicePathEnumerator(ILibiMobileDeviceApi* AApi,
                                                                 IDirectoryEnumeratorClient* AClient,
                                                                 afc_client_t AAfcHandle)
    : fApi(AApi), fAfcHandle(AAfcHandle), fClient(AClient) {}

void TlibimobiledevicePathEnumerator::Execute(const std::string& APath) {
  std::string path(platform::Text::Trim(APath));
  if (path.empty()) return;
  // The trailing slash lets WalkEntries build child paths as AFolder + name.
  if (path.back() != '/') path += '/';
  fWalking.clear();
  Walk(path, NormalizeFolder(path), 0);
}

bool TlibimobiledevicePathEnumerator::Walk(const std::string& AFolder, const std::string& ARealFolder,
                                           int ADepth) {
  // The folder leaves the set once its walk ends, so only the folders above the current one block
  // a revisit; siblings reached twice by different links are both walked.
  fWalking.insert(ARealFolder);
  const bool completed = WalkEntries(AFolder, ARealFolder, ADepth);
  fWalking.erase(ARealFolder);
  return completed;
}

bool TlibimobiledevicePathEnumerator::WalkEntries(const std::string& AFolder, const std::string& ARealFolder,
                                                  int ADepth) {
  char** list = nullptr;
  // Its status is ignored: a folder that cannot be read yields no names and counts as completed.
  fApi->afc_read_directory(fAfcHandle, AFolder.c_str(), &list);  // a failure lists nothing
  std::vector<std::string> names;
  ILibiMobileDeviceApi::PCharArrayToStringList(list, names);
  if (list) fApi->afc_dictionary_free(list);

  for (const std::string& name : names) {
    // Checked before each entry; a false result climbs through every Walk and stops the whole
    // walk.
    if (fClient->Cancelled()) return false;
    if (name.empty() || name == "." || name == "..") continue;
    std::string fullPath = AFolder + name;
    if (fClient->IsFileByName(name)) {
      fClient->FileFound(name, fullPath);
      continue;
    }

    bool isFolder = false;
    bool isLink = false;
    std::string linkTarget;
    char** info = nullptr;
    // When the information cannot be read, the entry is reported as a file.
    if (fApi->afc_get_file_info(fAfcHandle, fullPath.c_str(), &info) == AFC_E_SUCCESS) {
      std::map<std::string, std::string> properties;
      ILibiMobileDeviceApi::PCharArrayToDictionary(info, properties);
      if (info) fApi->afc_dictionary_free(info);
      const auto type = properties.find("st_ifmt");
      if (type == properties.end()) throw EListError("Item not found");
      isLink = type->second == "S_IFLNK";
      isFolder = isLink || type->second == "S_IFDIR";
      if (const auto target = properties.find("LinkTarget"); target != properties.end())
        linkTarget = target->second;
    } else if (info) {
      fApi->afc_dictionary_free(info);
    }

    if (!isFolder) {
      fClient->FileFound(name, fullPath);
      continue;
    }
    fullPath += '/';
    fClient->DirectoryFound(name, fullPath);
    if (!fClient->GetRecurse()) continue;
    // Where the entry really leads: a link's target (relative to its folder), else the folder.
    std::string realFolder = NormalizeFolder(ARealFolder + name);
    if (isLink && !linkTarget.empty())
      realFolder = NormalizeFolder(linkTarget.front() == '/' ? linkTarget : ARealFolder + linkTarget);
    // Execute starts at depth 0, so folders up to kMaxDepth levels below the start are walked.
    if (ADepth + 1 > kMaxDepth || fWalking.count(realFolder)) continue;
    if (!Walk(fullPath, realFolder, ADepth + 1)) return false;
  }
  return true;
}
