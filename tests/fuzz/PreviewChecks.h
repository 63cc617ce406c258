#pragma once
// What every decoded preview must hold, whatever bytes it came from: pixels that match its size,
// and no photo past the pixel limit decoded.

#include <cstddef>
#include <cstdint>

#include "FuzzHarness.h"
#include "readers/photos/JpegPreview.h"

namespace fuzz {

inline void CheckPreviewPicture(const TJpegPicture& APicture) {
  if (APicture.Width <= 0 || APicture.Height <= 0 || APicture.Stride < APicture.Width * 3 ||
      APicture.Pixels.size() !=
          static_cast<std::size_t>(APicture.Stride) * static_cast<std::size_t>(APicture.Height))
    Fail("a picture whose size does not match its pixels");
  if (static_cast<int64_t>(APicture.PhotoWidth) * APicture.PhotoHeight > kMaxPreviewPixels)
    Fail("a photo past the pixel limit was decoded");
}

}  // namespace fuzz
