#pragma once
// One file or folder of a device or of a device backup, its sortable list, and the navigable tree
// of a backup's paths.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTimeUtils.h"

struct TLyPathInfo {
  std::string Name;             // the entry's own name (last path element)
  std::string FullPath;         // device path (live entries), file in the backup folder (backup
                                // files), empty (backup folders)
  std::string FullDevicePath;   // backup entries: the "/"-separated path the entry had on the device
  std::string MountPoint;       // the mounted part of the device's file system; empty for the media area
  std::string BackupContainer;  // the application data container of a backup entry
  bool IsDirectory = false;
  int64_t Size = 0;
  TDateTime CreationDate = 0;
  TDateTime ModifiedDate = 0;
};

// Indexed read access to path records (a file browser's list, the discovered media files).
class ILyPathList {
 public:
  virtual ~ILyPathList() = default;
  virtual int32_t GetPathInfoCount() = 0;
  // A copy of the record; a position outside the list raises EArgumentOutOfRangeException.
  virtual TLyPathInfo GetPathInfo(int32_t AIndex) = 0;
};

// Scoped: other lists of the model have sort columns and directions of the same names.
enum class TLyPathInfoSortColumn { scFilename, scSize, scDateCreated, scDateModified };
enum class TLyPathInfoSortDirection { sdAsc, sdDesc };

// Orders two path records by a column; ties on size or date fall back to the name. A descending
// comparer exchanges the records first, so the name fallback is reversed as well.
class TLyPathInfoListSorter {
 public:
  TLyPathInfoListSorter(TLyPathInfoSortColumn AColumn, TLyPathInfoSortDirection ADirection)
      : fSortColumn(AColumn), fSortDirection(ADirection) {}

  // <0, 0 or >0; a strict weak ordering on whole records.
  int32_t Compare(const TLyPathInfo& ALeft, const TLyPathInfo& ARight) const;
  bool operator()(const TLyPathInfo& ALeft, const TLyPathInfo& ARight) const {
    return Compare(ALeft, ARight) < 0;
  }

 private:
  TLyPathInfoSortColumn fSortColumn;
  TLyPathInfoSortDirection fSortDirection;
};

// A growable list of path records. It stays in the order records were added until one of the
// sort operations sorts it once (unstable: records that compare equal keep no particular order).
class TLyPathInfoList : public ILyPathList {
 public:
  using const_iterator = std::vector<TLyPathInfo>::const_iterator;

  TLyPathInfoList() = default;
  TLyPathInfoList(const TLyPathInfoList&) = delete;
  TLyPathInfoList& operator=(const TLyPathInfoList&) = delete;

  int32_t Add(const TLyPathInfo& AItem);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // The record at a position; outside the list raises EArgumentOutOfRangeException.
  const TLyPathInfo& Items(int32_t AIndex) const;
  const std::vector<TLyPathInfo>& Data() const { return fItems; }
  const_iterator begin() const { return fItems.begin(); }
  const_iterator end() const { return fItems.end(); }

  TLyPathInfoSortColumn SortColumn() const { return fSortColumn; }
  TLyPathInfoSortDirection SortDirection() const { return fSortDirection; }

  void SortByFilenameAsc();
  void SortByFilenameDesc();
  void SortByFileSizeAsc();
  void SortByFileSizeDesc();
  void SortByFileCreationDateAsc();
  void SortByFileCreationDateDesc();
  void SortByFileModifiedDateAsc();
  void SortByFileModifiedDateDesc();

  int32_t GetPathInfoCount() override;
  TLyPathInfo GetPathInfo(int32_t AIndex) override;

 private:
  void SortBy(TLyPathInfoSortColumn AColumn, TLyPathInfoSortDirection ADirection);

  std::vector<TLyPathInfo> fItems;
  TLyPathInfoSortColumn fSortColumn = TLyPathInfoSortColumn::scFilename;
  TLyPathInfoSortDirection fSortDirection = TLyPathInfoSortDirection::sdAsc;
  // Which records equal the one before under the last sort, while the records are as it left them.
  std::vector<bool> fSortedTies;
  bool fSortedTiesValid = false;
};

