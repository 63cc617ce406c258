/*
 * Stores an object's listed properties through typed reads and writes, and backs them with the
 * registry. TPersistentStorage turns each TStoredProperty into a call to the virtual ReadData or
 * WriteData primitives. It walks nested objects and collections by passing a path down.
 * TRegistryStorage supplies those primitives on one open key and reads values that key lacks from
 * the same path in the local-machine hive. It carries out each path by switching its storage path,
 * which reopens the key, for the length of one step. Load sets Loading, so a Save made while
 * loading writes nothing.
 */
#include "checker/PersistentStorage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/TextUtils.h"

namespace checker {

namespace reg = platform::Registry;

namespace {

// Copies the value's in-memory bytes in the machine's byte order, so a double gives 8 bytes and an
// int32 gives 4.
template <typename T>
std::vector<std::uint8_t> BytesOf(T AValue) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &AValue, sizeof(T));
  return bytes;
}

// Copies at most sizeof(T) bytes. Shorter input fills only the leading bytes and leaves the rest
// zero, and empty input yields T{}, which is zero.
template <typename T>
T ValueOf(const std::vector<std::uint8_t>& ABytes) {
  T value{};
  std::memcpy(&value, ABytes.data(), std::min(ABytes.size(), sizeof(T)));
  return value;
}

// Every line ends with CR LF, the last one too. So {"a","b"} gives "a\r\nb\r\n", and an empty list
// gives empty text.
std::string JoinLines(const std::vector<std::string>& ALines) {
  std::string text;
  for (const std::string& line : ALines) text += line + "\r\n";
  return text;
}

// Takes CR LF, a lone CR or a lone LF as a line end. A final line end adds no empty line, so
// "a\r\nb\r\n" gives {"a","b"} again, while "a\n\nb" gives {"a","","b"}.
std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < AText.size()) {
    std::size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string::npos) end = AText.size();
    lines.push_back(AText.substr(start, end - start));
    // A CR followed by LF is one line end; skipping the LF here keeps it from producing an extra
    // empty line.
    if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

}  // namespace

// ---- TPersistentStorage ----

bool TPersistentStorage::HasValue(const std::string& AName) {
  // True when the value is in the storage itself or only in its defaults; ReadData then decides
  // which of the two to read.
  return ValueExists(AName) || DefaultValueExists(AName);
}

// Returns the name unchanged in the base. LoadProperty and SaveProperty pass the lower-cased
// property name through it, so a subclass can map names.
std::string TPersistentStorage::ValueName(const std::string& AName) { return AName; }

std::vector<std::uint8_t> TPersistentStorage::ReadBinary(const std::string& AName, std::size_t ASize) {
  std::vector<std::uint8_t> data;
  ReadData(AName, data, TDataType::Binary, ASize);
  return data;
}

bool TPersistentStorage::ReadBool(const std::string& AName, bool ADefault) {
  return ReadInteger(AName, ADefault ? 1 : 0) != 0;
}

TCurrency TPersistentStorage::ReadCurrency(const std::string& AName, TCurrency ADefault) {
  // The default is turned into whole units to match the stored form. A stored 12.345 gives
  // llround(123450.0) = 123450; rounding rather than truncating absorbs results such as
  // 123449.9999.
  return std::llround(ReadFloat(AName, static_cast<double>(ADefault) / 10000) * 10000);
}
TDateTime TPersistentStorage::ReadDate(const std::string& AName, TDateTime ADefault) {
  return ReadFloat(AName, ADefault);
}
TDateTime TPersistentStorage::ReadDateTime(const std::string& AName, TDateTime ADefault) {
  return ReadFloat(AName, ADefault);
}
TDateTime TPersistentStorage::ReadTime(const std::string& AName, TDateTime ADefault) {
  return ReadFloat(AName, ADefault);
}

double TPersistentStorage::ReadFloat(const std::string& AName, double ADefault) {
  // A value missing from both sources returns ADefault without ReadData being called.
  if (!HasValue(AName)) return ADefault;
  std::vector<std::uint8_t> data;
  ReadData(AName, data, TDataType::Float, sizeof(double));
  return ValueOf<double>(data);
}

std::int32_t TPersistentStorage::ReadInteger(const std::string& AName, std::int32_t ADefault) {
  if (!HasValue(AName)) return ADefault;
  std::vector<std::uint8_t> data;
  ReadData(AName, data, TDataType::Integer, sizeof(std::int32_t));
  return ValueOf<std::int32_t>(data);
}

