#include "readers/music/LyXmlMusicDatabaseLoader.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "device/drives/RemovableDiskDetector.h"
#include "foundation/StrConvert.h"
#include "foundation/Streams.h"
#include "foundation/ZtlXmlDocument.h"
#include "model/IdGenerator.h"
#include "model/LyMusicDatabase.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "platform/TextUtils.h"
#include "readers/music/MusicLoaderShared.h"

namespace {

constexpr char kRootElement[] = "WinFSMockiPodMusicDb";
constexpr char kBaseMediaPathNode[] = "/WinFSMockiPodMusicDb/Metadata/BaseMediaPath";
constexpr auto kScanPollInterval = std::chrono::milliseconds(100);
// The largest database read: a track takes about 300 bytes, so room for some 800,000 tracks.
constexpr int64_t kMaxDatabaseBytes = 256 << 20;

std::string IncludeTrailingSlash(const std::string& APath) {
  if (!APath.empty() && APath.back() == '/') return APath;
  return APath + "/";
}

// An attribute the reader needs; its absence ends the load.
std::string RequiredAttribute(const TXmlNode& ANode, const char* AName) {
  std::optional<std::string> value = ANode.Attribute(AName);
  if (!value)
    throw std::runtime_error("Attribute \"" + std::string(AName) + "\" missing on element \"" +
                             ANode.NodeName() + "\"");
  return *value;
}

int64_t Int64Attribute(const TXmlNode& ANode, const char* AName) {
  return StrToInt64(RequiredAttribute(ANode, AName));
}

int32_t Int32Attribute(const TXmlNode& ANode, const char* AName) {
  const std::string text = RequiredAttribute(ANode, AName);
  const int64_t value = StrToInt64(text);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw EConvertError(text);
  return static_cast<int32_t>(value);
}

// Whether the "/"-separated path has no "." or ".." element and no NUL, so that its text says
// where it leads.
bool HasNoDotElements(const std::string& APath) {
  if (APath.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= APath.size()) {
    std::size_t end = APath.find('/', start);
    if (end == std::string::npos) end = APath.size();
    const std::string_view element(APath.data() + start, end - start);
    if (element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

// Joins the scan thread on every path; the main thread keeps serving calls meanwhile.
class TThreadJoiner {
 public:
  explicit TThreadJoiner(std::thread& AThread) : fThread(AThread) {}
  ~TThreadJoiner() {
    if (fThread.joinable()) platform::MainThread::JoinPumping(fThread);
  }

 private:
  std::thread& fThread;
};

// Entities of one section read from the file, by the identifier the file gives them.
template <class TEntity>
using TEntityById = std::unordered_map<int64_t, TEntity*>;

// Reads the Genre, Artist or Album elements of one section into AList. The placeholder of
// missing names takes over the identifiers of elements that carry its name, and keeps its own
// identifier: every track without that tag then points at the one placeholder, and the list
// never holds two entities of one identifier.
template <class TEntity, class TList>
void ReadEntities(IZtlXmlDocument& ADocument, const std::string& AXPath, const char* ALogLine,
                  const char* ATask, TList& AList, TEntity* AUnknown, TEntityById<TEntity>& AById,
                  IDebugLog& ADebugLog, ILyProgress& AProgress) {
  ADebugLog.WriteLine(ALogLine);
  AById.clear();
  AById.emplace(AUnknown->Id(), AUnknown);
  TXmlNodeList nodes = ADocument.SelectNodes(AXPath);
  if (nodes.Count() == 0) return;
  AProgress.SetProgressDeterminate(nodes.Count());
  AProgress.SetCurrentTask(ATask);
  for (const TXmlNode& node : nodes) {
    if (AProgress.Cancelled()) platform::Abort();
    const int64_t id = Int64Attribute(node, "id");
    std::string name = RequiredAttribute(node, "name");
    AProgress.SetCurrentItem(name);
    if (!AById.count(id)) {
      if (name == kUnknownEntityName) {
        AById.emplace(id, AUnknown);
      } else {
        auto entity = std::make_unique<TEntity>(id, std::move(name));
        AById.emplace(id, entity.get());
        AList.Add(std::move(entity));
      }
    }
    AProgress.StepProgress();
  }
}

// A file whose audio could not be read at all (no duration), or that holds far fewer bytes than
// its own header's duration and bit rate need (cut off while copied), is no music to list.
bool IsDamagedMediaFile(const TLyDiscoveredMediaFileInfo& AFile) {
  if (AFile.Duration() <= 0) return true;
  // Milliseconds times kbit/s are bits.
  const int64_t expectedBytes = static_cast<int64_t>(AFile.Duration()) * AFile.BitRate() / 8;
  // A generous margin: silence and variable rates make files smaller than the nominal rate says.
  return AFile.PathInfo().Size < expectedBytes / 4;
}

template <class TEntity>
TEntity* FindOr(const TEntityById<TEntity>& AById, int64_t AId, TEntity* ADefault) {
  const auto it = AById.find(AId);
  return it == AById.end() ? ADefault : it->second;
}

}  // namespace

TLyXmlMusicDatabaseLoader::TLyXmlMusicDatabaseLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                                                     std::shared_ptr<IMediaFileScanner> AMediaFileScanner,
                                                     std::string ASearchPath)
    : fDevice(ADevice),
      fDebugLog(std::move(ADebugLog)),
      fMediaFileScanner(std::move(AMediaFileScanner)),
      fSearchPath(std::move(ASearchPath)) {}

void TLyXmlMusicDatabaseLoader::Load(const std::string& ADatabaseFilename,
                                     const std::shared_ptr<ILyProgress>& AProgress) {
  TLyProgressPlacebo placebo;
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  try {
    progress.SetProgressIndeterminate();
    std::error_code error;
    if (!std::filesystem::exists(ADatabaseFilename, error)) BuildDatabase(ADatabaseFilename, progress);
    ReadDatabase(ADatabaseFilename, progress);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    fDebugLog->WriteException(e, true, true);
  }
}

void TLyXmlMusicDatabaseLoader::BuildDatabase(const std::string& ADatabaseFilename, ILyProgress& AProgress) {
  AProgress.SetCurrentTask("Building database");
  AProgress.SetCurrentItem("");
  TLyDiscoveredMediaFileInfoList scanned;
  ScanMediaFiles(scanned, AProgress);
  // Damaged files are left out here, before their tags make genres, artists or albums.
  std::vector<TLyDiscoveredMediaFileInfo*> files;
  files.reserve(scanned.AllItems().size());
  for (TLyDiscoveredMediaFileInfo* file : scanned.AllItems()) {
    if (IsDamagedMediaFile(*file))
      fDebugLog->WriteLineFmt("Skipping damaged media file: %s", file->PathInfo().FullPath.c_str());
    else
      files.push_back(file);
  }
  WriteDatabase(files, ADatabaseFilename, AProgress);
}

void TLyXmlMusicDatabaseLoader::ScanMediaFiles(TLyDiscoveredMediaFileInfoList& AList,
                                               ILyProgress& AProgress) {
  if (!fMediaFileScanner) throw std::logic_error("No media file scanner for the music database");
  // A scanner serves one run: one that was cancelled (a load stopped before) would end at once and
  // leave an empty database behind for good.
  if (fMediaFileScanner->GetCancelled())
    throw std::runtime_error("The media file scan was cancelled before; the music database is not built");

  std::mutex sync;
  std::condition_variable finishedSignal;
  bool finished = false;
  std::thread scanThread([&] {
    // A cancelled or failed scan still leaves the files found so far in the list.
    try {
      fMediaFileScanner->Execute(fSearchPath, true, AList);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
      fDebugLog->WriteException(e, true, true);
    } catch (...) {
      fDebugLog->WriteLine("Media file scan failed");
    }
    {
      std::lock_guard lock(sync);
      finished = true;
    }
    finishedSignal.notify_all();
  });

  bool loadCancelled = false;
  {
    TThreadJoiner joiner(scanThread);
    AProgress.SetCurrentItemEllipsis(etPath);
    try {
      std::unique_lock lock(sync);
      while (!finished) {
        lock.unlock();
        if (fMediaFileScanner->GetCancelled()) break;
        // The load was asked to stop (the device left, the database was cleared): the scan stops
        // too and nothing is written, so a half scan never stands for the device's music; the
        // device's next connection (with a new scanner) scans again.
        if (AProgress.Cancelled()) {
          loadCancelled = true;
          fMediaFileScanner->Cancel();
          break;
        }
        AProgress.SetCurrentTask(fMediaFileScanner->GetCurrentTask());
        AProgress.SetCurrentItem(fMediaFileScanner->GetCurrentItemName());
        if (platform::MainThread::IsMainThread()) {
          // The scan hands its records over on the main thread: this one serves it meanwhile.
          platform::MainThread::WaitUntil(
              [&] {
                std::lock_guard finishedLock(sync);
                return finished;
              },
              kScanPollInterval);
          lock.lock();
        } else {
          lock.lock();
          finishedSignal.wait_for(lock, kScanPollInterval, [&] { return finished; });
        }
      }
    } catch (...) {
      fMediaFileScanner->Cancel();
      AProgress.SetCurrentItemEllipsis(etEnd);
      throw;
    }
  }
  AProgress.SetCurrentItemEllipsis(etEnd);
  if (loadCancelled) platform::Abort();
}

void TLyXmlMusicDatabaseLoader::WriteDatabase(const std::vector<TLyDiscoveredMediaFileInfo*>& AFiles,
                                              const std::string& ADatabaseFilename, ILyProgress& AProgress) {
  AProgress.SetCurrentTask("Building database");
  AProgress.SetCurrentItem("");
  fDebugLog->WriteLine("Construct database xml file");

  const std::string basePath = IncludeTrailingSlash(fSearchPath);
  std::shared_ptr<IZtlXmlDocument> document = TZtlXmlDocument::CreateNew();
  TXmlNode root = document->AddChild(kRootElement);
  root.AddChild("Metadata").AddChild("BaseMediaPath").SetAttribute("value", basePath);
  TXmlNode genres = root.AddChild("Genres");
  TXmlNode artists = root.AddChild("Artists");
  TXmlNode albums = root.AddChild("Albums");
  TXmlNode tracks = root.AddChild("Tracks");

  // Names that differ only in the case of A-Z share one entity, spelled as first met.
  using TIdByName = std::unordered_map<std::string, int64_t>;
  TIdByName genreIds, artistIds, albumIds;
  auto enterName = [&AProgress](TIdByName& AIds, TXmlNode& AContainer, const char* AElement,
                                const std::string& AName) {
    AProgress.SetCurrentItem(AName);
    auto [it, added] = AIds.try_emplace(platform::Text::LowerCaseAscii(AName), 0);
    if (!added) return;
    it->second = TIdGenerator::NewId();
    TXmlNode element = AContainer.AddChild(AElement);
    element.SetAttribute("id", std::to_string(it->second));
    element.SetAttribute("name", AName);
  };
  for (const TLyDiscoveredMediaFileInfo* file : AFiles) {
    enterName(genreIds, genres, "Genre", file->Genre());
    enterName(artistIds, artists, "Artist", file->Artist());
    enterName(albumIds, albums, "Album", file->Album());
  }

  auto idOf = [](const TIdByName& AIds, const std::string& AName) -> int64_t {
    const auto it = AIds.find(platform::Text::LowerCaseAscii(AName));
    return it == AIds.end() ? 0 : it->second;
  };
  for (const TLyDiscoveredMediaFileInfo* file : AFiles) {
    const std::string& fullPath = file->PathInfo().FullPath;
    // The scan lists the media folder, so every path begins with it.
    if (fullPath.size() <= basePath.size() || fullPath.compare(0, basePath.size(), basePath) != 0) {
      fDebugLog->WriteLineFmt("File outside the media folder skipped: %s", fullPath.c_str());
      continue;
    }
    AProgress.SetCurrentItem(file->Title());
    TXmlNode track = tracks.AddChild("Track");
    track.SetAttribute("id", std::to_string(TIdGenerator::NewId()));
    track.SetAttribute("title", file->Title());
    track.SetAttribute("filename", fullPath.substr(basePath.size()));
    track.SetAttribute("fileSize", std::to_string(file->PathInfo().Size));
    track.SetAttribute("bitrate", std::to_string(file->BitRate()));
    track.SetAttribute("duration", std::to_string(file->Duration()));
    track.SetAttribute("year", std::to_string(file->Year()));
    track.SetAttribute("trackNumber", std::to_string(file->TrackNumber()));
    track.SetAttribute("genreId", std::to_string(idOf(genreIds, file->Genre())));
    track.SetAttribute("artistId", std::to_string(idOf(artistIds, file->Artist())));
    track.SetAttribute("albumId", std::to_string(idOf(albumIds, file->Album())));
  }

  // Written beside and renamed into place: a failed save leaves no half file that would count
  // as the device's database from then on.
  document->SaveToFile(ADatabaseFilename);
}

void TLyXmlMusicDatabaseLoader::ReadDatabase(const std::string& ADatabaseFilename, ILyProgress& AProgress) {
  AProgress.SetCurrentTask("Downloading database files");
  AProgress.SetCurrentItem("");
  TZtlXmlDocument document;
  {
    // The file lies in the device's folder: whatever is there may be no file at all.
    TDeviceFileStream stream(ADatabaseFilename, kMaxDatabaseBytes);
    document.LoadFromStream(stream);
  }

  std::string basePath;
  if (TXmlNode node = document.SelectSingleNode(kBaseMediaPathNode))
    basePath = IncludeTrailingSlash(RequiredAttribute(node, "value"));
  // The file is only text on the computer: a track may name a file of the device's media folder
  // and nothing else.
  const bool basePathSafe = !basePath.empty() && basePath.front() == '/' && HasNoDotElements(basePath) &&
                            PathIsAtOrBelow(basePath, fSearchPath);
  if (!basePathSafe)
    fDebugLog->WriteLineFmt("Base media path \"%s\" is not inside the media folder \"%s\"", basePath.c_str(),
                            fSearchPath.c_str());

  TLyMusicDatabase& music = *fDevice->GetMusicDatabase();
  const TLyUnknownEntities unknown = AddUnknownEntities(music, -1);

  TEntityById<TLyIdentifiableNamedEntity> genres, artists;
  TEntityById<TLyAlbum> albums;
  ReadEntities(document, "/WinFSMockiPodMusicDb/Genres/Genre", "Load genres", "Loading genres",
               *music.Genres(), unknown.Genre, genres, *fDebugLog, AProgress);
  ReadEntities(document, "/WinFSMockiPodMusicDb/Artists/Artist", "Load artists", "Loading artists",
               *music.Artists(), unknown.Artist, artists, *fDebugLog, AProgress);
  ReadEntities(document, "/WinFSMockiPodMusicDb/Albums/Album", "Load albums", "Loading albums",
               *music.Albums(), unknown.Album, albums, *fDebugLog, AProgress);

  fDebugLog->WriteLine("Load tracks");
  TXmlNodeList nodes = document.SelectNodes("/WinFSMockiPodMusicDb/Tracks/Track");
  std::vector<TLyTrack*> added;
  if (nodes.Count() > 0) {
    AProgress.SetProgressDeterminate(nodes.Count());
    AProgress.SetCurrentTask("Loading tracks");
    std::unordered_set<int64_t> trackIds;
    added.reserve(static_cast<std::size_t>(nodes.Count()));
    for (const TXmlNode& node : nodes) {
      if (AProgress.Cancelled()) platform::Abort();
      std::string title = RequiredAttribute(node, "title");
      AProgress.SetCurrentItem(title);
      const int64_t id = Int64Attribute(node, "id");
      const std::string filename = RequiredAttribute(node, "filename");
      const int64_t fileSize = Int64Attribute(node, "fileSize");
      const int32_t duration = Int32Attribute(node, "duration");
      const int32_t trackNumber = Int32Attribute(node, "trackNumber");
      const int32_t bitRate = Int32Attribute(node, "bitrate");
      const int64_t genreId = Int64Attribute(node, "genreId");
      const int64_t artistId = Int64Attribute(node, "artistId");
      const int64_t albumId = Int64Attribute(node, "albumId");

      const std::string sourceFilename = ExcludeTrailingSlash(basePath + filename);
      if (!basePathSafe || filename.empty() || filename.front() == '/' || !HasNoDotElements(filename)) {
        fDebugLog->WriteLineFmt("Track file outside the media folder skipped: %s", sourceFilename.c_str());
      } else if (!trackIds.insert(id).second) {
        // Track identifiers must be unique for the lookups of the track list.
        fDebugLog->WriteLineFmt("Track with a duplicate identifier skipped: %s", sourceFilename.c_str());
      } else {
        auto track = std::make_unique<TLyTrack>(id, std::move(title));
        track->SetGenre(FindOr(genres, genreId, unknown.Genre));
        track->SetArtist(FindOr(artists, artistId, unknown.Artist));
        track->SetAlbum(FindOr(albums, albumId, unknown.Album));
        track->SetSourceFilename(sourceFilename);
        track->SetFileSize(fileSize);
        track->SetDurationInMs(duration);
        track->SetDiscTrackNumber(trackNumber);
        track->SetBitRate(bitRate);
        track->SetKind(tkMusic);
        added.push_back(track.get());
        music.Tracks()->Add(std::move(track));
      }
      AProgress.StepProgress();
    }
  }

  fDebugLog->WriteLine("Creating master playlist");
  auto playlist = std::make_unique<TLyPlaylist>(TIdGenerator::NewId(), fDevice->GetName());
  TLyPlaylist& master = *playlist;
  music.Playlists()->Add(std::move(playlist));
  master.SetIsMaster(true);
  music.Playlists()->SetMaster(&master);

  fDebugLog->WriteLine("Filling master playlist with all items");
  FillPlaylistItems(master, added);
  master.Items()->SortByArtistAsc();
  master.Items()->ResetDisplayOrderOnItems();
  master.Items()->ReserveSortRoom();
}
