#pragma once
// Property lists: a tree of typed nodes, read from and written to the XML and the binary forms
// through the property-list library. The rest of the program works on these nodes only; native
// library nodes exist just for the moment of a conversion.
//
// Property lists come from devices and backups and may be hostile: input size and nesting depth
// are bounded, and every failure is an exception that leaves nothing open or allocated.
//
// Not locked: a property list, its persistence service and its binding belong to one thread.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "device/plist/LibPListApi.h"
#include "foundation/Streams.h"
#include "platform/DateTimeUtils.h"

// The ordinal values equal the library's own type numbers.
enum TPropertyListNodeType : uint8_t {
  plntBoolean = 0,
  plntUnsignedInteger = 1,
  plntReal = 2,
  plntString = 3,
  plntArray = 4,
  plntDictionary = 5,
  plntDate = 6,
  plntData = 7,
  plntKey = 8,
  plntUniqueIdentifier = 9,
  plntNone = 10
};

enum TPropertyListRootNodeType : uint8_t { plrntArray = 0, plrntDictionary = 1 };

// "plntBoolean" ... "plntNone"; the texts of the type-mismatch message.
const char* PropertyListNodeTypeName(TPropertyListNodeType AType);

// Unreadable input ("Unsupported node type"), nesting or size beyond the bounds, a value that
// the written form cannot hold.
class EPropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A typed read or write on a node of another kind: "Invalid typecast: <node kind> as <asked>".
class EPropertyListInvalidCast : public EPropertyListError {
 public:
  EPropertyListInvalidCast(TPropertyListNodeType ANodeType, TPropertyListNodeType ARequestedType);
};

// Levels of nodes a property list may have, the root counting as one. Real lists nest a handful
// of levels; the bound keeps hostile input from exhausting the stack.
inline constexpr int kMaxPropertyListDepth = 512;
// Bytes of serialised input or of one data value (the library counts lengths in 32 bits).
inline constexpr int64_t kMaxPropertyListSize = 0x7FFFFFFF;
// Smaller bounds for the kinds of list a backup folder holds, far beyond what real backups hold:
// Manifest.plist (kilobytes to a few megabytes, with the applications' entries), the map of
// received files and the key cache (an entry per file of the backup), and one file's record in
// Manifest.db (hundreds of bytes).
inline constexpr int64_t kMaxBackupManifestSize = int64_t(64) << 20;
inline constexpr int64_t kMaxBackupIndexSize = int64_t(256) << 20;
inline constexpr int64_t kMaxBackupRecordSize = int64_t(16) << 20;

// How deep the library nests the tree it reads from an XML property list (the root at depth 1),
// found without building it: the deepest node, counted up to the first beyond ABound, and
// whether the library would hand out a tree at all. Entities are not checked, so text the
// library refuses for a bad entity may count as read whole.
struct TXmlNestingMeasure {
  int Depth = 0;
  bool Parsed = false;
};
TXmlNestingMeasure MeasureXmlNesting(std::string_view AXml, int ABound);

class TPropertyListArray;
class TPropertyListDictionary;
class TPropertyListData;
class TPropertyListPersist;

class TPropertyListNode {
 public:
  // A new node holds false, 0, 0.0, empty text, an empty container, the date 1900-01-01 or
  // empty data; a key or none node holds no value (read as empty text).
  TPropertyListNode(TPropertyListNodeType AType, TPropertyListPersist* APersist);
  ~TPropertyListNode();
  TPropertyListNode(const TPropertyListNode&) = delete;
  TPropertyListNode& operator=(const TPropertyListNode&) = delete;

  // A deep copy without a parent, made by the same persistence service.
  std::unique_ptr<TPropertyListNode> Copy() const;

  // Typed access; a node of another kind raises EPropertyListInvalidCast. Reals and unsigned
  // integers may each be read as the other.
  bool GetAsBoolean() const;
  uint64_t GetAsUnsignedInteger() const;
  double GetAsReal() const;
  std::string GetAsString() const;
  std::string GetAsKey() const;
  TDateTime GetAsDateTime() const;
  uint64_t GetAsUniqueIdentifier() const;
  TPropertyListArray& GetAsArray();
  const TPropertyListArray& GetAsArray() const;
  TPropertyListDictionary& GetAsDictionary();
  const TPropertyListDictionary& GetAsDictionary() const;
  TPropertyListData& GetAsData();
  const TPropertyListData& GetAsData() const;

