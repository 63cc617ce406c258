// Photo Databases written by an independent implementation (libgpod) for iPod models it knows,
// read by our loader and decoded by our thumbnail decoders; libgpod decodes the same thumbnails
// for comparison. Then the same drive as a disk-mode iPod from end to end.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gpod/itdb.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "device/ipod/iPodLyDevice.h"
#include "model/LyPhotoDatabase.h"
#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/ImageFiles.h"
#include "readers/photos/ImageDBImageExtractor.h"
#include "readers/photos/PhotoCachers.h"
#include "readers/photos/PhotoDatabaseLoaders.h"
#include "readers/photos/iTunesImagingDb.h"

namespace {

namespace fs = std::filesystem;

struct TSourcePicture {
  std::string File;
  uint8_t R, G, B;
};

// A JPEG with stripes of one row each above (white on even rows, black on odd ones) and one
// colour below, the kind of file libgpod scales into its thumbnails: a row taken from the wrong
// field of an interlaced format shows.
TSourcePicture WriteSource(const std::string& AFolder, const std::string& AName, uint8_t AR, uint8_t AG,
                           uint8_t AB) {
  // Packed RGB with three bytes per pixel and no row padding, so pixel (x, y) starts at byte (y *
  // 640 + x) * 3.
  std::vector<uint8_t> rgb(640 * 480 * 3);
  for (std::size_t y = 0; y < 480; ++y)
    for (std::size_t x = 0; x < 640; ++x) {
      uint8_t* p = &rgb[(y * 640 + x) * 3];
      // Row 100 is white and row 101 black, so a decoder that takes a row from the wrong
      // interlaced field shows the wrong shade.
      const uint8_t stripe = y % 2 == 0 ? 255 : 0;
      // Rows 0 to 239 carry the stripes and rows 240 to 479 the caller's colour, which the
      // comparisons recompute from y alone.
      p[0] = y < 240 ? stripe : AR;
      p[1] = y < 240 ? stripe : AG;
      p[2] = y < 240 ? stripe : AB;
    }
  // AFolder must end with a separator, because the name is appended to it directly.
  const std::string file = AFolder + AName;
  // Quality 100 keeps the one-row stripes from being smoothed much, which the later tolerance of
  // 24 against the source values relies on.
  const std::string bytes = fixtures::EncodeJpeg(640, 480, rgb, 100);
  TFileStream out(file, TFileMode::fmCreate);
  out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return {file, AR, AG, AB};
}

// A drive folder with the iPod's model in its SysInfo and a Photo Database written by libgpod:
// three pictures, two albums besides libgpod's own library album.
struct TGpodDrive {
  // Mount ends with "/" because the temp folder is created that way, and every path below is built
  // by appending to it.
  explicit TGpodDrive(const std::string& AModel) : Mount(platform::Temp::CreateTempFolder("gpodipod")) {
    fs::create_directories(Mount + "iPod_Control/Device");
    fs::create_directories(Mount + "Photos");
    {
      // The model number written here decides which thumbnail formats libgpod writes, which
      // TModelCase::Formats records per model.
      TFileStream sysinfo(Mount + "iPod_Control/Device/SysInfo", TFileMode::fmCreate);
      const std::string text = "ModelNumStr: " + AModel + "\n";
      sysinfo.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    }
    // The sources sit outside the drive and are removed once the database is written; later checks
    // use only the colours kept in Sources.
    const std::string sources = platform::Temp::CreateTempFolder("sources");
    Sources = {WriteSource(sources, "red.jpg", 220, 30, 30), WriteSource(sources, "green.jpg", 40, 200, 60),
               WriteSource(sources, "blue.jpg", 20, 60, 230)};
    Itdb_PhotoDB* db = itdb_photodb_create(Mount.c_str());
    if (!db) throw std::runtime_error("itdb_photodb_create failed");
    std::vector<Itdb_Artwork*> artworks;
    for (const TSourcePicture& source : Sources) {
      GError* error = nullptr;
      // Photos are added in the order of Sources (red, green, blue), and the comparisons by index
      // rely on that order.
      Itdb_Artwork* artwork = itdb_photodb_add_photo(db, source.File.c_str(), -1, 0, &error);
      if (!artwork)
        throw std::runtime_error(std::string("itdb_photodb_add_photo: ") + (error ? error->message : ""));
      artworks.push_back(artwork);
    }
    // Trip holds blue before red; album members are compared as ordered lists, so this order must
    // come back unchanged.
    Itdb_PhotoAlbum* trip = itdb_photodb_photoalbum_create(db, "Trip", -1);
    itdb_photodb_photoalbum_add_photo(db, trip, artworks[2], -1);
    itdb_photodb_photoalbum_add_photo(db, trip, artworks[0], -1);
    // An album without members, so that both readers must also agree on an empty album.
    itdb_photodb_photoalbum_create(db, "Empty", -1);
    GError* error = nullptr;
    if (!itdb_photodb_write(db, &error)) {
      // The message is copied before the database is freed, then thrown.
      const std::string message = error ? error->message : "";
      itdb_photodb_free(db);
      throw std::runtime_error("itdb_photodb_write: " + message);
    }
    itdb_photodb_free(db);
    fs::remove_all(sources);
  }
  // Removes the whole drive folder, including everything libgpod wrote under it.
  ~TGpodDrive() { fs::remove_all(Mount); }

