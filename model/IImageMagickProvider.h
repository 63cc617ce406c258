#pragma once
// The image converter every device carries for its photo readers.

#include <string>

inline constexpr char IID_IImageMagickProvider[] = "{A65BDACD-727E-40A7-8788-A58A3B0CEE9E}";

class IImageMagickProvider {
 public:
  virtual ~IImageMagickProvider() = default;
  // Reads the HEIC picture ASource and writes it as a JPEG file under ATarget (created or
  // overwritten); the source stays in place.
  virtual void ConvertHeicToJpeg(const std::string& ASource, const std::string& ATarget) = 0;
};
