/*
 * Reads one media file's cover picture through the shared tag engine. The engine's lock is held
 * for the whole read. The engine writes the chosen picture to a temporary file, which is copied
 * into the caller's stream and then deleted. The file form builds on the stream form: it writes
 * the picture under the target name with the picture's extension and turns every failure into
 * false. The string form uses the media file's own name as that target.
 */
#include "media/MediaFileArtworkExtractor.h"

#include <filesystem>
#include <mutex>

#include "foundation/PathUtils.h"
#include "foundation/Streams.h"
#include "platform/TempFiles.h"

namespace {

constexpr int64_t kCopyBufferSize = 1024 * 1024;

// A picture's extension comes from the tag: it must be a plain file-name extension, or it could
// name something else than a picture file beside the media file.
bool IsPlainExtension(const std::string& AExtension) {
  // A worked case: ".jpeg" and ".mp4" pass. ".", "jpg", ".a/b" and names over 16 characters fail.
  if (AExtension.size() < 2 || AExtension.size() > 16 || AExtension[0] != '.') return false;
  for (std::size_t i = 1; i < AExtension.size(); ++i) {
    const char c = AExtension[i];
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && c != '+' && c != '-' && c != '_') return false;
  }
  return true;
}

void CopyWholeStream(TStream& ASource, TStream& ADest) {
  std::string buffer(static_cast<std::size_t>(kCopyBufferSize), '\0');
  ASource.SetPosition(0);
  for (;;) {
    const int64_t read = ASource.Read(buffer.data(), kCopyBufferSize);
    // A read of zero means the end of the source, and a negative read also stops the copy.
    if (read <= 0) break;
    ADest.WriteBuffer(buffer.data(), read);
  }
}

}  // namespace

TAudioGenieMediaFileArtworkExtractor::TAudioGenieMediaFileArtworkExtractor(TTagLibEngine& AEngine)
    : fEngine(AEngine) {}

std::string TAudioGenieMediaFileArtworkExtractor::ExtensionOfMimeType(const std::string& AMimeType) {
  std::string extension;
  // The backslash is tried before the slash. So "image/jpeg" gives ".jpeg", "jpg" gives ".jpg",
  // and "image/" gives "", which the caller rejects.
  if (const auto backslash = AMimeType.rfind('\\'); backslash != std::string::npos)
    extension = AMimeType.substr(backslash + 1);
  else if (const auto slash = AMimeType.rfind('/'); slash != std::string::npos)
    extension = AMimeType.substr(slash + 1);
  else
    extension = AMimeType;
  if (!extension.empty() && extension[0] != '.') return "." + extension;
  return extension;
}

int32_t TAudioGenieMediaFileArtworkExtractor::ChoosePictureIndex(
    int32_t ACount, bool AAnyType, const std::function<int32_t(int32_t)>& AType,
    const std::function<int64_t(int32_t)>& ASize) {
  // A lone picture is taken whatever its type. A count of 0 or less skips the loop and gives 0.
  if (ACount == 1) return 1;
  int32_t index = 0;
  int64_t largest = -1;
  for (int32_t n = 1; n <= ACount; ++n) {
    // The strict ">" keeps the first of equal sizes. Because largest starts at -1, a picture of
    // size 0 still qualifies.
    if (!AAnyType && AType(n) != kFrontCoverPictureType) continue;
    const int64_t size = ASize(n);
    if (size > largest) {
      largest = size;
      index = n;
    }
  }
  return index;
}

bool TAudioGenieMediaFileArtworkExtractor::ExtractAlbumArt(const std::string& AFilename, TStream& AStream,
                                                           std::string& AExtension) {
  AExtension.clear();
  // AnalyzeFile sets state in the engine that the later picture calls read, so the lock must cover
  // the whole sequence.
  std::lock_guard lock(fEngine.Lock());
  const uint8_t format = fEngine.AnalyzeFile(AFilename);
  // WMA, FLAC and MP4 keep pictures in their own blocks; every other format in an ID3v2 tag.
  const bool id3v2Route = format != mfWma && format != mfFlac && format != mfMp4;
  if (id3v2Route && !fEngine.HasId3v2Tag()) return false;
  const int32_t index = ChoosePictureIndex(
      fEngine.PictureCount(), format == mfMp4, [this](int32_t n) { return fEngine.PictureType(n); },
      [this](int32_t n) { return fEngine.PictureSize(n); });
  if (index <= 0) return false;

  const std::string extension = ExtensionOfMimeType(fEngine.PictureMime(index));
  // An empty MIME type raises an error instead of returning false, and this check comes before the
  // plain-extension check.
  if (extension.empty()) throw EEmptyPictureMimeType();
  if (!IsPlainExtension(extension)) return false;
  AExtension = extension;

  // The engine writes to a path, so the picture goes through a temporary file that has the
  // picture's extension.
  const std::string pictureFile = platform::Temp::CreateTempFile(extension);
  bool written = false;
  try {
    if (fEngine.WritePictureFile(index, pictureFile)) {
      TFileStream picture(pictureFile, TFileMode::fmOpenRead);
      CopyWholeStream(picture, AStream);
      written = true;
    }
  } catch (...) {
    // The error_code form of remove ignores a failed delete, so the original exception is the one
    // that travels on.
    std::error_code error;
    std::filesystem::remove(pictureFile, error);
    throw;
  }
  std::error_code error;
  std::filesystem::remove(pictureFile, error);
  return written;
}

bool TAudioGenieMediaFileArtworkExtractor::ExtractAlbumArt(const std::string& AFilename,
                                                           std::string& ATargetFilename) {
  try {
    TMemoryStream picture;
    std::string extension;
    if (!ExtractAlbumArt(AFilename, picture, extension)) return false;
    const std::string target = ChangePathExt(ATargetFilename, extension);
    // A picture named like the media file itself (a tag claiming "audio/mp4") would replace it.
    std::error_code error;
    // If the target does not exist, equivalent reports false through the error code, so the write
    // goes ahead.
    if (target == AFilename || std::filesystem::equivalent(target, AFilename, error)) return false;
    TReplacingFileStream out(target);
    CopyWholeStream(picture, out);
    out.Commit();
    ATargetFilename = target;
    return true;
  } catch (...) {
    // Raises from the stream form, the write and the commit all end here as false.
    return false;
  }
}

std::string TAudioGenieMediaFileArtworkExtractor::ExtractAlbumArt(const std::string& AFilename) {
  // The target starts as the media file's name, so the picture is written beside the media file
  // with the picture's extension.
  std::string target = AFilename;
  return ExtractAlbumArt(AFilename, target) ? target : std::string();
}