  std::string Mount;  // with a trailing "/"
  // Same order as the artworks added to the database, so Sources[i] gives the colours of image i.
  std::vector<TSourcePicture> Sources;
};

// Owns one reference to each pixbuf it collects and drops them all on destruction.
struct TGpodReading {
  std::map<uint32_t, std::vector<GdkPixbuf*>> Pixbufs;  // by image id, every format libgpod decodes
  // Album names with member ids in libgpod's order, the same shape as the list built from our
  // loader, so the two compare directly.
  std::vector<std::pair<std::string, std::vector<uint32_t>>> Albums;
  ~TGpodReading() {
    for (auto& [id, list] : Pixbufs)
      for (GdkPixbuf* p : list) g_object_unref(p);
  }
};

void ReadWithGpod(const std::string& AMount, TGpodReading& AReading) {
  GError* error = nullptr;
  // ASSERT_NE in a void function returns early on failure, leaving AReading partly filled.
  Itdb_PhotoDB* db = itdb_photodb_parse(AMount.c_str(), &error);
  ASSERT_NE(db, nullptr) << (error ? error->message : "");
  for (GList* p = db->photos; p; p = p->next) {
    auto* artwork = static_cast<Itdb_Artwork*>(p->data);
    std::vector<GdkPixbuf*>& list = AReading.Pixbufs[artwork->id];
    // One pixbuf per format stored for the image; only the GList cells are freed below, and the
    // pixbufs now belong to AReading.
    GList* pixbufs = itdb_thumb_to_pixbufs(db->device, artwork->thumbnail);
    for (GList* q = pixbufs; q; q = q->next) list.push_back(static_cast<GdkPixbuf*>(q->data));
    g_list_free(pixbufs);
  }
  for (GList* a = db->photoalbums; a; a = a->next) {
    auto* album = static_cast<Itdb_PhotoAlbum*>(a->data);
    std::vector<uint32_t> members;
    for (GList* m = album->members; m; m = m->next)
      members.push_back(static_cast<Itdb_Artwork*>(m->data)->id);
    // A null album name becomes an empty string.
    AReading.Albums.emplace_back(album->name ? album->name : "", members);
  }
  // Freed only after everything needed has been copied out into ids, names and pixbufs.
  itdb_photodb_free(db);
}

// The pixel of the middle column in a row.
std::array<int, 3> PixelAt(GdkPixbuf* APixbuf, int y) {
  const int x = gdk_pixbuf_get_width(APixbuf) / 2;
  // Rows may be padded and pixels may carry alpha, so the offset uses the rowstride and channel
  // count; the first three bytes are R, G and B. y is not range-checked.
  const guchar* p = gdk_pixbuf_get_pixels(APixbuf) + y * gdk_pixbuf_get_rowstride(APixbuf) +
                    x * gdk_pixbuf_get_n_channels(APixbuf);
  return {p[0], p[1], p[2]};
}

struct TModelCase {
  const char* Model;
  // Listed in ascending order, because the ids read by our parser are sorted before they are
  // compared with these.
  std::vector<uint32_t> Formats;  // the correlation ids libgpod writes for it
};

// Lets gtest print the model name for a failing case instead of raw bytes.
void PrintTo(const TModelCase& ACase, std::ostream* AOut) { *AOut << ACase.Model; }

class PhotoDatabaseGpodTest : public ::testing::TestWithParam<TModelCase> {};

TEST_P(PhotoDatabaseGpodTest, OurReadingAgreesWithLibgpod) {
  const TModelCase& model = GetParam();
  TGpodDrive drive(model.Model);
  TGpodReading gpod;
  ReadWithGpod(drive.Mount, gpod);
  ASSERT_EQ(gpod.Pixbufs.size(), 3u);

  // Our parser sees the formats libgpod wrote for the model.
  TFileStream file(drive.Mount + "Photos/Photo Database", TFileMode::fmOpenRead);
  // The whole Photo Database file is read into memory so our parser runs over a memory stream
  // rather than the file.
  std::string bytes(static_cast<std::size_t>(file.GetSize()), '\0');
  file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  TiTunesImagingDb data;
  TiTunesImagingDbParser(std::make_unique<TBinaryStreamReader>(std::make_unique<TMemoryStream>(bytes)))
      .Load(data);
  ASSERT_EQ(data.Images().size(), 3u);
  for (const auto& image : data.Images()) {
    std::vector<uint32_t> formats;
    for (const TiTunesImageMhod& mhod : image->DataObjects)
      if (!mhod.IsStringData) formats.push_back(mhod.ImageSubData.CorrelationId);
    std::sort(formats.begin(), formats.end());
    EXPECT_EQ(formats, model.Formats) << "image " << image->Id;
    EXPECT_TRUE(gpod.Pixbufs.count(image->Id)) << image->Id;
  }

  // The loader over the drive: ids, albums, and each picture decoded as libgpod decodes it.
  auto log = std::make_shared<TRecordingDebugLog>();
  TFakeLyDevice device;
  device.SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(log, nullptr, nullptr));
  // Only files under Photos are copied to the fake device, at paths rooted at the drive, such as
  // "/Photos/Photo Database".
  for (const auto& entry : fs::recursive_directory_iterator(drive.Mount + "Photos"))
    if (entry.is_regular_file())
      device.AddFile("/" + fs::relative(entry.path(), drive.Mount).string(),
                     readertests::ReadBytes(entry.path().string()));
  // The location translator resolves the database's locations against the device root "/".
  TPhotoDatabaseLoader(&device, log)
      .Load("/Photos/Photo Database", nullptr,
            [](const std::string& ALocation) { return TranslateDiskPhotoLocation("/", ALocation); });
  TLyPhotoDatabase& photos = *device.GetPhotoDatabase();
  ASSERT_EQ(photos.Images().GetCount(), 3);
  std::vector<std::pair<std::string, std::vector<uint32_t>>> ours;
  for (const TLyPhotoAlbum* album : photos.Albums()) {
    std::vector<uint32_t> members;
    for (const TLyPhotoAlbumItem* item : album->Items())
      members.push_back(static_cast<uint32_t>(item->Image()->Id()));
    ours.emplace_back(album->Name(), members);
  }
  EXPECT_EQ(ours, gpod.Albums);