std::string TPersistentStorage::ReadString(const std::string& AName, const std::string& ADefault) {
  if (!HasValue(AName)) return ADefault;
  std::vector<std::uint8_t> data;
  // The size is ignored for strings; the whole value is read.
  ReadData(AName, data, TDataType::String, 0);
  return std::string(data.begin(), data.end());
}

void TPersistentStorage::WriteBinary(const std::string& AName, const std::vector<std::uint8_t>& AData) {
  WriteData(AName, AData, TDataType::Binary);
}
void TPersistentStorage::WriteBool(const std::string& AName, bool AValue) {
  WriteInteger(AName, AValue ? 1 : 0);
}
void TPersistentStorage::WriteCurrency(const std::string& AName, TCurrency AValue) {
  // Stored in whole units as a double, so 123450 is written as 12.345.
  WriteFloat(AName, static_cast<double>(AValue) / 10000);
}
void TPersistentStorage::WriteDate(const std::string& AName, TDateTime AValue) { WriteFloat(AName, AValue); }
void TPersistentStorage::WriteDateTime(const std::string& AName, TDateTime AValue) {
  WriteFloat(AName, AValue);
}
void TPersistentStorage::WriteTime(const std::string& AName, TDateTime AValue) { WriteFloat(AName, AValue); }
void TPersistentStorage::WriteFloat(const std::string& AName, double AValue) {
  WriteData(AName, BytesOf(AValue), TDataType::Float);
}
void TPersistentStorage::WriteInteger(const std::string& AName, std::int32_t AValue) {
  WriteData(AName, BytesOf(AValue), TDataType::Integer);
}
void TPersistentStorage::WriteString(const std::string& AName, const std::string& AValue) {
  WriteData(AName, std::vector<std::uint8_t>(AValue.begin(), AValue.end()), TDataType::String);
}

// A callback returning false stops the walk over this object's remaining properties only. The
// recursive calls made for nested objects return nothing, so the outer walk carries on.
void TPersistentStorage::ForEachProperty(TStorable& AObject, const std::string& APath,
                                         const TPropertyCallback& ACallback) {
  for (const TStoredProperty& property : AObject.StoredProperties()) {
    if (!ACallback(AObject, APath, property)) break;
  }
}

bool TPersistentStorage::LoadProperty(TStorable&, const std::string& APath,
                                      const TStoredProperty& AProperty) {
  // The value name is the lower-cased property name, prefixed by the path. Property "Left" under
  // path "window" becomes "window\left".
  const std::string lower = ValueName(platform::Text::LowerCaseAscii(AProperty.Name));
  const std::string name = APath.empty() ? lower : APath + "\\" + lower;
  switch (AProperty.Kind) {
    case TPropertyKind::Integer:
      // Each read takes the property's current value as its default, so a missing value leaves the
      // property unchanged.
      AProperty.SetInteger(ReadInteger(name, AProperty.GetInteger()));
      break;
    case TPropertyKind::Float:
      AProperty.SetFloat(ReadFloat(name, AProperty.GetFloat()));
      break;
    case TPropertyKind::String:
      AProperty.SetString(ReadString(name, AProperty.GetString()));
      break;
    case TPropertyKind::Int64:
      // An Int64 is set only when a value exists; ReadBinary keeps at most 8 bytes, and ValueOf
      // zero-fills a shorter value.
      if (HasValue(name)) AProperty.SetInt64(ValueOf<std::int64_t>(ReadBinary(name, 8)));
      break;
    case TPropertyKind::StringList:
      // A missing or empty value leaves the list as it was instead of clearing it.
      if (auto* list = AProperty.GetStringList(); list && HasValue(name) && GetDataSize(name) > 0) {
        const auto bytes = ReadBinary(name, GetDataSize(name));
        *list = SplitLines(std::string(bytes.begin(), bytes.end()));
      }
      break;
    case TPropertyKind::Collection:
      if (auto* collection = AProperty.GetCollection()) LoadCollection(*collection, name);
      break;
    case TPropertyKind::Object:
      if (auto* object = AProperty.GetObject()) {
        // A nested object's properties are loaded with this property's name as their path, which
        // gives one more level per object.
        ForEachProperty(*object, name, [this](TStorable& o, const std::string& p, const TStoredProperty& q) {
          return LoadProperty(o, p, q);
        });
      }
      break;
    default:
      throw EStorageError("Unsupported published property type");
  }
  // Returns true so ForEachProperty goes on to the next property.
  return true;
}

