#pragma once
// Byte streams: the one stream abstraction of the program. Files on the computer, memory
// buffers and the read-only file streams of devices all present themselves as a TStream, so the
// binary readers, the stream copy and the parsers work on any of them.
//
// Read returns how many bytes it delivered, fewer than asked only at the end of the data, and 0
// at the end; an I/O failure of the medium raises. ReadBuffer and WriteBuffer demand the whole
// count and raise EReadError / EWriteError when it cannot be had.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Stream read error"
class EReadError : public EStreamError {
 public:
  EReadError();
};

// "Stream write error"
class EWriteError : public EStreamError {
 public:
  EWriteError();
};

// "Cannot open file "<name>". <system message>"; ErrorCode() is the errno of the failure.
class EFOpenError : public EStreamError {
 public:
  EFOpenError(const std::string& AFilename, int AErrorCode);
  // "Cannot open file "<name>". <AReason>"
  EFOpenError(const std::string& AFilename, int AErrorCode, const std::string& AReason);
  int ErrorCode() const noexcept { return fErrorCode; }

 private:
  int fErrorCode;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to ACount bytes (nothing for ACount <= 0); the number delivered.
  virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
  // Writes ACount bytes; the number written.
  virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
  // The new position. A position past the end is allowed; reading there gives nothing.
  virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;

  virtual int64_t GetSize();
  virtual void SetSize(int64_t ASize);

  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t APosition) { Seek(APosition, TSeekOrigin::soBeginning); }

  void ReadBuffer(void* ABuffer, int64_t ACount);
  void WriteBuffer(const void* ABuffer, int64_t ACount);
};

enum class TFileMode {
  fmOpenRead,       // existing file, reading
  fmOpenWrite,      // existing file, writing
  fmOpenReadWrite,  // existing file, both
  fmCreate          // created or truncated, reading and writing
};

// A file on the computer. Other processes may read and write it meanwhile (no share locks).
class TFileStream : public TStream {
 public:
  // Raises EFOpenError when the file cannot be opened or created.
  TFileStream(const std::string& AFilename, TFileMode AMode);
  ~TFileStream() override;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t GetSize() override;
  void SetSize(int64_t ASize) override;

  const std::string& FileName() const { return fFileName; }
  int Handle() const { return fHandle; }

 protected:
  // Takes over an open descriptor.
  TFileStream(std::string AFilename, int AHandle) : fFileName(std::move(AFilename)), fHandle(AHandle) {}
  // Closes the descriptor; 0 or the errno of a failed close.
  int CloseHandle();

 private:
  std::string fFileName;
  int fHandle = -1;
};

// A file that comes from a device (a simulated device's folder, a mounted player), read only.
// What the device left at the name may be anything: the open does not wait (a FIFO), whatever
// is not a regular file is refused, and no more than AMaxBytes are read (a link to an endless
// device, a file that keeps growing). Raises EFOpenError for each refusal, and EReadError when
// the file turns out longer than AMaxBytes while it is read.
class TDeviceFileStream : public TFileStream {
 public:
  TDeviceFileStream(const std::string& AFilename, int64_t AMaxBytes);

  int64_t Read(void* ABuffer, int64_t ACount) override;

 private:
  int64_t fMaxBytes;
};

// How a new file written beside its target goes into place.
struct TReplaceMode {
  // Permissions: those of the file replaced (a new target keeps the mode it was created with).
  static constexpr int kPermissionsOfReplaced = -1;
  // Permissions: the mode the temporary file was created with, whatever it replaces.
  static constexpr int kPermissionsAsCreated = -2;

  // A file already at the target's name is replaced; when false, Commit raises EEXIST and leaves
  // that file as it was.
  bool ReplaceExisting = true;
  // The temporary file's mode at creation, less the umask.
  int CreateMode = 0666;
  // kPermissionsOfReplaced, kPermissionsAsCreated, or permission bits set exactly (no umask).
  int Permissions = kPermissionsOfReplaced;
  // A missing folder of the target is made, with its parents.
  bool MakeFolder = false;
  // Commit flushes the content to the disk before the rename, so a power cut cannot leave an
  // empty file under the target's name.
  bool Sync = false;
};

