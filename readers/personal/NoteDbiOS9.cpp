/*
 * Reads the notes app's store from a backup copy and fills the device's note list.
 * TNoteDbiOS9::Load first maps each note key to the plain text of its body. To get that text it
 * inflates each gzip blob with Gunzip and parses it as a note-store message, under a per-body and
 * a per-load size budget. It then walks the note objects newest first and pairs each with its
 * body. TNotesLoader turns the items into notes inside one list update, and the backup loader
 * finds the store's path in the backup's file map.
 */
#include "readers/personal/NoteDbiOS9.h"

#include <zlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "backup/BackupFileMap.h"
#include "model/LyDevice.h"
#include "model/LyNote.h"
#include "platform/TextUtils.h"
#include "readers/personal/BackupContentLoad.h"
#include "readers/personal/Protobuf_NoteStore.h"

namespace {
// The buffer a body's inflated size is measured through.
constexpr std::size_t kInflateChunk = 64 * 1024;
}  // namespace

TNoteDbiOS9::TNoteDbiOS9(const std::string& AFilename, std::shared_ptr<IDebugLog> ADebugLog)
    : fDebugLog(std::move(ADebugLog)) {
  fDatabaseFilename = AFilename;
  fDatabaseMustExist = true;
}

std::string TNoteDbiOS9::Gunzip(std::string_view AData, std::size_t ALimit, std::size_t* AInflated) {
  if (AInflated) *AInflated = 0;
  z_stream stream{};
  // 31: the gzip wrapper only.
  if (inflateInit2(&stream, 31) != Z_OK) throw std::runtime_error("Cannot start inflating");
  // Ends the stream on every exit, including each throw below, so zlib's state is freed.
  struct TEnd {
    z_stream& Stream;
    ~TEnd() { inflateEnd(&Stream); }
  } end{stream};
  auto rewind = [&] {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
    stream.avail_in = static_cast<uInt>(AData.size());
  };
  // Inflates into the ASize bytes at AOut; the answer is whether the data ended there.
  auto inflateInto = [&](char* AOut, std::size_t ASize) {
    stream.next_out = reinterpret_cast<Bytef*>(AOut);
    stream.avail_out = static_cast<uInt>(ASize);
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) return true;
    if (result != Z_OK)
      throw std::runtime_error(std::string("Note body is not gzip data: ") +
                               (stream.msg ? stream.msg : "damaged"));
    // Z_OK with all input used and output room left means the data stopped before the gzip
    // trailer.
    if (stream.avail_in == 0 && stream.avail_out != 0) throw std::runtime_error("Note body is cut short");
    return false;
  };

  // First the size, through a small buffer and stopping at the limit, so a body that inflates
  // past it costs no memory; then the body, into a string of exactly that size.
  std::size_t size = 0;
  {
    const auto scratch = std::make_unique_for_overwrite<char[]>(kInflateChunk);
    rewind();
    bool ended = false;
    while (!ended) {
      // Example with ALimit 100 KiB: the first step fills 65536 bytes and the second is capped at
      // 36864. If the stream has not ended when size reaches 102400, the next turn throws with
      // AInflated set to 102400.
      if (size >= ALimit) {
        if (AInflated) *AInflated = size;
        throw std::runtime_error("Note body inflates past its limit");
      }
      const std::size_t step = std::min(kInflateChunk, ALimit - size);
      try {
        ended = inflateInto(scratch.get(), step);
      } catch (...) {
        // Counts the bytes the failing call produced too, so the caller's budget charges a damaged
        // body for what it cost.
        if (AInflated) *AInflated = size + step - stream.avail_out;
        throw;
      }
      size += step - stream.avail_out;
    }
  }
  if (AInflated) *AInflated = size;
  if (inflateReset(&stream) != Z_OK) throw std::runtime_error("Cannot start inflating");
  rewind();
  // One byte more, so the end of the data is seen with room left.
  std::string output(size + 1, '\0');
  // For a measured size of 5000 the buffer is 5001 bytes. The data must end in this one call with
  // exactly one byte unused, which shows it inflated to the same 5000 bytes as in the first pass.
  if (!inflateInto(output.data(), output.size()) || stream.avail_out != 1)
    throw std::runtime_error("Note body is not gzip data: inflates differently");
  output.resize(size);
  return output;
}

