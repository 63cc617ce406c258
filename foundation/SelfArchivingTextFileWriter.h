#pragma once
// The log file: UTF-16LE text without byte-order mark that moves itself aside as the archive
// when a write would take it past its size limit, so the two files together never hold much
// more than twice the limit.

#include <cstdint>
#include <string>

#include "foundation/IDebugLogExporter.h"
#include "foundation/TextWriter.h"

class TSelfArchivingTextFileWriter : public TTextWriter, public IDebugLogExporter {
 public:
  static constexpr int64_t kDefaultMaxFileSize = 0x9600000;  // 150 MiB

  TSelfArchivingTextFileWriter(std::string AFilename, std::string AArchiveFilename);
  ~TSelfArchivingTextFileWriter() override;

  int64_t GetMaxFileSize() const;
  void SetMaxFileSize(int64_t AMaxFileSize);

  std::string ExportLogContent() override;
  std::string ExportLogContentCompressed() override;

 protected:
  // Raises std::system_error when the file cannot be opened or written; a failed write leaves
  // no part of the text behind.
  void WriteSynchronized(const std::string& AText) override;

 private:
  void OpenFile();
  void CloseFile() noexcept;
  int64_t CurrentFileSize() const;
  void RollOver() noexcept;

  std::string fFilename;
  std::string fArchiveFilename;
  int64_t fMaxFileSize = kDefaultMaxFileSize;
  int fFileHandle = -1;
};
