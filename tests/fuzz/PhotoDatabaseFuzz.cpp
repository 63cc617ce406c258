// The "Photo Database" of classic iPods, as the fixture builder writes it.

#include "FuzzHarness.h"
#include "foundation/BinaryStreamReader.h"
#include "foundation/Streams.h"
#include "readers/photos/iTunesImagingDb.h"
#include "tests/readers/fixtures/PhotoDatabaseBuilder.h"

namespace {

// Builds one seed: an image with id 100 and a single picture, plus an album whose only item is
// 100, so the album's member names the image that is written.
std::vector<fuzz::TSeed> Seeds() {
  fixtures::TPhotoDatabaseBuilder b;
  fixtures::TPdbImage image;
  image.Id = 100;
  image.Label = "Beach";
  fixtures::TPdbPicture picture;
  picture.Location = ":Thumbs:F1019_1.ithmb";
  image.Pictures.push_back(picture);
  b.Images.push_back(image);
  fixtures::TPdbAlbum album;
  album.Texts = {"Holiday"};
  album.Items = {100};
  b.Albums.push_back(album);
  return {{"one image in one album", b.Build()}};
}

}  // namespace

int main(int argc, char** argv) {
  // Each input is parsed from memory through a binary stream reader, so no file is written per
  // case.
  return fuzz::Main(argc, argv, "photodb", Seeds(), [](const std::string& AInput) {
    TiTunesImagingDb data;
    TiTunesImagingDbParser parser(
        std::make_unique<TBinaryStreamReader>(std::make_unique<TMemoryStream>(AInput)));
    parser.Load(data);
  });
}
