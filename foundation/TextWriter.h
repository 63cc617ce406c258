#pragma once
// The base of the log's writers: each writes whole texts under its own lock.

#include <mutex>
#include <string>

class TTextWriter {
 public:
  TTextWriter() = default;
  TTextWriter(const TTextWriter&) = delete;
  TTextWriter& operator=(const TTextWriter&) = delete;
  virtual ~TTextWriter() = default;

  std::string GetCrLf() const;
  void SetCrLf(const std::string& ACrLf);

  void Write(const std::string& AText);
  // The text followed by the line end, written in one piece.
  void WriteLine(const std::string& AText);
  void WriteFmt(const char* AFormat, ...) __attribute__((format(printf, 2, 3)));
  void WriteLineFmt(const char* AFormat, ...) __attribute__((format(printf, 2, 3)));

 protected:
  // Called with fSync held.
  virtual void WriteSynchronized(const std::string& AText) = 0;

  // Re-entrant, so a descendant's locked operations may call each other.
  mutable std::recursive_mutex fSync;

 private:
  std::string fCrLf = "\r\n";
};
