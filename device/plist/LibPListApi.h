/*
 * Exposes each routine of the property-list library as a member function of TLibPListApi with the
 * library's own name and argument list, each backed by a function-pointer field of the matching
 * type. MapRoutines in the .cpp fills those fields by exported name. Every wrapper calls
 * LibraryNeeded before dereferencing its field, so a freshly constructed TLibPListApi can be used
 * at once. Nodes made by the plist_new_ routines, plist_copy or the readers belong to the caller
 * until a container takes them over or plist_free releases them, and every buffer or iterator
 * handed out goes back through FreeBuffer.
 */
#pragma once
// The binding of the property-list library, loaded at run time on the first call.
//
// Each wrapper loads the library when needed and then calls the routine with its arguments
// unchanged. The routine types are written out here by hand; a test holds them against the
// installed library header, which this file includes only for the library's own types
// (plist_t, plist_type, plist_dict_iter, plist_array_iter).
//
// Buffers the library hands out (texts, keys, data copies, serialised output) and dictionary
// and array iterators come from the C allocator and are released with FreeBuffer.

#include <plist/plist.h>

#include <cstdint>
#include <string>

#include "foundation/CustomDynamicLibrary.h"

// The library file name the program asks for; the platform table maps it to the installed one.
inline constexpr const char* kLibPListLibraryName = "libplist-2.0.dll";

// Adds only typed pointers and pass-through wrappers to TCustomDynamicLibrary, so no wrapper
// checks its arguments or results. A null node or an oversized length reaches the library exactly
// as given.
class TLibPListApi : public TCustomDynamicLibrary {
 public:
  using Tplist_new_dict = plist_t (*)();
  using Tplist_new_array = plist_t (*)();
  using Tplist_new_string = plist_t (*)(const char*);
  using Tplist_new_bool = plist_t (*)(uint8_t);
  using Tplist_new_uint = plist_t (*)(uint64_t);
  using Tplist_new_real = plist_t (*)(double);
  using Tplist_new_data = plist_t (*)(const char*, uint64_t);
  using Tplist_new_date = plist_t (*)(int32_t, int32_t);
  using Tplist_new_uid = plist_t (*)(uint64_t);
  using Tplist_copy = plist_t (*)(plist_t);
  using Tplist_free = void (*)(plist_t);
  using Tplist_get_node_type = plist_type (*)(plist_t);
  using Tplist_get_parent = plist_t (*)(plist_t);
  using Tplist_get_string_val = void (*)(plist_t, char**);
  using Tplist_get_key_val = void (*)(plist_t, char**);
  using Tplist_get_bool_val = void (*)(plist_t, uint8_t*);
  using Tplist_get_uint_val = void (*)(plist_t, uint64_t*);
  using Tplist_get_uid_val = void (*)(plist_t, uint64_t*);
  using Tplist_get_real_val = void (*)(plist_t, double*);
  using Tplist_get_data_val = void (*)(plist_t, char**, uint64_t*);
  using Tplist_get_date_val = void (*)(plist_t, int32_t*, int32_t*);
  using Tplist_set_key_val = void (*)(plist_t, const char*);
  using Tplist_set_string_val = void (*)(plist_t, const char*);
  using Tplist_set_bool_val = void (*)(plist_t, uint8_t);
  using Tplist_set_uint_val = void (*)(plist_t, uint64_t);
  using Tplist_set_real_val = void (*)(plist_t, double);
  using Tplist_set_data_val = void (*)(plist_t, const char*, uint64_t);
  using Tplist_set_date_val = void (*)(plist_t, int32_t, int32_t);
  using Tplist_set_uid_val = void (*)(plist_t, uint64_t);
  using Tplist_array_get_size = uint32_t (*)(plist_t);
  using Tplist_array_get_item = plist_t (*)(plist_t, uint32_t);
  using Tplist_array_get_item_index = uint32_t (*)(plist_t);
  using Tplist_array_set_item = void (*)(plist_t, plist_t, uint32_t);
  using Tplist_array_append_item = void (*)(plist_t, plist_t);
  using Tplist_array_insert_item = void (*)(plist_t, plist_t, uint32_t);
  using Tplist_array_remove_item = void (*)(plist_t, uint32_t);
  using Tplist_dict_get_size = uint32_t (*)(plist_t);
  using Tplist_dict_get_item = plist_t (*)(plist_t, const char*);
  using Tplist_dict_new_iter = void (*)(plist_t, plist_dict_iter*);
  using Tplist_dict_next_item = void (*)(plist_t, plist_dict_iter, char**, plist_t*);
  using Tplist_dict_get_item_key = void (*)(plist_t, char**);
  using Tplist_dict_set_item = void (*)(plist_t, const char*, plist_t);
  using Tplist_dict_insert_item = void (*)(plist_t, const char*, plist_t);
  using Tplist_dict_remove_item = void (*)(plist_t, const char*);
  using Tplist_dict_merge = void (*)(plist_t*, plist_t);
  using Tplist_to_xml = void (*)(plist_t, char**, uint32_t*);
  using Tplist_from_xml = void (*)(const char*, uint32_t, plist_t*);
  using Tplist_to_bin = void (*)(plist_t, char**, uint32_t*);
  using Tplist_from_bin = void (*)(const char*, uint32_t, plist_t*);
  // Walking an array item by item: with the library's binary reader an index lookup walks the
  // array from its start each time.
  using Tplist_array_new_iter = void (*)(plist_t, plist_array_iter*);
  using Tplist_array_next_item = void (*)(plist_t, plist_array_iter, plist_t*);

