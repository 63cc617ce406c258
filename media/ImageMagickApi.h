#pragma once
// The binding of the image converter library (MagickWand of ImageMagick 6), loaded at run time
// on the first call.
//
// Each wrapper loads the library when needed and calls the routine with its arguments unchanged.
// The routine types are written out here; a test holds them against the installed header, which
// this file includes only for the library's own types (MagickWand, MagickBooleanType,
// ExceptionType). Nothing is linked: the library stays optional, and a missing one shows as the
// load error on the first conversion.
//
// Settings, read and write of the converter map onto a wand: a new wand holds the settings and
// the image read into it, the image is read from a file name with its coder named in front
// ("heic:" + path), the format to write is set on the image, and the encoded image comes back as
// a blob that the caller writes itself. Texts the library returns are released with
// MagickRelinquishMemory.

#include <wand/MagickWand.h>

#include <cstddef>

#include "foundation/CustomDynamicLibrary.h"

// The library file name the program asks for; the platform table maps it to the installed one.
inline constexpr const char* kImageMagickLibraryName = "Magick.Native-Q16-x86.dll";

class TImageMagickApi : public TCustomDynamicLibrary {
 public:
  using TMagickWandGenesis = void (*)(void);
  using TNewMagickWand = MagickWand* (*)(void);
  using TDestroyMagickWand = MagickWand* (*)(MagickWand*);
  using TMagickReadImage = MagickBooleanType (*)(MagickWand*, const char*);
  using TMagickGetNumberImages = size_t (*)(MagickWand*);
  using TMagickResetIterator = void (*)(MagickWand*);
  using TMagickSetImageFormat = MagickBooleanType (*)(MagickWand*, const char*);
  using TMagickGetImageBlob = unsigned char* (*)(MagickWand*, size_t*);
  using TMagickGetException = char* (*)(const MagickWand*, ExceptionType*);
  using TMagickClearException = MagickBooleanType (*)(MagickWand*);
  using TMagickRelinquishMemory = void* (*)(void*);

  explicit TImageMagickApi(const char* ALibraryFilename = kImageMagickLibraryName)
      : TCustomDynamicLibrary(ALibraryFilename) {}

  void MagickWandGenesis() {
    LibraryNeeded();
    fMagickWandGenesis();
  }
  MagickWand* NewMagickWand() {
    LibraryNeeded();
    return fNewMagickWand();
  }
  MagickWand* DestroyMagickWand(MagickWand* AWand) {
    LibraryNeeded();
    return fDestroyMagickWand(AWand);
  }
  MagickBooleanType MagickReadImage(MagickWand* AWand, const char* AFilename) {
    LibraryNeeded();
    return fMagickReadImage(AWand, AFilename);
  }
  size_t MagickGetNumberImages(MagickWand* AWand) {
    LibraryNeeded();
    return fMagickGetNumberImages(AWand);
  }
  void MagickResetIterator(MagickWand* AWand) {
    LibraryNeeded();
    fMagickResetIterator(AWand);
  }
  MagickBooleanType MagickSetImageFormat(MagickWand* AWand, const char* AFormat) {
    LibraryNeeded();
    return fMagickSetImageFormat(AWand, AFormat);
  }
  unsigned char* MagickGetImageBlob(MagickWand* AWand, size_t* ALength) {
    LibraryNeeded();
    return fMagickGetImageBlob(AWand, ALength);
  }
  char* MagickGetException(const MagickWand* AWand, ExceptionType* ASeverity) {
    LibraryNeeded();
    return fMagickGetException(AWand, ASeverity);
  }
  MagickBooleanType MagickClearException(MagickWand* AWand) {
    LibraryNeeded();
    return fMagickClearException(AWand);
  }
  void* MagickRelinquishMemory(void* AMemory) {
    LibraryNeeded();
    return fMagickRelinquishMemory(AMemory);
  }

 protected:
  void MapRoutines() override;

 private:
  TMagickWandGenesis fMagickWandGenesis = nullptr;
  TNewMagickWand fNewMagickWand = nullptr;
  TDestroyMagickWand fDestroyMagickWand = nullptr;
  TMagickReadImage fMagickReadImage = nullptr;
  TMagickGetNumberImages fMagickGetNumberImages = nullptr;
  TMagickResetIterator fMagickResetIterator = nullptr;
  TMagickSetImageFormat fMagickSetImageFormat = nullptr;
  TMagickGetImageBlob fMagickGetImageBlob = nullptr;
  TMagickGetException fMagickGetException = nullptr;
  TMagickClearException fMagickClearException = nullptr;
  TMagickRelinquishMemory fMagickRelinquishMemory = nullptr;
};
