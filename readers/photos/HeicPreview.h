#pragma once
// Small pictures of HEIC photos, decoded through the HEIF library only as far as the size shown
// needs. A phone stores a thumbnail item (about 320 x 240) beside each photo; when that is as large
// as the picture shown and of the photo's proportions, it alone is decoded. Otherwise the photo
// itself is decoded (the library has no reduced-scale decode) and sampled down to a little more
// than the box before it is handed over.
//
// The file is not trusted: its sizes and thumbnail count are bounded before anything is decoded,
// and anything the library refuses is a failure for the caller to handle, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "readers/photos/JpegPreview.h"

// How many first bytes IsHeifFile needs to tell.
constexpr std::size_t kHeifSignatureBytes = 32;

// Whether AData, the first bytes of a file, starts a HEIF file of HEVC pictures (an "ftyp" box
// naming one of its brands). AData may be shorter than the box.
bool IsHeifFile(const uint8_t* AData, std::size_t ASize);

// The picture for a box of ABoxWidth x ABoxHeight, as DecodeJpegPreview makes it, from the whole
// file in AData or from the file AFilename (the library then reads only the parts it needs).
// The library turns and mirrors the picture as the file's own transformations say (what the HEIF
// format shows by): APicture is upright, its Orientation 1, and PhotoWidth x PhotoHeight the
// photo's size as shown. The EXIF orientation a phone also writes describes the same turn and is
// not applied again. False when the library is missing or the file does not decode.
bool DecodeHeicPreview(const uint8_t* AData, std::size_t ASize, int32_t ABoxWidth, int32_t ABoxHeight,
                       TJpegPicture& APicture);
bool DecodeHeicPreviewFile(const std::string& AFilename, int32_t ABoxWidth, int32_t ABoxHeight,
                           TJpegPicture& APicture);