  explicit TLibPListApi(std::string ALibraryFilename = kLibPListLibraryName);

  // The new empty dictionary is the caller's until it is inserted into a container or released
  // with plist_free.
  plist_t plist_new_dict() {
    LibraryNeeded();
    return fplist_new_dict();
  }
  // Same ownership as plist_new_dict, for an empty array.
  plist_t plist_new_array() {
    LibraryNeeded();
    return fplist_new_array();
  }
  // AVal must be zero-terminated UTF-8; the library keeps its own copy, so the caller may release
  // its buffer right after the call.
  plist_t plist_new_string(const char* AVal) {
    LibraryNeeded();
    return fplist_new_string(AVal);
  }
  plist_t plist_new_bool(uint8_t AVal) {
    LibraryNeeded();
    return fplist_new_bool(AVal);
  }
  plist_t plist_new_uint(uint64_t AVal) {
    LibraryNeeded();
    return fplist_new_uint(AVal);
  }
  plist_t plist_new_real(double AVal) {
    LibraryNeeded();
    return fplist_new_real(AVal);
  }
  // The library copies ALength bytes, so embedded zero bytes survive. The length is 64-bit here,
  // but a value must still fit the 32-bit serialised output.
  plist_t plist_new_data(const char* AVal, uint64_t ALength) {
    LibraryNeeded();
    return fplist_new_data(AVal, ALength);
  }
  // Seconds and microseconds from the library's epoch, which TPropertyListPersist matches with
  // kAppleEpoch. Thirty-two-bit seconds reach only about 68 years either side of that epoch: 2^31
  // s / 31557600 s per year is roughly 68.05.
  plist_t plist_new_date(int32_t ASec, int32_t AUsec) {
    LibraryNeeded();
    return fplist_new_date(ASec, AUsec);
  }
  // The binary form stores identifiers natively, but the XML form writes them as dictionaries,
  // which is why NativeToNode is told when a tree came from XML.
  plist_t plist_new_uid(uint64_t AVal) {
    LibraryNeeded();
    return fplist_new_uid(AVal);
  }
  // A deep copy with no parent, owned by the caller.
  plist_t plist_copy(plist_t ANode) {
    LibraryNeeded();
    return fplist_copy(ANode);
  }
  // Releases the node together with everything under it. A node still held by a container must not
  // be freed this way, or the container keeps a dangling pointer.
  void plist_free(plist_t APlist) {
    LibraryNeeded();
    fplist_free(APlist);
  }
  plist_type plist_get_node_type(plist_t ANode) {
    LibraryNeeded();
    return fplist_get_node_type(ANode);
  }
  // Returns the container that holds ANode, or null for a root; the result is borrowed, not owned.
  plist_t plist_get_parent(plist_t ANode) {
    LibraryNeeded();
    return fplist_get_parent(ANode);
  }
  // *AVal receives a new zero-terminated copy that the caller releases with FreeBuffer; the node
  // keeps its own text.
  void plist_get_string_val(plist_t ANode, char** AVal) {
    LibraryNeeded();
    fplist_get_string_val(ANode, AVal);
  }
  // Same contract as plist_get_string_val, for a key node's text.
  void plist_get_key_val(plist_t ANode, char** AVal) {
    LibraryNeeded();
    fplist_get_key_val(ANode, AVal);
  }
  void plist_get_bool_val(plist_t ANode, uint8_t* AVal) {
    LibraryNeeded();
    fplist_get_bool_val(ANode, AVal);
  }
  void plist_get_uint_val(plist_t ANode, uint64_t* AVal) {
    LibraryNeeded();
    fplist_get_uint_val(ANode, AVal);
  }
  void plist_get_uid_val(plist_t ANode, uint64_t* AVal) {
    LibraryNeeded();
    fplist_get_uid_val(ANode, AVal);
  }
  void plist_get_real_val(plist_t ANode, double* AVal) {
    LibraryNeeded();
    fplist_get_real_val(ANode, AVal);
  }
  // *AVal receives a copy of the bytes and *ALength their count. Only *ALength bytes may be read,
  // since the bytes may contain zeros, and the copy goes back through FreeBuffer.
  void plist_get_data_val(plist_t ANode, char** AVal, uint64_t* ALength) {
    LibraryNeeded();
    fplist_get_data_val(ANode, AVal, ALength);
  }
  // The inverse of plist_new_date: the same two 32-bit parts, written through the pointers.
  void plist_get_date_val(plist_t ANode, int32_t* ASec, int32_t* AUsec) {
    LibraryNeeded();
    fplist_get_date_val(ANode, ASec, AUsec);
  }
  void plist_set_key_val(plist_t ANode, const char* AVal) {
    LibraryNeeded();
    fplist_set_key_val(ANode, AVal);
  }
  void plist_set_string_val(plist_t ANode, const char* AVal) {
    LibraryNeeded();
    fplist_set_string_val(ANode, AVal);
  }
  void plist_set_bool_val(plist_t ANode, uint8_t AVal) {
    LibraryNeeded();
    fplist_set_bool_val(ANode, AVal);
  }
  void plist_set_uint_val(plist_t ANode, uint64_t AVal) {
    LibraryNeeded();
    fplist_set_uint_val(ANode, AVal);
  }
  void plist_set_real_val(plist_t ANode, double AVal) {
    LibraryNeeded();
    fplist_set_real_val(ANode, AVal);
  }
  void plist_set_data_val(plist_t ANode, const char* AVal, uint64_t ALength) {
    LibraryNeeded();
    fplist_set_data_val(ANode, AVal, ALength);
  }
  void plist_set_date_val(plist_t ANode, int32_t ASec, int32_t AUsec) {
    LibraryNeeded();
    fplist_set_date_val(ANode, ASec, AUsec);
  }
  void plist_set_uid_val(plist_t ANode, uint64_t AVal) {
    LibraryNeeded();
    fplist_set_uid_val(ANode, AVal);
  }
  uint32_t plist_array_get_size(plist_t ANode) {
    LibraryNeeded();
    return fplist_array_get_size(ANode);
  }
  // Returns the item at AN as a borrowed node; freeing it directly would leave the array pointing
  // at freed memory.
  plist_t plist_array_get_item(plist_t ANode, uint32_t AN) {
    LibraryNeeded();
    return fplist_array_get_item(ANode, AN);
  }
  uint32_t plist_array_get_item_index(plist_t ANode) {
    LibraryNeeded();
    return fplist_array_get_item_index(ANode);
  }
  void plist_array_set_item(plist_t ANode, plist_t AItem, uint32_t AN) {
    LibraryNeeded();
    fplist_array_set_item(ANode, AItem, AN);
  }
  // The array takes AItem over, so the caller must not free it afterwards, and AItem must not
  // already belong to another container.
  void plist_array_append_item(plist_t ANode, plist_t AItem) {
    LibraryNeeded();
    fplist_array_append_item(ANode, AItem);
  }
  void plist_array_insert_item(plist_t ANode, plist_t AItem, uint32_t AN) {
    LibraryNeeded();
    fplist_array_insert_item(ANode, AItem, AN);
  }
  // Removes and frees the item at AN; pointers taken earlier to that item become invalid.
  void plist_array_remove_item(plist_t ANode, uint32_t AN) {
    LibraryNeeded();
    fplist_array_remove_item(ANode, AN);
  }
  uint32_t plist_dict_get_size(plist_t ANode) {
    LibraryNeeded();
    return fplist_dict_get_size(ANode);
  }
  // Lookup here is exact and case-sensitive and returns a borrowed node or null.
  // TPropertyListDictionary's case-insensitive matching is done on the model side, not by the
  // library.
  plist_t plist_dict_get_item(plist_t ANode, const char* AKey) {
    LibraryNeeded();
    return fplist_dict_get_item(ANode, AKey);
  }
  // *AIter receives a new iterator placed before the first entry; it is released with FreeBuffer
  // once the walk ends.
  void plist_dict_new_iter(plist_t ANode, plist_dict_iter* AIter) {
    LibraryNeeded();
    fplist_dict_new_iter(ANode, AIter);
  }
  // Each step yields a newly allocated key, freed by the caller every time, and a borrowed value.
  // The walk ends when the value comes back null.
  void plist_dict_next_item(plist_t ANode, plist_dict_iter AIter, char** AKey, plist_t* AVal) {
    LibraryNeeded();
    fplist_dict_next_item(ANode, AIter, AKey, AVal);
  }
  void plist_dict_get_item_key(plist_t ANode, char** AKey) {
    LibraryNeeded();
    fplist_dict_get_item_key(ANode, AKey);
  }
  // Takes AItem over under AKey, replacing and freeing any entry that has the same key.
  void plist_dict_set_item(plist_t ANode, const char* AKey, plist_t AItem) {
    LibraryNeeded();
    fplist_dict_set_item(ANode, AKey, AItem);
  }
  void plist_dict_insert_item(plist_t ANode, const char* AKey, plist_t AItem) {
    LibraryNeeded();
    fplist_dict_insert_item(ANode, AKey, AItem);
  }
  // Frees the removed entry's node, so any borrowed pointer to it becomes invalid.
  void plist_dict_remove_item(plist_t ANode, const char* AKey) {
    LibraryNeeded();
    fplist_dict_remove_item(ANode, AKey);
  }
  void plist_dict_merge(plist_t* ATarget, plist_t ASource) {
    LibraryNeeded();
    fplist_dict_merge(ATarget, ASource);
  }
  // The library writes the text to *APlistXml and its byte count to *ALength. The buffer goes back
  // through FreeBuffer, and the 32-bit count keeps output under 4 GiB.
  void plist_to_xml(plist_t APlist, char** APlistXml, uint32_t* ALength) {
    LibraryNeeded();
    fplist_to_xml(APlist, APlistXml, ALength);
  }
  // The routine returns nothing, so success shows only as a non-null *APlist, which callers test
  // afterwards. ALength is 32 bits, so a longer input must be rejected before the call instead of
  // being cut short by the conversion.
  void plist_from_xml(const char* APlistXml, uint32_t ALength, plist_t* APlist) {
    LibraryNeeded();
    fplist_from_xml(APlistXml, ALength, APlist);
  }
  void plist_to_bin(plist_t APlist, char** APlistBin, uint32_t* ALength) {
    LibraryNeeded();
    fplist_to_bin(APlist, APlistBin, ALength);
  }
  // Same contract for the binary form. The caller chooses between this and plist_from_xml by the
  // "bplist00" header that DataIsBinary checks.
  void plist_from_bin(const char* APlistBin, uint32_t ALength, plist_t* APlist) {
    LibraryNeeded();
    fplist_from_bin(APlistBin, ALength, APlist);
  }
  // Creates an iterator over ANode's items, released with FreeBuffer like the dictionary iterator.
  void plist_array_new_iter(plist_t ANode, plist_array_iter* AIter) {
    LibraryNeeded();
    fplist_array_new_iter(ANode, AIter);
  }
  // Each call moves one item on and writes it, borrowed, to *AItem; a null item ends the walk,
  // after which the iterator is released.
  void plist_array_next_item(plist_t ANode, plist_array_iter AIter, plist_t* AItem) {
    LibraryNeeded();
    fplist_array_next_item(ANode, AIter, AItem);
  }

