// Tags, technical values and cover pictures of generated media files, read through the two
// extractors over TagLib (and libavformat for what TagLib cannot read).

#include <gtest/gtest.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/Streams.h"
#include "media/MediaFileArtworkExtractor.h"
#include "media/MediaFileDataExtractor.h"
#include "media/MediaFixtures.h"
#include "model/MediaFileTagExtractorLock.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using media_test::MediaFile;
using media_test::RunFfmpeg;

// 1 s of tone in AName's format, with the given tags (ffmpeg's metadata keys).
std::string MakeTaggedTone(const std::string& AFolder, const std::string& AName,
                           const std::vector<std::pair<std::string, std::string>>& ATags,
                           const std::vector<std::string>& ACodec = {}) {
  // The codec arguments go after the lavfi input and before the output path, so they apply to the
  // file being written, and each tag becomes its own "-metadata key=value" pair. For example,
  // {{"title","X"}} with {"-c:a","aac"} gives "-f lavfi -i sine=... -c:a aac -metadata title=X"
  // followed by the path.
  std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  args.insert(args.end(), ACodec.begin(), ACodec.end());
  for (const auto& [key, value] : ATags) {
    args.push_back("-metadata");
    args.push_back(key + "=" + value);
  }
  // No output format is named, so ffmpeg picks the container from the extension of AName; the name
  // alone decides whether an MP3, M4A, FLAC, OGG or WMA file is written.
  args.push_back(AFolder + AName);
  RunFfmpeg(args);
  return AFolder + AName;
}

// TagLib's ByteVector takes an unsigned size, hence the cast. The body is one repeated byte, so an
// extracted picture can be compared whole against std::string(ASize, AFill).
TagLib::ByteVector Bytes(std::size_t ASize, char AFill) {
  return TagLib::ByteVector(static_cast<unsigned>(ASize), AFill);
}

// Each test gets a fresh temporary folder and one data extractor, whose tag and artwork extractors
// are reached through the references below.
class TagExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override { fFolder = platform::Temp::CreateTempFolder("tags"); }
  // The error_code overload of remove_all reports a failure through error instead of throwing from
  // TearDown.
  void TearDown() override {
    std::error_code error;
    fs::remove_all(fFolder, error);
  }
  // Tests read a shared fixture through a copy inside the temporary folder, so the copy goes when
  // TearDown removes the folder; an earlier copy of the same name is overwritten.
  std::string Copy(const std::string& ASource, const std::string& AName) {
    fs::copy_file(ASource, fFolder + AName, fs::copy_options::overwrite_existing);
    return fFolder + AName;
  }

  // Paths are built by plain concatenation (fFolder + AName), so the folder text must end in a
  // separator.
  std::string fFolder;
  TAudioGenieMediaFileDataExtractor fExtractor;
  // Both references bind to objects got from fExtractor, and members are initialised in
  // declaration order, so fExtractor must stay declared above them.
  IMediaFileTagExtractor& fTags = *fExtractor.GetTagExtractor();
  IMediaFileArtworkExtractor& fArtwork = *fExtractor.GetArtworkExtractor();
};

// One format case: a file name whose extension picks the container, extra ffmpeg codec arguments,
// the track and disc texts written as tags, and the numbers expected back. An empty Disc writes no
// disc tag and expects 0.
struct TTagCase {
  const char* Name;
  std::vector<std::string> Codec;
  const char* Track;
  int32_t ExpectedTrack;
  const char* Disc = "";
  int32_t ExpectedDisc = 0;
};

