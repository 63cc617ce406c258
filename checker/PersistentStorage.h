#pragma once
// Storing an object's properties as registry values.
//
// Each storable class lists its stored properties explicitly (name, kind, accessors), in
// alphabetical order of their names. A property becomes the value named after it in lower case;
// the kind decides the registry form:
//   integer            32-bit integer value
//   floating point     8-byte double as a binary value (date-times included)
//   string             string value
//   64-bit integer     8-byte binary value
//   string list        binary value holding the list's lines, each ended by CR LF
//   collection         subkey named after the property, one subkey "0", "1", ... per item
//   object             subkey named after the property, holding the object's own properties

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/DateTimeUtils.h"
#include "platform/Registry.h"

namespace checker {

class TStorable;

// A collection whose items are storable objects.
class TStorableCollection {
 public:
  virtual ~TStorableCollection() = default;
  virtual void Clear() = 0;
  virtual TStorable& AddItem() = 0;
  virtual int Count() const = 0;
  virtual TStorable& ItemAt(int AIndex) = 0;
};

enum class TPropertyKind { Integer, Float, String, Int64, StringList, Collection, Object };

struct TStoredProperty {
  TStoredProperty(std::string AName, TPropertyKind AKind) : Name(std::move(AName)), Kind(AKind) {}
  std::string Name;
  TPropertyKind Kind;
  // Accessors of the kind given; the others stay empty.
  std::function<std::int32_t()> GetInteger;
  std::function<void(std::int32_t)> SetInteger;
  std::function<double()> GetFloat;
  std::function<void(double)> SetFloat;
  std::function<std::string()> GetString;
  std::function<void(const std::string&)> SetString;
  std::function<std::int64_t()> GetInt64;
  std::function<void(std::int64_t)> SetInt64;
  std::function<std::vector<std::string>*()> GetStringList;
  std::function<TStorableCollection*()> GetCollection;
  std::function<TStorable*()> GetObject;  // null: the property holds no object
};

class TStorable {
 public:
  virtual ~TStorable() = default;
  // The stored properties, in alphabetical order of their names.
  virtual std::vector<TStoredProperty> StoredProperties() = 0;
};

// A currency amount in ten-thousandths of a unit (four fixed decimals).
using TCurrency = std::int64_t;

enum class TDataType { Binary = 0, Float = 1, Integer = 2, String = 3 };

enum class TInvalidDataTypes { idtDelete, idtIgnore, idtError };

// "Unknown data type", "Unsupported published property type".
class EStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPersistentStorage : public TStorable {
 public:
  bool Loading = false;
  TInvalidDataTypes InvalidDataTypes = TInvalidDataTypes::idtDelete;

  // Stores AData (a double's or a 32-bit integer's bytes for those types, the text's bytes for a
  // string).
  virtual void WriteData(const std::string& AName, const std::vector<std::uint8_t>& AData,
                         TDataType AType) = 0;
  // Reads at most ASize bytes (binary) or the whole value (other types); returns the bytes read.
  virtual std::size_t ReadData(const std::string& AName, std::vector<std::uint8_t>& AData, TDataType AType,
                               std::size_t ASize) = 0;
  virtual std::size_t GetDataSize(const std::string& AName) = 0;
  virtual std::vector<std::string> GetChildNames() = 0;
  virtual bool ValueExists(const std::string& AName) = 0;
  virtual bool DefaultValueExists(const std::string& AName) = 0;
  virtual bool HasValue(const std::string& AName);
  virtual std::string ValueName(const std::string& AName);
  virtual bool LoadProperty(TStorable& AObject, const std::string& APath, const TStoredProperty& AProperty);
  virtual bool SaveProperty(TStorable& AObject, const std::string& APath, const TStoredProperty& AProperty);
  using TPropertyCallback =
      std::function<bool(TStorable& AObject, const std::string& APath, const TStoredProperty& AProperty)>;
  virtual void ForEachProperty(TStorable& AObject, const std::string& APath,
                               const TPropertyCallback& ACallback);
  virtual void LoadCollection(TStorableCollection& ACollection, const std::string& APath);
  virtual void SaveCollection(TStorableCollection& ACollection, const std::string& APath);

