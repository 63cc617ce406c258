#include "media/LyPlayablePhotoAlbumFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/PathUtils.h"

namespace {

TLyPhoto* PhotoAt(TLyPhotoAlbum* AAlbum, int32_t AIndex) {
  const TLyPhotoAlbumItemList& items = AAlbum->Items();
  if (AIndex < 0 || AIndex >= items.Count()) throw std::out_of_range("Photo album index out of range");
  return items[static_cast<std::size_t>(AIndex)]->Image();
}

// Copies ASource over the file ADest, reporting the copied share in per cent; stops when the
// progress reports a cancel.
void CopyWithPercentage(const std::string& ASource, const std::string& ADest, ILyProgress& AProgress) {
  const int in = ::open(ASource.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::system_error(errno, std::generic_category(), ASource);
  const int out = ::open(ADest.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    throw std::system_error(error, std::generic_category(), ADest);
  }
  auto closeBoth = [&] {
    ::close(in);
    ::close(out);
  };
  try {
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(ASource));
    int64_t copied = 0;
    char buffer[65536];
    while (!AProgress.Cancelled()) {
      const ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), ASource);
      }
      if (got == 0) break;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
        if (put < 0) {
          if (errno == EINTR) continue;
          throw std::system_error(errno, std::generic_category(), ADest);
        }
        done += put;
      }
      copied += got;
      AProgress.SetProgressPosition(100, size > 0 ? static_cast<int32_t>(copied * 100 / size) : 100);
    }
  } catch (...) {
    closeBoth();
    throw;
  }
  closeBoth();
}

}  // namespace

TLyPlayablePhotoAlbumFile::TLyPlayablePhotoAlbumFile(ILyMediaPlayer* ALyMediaPlayer, TLyDevice* ADevice,
                                                     TLyPhotoAlbum* APhotoAlbum, int32_t AIndex)
    : TLySelfDeletingPlayableFile(MakeCopy(ADevice, APhotoAlbum, AIndex)),
      fLyMediaPlayer(ALyMediaPlayer),
      fDevice(ADevice),
      fPhotoAlbum(APhotoAlbum),
      fIndex(AIndex) {}

TLySelfDeletingPlayableFile::TCopy TLyPlayablePhotoAlbumFile::MakeCopy(TLyDevice* ADevice,
                                                                       TLyPhotoAlbum* APhotoAlbum,
                                                                       int32_t AIndex) {
  TLyPhoto* photo = PhotoAt(APhotoAlbum, AIndex);
  const std::string title = photo->Name();
  // The photo itself is not touched past this point: while the window waits, the device's photos
  // may be re-read, which frees it. Its caching state is held instead, as long as it is used.
  const std::shared_ptr<TLyPhotoCache> cache = photo->Cache();
  // Caching may download from the device: done off the main thread when still needed.
  if (!cache->Cached()) {
    // Declared in this order so that the cache (and the cacher, which may still refer to the
    // device) goes before the device is let go.
    struct THeld {
      std::unique_ptr<TLyDeviceHold> Device;
      std::shared_ptr<TLyPhotoCache> Cache;
    };
    auto held = std::make_shared<THeld>();
    if (ADevice) held->Device = std::make_unique<TLyDeviceHold>(ADevice);
    held->Cache = cache;
    CopyWithProgress(title, "", [held](const std::shared_ptr<ILyProgress>&) { held->Cache->CacheImage(); });
  }
  if (cache->CacheError()) std::rethrow_exception(cache->CacheError());
  const std::string source = cache->GetFilename();
  TCopy copy{MakeTempCopyFile(std::string(ExtractPathExt(source))), title};
  CopyWithProgress(source, copy.Filename,
                   [source, file = copy.Filename](const std::shared_ptr<ILyProgress>& AProgress) {
                     CopyWithPercentage(source, file, *AProgress);
                   });
  return copy;
}

std::shared_ptr<ILyPlayableFile> TLyPlayablePhotoAlbumFile::Next() { return Step(true); }

std::shared_ptr<ILyPlayableFile> TLyPlayablePhotoAlbumFile::Previous() { return Step(false); }

std::shared_ptr<ILyPlayableFile> TLyPlayablePhotoAlbumFile::Step(bool AForward) {
  const int32_t found = FindNeighbour(fIndex, fPhotoAlbum->Items().Count(), AForward, [this](int32_t AIndex) {
    TLyPhoto* photo = PhotoAt(fPhotoAlbum, AIndex);
    return photo->Cached() && !photo->CacheError() &&
           fLyMediaPlayer->IsPlayableFileType(std::string(ExtractPathExt(photo->GetFilename())));
  });
  if (found < 0) return nullptr;
  return std::make_shared<TLyPlayablePhotoAlbumFile>(fLyMediaPlayer, fDevice, fPhotoAlbum, found);
}