TEST_F(TagExtractionTest, ReadsTheTagsAndTechnicalValuesOfEachFormat) {
  const std::vector<TTagCase> cases{
      {"song.mp3", {"-b:a", "128k"}, "7", 7, "2", 2},
      {"song.m4a", {"-c:a", "aac", "-b:a", "96k"}, "7", 7, "2", 2},
      {"song.flac", {}, "7", 7, "2", 2},
      {"song.ogg", {"-c:a", "libvorbis"}, "7", 7},
      {"song.wma", {"-c:a", "wmav2"}, "7", 7},
      // A track or disc and its total, as players write them: the number is the one before the
      // slash.
      {"total.mp3", {"-b:a", "128k"}, "7/12", 7, "2/3", 2},
      {"total.m4a", {"-c:a", "aac", "-b:a", "96k"}, "3/12", 3, "1/2", 1},
      {"total.flac", {}, "1/2", 1, "3/3", 3},
  };
  // One extractor loads every case in turn, so each load must replace all the values the previous
  // file left.
  for (const TTagCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::pair<std::string, std::string>> tags{
        {"title", "  The Title "},   {"artist", "The Artist"}, {"album", "The Album"},
        {"genre", "Ambient"},        {"track", c.Track},       {"date", "2001"},
        {"composer", "The Composer"}};
    // The OGG and WMA cases have no disc text, so no disc tag is written and GetDiscNumber must
    // give 0.
    if (*c.Disc) tags.emplace_back("disc", c.Disc);
    const std::string file = MakeTaggedTone(fFolder, c.Name, tags, c.Codec);
    // TagLib sets the year directly on the file ffmpeg wrote and saves it before the extractor
    // reads it, so the year check below holds for WMA too.
    if (std::string(c.Name) == "song.wma") {
      // The WMA muxer keeps the date under a key of its own; the year is written here.
      TagLib::FileRef ref(file.c_str());
      ref.tag()->setYear(2001);
      ASSERT_TRUE(ref.save());
    }
    ASSERT_TRUE(fTags.LoadMediaFile(file));
    EXPECT_EQ(fTags.GetTitle(), "  The Title ");  // as the tag holds it
    EXPECT_EQ(fTags.GetArtist(), "The Artist");
    EXPECT_EQ(fTags.GetAlbum(), "The Album");
    EXPECT_EQ(fTags.GetGenre(), "Ambient");
    EXPECT_EQ(fTags.GetComposer(), "The Composer");
    EXPECT_EQ(fTags.GetTrackNumber(), c.ExpectedTrack);
    EXPECT_EQ(fTags.GetDiscNumber(), c.ExpectedDisc);
    EXPECT_EQ(fTags.GetYear(), 2001);
    // The duration may differ from the one-second tone by up to 80 ms in either direction.
    EXPECT_NEAR(fTags.GetDurationInMs(), 1000, 80);
    // The size is the whole file on disk, tags included.
    EXPECT_EQ(fTags.GetSize(), static_cast<int64_t>(fs::file_size(file)));
    EXPECT_GT(fTags.GetBitRate(), 0);
    // The upper bound separates units: a 128 kbit/s file would read 128 here but 128000 in bit/s.
    EXPECT_LT(fTags.GetBitRate(), 2000);  // kbit/s, not bit/s
  }
  // The cases leave song.mp3 in the folder; reloading it pins its bit rate within 5 of the 128k
  // requested from ffmpeg.
  ASSERT_TRUE(fTags.LoadMediaFile(fFolder + "song.mp3"));
  EXPECT_NEAR(fTags.GetBitRate(), 128, 5);
}

TEST_F(TagExtractionTest, TextsThatAreNotNumbersGiveZero) {
  // Only a text that is all digits converts. "7/12" gives 0 here, although GetTrackNumber yields 7
  // for the same tag text above. "12a" also gives 0, and so does the eleven-digit text, which is
  // larger than any 32-bit integer.
  EXPECT_EQ(TAudioGenieMediaFileTagExtractor::StrToIntDef0("7"), 7);
  EXPECT_EQ(TAudioGenieMediaFileTagExtractor::StrToIntDef0(""), 0);
  EXPECT_EQ(TAudioGenieMediaFileTagExtractor::StrToIntDef0("7/12"), 0);
  EXPECT_EQ(TAudioGenieMediaFileTagExtractor::StrToIntDef0("12a"), 0);
  EXPECT_EQ(TAudioGenieMediaFileTagExtractor::StrToIntDef0("99999999999"), 0);
}

