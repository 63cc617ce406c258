/*
 * Analyses one file at a time and caches its tag texts, length, bit rate and pictures in the
 * engine's fields for the questions asked afterwards. AnalyzeFile clears everything, then tries
 * TagLib. If TagLib cannot read the file, libavformat alone fills the length and bit rate, and the
 * format becomes mfOtherContainer. If TagLib reads the file but finds no length, libavformat must
 * confirm one or the whole result is dropped. Pictures come from a single tag block, chosen by the
 * file's concrete TagLib class, and are numbered from 1 through PictureAt.
 */
#include "media/TagLibEngine.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/itfile.h>
#include <taglib/modfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/s3mfile.h>
#include <taglib/speexfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xmfile.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "media/FFmpegApi.h"

namespace {

// The true argument makes to8Bit give UTF-8 bytes.
std::string ToUtf8(const TagLib::String& AText) { return AText.to8Bit(true); }

// The explicit size keeps embedded zero bytes, which picture data contains.
std::string ToBytes(const TagLib::ByteVector& AData) { return std::string(AData.data(), AData.size()); }

// The first value of a property, as the tag stores it.
std::string FirstProperty(const TagLib::PropertyMap& AProperties, const char* AKey) {
  // A missing key or an empty value list gives an empty string.
  const auto it = AProperties.find(AKey);
  if (it == AProperties.end() || it->second.isEmpty()) return {};
  return ToUtf8(it->second.front());
}

uint8_t FormatCodeOf(TagLib::File* AFile) {
  using namespace TagLib;
  if (dynamic_cast<MPEG::File*>(AFile)) return mfMpeg;
  if (dynamic_cast<ASF::File*>(AFile)) return mfWma;
  if (dynamic_cast<RIFF::WAV::File*>(AFile)) return mfWav;
  if (dynamic_cast<FLAC::File*>(AFile)) return mfFlac;
  if (dynamic_cast<Ogg::Vorbis::File*>(AFile)) return mfOggVorbis;
  if (dynamic_cast<RIFF::AIFF::File*>(AFile)) return mfAiff;
  if (dynamic_cast<Ogg::Opus::File*>(AFile)) return mfOpus;
  if (dynamic_cast<Ogg::FLAC::File*>(AFile)) return mfOggFlac;
  if (dynamic_cast<MP4::File*>(AFile)) return mfMp4;
  if (dynamic_cast<APE::File*>(AFile)) return mfApe;
  if (dynamic_cast<MPC::File*>(AFile)) return mfMusepack;
  if (dynamic_cast<WavPack::File*>(AFile)) return mfWavPack;
  if (dynamic_cast<Ogg::Speex::File*>(AFile)) return mfSpeex;
  if (dynamic_cast<TrueAudio::File*>(AFile)) return mfTrueAudio;
  // Mod::FileBase is the shared base of TagLib's MOD, S3M, IT and XM classes, so one check covers
  // all four; any unlisted TagLib class falls to mfOtherContainer.
  if (dynamic_cast<Mod::FileBase*>(AFile)) return mfTrackerModule;
  return mfOtherContainer;
}

// The ID3v2 tag of the formats that can carry one beside their own blocks; nullptr without one.
TagLib::ID3v2::Tag* Id3v2TagOf(TagLib::File* AFile) {
  using namespace TagLib;
  if (auto* mpeg = dynamic_cast<MPEG::File*>(AFile)) return mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
  if (auto* wav = dynamic_cast<RIFF::WAV::File*>(AFile))
    return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
  // For AIFF, TagLib's tag() is the file's ID3v2 tag itself.
  if (auto* aiff = dynamic_cast<RIFF::AIFF::File*>(AFile)) return aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
  if (auto* tta = dynamic_cast<TrueAudio::File*>(AFile))
    return tta->hasID3v2Tag() ? tta->ID3v2Tag() : nullptr;
  return nullptr;
}

std::string MimeOfCoverArt(TagLib::MP4::CoverArt::Format AFormat) {
  // A cover format outside these four gives an empty MIME type.
  switch (AFormat) {
    case TagLib::MP4::CoverArt::JPEG:
      return "image/jpeg";
    case TagLib::MP4::CoverArt::PNG:
      return "image/png";
    case TagLib::MP4::CoverArt::BMP:
      return "image/bmp";
    case TagLib::MP4::CoverArt::GIF:
      return "image/gif";
    default:
      return {};
  }
}

// "2009-05-12T07:00:00Z" is the date of 2009: the year is its leading four digits. Any other
// text is kept as it is and read as a number by the extractor.
std::string YearOfDateText(const std::string& AText) {
  // "2009-05-12" gives "2009"; "2009" alone has no fifth character and is kept whole, as is "May
  // 2009".
  if (AText.size() > 4 && AText[4] == '-' && std::isdigit(static_cast<unsigned char>(AText[0])) &&
      std::isdigit(static_cast<unsigned char>(AText[1])) &&
      std::isdigit(static_cast<unsigned char>(AText[2])) &&
      std::isdigit(static_cast<unsigned char>(AText[3])))
    return AText.substr(0, 4);
  return AText;
}

}  // namespace

