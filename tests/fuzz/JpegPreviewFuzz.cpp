// JPEG photos as a device's camera folder, a chat attachment or the Photo Database's JPEG entries
// hold them, decoded for a gallery cell and as a Photo Database thumbnail: camera photos with and
// without an EXIF thumbnail, progressive ones, and files of a few bytes that declare pictures no
// decoder should take on.

#include <algorithm>

#include "FuzzHarness.h"
#include "PreviewChecks.h"
#include "readers/photos/ImageDBImageExtractor.h"
#include "readers/photos/JpegPreview.h"
#include "tests/readers/fixtures/ImageFiles.h"

namespace {

std::vector<fuzz::TSeed> Seeds() {
  using namespace fixtures;
  const std::string progressive = EncodeProgressiveJpeg(16, 16);
  const std::string baseline = EncodeSolidJpeg(16, 16, 0, 0, 255);
  const std::string camera =
      WithExif(EncodeSolidJpeg(320, 240, 0, 0, 255), 6, EncodeSolidJpeg(160, 120, 255, 0, 0));
  return {{"a camera photo with a thumbnail", camera},
          {"a progressive photo", EncodeProgressiveJpeg(96, 64)},
          {"a thumbnail declaring 20000 x 20000",
           WithExif(EncodeSolidJpeg(320, 240, 0, 0, 255), 1, WithFrameSize(progressive, 20000, 20000))},
          {"progressive, declaring 20000 x 20000", WithFrameSize(progressive, 20000, 20000)},
          {"progressive, declaring 65500 x 65500", WithFrameSize(progressive, 65500, 65500)},
          {"progressive, declaring 8000 x 8000", WithFrameSize(progressive, 8000, 8000)},
          {"baseline, declaring 65500 x 65500", WithFrameSize(baseline, 65500, 65500)},
          // At the bounds: what the largest pictures may cost, from a file that holds almost nothing
          // (each about a second under the address sanitizer, decoded for two boxes).
          {"progressive, declaring 8064 x 6048", WithFrameSize(progressive, 8064, 6048)},
          {"progressive, declaring 7680 x 4320", WithFrameSize(progressive, 7680, 4320), false, 2},
          {"baseline, declaring 8064 x 6048, no data after the header",
           CutAfterFirstScanHeader(WithFrameSize(baseline, 8064, 6048)), false},
          {"progressive, declaring 7680 x 4320, a scan repeated",
           WithFrameSize(WithRepeatedScan(EncodeProgressiveJpeg(64, 64), 500), 7680, 4320), false, 2}};
}

}  // namespace

int main(int argc, char** argv) {
  return fuzz::Main(argc, argv, "jpeg", Seeds(), [](const std::string& AInput) {
    const auto* data = reinterpret_cast<const uint8_t*>(AInput.data());
    // A box an EXIF thumbnail fills, and one only the photo does.
    for (const int32_t side : {40, 200}) {
      TJpegPicture picture;
      if (DecodeJpegPreview(data, AInput.size(), true, side, side, picture) != TJpegPreviewResult::Done) {
        if (!picture.Pixels.empty()) fuzz::Fail("pixels without a picture");
        continue;
      }
      fuzz::CheckPreviewPicture(picture);
      if (std::min(picture.Width, picture.Height) > 16 * side)
        fuzz::Fail("a picture many times the size of its box");
    }
    // The Photo Database's JPEG entries: decoded whole, or refused.
    TPngImage image;
    DecodeJpeg(data, AInput.size(), image);
    if (static_cast<int64_t>(image.Width()) * image.Height() > kMaxJpegThumbnailPixels)
      fuzz::Fail("a thumbnail past its pixel limit was decoded");
  });
}
