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

// The new content of a file, written under a temporary name in the file's folder (created
// exclusively) and renamed over the file by Commit, so a cancelled or failed write never leaves
// a truncated file behind. Destroyed without Commit, it removes the temporary file and leaves
// the file as it was. The new file gets AMode when it is not -1, else the mode of the file it
// replaces, else the usual mode of a new file.
class TReplacingFileStream : public TFileStream {
 public:
  // Raises EFOpenError when the temporary file cannot be created.
  explicit TReplacingFileStream(const std::string& AFilename, int AMode = -1);
  ~TReplacingFileStream() override;

  // Raises std::system_error when the file cannot be put in place; the old file then stays.
  void Commit();
  const std::string& TargetFileName() const { return fTarget; }

 private:
  TReplacingFileStream(const std::string& AFilename, std::pair<std::string, int> ATemp, int AMode);
  std::string fTarget;
  bool fCommitted = false;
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