  void SetAsBoolean(bool AValue);
  void SetAsUnsignedInteger(uint64_t AValue);
  void SetAsReal(double AValue);
  void SetAsString(std::string AValue);
  void SetAsKey(std::string AValue);
  void SetAsDateTime(TDateTime AValue);
  void SetAsUniqueIdentifier(uint64_t AValue);

  // Boolean, unsigned integer, real, string, date and unique identifier.
  bool IsScalar() const;
  // Booleans as "-1" / "0", integers in decimal, reals and dates in the default format, strings
  // as they are; any other kind gives "TPropertyListNode".
  std::string ToString() const;

  TPropertyListNodeType NodeType() const { return fNodeType; }
  // The array or dictionary node that holds this node; nullptr for a root.
  TPropertyListNode* ParentNode() const { return fParentNode; }
  void SetParentNode(TPropertyListNode* AParentNode) { fParentNode = AParentNode; }
  TPropertyListPersist* Persist() const { return fPersist; }

 private:
  void CheckType(TPropertyListNodeType ARequested) const;

  using TValue =
      std::variant<std::monostate, bool, uint64_t, double, std::string, std::unique_ptr<TPropertyListArray>,
                   std::unique_ptr<TPropertyListDictionary>, std::unique_ptr<TPropertyListData>>;

  TPropertyListNodeType fNodeType;
  TPropertyListNode* fParentNode = nullptr;  // not owned
  TPropertyListPersist* fPersist;            // not owned
  TValue fValue;
};

// Iterates a container of owned nodes as plain node pointers.
template <typename TBaseIterator>
class TPropertyListNodeIterator {
 public:
  using value_type = TPropertyListNode*;
  using difference_type = std::ptrdiff_t;

  TPropertyListNodeIterator() = default;
  explicit TPropertyListNodeIterator(TBaseIterator AIterator) : fIterator(AIterator) {}
  TPropertyListNode* operator*() const { return fIterator->get(); }
  TPropertyListNodeIterator& operator++() {
    ++fIterator;
    return *this;
  }
  TPropertyListNodeIterator operator++(int) {
    auto old = *this;
    ++fIterator;
    return old;
  }
  bool operator==(const TPropertyListNodeIterator& AOther) const = default;

 private:
  TBaseIterator fIterator{};
};

// The items of an array node, in index order; owns them.
class TPropertyListArray {
 public:
  using const_iterator =
      TPropertyListNodeIterator<std::vector<std::unique_ptr<TPropertyListNode>>::const_iterator>;

  TPropertyListArray(TPropertyListNode* AParentNode, TPropertyListPersist* APersist);
  ~TPropertyListArray();
  TPropertyListArray(const TPropertyListArray&) = delete;
  TPropertyListArray& operator=(const TPropertyListArray&) = delete;

  // Takes the node over and makes this array's node its parent; returns it.
  TPropertyListNode* Add(std::unique_ptr<TPropertyListNode> ANode);
  TPropertyListNode* AddArray();
  TPropertyListNode* AddDictionary();
  TPropertyListNode* AddData();
  TPropertyListNode* AddBoolean(bool AValue);
  TPropertyListNode* AddUnsignedInteger(uint64_t AValue);
  TPropertyListNode* AddReal(double AValue);
  TPropertyListNode* AddString(std::string AValue);
  TPropertyListNode* AddDate(TDateTime AValue);
  TPropertyListNode* AddUniqueIdentifier(uint64_t AValue);
  // Converts a native node (which stays the caller's) and appends the result.
  TPropertyListNode* ImportNative(plist_t ANativeNode);

  void Clear();
  // Both free the removed node. Removing a node that is not an item does nothing.
  void RemoveAt(int AIndex);
  void Remove(TPropertyListNode* ANode);

  int Count() const { return static_cast<int>(fArray.size()); }
  // Raises EArgumentOutOfRangeException outside 0 .. Count-1.
  TPropertyListNode* Items(int AIndex) const;
  TPropertyListNode* operator[](int AIndex) const { return Items(AIndex); }

  const_iterator begin() const { return const_iterator(fArray.begin()); }
  const_iterator end() const { return const_iterator(fArray.end()); }

  TPropertyListNode* ParentNode() const { return fParentNode; }

 private:
  TPropertyListNode* NewNode(TPropertyListNodeType AType);

  std::vector<std::unique_ptr<TPropertyListNode>> fArray;
  TPropertyListNode* fParentNode;  // not owned: the node that holds this array
  TPropertyListPersist* fPersist;  // not owned
};

