#pragma once
// The applications installed on a device, as far as the device exposes them: the name shown to
// the user and the places through which an application's documents can be reached, live on the
// device (by mounting its file area) or inside a device backup (its data container).

#include <memory>
#include <string>

#include "model/LyDeviceDatabase.h"
#include "model/LyIdentifiableNamedEntityList.h"

// The loader makes it with the entity constructor (a fresh identifier; the iOS loader names it
// after the bundle identifier) and sets the fields, which are empty until then.
class TLyDeviceApplication : public TLyIdentifiableNamedEntity {
 public:
  using TLyIdentifiableNamedEntity::TLyIdentifiableNamedEntity;

  // The application's name for the user.
  const std::string& DisplayName() const { return fDisplayName; }
  void SetDisplayName(std::string AValue) { fDisplayName = std::move(AValue); }
  // What the device's file system mounts (MountPath) to reach the application's file area.
  const std::string& MountPoint() const { return fMountPoint; }
  void SetMountPoint(std::string AValue) { fMountPoint = std::move(AValue); }
  // Where browsing starts inside that area; empty for its root.
  const std::string& RootPath() const { return fRootPath; }
  void SetRootPath(std::string AValue) { fRootPath = std::move(AValue); }
  // The application's data container as device backups name it; empty when it has none.
  const std::string& BackupContainer() const { return fBackupContainer; }
  void SetBackupContainer(std::string AValue) { fBackupContainer = std::move(AValue); }

 private:
  std::string fDisplayName;
  std::string fMountPoint;
  std::string fRootPath;
  std::string fBackupContainer;
};

class TLyDeviceApplicationList : public TLyIdentifiableNamedEntityList<TLyDeviceApplication> {
 public:
  using TLyIdentifiableNamedEntityList<TLyDeviceApplication>::TLyIdentifiableNamedEntityList;
};

class TLyDeviceApplicationDatabase : public TLyDeviceDatabase {
 public:
  TLyDeviceApplicationDatabase(std::shared_ptr<IDebugLog> ADebugLog,
                               TLyDeviceLoadThreadManager* ALoadThreadManager,
                               std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory);
  // Stops a running load first, then frees the applications.
  ~TLyDeviceApplicationDatabase() override;

  // In the order the device lists them; the list owns them.
  TLyDeviceApplicationList* Applications() const { return fApplications.get(); }

 protected:
  void ClearContent() override;

 private:
  std::unique_ptr<TLyDeviceApplicationList> fApplications;
};
