/*
 * Walks each WinFSMockiPod element, reads its id and name and the first MusicDatabase child's two
 * paths. It appends a configuration only when all four values are present and the id is a GUID.
 */
#include "device/simulated/MockiPodConfigXmlPersist.h"

#include <memory>
#include <optional>
#include <string>

#include "device/simulated/MockiPodConfigList.h"
#include "foundation/IZtlXmlDocument.h"

void TMockiPodConfigXmlPersist::Load(IZtlXmlDocument& AXmlDocument, TMockiPodConfigList& AList) {
  for (const TXmlNode& node : AXmlDocument.SelectNodes("/WinFSMockiPods/WinFSMockiPod")) {
    const std::optional<std::string> id = node.Attribute("id");
    const std::optional<std::string> name = node.Attribute("name");
    const TXmlNode database = node.SelectSingleNode("./MusicDatabase[1]");
    if (!id || !name || database.IsNull()) continue;
    const std::optional<std::string> path = database.Attribute("path");
    const std::optional<std::string> contentRootPath = database.Attribute("contentRootPath");
    std::string guid;
    // The id is tested here rather than left to the constructor's throw, so one bad entry is
    // skipped instead of ending the load.
    if (!path || !contentRootPath || !TryStringToGUID(*id, guid)) continue;
    AList.Add(std::make_unique<TMockiPodConfig>(guid, *name, *path, *contentRootPath));
  }
}