std::string TNoteDbiOS9::BodyText(std::string_view AData, std::size_t ALimit, std::size_t* AInflated) {
  TNoteStoreProto proto;
  proto.Parse(Gunzip(AData, ALimit, AInflated));
  // Parse has already required a document holding a note with text, or else it threw, so this
  // chain reaches a parsed note_text.
  return std::move(proto.document->note->note_text);
}

void TNoteDbiOS9::Load(std::vector<TNoteItemiOS9>& AItems) {
  std::unordered_map<int64_t, std::string> bodies;
  EnsureConnected();
  {
    auto query = CreateQuery();
    query->SetSQL("SELECT ZNOTE, ZDATA FROM ZICNOTEDATA;");
    query->Open();
    auto& note = query->FieldByName("ZNOTE");
    auto& data = query->FieldByName("ZDATA");
    std::size_t inflatedTotal = 0;
    bool totalLogged = false;
    std::size_t secondBodies = 0;  // logged once, with the count, after the table
    for (; !query->Eof(); query->Next()) {
      // A body of no note belongs to nothing shown.
      if (note.IsNull()) continue;
      const int64_t key = note.AsInt64();
      // A repeated key keeps the first body seen; later rows are only counted, so the log gets one
      // line.
      if (bodies.contains(key)) {
        ++secondBodies;
        continue;
      }
      std::string text;
      // Once the load's budget is spent, a note still gets an empty body entry, so it is listed
      // without its text.
      if (inflatedTotal >= kMaxInflatedTotal) {
        if (!totalLogged && fDebugLog)
          fDebugLog->WriteLine("Notes: the note bodies inflate to more than " +
                               std::to_string(kMaxInflatedTotal / (1024 * 1024)) +
                               " MiB together; the notes after that are listed without their text");
        totalLogged = true;
      } else {
        std::size_t inflated = 0;
        try {
          // Read in place: the blob is not copied.
          const std::string_view bytes = data.AsBlobView();
          // The per-body limit is the smaller of 8 MiB and what remains of 128 MiB. With 125 MiB
          // already inflated, the next body may take 3 MiB.
          text = BodyText(bytes, std::min(kMaxInflatedBody, kMaxInflatedTotal - inflatedTotal), &inflated);
        } catch (const std::exception& error) {
          if (fDebugLog)
            fDebugLog->WriteLine("Notes: body of note " + std::to_string(key) + ": " + error.what());
          // A body that cannot be read leaves its note listed with empty text instead of stopping
          // the load.
          text.clear();
        }
        // inflated is set even when BodyText throws, so bytes spent on a damaged body still count
        // toward the total.
        inflatedTotal += inflated;
      }
      bodies.emplace(key, std::move(text));
    }
    if (secondBodies > 0 && fDebugLog)
      fDebugLog->WriteLine("Notes: a second body for a note ignored (" + std::to_string(secondBodies) +
                           " rows)");
  }
  {
    auto query = CreateQuery();
    query->SetSQL(
        "SELECT Z_PK, ZTITLE1, ZCREATIONDATE3, ZMODIFICATIONDATE1 FROM ZICCLOUDSYNCINGOBJECT ORDER BY "
        "ZMODIFICATIONDATE1 DESC");
    query->Open();
    auto& pk = query->FieldByName("Z_PK");
    auto& title = query->FieldByName("ZTITLE1");
    auto& created = query->FieldByName("ZCREATIONDATE3");
    auto& modified = query->FieldByName("ZMODIFICATIONDATE1");
    std::unordered_set<int64_t> listed;
    std::size_t repeatedRows = 0;  // logged once, with the count, after the table
    for (; !query->Eof(); query->Next()) {
      const int64_t id = FieldAsInt64(pk, 0);
      const auto body = bodies.find(id);
      // Rows without a body are either other objects of the table or rows of a note whose body was
      // already taken; only the latter are counted.
      if (body == bodies.end()) {
        if (listed.contains(id)) ++repeatedRows;
        continue;
      }
      listed.insert(id);
      TNoteItemiOS9 item;
      item.Id = body->first;
      item.Title = title.IsNull() ? std::string() : title.AsString();
      // Each body goes to one note, moved, and leaves the dictionary: a damaged store that names
      // one note in many rows lists it once instead of copying its text for every row.
      item.Body = std::move(body->second);
      bodies.erase(body);
      item.DateCreated = platform::DateTime::UtcToLocal(FieldAsInt64ToEpoch2001Date(created, 0));
      item.DateModified = platform::DateTime::UtcToLocal(FieldAsInt64ToEpoch2001Date(modified, 0));
      AItems.push_back(std::move(item));
    }
    if (repeatedRows > 0 && fDebugLog)
      fDebugLog->WriteLine("Notes: a note named by more than one row is listed once (" +
                           std::to_string(repeatedRows) + " rows more)");
  }
  Disconnect();
}