class TLyBackupPathInfoNavigatorNode;

// Fills a backup tree below its root in one call.
using TLyBackupPathInfoEnumeratorDelegate = std::function<void(TLyBackupPathInfoNavigatorNode* ANode)>;

// One folder of a backup tree: its sub-folders (owned) and its files. Only a root carries the
// delegate that fills the tree; the tree is read on the main thread.
class TLyBackupPathInfoNavigatorNode {
 public:
  using TChildren = std::vector<std::unique_ptr<TLyBackupPathInfoNavigatorNode>>;

  // Root of the whole backup.
  explicit TLyBackupPathInfoNavigatorNode(TLyBackupPathInfoEnumeratorDelegate AEnumeratorDelegate);
  // Root of one application container's tree.
  TLyBackupPathInfoNavigatorNode(std::string AAppContainer,
                                 TLyBackupPathInfoEnumeratorDelegate AEnumeratorDelegate);
  TLyBackupPathInfoNavigatorNode(std::string AAppContainer, TLyBackupPathInfoNavigatorNode* AParent,
                                 const TLyPathInfo& APathInfo,
                                 TLyBackupPathInfoEnumeratorDelegate AEnumeratorDelegate);
  // A child folder: the parent's container, no delegate. The caller puts it into the parent's
  // Children (AddChild does both).
  TLyBackupPathInfoNavigatorNode(TLyBackupPathInfoNavigatorNode* AParent, const TLyPathInfo& APathInfo);
  ~TLyBackupPathInfoNavigatorNode();

  TLyBackupPathInfoNavigatorNode(const TLyBackupPathInfoNavigatorNode&) = delete;
  TLyBackupPathInfoNavigatorNode& operator=(const TLyBackupPathInfoNavigatorNode&) = delete;

  TLyBackupPathInfoNavigatorNode* Parent() const { return fParent; }
  const TLyPathInfo& PathInfo() const { return fPathInfo; }
  void SetPathInfo(const TLyPathInfo& APathInfo) { fPathInfo = APathInfo; }
  TChildren& Children() { return fChildren; }
  const TChildren& Children() const { return fChildren; }
  TLyPathInfoList& Files() { return *fFiles; }
  const TLyPathInfoList& Files() const { return *fFiles; }
  const std::string& AppContainer() const { return fAppContainer; }
  bool Built() const { return fBuilt; }

  // Makes a child folder of this node and returns it (the node owns it).
  TLyBackupPathInfoNavigatorNode* AddChild(const TLyPathInfo& APathInfo);

  // Runs the delegate once: a node that is built, or has no delegate (every child), is left as
  // it is. A delegate that raises leaves the node not built, so the next Build tries again.
  void Build();
  // Empties the node: files and children go, the entry becomes an empty folder entry and the
  // node is not built; the container and the delegate stay, so Build fills it again.
  void Clear();

 private:
  TLyBackupPathInfoNavigatorNode* fParent = nullptr;  // not owned
  TLyPathInfo fPathInfo;
  TChildren fChildren;
  std::unique_ptr<TLyPathInfoList> fFiles;
  std::string fAppContainer;
  TLyBackupPathInfoEnumeratorDelegate fEnumeratorDelegate;
  bool fBuilt = false;
};

// Orders nodes by their entry's name without regard to A-Z case.
class TLyBackupPathInfoNavigatorNodeComparer {
 public:
  int32_t Compare(const TLyBackupPathInfoNavigatorNode* ALeft,
                  const TLyBackupPathInfoNavigatorNode* ARight) const;
  bool operator()(const TLyBackupPathInfoNavigatorNode* ALeft,
                  const TLyBackupPathInfoNavigatorNode* ARight) const {
    return Compare(ALeft, ARight) < 0;
  }
  bool operator()(const std::unique_ptr<TLyBackupPathInfoNavigatorNode>& ALeft,
                  const std::unique_ptr<TLyBackupPathInfoNavigatorNode>& ARight) const {
    return Compare(ALeft.get(), ARight.get()) < 0;
  }
};