  // Assumes the loader keeps the database's image order, so index i matches data.Images()[i] and
  // Sources[i].
  for (int i = 0; i < 3; ++i) {
    TLyPhoto* photo = photos.Images().GetItems(i);
    ASSERT_TRUE(photo->CacheImage()) << photo->Id();
    const fixtures::TPngFile png = fixtures::ReadPngFile(photo->GetFilename());
    // Samples are 16-bit; dividing by 257 maps 65535 to 255, for comparison with libgpod's 8-bit
    // pixels.
    EXPECT_EQ(png.BitDepth, 16);
    // libgpod's decoding of the format we chose, the largest one (libgpod leaves the padding out,
    // so its picture is smaller than the format's size).
    TiTunesImageSubData chosen;
    // Our loader decodes the largest format, so the expected width comes from that format's
    // correlation id.
    data.Images()[static_cast<std::size_t>(i)]->GetLargestSizeData(chosen);
    int32_t width = 0, height = 0;
    TImageExtractorFactory::GetPixelFormatAndDimensions(chosen.CorrelationId, width, height);
    EXPECT_EQ(png.Width, static_cast<uint32_t>(width));
    GdkPixbuf* theirs = nullptr;
    std::string sizes;
    // Takes libgpod's pixbuf with the largest area, and collects every size for the failure
    // messages.
    for (GdkPixbuf* p : gpod.Pixbufs[static_cast<uint32_t>(photo->Id())]) {
      sizes += std::to_string(gdk_pixbuf_get_width(p)) + "x" + std::to_string(gdk_pixbuf_get_height(p)) + " ";
      if (!theirs || gdk_pixbuf_get_width(p) * gdk_pixbuf_get_height(p) >
                         gdk_pixbuf_get_width(theirs) * gdk_pixbuf_get_height(theirs))
        theirs = p;
    }
    ASSERT_NE(theirs, nullptr);
    EXPECT_LE(gdk_pixbuf_get_width(theirs), width) << sizes;
    // With a width of 720 and a padding of 4, libgpod's width must lie between 711 and 720.
    EXPECT_GE(gdk_pixbuf_get_width(theirs), width - 2 * chosen.HorizontalPadding - 1) << sizes;
    const TSourcePicture& source = drive.Sources[static_cast<std::size_t>(i)];
    // Rows of both fields among the stripes, and one of the lower half.
    ASSERT_EQ(png.Height, static_cast<uint32_t>(gdk_pixbuf_get_height(theirs)));  // no vertical padding
    // Rows 100 to 103 cover both fields among the stripes; row 361 is in the solid lower half.
    for (int y : {100, 101, 102, 103, 361}) {
      const std::array<int, 3> want = PixelAt(theirs, y);
      const int stripe = y % 2 == 0 ? 255 : 0;
      const int sourceValues[3] = {y < 240 ? stripe : source.R, y < 240 ? stripe : source.G,
                                   y < 240 ? stripe : source.B};
      for (int c = 0; c < 3; ++c) {
        const int ourValue = png.Sample(png.Width / 2, static_cast<uint32_t>(y), c) / 257;
        // Within 6 of libgpod's decoding, and within 24 of the source, which allows for JPEG and
        // scaling loss.
        EXPECT_NEAR(ourValue, want[static_cast<std::size_t>(c)], 6) << "channel " << c << " row " << y;
        EXPECT_NEAR(ourValue, sourceValues[c], 24) << "channel " << c << " row " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, PhotoDatabaseGpodTest,
                         ::testing::Values(TModelCase{"xB029", {1024, 1066, 1067}},
                                           TModelCase{"xA450", {1015, 1019, 1024, 1036}}),
                         [](const ::testing::TestParamInfo<TModelCase>& AInfo) {
                           return std::string(AInfo.param.Model);
                         });

TEST(iPodPhotosEndToEndTest, ADiskModeiPodWithCameraFolderAndLibgpodDatabase) {
  TGpodDrive drive("xA450");
  fs::create_directories(drive.Mount + "DCIM/000APPLE");
  {
    TFileStream jpeg(drive.Mount + "DCIM/000APPLE/IMG_0001.JPG", TFileMode::fmCreate);
    // Bytes that are no JPEG; the camera file is served as it is, as the check at the end shows.
    jpeg.WriteBuffer("camera jpeg", 11);
  }
  auto log = std::make_shared<TRecordingDebugLog>();
  auto native = std::make_unique<TiPodDevice>(drive.Mount, log, TiPodPlatform{});
  // The raw pointer is taken before ownership moves into the Ly device, because the factory needs
  // both.
  TiPodDevice* nativeDevice = native.get();
  TiPodLyDevice device(1, nullptr, nullptr, std::move(native));
  device.SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(log, nullptr, nullptr));
  TiPodPhotoDatabaseLoaderFactory factory(&device, nativeDevice, log);
  // Loads without a progress object.
  factory.CreateLyDeviceLoader()->Load(nullptr);

  TLyPhotoDatabase& photos = *device.GetPhotoDatabase();
  // The one camera-folder file plus libgpod's three pictures.
  ASSERT_EQ(photos.Images().GetCount(), 4);
  std::vector<std::string> albums = readertests::Names(photos.Albums());
  ASSERT_EQ(albums.size(), 4u);  // the camera roll, libgpod's library album, "Trip", "Empty"
  EXPECT_EQ(albums[0], "Camera Roll");
  EXPECT_EQ(albums[2], "Trip");
  EXPECT_EQ(albums[3], "Empty");
  EXPECT_EQ(photos.Albums().GetItems(2)->Items().Count(), 2);
  int pngs = 0;
  for (TLyPhoto* photo : photos.Images()) {
    ASSERT_TRUE(photo->CacheImage()) << photo->Name();
    EXPECT_EQ(photo->GetImageType(), itImage);
    // Only the Photo Database pictures are decoded into PNG files; the camera file keeps its own.
    if (photo->GetFilename().ends_with(".png")) {
      ++pngs;
      EXPECT_EQ(fixtures::ReadPngFile(photo->GetFilename()).Width, 720u);  // the 1019 thumbnail
    }
  }
  EXPECT_EQ(pngs, 3);
  EXPECT_EQ(readertests::ReadBytes(photos.Images().GetItems(0)->GetFilename()), "camera jpeg");
  // Waits for background loads while the device and the drive folder still exist.
  device.CancelLoadsAndWait();
}

}  // namespace