// One entry of a dictionary.
struct TPropertyListDictionaryPair {
  std::string Key;
  std::unique_ptr<TPropertyListNode> Value;
};

// The entries of a dictionary node; owns their nodes. Keys compare without regard to the case
// of A-Z. Nothing may rely on the order of the entries (it is the order they were added in).
class TPropertyListDictionary {
 public:
  using TPairList = std::list<TPropertyListDictionaryPair>;
  using const_iterator = TPairList::const_iterator;

  TPropertyListDictionary(TPropertyListNode* AParentNode, TPropertyListPersist* APersist);
  ~TPropertyListDictionary();
  TPropertyListDictionary(const TPropertyListDictionary&) = delete;
  TPropertyListDictionary& operator=(const TPropertyListDictionary&) = delete;

  // Each takes the node over (or makes it) under AKey and returns it. A key that is present
  // raises EListError "Duplicates not allowed"; the node given to Add is then freed.
  TPropertyListNode* Add(const std::string& AKey, std::unique_ptr<TPropertyListNode> ANode);
  TPropertyListNode* AddArray(const std::string& AKey);
  TPropertyListNode* AddDictionary(const std::string& AKey);
  TPropertyListNode* AddData(const std::string& AKey);
  TPropertyListNode* AddBoolean(const std::string& AKey, bool AValue);
  TPropertyListNode* AddUnsignedInteger(const std::string& AKey, uint64_t AValue);
  TPropertyListNode* AddReal(const std::string& AKey, double AValue);
  TPropertyListNode* AddString(const std::string& AKey, std::string AValue);
  TPropertyListNode* AddDate(const std::string& AKey, TDateTime AValue);
  TPropertyListNode* AddUniqueIdentifier(const std::string& AKey, uint64_t AValue);
  TPropertyListNode* ImportNative(const std::string& AKey, plist_t ANativeNode);

  void Clear();
  // Frees the entry's node; an absent key raises EListError "Item not found".
  void Remove(const std::string& AKey);

  int Count() const { return static_cast<int>(fValues.size()); }
  // An absent key raises EListError "Item not found".
  TPropertyListNode* Items(const std::string& AKey) const;
  TPropertyListNode* operator[](const std::string& AKey) const { return Items(AKey); }
  bool TryGetValue(const std::string& AKey, TPropertyListNode*& ANode) const;
  bool KeyExists(const std::string& AKey) const;
  std::vector<std::string> Keys() const;
  std::vector<TPropertyListNode*> Values() const;

  const_iterator begin() const { return fValues.begin(); }
  const_iterator end() const { return fValues.end(); }

  TPropertyListNode* ParentNode() const { return fParentNode; }

 private:
  friend class TPropertyListPersist;

  struct THashIgnoreCase {
    std::size_t operator()(const std::string& AKey) const noexcept;
  };
  struct TEqualIgnoreCase {
    bool operator()(const std::string& A, const std::string& B) const noexcept;
  };

  TPropertyListNode* NewNode(const std::string& AKey, TPropertyListNodeType AType);
  // For reading: a key equal to a present one (without regard to case) replaces that entry,
  // so the later of two such keys in a file wins.
  TPropertyListNode* SetItem(const std::string& AKey, std::unique_ptr<TPropertyListNode> ANode);

  std::unordered_map<std::string, TPairList::iterator, THashIgnoreCase, TEqualIgnoreCase>
      fDictionary;                 // key -> entry in fValues; owns nothing
  TPairList fValues;               // the entries in the order added; owns the nodes
  TPropertyListNode* fParentNode;  // not owned
  TPropertyListPersist* fPersist;  // not owned
};

// The bytes of a data node.
class TPropertyListData {
 public:
  // Each frees the old bytes first. Sizes of 2 GiB or more raise EPropertyListError.
  void SetData(const void* AData, int64_t ASize);
  // The whole stream from position 0; no stream gives empty data.
  void SetData(TStream* AStream);
  void SetData(const std::vector<uint8_t>& ABytes);

  // Writes the bytes to the stream and then sets its position to 0.
  void GetData(TStream& AStream) const;
  std::vector<uint8_t> GetData() const { return fData; }
  void FreeData();

  const uint8_t* Data() const { return fData.data(); }
  int64_t Size() const { return static_cast<int64_t>(fData.size()); }

 private:
  std::vector<uint8_t> fData;
};

