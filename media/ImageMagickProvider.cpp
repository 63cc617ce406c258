#include "media/ImageMagickProvider.h"

#include <mutex>

#include "foundation/BasicExceptions.h"
#include "foundation/Streams.h"
#include "media/ImageMagickApi.h"
#include "readers/photos/HeifCodedSizes.h"

namespace {
// One conversion at a time in the whole process.
std::mutex& ConversionLock() {
  static std::mutex lock;
  return lock;
}

// Starts the library once for the process. Its own binding keeps the library loaded for the rest
// of the process, whichever providers come and go. The library is not ended at exit: ending it
// unloads its coder modules while a thread that outlives the main one might still convert, and
// the system takes everything back anyway.
class TMagickLifetime {
 public:
  void EnsureStarted() {
    if (fStarted) return;
    fApi.MagickWandGenesis();
    fStarted = true;
  }

 private:
  TImageMagickApi fApi;
  bool fStarted = false;
};

// Called under the conversion lock. Never destroyed, so the library is never unloaded.
void EnsureLibraryStarted() {
  static TMagickLifetime* lifetime = new TMagickLifetime;
  lifetime->EnsureStarted();
}

// The wand's exception as message and description; the library joins a description to its
// message in parentheses. The exception is cleared.
void TakeException(TImageMagickApi& AApi, MagickWand* AWand, std::string& AMessage,
                   std::string& ADescription) {
  ExceptionType severity = UndefinedException;
  char* text = AApi.MagickGetException(AWand, &severity);
  std::string all = text ? text : "";
  if (text) AApi.MagickRelinquishMemory(text);
  AApi.MagickClearException(AWand);
  const std::size_t open = all.find(" (");
  if (!all.empty() && all.back() == ')' && open != std::string::npos) {
    AMessage = all.substr(0, open);
    ADescription = all.substr(open + 2, all.size() - open - 3);
  } else {
    AMessage = all;
    ADescription.clear();
  }
}

class TWandGuard {
 public:
  TWandGuard(TImageMagickApi& AApi, MagickWand* AWand) : fApi(AApi), fWand(AWand) {}
  ~TWandGuard() {
    if (fWand) fApi.DestroyMagickWand(fWand);
  }
  TWandGuard(const TWandGuard&) = delete;
  TWandGuard& operator=(const TWandGuard&) = delete;

 private:
  TImageMagickApi& fApi;
  MagickWand* fWand;
};

class TBlobGuard {
 public:
  TBlobGuard(TImageMagickApi& AApi, unsigned char* ABlob) : fApi(AApi), fBlob(ABlob) {}
  ~TBlobGuard() {
    if (fBlob) fApi.MagickRelinquishMemory(fBlob);
  }
  TBlobGuard(const TBlobGuard&) = delete;
  TBlobGuard& operator=(const TBlobGuard&) = delete;

 private:
  TImageMagickApi& fApi;
  unsigned char* fBlob;
};

[[noreturn]] void RaiseConversionError(const char* AStep, const std::string& AMessage,
                                       const std::string& ADescription) {
  throw EImageConversionError(FormatText("Image Conversion Error (%s). Message: %s - Description: %s", AStep,
                                         AMessage.c_str(), ADescription.c_str()));
}
}  // namespace

TImageMagickProvider::TImageMagickProvider() : fApi(std::make_unique<TImageMagickApi>()) {}

TImageMagickProvider::TImageMagickProvider(const std::string& ALibraryFilename)
    : fApi(std::make_unique<TImageMagickApi>(ALibraryFilename.c_str())) {}

TImageMagickProvider::~TImageMagickProvider() = default;

void TImageMagickProvider::ConvertHeicToJpeg(const std::string& ASource, const std::string& ATarget) {
  std::lock_guard<std::mutex> guard(ConversionLock());
  fApi->LibraryNeeded();
  EnsureLibraryStarted();

  MagickWand* wand = fApi->NewMagickWand();
  if (!wand)
    throw EImageConversionError("Image Conversion Error (ReadFile). Message: out of memory - Description: ");
  TWandGuard wandGuard(*fApi, wand);

  // The coder decodes each picture at the size its stream codes, not the one the file states:
  // a file whose stream is larger is refused before the coder sees it.
  std::string message, description;
  // A file that cannot be opened is left to the library, whose text says why.
  const THeifCodedSizeCheck check = CheckHeifFileCodedSizes(ASource, message);
  if (check != THeifCodedSizeCheck::Ok && check != THeifCodedSizeCheck::Unopened)
    RaiseConversionError("ReadFile", message, "the picture was not decoded");

  // Only the HEIC coder may read the file, whatever its bytes claim to be.
  const std::string filename = "heic:" + ASource;
  const bool read = fApi->MagickReadImage(wand, filename.c_str()) != MagickFalse;
  TakeException(*fApi, wand, message, description);  // a warning beside a read image is dropped
  if (!read || fApi->MagickGetNumberImages(wand) == 0) {
    // The library may fail without a word: the box still says what failed.
    if (message.empty() && description.empty()) {
      message = "no picture could be read from the HEIC file";
      description = "the converter gave no reason";
    }
    RaiseConversionError("ReadFile", message, description);
  }

  fApi->MagickResetIterator(wand);
  size_t length = 0;
  unsigned char* blob = nullptr;
  if (fApi->MagickSetImageFormat(wand, "JPEG") != MagickFalse) blob = fApi->MagickGetImageBlob(wand, &length);
  TBlobGuard blobGuard(*fApi, blob);
  if (!blob || length == 0) {
    TakeException(*fApi, wand, message, description);
    if (message.empty() && description.empty()) {
      message = "no JPEG data could be made of the picture";
      description = "the converter gave no reason";
    }
    RaiseConversionError("WriteStream", message, description);
  }
  try {
    TReplacingFileStream target(ATarget);
    target.WriteBuffer(blob, static_cast<int64_t>(length));
    target.Commit();
  } catch (const std::exception& e) {
    RaiseConversionError("WriteStream", e.what(), "");
  }
}
