/*
 * Parses the binary Photo Database into images, with their picture and text data objects, and
 * albums, and loads them into the device's photos and albums. Each chunk starts with a tag, a
 * header length and a total or count; RequireWhole checks a chunk fits before it is read, and a
 * cut file ends the walk with a warning while the records read so far are kept.
 * TPhotoDatabaseLoader copies the device file to a temporary file and parses it from memory. It
 * translates each picture's colon-separated location through the caller's callback, logs
 * unsupported formats once each and then adds one photo per image with its best picture, and
 * albums under new ids.
 */
#include "readers/photos/iTunesImagingDb.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "model/IdGenerator.h"
#include "model/LyPhotoDatabase.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "readers/photos/ImageDBImageExtractor.h"
#include "readers/photos/PhotoCachers.h"

namespace {
// The extension of the last element of a location, whose folders are separated by ":" (or "/").
std::string LocationExt(const std::string& APath) {
  // For "a:b:c.ithmb" the part after the last colon is "c.ithmb", whose extension is ".ithmb".
  const std::size_t separator = APath.find_last_of(':');
  return std::string(ExtractPathExt(separator == std::string::npos ? APath : APath.substr(separator + 1)));
}

bool IsValidUtf8(const std::string& AText) {
  std::size_t i = 0;
  while (i < AText.size()) {
    const auto c = static_cast<unsigned char>(AText[i]);
    std::size_t extra;
    uint32_t min;
    // ASCII bytes stand alone; a lead byte sets how many continuation bytes follow and the
    // smallest code point that length may encode.
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
    } else {
      // A stray continuation byte (10xxxxxx) or a lead byte of five or more bytes is not valid.
      return false;
    }
    // All continuation bytes must lie inside the text: a lone 0xC3 as the last byte gives i + 1 >=
    // size and fails.
    if (i + extra >= AText.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F for two-byte, 0x0F for three-byte and 0x07
    // for four-byte sequences.
    uint32_t code = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(AText[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms are rejected (0xC0 0x80 decodes to 0, below 0x80), as are code points above
    // 0x10FFFF and the surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// 8-bit text as UTF-8; bytes that are not valid UTF-8 are taken as Latin-1.
std::string DecodeEightBitText(const std::string& ABytes) {
  // Valid UTF-8 is returned unchanged; otherwise every byte of the text is taken as Latin-1, even
  // the parts that were valid.
  if (IsValidUtf8(ABytes)) return ABytes;
  std::string text;
  text.reserve(ABytes.size() * 2);
  for (char ch : ABytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      text += ch;
    } else {
      // Each byte from 0x80 becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9, so the result is at
      // most twice the input size.
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// Photo Database data-object types with a meaning of their own.
constexpr uint16_t kMhodText = 1;
constexpr uint16_t kMhodThumbnail = 2;
constexpr uint16_t kMhodFullResolution = 5;
constexpr uint16_t kMhodEmpty = 6;
}  // namespace

// ---- the model -----------------------------------------------------------------------------------

bool TiTunesImageSubData::IsFullSize() const {
  // A location naming "full resolution" in any case counts as full size; otherwise any location
  // not ending in .ithmb does, including an empty one.
  if (platform::Text::LowerCaseAscii(DataString).find("full resolution") != std::string::npos) return true;
  return !platform::Text::SameTextIgnoreCase(LocationExt(DataString), ".ithmb");
}

bool TiTunesImageSubData::IsSupported() const {
  if (IsFullSize()) return true;
  int32_t width = 0, height = 0;
  // A thumbnail is supported only when its correlation id maps to a known pixel format; width and
  // height are asked for but not kept.
  return TImageExtractorFactory::GetPixelFormatAndDimensions(CorrelationId, width, height) != ippfUnknown;
}

bool TiTunesImageData::GetFullSizeData(TiTunesImageSubData& AData) const {
  // The first full-size picture in data-object order wins; text objects are passed over.
  for (const TiTunesImageMhod& mhod : DataObjects)
    if (!mhod.IsStringData && mhod.ImageSubData.IsFullSize()) {
      AData = mhod.ImageSubData;
      return true;
    }
  return false;
}

void TiTunesImageData::GetLargestSizeData(TiTunesImageSubData& AData) const {
  if (GetFullSizeData(AData)) return;
  const TiTunesImageSubData* best = nullptr;
  for (const TiTunesImageMhod& mhod : DataObjects) {
    if (mhod.IsStringData || !mhod.ImageSubData.IsSupported()) continue;
    // Pictures of size zero are never chosen.
    if (mhod.ImageSubData.iThumbSize == 0) continue;
    // The strict comparison keeps the first of several pictures of equal size.
    if (!best || mhod.ImageSubData.iThumbSize > best->iThumbSize) best = &mhod.ImageSubData;
  }
  // Throws when there is neither a full-size picture nor a supported, non-empty thumbnail;
  // LoadLyDevice then skips the image.
  if (!best) throw ENoSupportedImageFormatException();
  AData = *best;
}

// ---- the parser ----------------------------------------------------------------------------------

TiTunesImagingDbParser::TiTunesImagingDbParser(std::unique_ptr<TBinaryStreamReader> AReader)
    : fReader(std::move(AReader)), fEpoch(platform::DateTime::kMacEpoch) {}

int64_t TiTunesImagingDbParser::Position() const { return fReader->Stream().GetPosition(); }

bool TiTunesImagingDbParser::AtEnd() const { return fReader->Eof(); }

void TiTunesImagingDbParser::Skip(int64_t ACount) {
  if (ACount <= 0) return;
  TStream& stream = fReader->Stream();
  const int64_t size = stream.GetSize();
  const int64_t position = stream.GetPosition();
  // The seek is clamped to the end of the stream, so a length past the end moves to the end
  // instead of failing; zero or negative counts do nothing.
  stream.Seek(ACount >= size - position ? size : position + ACount, TSeekOrigin::soBeginning);
}

void TiTunesImagingDbParser::SkipToEndOfHeader(int64_t AChunkStart, uint32_t AHeaderLength) {
  // Moves to chunk start plus header length; when more than the header was read already, Skip's
  // non-positive case leaves the position where it is.
  Skip(AChunkStart + static_cast<int64_t>(AHeaderLength) - Position());
}

TDateTime TiTunesImagingDbParser::MacDate(uint32_t ASeconds) const {
  // Seconds since the epoch become fractional days: 86400 seconds is the epoch plus 1.0.
  return fEpoch + static_cast<double>(ASeconds) / platform::DateTime::kSecondsPerDay;
}

namespace {
// Where a cut file ends; records are added only once whole, so the walk just stops.
class EPhotoDatabaseCut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
}  // namespace

void TiTunesImagingDbParser::RequireWhole(const char* AWhat, int64_t AMinimum, bool AWithTotal) {
  TStream& stream = fReader->Stream();
  const int64_t start = stream.GetPosition();
  const int64_t size = stream.GetSize();
  int64_t need = AMinimum;
  // The tag, header length and total length are peeked and the position restored, so the caller
  // still reads the chunk from its start.
  if (size - start >= 12) {
    fReader->ReadCardinal();
    const uint32_t headerLength = fReader->ReadCardinal();
    const uint32_t totalLength = fReader->ReadCardinal();
    stream.Seek(start, TSeekOrigin::soBeginning);
    // For a chunk at offset 100 in a 500-byte file with a total length of 480, need is 480 and 400
    // bytes remain, so it throws.
    need = std::max<int64_t>({need, headerLength, AWithTotal ? totalLength : 0});
  }
  // With fewer than 12 bytes left only AMinimum counts, and every caller passes at least 12, so
  // such a rest always throws.
  if (need > size - start)
    throw EPhotoDatabaseCut(FormatText(
        "The Photo Database file is truncated: %s of %lld bytes expected at offset %lld, the file has %lld bytes",
        AWhat, static_cast<long long>(need), static_cast<long long>(start), static_cast<long long>(size)));
}

void TiTunesImagingDbParser::Load(TiTunesImagingDb& AData) {
  try {
    // The file header: tag, header length, 12 skipped bytes, then the number of data sets at
    // offset 20.
    RequireWhole("the database header", 24, false);
    const int64_t start = Position();
    fReader->ReadCardinal();  // tag
    const uint32_t headerLength = fReader->ReadCardinal();
    Skip(12);
    const uint32_t dataSets = fReader->ReadCardinal();
    SkipToEndOfHeader(start, headerLength);
    for (uint32_t i = 0; i < dataSets; ++i) ReadDataSet(AData);
  } catch (const EPhotoDatabaseCut& e) {
    AData.AddWarning(
        FormatText("%s; the %zu images and %zu albums before that are loaded, the rest is left out", e.what(),
                   AData.Images().size(), AData.Albums().size()));
  }
}

TiTunesImagingDbParser::TObjectHeader TiTunesImagingDbParser::ReadObjectHeader() {
  const int64_t start = Position();
  fReader->ReadCardinal();
  const uint32_t headerLength = fReader->ReadCardinal();
  const uint32_t totalLength = fReader->ReadCardinal();
  TObjectHeader header;
  header.Type = fReader->ReadWord();
  Skip(1);
  header.Padding = fReader->ReadByte();
  // Body length is total minus header length; when the total is the smaller one it is negative,
  // and skipping that body does nothing.
  header.BodyLength = static_cast<int64_t>(totalLength) - headerLength;
  SkipToEndOfHeader(start, headerLength);
  return header;
}

uint32_t TiTunesImagingDbParser::ReadListHeader() {
  const int64_t start = Position();
  fReader->ReadCardinal();
  const uint32_t headerLength = fReader->ReadCardinal();
  // In a list header the third field is the number of entries, not a byte length.
  const uint32_t count = fReader->ReadCardinal();
  SkipToEndOfHeader(start, headerLength);
  return count;
}

void TiTunesImagingDbParser::ReadDataSet(TiTunesImagingDb& AData) {
  RequireWhole("a data set", 16, false);
  const int64_t start = Position();
  fReader->ReadCardinal();
  const uint32_t headerLength = fReader->ReadCardinal();
  const uint32_t totalLength = fReader->ReadCardinal();
  const uint32_t type = fReader->ReadCardinal();
  SkipToEndOfHeader(start, headerLength);
  // Type 1 holds the image list and type 2 the album list; any other data set is skipped whole by
  // its body length.
  if (type == 1)
    ReadImageList(AData);
  else if (type == 2)
    ReadAlbumList(AData);
  else
    Skip(static_cast<int64_t>(totalLength) - headerLength);
}

void TiTunesImagingDbParser::ReadImageList(TiTunesImagingDb& AData) {
  RequireWhole("the image list", 12, false);
  const uint32_t count = ReadListHeader();
  for (uint32_t i = 0; i < count; ++i) ReadImage(AData);
}

void TiTunesImagingDbParser::ReadImage(TiTunesImagingDb& AData) {
  // Checked against the image's total length, so a cut inside its data objects stops the walk
  // before the image is added.
  RequireWhole("an image", 48, true);
  const int64_t start = Position();
  auto image = std::make_unique<TiTunesImageData>();
  fReader->ReadCardinal();
  const uint32_t headerLength = fReader->ReadCardinal();
  Skip(4);
  const uint32_t dataObjects = fReader->ReadCardinal();
  image->Id = fReader->ReadCardinal();
  Skip(12);
  image->Rating = fReader->ReadCardinal();
  Skip(4);
  image->OriginalDate = MacDate(fReader->ReadCardinal());
  image->DigitizedDate = MacDate(fReader->ReadCardinal());
  image->OriginalSize = fReader->ReadCardinal();
  SkipToEndOfHeader(start, headerLength);
  // Stops early at the end of the stream, keeping the data objects read so far.
  for (uint32_t i = 0; i < dataObjects && !AtEnd(); ++i) image->DataObjects.push_back(ReadImageDataObject());
  AData.Images().push_back(std::move(image));
}

std::string TiTunesImagingDbParser::ReadTextBody(uint8_t APadding) {
  const uint32_t length = fReader->ReadCardinal();
  Skip(8);
  // A length, 8 skipped bytes, the text bytes, then the header's padding.
  std::string text = DecodeEightBitText(fReader->ReadString(length));
  Skip(APadding);
  return text;
}

std::string TiTunesImagingDbParser::ReadWideTextBody(uint8_t APadding) {
  const uint32_t length = fReader->ReadCardinal();
  Skip(8);
  std::string text = fReader->ReadStringWide(length, 2);
  Skip(APadding);
  return text;
}

TiTunesImageMhod TiTunesImagingDbParser::ReadImageDataObject() {
  const TObjectHeader header = ReadObjectHeader();
  TiTunesImageMhod mhod;
  mhod.MhodType = header.Type;
  // Types 1, 2, 5 and 6 are handled by number; any other type is read as wide text.
  switch (header.Type) {
    case kMhodText:
      mhod.IsStringData = true;
      mhod.StringValue = ReadTextBody(header.Padding);
      break;
    case kMhodThumbnail:
    case kMhodFullResolution:
      // The padding is skipped after the picture's own header and nested location object.
      ReadPicture(mhod.ImageSubData);
      Skip(header.Padding);
      break;
    case kMhodEmpty:
      Skip(header.BodyLength);
      break;
    default:
      mhod.IsStringData = true;
      mhod.StringValue = ReadWideTextBody(header.Padding);
      break;
  }
  return mhod;
}

void TiTunesImagingDbParser::ReadPicture(TiTunesImageSubData& AData) {
  const int64_t start = Position();
  fReader->ReadCardinal();
  const uint32_t headerLength = fReader->ReadCardinal();
  Skip(8);
  AData.CorrelationId = fReader->ReadCardinal();
  AData.iThumbOffset = fReader->ReadCardinal();
  AData.iThumbSize = fReader->ReadCardinal();
  AData.VerticalPadding = fReader->ReadWord();
  AData.HorizontalPadding = fReader->ReadWord();
  AData.ImageHeight = fReader->ReadWord();
  AData.ImageWidth = fReader->ReadWord();
  SkipToEndOfHeader(start, headerLength);

  // The file name below the picture. Only a text is taken here: a picture nested in a picture
  // would let a crafted file recurse without end, so its body is skipped instead.
  const TObjectHeader object = ReadObjectHeader();
  // A nested text of type 1 is 8-bit text, types 2, 5 and 6 are skipped by body length, and any
  // other type is read as wide text.
  if (object.Type == kMhodText)
    AData.DataString = ReadTextBody(object.Padding);
  else if (object.Type == kMhodThumbnail || object.Type == kMhodFullResolution || object.Type == kMhodEmpty)
    Skip(object.BodyLength);
  else
    AData.DataString = ReadWideTextBody(object.Padding);
}

void TiTunesImagingDbParser::ReadAlbumList(TiTunesImagingDb& AData) {
  RequireWhole("the album list", 12, false);
  const uint32_t count = ReadListHeader();
  for (uint32_t i = 0; i < count; ++i) ReadAlbum(AData);
}

void TiTunesImagingDbParser::ReadAlbum(TiTunesImagingDb& AData) {
  RequireWhole("an album", 20, true);
  const int64_t start = Position();
  auto album = std::make_unique<TiTunesImageAlbum>();
  fReader->ReadCardinal();
  const uint32_t headerLength = fReader->ReadCardinal();
  Skip(4);
  const uint32_t dataObjects = fReader->ReadCardinal();
  const uint32_t items = fReader->ReadCardinal();
  SkipToEndOfHeader(start, headerLength);
  for (uint32_t i = 0; i < dataObjects && !AtEnd(); ++i) {
    const TObjectHeader object = ReadObjectHeader();
    // The first text object names the album; later text objects are read and dropped, and all
    // other objects are skipped.
    if (object.Type == kMhodText) {
      std::string text = ReadTextBody(object.Padding);
      if (album->Name.empty()) album->Name = std::move(text);
    } else {
      Skip(object.BodyLength);
    }
  }
  // Each item chunk holds an image id at offset 16 after its tag, header length and 8 skipped
  // bytes; LoadLyDevice matches those ids against the images.
  for (uint32_t i = 0; i < items && !AtEnd(); ++i) {
    const int64_t itemStart = Position();
    fReader->ReadCardinal();
    const uint32_t itemHeaderLength = fReader->ReadCardinal();
    Skip(8);
    album->Items.push_back(fReader->ReadCardinal());
    SkipToEndOfHeader(itemStart, itemHeaderLength);
  }
  AData.Albums().push_back(std::move(album));
}

// ---- the loader ----------------------------------------------------------------------------------

TPhotoDatabaseLoader::TPhotoDatabaseLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
    : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

void TPhotoDatabaseLoader::Load(const std::string& ADatabaseFilename,
                                const std::shared_ptr<ILyProgress>& AProgress,
                                const TTranslatePhotoLocationEvent& AOnTranslateLocation) {
  // Checked before anything is read or downloaded.
  if (!AOnTranslateLocation) throw std::invalid_argument("AOnTranslateLocation cannot be nil");
  TLyProgressPlacebo placebo;
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  TiTunesImagingDb data;
  progress.SetProgressIndeterminate();
  progress.SetCurrentTask("Loading database");
  progress.SetCurrentItem("");
  LoadPhotoDatabase(ADatabaseFilename, progress, data, AOnTranslateLocation);
  LogUnknownImageFormats(data);
  LoadLyDevice(data, progress);
}

void TPhotoDatabaseLoader::TranslateLocations(TiTunesImagingDb& AData,
                                              const TTranslatePhotoLocationEvent& AOnTranslateLocation) {
  for (const auto& image : AData.Images())
    for (TiTunesImageMhod& mhod : image->DataObjects)
      if (!mhod.IsStringData && !mhod.ImageSubData.DataString.empty())
        mhod.ImageSubData.DataString = AOnTranslateLocation(mhod.ImageSubData.DataString);
}

namespace {
class TDeleteOnExit {
 public:
  explicit TDeleteOnExit(std::string AFilename) : fFilename(std::move(AFilename)) {}
  ~TDeleteOnExit() { DeleteFile(fFilename, 1, 0); }
  TDeleteOnExit(const TDeleteOnExit&) = delete;
  TDeleteOnExit& operator=(const TDeleteOnExit&) = delete;

 private:
  std::string fFilename;
};
}  // namespace

void TPhotoDatabaseLoader::LoadPhotoDatabase(const std::string& ADatabaseFilename, ILyProgress& AProgress,
                                             TiTunesImagingDb& AData,
                                             const TTranslatePhotoLocationEvent& AOnTranslateLocation) {
  // A missing database is no error: the data stays empty and no photos or albums are added.
  if (!fDevice->FileExists(ADatabaseFilename)) return;
  const std::string copy = platform::Temp::CreateTempFile("", "PhotoDatabase");
  // Deletes the local copy when this method returns or throws.
  TDeleteOnExit cleanup(copy);
  AProgress.SetCurrentTask("Downloading database files");
  fDevice->MountPath("");
  fDevice->DownloadFile(ADatabaseFilename, copy);
  AProgress.SetCurrentTask("Loading database");
  {
    // The parser reads many small fields: the copy is read once into memory.
    std::string bytes;
    {
      TFileStream file(copy, TFileMode::fmOpenRead);
      // The file's size sizes the buffer, and an empty file skips the read.
      bytes.resize(static_cast<std::size_t>(file.GetSize()));
      if (!bytes.empty()) file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    TiTunesImagingDbParser parser(
        std::make_unique<TBinaryStreamReader>(std::make_unique<TMemoryStream>(std::move(bytes))));
    parser.Load(AData);
  }
  // Warnings, such as that of a cut file, go to the debug log before the translation.
  for (const std::string& warning : AData.Warnings()) fDebugLog->WriteLine(warning);
  TranslateLocations(AData, AOnTranslateLocation);
}

void TPhotoDatabaseLoader::LogUnknownImageFormats(const TiTunesImagingDb& AData) {
  std::set<uint32_t> logged;
  for (const auto& image : AData.Images())
    for (const TiTunesImageMhod& mhod : image->DataObjects) {
      if (mhod.IsStringData || mhod.ImageSubData.IsSupported()) continue;
      const TiTunesImageSubData& sub = mhod.ImageSubData;
      // One line per correlation id, however many pictures share it.
      if (!logged.insert(sub.CorrelationId).second) continue;
      fDebugLog->WriteLine(
          FormatText("UNKNOWN IMAGE FORMAT: Id=%d, Height=%d, Width=%d, VertPad=%d, HorizPad=%d on device %s",
                     static_cast<int32_t>(sub.CorrelationId), sub.ImageHeight, sub.ImageWidth,
                     sub.VerticalPadding, sub.HorizontalPadding, fDevice->GetName().c_str()));
    }
}

void TPhotoDatabaseLoader::LoadLyDevice(const TiTunesImagingDb& AData, ILyProgress& AProgress) {
  TLyPhotoDatabase& photos = *fDevice->GetPhotoDatabase();
  AProgress.SetCurrentTask("Loading photos");
  // The loader's own index: the photo list may hold camera-roll photos, and a crafted file may
  // repeat an id.
  std::unordered_map<uint32_t, TLyPhoto*> byId;
  for (const auto& image : AData.Images()) {
    TiTunesImageSubData picture;
    try {
      image->GetLargestSizeData(picture);
    } catch (const ENoSupportedImageFormatException& e) {
      // One odd image does not hide all the others.
      fDebugLog->WriteLine(FormatText("Photo Database image %u skipped: %s", image->Id, e.what()));
      continue;
    }
    // The first image with an id wins; later images with that id are logged and skipped.
    if (byId.count(image->Id)) {
      fDebugLog->WriteLine(FormatText("Photo Database image %u skipped: its id is repeated", image->Id));
      continue;
    }
    // The photo has an empty name; its cacher keeps the chosen picture and fetches it later.
    auto photo = std::make_unique<TLyPhoto>(static_cast<int64_t>(image->Id), "",
                                            std::make_shared<TPhotoDatabaseCacher>(fDevice, picture));
    photo->SetNativeDatabaseId(static_cast<int64_t>(image->Id));
    byId.emplace(image->Id, photo.get());
    photos.Images().Add(std::move(photo));
  }

  AProgress.SetCurrentTask("Loading photo albums");
  for (const auto& album : AData.Albums()) {
    // Albums get new generated ids, since the file's albums carry none that are read here.
    auto made = std::make_unique<TLyPhotoAlbum>(TIdGenerator::NewId(), album->Name);
    for (uint32_t item : album->Items) {
      const auto found = byId.find(item);
      // Items naming a skipped or unknown image are logged and left out; the album itself is still
      // added.
      if (found == byId.end()) {
        fDebugLog->WriteLine(FormatText("Photo Database album \"%s\": no image with id %u, item skipped",
                                        album->Name.c_str(), item));
        continue;
      }
      made->AddItem(found->second);
    }
    photos.Albums().Add(std::move(made));
  }
}

// ---- location translations -----------------------------------------------------------------------

namespace {
std::string ColonsToSlashes(const std::string& ALocation) {
  std::string path = ALocation;
  for (char& c : path)
    if (c == ':') c = '/';
  // A leading slash is added only when missing: ":Thumbs:F1.ithmb" and "Thumbs:F1.ithmb" both
  // become "/Thumbs/F1.ithmb".
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}
}  // namespace

std::string TranslateiOSPhotoLocation(const std::string& ALocation) {
  if (ALocation.empty()) return {};
  // "Thumbs:F1.ithmb" becomes "/Photos/Thumbs/F1.ithmb".
  return "/Photos" + ColonsToSlashes(ALocation);
}

std::string TranslateDiskPhotoLocation(const std::string& AMountPoint, const std::string& ALocation) {
  if (ALocation.empty()) return {};
  std::string root = AMountPoint;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + "/Photos" + ColonsToSlashes(ALocation);
}
