#pragma once
// What a HEIC file's coded pictures will cost, told before any decoder sees them. A picture item
// states its size in its "ispe" box, and that is what the HEIF library checks against its limits;
// the HEVC decoder then decodes at the size the stream's own sequence parameters give, in the
// item's "hvcC" box or in its data. A small file that states 96 x 64 and codes 16384 x 16384
// costs seconds and gigabytes. Here every HEVC item's coded size is compared with its stated
// size, rounded up to the largest coding block, and a file where one is larger is refused.

#include <cstddef>
#include <cstdint>
#include <string>

enum class THeifCodedSizeCheck {
  Ok,
  // A picture codes more than it states; AReason names the item and both sizes.
  Larger,
  // The boxes (or a picture's parameters) cannot be read: the decoder is not asked either.
  Unreadable,
  // The file cannot be opened (CheckHeifFileCodedSizes): nor can a decoder open it.
  Unopened
};

// The check over a whole file in memory, or over the file AFilename read box by box (only the
// "meta" box and the headers of the items' coded units are read, never the whole file).
THeifCodedSizeCheck CheckHeifCodedSizes(const uint8_t* AData, std::size_t ASize, std::string& AReason);
THeifCodedSizeCheck CheckHeifFileCodedSizes(const std::string& AFilename, std::string& AReason);

// The luma size an HEVC sequence parameter set (one NAL unit, its two header bytes first, as
// stored: emulation prevention bytes still in) codes; false when it cannot be read.
bool ReadHevcSpsSize(const uint8_t* ANal, std::size_t ASize, uint32_t& AWidth, uint32_t& AHeight);