// Each bad file is loaded right after a good one, so every getter that still returned the good
// file's value would fail.
TEST_F(TagExtractionTest, AFailedLoadLeavesNothingOfThePreviousFile) {
  const std::string good = MakeTaggedTone(
      fFolder, "good.mp3", {{"title", "Good"}, {"track", "3"}, {"disc", "1"}, {"date", "1999"}});
  // A truncated MP4 (its index cut off) and a text file named like sound.
  const std::string whole = MakeTaggedTone(fFolder, "whole.m4a", {{"title", "Whole"}}, {"-c:a", "aac"});
  // Only the first 300 bytes of a valid M4A are kept, so the file starts like an MP4 but the rest
  // is gone. The inner block closes the ofstream, and so flushes the file, before anything loads
  // it.
  const std::string truncated = fFolder + "truncated.m4a";
  { std::ofstream(truncated, std::ios::binary) << ReadAll(whole).substr(0, 300); }
  // Three ways to fail: a fixture that is not sound, the cut MP4, and a path that does not exist.
  for (const std::string& bad : {MediaFile("broken.mp3"), truncated, fFolder + "missing.mp3"}) {
    SCOPED_TRACE(bad);
    // ASSERT, not EXPECT, so each failed load is checked against values that really were there.
    ASSERT_TRUE(fTags.LoadMediaFile(good));
    ASSERT_EQ(fTags.GetTitle(), "Good");
    EXPECT_FALSE(fTags.LoadMediaFile(bad));
    EXPECT_EQ(fTags.GetTitle(), "");
    EXPECT_EQ(fTags.GetArtist(), "");
    EXPECT_EQ(fTags.GetDurationInMs(), 0);
    EXPECT_EQ(fTags.GetBitRate(), 0);
    EXPECT_EQ(fTags.GetSize(), 0);
    EXPECT_EQ(fTags.GetTrackNumber(), 0);
    EXPECT_EQ(fTags.GetDiscNumber(), 0);
    EXPECT_EQ(fTags.GetYear(), 0);
  }
}

// clip.avi comes from avformat's reading: its duration is allowed 100 ms either way, and its size
// is still reported.
TEST_F(TagExtractionTest, DurationOfAFileTagLibCannotReadComesFromAvFormat) {
  ASSERT_TRUE(fTags.LoadMediaFile(MediaFile("clip.avi")));
  EXPECT_NEAR(fTags.GetDurationInMs(), 1000, 100);
  EXPECT_GT(fTags.GetSize(), 0);
}

