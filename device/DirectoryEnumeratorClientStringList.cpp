/*
 * Keeps each reported entry's full path in a folder list or a file list, plus one flag per entry
 * saying which; Items rebuilds the mixed order from these, and set callbacks see each entry as it
 * comes.
 */
#include "device/DirectoryEnumeratorClientStringList.h"

TDirectoryEnumeratorClientStringList::TDirectoryEnumeratorClientStringList(bool ARecurse)
    : fRecurse(ARecurse) {}

void TDirectoryEnumeratorClientStringList::DirectoryFound(const std::string& AName,
                                                          const std::string& AFullPath) {
  fDirectories.push_back(AFullPath);
  fIsFile.push_back(false);
  if (OnDirectoryFound) OnDirectoryFound(*this, AName, AFullPath);
}

void TDirectoryEnumeratorClientStringList::FileFound(const std::string& AName, const std::string& AFullPath) {
  fFiles.push_back(AFullPath);
  fIsFile.push_back(true);
  if (OnFileFound) OnFileFound(*this, AName, AFullPath);
}

const std::vector<std::string>& TDirectoryEnumeratorClientStringList::Items() const {
  // Extended by what was found since the last ask.
  while (fItems.size() < fIsFile.size()) {
    if (fIsFile[fItems.size()])
      fItems.push_back(fFiles[fItemsFromFiles++]);
    else
      fItems.push_back(fDirectories[fItems.size() - fItemsFromFiles]);
  }
  return fItems;
}

// With no callback set, the listing is never cancelled.
bool TDirectoryEnumeratorClientStringList::Cancelled() { return OnCheckCancel && OnCheckCancel(*this); }
