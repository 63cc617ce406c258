/*
 * Copies tracks from a device into the chosen destination folders and keeps the progress, failure
 * and notice counts that another thread reads while the copy runs. Execute loads the options into
 * the file-type filters, builds the run's destination with every folder field as a root, and then
 * hands over to ExecuteInternal. TransferTrackItems filters each track and builds its name. It
 * settles any file already at that name through JudgeExistingTrack and SameBytesAsSource, and has
 * DownloadTrack write the track under a temporary name that the destination then puts in place.
 * ItemFailed and RunFailed log failures, count them under fProgressSync and keep a capped list of
 * reasons, which TransferOutcomeText turns into the closing message.
 */
#include "transfer/MediaTransfer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "foundation/IOUtils.h"
#include "foundation/LyProgress.h"
#include "foundation/PathUtils.h"
#include "foundation/Streams.h"
#include "model/LyDevice.h"
#include "model/LyMusicDatabase.h"
#include "model/MediaFileTagExtractorLock.h"
#include "platform/Abort.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"
#include "transfer/LyFilenameBuilder.h"

namespace fs = std::filesystem;

namespace {

// Whole paths this long or longer are refused by MakeFilenameUnique, both as given and for each
// numbered candidate.
constexpr size_t kMaxFilename = 259;
// Existing files of one name asked whether they hold a track: more than any folder holds, so a
// disk that answers "there" for every name still ends (the copy then finds no free name).
constexpr int kMaxExistingAsked = 100000;
// Buffer size for comparing and copying files: a buffer is this size, or the file's size when that
// is smaller, and never less than one byte.
constexpr int64_t kCopyChunk = 61440;

// Measures the text with a first vsnprintf on a copy of the arguments, because that call consumes
// the list. It then writes into a string of exactly that length, and the second call is given
// length plus one so the terminator fits.
std::string Format(const char* AFormat, va_list AArgs) {
  va_list copy;
  va_copy(copy, AArgs);
  const int length = std::vsnprintf(nullptr, 0, AFormat, copy);
  va_end(copy);
  // An empty result or a failing format yields an empty string.
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, AFormat, AArgs);
  return text;
}

// Uses lstat, so a symbolic link counts as existing even when its target does not.
bool Exists(const std::string& AName) {
  struct stat info;
  return lstat(AName.c_str(), &info) == 0;
}

// The platform's multiply-divide: rounded to the nearest, halves away from zero.
int32_t MulDiv(int32_t ANumber, int32_t ANumerator, int32_t ADenominator) {
  // A zero denominator yields -1 instead of dividing. Otherwise 2 of 3 items gives 2*100/3 =
  // 66.67, rounded to 67, and 1 of 3 gives 33.
  if (ADenominator == 0) return -1;
  return static_cast<int32_t>(std::llround(static_cast<double>(ANumber) * ANumerator / ADenominator));
}

// The copy clock is process-wide. Every task's CopyProgressRoutine shares it and
// gLastCopyProgress, so the once-a-second report is one throttle for all copies, not one per task.
std::mutex gCopyClockSync;
TTickSource gCopyClock;
std::atomic<uint32_t> gLastCopyProgress{0};

// A transfer's file before it gets its name. Its folder is made through the run's destination
// beforehand, never here: a folder made with all its parents would re-create the path of a disk
// that went away on the computer's own disk.
constexpr TReplaceMode kTransferTemporary{.CreateMode = 0644,
                                          .Permissions = TReplaceMode::kPermissionsAsCreated};

// Reads the replaceable clock under its lock and falls back to TransferTickCount when none is set.
uint32_t CopyClockNow() {
  std::lock_guard lock(gCopyClockSync);
  return gCopyClock ? gCopyClock() : TransferTickCount();
}

}  // namespace

// Milliseconds of the steady clock cut to 32 bits. The value wraps, and callers compare with
// unsigned now - last, which still gives the elapsed time across a wrap.
uint32_t TransferTickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Keeps the trailing slash: "/music/a.mp3" gives "/music/", and a name with no slash gives an
// empty folder.
std::string ExtractFilePath(const std::string& AFilename) {
  const size_t slash = AFilename.rfind('/');
  return slash == std::string::npos ? std::string() : AFilename.substr(0, slash + 1);
}

// The temporary file is made in the folder and let go of at once, so the caller owns it and must
// rename or remove it.
std::string CreateTemporaryBeside(const std::string& AFolder) {
  return TSiblingTempFile(AFolder, kTransferTemporary).Release();
}

// ---------------------------------------------------------------------------------------------
// File-type lists

