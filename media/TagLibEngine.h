#pragma once
// The tag engine under the tag and artwork extractors: analyses one media file at a time with
// TagLib and answers questions about the file it analysed last (tag texts, technical values and
// the pictures of the tag block that the file's format keeps its covers in). Durations TagLib
// cannot give come from libavformat, as do all values of files TagLib cannot read.
//
// Not safe for concurrent use by itself: its owner serialises the calls with Lock(), which
// callers may also hold across an analysis and the questions that follow.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Format codes of an analysed file; 0 when the file could not be analysed. The extractors
// choose the picture route by 2, 4 and 9.
enum TMediaFileFormatCode : uint8_t {
  mfNone = 0,
  mfMpeg = 1,
  mfWma = 2,
  mfWav = 3,
  mfFlac = 4,
  mfOggVorbis = 5,
  mfAiff = 6,
  mfOpus = 7,
  mfOggFlac = 8,
  mfMp4 = 9,
  mfApe = 10,
  mfMusepack = 11,
  mfWavPack = 12,
  mfSpeex = 13,
  mfTrueAudio = 14,
  mfTrackerModule = 15,
  mfOtherContainer = 16  // read by libavformat only: no tags, technical values only
};

// The picture type of a front cover, in every tag format that types its pictures.
inline constexpr int32_t kFrontCoverPictureType = 3;

class TTagLibEngine {
 public:
  TTagLibEngine() = default;
  TTagLibEngine(const TTagLibEngine&) = delete;
  TTagLibEngine& operator=(const TTagLibEngine&) = delete;

  std::recursive_mutex& Lock() { return fLock; }

  // Forgets the file analysed before, then analyses AFilename; its format code, 0 when neither
  // TagLib nor libavformat can read it (every answer is then empty or 0).
  uint8_t AnalyzeFile(const std::string& AFilename);
  bool IsValidFormat() const { return fValid; }

  // Tag texts as the tag holds them (UTF-8, not trimmed).
  const std::string& Title() const { return fTitle; }
  const std::string& Artist() const { return fArtist; }
  const std::string& Album() const { return fAlbum; }
  const std::string& Genre() const { return fGenre; }
  const std::string& Composer() const { return fComposer; }
  const std::string& Comment() const { return fComment; }
  // The track text ("7", or "7/12" when a total is stored), the disc text (alike) and the year
  // text.
  const std::string& TrackText() const { return fTrackText; }
  const std::string& DiscText() const { return fDiscText; }
  const std::string& YearText() const { return fYearText; }

  int64_t DurationMs() const { return fDurationMs; }
  int64_t FileSize() const { return fFileSize; }
  int32_t BitRateKbps() const { return fBitRate; }

  // The pictures of the tag block that the file's format route reads: WM/Picture attributes of
  // WMA, picture blocks of FLAC, cover items of MP4, APIC frames of the ID3v2 tag otherwise.
  // Numbered from 1. MP4 pictures have no type (0).
  bool HasId3v2Tag() const { return fHasId3v2Tag; }
  int32_t PictureCount() const { return static_cast<int32_t>(fPictures.size()); }
  int32_t PictureType(int32_t AIndex) const;
  int64_t PictureSize(int32_t AIndex) const;
  std::string PictureMime(int32_t AIndex) const;
  // Writes picture n to a file (replacing it); false for a bad index or a failed write.
  bool WritePictureFile(int32_t AIndex, const std::string& AFilename) const;

 private:
  struct TPicture {
    int32_t Type = 0;
    std::string Mime;
    std::string Data;
  };

  void Reset();
  bool AnalyzeWithTagLib(const std::string& AFilename);
  // Fills the duration (and a missing bit rate) from libavformat; true when it read the file as
  // media with a duration.
  bool ReadWithAvFormat(const std::string& AFilename);
  const TPicture* PictureAt(int32_t AIndex) const;

  std::recursive_mutex fLock;
  uint8_t fFormat = mfNone;
  bool fValid = false;
  std::string fTitle;
  std::string fArtist;
  std::string fAlbum;
  std::string fGenre;
  std::string fComposer;
  std::string fComment;
  std::string fTrackText;
  std::string fDiscText;
  std::string fYearText;
  int64_t fDurationMs = 0;
  int64_t fFileSize = 0;
  int32_t fBitRate = 0;
  bool fHasId3v2Tag = false;
  std::vector<TPicture> fPictures;
};
