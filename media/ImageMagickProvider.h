#pragma once
// The HEIC to JPEG converter every iOS device and disk-mode iPod carries. The converter library
// is loaded by the first conversion, not before; each provider has its own binding.
//
// All conversions of the process run one at a time under one lock (the library's state is
// process-wide); callers that hold a device's file-system lock take it first. The library is
// started once per process, on the first conversion, and stays loaded until the process ends.

#include <memory>
#include <stdexcept>
#include <string>

#include "model/IImageMagickProvider.h"

class TImageMagickApi;

// A picture that could not be read or written; the message carries the library's texts.
class EImageConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TImageMagickProvider : public IImageMagickProvider {
 public:
  TImageMagickProvider();
  // A binding of another library file (tests: a library that is not there).
  explicit TImageMagickProvider(const std::string& ALibraryFilename);
  ~TImageMagickProvider() override;

  // Reads ASource with the HEIC coder only and writes the JPEG beside ATarget, then renames it
  // into place: a failed conversion leaves no partial target. Raises "Image Conversion Error
  // (ReadFile). Message: %s - Description: %s" when no image is read (no target is made), the
  // WriteStream form when the JPEG cannot be made or written, and the library's load error when
  // the library is missing.
  void ConvertHeicToJpeg(const std::string& ASource, const std::string& ATarget) override;

 private:
  std::unique_ptr<TImageMagickApi> fApi;
};