bool TPersistentStorage::SaveProperty(TStorable&, const std::string& APath,
                                      const TStoredProperty& AProperty) {
  const std::string lower = ValueName(platform::Text::LowerCaseAscii(AProperty.Name));
  const std::string name = APath.empty() ? lower : APath + "\\" + lower;
  switch (AProperty.Kind) {
    case TPropertyKind::Integer:
      WriteInteger(name, AProperty.GetInteger());
      break;
    case TPropertyKind::Float:
      WriteFloat(name, AProperty.GetFloat());
      break;
    case TPropertyKind::String:
      WriteString(name, AProperty.GetString());
      break;
    case TPropertyKind::Int64:
      // Stored as the 8 raw bytes of the value, matching the Int64 read in LoadProperty.
      WriteBinary(name, BytesOf(AProperty.GetInt64()));
      break;
    case TPropertyKind::StringList:
      if (auto* list = AProperty.GetStringList()) {
        // The list is stored as CR LF text in a binary value, which SplitLines splits back into
        // the same lines.
        const std::string text = JoinLines(*list);
        WriteBinary(name, std::vector<std::uint8_t>(text.begin(), text.end()));
      }
      break;
    case TPropertyKind::Collection:
      if (auto* collection = AProperty.GetCollection()) SaveCollection(*collection, name);
      break;
    case TPropertyKind::Object:
      if (auto* object = AProperty.GetObject()) {
        ForEachProperty(*object, name, [this](TStorable& o, const std::string& p, const TStoredProperty& q) {
          return SaveProperty(o, p, q);
        });
      }
      break;
    default:
      throw EStorageError("Unsupported published property type");
  }
  return true;
}

// The base lists the children of the current place; a storage with places by path (the
// registry's) moves to the path before it calls this.
void TPersistentStorage::LoadCollection(TStorableCollection& ACollection, const std::string&) {
  // Clears first, then adds one item per child name and loads each item with that child name as
  // its path. So the stored children alone decide the item count.
  ACollection.Clear();
  for (const std::string& name : GetChildNames()) {
    TStorable& item = ACollection.AddItem();
    ForEachProperty(item, name, [this](TStorable& o, const std::string& p, const TStoredProperty& q) {
      return LoadProperty(o, p, q);
    });
  }
}

void TPersistentStorage::SaveCollection(TStorableCollection& ACollection, const std::string&) {
  // Items are saved under the paths "0", "1", and so on. The base removes nothing, so children
  // left from an earlier, longer save remain unless a subclass deletes them, as
  // TRegistryStorage::SaveCollection does.
  for (int i = 0; i < ACollection.Count(); ++i) {
    ForEachProperty(ACollection.ItemAt(i), std::to_string(i),
                    [this](TStorable& o, const std::string& p, const TStoredProperty& q) {
                      return SaveProperty(o, p, q);
                    });
  }
}

void TPersistentStorage::Load() {
  // Loading stays true only while the walk runs and is reset before an exception is rethrown, so a
  // failed load does not block later saves.
  Loading = true;
  try {
    ForEachProperty(*this, "", [this](TStorable& o, const std::string& p, const TStoredProperty& q) {
      return LoadProperty(o, p, q);
    });
  } catch (...) {
    Loading = false;
    throw;
  }
  Loading = false;
}

void TPersistentStorage::Save() {
  // Returns without writing while a load is in progress.
  if (Loading) return;
  ForEachProperty(*this, "", [this](TStorable& o, const std::string& p, const TStoredProperty& q) {
    return SaveProperty(o, p, q);
  });
}

// ---- TRegistryStorage ----

TRegistryStorage::TRegistryStorage(const std::string& AStoragePath, THive ARootKey)
    : fStoragePath(AStoragePath), fRootKey(ARootKey) {
  // The key is opened at construction, so reads and writes can follow at once.
  Open();
}

void TRegistryStorage::Open() {
  // Tries a read-write open first and falls back to a read-only open. After the fallback fKey can
  // still be null, and then values come only from the defaults.
  fIsReadOnly = false;
  try {
    OpenStorageKey();
    // A null key is turned into an exception, so both kinds of failure reach the same read-only
    // fallback.
    if (!fKey) throw reg::ERegistryError("read only access");
  } catch (const std::exception&) {
    fKey = reg::OpenKey(fRootKey, fStoragePath, reg::TAccess::Read);
    fIsReadOnly = true;
  }
}