// Text conversions between the model's text and the library's zero-terminated UTF-8. The
// model's text is UTF-8 already; by default text read from a file has invalid sequences
// replaced with U+FFFD and text written goes out as it is.
using TConvertUnicodeToUtf8Delegate = std::function<std::string(const std::string& AText)>;
using TConvertUtf8ToUnicodeDelegate = std::function<std::string(const char* AUtf8)>;

// Reading and writing of node trees through the library binding.
class TPropertyListPersist {
 public:
  explicit TPropertyListPersist(TLibPListApi* AApiService);
  TPropertyListPersist(TLibPListApi* AApiService, TConvertUnicodeToUtf8Delegate AUnicodeToUtf8Delegate,
                       TConvertUtf8ToUnicodeDelegate AUtf8ToUnicodeDelegate);
  TPropertyListPersist(const TPropertyListPersist&) = delete;
  TPropertyListPersist& operator=(const TPropertyListPersist&) = delete;

  // Each returns a new root node, the form (binary or XML) detected from the first bytes.
  // AMaxSize bounds the bytes read, smaller for a kind of list that never comes near the
  // library's own bound; more raises "Property list too large".
  std::unique_ptr<TPropertyListNode> LoadFromFile(const std::string& AFilename,
                                                  int64_t AMaxSize = kMaxPropertyListSize);
  std::unique_ptr<TPropertyListNode> LoadFromStream(TStream& AStream,
                                                    int64_t AMaxSize = kMaxPropertyListSize);
  std::unique_ptr<TPropertyListNode> LoadFromBuffer(std::string_view AData,
                                                    int64_t AMaxSize = kMaxPropertyListSize);
  // The native tree stays the caller's.
  std::unique_ptr<TPropertyListNode> LoadFromNative(plist_t APList);

  // A file is replaced only once the whole tree is written.
  void SaveToFileXml(const std::string& AFilename, const TPropertyListNode& ARootNode);
  void SaveToFileBinary(const std::string& AFilename, const TPropertyListNode& ARootNode);
  // Written at the stream's position; the stream is not rewound.
  void SaveToStreamXml(TStream& AStream, const TPropertyListNode& ARootNode);
  void SaveToStreamBinary(TStream& AStream, const TPropertyListNode& ARootNode);
  // A new native tree; the caller frees it with FreeNativePropertyList.
  plist_t SaveToNative(const TPropertyListNode& ARootNode);
  void FreeNativePropertyList(plist_t AValue);

  // Whether the stream starts with "bplist00" (any letter case); seeks to 0 first.
  bool DataIsBinary(TStream& AStream);
  bool FileIsBinary(const std::string& AFilename);

  TLibPListApi* ApiService() const { return fApiService; }

 private:
  friend class TPropertyListArray;
  friend class TPropertyListDictionary;

  std::unique_ptr<TPropertyListNode> LoadSerialised(std::string& ABuffer, std::size_t ALength, bool ABinary);
  // AFromXml: the tree was read from the XML form, where identifiers are written as dictionaries.
  std::unique_ptr<TPropertyListNode> NativeToNode(plist_t ANative, int ADepth, bool AFromXml = false);
  plist_t NodeToNative(const TPropertyListNode& ANode, int ADepth);
  std::string Serialise(const TPropertyListNode& ARootNode, bool ABinary);
  void SaveToFile(const std::string& AFilename, const TPropertyListNode& ARootNode, bool ABinary);
  std::string TextFromLibrary(const char* AUtf8) const;
  std::string TextToLibrary(const std::string& AText) const;

  TLibPListApi* fApiService;  // not owned
  TDateTime fEpoch = platform::DateTime::kAppleEpoch;
  TConvertUnicodeToUtf8Delegate fUnicodeToUtf8;
  TConvertUtf8ToUnicodeDelegate fUtf8ToUnicode;
};

class TPropertyList {
 public:
  // An empty list with a dictionary (or the given) root, over a binding and persistence service
  // of its own; the library is loaded on first use.
  TPropertyList();
  explicit TPropertyList(TPropertyListRootNodeType ARootNodeType);
  // Over a persistence service that the caller keeps alive.
  TPropertyList(TPropertyListRootNodeType ARootNodeType, TPropertyListPersist* APersist);
  ~TPropertyList();
  TPropertyList(const TPropertyList&) = delete;
  TPropertyList& operator=(const TPropertyList&) = delete;

