#pragma once
// Where one copy writes. The calls the copy makes on the destination's names go through a small
// seam, so that a test can answer as a disk that folds case or refuses characters would; and the
// names the copy took are kept, so that nothing this copy wrote is ever taken for a file that was
// there before, skipped as existing or replaced: the next item of the same name gets the next
// number. Files that were there before the copy keep their own rules (the caller's).

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "transfer/LyFilenameBuilder.h"

// The destination's file system, as the copy sees it.
class ICopyDestinationFilesystem {
 public:
  virtual ~ICopyDestinationFilesystem() = default;
  // 0 when a file or folder answers to APath (links followed), else the errno.
  virtual int Stat(const std::string& APath, struct stat& AInfo) = 0;
  // Makes the one folder APath: 0 or the errno.
  virtual int MakeFolder(const std::string& APath) = 0;
  // Renames AFrom to ATo: 0 or the errno. With AReplace a file at ATo is replaced; without it a
  // file the disk finds under ATo (a case twin on a disk that folds case) gives EEXIST.
  virtual int Rename(const std::string& AFrom, const std::string& ATo, bool AReplace) = 0;
};

// The computer's own file system.
std::shared_ptr<ICopyDestinationFilesystem> SystemCopyDestinationFilesystem();

// The folder the user chose is no longer the one the copy started with (a disk pulled or
// unmounted): nothing more is written, so nothing lands on the disk that holds the empty path.
class EDestinationGone : public std::runtime_error {
 public:
  explicit EDestinationGone(const std::string& AFolder);
};

class TCopyDestination {
 public:
  using TLogLine = std::function<void(const std::string&)>;

  explicit TCopyDestination(
      std::shared_ptr<ICopyDestinationFilesystem> AFilesystem = SystemCopyDestinationFilesystem(),
      TLogLine ALog = {});

  // Makes AFolder and its missing parents, and returns it as made (with a trailing "/"): a name
  // the destination refuses is made once more with the refused characters replaced (and logged).
  // Raises std::runtime_error with a true reason when it still cannot be made.
  // Below a root (AddRoot), folders are made only below it: when it is no longer the folder it
  // was, EDestinationGone is raised instead.
  std::string MakeFolder(const std::string& AFolder);
  // AFolder is one the user chose to copy into. The copy makes folders only below it (while it is
  // missing, below the nearest folder above it that is there now) and stops once that folder is
  // no longer the one it was at this call (another device or inode: a disk pulled or unmounted).
  void AddRoot(const std::string& AFolder);
  // Raises EDestinationGone when a root this copy has written below is no longer the one it was.
  void CheckRoots();
  // The first time the copy meets AFolder (when it is there): what copies cut short left in it
  // goes, and whether the disk folds case is learnt from a file of the copy's own.
  void Visit(const std::string& AFolder);
  // Whether this copy wrote AName, or kept it as it was (a case twin counts where the disk folds
  // case).
  bool Taken(const std::string& AName) const;
  void Take(const std::string& AName);
  bool Exists(const std::string& AName);
  // The first number from AFirst whose name this copy has not taken.
  int FirstUntaken(const TLyBuiltFilename& AName, int AFirst = 0) const;
  // Moves AFile (finished, in AName's folder) to the first name from number AFirst on that this
  // copy has not taken and that is free on the disk, never replacing a file; returns that name.
  // A name the destination refuses is tried once more with the refused characters replaced.
  std::string Claim(const TLyBuiltFilename& AName, const std::string& AFile, int AFirst = 0);
  // Puts AFile in the place of ATarget, a file that was there before this copy.
  void Replace(const std::string& AFile, const std::string& ATarget);
  // Moves AFile (finished, in ATarget's folder) to ATarget unless a file is there: false then,
  // and AFile stays.
  bool Place(const std::string& AFile, const std::string& ATarget);

 private:
  std::string MakeFolderOnce(const std::string& AFolder);
  std::string Key(const std::string& AName) const;
  bool IsFolder(const std::string& APath);
  // Whether AError from making or naming APath says the destination does not take that name.
  bool Refused(int AError, const std::string& APath, const std::string& AFile);
  void Log(const std::string& ALine) const;

  struct TRoot {
    std::string Path;    // as chosen, with a trailing "/"
    std::string Anchor;  // the root, or while it is missing the nearest folder above it
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Known = false;  // the anchor answered when it was taken
    bool Used = false;   // something below it was made or written
  };
  TRoot* RootOf(const std::string& APath);
  void CheckRoot(const TRoot& ARoot);
  // AFolder was just made: a root it stood in for while missing is anchored on it now.
  void Anchor(const std::string& AFolder);

  std::shared_ptr<ICopyDestinationFilesystem> fFilesystem;
  TLogLine fLog;
  // By folder as spelt: whether its disk folds case.
  std::unordered_map<std::string, bool> fFoldsCase;
  std::unordered_set<std::string> fTaken;
  // Folders as asked for, and as made: a refused name is replaced once for all its files.
  std::unordered_map<std::string, std::string> fMadeFolders;
  std::vector<TRoot> fRoots;
};

// Why a name could not be written: the destination's own rule, not a fault of the copy.
std::string RefusedNameReason(const std::string& AName);
