// The Photo Database: the parser over files written field by field here, the picture choice,
// the loader's photos and albums, damaged and hostile files, and the Photo Database cacher.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "foundation/BinaryStreamReader.h"
#include "model/LyPhotoDatabase.h"
#include "platform/DateTimeUtils.h"
#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/ImageFiles.h"
#include "readers/fixtures/PhotoDatabaseBuilder.h"
#include "readers/photos/ImageDBImageExtractor.h"
#include "readers/photos/PhotoCachers.h"
#include "readers/photos/iTunesImagingDb.h"

namespace {

using fixtures::TPdbAlbum;
using fixtures::TPdbImage;
using fixtures::TPdbPicture;
using fixtures::TPhotoDatabaseBuilder;

constexpr char kPhotoDatabasePath[] = "/Photos/Photo Database";

// Wraps the bytes in an in-memory stream so that each test parses a built or cut file without
// touching disk. Load fills the model and also records any warnings.
TiTunesImagingDb Parse(const std::string& ABytes) {
  TiTunesImagingDb data;
  TiTunesImagingDbParser parser(
      std::make_unique<TBinaryStreamReader>(std::make_unique<TMemoryStream>(ABytes)));
  parser.Load(data);
  return data;
}

// Every thumbnail is 320 x 240 with paddings 1 and 2, so ReadsImagesPicturesAndAlbums can check
// those fields against fixed values. Its default size of 153600 is 320 * 240 * 2 bytes of 5-6-5
// pixels.
TPdbPicture Thumb(uint32_t ACorrelationId, uint32_t ASize, uint32_t AOffset = 0,
                  const std::string& ALocation = ":Thumbs:F1024_1.ithmb") {
  TPdbPicture p;
  p.CorrelationId = ACorrelationId;
  p.Size = ASize;
  p.Offset = AOffset;
  p.Location = ALocation;
  p.Height = 240;
  p.Width = 320;
  p.VerticalPadding = 1;
  p.HorizontalPadding = 2;
  return p;
}

// MhodType 5 is the type the parsed full-size object carries back, as DataObjects[2] shows.
TPdbPicture FullSize(const std::string& ALocation = ":Full Resolution:2008:1:1:IMG_1.jpg") {
  TPdbPicture p;
  p.MhodType = 5;
  p.CorrelationId = 1;
  p.Size = 5000;
  p.Location = ALocation;
  return p;
}

// Builds two images and two albums. The first image has a label, a 1024 thumbnail at offset 0, a
// full-size picture and a zero-filled object. The second image has a 1024 thumbnail at offset
// 153600 in the same file, plus a 720 x 480 thumbnail of 691200 bytes.
TPhotoDatabaseBuilder Library() {
  TPhotoDatabaseBuilder b;
  TPdbImage first;
  first.Id = 100;
  first.Rating = 3;
  first.OriginalDate = 0;
  first.DigitizedDate = 86400;
  first.OriginalSize = 123456;
  first.Label = "caf\xC3\xA9";
  first.Pictures = {Thumb(1024, 153600, 0), FullSize()};
  // This produces the fourth data object, of type 6 and all zeros, that the parser test expects.
  first.EmptyObject = true;
  TPdbImage second;
  second.Id = 101;
  second.Pictures = {Thumb(1024, 153600, 153600, ":Thumbs:F1024_1.ithmb"),
                     Thumb(1019, 691200, 0, ":Thumbs:F1019_1.ithmb")};
  b.Images = {first, second};
  TPdbAlbum library;
  library.Texts = {"Library"};
  library.Items = {100, 101};
  TPdbAlbum trip;
  // The extra object in this album must not disturb its name or items, which the parser test
  // checks.
  trip.OtherObject = true;
  // The parser is expected to turn each Latin-1 byte 0xE9 into the UTF-8 pair 0xC3 0xA9.
  trip.Texts = {"", "Trip \xE9t\xE9"};  // an empty text first; Latin-1 bytes, not UTF-8
  trip.Items = {101};
  b.Albums = {library, trip};
  return b;
}

TEST(PhotoDatabaseParserTest, ReadsImagesPicturesAndAlbums) {
  const TiTunesImagingDb data = Parse(Library().Build());
  ASSERT_EQ(data.Images().size(), 2u);
  const TiTunesImageData& first = *data.Images()[0];
  EXPECT_EQ(first.Id, 100u);
  EXPECT_EQ(first.Rating, 3u);
  EXPECT_EQ(first.OriginalSize, 123456u);
  // A date of 0 is the first moment of 1904. DigitizedDate is 86400 seconds, exactly one day
  // later, which gives 2 January 1904.
  EXPECT_EQ(platform::DateTime::Decode(first.OriginalDate).Year, 1904);
  EXPECT_DOUBLE_EQ(first.OriginalDate, platform::DateTime::Encode({1904, 1, 1}));
  EXPECT_DOUBLE_EQ(first.DigitizedDate, platform::DateTime::Encode({1904, 1, 2}));
  // There are four objects in file order: the label string, the thumbnail, the full-size picture
  // and the zero-filled object.
  ASSERT_EQ(first.DataObjects.size(), 4u);
  EXPECT_TRUE(first.DataObjects[0].IsStringData);
  EXPECT_EQ(first.DataObjects[0].StringValue, "caf\xC3\xA9");
  const TiTunesImageSubData& thumb = first.DataObjects[1].ImageSubData;
  EXPECT_FALSE(first.DataObjects[1].IsStringData);
  EXPECT_EQ(first.DataObjects[1].MhodType, 2u);
  EXPECT_EQ(thumb.CorrelationId, 1024u);
  EXPECT_EQ(thumb.iThumbSize, 153600u);
  EXPECT_EQ(thumb.ImageHeight, 240);
  EXPECT_EQ(thumb.ImageWidth, 320);
  EXPECT_EQ(thumb.VerticalPadding, 1);
  EXPECT_EQ(thumb.HorizontalPadding, 2);
  EXPECT_EQ(thumb.DataString, ":Thumbs:F1024_1.ithmb");
  EXPECT_EQ(first.DataObjects[2].MhodType, 5u);
  EXPECT_EQ(first.DataObjects[2].ImageSubData.DataString, ":Full Resolution:2008:1:1:IMG_1.jpg");
  EXPECT_EQ(first.DataObjects[3].MhodType, 6u);  // the zero-filled picture object
  EXPECT_FALSE(first.DataObjects[3].IsStringData);
  EXPECT_EQ(first.DataObjects[3].ImageSubData.CorrelationId, 0u);

  ASSERT_EQ(data.Albums().size(), 2u);
  EXPECT_EQ(data.Albums()[0]->Name, "Library");
  EXPECT_EQ(data.Albums()[0]->Items, (std::vector<uint32_t>{100, 101}));
  EXPECT_EQ(data.Albums()[1]->Name,
            "Trip \xC3\xA9t\xC3\xA9");  // the first non-empty text, Latin-1 taken over
  EXPECT_EQ(data.Albums()[1]->Items, (std::vector<uint32_t>{101}));
}

TEST(PhotoDatabaseParserTest, PictureChoice) {
  auto image = [](std::vector<TPdbPicture> APictures) {
    TPhotoDatabaseBuilder b;
    TPdbImage i;
    i.Id = 1;
    i.Pictures = std::move(APictures);
    b.Images = {i};
    // Even without the file list data set, the built file still yields its one image for the
    // picture choice.
    b.FileListDataSet = false;
    TiTunesImagingDb data = Parse(b.Build());
    TiTunesImageSubData chosen;
    data.Images()[0]->GetLargestSizeData(chosen);
    return chosen;
  };
  // The full-size picture wins over a larger thumbnail.
  TPdbPicture smallFull = FullSize();
  smallFull.Size = 10;
  // The full-size picture is only 10 bytes, yet it still beats the 691200-byte thumbnail.
  EXPECT_TRUE(image({Thumb(1019, 691200), smallFull, Thumb(1024, 153600)}).IsFullSize());
  // Of thumbnails the largest stored size: 1019 (720 x 480) over 1024.
  EXPECT_EQ(image({Thumb(1024, 153600), Thumb(1019, 691200)}).CorrelationId, 1019u);
  // Equal sizes: the first in the file; size 0 never, unknown ids never.
  EXPECT_EQ(image({Thumb(1066, 8192, 0, ":a.ithmb"), Thumb(1024, 8192, 0, ":b.ithmb")}).DataString,
            ":a.ithmb");
  // 1066 is skipped for its size of 0, and 9999 is skipped as unknown despite its 900000 bytes.
  // That leaves 1024 at 5 bytes.
  EXPECT_EQ(image({Thumb(1066, 0), Thumb(9999, 900000), Thumb(1024, 5)}).CorrelationId, 1024u);
  // With the only known id at size 0, no picture qualifies, and the choice throws instead of
  // returning an empty picture.
  EXPECT_THROW(image({Thumb(9999, 900000), Thumb(1024, 0)}), ENoSupportedImageFormatException);
}

TEST(PhotoDatabaseParserTest, FullSizeAndSupport) {
  struct TCase {
    std::string Location;
    uint32_t Id;
    bool FullSize, Supported;
  };
  // Uppercase ITHMB with an unknown id is neither full-size nor supported. A Full Resolution
  // folder counts as full-size even with an ithmb extension. An empty location with id 0 counts as
  // full-size and supported.
  const TCase cases[] = {{":Thumbs:F1024_1.ithmb", 1024, false, true},
                         {":Thumbs:F1024_1.ITHMB", 9999, false, false},
                         {":Full Resolution:x.ithmb", 9999, true, true},
                         {":DCIM:IMG_1.JPG", 9999, true, true},
                         {"", 0, true, true}};
  for (const TCase& c : cases) {
    TiTunesImageSubData d;
    d.DataString = c.Location;
    d.CorrelationId = c.Id;
    EXPECT_EQ(d.IsFullSize(), c.FullSize) << c.Location;
    EXPECT_EQ(d.IsSupported(), c.Supported) << c.Location;
  }
}

// A cut file keeps the images and albums that are whole before the cut, drops the one the cut
// falls in and all after it, and says where the file ended in one warning.
TEST(PhotoDatabaseParserTest, ACutFileKeepsTheRecordsThatAreWhole) {
  // The uncut parse is the reference. It must give both images, both albums and no warning.
  const std::string whole = Library().Build();
  const TiTunesImagingDb all = Parse(whole);
  ASSERT_EQ(all.Images().size(), 2u);
  ASSERT_EQ(all.Albums().size(), 2u);
  EXPECT_TRUE(all.Warnings().empty());

  // Where each image and album ends: its start and its total length.
  auto ends = [&](const char* ATag) {
    std::vector<std::size_t> found;
    // Each search resumes 4 bytes past the last hit so that the same tag is not found twice.
    for (std::size_t at = whole.find(ATag); at != std::string::npos; at = whole.find(ATag, at + 4)) {
      uint32_t total = 0;
      for (int i = 0; i < 4; ++i)
        total |= static_cast<uint32_t>(static_cast<uint8_t>(whole[at + 8 + i])) << (8 * i);
      // The end of a record is its start plus its total length.
      found.push_back(at + total);
    }
    return found;
  };
  const std::vector<std::size_t> imageEnds = ends("mhii"), albumEnds = ends("mhba");
  ASSERT_EQ(imageEnds.size(), 2u);
  ASSERT_EQ(albumEnds.size(), 2u);
  auto wholeBefore = [](const std::vector<std::size_t>& AEnds, std::size_t ACut) {
    return static_cast<std::size_t>(
        std::count_if(AEnds.begin(), AEnds.end(), [&](std::size_t e) { return e <= ACut; }));
  };
  struct TCase {
    const char* Name;
    std::size_t Cut, Images, Albums;
  };
  // Cutting at 20 bytes keeps nothing. Cutting exactly at the first image's end keeps that image.
  // Cutting 60 bytes later splits the second image. Cutting inside the last album's text drops
  // that album only.
  const TCase table[] = {
      {"inside the header", 20, 0, 0},
      {"between the images", imageEnds[0], 1, 0},
      {"inside the second image", imageEnds[0] + 60, 1, 0},
      {"between the albums", albumEnds[0], 2, 1},
      {"inside the last string", whole.rfind("Trip") + 2, 2, 1},
  };
  for (const TCase& c : table) {
    SCOPED_TRACE(c.Name);
    const TiTunesImagingDb data = Parse(whole.substr(0, c.Cut));
    EXPECT_EQ(data.Images().size(), c.Images);
    EXPECT_EQ(data.Albums().size(), c.Albums);
    ASSERT_EQ(data.Warnings().size(), 1u);
    // The single warning names the length of the cut file, for example "the file has 20 bytes".
    EXPECT_NE(data.Warnings()[0].find("the file has " + std::to_string(c.Cut) + " bytes"), std::string::npos)
        << data.Warnings()[0];
  }
  // Every fifth length is tried, including 0. Even an empty file gets exactly one warning.
  for (std::size_t cut = 0; cut < whole.size(); cut += 5) {
    SCOPED_TRACE(cut);
    const TiTunesImagingDb data = Parse(whole.substr(0, cut));
    ASSERT_EQ(data.Images().size(), wholeBefore(imageEnds, cut));
    ASSERT_EQ(data.Albums().size(), wholeBefore(albumEnds, cut));
    EXPECT_EQ(data.Warnings().size(), 1u);
    // Records that survive must match the uncut parse field for field, not just in count.
    for (std::size_t i = 0; i < data.Images().size(); ++i) {
      EXPECT_EQ(data.Images()[i]->Id, all.Images()[i]->Id);
      EXPECT_EQ(data.Images()[i]->DataObjects.size(), all.Images()[i]->DataObjects.size());
    }
    for (std::size_t i = 0; i < data.Albums().size(); ++i) {
      EXPECT_EQ(data.Albums()[i]->Name, all.Albums()[i]->Name);
      EXPECT_EQ(data.Albums()[i]->Items, all.Albums()[i]->Items);
    }
  }
}

TEST(PhotoDatabaseParserTest, DamagedFilesEndWithoutLargeAllocations) {
  const std::string whole = Library().Build();
  // Every truncation parses to a shorter model.
  for (std::size_t length = 0; length < whole.size(); length += 7) {
    const TiTunesImagingDb data = Parse(whole.substr(0, length));
    EXPECT_LE(data.Images().size(), 2u);
  }
  // Counts and lengths of 4 billion on a short file.
  fixtures::TLeBytes counts;
  // Count fields of 0xFFFFFFFF stand in a file of a few dozen bytes. The parser has to stop at the
  // real end rather than size anything by the claimed counts.
  counts.Tag("mhfd").U32(0x18).U32(0).U32(0).U32(0).U32(0xFFFFFFFF);
  counts.Tag("mhsd").U32(0x10).U32(0).U32(1).Tag("mhli").U32(0x0C).U32(0xFFFFFFFF);
  counts.Tag("mhii").U32(0x34).U32(0).U32(0xFFFFFFFF).U32(7).Zeros(32);
  counts.Tag("mhod")
      .U32(0x10)
      .U32(0xFFFFFFF0)
      .U16(1)
      .U8(0)
      .U8(255)
      .U32(0xFFFFFFFF)
      .Zeros(8)
      .Raw("short text");
  // The image with Id 7 survives, and its string keeps only the bytes the file actually holds.
  const TiTunesImagingDb huge = Parse(counts.Bytes());
  ASSERT_EQ(huge.Images().size(), 1u);
  EXPECT_EQ(huge.Images()[0]->Id, 7u);
  ASSERT_EQ(huge.Images()[0]->DataObjects.size(), 1u);
  EXPECT_EQ(huge.Images()[0]->DataObjects[0].StringValue, "short text");

  // An album list claiming 4 billion albums of 4 billion items; a picture nested in a picture.
  fixtures::TLeBytes albums;
  albums.Tag("mhfd").U32(0x18).U32(0).U32(0).U32(0).U32(1);
  albums.Tag("mhsd").U32(0x10).U32(0).U32(2).Tag("mhla").U32(0x0C).U32(0xFFFFFFFF);
  albums.Tag("mhba").U32(0x14).U32(0).U32(0).U32(0xFFFFFFFF);
  // Only three items follow an album that claims 0xFFFFFFFF of them. Those three are kept in
  // order.
  for (int i = 0; i < 3; ++i) albums.Tag("mhia").U32(0x14).U32(0).U32(0).U32(i);
  const TiTunesImagingDb many = Parse(albums.Bytes());
  ASSERT_EQ(many.Albums().size(), 1u);
  EXPECT_EQ(many.Albums()[0]->Items, (std::vector<uint32_t>{0, 1, 2}));

  fixtures::TLeBytes nested;
  nested.Tag("mhfd").U32(0x18).U32(0).U32(0).U32(0).U32(1);
  nested.Tag("mhsd").U32(0x10).U32(0).U32(1).Tag("mhli").U32(0x0C).U32(1);
  nested.Tag("mhii").U32(0x34).U32(0).U32(1).U32(9).Zeros(32);
  // Each picture object is followed by another picture header, three levels deep. The parse must
  // end with one data object on the image.
  for (int depth = 0; depth < 3; ++depth) {
    nested.Tag("mhod").U32(0x10).U32(0x100).U16(2).U8(0).U8(0);
    nested.Tag("mhni").U32(0x24).U32(0).U32(1).U32(1024).U32(0).U32(10).Zeros(8);
  }
  const TiTunesImagingDb deep = Parse(nested.Bytes());
  ASSERT_EQ(deep.Images().size(), 1u);
  EXPECT_EQ(deep.Images()[0]->DataObjects.size(), 1u);
}

// A device with a photo database and a thumbnail file of 5-6-5 pixels.
struct TPhotoDatabaseDevice {
  // A single recording log is shared by the photo database and by every loader built through Load,
  // so tests can read what either wrote.
  TPhotoDatabaseDevice()
      : Log(std::make_shared<TRecordingDebugLog>()), Device(std::make_unique<TFakeLyDevice>()) {
    Device->SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(Log, nullptr, nullptr));
  }
  TLyPhotoDatabase& Photos() const { return *Device->GetPhotoDatabase(); }
  void Load(const TPhotoDatabaseBuilder& ABuilder) const {
    Device->AddFile(kPhotoDatabasePath, ABuilder.Build());
    TPhotoDatabaseLoader loader(Device.get(), Log);
    // TranslateiOSPhotoLocation turns colon paths into device paths under /Photos, as
    // LocationTranslations shows.
    loader.Load(kPhotoDatabasePath, std::make_shared<TRecordingProgress>(), TranslateiOSPhotoLocation);
  }
  std::shared_ptr<TRecordingDebugLog> Log;
  std::unique_ptr<TFakeLyDevice> Device;
};

