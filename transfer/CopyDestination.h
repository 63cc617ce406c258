#pragma once
// Where one copy writes. The calls the copy makes on the destination's names go through a small
// seam, so that a test can answer as a disk that folds case or refuses characters would; and the
// names the copy took are kept, so that nothing this copy wrote is ever taken for a file that was
// there before, skipped as existing or replaced: the next item of the same name gets the next
// number. Files that were there before the copy keep their own rules (the caller's).

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

class TCopyDestination {
 public:
  using TLogLine = std::function<void(const std::string&)>;

  explicit TCopyDestination(
      std::shared_ptr<ICopyDestinationFilesystem> AFilesystem = SystemCopyDestinationFilesystem(),
      TLogLine ALog = {});

  // Makes AFolder and its missing parents, and returns it as made (with a trailing "/"): a name
  // the destination refuses is made once more with the refused characters replaced (and logged).
  // Raises std::runtime_error with a true reason when it still cannot be made.
  std::string MakeFolder(const std::string& AFolder);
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

 private:
  std::string MakeFolderOnce(const std::string& AFolder);
  std::string Key(const std::string& AName) const;
  bool IsFolder(const std::string& APath);
  // Whether AError from making or naming APath says the destination does not take that name.
  bool Refused(int AError, const std::string& APath, const std::string& AFile);
  void Log(const std::string& ALine) const;

  std::shared_ptr<ICopyDestinationFilesystem> fFilesystem;
  TLogLine fLog;
  // By folder as spelt: whether its disk folds case.
  std::unordered_map<std::string, bool> fFoldsCase;
  std::unordered_set<std::string> fTaken;
  // Folders as asked for, and as made: a refused name is replaced once for all its files.
  std::unordered_map<std::string, std::string> fMadeFolders;
};

// Why a name could not be written: the destination's own rule, not a fault of the copy.
std::string RefusedNameReason(const std::string& AName);
