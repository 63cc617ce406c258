#pragma once
// File operations with retries, tree deletion and stream copies.
//
// The retry routines answer an errno value, 0 for success. "Access denied" (EACCES or EPERM) is
// the one failure they try again, ARetries times in all, waiting ADelayMs after each denied
// attempt; every other failure ends them at once. A retry count below 1 makes no attempt and
// answers 0.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Streams.h"

class ILyProgress;

// A regular file (or a link to one) of that name exists.
bool SafeFileExists(const std::string& AFilename);
// A folder (or a link to one) of that name exists.
bool SafeDirectoryExists(const std::string& APath);

// The errno of looking the file up when that fails (ENOENT for a missing file). Else gives the
// owner write permission back to a file that lacks it ("read-only"), trying again while access
// is denied; 0 when it is writable afterwards. A symbolic link is left alone.
int RemoveReadOnlyFlag(const std::string& AFilename, int ARetries, int ADelayMs);

// RemoveReadOnlyFlag, answering its error when there is one; then removes the file, trying
// again while access is denied. A missing file answers ENOENT without an attempt.
int DeleteFile(const std::string& AFilename, int ARetries, int ADelayMs);

// Copies ASource over ADest, trying again while access is denied. The copy is written under a
// temporary name beside ADest and renamed into place, so a failed copy leaves ADest as it was;
// it takes the source's permission bits and modification time. The source is never changed.
// A missing source answers ENOENT without an attempt.
int CopyFile(const std::string& ASource, const std::string& ADest, int ARetries, int ADelayMs);

// Makes AFolder and the folders above it that are missing. When that fails, raises
// std::system_error "Cannot create the folder <AFolder>" with the reason of the step that failed
// (a read-only file system, a name taken by a file, ...), which a later failure to create a
// file inside it would hide.
void ForceFolder(const std::string& AFolder);

// While one lives, the folders ForceFolder makes on its thread are recorded (and those its work
// makes otherwise and notes); when it ends, the recorded folders that are empty are removed
// again, deepest first. Work that stops half way (a cancelled copy) so leaves no empty folders
// of its own making, while a folder that was there before, or holds anything, stays. Scopes
// nest: an inner one removes what it can and hands the rest to the outer one.
class TFoldersMadeScope {
 public:
  TFoldersMadeScope();
  ~TFoldersMadeScope();
  TFoldersMadeScope(const TFoldersMadeScope&) = delete;
  TFoldersMadeScope& operator=(const TFoldersMadeScope&) = delete;
  // A folder the work made itself (mkdir), recorded by the scope of this thread if there is one.
  static void Note(const std::string& AFolder);

 private:
  TFoldersMadeScope* fOuter;
  std::vector<std::string> fFolders;  // in the order they were made
};

// Moves a file or folder tree to the desktop's trash, from which the user can restore it: the
// home trash ($XDG_DATA_HOME/Trash) when it lies on the same file system, else the trash of its
// own mount ($top/.Trash/$uid when $top/.Trash is a sticky folder, else $top/.Trash-$uid), each
// with its ".trashinfo" entry. Nothing is ever removed for good: where no trash can be used the
// tree stays and the call raises. A failure raises EZTLExceptionBase "SHFileOperation failed:
// 0x%X" with the errno in upper-case hexadecimal. The root folder is refused.
void DeleteTreeUnhandled(const std::string& APath);

// A file stream over a descriptor opened elsewhere, which it takes over.
class TOpenFileStream : public TFileStream {
 public:
  TOpenFileStream(std::string AFilename, int AHandle) : TFileStream(std::move(AFilename), AHandle) {}
};

// How OpenConfinedFile ended.
enum class TConfinedOpen { Opened, Missing, Outside, NotRegular };

// Opens for reading the regular file APath leads to (links followed) when that file really lies
// below one of ARoots (real paths, each ending with "/"). The path is followed once and the file
// it reached is pinned; the check is made on the kernel's name of that pinned file and the
// descriptor is opened from the pin, never from the path again, so a folder or file swapped for
// a link meanwhile cannot lead the open elsewhere. Without /proc nothing is opened. On Opened
// ADescriptor is the caller's; otherwise AError says why (EISDIR or EINVAL for no regular file).
TConfinedOpen OpenConfinedFile(const std::string& APath, const std::vector<std::string>& ARoots,
                               int& ADescriptor, int& AError);

// The same for the file ARelative names below the folder open on ARoot, done by the kernel alone:
// the path is resolved without leaving that folder and without following any link, so nothing
// needs checking by name afterwards and no name in /proc is read. The file is opened for reading
// without waiting (a pipe opens at once) and kept only when what was opened is a regular file;
// ASize, when given, gets its size (-1 unless Opened). Answers Opened or NotRegular; Missing
// whenever the kernel would not resolve the path that way (a link or ".." on it, a kernel without
// it, no such file): the caller then asks OpenConfinedFile, which follows links.
TConfinedOpen OpenFileBeneath(int ARoot, const std::string& ARelative, int& ADescriptor, int& AError,
                              int64_t* ASize = nullptr);

// Copies ACount bytes from ASource's position to ADest (ACount <= 0: the whole source from its
// start) in blocks of up to 61440 bytes, reporting one progress step per block and polling
// AProgress.Cancelled before each block; a cancelled copy stops there, leaving what was
// written. A source that ends early raises EReadError. Answers ACount.
int64_t CopyStream(TStream& ASource, TStream& ADest, int64_t ACount, ILyProgress& AProgress);