// Two threads each load their own file and read it back; holding the extractor's lock, neither
// sees the other's file.
TEST_F(TagExtractionTest, LoadAndReadSequencesOfTwoThreadsDoNotInterleave) {
  const std::string first = MakeTaggedTone(fFolder, "first.mp3", {{"title", "First"}});
  const std::string second = MakeTaggedTone(fFolder, "second.flac", {{"title", "Second"}});
  // Both threads use this one extractor.
  std::shared_ptr<IMediaFileTagExtractor> shared = BuildMediaFileTagExtractor();
  std::atomic<int> mismatches{0};
  auto worker = [&](const std::string& AFile, const std::string& ATitle) {
    for (int i = 0; i < 40; ++i) {
      // The lock is kept for a whole pass: one load and five reads. The yields give the other
      // thread a chance to run between reads, so a title from the other file would show up as a
      // mismatch; the counter is atomic because both threads increment it.
      auto lock = LockMediaFileTagExtractor(*shared);
      shared->LoadMediaFile(AFile);
      for (int j = 0; j < 5; ++j) {
        std::this_thread::yield();
        if (shared->GetTitle() != ATitle) ++mismatches;
      }
    }
  };
  std::thread a(worker, first, "First");
  std::thread b(worker, second, "Second");
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// After the second extractor loads b.mp3, the first must still give "A", so the two hold separate
// loaded state.
TEST_F(TagExtractionTest, TheTwoServicesHaveEnginesOfTheirOwn) {
  const std::string first = MakeTaggedTone(fFolder, "a.mp3", {{"title", "A"}});
  const std::string second = MakeTaggedTone(fFolder, "b.mp3", {{"title", "B"}});
  std::shared_ptr<IMediaFileTagExtractor> one = BuildMediaFileTagExtractor();
  std::shared_ptr<IMediaFileTagExtractor> other = BuildMediaFileTagExtractor();
  ASSERT_TRUE(one->LoadMediaFile(first));
  ASSERT_TRUE(other->LoadMediaFile(second));
  EXPECT_EQ(one->GetTitle(), "A");
  EXPECT_NE(BuildMediaFileArtworkExtractor(), nullptr);
}

// --- Cover pictures ---

void AddApic(TagLib::ID3v2::Tag& ATag, TagLib::ID3v2::AttachedPictureFrame::Type AType, const char* AMime,
             std::size_t ASize, char AFill) {
  // The frame is allocated with new and handed to addFrame; TagLib's tag owns the frames added to
  // it.
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
  frame->setType(AType);
  frame->setMimeType(AMime);
  frame->setPicture(Bytes(ASize, AFill));
  ATag.addFrame(frame);
}

TEST_F(TagExtractionTest, Mp3YieldsTheFrontCoverOrItsOnlyPicture) {
  using Frame = TagLib::ID3v2::AttachedPictureFrame;
  const std::string both = MakeTaggedTone(fFolder, "both.mp3", {});
  {
    TagLib::MPEG::File file(both.c_str());
    // The back cover is written first and is four times larger, so a PNG result shows the front
    // cover is chosen by type, not by order or size.
    AddApic(*file.ID3v2Tag(true), Frame::BackCover, "image/jpeg", 200 * 1024, 'B');
    AddApic(*file.ID3v2Tag(true), Frame::FrontCover, "image/png", 50 * 1024, 'F');
    ASSERT_TRUE(file.save());
  }
  TMemoryStream picture;
  std::string extension;
  ASSERT_TRUE(fArtwork.ExtractAlbumArt(both, picture, extension));
  // The extension is the part of the MIME type after the slash: "image/png" gives ".png".
  EXPECT_EQ(extension, ".png");
  EXPECT_EQ(picture.Bytes(), std::string(50 * 1024, 'F'));

  const std::string single = MakeTaggedTone(fFolder, "single.mp3", {});
  {
    TagLib::MPEG::File file(single.c_str());
    AddApic(*file.ID3v2Tag(true), Frame::BackCover, "jpg", 1000, 'S');  // bare word, no slash
    ASSERT_TRUE(file.save());
  }
  TMemoryStream only;
  ASSERT_TRUE(fArtwork.ExtractAlbumArt(single, only, extension));
  // A MIME type with no slash is used whole, so "jpg" gives ".jpg"; with one picture, its type
  // being BackCover does not matter.
  EXPECT_EQ(extension, ".jpg");
  EXPECT_EQ(only.Bytes().size(), 1000u);

  // No ID3v2 tag at all.
  TMemoryStream none;
  // The failed call also clears extension, which still held ".jpg" from the call before.
  EXPECT_FALSE(fArtwork.ExtractAlbumArt(Copy(MediaFile("tone.mp3"), "plain.mp3"), none, extension));
  EXPECT_EQ(extension, "");
}

// Unlike the MP3 case, MP4 cover items carry no picture type: of a 3000-byte JPEG and a 9000-byte
// PNG, the larger is returned.
TEST_F(TagExtractionTest, Mp4YieldsItsLargestPictureWithItsMimeType) {
  const std::string song = MakeTaggedTone(fFolder, "song.m4a", {}, {"-c:a", "aac"});
  {
    TagLib::MP4::File file(song.c_str());
    TagLib::MP4::CoverArtList covers;
    covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, Bytes(3000, 'J')));
    covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, Bytes(9000, 'P')));
    file.tag()->setItem("covr", covers);
    ASSERT_TRUE(file.save());
  }
  TMemoryStream picture;
  std::string extension;
  ASSERT_TRUE(fArtwork.ExtractAlbumArt(song, picture, extension));
  EXPECT_EQ(extension, ".png");
  EXPECT_EQ(picture.Bytes(), std::string(9000, 'P'));

  // The third form writes the picture beside the media file, named after it.
  const std::string written = fArtwork.ExtractAlbumArt(song);
  // song.m4a becomes song.png, in the same folder as the media file.
  EXPECT_EQ(written, fFolder + "song.png");
  EXPECT_EQ(ReadAll(written), std::string(9000, 'P'));
  // The second form renames the target to the picture's type.
  std::string target = fFolder + "cover.bin";
  ASSERT_TRUE(fArtwork.ExtractAlbumArt(song, target));
  EXPECT_EQ(target, fFolder + "cover.png");
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(TagExtractionTest, FlacWithoutAFrontCoverAmongSeveralPicturesYieldsNone) {
  const std::string song = MakeTaggedTone(fFolder, "song.flac", {});
  // Each call reopens the file, adds one picture and saves, so pictures pile up across calls; the
  // File is destroyed at the end of each call, before the next one opens the file. ASSERT_TRUE is
  // allowed here because the lambda returns void.
  auto addPicture = [&](TagLib::FLAC::Picture::Type AType, const char* AMime, std::size_t ASize) {
    TagLib::FLAC::File file(song.c_str());
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(AType);
    picture->setMimeType(AMime);
    picture->setData(Bytes(ASize, 'x'));
    file.addPicture(picture);
    ASSERT_TRUE(file.save());
  };
  addPicture(TagLib::FLAC::Picture::BackCover, "image/jpeg", 500);
  addPicture(TagLib::FLAC::Picture::Artist, "image/jpeg", 800);
  TMemoryStream picture;
  std::string extension;
  // Two pictures, neither a front cover: the stream form returns false and the path form returns
  // an empty string.
  EXPECT_FALSE(fArtwork.ExtractAlbumArt(song, picture, extension));
  EXPECT_EQ(fArtwork.ExtractAlbumArt(song), "");

  // A front cover added last and smallest is returned: 300 bytes, with ".gif" taken from
  // "image/gif".
  addPicture(TagLib::FLAC::Picture::FrontCover, "image/gif", 300);
  ASSERT_TRUE(fArtwork.ExtractAlbumArt(song, picture, extension));
  EXPECT_EQ(extension, ".gif");
  EXPECT_EQ(picture.Bytes().size(), 300u);
}