// Every answer is cleared, so a failed analysis leaves only empty texts, zeros and no pictures.
void TTagLibEngine::Reset() {
  fFormat = mfNone;
  fValid = false;
  fTitle.clear();
  fArtist.clear();
  fAlbum.clear();
  fGenre.clear();
  fComposer.clear();
  fComment.clear();
  fTrackText.clear();
  fDiscText.clear();
  fYearText.clear();
  fDurationMs = 0;
  fFileSize = 0;
  fBitRate = 0;
  fHasId3v2Tag = false;
  fPictures.clear();
}

uint8_t TTagLibEngine::AnalyzeFile(const std::string& AFilename) {
  // The mutex is recursive, so a caller already holding Lock() can analyse without deadlocking.
  std::lock_guard lock(fLock);
  Reset();
  std::error_code error;
  // Directories and missing paths give mfNone before either library is tried; the error_code form
  // does not throw.
  if (!std::filesystem::is_regular_file(AFilename, error)) return mfNone;
  try {
    // Reset runs before the fallback, so half-filled TagLib values cannot mix with libavformat's.
    if (!AnalyzeWithTagLib(AFilename)) {
      Reset();
      if (ReadWithAvFormat(AFilename)) {
        fFormat = mfOtherContainer;
        fValid = true;
      }
    } else if (fDurationMs <= 0 && !ReadWithAvFormat(AFilename)) {
      // TagLib takes any file for MPEG audio when it finds no frame; without a length that
      // libavformat can confirm, it holds no sound.
      Reset();
    }
  } catch (const std::exception&) {
    // Any exception from either library leaves the engine as if the file could not be read.
    Reset();
  }
  if (fFormat != mfNone) {
    const auto size = std::filesystem::file_size(AFilename, error);
    // The size is taken only for a recognised file; a size error records 0.
    fFileSize = error ? 0 : static_cast<int64_t>(size);
  }
  return fFormat;
}

bool TTagLibEngine::AnalyzeWithTagLib(const std::string& AFilename) {
  // Audio properties are read with average accuracy, which the length and bit rate below depend
  // on.
  TagLib::FileRef ref(AFilename.c_str(), true, TagLib::AudioProperties::Average);
  TagLib::File* file = ref.file();
  // A file without audio properties is treated as unreadable by TagLib, and the fallback decides.
  if (ref.isNull() || !file || !file->isValid() || !ref.audioProperties()) return false;

  fFormat = FormatCodeOf(file);
  fValid = true;
  if (TagLib::Tag* tag = ref.tag()) {
    fTitle = ToUtf8(tag->title());
    fArtist = ToUtf8(tag->artist());
    fAlbum = ToUtf8(tag->album());
    fGenre = ToUtf8(tag->genre());
    fComment = ToUtf8(tag->comment());
    const TagLib::PropertyMap properties = file->properties();
    fComposer = FirstProperty(properties, "COMPOSER");
    fTrackText = FirstProperty(properties, "TRACKNUMBER");
    // The numeric track is used only when no TRACKNUMBER text exists; TagLib's 0 means none.
    if (fTrackText.empty() && tag->track() > 0) fTrackText = std::to_string(tag->track());
    // ID3v2's TPOS, MP4's disk item and the Xiph comment's DISCNUMBER alike.
    fDiscText = FirstProperty(properties, "DISCNUMBER");
    fYearText = YearOfDateText(FirstProperty(properties, "DATE"));
    // As with the track, a numeric year of 0 means none and leaves the text empty.
    if (fYearText.empty() && tag->year() > 0) fYearText = std::to_string(tag->year());
  }
  const TagLib::AudioProperties* audio = ref.audioProperties();
  // The length may be 0 here; AnalyzeFile then asks libavformat to confirm one.
  fDurationMs = audio->lengthInMilliseconds();
  fBitRate = audio->bitrate();

  using namespace TagLib;
  // Exactly one picture route runs per file, matching the format codes the extractors choose by.
  if (auto* asf = dynamic_cast<ASF::File*>(file)) {
    const ASF::AttributeListMap& attributes = asf->tag()->attributeListMap();
    if (attributes.contains("WM/Picture")) {
      for (const ASF::Attribute& attribute : attributes["WM/Picture"]) {
        const ASF::Picture picture = attribute.toPicture();
        // Invalid WM/Picture attributes are skipped, not stored empty.
        if (!picture.isValid()) continue;
        fPictures.push_back(
            {static_cast<int32_t>(picture.type()), ToUtf8(picture.mimeType()), ToBytes(picture.picture())});
      }
    }
  } else if (auto* flac = dynamic_cast<FLAC::File*>(file)) {
    for (FLAC::Picture* picture : flac->pictureList())
      fPictures.push_back(
          {static_cast<int32_t>(picture->type()), ToUtf8(picture->mimeType()), ToBytes(picture->data())});
  } else if (auto* mp4 = dynamic_cast<MP4::File*>(file)) {
    if (mp4->tag() && mp4->tag()->contains("covr")) {
      // MP4 covers carry no picture type, so each is stored as type 0.
      for (const MP4::CoverArt& cover : mp4->tag()->item("covr").toCoverArtList())
        fPictures.push_back({0, MimeOfCoverArt(cover.format()), ToBytes(cover.data())});
    }
  } else if (ID3v2::Tag* id3v2 = Id3v2TagOf(file)) {
    // The flag is set only for the four formats Id3v2TagOf knows, and only when such a tag is
    // present.
    fHasId3v2Tag = true;
    const ID3v2::FrameListMap& frames = id3v2->frameListMap();
    if (frames.contains("APIC")) {
      for (ID3v2::Frame* frame : frames["APIC"]) {
        auto* picture = dynamic_cast<ID3v2::AttachedPictureFrame*>(frame);
        // Frames listed under APIC that are not picture frames are skipped.
        if (!picture) continue;
        fPictures.push_back({static_cast<int32_t>(picture->type()), ToUtf8(picture->mimeType()),
                             ToBytes(picture->picture())});
      }
    }
  }
  return true;
}

