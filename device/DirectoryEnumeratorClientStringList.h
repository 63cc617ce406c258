#pragma once
// A listing client that collects what a device file system reports: folders, files and both in
// the order found, each as its full path; optional callbacks see every entry as it comes and may
// stop the listing.

#include <functional>
#include <string>
#include <vector>

#include "model/LyDevice.h"
#include "model/NonReferenceCountedInterfacedObject.h"

class TDirectoryEnumeratorClientStringList;

// (client, name, full path)
using TDirectoryItemFoundEvent = std::function<void(TDirectoryEnumeratorClientStringList& ASender,
                                                    const std::string& AName, const std::string& AFullPath)>;
// Answers whether the listing is to stop.
using TDirectoryEnumeratorCheckCancelEvent =
    std::function<bool(TDirectoryEnumeratorClientStringList& ASender)>;
// (name) Answers whether the entry is a file by its name alone.
using TDirectoryEnumeratorIsFileEvent = std::function<bool(const std::string& AName)>;

class TDirectoryEnumeratorClientStringList : public TNonReferenceCountedInterfacedObject,
                                             public IDirectoryEnumeratorClient {
 public:
  explicit TDirectoryEnumeratorClientStringList(bool ARecurse);

  void DirectoryFound(const std::string& AName, const std::string& AFullPath) override;
  void FileFound(const std::string& AName, const std::string& AFullPath) override;
  bool GetRecurse() override { return fRecurse; }
  bool Cancelled() override;
  bool IsFileByName(const std::string& AName) override { return OnIsFileByName && OnIsFileByName(AName); }

  const std::vector<std::string>& Directories() const { return fDirectories; }
  const std::vector<std::string>& Files() const { return fFiles; }
  // Folders and files together, in the order the listing reported them; made when first asked
  // for, so a listing holds each path once.
  const std::vector<std::string>& Items() const;

  TDirectoryItemFoundEvent OnDirectoryFound;
  TDirectoryItemFoundEvent OnFileFound;
  TDirectoryEnumeratorCheckCancelEvent OnCheckCancel;
  TDirectoryEnumeratorIsFileEvent OnIsFileByName;

 private:
  std::vector<std::string> fDirectories;
  std::vector<std::string> fFiles;
  // Per entry found, whether it was a file: the order of Items.
  std::vector<bool> fIsFile;
  mutable std::vector<std::string> fItems;
  mutable std::size_t fItemsFromFiles = 0;
  bool fRecurse;
};
