/*
 * Lists an iOS device's installed applications through the installation proxy of an already open
 * connection. Load asks the proxy to browse and takes ownership of the native answer;
 * ProcessAnswer converts it to a node tree, writes an XML copy of it to the device's cache file,
 * and then builds bundles. Each bundle is built from a dictionary entry that carries a bundle
 * identifier, with scalar attributes flattened to strings. Each bundle is appended to the caller's
 * list, and the whole list is then sorted. A failed browse resets the shared connection to file
 * mode instead.
 */
#include "device/ios/libimobiledeviceApplicationBundlesLoader.h"

#include <thread>

#include "device/plist/LibPList.h"
#include "foundation/PathUtils.h"
#include "model/LyDevice.h"
#include "platform/OwnedHandle.h"
#include "platform/TextUtils.h"

namespace {

// Compared without regard to case, and stripped from container paths so that the rest keeps its
// leading "/".
constexpr char kContainerPrefix[] = "/private/var/mobile/";

}  // namespace

TlibimobiledeviceApplicationBundlesLoader::TlibimobiledeviceApplicationBundlesLoader(
    TLibPListApi* APListApi, ILibiMobileDeviceApi* AApi, std::shared_ptr<IDebugLog> ADebugLog,
    TlibimobiledeviceConnection* AConnection, TlibimobiledeviceSleep ASleep)
    : fApi(AApi),
      fConnection(AConnection),
      fPListApi(APListApi),
      fDebugLog(std::move(ADebugLog)),
      fSleep(SleepOrDefault(std::move(ASleep))) {}

std::string TlibimobiledeviceApplicationBundlesLoader::CacheFilename(const std::string& ADeviceUdid) {
  // The UDID names a folder: one safe element only.
  return GetCurrentUserLocalAppDataPath() + "ZTL/Lyrabox/Cache/Apps/" +
         MakeSafeRelativeHostPath(ADeviceUdid) + "/Bundles.xml";
}

void TlibimobiledeviceApplicationBundlesLoader::Load(const std::string& ADeviceUdid,
                                                     TlibimobiledeviceApplicationBundleList& ABundles) {
  auto options = platform::OwnedBy(fApi->instproxy_client_options_new(),
                                   [this](plist_t A) { fApi->instproxy_client_options_free(A); });
  plist_t answer = nullptr;
  const instproxy_error_t status =
      fApi->instproxy_browse(fConnection->InstallationProxyHandle(), options.get(), &answer);
  options.reset();
  auto ownedAnswer = platform::OwnedBy(answer, [this](plist_t A) { fPListApi->plist_free(A); });
  fDebugLog->WriteLineFmt("instproxy_browse = %d", static_cast<int>(status));
  // The connection is closed and reopened after a one-second pause. ConnectViaAfc raises when the
  // device was removed or every attempt fails, and that error leaves Load.
  if (status != INSTPROXY_E_SUCCESS) {
    ownedAnswer.reset();
    fConnection->Disconnect();
    fSleep(std::chrono::milliseconds(1000));
    fConnection->ConnectViaAfc();
    return;
  }
  // A successful browse with no answer adds nothing and leaves the list unsorted.
  if (answer) ProcessAnswer(ADeviceUdid, answer, ABundles);
}

void TlibimobiledeviceApplicationBundlesLoader::ProcessAnswer(
    const std::string& ADeviceUdid, plist_t AAnswer, TlibimobiledeviceApplicationBundleList& ABundles) {
  TPropertyListPersist persist(fPListApi);
  std::unique_ptr<TPropertyListNode> root = persist.LoadFromNative(AAnswer);

  // The raw answer, for diagnosis; never read back. A cache that cannot be written costs nothing
  // but the copy, so it is logged and the applications are still listed.
  try {
    const std::string cacheFile = CacheFilename(ADeviceUdid);
    // Keeps everything up to and including the last "/": ".../Apps/<UDID>/Bundles.xml" gives
    // ".../Apps/<UDID>/".
    const std::string folder = cacheFile.substr(0, cacheFile.rfind('/') + 1);
    if (!platform::Folders::ForceDirectories(folder))
      throw std::runtime_error("Cannot create folder " + folder);
    persist.SaveToFileXml(cacheFile, *root);
  } catch (const std::exception& E) {
    fDebugLog->WriteLineFmt("The application list could not be cached: %s", E.what());
  }

  // A non-array answer still gets cached, but no applications come from it.
  if (root->NodeType() != plntArray) return;
  for (TPropertyListNode* element : root->GetAsArray()) {
    if (element->NodeType() != plntDictionary) continue;
    TlibimobiledeviceApplicationBundle::TAttributes attributes;
    for (const auto& pair : element->GetAsDictionary()) {
      const std::string& key = pair.Key;
      TPropertyListNode* value = pair.Value.get();
      // Only a string tag equal to "hidden" sets the flag. Any other tag, or a non-array value,
      // adds no attribute for this key.
      if (key == "SBAppTags") {
        if (value->NodeType() != plntArray) continue;
        for (TPropertyListNode* tag : value->GetAsArray())
          if (tag->NodeType() == plntString && tag->GetAsString() == "hidden") {
            attributes["HiddenFromSpringboard"] = "true";
            break;
          }
      } else if (key == "Container") {
        if (!value->IsScalar()) continue;
        std::string container = value->ToString();
        // Example: "/private/var/mobile/Containers/Data/X" has 20 prefix characters, and sizeof is
        // 21 with the terminator, so 19 are erased and "/Containers/Data/X" remains.
        if (platform::Text::StartsWithIgnoreCase(container, kContainerPrefix))
          container.erase(0, sizeof kContainerPrefix - 2);  // keeps the "/" after "mobile"
        attributes["Container"] = container;
      } else if (value->IsScalar()) {
        attributes[key] = value->ToString();
      }
    }
    const auto id = attributes.find("CFBundleIdentifier");
    // Entries without an identifier are skipped, because the identifier is what the bundle is
    // keyed by.
    if (id == attributes.end()) continue;
    std::string appId = id->second;
    ABundles.push_back(
        std::make_unique<TlibimobiledeviceApplicationBundle>(std::move(appId), std::move(attributes)));
  }
  // Sorts the whole list, so entries the caller added before this call are reordered too.
  SortApplicationBundles(ABundles);
}