  // Releases a buffer or iterator that one of the routines above handed out. The
  // library allocates them with the C allocator and, in the version we build against, has no
  // release routine of its own; nullptr is allowed.
  static void FreeBuffer(void* ABuffer) noexcept;

 protected:
  // Protected override of the base hook: it fills every pointer field below by the routine's
  // exported name.
  void MapRoutines() override;

 private:
  // Every pointer stays nullptr until MapRoutines assigns it. Calling a field directly instead of
  // through its wrapper skips LibraryNeeded and may dereference null.
  Tplist_new_dict fplist_new_dict = nullptr;
  Tplist_new_array fplist_new_array = nullptr;
  Tplist_new_string fplist_new_string = nullptr;
  Tplist_new_bool fplist_new_bool = nullptr;
  Tplist_new_uint fplist_new_uint = nullptr;
  Tplist_new_real fplist_new_real = nullptr;
  Tplist_new_data fplist_new_data = nullptr;
  Tplist_new_date fplist_new_date = nullptr;
  Tplist_new_uid fplist_new_uid = nullptr;
  Tplist_copy fplist_copy = nullptr;
  Tplist_free fplist_free = nullptr;
  Tplist_get_node_type fplist_get_node_type = nullptr;
  Tplist_get_parent fplist_get_parent = nullptr;
  Tplist_get_string_val fplist_get_string_val = nullptr;
  Tplist_get_key_val fplist_get_key_val = nullptr;
  Tplist_get_bool_val fplist_get_bool_val = nullptr;
  Tplist_get_uint_val fplist_get_uint_val = nullptr;
  Tplist_get_uid_val fplist_get_uid_val = nullptr;
  Tplist_get_real_val fplist_get_real_val = nullptr;
  Tplist_get_data_val fplist_get_data_val = nullptr;
  Tplist_get_date_val fplist_get_date_val = nullptr;
  Tplist_set_key_val fplist_set_key_val = nullptr;
  Tplist_set_string_val fplist_set_string_val = nullptr;
  Tplist_set_bool_val fplist_set_bool_val = nullptr;
  Tplist_set_uint_val fplist_set_uint_val = nullptr;
  Tplist_set_real_val fplist_set_real_val = nullptr;
  Tplist_set_data_val fplist_set_data_val = nullptr;
  Tplist_set_date_val fplist_set_date_val = nullptr;
  Tplist_set_uid_val fplist_set_uid_val = nullptr;
  Tplist_array_get_size fplist_array_get_size = nullptr;
  Tplist_array_get_item fplist_array_get_item = nullptr;
  Tplist_array_get_item_index fplist_array_get_item_index = nullptr;
  Tplist_array_set_item fplist_array_set_item = nullptr;
  Tplist_array_append_item fplist_array_append_item = nullptr;
  Tplist_array_insert_item fplist_array_insert_item = nullptr;
  Tplist_array_remove_item fplist_array_remove_item = nullptr;
  Tplist_dict_get_size fplist_dict_get_size = nullptr;
  Tplist_dict_get_item fplist_dict_get_item = nullptr;
  Tplist_dict_new_iter fplist_dict_new_iter = nullptr;
  Tplist_dict_next_item fplist_dict_next_item = nullptr;
  Tplist_dict_get_item_key fplist_dict_get_item_key = nullptr;
  Tplist_dict_set_item fplist_dict_set_item = nullptr;
  Tplist_dict_insert_item fplist_dict_insert_item = nullptr;
  Tplist_dict_remove_item fplist_dict_remove_item = nullptr;
  Tplist_dict_merge fplist_dict_merge = nullptr;
  // The serialiser pointers back plist_to_xml, plist_from_xml, plist_to_bin and plist_from_bin.
  // Their uint32_t lengths must agree with the library's real signatures, or lengths pass garbled.
  Tplist_to_xml fplist_to_xml = nullptr;
  Tplist_from_xml fplist_from_xml = nullptr;
  Tplist_to_bin fplist_to_bin = nullptr;
  Tplist_from_bin fplist_from_bin = nullptr;
  // Filled like the rest by MapRoutines, so arrays can be walked with plist_array_next_item
  // instead of repeated plist_array_get_item lookups.
  Tplist_array_new_iter fplist_array_new_iter = nullptr;
  Tplist_array_next_item fplist_array_next_item = nullptr;
};