void TNotesLoader::Load(const std::string& ADbFilename, ILyProgress& AProgress) {
  std::vector<TNoteItemiOS9> items;
  AProgress.SetCurrentTask("Loading database");
  AProgress.SetCurrentItem("");
  std::error_code error;
  // An empty name (the backup has no store) or a missing file leaves items empty, and the list
  // update below still runs with nothing added.
  if (!ADbFilename.empty() && std::filesystem::is_regular_file(ADbFilename, error)) {
    TNoteDbiOS9 reader(ADbFilename, fDebugLog);
    reader.Load(items);
  }
  TLyNoteList* list = fDevice->GetNoteDatabase()->Notes();
  AProgress.SetProgressDeterminate(static_cast<int32_t>(items.size()));
  AProgress.SetCurrentTask("Loading Notes");
  auto editor = list->BeginUpdate();
  try {
    for (auto& item : items) {
      AProgress.SetCurrentItem(item.Title);
      auto note = std::make_unique<TLyNote>(item.Id, item.Title);
      note->SetDateCreated(item.DateCreated);
      note->SetDateModified(item.DateModified);
      note->SetText(std::move(item.Body));
      editor->Add(std::move(note));
      AProgress.StepProgress();
    }
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

std::string TlibimobiledeviceNoteDatabaseLoader::NoteStorePath(const std::string& ABackupFolder) {
  std::error_code error;
  const std::string mapFile = ABackupFolder + "FileMap.plist";
  // Without a file map the usual path is the only candidate. With a map, a listed usual path wins
  // before any search.
  if (ABackupFolder.empty() || !std::filesystem::is_regular_file(mapFile, error)) return kNoteStore;
  const auto map = TBackupFileMap::Load(mapFile);
  if (!map || map->Find(kNoteStore)) return kNoteStore;
  constexpr std::string_view prefix = "/containers/shared/appgroup/";
  constexpr std::string_view suffix = "/notestore.sqlite";
  std::string found;
  for (const auto& [key, value] : map->Entries()) {
    // Matching is done on the lowercased key, so any casing of the prefix and suffix matches, but
    // the original key is what is returned. Example:
    // "/Containers/Shared/AppGroup/X/NoteStore.sqlite" has the middle "x".
    const std::string lower = platform::Text::LowerCaseAscii(key);
    if (!lower.starts_with(prefix) || !lower.ends_with(suffix) ||
        lower.size() <= prefix.size() + suffix.size())
      continue;
    // One folder between them.
    const std::string_view middle(lower.data() + prefix.size(), lower.size() - prefix.size() - suffix.size());
    if (middle.find('/') != std::string_view::npos) continue;
    // The map's order is no order: of several, the least key, so every load picks the same.
    if (found.empty() || key < found) found = key;
  }
  return found.empty() ? std::string(kNoteStore) : found;
}

void TlibimobiledeviceNoteDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  TLyProgressPlacebo placebo;
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  TNotesLoader loader(fLyDevice, fDebugLog);
  LoadFromDeviceBackup(
      *fLyDevice, *fDevice, progress,
      [&] { return std::vector<std::string>{NoteStorePath(fDevice->GetBackupPath())}; },
      [&](const std::vector<std::string>& ACopies) { loader.Load(ACopies[0], progress); });
}