  static std::unique_ptr<TPropertyList> FromFile(const std::string& AFilename);
  static std::unique_ptr<TPropertyList> FromStream(TStream& AStream);
  static std::unique_ptr<TPropertyList> FromNative(plist_t APList);

  // Each frees the current root first; after a failed load the list has no root and every
  // accessor raises EPropertyListError.
  void LoadFromFile(const std::string& AFilename, int64_t AMaxSize = kMaxPropertyListSize);
  void LoadFromStream(TStream& AStream, int64_t AMaxSize = kMaxPropertyListSize);
  void LoadFromBuffer(std::string_view AData, int64_t AMaxSize = kMaxPropertyListSize);
  void LoadFromNative(plist_t APList);

  void SaveToFileXml(const std::string& AFilename) const;
  void SaveToFileBinary(const std::string& AFilename) const;
  void SaveToStreamXml(TStream& AStream) const;
  void SaveToStreamBinary(TStream& AStream) const;
  plist_t SaveToNative() const;
  // Nothing for nullptr.
  void FreeNativePropertyList(plist_t AValue) const;

  // A deep copy of the root node.
  std::unique_ptr<TPropertyListNode> Copy() const;

  // The root's accessors.
  bool GetAsBoolean() const { return Root().GetAsBoolean(); }
  uint64_t GetAsUnsignedInteger() const { return Root().GetAsUnsignedInteger(); }
  double GetAsReal() const { return Root().GetAsReal(); }
  std::string GetAsString() const { return Root().GetAsString(); }
  std::string GetAsKey() const { return Root().GetAsKey(); }
  TDateTime GetAsDateTime() const { return Root().GetAsDateTime(); }
  uint64_t GetAsUniqueIdentifier() const { return Root().GetAsUniqueIdentifier(); }
  void SetAsBoolean(bool AValue) { Root().SetAsBoolean(AValue); }
  void SetAsUnsignedInteger(uint64_t AValue) { Root().SetAsUnsignedInteger(AValue); }
  void SetAsReal(double AValue) { Root().SetAsReal(AValue); }
  void SetAsString(std::string AValue) { Root().SetAsString(std::move(AValue)); }
  void SetAsKey(std::string AValue) { Root().SetAsKey(std::move(AValue)); }
  void SetAsDateTime(TDateTime AValue) { Root().SetAsDateTime(AValue); }
  void SetAsUniqueIdentifier(uint64_t AValue) { Root().SetAsUniqueIdentifier(AValue); }
  TPropertyListArray& GetAsArray() const { return Root().GetAsArray(); }
  TPropertyListDictionary& GetAsDictionary() const { return Root().GetAsDictionary(); }
  TPropertyListData& GetAsData() const { return Root().GetAsData(); }
  TPropertyListNodeType NodeType() const { return Root().NodeType(); }
  bool IsScalar() const { return Root().IsScalar(); }
  TPropertyListNode* ParentNode() const { return Root().ParentNode(); }
  std::string ToString() const { return Root().ToString(); }

  // The texts of the root's scalar values: a dictionary root's keys and values into ADest (a
  // key already in ADest raises EListError "Duplicates not allowed"), an array root's items in
  // index order onto ADest. Any other root adds nothing.
  static void ExportScalarValues(const TPropertyList& APropertyList,
                                 std::map<std::string, std::string>& ADest);
  static void ExportScalarValues(const TPropertyList& APropertyList, std::vector<std::string>& ADest);
  // The same for a property list read first (and freed again) from a file, stream or native tree.
  static void ExportScalarValues(const std::string& AFilename, std::map<std::string, std::string>& ADest);
  static void ExportScalarValues(TStream& AStream, std::map<std::string, std::string>& ADest);
  static void ExportScalarValues(plist_t APList, std::map<std::string, std::string>& ADest);
  static void ExportScalarValues(const std::string& AFilename, std::vector<std::string>& ADest);
  static void ExportScalarValues(TStream& AStream, std::vector<std::string>& ADest);
  static void ExportScalarValues(plist_t APList, std::vector<std::string>& ADest);

 private:
  TPropertyListNode& Root() const;

  // Declared in this order so that the root goes first, then the service, then the binding.
  std::unique_ptr<TLibPListApi> fApi;                   // made by the short constructors
  std::unique_ptr<TPropertyListPersist> fOwnedPersist;  // likewise
  TPropertyListPersist* fPersist;
  std::unique_ptr<TPropertyListNode> fRootNode;
};