TEST(PhotoDatabaseLoaderTest, BuildsPhotosAndAlbumsWithTranslatedPictures) {
  TPhotoDatabaseDevice device;
  // Temporary files are listed before the load so that the end of the test can prove the loader's
  // local copy was removed.
  const auto before = readertests::TempFiles();
  device.Load(Library());
  ASSERT_EQ(device.Photos().Images().GetCount(), 2);
  TLyPhoto* first = device.Photos().Images().GetItems(0);
  EXPECT_EQ(first->Id(), 100);
  EXPECT_EQ(first->NativeDatabaseId(), 100);
  // The image's label string does not become the photo's name.
  EXPECT_EQ(first->Name(), "");
  ASSERT_EQ(device.Photos().Albums().GetCount(), 2);
  EXPECT_EQ(readertests::Names(device.Photos().Albums()),
            (std::vector<std::string>{"Library", "Trip \xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(device.Photos().Albums().GetItems(1)->Items().Count(), 1);
  EXPECT_EQ(device.Photos().Albums().GetItems(1)->Items()[0]->Image()->Id(), 101);
  EXPECT_NE(device.Photos().Albums().GetItems(0)->Id(), device.Photos().Albums().GetItems(1)->Id());
  EXPECT_EQ(readertests::TempFiles(), before);  // the copy is gone
}

TEST(PhotoDatabaseLoaderTest, OddEntriesAreLoggedAndSkipped) {
  TPhotoDatabaseBuilder b = Library();
  TPdbImage unknown;
  unknown.Id = 200;
  // Correlation id 7777 is unknown, so neither image has a supported picture and both are left
  // out.
  unknown.Pictures = {Thumb(7777, 100)};
  TPdbImage unknownAgain = unknown;
  unknownAgain.Id = 201;
  b.Images.push_back(unknown);
  b.Images.push_back(unknownAgain);
  // In this album, 200 refers to a skipped image and 555 to no image at all. Only 100 and 101
  // remain, which gives two items.
  b.Albums[0].Items = {100, 200, 555, 101};
  TPhotoDatabaseDevice device;
  device.Load(b);
  EXPECT_EQ(device.Photos().Images().GetCount(), 2);
  EXPECT_EQ(device.Photos().Albums().GetItems(0)->Items().Count(), 2);
  int unknownLines = 0, skipped = 0, missing = 0;
  for (const std::string& line : device.Log->Lines()) {
    if (line ==
        "UNKNOWN IMAGE FORMAT: Id=7777, Height=240, Width=320, VertPad=1, HorizPad=2 on device Fake Device")
      ++unknownLines;
    if (line.find("There are no supported image formats on this device.") != std::string::npos) ++skipped;
    if (line.find("no image with id 555") != std::string::npos) ++missing;
  }
  // Two images share id 7777, but the unknown format is logged only once.
  EXPECT_EQ(unknownLines, 1);  // once per correlation id
  EXPECT_EQ(skipped, 2);
  EXPECT_EQ(missing, 1);
}

TEST(PhotoDatabaseLoaderTest, BitFlippedFilesLoadAndCacheWithoutFailing) {
  const std::string good = Library().Build();
  // The thumbnail file holds 2 * 691200 bytes, enough for two 1019 thumbnails, so offsets that
  // survive the damage can still be read.
  std::string ithmb(2 * 691200, '\x3C');
  // A fixed seed makes each damaged copy the same on every run.
  std::mt19937 random(21);
  std::uniform_int_distribution<std::size_t> position(0, good.size() - 1);
  for (int i = 0; i < 150; ++i) {
    std::string copy = good;
    const std::size_t at = position(random);
    // Each copy gets 1 to 4 single-bit flips within 32 bytes of one random position. The std::min
    // call keeps every flip inside the file.
    for (int k = 0; k < 1 + i % 4; ++k) {
      const std::size_t near = std::min(good.size() - 1, at + random() % 32);
      copy[near] = static_cast<char>(copy[near] ^ (1 << (random() % 8)));
    }
    TPhotoDatabaseDevice device;
    device.Device->AddFile("/Photos/Thumbs/F1024_1.ithmb", ithmb);
    device.Device->AddFile("/Photos/Thumbs/F1019_1.ithmb", ithmb);
    device.Device->AddFile(kPhotoDatabasePath, copy);
    TPhotoDatabaseLoader loader(device.Device.get(), device.Log);
    // Damage never ends the load; a picture that cannot be had is its photo's caching error.
    ASSERT_NO_THROW(loader.Load(kPhotoDatabasePath, nullptr, TranslateiOSPhotoLocation)) << "copy " << i;
    // The result of CacheImage is ignored. Only the absence of exceptions is checked.
    for (TLyPhoto* photo : device.Photos().Images()) photo->CacheImage();
  }
}

TEST(PhotoDatabaseLoaderTest, MissingDatabaseAndMissingCallback) {
  TPhotoDatabaseDevice device;
  TPhotoDatabaseLoader loader(device.Device.get(), device.Log);
  // A missing database leaves the photo list empty without throwing.
  loader.Load(kPhotoDatabasePath, nullptr, TranslateiOSPhotoLocation);
  EXPECT_EQ(device.Photos().Images().GetCount(), 0);
  try {
    // A null translation callback throws, even though a missing file alone does not.
    loader.Load(kPhotoDatabasePath, nullptr, nullptr);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "AOnTranslateLocation cannot be nil");
  }
}

TEST(PhotoDatabaseLoaderTest, LocationTranslations) {
  struct TCase {
    std::string Location, iOS, Disk;
  };
  const TCase cases[] = {
      {"", "", ""},
      {":Thumbs:F1019_1.ithmb", "/Photos/Thumbs/F1019_1.ithmb", "/media/ipod/Photos/Thumbs/F1019_1.ithmb"},
      {"Thumbs:F1.ithmb", "/Photos/Thumbs/F1.ithmb", "/media/ipod/Photos/Thumbs/F1.ithmb"},
      {":..:..:etc:passwd", "/Photos/../../etc/passwd", "/media/ipod/Photos/../../etc/passwd"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TranslateiOSPhotoLocation(c.Location), c.iOS);
    EXPECT_EQ(TranslateDiskPhotoLocation("/media/ipod/", c.Location), c.Disk);
  }
  // The fake device, like the real file systems, refuses a translated path that climbs out.
  TFakeLyDevice device;
  EXPECT_ANY_THROW(device.CreateReadOnlyFileStream(TranslateiOSPhotoLocation(":..:..:etc:passwd")));
}

TEST(PhotoDatabaseCacherTest, ThumbnailsBecomePngAndFullSizeKeepsItsExtension) {
  TPhotoDatabaseDevice device;
  // Two 5-6-5 thumbnails in one shared file; the second is read at its offset.
  std::string ithmb(2 * 153600, '\0');
  for (std::size_t i = 153600; i < ithmb.size(); i += 2) {
    ithmb[i] = static_cast<char>(0x1F);  // little-endian 0x001F: blue
    ithmb[i + 1] = 0;
  }
  device.Device->AddFile("/Photos/Thumbs/F1024_1.ithmb", ithmb);
  device.Device->AddFile("/Photos/Full Resolution/2008/1/1/IMG_1.jpg", "full size bytes");
  device.Load(Library());

  TLyPhoto* second = device.Photos().Images().GetItemsById(101);
  // 1019 is the larger thumbnail, but its file is missing: a caching error, no exception.
  EXPECT_FALSE(second->CacheImage());

  TiTunesImageSubData thumb;
  thumb.CorrelationId = 1024;
  // An offset of 153600 selects the second, blue thumbnail in the shared file.
  thumb.iThumbOffset = 153600;
  thumb.iThumbSize = 153600;
  thumb.DataString = "/Photos/Thumbs/F1024_1.ithmb";
  auto cacher = std::make_shared<TPhotoDatabaseCacher>(device.Device.get(), thumb);
  EXPECT_EQ(cacher->GetDeviceFilesystem(), device.Device.get());
  // A mounted application path is set before caching, to show that the cacher leaves the device
  // unmounted afterwards.
  device.Device->MountPath("com.example.app");
  const std::string name = cacher->GetCacheFilename();
  // The cache file name is fixed at the first call and stays the same on later calls.
  EXPECT_EQ(cacher->GetCacheFilename(), name);
  EXPECT_TRUE(name.ends_with(".png"));
  cacher->CacheImage();
  EXPECT_EQ(device.Device->MountedPath(), "");
  const fixtures::TPngFile png = fixtures::ReadPngFile(name);
  EXPECT_EQ(png.Width, 320u);
  // Blue 0x1F has five bits. Shifting left by 3 gives 248 in eight bits, and multiplying by 257
  // widens it to the 16-bit sample 63736. Red stays 0.
  EXPECT_EQ(png.Sample(10, 10, 2), 248 * 257);
  EXPECT_EQ(png.Sample(10, 10, 0), 0);
  cacher.reset();
  // Releasing the last reference to the cacher deletes its PNG.
  EXPECT_FALSE(std::filesystem::exists(name));  // deleted with its cacher

  TLyPhoto* first = device.Photos().Images().GetItemsById(100);
  ASSERT_TRUE(first->CacheImage());
  // Image 100 caches its full-size picture rather than its 1024 thumbnail, keeping the jpg
  // extension and the exact bytes.
  EXPECT_TRUE(first->GetFilename().ends_with(".jpg"));
  EXPECT_EQ(readertests::ReadBytes(first->GetFilename()), "full size bytes");
}

}  // namespace
