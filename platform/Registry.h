#pragma once
// The registry: two hives of keys holding typed, named values.
//
// Each hive is one human-readable text file (see Registry.cpp for the format):
//   HKEY_CURRENT_USER   <roaming application data>/ZTL/registry/HKEY_CURRENT_USER.txt
//   HKEY_LOCAL_MACHINE  /etc/ZTL/registry/HKEY_LOCAL_MACHINE.txt
// $LY_REGISTRY_ROOT, when set, holds both files instead.
//
// Key paths use "\" between key names ("Software\ZTL\Lyrabox\8"); a leading or trailing "\"
// is ignored, and "" is the hive's root. Key and value names compare without regard to A-Z
// case and keep the case they were first written with. The empty value name is the key's
// default value.
//
// Every change is written to a new file that replaces the hive atomically, under an advisory
// lock shared with other processes; the writer re-reads the hive under that lock first, so
// concurrent writers never lose each other's changes. Readers see other processes' writes on
// their next operation. A hive file that cannot be parsed is set aside under a new name,
// reported, and the hive reads as empty. All operations are safe to call from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::Registry {

enum class THive { CurrentUser, LocalMachine };

enum class TAccess { Read, ReadWrite };

enum class TValueType { String, ExpandString, DWord, QWord, Binary, MultiString };

// Raised for invalid key paths, reads of a missing value or of a value of another type, writes
// through a read-only key or to a deleted key, and hive files that cannot be written.
class ERegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open key. It names its key by path: a key deleted meanwhile reads as empty, and writing
// to it raises.
class TRegistryKey {
 public:
  ~TRegistryKey();
  TRegistryKey(const TRegistryKey&) = delete;
  TRegistryKey& operator=(const TRegistryKey&) = delete;

  THive Hive() const;
  const std::string& Path() const;  // normalised: no leading or trailing "\"
  TAccess Access() const;

  // Names as they were first written; subkeys and values each in A-Z-folded name order.
  std::vector<std::string> GetKeyNames() const;
  std::vector<std::string> GetValueNames() const;
  bool HasSubKeys() const;

  bool ValueExists(const std::string& AName) const;
  std::optional<TValueType> GetValueType(const std::string& AName) const;

  // Reads raise ERegistryError when the value is missing or holds another type.
  std::string ReadString(const std::string& AName) const;  // a String or an ExpandString
  std::uint32_t ReadDWord(const std::string& AName) const;
  std::uint64_t ReadQWord(const std::string& AName) const;
  std::vector<std::uint8_t> ReadBinary(const std::string& AName) const;
  std::vector<std::string> ReadMultiString(const std::string& AName) const;
  std::int32_t ReadInteger(const std::string& AName) const;  // a DWord as signed 32-bit
  bool ReadBool(const std::string& AName) const;             // a DWord, true when not 0

  // Writes create or replace the value (the stored name keeps its first spelling).
  void WriteString(const std::string& AName, const std::string& AValue);
  void WriteExpandString(const std::string& AName, const std::string& AValue);
  void WriteDWord(const std::string& AName, std::uint32_t AValue);
  void WriteQWord(const std::string& AName, std::uint64_t AValue);
  void WriteBinary(const std::string& AName, const std::vector<std::uint8_t>& AValue);
  void WriteMultiString(const std::string& AName, const std::vector<std::string>& AValue);
  void WriteInteger(const std::string& AName, std::int32_t AValue);  // as a DWord
  void WriteBool(const std::string& AName, bool AValue);             // as a DWord 1 or 0

  // False when there was no such value.
  bool DeleteValue(const std::string& AName);

  // Made by OpenKey.
  struct TImpl;
  explicit TRegistryKey(std::unique_ptr<TImpl> AImpl);

 private:
  std::unique_ptr<TImpl> fImpl;
};

// Opens a key; null when it does not exist (unless ACreate) or when ReadWrite access or the
// creation is not possible (the hive's folder cannot be written). Raises ERegistryError for an
// invalid path (an empty key name between two "\") and when a needed write fails.
std::unique_ptr<TRegistryKey> OpenKey(THive AHive, const std::string& APath, TAccess AAccess = TAccess::Read,
                                      bool ACreate = false);

bool KeyExists(THive AHive, const std::string& APath);

// Creates the key with its missing parents; false when the hive cannot be written.
bool CreateKey(THive AHive, const std::string& APath);

// Deletes the key with all its subkeys and values; false when it does not exist or the hive
// cannot be written. The hive's root cannot be deleted (ERegistryError).
bool DeleteKey(THive AHive, const std::string& APath);

// "HKEY_CURRENT_USER" / "HKEY_LOCAL_MACHINE".
std::string HiveName(THive AHive);

// The file that holds the hive now (depends on the environment).
std::string GetHiveFilePath(THive AHive);

// Problems with hive files (a corrupt file set aside) go to stderr and, when set, to this
// handler as well. Lines reported while no handler is set (the newest 32) are handed to the next
// handler when it is set, so a problem met before the log exists still reaches it. The handler
// must not call into the registry.
using TDiagnosticHandler = std::function<void(const std::string& ALine)>;
void SetDiagnosticHandler(TDiagnosticHandler AHandler);

}  // namespace platform::Registry