  std::vector<std::uint8_t> ReadBinary(const std::string& AName, std::size_t ASize);
  bool ReadBool(const std::string& AName, bool ADefault);
  // A currency is stored as the floating-point amount in whole units.
  TCurrency ReadCurrency(const std::string& AName, TCurrency ADefault);
  TDateTime ReadDate(const std::string& AName, TDateTime ADefault);
  TDateTime ReadDateTime(const std::string& AName, TDateTime ADefault);
  TDateTime ReadTime(const std::string& AName, TDateTime ADefault);
  double ReadFloat(const std::string& AName, double ADefault);
  std::int32_t ReadInteger(const std::string& AName, std::int32_t ADefault);
  std::string ReadString(const std::string& AName, const std::string& ADefault);
  void WriteBinary(const std::string& AName, const std::vector<std::uint8_t>& AData);
  void WriteBool(const std::string& AName, bool AValue);
  void WriteCurrency(const std::string& AName, TCurrency AValue);
  void WriteDate(const std::string& AName, TDateTime AValue);
  void WriteDateTime(const std::string& AName, TDateTime AValue);
  void WriteTime(const std::string& AName, TDateTime AValue);
  void WriteFloat(const std::string& AName, double AValue);
  void WriteInteger(const std::string& AName, std::int32_t AValue);
  void WriteString(const std::string& AName, const std::string& AValue);

  // All stored properties of the object itself.
  void Load();
  void Save();
  virtual void Reset() {}
  virtual void Delete() = 0;
};

// Storage under one registry key; values missing there are read from the key of the same path
// in the local-machine hive (machine-wide defaults).
class TRegistryStorage : public TPersistentStorage {
 public:
  using THive = platform::Registry::THive;
  TRegistryStorage(const std::string& AStoragePath, THive ARootKey);

  const std::string& StoragePath() const { return fStoragePath; }
  THive RootKey() const { return fRootKey; }
  bool IsReadOnly() const { return fIsReadOnly; }
  void SetStoragePath(const std::string& APath);
  void SetRootKey(THive AHive);

  void WriteData(const std::string& AName, const std::vector<std::uint8_t>& AData, TDataType AType) override;
  std::size_t ReadData(const std::string& AName, std::vector<std::uint8_t>& AData, TDataType AType,
                       std::size_t ASize) override;
  std::size_t GetDataSize(const std::string& AName) override;
  std::vector<std::string> GetChildNames() override;
  bool ValueExists(const std::string& AName) override;
  bool DefaultValueExists(const std::string& AName) override;
  bool LoadProperty(TStorable& AObject, const std::string& APath, const TStoredProperty& AProperty) override;
  bool SaveProperty(TStorable& AObject, const std::string& APath, const TStoredProperty& AProperty) override;
  void LoadCollection(TStorableCollection& ACollection, const std::string& APath) override;
  void SaveCollection(TStorableCollection& ACollection, const std::string& APath) override;
  // Removes the storage key with all its subkeys.
  void Delete() override;
  virtual void OpenStorageKey();

 private:
  void Open();
  // Runs AStep with the storage path switched to the path below it (when APath is not empty).
  template <typename F>
  auto WithPath(const std::string& APath, F AStep);
  std::unique_ptr<platform::Registry::TRegistryKey> OpenDefaults() const;

  std::string fStoragePath;
  THive fRootKey;
  bool fIsReadOnly = false;
  std::unique_ptr<platform::Registry::TRegistryKey> fKey;
};

// The checker's settings, bound to "Software\ZTL\Kestrun" of the current user.
class TAppSettings : public TRegistryStorage {
 public:
  TAppSettings(const std::string& AStoragePath = "Software\\ZTL\\Kestrun",
               THive ARootKey = THive::CurrentUser);
  double LastUpdateCheck = 0;  // a date-time
  std::vector<TStoredProperty> StoredProperties() override;
};

}  // namespace checker
