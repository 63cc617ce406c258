/*
 * Checks how the import state is written to and read from its XML file: the bare structure of an
 * empty state, round trips of names and identifiers, which elements and identifier texts are
 * accepted, how repeated identifiers and damaged files are handled, and that a failed save keeps
 * the old file. Each test works in its own temporary folder, and Persist makes a fresh persister
 * over the same file and recording log for every load or save.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "TransferTestSupport.h"
#include "foundation/ZtlXmlDocument.h"
#include "platform/TempFiles.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestDoubles.h"
#include "transfer/iTunesTransferStatePersistToXml.h"

namespace fs = std::filesystem;
using transfer_test::ReadFile;
using transfer_test::WriteFile;

namespace {

class iTunesImportStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fFolder = platform::Temp::CreateTempFolder("importstate");
    fFile = fFolder + "iTunesImportState.xml";
    fLog = std::make_shared<TRecordingDebugLog>();
  }
  void TearDown() override { fs::remove_all(fFolder); }

  TiTunesTransferStatePersistToXml Persist() { return TiTunesTransferStatePersistToXml(fFile, fLog); }

  static void Add(TiTunesImportState& AState, const std::string& AName, int64_t AId) {
    AState.AddImportedPlaylist(std::make_unique<TImportediTunesPlaylist>(AName, AId));
  }

  std::string fFolder;
  std::string fFile;
  std::shared_ptr<TRecordingDebugLog> fLog;
};

// Wraps playlist elements in the XML declaration and the root and Playlists elements the loader
// expects.
std::string StateXml(const std::string& APlaylists) {
  return "<?xml version=\"1.0\"?>\n<LyraboxiTunesImportState><Playlists>" + APlaylists +
         "</Playlists></LyraboxiTunesImportState>\n";
}

}  // namespace

TEST_F(iTunesImportStateFile, NoFileLeavesTheStateEmptyAndAnEmptyStateSavesTheBareStructure) {
  TiTunesImportState state;
  // Loading with no file on disk empties a state that already held a playlist, and does not create
  // the file.
  Add(state, "left over", 5);
  Persist().Load(state);
  EXPECT_EQ(state.ImportedPlaylistCount(), 0);
  EXPECT_FALSE(fs::exists(fFile));

  Persist().Save(state);
  TZtlXmlDocument document;
  document.LoadFromFile(fFile);
  EXPECT_EQ(document.Version(), "1.0");
  EXPECT_EQ(document.DocumentElement().NodeName(), "LyraboxiTunesImportState");
  EXPECT_EQ(document.SelectNodes("/LyraboxiTunesImportState/Playlists").Count(), 1);
  EXPECT_EQ(document.SelectNodes("/LyraboxiTunesImportState/Playlists/*").Count(), 0);
}

TEST_F(iTunesImportStateFile, NamesAndIdentifiersSurviveARoundTripInOrder) {
  // Only the top and bottom bits set: as a signed value this is INT64_MIN + 1, written as
  // -9223372036854775807.
  const int64_t highBit = static_cast<int64_t>(0x8000000000000001ULL);
  TiTunesImportState state;
  // Quotes, an ampersand and angle brackets in a name must be escaped on save and come back
  // unchanged, as must the non-ASCII name below.
  Add(state, "Rock \"&\" <Roll>", 42);
  Add(state, "Müsik für Ärger 日本", highBit);
  Add(state, "Zero", 0);
  Persist().Save(state);

  const std::string text = ReadFile(fFile);
  // The attribute order and the signed decimal form are the file's format.
  EXPECT_NE(text.find("Name=\"Zero\" PersistentId=\"0\""), std::string::npos) << text;
  EXPECT_NE(text.find("PersistentId=\"-9223372036854775807\""), std::string::npos) << text;

  TiTunesImportState loaded;
  Persist().Load(loaded);
  ASSERT_EQ(loaded.ImportedPlaylistCount(), 3);
  EXPECT_EQ(loaded.GetImportedPlaylists(0)->Name(), "Rock \"&\" <Roll>");
  EXPECT_EQ(loaded.GetImportedPlaylists(0)->PersistentId(), 42);
  EXPECT_EQ(loaded.GetImportedPlaylists(1)->Name(), "Müsik für Ärger 日本");
  EXPECT_EQ(loaded.GetImportedPlaylists(1)->PersistentId(), highBit);
  EXPECT_EQ(loaded.GetImportedPlaylists(2)->Name(), "Zero");
}

TEST_F(iTunesImportStateFile, IdentifiersThatAreNotDecimalIntegersReadAsZero) {
  struct Case {
    const char* attribute;
    int64_t expected;
  } cases[] = {
      {"PersistentId=\"12ab\"", 0},
      {"PersistentId=\"\"", 0},
      {"PersistentId=\" 7\"", 0},
      {"PersistentId=\"0x10\"", 0},
      {"PersistentId=\"99999999999999999999\"", 0},
      {"", 0},
      {"PersistentId=\"-17\"", -17},
      {"PersistentId=\"9223372036854775807\"", INT64_MAX},
  };
  // Anything but a plain signed decimal within int64 range reads as 0: letters, empty text, a
  // leading space, hex, a value past INT64_MAX and a missing attribute; -17 and INT64_MAX itself
  // are read as written.
  for (const Case& c : cases) {
    // Each case rewrites the file and loads into a fresh state, so the cases do not affect each
    // other.
    WriteFile(fFile, StateXml(std::string("<Playlist Name=\"P\" ") + c.attribute + "/>"));
    TiTunesImportState state;
    Persist().Load(state);
    ASSERT_EQ(state.ImportedPlaylistCount(), 1) << c.attribute;
    EXPECT_EQ(state.GetImportedPlaylists(0)->PersistentId(), c.expected) << c.attribute;
  }
}

TEST_F(iTunesImportStateFile, OnlyPlaylistElementsAtTheirPathAreReadAndAMissingNameIsEmpty) {
  // Only Playlist elements directly under Playlists are read: Other and the playlist nested in
  // Folder are ignored, and the nameless playlist gets an empty name.
  WriteFile(fFile, StateXml("<Playlist PersistentId=\"3\"/><Other Name=\"x\" PersistentId=\"4\"/>"
                            "<Folder><Playlist Name=\"deep\" PersistentId=\"5\"/></Folder>"));
  TiTunesImportState state;
  Persist().Load(state);
  ASSERT_EQ(state.ImportedPlaylistCount(), 1);
  EXPECT_EQ(state.GetImportedPlaylists(0)->Name(), "");
  EXPECT_EQ(state.GetImportedPlaylists(0)->PersistentId(), 3);
}

TEST_F(iTunesImportStateFile, ARepeatedIdentifierIsSkippedWithALogLine) {
  // The second entry with identifier 9 is dropped and the first kept; the single log line names
  // the dropped playlist.
  WriteFile(fFile, StateXml("<Playlist Name=\"first\" PersistentId=\"9\"/>"
                            "<Playlist Name=\"second\" PersistentId=\"9\"/>"
                            "<Playlist Name=\"third\" PersistentId=\"10\"/>"));
  TiTunesImportState state;
  Persist().Load(state);
  ASSERT_EQ(state.ImportedPlaylistCount(), 2);
  EXPECT_EQ(state.GetImportedPlaylists(0)->Name(), "first");
  EXPECT_EQ(state.GetImportedPlaylists(1)->Name(), "third");
  const auto lines = fLog->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"second\""), std::string::npos) << lines[0];
}

TEST_F(iTunesImportStateFile, AFileThatDoesNotParseIsSetAsideAndTheStateStartsEmpty) {
  // The text stops inside an attribute value, so parsing fails.
  const std::string damaged = "<LyraboxiTunesImportState><Playlists><Playlist Name=\"cut off";
  WriteFile(fFile, damaged);
  TiTunesImportState state;
  Add(state, "stale", 1);
  Persist().Load(state);
  EXPECT_EQ(state.ImportedPlaylistCount(), 0);
  EXPECT_FALSE(fs::exists(fFile));

  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(fFolder)) aside.push_back(entry.path().string());
  ASSERT_EQ(aside.size(), 1u);
  // The damaged file is renamed beside itself with a .damaged- suffix and kept as it was; the log
  // line names the new path, and the loaded state is emptied.
  EXPECT_EQ(aside[0].rfind(fFile + ".damaged-", 0), 0u) << aside[0];
  EXPECT_EQ(ReadFile(aside[0]), damaged);
  ASSERT_EQ(fLog->Lines().size(), 1u);
  EXPECT_NE(fLog->Lines()[0].find(aside[0]), std::string::npos);

  // The next import works again.
  Add(state, "fresh", 2);
  Persist().Save(state);
  TiTunesImportState loaded;
  Persist().Load(loaded);
  ASSERT_EQ(loaded.ImportedPlaylistCount(), 1);
  EXPECT_EQ(loaded.GetImportedPlaylists(0)->Name(), "fresh");
}

TEST_F(iTunesImportStateFile, ASaveThatCannotWriteRaisesAndKeepsTheOldFile) {
  TiTunesImportState state;
  Add(state, "old", 1);
  Persist().Save(state);
  const std::string before = ReadFile(fFile);

  Add(state, "new", 2);
  {
    TReadOnlyFolder readOnly(fFolder);
    if (!readOnly.Ok()) GTEST_SKIP() << "cannot make the folder read-only here";
    // Saving into the read-only folder must throw.
    EXPECT_ANY_THROW(Persist().Save(state));
  }
  // Once the folder is writable again, the old file is unchanged and no other file is left beside
  // it.
  EXPECT_EQ(ReadFile(fFile), before);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fFolder)) ++entries;
  EXPECT_EQ(entries, 1u);
}
