#include "device/DirectoryEnumeratorClientStringList.h"

TDirectoryEnumeratorClientStringList::TDirectoryEnumeratorClientStringList(bool ARecurse) : fRecurse(ARecurse) {}

void TDirectoryEnumeratorClientStringList::DirectoryFound(const std::string& AName, const std::string& AFullPath) {
  fDirectories.push_back(AFullPath);
  fItems.push_back(AFullPath);
  if (OnDirectoryFound) OnDirectoryFound(*this, AName, AFullPath);
}

void TDirectoryEnumeratorClientStringList::FileFound(const std::string& AName, const std::string& AFullPath) {
  fFiles.push_back(AFullPath);
  fItems.push_back(AFullPath);
  if (OnFileFound) OnFileFound(*this, AName, AFullPath);
}

bool TDirectoryEnumeratorClientStringList::Cancelled() { return OnCheckCancel && OnCheckCancel(*this); }