void TFileTypeList::SetDelimitedText(const std::string& AText) {
  // Pieces are split on ';', given a leading dot, and kept sorted without case-insensitive
  // duplicates, which Contains needs for its binary search. For example, "MP3;*.flac;mp3;*" keeps
  // ".flac" and ".MP3" and sets fEveryFile, and "*" itself is never stored.
  Clear();
  // An empty text leaves the list empty.
  if (AText.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t end = AText.find(';', start);
    std::string piece = AText.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The options field offers "*" for every file; "mp3" and "*.mp3" are typed for ".mp3".
    const bool everyFile = piece == "*" || piece == "*.*";
    if (everyFile)
      fEveryFile = true;
    else if (piece.rfind("*.", 0) == 0)
      piece.erase(0, 1);
    else if (!piece.empty() && piece.front() != '.')
      piece.insert(0, ".");
    // The insert point is found case-insensitively, so an equal piece already stored sits exactly
    // there and is caught by the check below.
    auto at =
        std::lower_bound(fItems.begin(), fItems.end(), piece, [](const std::string& A, const std::string& B) {
          return platform::Text::CompareTextIgnoreCase(A, B) < 0;
        });
    // An empty piece, as from ";;" or a trailing ';', gets no dot and is stored as the empty
    // string.
    if (!everyFile && (at == fItems.end() || !platform::Text::SameTextIgnoreCase(*at, piece)))
      fItems.insert(at, std::move(piece));
    // The last piece is the one with no ';' after it.
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Binary search over the sorted list with a case-insensitive comparison, so ".MP3" matches a
// stored ".mp3".
bool TFileTypeList::Contains(const std::string& AExtension) const {
  auto at = std::lower_bound(fItems.begin(), fItems.end(), AExtension,
                             [](const std::string& A, const std::string& B) {
                               return platform::Text::CompareTextIgnoreCase(A, B) < 0;
                             });
  return at != fItems.end() && platform::Text::SameTextIgnoreCase(*at, AExtension);
}

// ---------------------------------------------------------------------------------------------
// The task

TCustomMediaTransfer::TCustomMediaTransfer(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                                           std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                           std::shared_ptr<IMediaFileTagExtractor> AMetaDataExtractor,
                                           const std::string& APathOverride)
    : fDevice(ADevice),
      fDebugLog(std::move(ADebugLog)),
      fOptionsPersist(std::move(AOptionsPersist)),
      fMediaFileTagExtractor(std::move(AMetaDataExtractor)),
      fPathOverride(APathOverride),
      fTickSource(TransferTickCount) {
  // Held while the task lives: a device unplugged during the copy is not freed under it.
  if (fDevice) fDevice->RetainDevice();
  // The seven media folders start from the platform's special folders. The other six path fields
  // are set only by OverridePaths.
  fPathMusic = GetMusicPath();
  fPathVideos = GetVideosPath();
  fPathPodcasts = GetPodcastsPath();
  fPathAudioBooks = GetAudioBooksPath();
  fPathRingtones = GetRingtonesPath();
  fPathPhotos = GetPicturesPath();
  fPathVoiceMemos = GetVoiceMemosPath();
  // A non-blank override replaces all thirteen folder fields with this one path, including the
  // ones just read.
  if (!platform::Text::IsBlank(APathOverride)) OverridePaths(APathOverride);
}

// Balances the RetainDevice of the constructor.
TCustomMediaTransfer::~TCustomMediaTransfer() {
  if (fDevice) fDevice->ReleaseDevice();
}

// The scopes are made in this order and all end when ExecuteInternal returns or throws. Cancelling
// device reads, the resolved local folders and the clean-up of empty new folders therefore cover
// the whole run.
void TCustomMediaTransfer::Execute() {
  // A device read that stops answering is given up as soon as the task is cancelled.
  TLyCancelScope cancelScope([this] { return fCancelled.load(); });
  // Options load before anything else, so the filters and the detailed-logging flag hold from the
  // first item.
  LoadOptions();
  // The device's local folders are resolved once for the whole task.
  TLyDevice::TLocalSourceScope localSources(fDevice);
  // Folders this run makes and leaves empty (cancelled, items failed) go again at its end.
  const TFoldersMadeScope foldersMade;
  // Each run knows only the names it wrote itself.
  fDestination = TCopyDestination(fDestinationFilesystem, [this](const std::string& ALine) {
    // Destination messages reach the debug log whatever the detailed-logging option says.
    if (fDebugLog) fDebugLog->WriteLine(ALine);
  });
  // The folders chosen for this run, as they are when it starts.
  for (const std::string* path : {&fPathMusic, &fPathVideos, &fPathPodcasts, &fPathPhotos, &fPathAudioBooks,
                                  &fPathRingtones, &fPathVoiceMemos, &fPathFiles, &fPathApplications,
                                  &fPathContacts, &fPathChats, &fPathVoicemails, &fPathNotes})
    fDestination.AddRoot(*path);
  // Roots are taken from all thirteen fields as the constructor or OverridePaths left them, and
  // only then does the transfer proper run.
  ExecuteInternal();
}

// Cancellation is checked first, so a cancelled run over an unplugged device or a lost destination
// ends as cancelled, not as a failure.
void TCustomMediaTransfer::CheckCancelled() {
  if (fCancelled.load()) platform::Abort();
  // A device that went away answers nothing more: each item left would only fail on its own.
  if (fDevice && fDevice->Disconnected()) throw std::runtime_error("The device was disconnected.");
  // Nor does a destination that went away, and nothing may be written where it was.
  fDestination.CheckRoots();
}

void TCustomMediaTransfer::LoadOptions() {
  // With no persistence object, fOptions stays as it is.
  if (fOptionsPersist) fOptionsPersist->Load(fOptions);
  try {
    fFileTypeFilter.SetDelimitedText(fOptions.fTransferFileTypeFilter);
    // Every file included is no filter at all. In the exclude filter "*" excludes nothing: it is
    // the field's way of saying "no filter" there too.
    if (fFileTypeFilter.EveryFile()) fFileTypeFilter.Clear();
  } catch (const std::exception&) {
    // A filter that cannot be parsed becomes no filter, and the run goes on.
    fFileTypeFilter.Clear();
    if (fDebugLog) fDebugLog->WriteLine("Invalid file type filter");
  }
  try {
    fFileTypeExcludeFilter.SetDelimitedText(fOptions.fTransferFileTypeExcludeFilter);
  } catch (const std::exception&) {
    fFileTypeExcludeFilter.Clear();
    if (fDebugLog) fDebugLog->WriteLine("Invalid file type exclude filter");
  }
}

// An extension passes when the include list is empty or contains it, and the exclude list does not
// contain it. For example, include ".mp3;.flac" with exclude ".flac" passes "a.mp3" and fails both
// "a.flac" and "a.ogg".
bool TCustomMediaTransfer::FileTypePassesFilter(const std::string& APath) const {
  // fDevice is dereferenced here, so it must be set.
  const std::string extension = fDevice->ExtractFileExt(APath);
  if (!fFileTypeFilter.Empty() && !fFileTypeFilter.Contains(extension)) return false;
  if (!fFileTypeExcludeFilter.Empty()) return !fFileTypeExcludeFilter.Contains(extension);
  return true;
}

// Maps each transferable media type to its folder field and returns it with a trailing delimiter.
// Any other type, or a type whose folder is empty, throws a runtime_error, and TransferTrackItems
// calls this outside any try.
std::string TCustomMediaTransfer::GetPathForMediaType(TMediaType AMediaType) const {
  const std::string* path = nullptr;
  switch (AMediaType) {
    case mtMusic:
      path = &fPathMusic;
      break;
    case mtAudiobook:
      path = &fPathAudioBooks;
      break;
    case mtRingtone:
      path = &fPathRingtones;
      break;
    case mtMovie:
      path = &fPathVideos;
      break;
    case mtPodcast:
      path = &fPathPodcasts;
      break;
    case mtVoiceMemo:
      path = &fPathVoiceMemos;
      break;
    case mtPhoto:
      path = &fPathPhotos;
      break;
    case mtContact:
      path = &fPathContacts;
      break;
    case mtChat:
      path = &fPathChats;
      break;
    case mtVoicemail:
      path = &fPathVoicemails;
      break;
    case mtNote:
      path = &fPathNotes;
      break;
    default:
      throw std::runtime_error("MediaType cannot be transferred.");
  }
  if (path->empty())
    throw std::runtime_error("Path not set for MediaType " + std::to_string(static_cast<int>(AMediaType)));
  return platform::Folders::IncludeTrailingPathDelimiter(*path);
}

// Sets every folder field to the same path, including the six the constructor leaves alone.
void TCustomMediaTransfer::OverridePaths(const std::string& APath) {
  for (std::string* field : {&fPathMusic, &fPathVideos, &fPathPodcasts, &fPathPhotos, &fPathAudioBooks,
                             &fPathRingtones, &fPathVoiceMemos, &fPathFiles, &fPathApplications,
                             &fPathContacts, &fPathChats, &fPathVoicemails, &fPathNotes})
    *field = APath;
}

// Returns the name unchanged when nothing is there. Otherwise it numbers the name before its
// extension, counting up from 2: if "/m/a.mp3" is taken it tries "/m/a(2).mp3", then
// "/m/a(3).mp3".
std::string TCustomMediaTransfer::MakeFilenameUnique(const std::string& AFilename) const {
  if (AFilename.size() >= kMaxFilename) throw std::runtime_error("The filename is too long");
  if (!Exists(AFilename)) return AFilename;
  const std::string folder = ExtractFilePath(AFilename);
  const std::string name = AFilename.substr(folder.size());
  const std::string extension(ExtractPathExt(name));
  // base is the name without the extension ExtractPathExt finds, so the number goes between the
  // two.
  const std::string base = name.substr(0, name.size() - extension.size());
  for (int n = 2;; ++n) {
    const std::string candidate = folder + base + "(" + std::to_string(n) + ")" + extension;
    if (candidate.size() >= kMaxFilename) throw std::runtime_error("The filename is too long");
    if (!Exists(candidate)) return candidate;
  }
}

// Same means the file holds this track and is kept. SameWorse means it holds this track at lower
// quality and is replaced. Other means it is another recording, and the caller tries the next
// name.
TCustomMediaTransfer::TExistingTrack TCustomMediaTransfer::JudgeExistingTrack(const TLyTrack& ATrack,
                                                                              const std::string& AFile) {
  // Tags that load but do not match also fall through to the byte comparison at the end; only a
  // tag match returns early.
  if (fMediaFileTagExtractor) {
    // One load-and-read sequence: no other thread's load may come in between.
    auto lock = LockMediaFileTagExtractor(*fMediaFileTagExtractor);
    IMediaFileTagExtractor& tags = *fMediaFileTagExtractor;
    if (tags.LoadMediaFile(AFile)) {
      const auto same = [](const std::string& AFileText, const std::string& ATrackText) {
        return platform::Text::Trim(AFileText) == platform::Text::Trim(ATrackText);
      };
      const int32_t disc = tags.GetDiscNumber();
      const int64_t length = tags.GetDurationInMs();
      // The file is this track when title, artist and album match after trimming and the track
      // numbers are equal. The disc numbers must also be equal unless either is zero or less, and
      // the durations may differ by at most 2000 ms.
      const bool thisTrack =
          same(tags.GetTitle(), ATrack.Name()) &&
          same(tags.GetArtist(), ATrack.Artist() ? ATrack.Artist()->Name() : std::string()) &&
          same(tags.GetAlbum(), ATrack.Album() ? ATrack.Album()->Name() : std::string()) &&
          tags.GetTrackNumber() == ATrack.DiscTrackNumber() &&
          (disc <= 0 || ATrack.AlbumDiscNumber() <= 0 || disc == ATrack.AlbumDiscNumber()) &&
          std::llabs(length - int64_t{ATrack.DurationInMs()}) <= 2000;
      // Bit rate decides first: an existing 128 against the track's 256 gives SameWorse, and 320
      // against 256 gives Same. Equal bit rates fall to duration, where a shorter file (cut to 32
      // bits for the test) is SameWorse.
      if (thisTrack) {
        const int32_t existingBitRate = tags.GetBitRate();
        if (existingBitRate != ATrack.BitRate())
          return existingBitRate < ATrack.BitRate() ? TExistingTrack::SameWorse : TExistingTrack::Same;
        return static_cast<int32_t>(length) < ATrack.DurationInMs() ? TExistingTrack::SameWorse
                                                                    : TExistingTrack::Same;
      }
    }
  }
  // Tags that do not say so (none, placeholders of the device's database, a file they cannot be
  // read from): only the track's own bytes prove it.
  return SameBytesAsSource(ATrack.SourceFilename(), AFile) ? TExistingTrack::Same : TExistingTrack::Other;
}

// Proves sameness only by a full read. The target must be a regular file of exactly the source's
// size, and every chunk must match. Two empty files count as the same, since the loop never runs.
bool TCustomMediaTransfer::SameBytesAsSource(const std::string& ASource, const std::string& AFile) {
  try {
    struct stat info {};
    if (::stat(AFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // A source the device maps to a local file is read from disk; any other is read through the
    // device's own stream.
    const std::string local = fDevice->LocalFilePath(ASource);
    std::unique_ptr<TStream> source = local.empty()
                                          ? fDevice->CreateReadOnlyFileStream(ASource)
                                          : std::make_unique<TFileStream>(local, TFileMode::fmOpenRead);
    // No stream means sameness is not proven.
    if (!source) return false;
    const int64_t size = source->GetSize();
    if (size != static_cast<int64_t>(info.st_size)) return false;
    TFileStream existing(AFile, TFileMode::fmOpenRead);
    // The buffer is at least one byte even for an empty source, and at most kCopyChunk.
    std::vector<char> ours(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), kCopyChunk)));
    std::vector<char> theirs(ours.size());
    for (int64_t compared = 0; compared < size;) {
      // A cancelled task stops comparing and reports the file as not proven.
      if (GetTaskCancelled()) return false;
      const int64_t chunk = std::min<int64_t>(static_cast<int64_t>(ours.size()), size - compared);
      source->ReadBuffer(ours.data(), chunk);
      existing.ReadBuffer(theirs.data(), chunk);
      if (!std::equal(ours.begin(), ours.begin() + chunk, theirs.begin())) return false;
      compared += chunk;
    }
    return true;
  } catch (const std::exception& E) {
    // Not proven the same: the file stays, and the track's own copy says what the device answers.
    LogFailure(E);
    return false;
  }
}

// Takes effect at the next Execute, where it is handed to that run's TCopyDestination.
void TCustomMediaTransfer::SetDestinationFilesystem(std::shared_ptr<ICopyDestinationFilesystem> AFilesystem) {
  fDestinationFilesystem = std::move(AFilesystem);
}

// Returns true only when the file was put in place. Each call counts one item handled, whether
// written, cancelled or failed, unless ItemFailed rethrows and ends the run.
bool TCustomMediaTransfer::DownloadTrack(TTrackMetaData& ATrack, const TLyBuiltFilename& AName, int AFirst,
                                         bool AReplace) {
  bool written = false;
  const TLyTrack& track = *ATrack.TrackData;
  try {
    const std::string& source = track.SourceFilename();
    WriteLineFmt("\"%s\" --> \"%s\"", source.c_str(), ATrack.TargetFilename.c_str());
    const TLyBuiltFilename& name = AName;
    // Written under a temporary name and put in place once complete; the final name is taken
    // only then, and never over a file this copy wrote.
    TSiblingTempFile temp(name.Folder(), kTransferTemporary);
    // Release hands the temporary file to this code. TRemove unlinks it on every way out, unless
    // its name is cleared once the file is in place.
    const std::string part = temp.Name();
    temp.Release();
    struct TRemove {
      std::string Name;
      ~TRemove() {
        if (!Name.empty()) ::unlink(Name.c_str());
      }
    } remove{part};
    // The adapter reports per-item percent through this task's setters, timed by the task's tick
    // source.
    auto adapter = std::make_shared<TDeviceFileDownloadProgressAdapter>(*this, fTickSource);
    fDevice->DownloadFile(source, part, adapter);
    // A cancelled download returns normally; its file goes.
    if (!GetTaskCancelled()) {
      // A worse copy of the same track is replaced at its own name. Otherwise the destination
      // claims a free name starting at AFirst, and the target becomes the name actually claimed.
      if (AReplace)
        fDestination.Replace(part, ATrack.TargetFilename);
      else
        ATrack.TargetFilename = fDestination.Claim(name, part, AFirst);
      // Cleared only after Replace or Claim returned, so a throw from either still removes the
      // temporary file.
      remove.Name.clear();
      IncTotalTracksTransferred();
      written = true;
    }
  } catch (const std::exception& E) {
    // The target is passed so that a reason naming the temporary file is reworded to name the
    // target instead.
    ItemFailed(track.Name().empty() ? track.SourceFilename() : track.Name(), E, ATrack.TargetFilename);
  }
  IncTotalItemsTransferred();
  return written;
}

void TCustomMediaTransfer::TransferTrackItems(const TMetaDataList<TTrackMetaData>& ATracks) {
  // A track listed twice (twice in a playlist) is one recording: copied once.
  std::unordered_map<const TLyTrack*, std::string> done;
  for (const auto& item : ATracks) {
    // Checked before each item, so a cancel, an unplug or a lost destination ends the loop by
    // throwing.
    CheckCancelled();
    // Items of unchosen media types, and items without a track, are passed over without being
    // counted at all.
    if (!fMediaTypes.Contains(item->MediaType)) continue;
    TLyTrack* track = item->TrackData;
    if (!track) continue;
    // Filtered items are counted as filtered, not as handled.
    if (!FileTypePassesFilter(track->SourceFilename())) {
      ItemFiltered();
      WriteLineFmt("\"%s\" passed over by the file type filter", track->SourceFilename().c_str());
      continue;
    }
    // A repeat of a track already copied or kept takes that file's name and counts as skipped and
    // handled.
    if (const auto copied = done.find(track); copied != done.end()) {
      item->TargetFilename = copied->second;
      ItemSkipped();
      IncTotalItemsTransferred();
      continue;
    }
    TLyTrackFilenameBuilderParams params;
    params.Artist = track->Artist() ? track->Artist()->Name() : std::string();
    params.Album = track->Album() ? track->Album()->Name() : std::string();
    params.Title = track->Name();
    params.FileExtension = fDevice->ExtractFileExt(track->SourceFilename());
    // GetPathForMediaType may throw here, outside any try, which ends the loop.
    TLyBuiltFilename name = TLyFilenameBuilder::Build(GetPathForMediaType(item->MediaType), params);
    SetCurrentTask("Downloading track");
    // Shown under its first candidate name until the final one is known.
    SetCurrentItemName(name.Candidate(0));
    // The folder first, as the destination lets it be named: what is already in it decides.
    try {
      // The destination may return the folder under another name, and the built name is moved into
      // it. A folder that cannot be made fails only this item, through ItemFailed.
      name = name.InFolder(fDestination.MakeFolder(name.Folder()));
    } catch (const std::exception& E) {
      ItemFailed(track->Name().empty() ? track->SourceFilename() : track->Name(), E);
      IncTotalItemsTransferred();
      continue;
    }
    fDestination.Visit(name.Folder());
    // A name this copy wrote belongs to another track. A file that was there before is this
    // track's only when it is proven to be: then it is kept, or replaced when it is worse. Any
    // other file keeps its name, and the next number is asked the same, until a name holds this
    // track or is free.
    int number = fDestination.FirstUntaken(name);
    TExistingTrack existing = TExistingTrack::Other;
    // For example, candidate 0 exists and holds another song, so FirstUntaken gives the next
    // number this run has not taken, and that candidate is asked in turn. The first free name ends
    // the loop with existing still Other.
    for (int asked = 0; asked < kMaxExistingAsked; ++asked) {
      item->TargetFilename = name.Candidate(number);
      if (!fDestination.Exists(item->TargetFilename)) break;
      existing = JudgeExistingTrack(*track, item->TargetFilename);
      if (existing != TExistingTrack::Other) break;
      WriteLineFmt("\"%s\" holds another recording", item->TargetFilename.c_str());
      number = fDestination.FirstUntaken(name, number + 1);
    }
    const bool replace = existing == TExistingTrack::SameWorse;
    SetCurrentItemName(item->TargetFilename);
    // A good existing copy is taken into the run's names, so no later track claims it, and is
    // counted as skipped.
    if (existing == TExistingTrack::Same) {
      done.emplace(track, item->TargetFilename);
      fDestination.Take(item->TargetFilename);
      ItemSkipped();
      IncTotalItemsTransferred();
      WriteLineFmt("\"%s\" already exists", item->TargetFilename.c_str());
      continue;
    }
    // number is where Claim starts when the file is written under a new name.
    const bool written = DownloadTrack(*item, name, number, replace);
    if (written) done.emplace(track, item->TargetFilename);
    if (written && replace)
      WriteLineFmt("Deleted lesser quality existing file: \"%s\"", item->TargetFilename.c_str());
  }
  // The filtered count covers the whole task so far, not only this list.
  if (const int64_t filtered = GetTotalItemsFiltered(); filtered > 0 && fDebugLog)
    fDebugLog->WriteLine("Transfer: " + std::to_string(filtered) +
                         " track(s) passed over by the file type filter");
}

// Progress state

std::string TCustomMediaTransfer::GetCurrentItemName() const {
  // Getters take the shared lock, so other threads can read while the transfer thread writes under
  // the exclusive lock.
  std::shared_lock lock(fProgressSync);
  return fCurrentItemName;
}
std::string TCustomMediaTransfer::GetCurrentTask() const {
  std::shared_lock lock(fProgressSync);
  return fCurrentTask;
}
int32_t TCustomMediaTransfer::GetItemProgressPercent() const {
  std::shared_lock lock(fProgressSync);
  return fItemProgressPercent;
}
int32_t TCustomMediaTransfer::GetTotalProgressPercent() const {
  std::shared_lock lock(fProgressSync);
  // No items to transfer reads as 0%; otherwise 1 of 3 handled gives 33%.
  if (fTotalItemsToTransfer <= 0) return 0;
  return MulDiv(static_cast<int32_t>(fTotalItemsTransferred), 100,
                static_cast<int32_t>(fTotalItemsToTransfer));
}
int64_t TCustomMediaTransfer::GetTotalTracksTransferred() const {
  std::shared_lock lock(fProgressSync);
  return fTotalTracksTransferred;
}
int64_t TCustomMediaTransfer::GetTotalImagesTransferred() const {
  std::shared_lock lock(fProgressSync);
  return fTotalImagesTransferred;
}
int64_t TCustomMediaTransfer::GetTotalFilesTransferred() const {
  std::shared_lock lock(fProgressSync);
  return fTotalFilesTransferred;
}
int64_t TCustomMediaTransfer::GetTotalItemsTransferred() const {
  std::shared_lock lock(fProgressSync);
  return fTotalItemsTransferred;
}
int64_t TCustomMediaTransfer::GetTotalItemsToTransfer() const {
  std::shared_lock lock(fProgressSync);
  return fTotalItemsToTransfer;
}
int64_t TCustomMediaTransfer::GetTotalItemsFailed() const {
  std::shared_lock lock(fProgressSync);
  return fTotalItemsFailed;
}
int64_t TCustomMediaTransfer::GetTotalItemsSkipped() const {
  std::shared_lock lock(fProgressSync);
  return fTotalItemsSkipped;
}
int64_t TCustomMediaTransfer::GetTotalItemsFiltered() const {
  std::shared_lock lock(fProgressSync);
  return fTotalItemsFiltered;
}
std::vector<std::string> TCustomMediaTransfer::GetFailureReasons() const {
  std::shared_lock lock(fProgressSync);
  return fFailureReasons;
}

int64_t TCustomMediaTransfer::GetTotalItemsFailedWithReason() const {
  std::shared_lock lock(fProgressSync);
  return fTotalItemsFailedWithReason;
}

std::vector<std::string> TCustomMediaTransfer::GetNotices() const {
  std::shared_lock lock(fProgressSync);
  return fNotices;
}
// Asks the device directly, without the progress lock.
bool TCustomMediaTransfer::GetDeviceDisconnected() const { return fDevice && fDevice->Disconnected(); }
std::vector<std::string> TCustomMediaTransfer::GetFailedItems() const {
  std::shared_lock lock(fProgressSync);
  return fFailedItems;
}
void TCustomMediaTransfer::SetItemProgressPercent(int32_t AValue) {
  std::unique_lock lock(fProgressSync);
  fItemProgressPercent = AValue;
}
void TCustomMediaTransfer::SetCurrentTask(const std::string& AText) {
  std::unique_lock lock(fProgressSync);
  fCurrentTask = AText;
}
void TCustomMediaTransfer::SetCurrentItemName(const std::string& AText) {
  std::unique_lock lock(fProgressSync);
  fCurrentItemName = AText;
}
void TCustomMediaTransfer::SetTotalItemsToTransfer(int64_t AValue) {
  std::unique_lock lock(fProgressSync);
  fTotalItemsToTransfer = AValue;
}
void TCustomMediaTransfer::SetTotalItemsTransferred(int64_t AValue) {
  std::unique_lock lock(fProgressSync);
  fTotalItemsTransferred = AValue;
}
void TCustomMediaTransfer::IncTotalItemsToTransfer(int64_t AValue) {
  std::unique_lock lock(fProgressSync);
  fTotalItemsToTransfer += AValue;
}
void TCustomMediaTransfer::IncTotalItemsTransferred() {
  std::unique_lock lock(fProgressSync);
  ++fTotalItemsTransferred;
}
void TCustomMediaTransfer::IncTotalTracksTransferred() {
  std::unique_lock lock(fProgressSync);
  ++fTotalTracksTransferred;
}
void TCustomMediaTransfer::IncTotalImagesTransferred() {
  std::unique_lock lock(fProgressSync);
  ++fTotalImagesTransferred;
}
void TCustomMediaTransfer::IncTotalFilesTransferred() {
  std::unique_lock lock(fProgressSync);
  ++fTotalFilesTransferred;
}

// Writes only when detailed transfer logging is on.
void TCustomMediaTransfer::WriteLine(const std::string& AText) {
  if (fOptions.fDetailedTransferLogging && fDebugLog) fDebugLog->WriteLine(AText);
}

void TCustomMediaTransfer::WriteLineFmt(const char* AFormat, ...) {
  // Checked before formatting, so no text is built for a line that would be dropped.
  if (!fOptions.fDetailedTransferLogging || !fDebugLog) return;
  va_list args;
  va_start(args, AFormat);
  const std::string text = Format(AFormat, args);
  va_end(args);
  fDebugLog->WriteLine(text);
}

// Written whatever the detailed-logging option says.
void TCustomMediaTransfer::WriteException(const std::exception& E) {
  if (fDebugLog) fDebugLog->WriteException(E, true, true);
}

// Runtime errors, the expected kind, get one line; any other exception is written in full.
void TCustomMediaTransfer::LogFailure(const std::exception& E) {
  if (!fDebugLog) return;
  if (IsExpectedTransferFailure(E))
    fDebugLog->WriteLine(std::string("Transfer: ") + E.what());
  else
    fDebugLog->WriteException(E, true, true);
}

void TCustomMediaTransfer::ItemFailed(const std::string& AItem, const std::exception& E,
                                      const std::string& ATarget) {
  // The steps run in order, and several end the call early. A cancel is silent. A lost destination
  // rethrows and ends the run. Each rewording calls back in with a new runtime_error and no
  // target, so it happens only once.
  if (dynamic_cast<const platform::EAbort*>(&E) || GetTaskCancelled()) return;
  // A destination that went away fails this item and every one after it, for that one reason:
  // the run ends here.
  if (const auto* gone = dynamic_cast<const EDestinationGone*>(&E)) throw EDestinationGone(*gone);
  // The roots are checked here as well, so a destination that went away is caught at the first
  // failure, whatever its reason.
  fDestination.CheckRoots();
  // A read that ended short without an unplug: the device stopped answering mid-file.
  if (dynamic_cast<const EReadError*>(&E) && !GetDeviceDisconnected())
    return ItemFailed(AItem, std::runtime_error("The device stopped answering while the file was read."));
  // The user knows the file by its own name, not by the hidden one it is written under.
  if (!ATarget.empty())
    if (std::string reason = ReasonNamingTarget(E.what(), ATarget); reason != E.what())
      return ItemFailed(AItem, std::runtime_error(reason));
  // With a log, an expected failure gets one line naming the item; anything else is left to
  // LogFailure.
  if (fDebugLog && IsExpectedTransferFailure(E))
    fDebugLog->WriteLine("Transfer: " + AItem + ": " + E.what());
  else
    LogFailure(E);
  // Every failure is counted, but only the first kKeptFailureReasons keep a reason and an item
  // name. fTotalItemsFailedWithReason records how many did, so the outcome text can say when the
  // list is partial.
  std::unique_lock lock(fProgressSync);
  ++fTotalItemsFailed;
  if (fFailureReasons.size() < kKeptFailureReasons) {
    fFailureReasons.push_back(AItem + ": " + E.what());
    fFailedItems.push_back(AItem);
    ++fTotalItemsFailedWithReason;
  }
}

// Counts everything left as failed and handled. With 10 to transfer and 4 handled, 6 more fail and
// handled becomes 10; with nothing left, 1 failure is still added.
void TCustomMediaTransfer::RunFailed(const std::exception& E) {
  if (dynamic_cast<const platform::EAbort*>(&E) || GetTaskCancelled()) return;
  LogFailure(E);
  std::unique_lock lock(fProgressSync);
  // The items not reached count as handled and failed, so that what was copied stays counted.
  const int64_t rest = fTotalItemsToTransfer - fTotalItemsTransferred;
  fTotalItemsFailed += std::max<int64_t>(1, rest);
  if (rest > 0) fTotalItemsTransferred += rest;
  // The reason carries no item name, and no failed item is listed for it.
  if (fFailureReasons.size() < kKeptFailureReasons) {
    fFailureReasons.push_back(E.what());
    fTotalItemsFailedWithReason += std::max<int64_t>(1, rest);
  }
}

// Logged whenever a log exists, unlike WriteLine. Notices share the cap of kKeptFailureReasons.
void TCustomMediaTransfer::ItemNoticed(const std::string& AItem, const std::string& ANotice) {
  if (GetTaskCancelled()) return;
  if (fDebugLog) fDebugLog->WriteLine("Transfer: " + AItem + ": " + ANotice);
  std::unique_lock lock(fProgressSync);
  if (fNotices.size() < kKeptFailureReasons) fNotices.push_back(AItem + ": " + ANotice);
}

void TCustomMediaTransfer::ItemSkipped() {
  std::unique_lock lock(fProgressSync);
  ++fTotalItemsSkipped;
}

void TCustomMediaTransfer::ItemFiltered() {
  std::unique_lock lock(fProgressSync);
  ++fTotalItemsFiltered;
}

// For example, target "/m/A/x.mp3" and reason "cannot rename /m/A/.lyab12cd34ef56.part" gives
// "cannot rename /m/A/x.mp3". When the folder does not stand just before the temporary name, only
// that name is replaced, by "x.mp3".
std::string ReasonNamingTarget(const std::string& AReason, const std::string& ATarget) {
  // ".ly" + 12 of [a-z0-9] + ".part", as TSiblingTempFile names its files, in the target's folder.
  static constexpr std::size_t kLength = 3 + 12 + 5;
  const std::string folder = ExtractFilePath(ATarget);
  std::string reason = AReason;
  for (std::size_t at = reason.find(".ly"); at != std::string::npos; at = reason.find(".ly", at + 1)) {
    // Too short to hold a whole temporary name, or no ".part" after the 12 characters, means it is
    // not one of these files.
    if (reason.size() < at + kLength || reason.compare(at + 15, 5, ".part") != 0) continue;
    bool ours = true;
    for (std::size_t i = at + 3; i < at + 15; ++i)
      ours = ours && ((reason[i] >= 'a' && reason[i] <= 'z') || (reason[i] >= '0' && reason[i] <= '9'));
    if (!ours) continue;
    // When the target's folder stands just before it, the whole path is replaced by the target
    // path.
    const bool whole = at >= folder.size() && reason.compare(at - folder.size(), folder.size(), folder) == 0;
    const std::size_t start = whole ? at - folder.size() : at;
    const std::string name = whole ? ATarget : ATarget.substr(folder.size());
    reason.replace(start, at + kLength - start, name);
    // The search resumes right after the inserted name, so replaced text is not looked at again.
    at = start + name.size() - 1;
  }
  return reason;
}

// The ECANCELED system_error from CopyFileToTemporary is a runtime_error too, so it counts as
// expected.
bool IsExpectedTransferFailure(const std::exception& E) {
  // Files, disks, devices and missing services fail as runtime errors (system errors, stream
  // errors, unsafe device paths, "not installed"); logic errors and the like are faults of ours.
  return dynamic_cast<const std::runtime_error*>(&E) != nullptr;
}

// Returns empty when nothing is worth reporting or the task was cancelled. Copied is handled minus
// failed minus skipped, floored at 0. For example, 10 handled, 2 failed and 3 skipped gives "The
// transfer did not complete: 5 items were copied, 2 items were not, 3 items were already there."
std::string TransferOutcomeText(const IMediaTransferAsyncTask& ATask, const std::string& ALogFilename) {
  const int64_t failed = ATask.GetTotalItemsFailed();
  const std::vector<std::string> notices = ATask.GetNotices();
  const int64_t filtered = ATask.GetTotalItemsFiltered();
  if ((failed <= 0 && notices.empty() && filtered <= 0) || ATask.GetTaskCancelled()) return {};
  const int64_t skipped = ATask.GetTotalItemsSkipped();
  const int64_t copied =
      std::max<int64_t>(0, ATask.GetTotalItemsTransferred() - std::max<int64_t>(failed, 0) - skipped);
  const auto items = [](int64_t ACount) {
    return std::to_string(ACount) + (ACount == 1 ? " item" : " items");
  };
  // Every error after an unplug is the unplug: said once, then the items are named without it.
  const bool disconnected = failed > 0 && ATask.GetDeviceDisconnected();
  std::string text = failed > 0 ? "The transfer did not complete: " : "The transfer completed: ";
  if (disconnected) text += "the device was disconnected. ";
  text += items(copied) + (copied == 1 ? " was" : " were") + " copied";
  if (failed > 0) text += ", " + items(failed) + (failed == 1 ? " was" : " were") + " not";
  if (skipped > 0) text += ", " + items(skipped) + (skipped == 1 ? " was" : " were") + " already there";
  if (filtered > 0)
    text +=
        ", " + items(filtered) + (filtered == 1 ? " was" : " were") + " passed over by the file type filter";
  text += ".";
  // After an unplug only item names are listed, since the reasons would all repeat the unplug.
  const std::vector<std::string> reasons = disconnected ? ATask.GetFailedItems() : ATask.GetFailureReasons();
  if (!reasons.empty()) {
    text += "\n\n";
    // A list shorter than the failures is introduced as partial: "Among those not copied:" or "The
    // first reasons:".
    if (disconnected)
      text += reasons.size() < static_cast<std::size_t>(failed) ? "Among those not copied:" : "Not copied:";
    else
      text += ATask.GetTotalItemsFailedWithReason() < failed ? "The first reasons:" : "Reasons:";
    for (const std::string& reason : reasons) text += "\n- " + reason;
  }
  if (!notices.empty()) {
    text += "\n\nCopied, but:";
    for (const std::string& notice : notices) text += "\n- " + notice;
  }
  if (!ALogFilename.empty()) text += "\n\nThe log has the details: " + ALogFilename;
  return text;
}

// ---------------------------------------------------------------------------------------------
// Progress of downloads and copies

TDeviceFileDownloadProgressAdapter::TDeviceFileDownloadProgressAdapter(IMediaTransferAsyncTask& ATransferTask,
                                                                       TTickSource ATickSource)
    : fTransferTask(ATransferTask),
      fTickSource(ATickSource ? std::move(ATickSource) : TTickSource(TransferTickCount)) {}

// Starts a new item: position and shown percent go back to 0.
void TDeviceFileDownloadProgressAdapter::SetProgressDeterminate(int32_t AMax) {
  fItemMax = AMax;
  fItemPos = 0;
  fTransferTask.SetItemProgressPercent(0);
}

// Counts one step each call but reports at most once a second by its tick source. For example, 50
// of 200 steps shows 25%, and a max of 0 or less divides by 1.
void TDeviceFileDownloadProgressAdapter::StepProgress() {
  ++fItemPos;
  const uint32_t now = fTickSource();
  if (now - fLastUpdate < 1000) return;
  fLastUpdate = now;
  // The last chunk may be a partial one beyond the announced steps.
  fTransferTask.SetItemProgressPercent(std::min(100, MulDiv(fItemPos, 100, std::max(fItemMax, 1))));
}

// Calls inside the shared one-second throttle return continue without checking for a cancel, so a
// cancel is seen on the next call that passes. For example, 30000 of 120000 bytes reports 25%, and
// a zero-size file reports 100%.
TCopyProgressResult CopyProgressRoutine(int64_t ATotalFileSize, int64_t ATotalBytesTransferred,
                                        IMediaTransferAsyncTask& ATask) {
  const uint32_t now = CopyClockNow();
  if (now - gLastCopyProgress.load() < 1000) return PROGRESS_CONTINUE;
  gLastCopyProgress.store(now);
  const int64_t percent = ATotalFileSize > 0 ? ATotalBytesTransferred * 100 / ATotalFileSize : 100;
  ATask.SetItemProgressPercent(static_cast<int32_t>(percent));
  return ATask.GetTaskCancelled() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// Replaces the clock for all copies, with an empty source restoring TransferTickCount, and clears
// the last report time.
void SetCopyProgressTickSource(TTickSource ASource) {
  std::lock_guard lock(gCopyClockSync);
  gCopyClock = std::move(ASource);
  gLastCopyProgress.store(0);
}

// Copies the source into a new temporary file in the target folder and returns its name for the
// caller to put in place.
std::string CopyFileToTemporary(const std::string& ASource, const std::string& ATargetFolder,
                                IMediaTransferAsyncTask& ATask) {
  TFileStream source(ASource, TFileMode::fmOpenRead);
  TSiblingTempFile temp(ATargetFolder, kTransferTemporary);
  const int64_t total = source.GetSize();
  {
    // The stream takes the temporary file's handle, and the block closes it before Release hands
    // the file over.
    TOpenFileStream target(temp.Name(), temp.TakeHandle());
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(total, 1), kCopyChunk)));
    int64_t copied = 0;
    // Asked once before any byte is written, so an already cancelled task writes nothing. A cancel
    // throws a system_error with ECANCELED naming the source, before Release, so the temporary
    // object still owns the file.
    if (CopyProgressRoutine(total, 0, ATask) == PROGRESS_CANCEL)
      throw std::system_error(ECANCELED, std::generic_category(), ASource);
    // An empty source skips the loop and yields an empty file.
    while (copied < total) {
      const int64_t chunk = std::min<int64_t>(static_cast<int64_t>(buffer.size()), total - copied);
      source.ReadBuffer(buffer.data(), chunk);
      target.WriteBuffer(buffer.data(), chunk);
      copied += chunk;
      if (CopyProgressRoutine(total, copied, ATask) == PROGRESS_CANCEL)
        throw std::system_error(ECANCELED, std::generic_category(), ASource);
    }
  }
  return temp.Release();
}