bool TTagLibEngine::ReadWithAvFormat(const std::string& AFilename) {
  TFFmpegLibraries& libraries = TFFmpegLibraries::Instance();
  // When the libraries cannot load, nothing changes and the caller sees failure.
  if (!libraries.Load()) return false;
  TAvFormatApi& api = libraries.AvFormat;
  AVFormatContext* context = nullptr;
  // What the player plays, and the formats TagLib reads whose length is confirmed here.
  static const std::string kFormats =
      std::string(TFFmpegLibraries::kPlayerFormats) + ",asf,ogg,aiff,ape,mpc,mpc8,wv,tta,aac";
  // A failed open leaves context null, so there is nothing to close.
  if (libraries.OpenLocalInput(&context, AFilename, kFormats.c_str()) < 0) return false;
  bool found = false;
  if (api.avformat_find_stream_info(context, nullptr) >= 0) {
    bool hasMedia = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVStream* stream = context->streams[i];
      const AVMediaType type = stream->codecpar->codec_type;
      // Attached-picture video streams are cover art, so a file holding only a cover is not
      // counted as media.
      if (type == AVMEDIA_TYPE_AUDIO ||
          (type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)))
        hasMedia = true;
    }
    if (hasMedia && context->duration != AV_NOPTS_VALUE && context->duration > 0) {
      // The duration is in AV_TIME_BASE units, microseconds, so it is divided by 1000: 183456789
      // gives 183456 ms.
      fDurationMs = context->duration / (AV_TIME_BASE / 1000);
      // Bits per second become kbps, so 320000 gives 320; this happens only when TagLib gave no
      // bit rate.
      if (fBitRate <= 0 && context->bit_rate > 0) fBitRate = static_cast<int32_t>(context->bit_rate / 1000);
      found = true;
    }
  }
  // The input is closed on every path after a successful open.
  api.avformat_close_input(&context);
  return found;
}

const TTagLibEngine::TPicture* TTagLibEngine::PictureAt(int32_t AIndex) const {
  // Indexes are 1-based: with two pictures, index 2 is fPictures[1], while 0 and 3 give nullptr.
  if (AIndex < 1 || AIndex > PictureCount()) return nullptr;
  return &fPictures[static_cast<std::size_t>(AIndex - 1)];
}

int32_t TTagLibEngine::PictureType(int32_t AIndex) const {
  const TPicture* picture = PictureAt(AIndex);
  return picture ? picture->Type : 0;
}

int64_t TTagLibEngine::PictureSize(int32_t AIndex) const {
  const TPicture* picture = PictureAt(AIndex);
  return picture ? static_cast<int64_t>(picture->Data.size()) : 0;
}

std::string TTagLibEngine::PictureMime(int32_t AIndex) const {
  const TPicture* picture = PictureAt(AIndex);
  return picture ? picture->Mime : std::string();
}

bool TTagLibEngine::WritePictureFile(int32_t AIndex, const std::string& AFilename) const {
  const TPicture* picture = PictureAt(AIndex);
  if (!picture) return false;
  // trunc replaces any existing file of that name.
  std::ofstream out(AFilename, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(picture->Data.data(), static_cast<std::streamsize>(picture->Data.size()));
  out.close();
  // Checking the stream after close also catches a write that failed while flushing.
  return static_cast<bool>(out);
}
