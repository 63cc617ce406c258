/*
 * Makes folders and places finished files for one copy through an ICopyDestinationFilesystem, so
 * every disk call can be answered by a test instead of the real disk. Each root is pinned to the
 * device and inode of its nearest existing folder, and before a folder is made or a file renamed
 * below a root, that pin is checked, raising EDestinationGone when it no longer matches. Folders
 * are made once per requested name and cached, so a replaced name holds for all their files. Visit
 * learns per folder whether the disk folds case, and Key uses that so Taken, Take, Claim, Place
 * and Replace compare names the way the disk does.
 */
#include "transfer/CopyDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "foundation/IOUtils.h"
#include "foundation/Streams.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"

namespace {

// Each call returns 0 or the errno of the failed system call; a rename without replacing is left
// to RenameNoReplace.
class TSystemCopyDestinationFilesystem : public ICopyDestinationFilesystem {
 public:
  int Stat(const std::string& APath, struct stat& AInfo) override {
    return ::stat(APath.c_str(), &AInfo) == 0 ? 0 : errno;
  }
  // The 0777 mode is still narrowed by the process umask.
  int MakeFolder(const std::string& APath) override { return ::mkdir(APath.c_str(), 0777) == 0 ? 0 : errno; }
  int Rename(const std::string& AFrom, const std::string& ATo, bool AReplace) override {
    if (AReplace) return ::rename(AFrom.c_str(), ATo.c_str()) == 0 ? 0 : errno;
    return RenameNoReplace(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str());
  }
};

// A lone "/" is kept, e.g. "/media/usb//" becomes "/media/usb" while "/" stays "/".
std::string WithoutTrailingSlash(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

// The folder part keeps its slash, e.g. "a/b/c.m4a" gives "a/b/"; a name without a slash gives "".
std::string FolderOf(const std::string& AName) {
  const std::size_t slash = AName.rfind('/');
  return slash == std::string::npos ? std::string() : AName.substr(0, slash + 1);
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is returned.
std::string NameOf(const std::string& AName) { return AName.substr(AName.rfind('/') + 1); }

// More candidates than any folder holds names: a disk that answers "exists" to every name ends.
constexpr int kMaxCandidates = 100000;

}  // namespace

// One instance serves every caller; a function-local static is built once, on the first call.
std::shared_ptr<ICopyDestinationFilesystem> SystemCopyDestinationFilesystem() {
  static const auto system = std::make_shared<TSystemCopyDestinationFilesystem>();
  return system;
}

EDestinationGone::EDestinationGone(const std::string& AFolder)
    : std::runtime_error("The destination " + WithoutTrailingSlash(AFolder) + " is no longer there.") {}

std::string RefusedNameReason(const std::string& AName) {
  return "The destination's file system does not allow the name \"" + AName + "\".";
}

TCopyDestination::TCopyDestination(std::shared_ptr<ICopyDestinationFilesystem> AFilesystem, TLogLine ALog)
    : fFilesystem(std::move(AFilesystem)), fLog(std::move(ALog)) {}

void TCopyDestination::Log(const std::string& ALine) const {
  if (fLog) fLog(ALine);
}

bool TCopyDestination::IsFolder(const std::string& APath) {
  struct stat info {};
  return fFilesystem->Stat(APath, info) == 0 && S_ISDIR(info.st_mode);
}

// EINVAL and EILSEQ are refusals outright; ENOENT is one only when the parent folder exists and,
// if AFile is given, that source file exists too; every other error is not a refusal.
bool TCopyDestination::Refused(int AError, const std::string& APath, const std::string& AFile) {
  if (AError == EINVAL || AError == EILSEQ) return true;
  if (AError != ENOENT) return false;
  // A missing folder or source is just that; with both there, the name itself was not taken.
  struct stat info {};
  return IsFolder(FolderOf(APath)) && (AFile.empty() || fFilesystem->Stat(AFile, info) == 0);
}

// An empty folder or one already added, compared with its trailing "/", is ignored. The walk stops
// at the first existing folder, e.g. root "/media/usb/Music/" with "/media/usb" missing tries
// "/media/usb/Music", "/media/usb", then "/media". If even "/" or "." fails, Known stays false and
// any CheckRoot on this root throws.
void TCopyDestination::AddRoot(const std::string& AFolder) {
  if (AFolder.empty()) return;
  TRoot root;
  root.Path = platform::Folders::IncludeTrailingPathDelimiter(AFolder);
  for (const TRoot& known : fRoots)
    if (known.Path == root.Path) return;
  // The nearest folder that is there: the root itself, or while it is missing one above it.
  std::string anchor = WithoutTrailingSlash(root.Path);
  struct stat info {};
  while (true) {
    if (fFilesystem->Stat(anchor, info) == 0 && S_ISDIR(info.st_mode)) {
      root.Known = true;
      break;
    }
    const std::size_t slash = anchor.rfind('/');
    // The loop ends after "/" or "." has been tried, so a relative root such as "Music/Pop" ends
    // at "." rather than "/".
    if (anchor == "/" || anchor == ".") break;
    // A relative folder hangs from the working folder.
    anchor = slash == std::string::npos ? std::string(".")
             : slash == 0               ? std::string("/")
                                        : anchor.substr(0, slash);
  }
  root.Anchor = platform::Folders::IncludeTrailingPathDelimiter(anchor);
  root.Device = info.st_dev;
  root.Inode = info.st_ino;
  fRoots.push_back(std::move(root));
}

// The longest matching root wins, so nested roots resolve to the innermost; the trailing "/" on
// each Path stops "/music/" from matching "/music2/x". Returns nullptr when no root matches.
TCopyDestination::TRoot* TCopyDestination::RootOf(const std::string& APath) {
  TRoot* found = nullptr;
  for (TRoot& root : fRoots)
    if (APath.compare(0, root.Path.size(), root.Path) == 0 &&
        (!found || root.Path.size() > found->Path.size()))
      found = &root;
  return found;
}

// A folder mounted over or unmounted shows another device or inode, so the anchor counts as gone
// even when a folder of the same name is there.
void TCopyDestination::CheckRoot(const TRoot& ARoot) {
  struct stat info {};
  if (!ARoot.Known || fFilesystem->Stat(WithoutTrailingSlash(ARoot.Anchor), info) != 0 ||
      !S_ISDIR(info.st_mode) || info.st_dev != ARoot.Device || info.st_ino != ARoot.Inode)
    throw EDestinationGone(ARoot.Path);
}

// Roots nothing was made or written below are not checked.
void TCopyDestination::CheckRoots() {
  for (const TRoot& root : fRoots)
    if (root.Used) CheckRoot(root);
}

// Re-anchors each root whose anchor lies strictly above AFolder while its Path lies at or below
// it, e.g. anchor "/media/", made "/media/usb/", root "/media/usb/Music/" gives anchor
// "/media/usb/" with that folder's device and inode.
void TCopyDestination::Anchor(const std::string& AFolder) {
  const std::string folder = platform::Folders::IncludeTrailingPathDelimiter(AFolder);
  for (TRoot& root : fRoots) {
    if (root.Anchor.size() >= folder.size() || folder.compare(0, root.Anchor.size(), root.Anchor) != 0 ||
        root.Path.compare(0, folder.size(), folder) != 0)
      continue;
    struct stat info {};
    if (fFilesystem->Stat(WithoutTrailingSlash(folder), info) != 0) continue;
    root.Anchor = folder;
    root.Device = info.st_dev;
    root.Inode = info.st_ino;
  }
}

std::string TCopyDestination::MakeFolder(const std::string& AFolder) {
  // The root is checked before the cache is consulted, so even a folder made earlier is refused
  // once its root is gone.
  if (TRoot* root = RootOf(platform::Folders::IncludeTrailingPathDelimiter(AFolder))) {
    root->Used = true;
    CheckRoot(*root);
  }
  // The cache is keyed by AFolder as given, and a name made with replaced characters is returned
  // again for every later request.
  if (const auto made = fMadeFolders.find(AFolder); made != fMadeFolders.end()) return made->second;
  std::string folder = MakeFolderOnce(AFolder);
  fMadeFolders.emplace(AFolder, folder);
  return folder;
}

std::string TCopyDestination::MakeFolderOnce(const std::string& AFolder) {
  const std::string path = WithoutTrailingSlash(AFolder);
  // An existing folder is returned as it is, with no root check of its own.
  if (path.empty() || path == "/" || IsFolder(path))
    return platform::Folders::IncludeTrailingPathDelimiter(path);
  // Nothing is made at or above a root's anchor: a missing one is a disk that went away.
  const std::string asFolder = platform::Folders::IncludeTrailingPathDelimiter(path);
  // The anchor existed at AddRoot, so making it or anything above it would mean recreating a path
  // whose disk went away.
  for (const TRoot& root : fRoots)
    if (root.Anchor.compare(0, asFolder.size(), asFolder) == 0) throw EDestinationGone(root.Path);
  const std::size_t slash = path.rfind('/');
  // Parents go through MakeFolder, so they are cached and root-checked too; a bare name is made
  // under "./".
  const std::string parent =
      slash == std::string::npos ? std::string("./") : MakeFolder(path.substr(0, slash + 1));
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // Returns 0 when the folder was made or already stands as a folder, otherwise the errno.
  auto make = [&](const std::string& AName) {
    const std::string folder = parent + AName;
    const int error = fFilesystem->MakeFolder(folder);
    if (error == 0) {
      TFoldersMadeScope::Note(folder);
      // The disk may have gone between the check and the making: then this folder went where the
      // disk was mounted, and goes again.
      if (TRoot* root = RootOf(folder + "/")) try {
          CheckRoot(*root);
        } catch (const EDestinationGone&) {
          ::rmdir(folder.c_str());
          throw;
        }
      Anchor(folder);
    }
    // Made meanwhile, or a case twin on a disk that folds case: the same folder there.
    if (error == EEXIST && IsFolder(folder)) return 0;
    return error;
  };
  int error = make(name);
  if (error == 0) return parent + name + "/";
  // Only one replacement is tried; if it matches the name or cannot be made, its own error is
  // dropped and the refusal reason is raised.
  if (Refused(error, parent + name, {})) {
    const std::string replaced = TLyFilenameBuilder::ReplaceRefusedCharacters(name);
    if (replaced != name && make(replaced) == 0) {
      Log("Transfer: the destination does not allow the folder name \"" + name + "\"; made \"" + replaced +
          "\" in its place");
      return parent + replaced + "/";
    }
    throw std::runtime_error(RefusedNameReason(name));
  }
  // Any error that is not a refusal keeps its errno in the system_error.
  throw std::system_error(error, std::generic_category(), "Cannot create the folder " + parent + name + "/");
}

void TCopyDestination::Visit(const std::string& AFolder) {
  // A missing folder is not recorded, so a later Visit tries it again; a visited one is not probed
  // twice.
  if (fFoldsCase.count(AFolder) || !IsFolder(AFolder)) return;
  if (const int removed = RemoveStaleSiblingTempFiles(AFolder); removed > 0)
    Log("Transfer: removed " + std::to_string(removed) + " file(s) an earlier copy left unfinished in " +
        AFolder);
  bool folds = false;
  // A probe that cannot be made leaves folds false for this folder, so its names are compared
  // exactly.
  try {
    // A name of the copy's own, with no twin anywhere: when its upper-case form answers, the disk
    // folds case.
    TSiblingTempFile probe(AFolder);
    const std::string name = NameOf(probe.Name());
    struct stat info {};
    // The probe's name is the copy's own and unique, so its upper-case form answers only when the
    // disk folds case.
    folds = fFilesystem->Stat(AFolder + platform::Text::UpperCaseAscii(name), info) == 0;
  } catch (const std::exception&) {
    // A folder nothing can be written into fails at the copy, with its reason.
  }
  fFoldsCase.emplace(AFolder, folds);
}

// Folded keys start with '\x01', so a folded key never equals an exact key from a folder that does
// not fold. The folder is looked up as spelt, so an unvisited folder compares names exactly.
std::string TCopyDestination::Key(const std::string& AName) const {
  const auto folder = fFoldsCase.find(FolderOf(AName));
  if (folder == fFoldsCase.end() || !folder->second) return AName;
  return '\x01' + platform::Text::FoldCase(AName);
}

bool TCopyDestination::Taken(const std::string& AName) const { return fTaken.count(Key(AName)) != 0; }

void TCopyDestination::Take(const std::string& AName) { fTaken.insert(Key(AName)); }

bool TCopyDestination::Exists(const std::string& AName) {
  struct stat info {};
  return fFilesystem->Stat(AName, info) == 0;
}

int TCopyDestination::FirstUntaken(const TLyBuiltFilename& AName, int AFirst) const {
  int number = AFirst;
  while (Taken(AName.Candidate(number)) && number < kMaxCandidates) ++number;
  return number;
}

// Walks numbers from AFirst, skipping names taken and names that give EEXIST. On the first refusal
// it switches to the name with refused characters replaced and restarts at AFirst (number = AFirst
// - 1, then ++). A second refusal, or a replacement equal to the refused name, raises the reason.
std::string TCopyDestination::Claim(const TLyBuiltFilename& AName, const std::string& AFile, int AFirst) {
  TLyBuiltFilename name = AName;
  bool replaced = false;
  for (int number = AFirst; number < kMaxCandidates; ++number) {
    const std::string candidate = name.Candidate(number);
    if (Taken(candidate)) continue;
    // The root is checked before each attempt, since the disk may go while numbers are being
    // tried.
    if (const TRoot* root = RootOf(candidate)) CheckRoot(*root);
    const int error = fFilesystem->Rename(AFile, candidate, false);
    if (error == 0) {
      Take(candidate);
      return candidate;
    }
    // A file there before this copy (or its case twin) is never replaced here: the next number.
    if (error == EEXIST) continue;
    if (!Refused(error, candidate, AFile)) throw std::system_error(error, std::generic_category(), candidate);
    const TLyBuiltFilename safe = name.WithRefusedCharactersReplaced();
    if (replaced || safe.Candidate(number) == candidate)
      throw std::runtime_error(RefusedNameReason(NameOf(candidate)));
    Log("Transfer: the destination does not allow the name \"" + NameOf(candidate) + "\"; copied as \"" +
        NameOf(safe.Candidate(number)) + "\"");
    name = safe;
    replaced = true;
    number = AFirst - 1;
  }
  // Reached only after every number up to kMaxCandidates was taken or gave EEXIST.
  throw std::system_error(EEXIST, std::generic_category(), "No free name for " + AName.Candidate(AFirst));
}

// Replacing is meant for a file that was there before the copy; the target is then marked taken,
// so later items of that name move on to the next number.
void TCopyDestination::Replace(const std::string& AFile, const std::string& ATarget) {
  if (const TRoot* root = RootOf(ATarget)) CheckRoot(*root);
  if (const int error = fFilesystem->Rename(AFile, ATarget, true); error != 0)
    throw std::system_error(error, std::generic_category(), "Cannot create " + ATarget);
  Take(ATarget);
}

bool TCopyDestination::Place(const std::string& AFile, const std::string& ATarget) {
  if (const TRoot* root = RootOf(ATarget)) CheckRoot(*root);
  const int error = fFilesystem->Rename(AFile, ATarget, false);
  // EEXIST means a file, or its case twin, is already there; AFile is left where it was for the
  // caller.
  if (error == EEXIST) return false;
  if (error != 0) throw std::system_error(error, std::generic_category(), "Cannot create " + ATarget);
  Take(ATarget);
  return true;
}
