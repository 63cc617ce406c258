// HEIC photos as a device's camera folder holds them, decoded for a gallery cell: the files the
// tests' HEIC writer makes (with and without a thumbnail item, turned), and files whose boxes claim
// sizes no decoder should take on.

#include <cstring>

#include "FuzzHarness.h"
#include "PreviewChecks.h"
#include "readers/photos/HeicPreview.h"
#include "tests/fuzz/FuzzSeeds.h"
#include "tests/readers/fixtures/HeicFiles.h"

// The HEIC encoder that writes the pictures keeps a buffer for the life of the process; the
// program itself never encodes HEIC.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

// Every "ispe" box (a picture's size) of AFile set to AWidth x AHeight.
std::string WithSizes(std::string AFile, uint32_t AWidth, uint32_t AHeight) {
  for (std::size_t at = AFile.find("ispe"); at != std::string::npos && at + 16 <= AFile.size();
       at = AFile.find("ispe", at + 4)) {
    const std::string size = fuzz::BE32(AWidth) + fuzz::BE32(AHeight);
    AFile.replace(at + 8, 8, size);  // after the box's version and flags
  }
  return AFile;
}

std::vector<fuzz::TSeed> Seeds() {
  using namespace fixtures;
  const TRgbPicture photo = SplitPicture(96, 64, {230, 20, 20}, {20, 20, 230});
  THeicOptions withThumbnail;
  withThumbnail.Thumbnail = SplitPicture(48, 32, {20, 200, 20}, {20, 20, 230});
  THeicOptions turned = withThumbnail;
  turned.Orientation = 6;
  const std::string thumbnailed = EncodeHeic(photo, withThumbnail);
  return {{"a photo with a thumbnail", thumbnailed},
          {"a photo alone", EncodeHeic(photo)},
          {"a turned photo with a thumbnail", EncodeHeic(photo, turned)},
          {"sizes past the side limit", WithSizes(thumbnailed, 20000, 20000), false},
          {"sizes past the pixel limit", WithSizes(thumbnailed, 16000, 16000), false},
          {"sizes of zero", WithSizes(thumbnailed, 0, 0), false},
          {"cut before the coded pictures", thumbnailed.substr(0, thumbnailed.size() * 2 / 3), false},
          // A stream coded far larger than its photo states: the decoder would take the coded size.
          {"coded larger than it states",
           WithSizes(EncodeHeic(SplitPicture(2048, 2048, {9, 9, 9}, {9, 9, 9})), 96, 64), false}};
}

}  // namespace

int main(int argc, char** argv) {
  return fuzz::Main(argc, argv, "heic", Seeds(), [](const std::string& AInput) {
    // A box the seeds' thumbnails fill, and one only their photos do.
    for (const int32_t side : {40, 120}) {
      TJpegPicture picture;
      if (!DecodeHeicPreview(reinterpret_cast<const uint8_t*>(AInput.data()), AInput.size(), side, side,
                             picture)) {
        if (!picture.Pixels.empty()) fuzz::Fail("pixels without a picture");
        continue;
      }
      fuzz::CheckPreviewPicture(picture);
      // Sampled down or as it is, a picture is never larger than its photo (rounded up to the
      // largest coding block): more was decoded than the file states.
      if (picture.Width > (picture.PhotoWidth + 63) / 64 * 64 ||
          picture.Height > (picture.PhotoHeight + 63) / 64 * 64)
        fuzz::Fail("a picture larger than its photo states");
    }
  });
}
