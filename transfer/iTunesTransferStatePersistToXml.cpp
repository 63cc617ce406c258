/*
 * Reads and writes the importer's record of imported playlists as XML. Load clears the state and,
 * when the file exists, parses it. A file that does not parse is renamed aside with a time stamp,
 * and the load ends with the state empty. Each Playlist element becomes one entry, except one
 * whose identifier is already listed. Save builds a fresh document from the entries, in order, and
 * writes it to the file.
 */
#include "transfer/iTunesTransferStatePersistToXml.h"

#include <charconv>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include "foundation/XmlUtils.h"
#include "foundation/ZtlXmlDocument.h"
#include "model/ListErrors.h"

namespace fs = std::filesystem;

namespace {

constexpr char kRoot[] = "LyraboxiTunesImportState";
constexpr char kPlaylists[] = "Playlists";
constexpr char kPlaylist[] = "Playlist";
constexpr char kName[] = "Name";
constexpr char kPersistentId[] = "PersistentId";

// A signed decimal integer and nothing else; anything else is 0.
int64_t ParsePersistentId(const std::optional<std::string>& AText) {
  // A missing or empty attribute gives 0, as do "12x" (parsing stops before the end) and a number
  // past the int64 range (from_chars reports an error).
  if (!AText || AText->empty()) return 0;
  int64_t value = 0;
  const char* begin = AText->data();
  const char* end = begin + AText->size();
  const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // Fifteen characters, YYYYMMDD-HHMMSS, plus the terminator, within the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

TiTunesTransferStatePersistToXml::TiTunesTransferStatePersistToXml(std::string AFilename,
                                                                   std::shared_ptr<IDebugLog> ADebugLog)
    : fFilename(std::move(AFilename)), fDebugLog(std::move(ADebugLog)) {}

void TiTunesTransferStatePersistToXml::Log(const std::string& AText) const {
  if (fDebugLog) fDebugLog->WriteLine(AText);
}

void TiTunesTransferStatePersistToXml::Load(TiTunesImportState& AState) {
  AState.Clear();
  std::error_code error;
  // A missing file, or one whose existence cannot be checked (error set, result false), leaves the
  // state empty without raising.
  if (!fs::exists(fFilename, error)) return;

  TZtlXmlDocument document;
  try {
    document.LoadFromFile(fFilename);
  } catch (const EDOMParseError& E) {
    // Kept for whoever wants to look at it, out of the way of the next import.
    std::string aside = fFilename + ".damaged-" + TimeStamp();
    // Two damaged loads within one second would pick the same name, so -2, -3 and so on are added
    // until a free name is found.
    for (int n = 2; fs::exists(aside, error); ++n)
      aside = fFilename + ".damaged-" + TimeStamp() + "-" + std::to_string(n);
    fs::rename(fFilename, aside);  // raises when it cannot: the file then stays as it was
    Log("The iTunes import state could not be read (" + std::string(E.what()) + "); it was renamed to \"" +
        aside + "\" and the import starts without it");
    return;
  }

  const TXmlNodeList nodes =
      document.SelectNodes(std::string("/") + kRoot + "/" + kPlaylists + "/" + kPlaylist);
  for (const TXmlNode& node : nodes) {
    std::string name = node.Attribute(kName).value_or(std::string());
    const int64_t id = ParsePersistentId(node.Attribute(kPersistentId));
    // The first element with an identifier wins, so of several unparsable identifiers (all read as
    // 0) only the first is kept.
    if (AState.ContainsImportedPlaylist(id)) {
      Log("Skipping playlist \"" + name + "\" of the iTunes import state: its PersistentId " +
          std::to_string(id) + " is already listed");
      continue;
    }
    AState.AddImportedPlaylist(std::make_unique<TImportediTunesPlaylist>(std::move(name), id));
  }
}

void TiTunesTransferStatePersistToXml::Save(const TiTunesImportState& AState) {
  std::shared_ptr<IZtlXmlDocument> document = TZtlXmlDocument::CreateNew();
  TXmlNode root = document->AddChild(kRoot);
  TXmlNode playlists = root.AddChild(kPlaylists);
  for (int i = 0; i < AState.ImportedPlaylistCount(); ++i) {
    const TImportediTunesPlaylist* playlist = AState.GetImportedPlaylists(i);
    TXmlNode node = playlists.AddChild(kPlaylist);
    node.SetAttribute(kName, playlist->Name());
    node.SetAttribute(kPersistentId, std::to_string(playlist->PersistentId()));
  }
  document->SaveToFile(fFilename);
}