TEST_F(TagExtractionTest, WmaYieldsItsFrontCover) {
  const std::string song = MakeTaggedTone(fFolder, "song.wma", {}, {"-c:a", "wmav2"});
  {
    TagLib::ASF::File file(song.c_str());
    TagLib::ASF::Picture picture;
    picture.setType(TagLib::ASF::Picture::FrontCover);
    picture.setMimeType("image/jpeg");
    picture.setPicture(Bytes(700, 'W'));
    // ASF keeps the picture as a "WM/Picture" attribute of the tag.
    file.tag()->addAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
    ASSERT_TRUE(file.save());
  }
  TMemoryStream picture;
  std::string extension;
  ASSERT_TRUE(fArtwork.ExtractAlbumArt(song, picture, extension));
  // The subtype is kept as written: "image/jpeg" gives ".jpeg", not ".jpg".
  EXPECT_EQ(extension, ".jpeg");
  EXPECT_EQ(picture.Bytes(), std::string(700, 'W'));
}

TEST_F(TagExtractionTest, PicturesWithoutAUsableMimeType) {
  using Frame = TagLib::ID3v2::AttachedPictureFrame;
  const std::string empty = MakeTaggedTone(fFolder, "empty.mp3", {});
  {
    TagLib::MPEG::File file(empty.c_str());
    AddApic(*file.ID3v2Tag(true), Frame::FrontCover, "", 100, 'E');
    ASSERT_TRUE(file.save());
  }
  TMemoryStream picture;
  std::string extension;
  // An empty MIME type throws from the stream form, while the path form below returns an empty
  // string instead.
  EXPECT_THROW(fArtwork.ExtractAlbumArt(empty, picture, extension), EEmptyPictureMimeType);
  EXPECT_EQ(fArtwork.ExtractAlbumArt(empty), "");

  // A type naming the media file's own extension must not overwrite the media file.
  const std::string song = MakeTaggedTone(fFolder, "song.mp3", {});
  {
    TagLib::MPEG::File file(song.c_str());
    // "audio/mp3" would give ".mp3", so the picture's path beside song.mp3 would be song.mp3
    // itself.
    AddApic(*file.ID3v2Tag(true), Frame::FrontCover, "audio/mp3", 100, 'M');
    ASSERT_TRUE(file.save());
  }
  // The file's bytes are read before the call so the test can show nothing was written over them.
  const std::string before = ReadAll(song);
  EXPECT_EQ(fArtwork.ExtractAlbumArt(song), "");
  EXPECT_EQ(ReadAll(song), before);
}

}  // namespace