void TRegistryStorage::OpenStorageKey() {
  // Adds a leading backslash, so "Software\X" becomes "\Software\X". The fallback open in Open
  // uses this changed path too.
  if (fStoragePath.empty() || fStoragePath.front() != '\\') fStoragePath = "\\" + fStoragePath;
  fKey = reg::OpenKey(fRootKey, fStoragePath, reg::TAccess::ReadWrite, true);
}

void TRegistryStorage::SetStoragePath(const std::string& APath) {
  // Setting the same path does nothing; any other path reopens the key. The comparison is with the
  // stored path, which Open gives a leading backslash.
  if (APath == fStoragePath) return;
  fStoragePath = APath;
  Open();
}

void TRegistryStorage::SetRootKey(THive AHive) {
  if (AHive == fRootKey) return;
  fRootKey = AHive;
  Open();
}

std::unique_ptr<reg::TRegistryKey> TRegistryStorage::OpenDefaults() const {
  // Opens a new read-only key at the same path in the local-machine hive on each call; the result
  // may be null.
  return reg::OpenKey(THive::LocalMachine, fStoragePath, reg::TAccess::Read);
}

void TRegistryStorage::WriteData(const std::string& AName, const std::vector<std::uint8_t>& AData,
                                 TDataType AType) {
  // Throws when there is no key or it is read-only, so a write never reaches the defaults.
  if (!fKey || fIsReadOnly) throw reg::ERegistryError("Failed to set data for '" + AName + "'");
  switch (AType) {
    case TDataType::Binary:
    // A double is kept as an 8-byte binary value; an integer is rebuilt from its 4 bytes and
    // written as an integer.
    case TDataType::Float:
      fKey->WriteBinary(AName, AData);
      break;
    case TDataType::Integer:
      fKey->WriteInteger(AName, ValueOf<std::int32_t>(AData));
      break;
    case TDataType::String:
      fKey->WriteString(AName, std::string(AData.begin(), AData.end()));
      break;
    default:
      throw EStorageError("Unknown data type");
  }
}

std::size_t TRegistryStorage::ReadData(const std::string& AName, std::vector<std::uint8_t>& AData,
                                       TDataType AType, std::size_t ASize) {
  // Reads from the storage key when the value is there and from a defaults key otherwise. That
  // defaults key is owned by `defaults` and released when the call returns.
  std::unique_ptr<reg::TRegistryKey> defaults;
  const reg::TRegistryKey* key = fKey.get();
  if (!ValueExists(AName)) {
    defaults = OpenDefaults();
    key = defaults.get();
  }
  if (!key) throw reg::ERegistryError("Invalid data type for '" + AName + "'");
  switch (AType) {
    case TDataType::Binary: {
      AData = key->ReadBinary(AName);
      // A binary value longer than ASize is cut to ASize bytes; a shorter one is returned as it
      // is.
      if (AData.size() > ASize) AData.resize(ASize);
      return AData.size();
    }
    case TDataType::Float: {
      AData = key->ReadBinary(AName);
      // A float must be exactly 8 bytes. Any other size throws ERegistryError, which
      // TRegistryStorage::LoadProperty treats as invalid data.
      if (AData.size() != sizeof(double)) throw reg::ERegistryError("Invalid data type for '" + AName + "'");
      return sizeof(double);
    }
    case TDataType::Integer:
      AData = BytesOf(key->ReadInteger(AName));
      return sizeof(std::int32_t);
    case TDataType::String: {
      const std::string text = key->ReadString(AName);
      AData.assign(text.begin(), text.end());
      return AData.size();
    }
    default:
      throw EStorageError("Unknown data type");
  }
}

// Picks its source the same way ReadData does. Returns 0 for a missing value or a type not listed;
// a DWord counts as 4 bytes and a QWord as 8.
std::size_t TRegistryStorage::GetDataSize(const std::string& AName) {
  std::unique_ptr<reg::TRegistryKey> defaults;
  const reg::TRegistryKey* key = fKey.get();
  if (!ValueExists(AName)) {
    defaults = OpenDefaults();
    key = defaults.get();
  }
  if (!key || !key->ValueExists(AName)) return 0;
  switch (*key->GetValueType(AName)) {
    case reg::TValueType::DWord:
      return 4;
    case reg::TValueType::QWord:
      return 8;
    case reg::TValueType::Binary:
      return key->ReadBinary(AName).size();
    case reg::TValueType::String:
    case reg::TValueType::ExpandString:
      return key->ReadString(AName).size();
    default:
      return 0;
  }
}