// A new file under a temporary name in its target's folder (".ly<random>.part", created
// exclusively and open for writing), which Commit renames to the target: a cancelled or failed
// write never leaves a truncated file under the target's name. Destroyed without Commit or
// Release, it removes the temporary file and leaves the target as it was. A target ending in "/"
// names only the folder, for a file whose final name the caller claims itself (Release).
class TSiblingTempFile {
 public:
  // Raises std::system_error "Cannot create a file in <folder>" (or the folder's own failure).
  explicit TSiblingTempFile(const std::string& ATarget, const TReplaceMode& AMode = {});
  // The same, with AFolder a descriptor of the target's folder (-1 for none), open until the
  // file is committed or gone: the file is made, renamed and removed relative to it, so a run
  // of files into one folder does not walk the folder's whole path for each. A folder removed
  // meanwhile is gone from the descriptor: the path is used then (and the folder made again
  // when AMode says so).
  TSiblingTempFile(int AFolder, const std::string& ATarget, const TReplaceMode& AMode = {});
  ~TSiblingTempFile();
  TSiblingTempFile(const TSiblingTempFile&) = delete;
  TSiblingTempFile& operator=(const TSiblingTempFile&) = delete;

  const std::string& Name() const { return fName; }
  const std::string& Target() const { return fTarget; }
  // The open descriptor; -1 once taken or closed.
  int Handle() const { return fHandle; }
  // The caller takes the descriptor over and closes it before Commit.
  int TakeHandle() { return std::exchange(fHandle, -1); }
  // Puts the file in place. Raises std::system_error when the content cannot be written out or
  // the file cannot be renamed; the temporary file then goes with this object.
  void Commit();
  // The caller takes the closed temporary file over (and removes or renames it): nothing is
  // removed here any more.
  std::string Release();

 protected:
  const TReplaceMode& Mode() const { return fMode; }

 private:
  // The path for the calls on it: relative to fFolder when there is one.
  const char* At(const std::string& APath) const;

  std::string fTarget;
  TReplaceMode fMode;
  std::string fName;
  int fHandle = -1;
  bool fDone = false;
  // Not owned; AT_FDCWD when the paths are used whole.
  int fFolder;
  // Where the file's own name starts in fTarget and fName (both lie in the same folder).
  std::size_t fNameStart = 0;
};

// Renames AFrom to ATo (each relative to its folder descriptor, AT_FDCWD for none) unless ATo
// exists: 0, EEXIST, or the errno of the failure. Where the file system has neither no-replace
// renames nor hard links, the name is looked up just before a plain rename.
int RenameNoReplace(int AFromFolder, const char* AFrom, int AToFolder, const char* ATo);

// Removes from AFolder the temporary files of TSiblingTempFile that nobody has open any more: what
// a copy cut short (a dead disk, a killed program) left. Returns how many went.
int RemoveStaleSiblingTempFiles(const std::string& AFolder);

// The stream face of TSiblingTempFile: the new content of a file, written beside it and renamed
// over it by Commit. The new file gets APermissions when it is not -1, else the mode of the file
// it replaces, else the usual mode of a new file.
class TReplacingFileStream : private TSiblingTempFile, public TFileStream {
 public:
  // Raises EFOpenError when the temporary file cannot be created.
  explicit TReplacingFileStream(const std::string& AFilename,
                                int APermissions = TReplaceMode::kPermissionsOfReplaced);
  TReplacingFileStream(const std::string& AFilename, const TReplaceMode& AMode);

  // Raises std::system_error when the file cannot be put in place; the old file then stays.
  void Commit();
  const std::string& TargetFileName() const { return Target(); }
  using TFileStream::Handle;
};

// A growable buffer in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string ABytes) : fData(std::move(ABytes)) {}

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t GetSize() override { return static_cast<int64_t>(fData.size()); }
  void SetSize(int64_t ASize) override;

  // The bytes held, whatever the position.
  const std::string& Bytes() const { return fData; }
  void Clear();

 private:
  std::string fData;
  int64_t fPosition = 0;
};
