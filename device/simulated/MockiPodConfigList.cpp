/*
 * Every member takes the recursive fSync, so a caller that holds Lock() can call Count, Items and
 * the rest on the same thread without deadlock.
 */
#include "device/simulated/MockiPodConfigList.h"

#include "device/drives/RemovableDiskDetector.h"
#include "model/ListErrors.h"

TMockiPodConfig* TMockiPodConfigList::Add(std::unique_ptr<TMockiPodConfig> AItem) {
  std::lock_guard lock(fSync);
  return fItems.Add(std::move(AItem));
}

void TMockiPodConfigList::Clear() {
  std::lock_guard lock(fSync);
  fItems.Clear();
}

int TMockiPodConfigList::Count() {
  std::lock_guard lock(fSync);
  return fItems.Count();
}

TMockiPodConfig* TMockiPodConfigList::Items(int AIndex) {
  std::lock_guard lock(fSync);
  // The bound is checked under the same lock as the read. The returned pointer stays the list's
  // and is good only until Clear.
  if (AIndex < 0 || AIndex >= fItems.Count()) throw EArgumentOutOfRangeException();
  return fItems[static_cast<std::size_t>(AIndex)];
}

TMockiPodConfig* TMockiPodConfigList::FindDeviceByDiskPath(const std::string& APath,
                                                           IRemovableDiskDriveSource& ADrives) {
  const std::string drive = ExcludeTrailingSlash(APath);
  // An empty drive name matches nothing, so the method returns before taking the lock.
  if (drive.empty()) return nullptr;
  std::lock_guard lock(fSync);
  for (TMockiPodConfig* config : fItems)
    if (ADrives.ExtractFileDrive(config->MediaRoot()) == drive) return config;
  return nullptr;
}