// The children are the subkey names of the current key, or none when there is no key.
std::vector<std::string> TRegistryStorage::GetChildNames() {
  return fKey ? fKey->GetKeyNames() : std::vector<std::string>();
}

bool TRegistryStorage::ValueExists(const std::string& AName) { return fKey && fKey->ValueExists(AName); }

bool TRegistryStorage::DefaultValueExists(const std::string& AName) {
  auto defaults = OpenDefaults();
  return defaults && defaults->ValueExists(AName);
}

// Switches fStoragePath to saved\APath, which reopens fKey, then runs AStep and restores the path
// on both return and exception. With storage "\S" and path "items\0" the step runs at
// "\S\items\0". An empty path runs AStep with no reopening.
template <typename F>
auto TRegistryStorage::WithPath(const std::string& APath, F AStep) {
  if (APath.empty()) return AStep();
  const std::string saved = fStoragePath;
  SetStoragePath(saved + "\\" + APath);
  try {
    auto result = AStep();
    SetStoragePath(saved);
    return result;
  } catch (...) {
    SetStoragePath(saved);
    throw;
  }
}

bool TRegistryStorage::LoadProperty(TStorable& AObject, const std::string& APath,
                                    const TStoredProperty& AProperty) {
  try {
    // The base gets an empty path because the key itself now sits at APath.
    return WithPath(APath, [&] { return TPersistentStorage::LoadProperty(AObject, "", AProperty); });
  } catch (const reg::ERegistryError&) {
    // ERegistryError, such as a float of the wrong size, is handled as InvalidDataTypes says:
    // delete the value and go on, ignore it, or return false to stop this object's walk. Any other
    // exception returns false.
    switch (InvalidDataTypes) {
      case TInvalidDataTypes::idtDelete:
        WithPath(APath, [&] {
          // A fresh read-write key at the switched path deletes the value. Its name is built as
          // LoadProperty builds it, and when the key cannot be opened nothing is deleted.
          if (auto key = reg::OpenKey(fRootKey, fStoragePath, reg::TAccess::ReadWrite)) {
            key->DeleteValue(ValueName(platform::Text::LowerCaseAscii(AProperty.Name)));
          }
          return true;
        });
        return true;
      case TInvalidDataTypes::idtIgnore:
        return true;
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

bool TRegistryStorage::SaveProperty(TStorable& AObject, const std::string& APath,
                                    const TStoredProperty& AProperty) {
  return WithPath(APath, [&] { return TPersistentStorage::SaveProperty(AObject, "", AProperty); });
}

void TRegistryStorage::LoadCollection(TStorableCollection& ACollection, const std::string& APath) {
  WithPath(APath, [&] {
    TPersistentStorage::LoadCollection(ACollection, "");
    return true;
  });
}

void TRegistryStorage::SaveCollection(TStorableCollection& ACollection, const std::string& APath) {
  WithPath(APath, [&] {
    // Deletes every existing child subkey before saving, so items no longer in the collection
    // leave no subkeys behind. A child that fails to delete is skipped.
    if (fKey) {
      for (const std::string& child : fKey->GetKeyNames()) {
        try {
          reg::DeleteKey(fRootKey, fStoragePath + "\\" + child);
        } catch (const std::exception&) {
        }
      }
    }
    TPersistentStorage::SaveCollection(ACollection, "");
    return true;
  });
}

void TRegistryStorage::Delete() {
  // With fKey reset, ValueExists is false and WriteData throws until the key is opened again
  // through SetStoragePath or SetRootKey.
  reg::DeleteKey(fRootKey, fStoragePath);
  fKey.reset();
}

// ---- TAppSettings ----

TAppSettings::TAppSettings(const std::string& AStoragePath, THive ARootKey)
    : TRegistryStorage(AStoragePath, ARootKey) {}

// One float property, saved as the 8-byte binary value "lastupdatecheck". Its accessors capture
// this, so the returned list must not outlive the settings object.
std::vector<TStoredProperty> TAppSettings::StoredProperties() {
  TStoredProperty last{"LastUpdateCheck", TPropertyKind::Float};
  last.GetFloat = [this] { return LastUpdateCheck; };
  last.SetFloat = [this](double AValue) { LastUpdateCheck = AValue; };
  return {last};
}

}  // namespace checker
