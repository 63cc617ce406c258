// The iOS messages reader over sms.db files of both date generations, placed with their
// attachments in plain and encrypted device backups.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>

#include "backup/Sha1Hasher.h"
#include "backup/iOSBackupDecrypt.h"
#include "model/LyChat.h"
#include "readers/BackupDeviceSupport.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/SmsDbBuilder.h"
#include "readers/personal/SmsDb.h"

using fixtures::TSmsDbBuilder;
using fixtures::TSqlValue;
using readertests::TFolderBackupDevice;

namespace {

// The expected local time for a count of seconds after the Apple epoch, taken as a fraction of
// days as the readers compute it.
TDateTime Local(double ASeconds) {
  return platform::DateTime::UtcToLocal(platform::DateTime::kAppleEpoch + ASeconds / 86400.0);
}

// One sms.db with a case for each rule; AScale turns seconds into the generation's unit.
TSmsDbBuilder SampleDb(int64_t AScale) {
  // Generation 10.3 stores dates in seconds (scale 1) and 11.0 in nanoseconds (scale 1000000000),
  // so at(20) gives 20 or 20000000000.
  auto at = [AScale](int64_t ASeconds) { return TSqlValue{ASeconds * AScale}; };
  TSmsDbBuilder db;
  // Handles 2 and 3 differ only in letter case, so they count as one participant.
  db.Handles = {{1, "+15550001"}, {2, "Bob@Example.com"}, {3, "bob@example.com"}};
  // The set mixes paths that should resolve (a ~ home path, a full path and a bare camera-roll
  // name) with ones that give nothing. Those are a file absent from the backup, a path outside the
  // SMS folders and a null filename.
  db.Attachments = {{500, "~/Library/SMS/Attachments/ab/01/IMG_1.jpg"},
                    {501, "/var/mobile/Library/SMS/Attachments/cd/IMG_2.heic"},
                    {502, "IMG_0003.JPG"},
                    {503, "/var/mobile/Library/SMS/missing.png"},
                    {504, "/var/mobile/Media/NoSms.png"},
                    {505, TSqlValue{}}};
  // Handle 0 and a null handle mean no sender. Handle 99 has no row in Handles, so its participant
  // is created with an empty remote id.
  db.Messages = {
      {100, int64_t{1}, at(20), "hi"},
      {101, int64_t{1}, at(21), ""},                // no text, no attachment: dropped
      {102, int64_t{1}, at(22), TSqlValue{}},       // attachments only: kept
      {103, int64_t{0}, at(5), "to the group", 1},  // sent to a group: kept, no participant
      {110, int64_t{2}, at(30), "yo"},
      {120, int64_t{3}, at(25), "yo too"},
      {130, int64_t{0}, at(1), "received, no handle"},
      {131, TSqlValue{}, at(2), "received, null handle"},
      {140, int64_t{99}, at(40), "ghost"},
      {141, int64_t{99}, TSqlValue{}, "no date"},
      {150, int64_t{1}, at(50), "broken join"},
  };
  // Message 102 names all six attachments, but only three are found. Message 150 names an
  // attachment row that does not exist, so it keeps no attachment.
  db.MessageAttachments = {{102, 500}, {102, 501}, {102, 502}, {102, 503},
                           {102, 504}, {102, 505}, {150, 999}};
  // Chats 11 and 12 share one address apart from case. Chat 13 holds only the two received
  // messages without a handle, and it ends up with no message at all.
  db.Chats = {
      {10, "+15550001"}, {11, "Bob@Example.com"}, {12, "bob@example.com"}, {13, "nobody"}, {14, "ghost"}};
  // Message 110 is joined to both chat 11 and chat 12, so the merged chat must hold it only once.
  db.ChatMessages = {{10, 100}, {10, 101}, {10, 102}, {10, 103}, {10, 150}, {11, 110},
                     {12, 120}, {12, 110}, {13, 130}, {13, 131}, {14, 140}, {14, 141}};
  return db;
}

// The parameter says whether the backup is encrypted. The fixture's device, folder-backed backup
// and progress recorder are shared by Backup and Load.
class SmsDbTest : public ::testing::TestWithParam<bool> {
 protected:
  SmsDbTest() : fLog(std::make_shared<TRecordingDebugLog>()) {
    fDevice.SetChatDatabase(std::make_unique<TLyChatDatabase>(fLog, nullptr, nullptr));
  }

  // Puts the database and three attachments from three domains into the backup. IMG_1 is stored
  // with the flat layout and the others with the default one, so both lookups are exercised. For
  // an encrypted backup the manifest is then exported with the password to fkc.plist in the backup
  // folder before any Load.
  void Backup(const TSmsDbBuilder& ADb, bool AEncrypted) {
    const std::string file = platform::Temp::CreateTempFolder("sms") + "sms.db";
    ADb.Write(file);
    fixtures::TBackupBuilder backup(fBackup.Folder(), AEncrypted, "pw");
    backup.AddFile("/Library/SMS/sms.db", "HomeDomain", "Library/SMS/sms.db", readertests::ReadBytes(file));
    backup.AddFile("/Library/SMS/Attachments/ab/01/IMG_1.jpg", "MediaDomain",
                   "Library/SMS/Attachments/ab/01/IMG_1.jpg", "jpeg one", {.Flat = true});
    backup.AddFile("/Library/SMS/Attachments/cd/IMG_2.heic", "HomeDomain",
                   "Library/SMS/Attachments/cd/IMG_2.heic", "heic two");
    backup.AddFile("/Media/DCIM/100APPLE/IMG_0003.JPG", "CameraRollDomain",
                   "Media/DCIM/100APPLE/IMG_0003.JPG", "camera three");
    backup.Write();
    if (AEncrypted)
      TiOSBackupDecryptClient::ExecuteExportManifestToPropList(fBackup.Folder(), "pw",
                                                               fBackup.Folder() + "fkc.plist");
    // The written database is removed once its bytes are in the backup.
    std::filesystem::remove(file);
  }

  // The version string picks the date generation; the test pairs 10.3 with seconds and 11.0 with
  // nanoseconds.
  void Load(const std::string& AVersion = "15.4") {
    fBackup.Version = AVersion;
    TlibimobiledeviceChatDatabaseLoader(&fDevice, &fBackup, fLog).Load(fProgress);
  }

  TLyChatDatabase& Chats() { return *fDevice.GetChatDatabase(); }
  // Returns null for an id the database does not hold, which is how the tests see that a chat was
  // merged away or dropped.
  TLyChat* Chat(int64_t AId) {
    TLyChat* chat = nullptr;
    return Chats().Chats()->TryGetValue(AId, chat) ? chat : nullptr;
  }
  // The message ids in the chat's stored order.
  static std::vector<int64_t> Ids(const TLyChat& AChat) {
    std::vector<int64_t> ids;
    for (const TLyChatMessage* m : AChat.Messages()->AllItems()) ids.push_back(m->Id());
    return ids;
  }

  std::shared_ptr<TRecordingDebugLog> fLog;
  TFakeLyDevice fDevice;
  TFolderBackupDevice fBackup;
  std::shared_ptr<TRecordingProgress> fProgress = std::make_shared<TRecordingProgress>();
};

TEST_P(SmsDbTest, ConversationsOfBothGenerationsFromAPlainOrEncryptedBackup) {
  const bool encrypted = GetParam();
  if (encrypted) {
    // The key cache's secret goes to a private configuration folder.
    const std::string home = platform::Temp::CreateTempFolder("sms-home");
    setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
  }
  // The map runs 10.3 before 11.0. Each pass first empties the chats and participants, so the
  // second generation's results are not mixed with the first's.
  for (const auto& [version, scale] : std::map<std::string, int64_t>{{"10.3", 1}, {"11.0", 1000000000}}) {
    SCOPED_TRACE(version);
    Chats().Chats()->Clear();
    Chats().Participants()->Clear();
    // Taken before Backup, so the comparison at the end covers whatever Backup and Load leave in
    // the temp area.
    const auto before = readertests::TempFiles();
    Backup(SampleDb(scale), encrypted);
    Load(version);

    // Chats 11 and 12 have the same participant (letter case aside): the first holds both, the
    // message they share once. Chat 13 kept no message.
    EXPECT_EQ(readertests::Names(*Chats().Chats()).size(), 3u);
    ASSERT_NE(Chat(10), nullptr);
    ASSERT_NE(Chat(11), nullptr);
    ASSERT_NE(Chat(14), nullptr);
    EXPECT_EQ(Chat(12), nullptr);
    // Indexed by the load, so the first search does not index on the main thread.
    for (const TLyChat* chat : *Chats().Chats()) EXPECT_FALSE(chat->Messages()->WordIndexStale());
    EXPECT_EQ(Chat(13), nullptr);
    // Ordered by time: 103 at 5, 100 at 20, 102 at 22 and 150 at 50. Message 101 is gone because
    // it has neither text nor an attachment.
    EXPECT_EQ(Ids(*Chat(10)), (std::vector<int64_t>{103, 100, 102, 150}));
    // Message 120 at 25 comes before 110 at 30. Message 110 appears once, although chats 11 and 12
    // were both joined to it.
    EXPECT_EQ(Ids(*Chat(11)), (std::vector<int64_t>{120, 110}));
    EXPECT_EQ(Ids(*Chat(14)), (std::vector<int64_t>{141, 140}));  // no date sorts first

    const auto& messages = Chat(10)->Messages()->AllItems();
    // The earliest message in chat 10 is the one sent to the group.
    const TLyChatMessage* sent = messages[0];
    EXPECT_TRUE(sent->IsFromMe());
    EXPECT_EQ(sent->Participant(), nullptr);
    EXPECT_EQ(sent->Text(), "to the group");
    EXPECT_DOUBLE_EQ(sent->Timestamp(), Local(5));
    EXPECT_EQ(messages[1]->Participant()->RemoteId(), "+15550001");
    // Both received messages from handle 1 point to the same participant object.
    EXPECT_EQ(messages[1]->Participant(), messages[2]->Participant());
    EXPECT_EQ(messages[3]->Text(), "broken join");
    EXPECT_EQ(messages[3]->AttachmentCount(), 0);

    // Found in both layouts and all three domains; the missing, the unlocatable and the unnamed
    // are left out.
    const TLyChatMessage* pictures = messages[2];
    EXPECT_EQ(pictures->Text(), "");
    ASSERT_EQ(pictures->AttachmentCount(), 3);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"IMG_1.jpg", "jpeg one"}, {"IMG_2.heic", "heic two"}, {"IMG_0003.JPG", "camera three"}};
    for (int i = 0; i < 3; ++i) {
      const TLyChatMessageAttachment* a = pictures->GetAttachment(i);
      EXPECT_EQ(a->DeviceFilenameNoPath(), expected[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(readertests::ReadBytes(a->LocalFilename()), expected[static_cast<std::size_t>(i)].second);
      // A plain backup's files are read in place inside the backup folder. An encrypted backup's
      // files are decrypted to copies outside it.
      EXPECT_EQ(a->LocalFilename().starts_with(fBackup.Folder()), !encrypted) << a->LocalFilename();
    }
    // The extension keeps its leading dot and its original case.
    EXPECT_EQ(pictures->GetAttachment(0)->FileExt(), ".jpg");

    // Index 1, because the undated message 141 sorts before 140.
    const TLyChatMessage* ghost = Chat(14)->Messages()->AllItems()[1];
    ASSERT_NE(ghost->Participant(), nullptr);
    EXPECT_EQ(ghost->Participant()->Id(), 99);
    EXPECT_EQ(ghost->Participant()->RemoteId(), "");
    // kNoDate is the timestamp given to a message stored with a null date.
    EXPECT_DOUBLE_EQ(Chat(14)->Messages()->AllItems()[0]->Timestamp(), TSmsMessageiOS7::kNoDate);
    EXPECT_EQ(Chats().Participants()->GetCount(), 4);  // one per handle used: 1, 2, 3 and 99

    // No copy of the database stays, nor a plain one beside an encrypted backup.
    EXPECT_EQ(readertests::TempFiles(), before);
    EXPECT_EQ(std::filesystem::exists(fBackup.Folder() + "sms.db"), !encrypted);
  }
}

// A separate fixture name lets the non-parameterised encrypted case reuse SmsDbTest through
// TEST_F.
class SmsDbEncryptedTest : public SmsDbTest {};

TEST_F(SmsDbEncryptedTest, AnAttachmentThatCannotBeDecryptedIsLeftOutWithItsReasonLogged) {
  // The key cache's settings go to private folders, as in the parameterised test.
  const std::string home = platform::Temp::CreateTempFolder("sms-home");
  setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
  Backup(SampleDb(1), true);
  // The stored picture loses its tail: it no longer decrypts.
  const std::string id = TSha1Hasher::CalcHashToHexLower("HomeDomain-Library/SMS/Attachments/cd/IMG_2.heic");
  // Cut to 5 bytes.
  std::filesystem::resize_file(fBackup.Folder() + id.substr(0, 2) + "/" + id, 5);
  Load("10.3");
  ASSERT_NE(Chat(10), nullptr);
  const TLyChatMessage* pictures = Chat(10)->Messages()->AllItems()[2];
  // Only IMG_1 and IMG_0003 remain, so the camera-roll picture moves to index 1.
  ASSERT_EQ(pictures->AttachmentCount(), 2);
  EXPECT_EQ(pictures->GetAttachment(1)->DeviceFilenameNoPath(), "IMG_0003.JPG");
  const auto lines = fLog->Lines();
  const std::string prefix = "Cannot extract " + id + " from the encrypted backup: ";
  // The log line names the stored file id and then the reason. The count of exactly one below
  // shows that no other attachment failed and that the failure is not logged twice.
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& ALine) { return ALine.starts_with(prefix); });
  ASSERT_NE(line, lines.end());
  EXPECT_GT(line->size(), prefix.size());  // the reason follows
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& ALine) { return ALine.starts_with("Cannot extract "); }),
            1);
}

// Names the two instances Plain and Encrypted in test output.
INSTANTIATE_TEST_SUITE_P(Backups, SmsDbTest, ::testing::Values(false, true),
                         [](const auto& AInfo) { return AInfo.param ? "Encrypted" : "Plain"; });

TEST(SmsDbDates, EachGenerationConvertsItsUnit) {
  const std::string file = platform::Temp::CreateTempFolder("sms") + "sms.db";
  // Only ConvertDateTime is called, so the file at this path is never written.
  TSmsDbiOS7 old(file, "", nullptr);
  TSmsDbiOS11 recent(file, "", nullptr);
  const TDateTime epoch = platform::DateTime::kAppleEpoch;
  EXPECT_DOUBLE_EQ(old.ConvertDateTime(0), epoch);
  // 60 seconds is 60/86400 of a day after the epoch.
  EXPECT_DOUBLE_EQ(old.ConvertDateTime(60), epoch + 60 / 86400.0);
  // Nanoseconds are cut to whole seconds toward zero: 1999999999 gives 1 second, and -1999999999
  // gives -1, not -2.
  EXPECT_DOUBLE_EQ(recent.ConvertDateTime(1000000000), epoch + 1 / 86400.0);
  EXPECT_DOUBLE_EQ(recent.ConvertDateTime(1999999999), epoch + 1 / 86400.0);
  EXPECT_DOUBLE_EQ(recent.ConvertDateTime(-1999999999), epoch - 1 / 86400.0);
}

TEST(SmsDbCombine, TheFirstChatOfAParticipantSetAbsorbsTheLaterOnes) {
  std::vector<std::unique_ptr<TSmsMessageiOS7>> messages;
  std::deque<TSmsParticipantHandleiOS7> handles;
  // Builds a message whose handle id equals its row id; an empty address leaves Handle null. The
  // deque keeps each handle at a fixed address as more are added, so the stored pointers stay
  // valid.
  auto message = [&](int64_t ARow, std::string AAddress, double ATime) {
    auto m = std::make_unique<TSmsMessageiOS7>();
    m->RowId = ARow;
    m->HandleRowId = ARow;
    if (!AAddress.empty())
      m->Handle = &handles.emplace_back(TSmsParticipantHandleiOS7{ARow, std::move(AAddress), ""});
    m->Timestamp = ATime;
    messages.push_back(std::move(m));
    return messages.back().get();
  };
  std::vector<std::unique_ptr<TSmsChatiOS7>> chats;
  for (int i = 0; i < 5; ++i) chats.push_back(std::make_unique<TSmsChatiOS7>(i + 1, ""));
  // Chat 1 has a@x and B@x. Chat 3 has b@X and A@X, the same set apart from case, so it is merged
  // into chat 1. Chat 2 has only a@x, a different set, so it stays.
  chats[0]->AddMessage(message(1, "a@x", 3));
  chats[0]->AddMessage(message(2, "B@x", 3));
  chats[1]->AddMessage(message(3, "a@x", 1));
  chats[2]->AddMessage(message(4, "b@X", 2));
  chats[2]->AddMessage(message(5, "A@X", 3));
  chats[2]->AddMessage(chats[0]->Messages()[0]);  // shared with the first
  chats[3]->AddMessage(message(6, "", 0));        // no address: no participant
  chats[3]->AddMessage(chats[3]->Messages()[0]);  // named twice by the join, in order: held once
  chats[4]->AddMessage(message(7, "", 0));        // another group where only the user wrote
  EXPECT_EQ(chats[3]->ParticipantCount(), 0);
  TSmsDbiOS7::CombineChats(chats);
  ASSERT_EQ(chats.size(), 4u);
  EXPECT_EQ(chats[0]->RowId(), 1);
  std::vector<int64_t> ids;
  for (const auto* m : chats[0]->Messages()) ids.push_back(m->RowId);
  // Message 4 is at time 2; messages 1, 2 and 5 are all at time 3 and are ordered by row id.
  EXPECT_EQ(ids, (std::vector<int64_t>{4, 1, 2, 5}));  // by time, then row id; message 1 once
  EXPECT_EQ(chats[1]->RowId(), 2);
  EXPECT_EQ(chats[2]->RowId(), 4);
  // Chat 4 holds message 6 once, although AddMessage was called twice with it.
  EXPECT_EQ(chats[2]->MessageCount(), 1);
  EXPECT_EQ(chats[3]->RowId(), 5);  // chats without participants are never combined
  EXPECT_EQ(chats[3]->MessageCount(), 1);
}

// Each distinct sender address is one participant, however many senders a chat has; an address
// that differs only in the case of A-Z is the same participant.
TEST(SmsDbChat, EachSenderIsOneParticipantHoweverManyTheChatHas) {
  // Checks both a small and a larger number of senders in one chat.
  for (int senders : {3, 40}) {
    SCOPED_TRACE(senders);
    std::deque<TSmsParticipantHandleiOS7> handles;
    std::deque<TSmsMessageiOS7> messages;
    for (int h = 0; h < senders; ++h) handles.push_back({h + 1, "user" + std::to_string(100 + h) + "@x", ""});
    // A handle with its own row id but the first sender's address in capitals; it must not add a
    // participant.
    handles.push_back({senders + 1, "USER100@X", ""});  // the first sender's address again
    TSmsChatiOS7 chat(1, "");
    for (int round = 0; round < 3; ++round)
      for (const TSmsParticipantHandleiOS7& handle : handles) {
        TSmsMessageiOS7& message = messages.emplace_back();
        message.RowId = static_cast<int64_t>(messages.size());
        message.HandleRowId = handle.RowId;
        message.Handle = &handle;
        chat.AddMessage(&message);
      }
    // Participants are kept in first-seen order, each with its address as first seen.
    ASSERT_EQ(chat.ParticipantCount(), senders);
    EXPECT_EQ(chat.GetParticipants(0), "user100@x");
    EXPECT_EQ(chat.GetParticipants(senders - 1), "user" + std::to_string(100 + senders - 1) + "@x");
    // Every message is kept, including those from the repeated address: 3 rounds times senders + 1
    // handles.
    EXPECT_EQ(chat.MessageCount(), 3 * (senders + 1));
  }
}

TEST(SmsDbJoins, ChatsFindTheirMessagesWhetherRowIdsAreCloseOrFarApart) {
  struct TCase {
    const char* Name;
    int64_t First, Step;
  };
  // A step of 2^40 makes the row ids nowhere near consecutive, so the joins are tested with widely
  // spread ids as well as close ones.
  for (const TCase& c : {TCase{"close", 100, 1}, TCase{"far apart", 7, int64_t{1} << 40}}) {
    SCOPED_TRACE(c.Name);
    const int64_t a = c.First, b = c.First + c.Step, d = c.First + 3 * c.Step;
    TSmsDbBuilder db;
    db.Handles = {{1, "+15550001"}, {2, "+15550002"}};
    db.Messages = {{a, int64_t{1}, TSqlValue{int64_t{30}}, "third"},
                   {b, int64_t{1}, TSqlValue{int64_t{10}}, "first"},
                   {d, int64_t{2}, TSqlValue{int64_t{20}}, "other"}};
    db.Chats = {{1, "+15550001"}, {2, "+15550002"}};
    // Joins to rows below, between and above the loaded ones lead nowhere.
    db.ChatMessages = {{1, a}, {1, b}, {1, a - 1}, {1, c.First + 2 * c.Step}, {2, d}, {2, d + 1}};
    const std::string file = platform::Temp::CreateTempFolder("smsjoins") + "sms.db";
    db.Write(file);
    TSmsDbContent content;
    TSmsDbiOS7(file, "", std::make_shared<TRecordingDebugLog>()).Load(content);
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
    ASSERT_EQ(content.Chats.size(), 2u);
    std::vector<int64_t> first, second;
    for (const auto* m : content.Chats[0]->Messages()) first.push_back(m->RowId);
    for (const auto* m : content.Chats[1]->Messages()) second.push_back(m->RowId);
    // Chat 1 is sorted by date: b at 10 comes before a at 30.
    EXPECT_EQ(first, (std::vector<int64_t>{b, a}));
    EXPECT_EQ(second, (std::vector<int64_t>{d}));
  }
}

// A database without the device's keys and indexes: each table is read once, so the statements
// run do not grow with the messages (one query per message took 20 s for 20,000 of them).
TEST(SmsDbHostile, TwentyThousandMessagesWithoutIndexesTakeAFewStatements) {
  TSmsDbBuilder db;
  db.DeviceIndexes = false;
  // Fifty handles and fifty chats; handle h has the number "+1555000" followed by h.
  for (int64_t h = 1; h <= 50; ++h) db.Handles.push_back({h, "+1555000" + std::to_string(h)});
  for (int64_t c = 1; c <= 50; ++c) db.Chats.emplace_back(c, "chat" + std::to_string(c));
  const std::string file = platform::Temp::CreateTempFolder("smsnoindex") + "sms.db";
  db.Write(file);
  // Message m in conversation 1 + m % 50 from handle 1 + m % 50, every fiftieth with a picture.
  fixtures::TSqliteWriter(file, fixtures::TSqliteWriter::TOpenExisting{})
      .Exec(
          "BEGIN;"
          "CREATE TEMP TABLE n AS WITH RECURSIVE s(m) AS (SELECT 1 UNION ALL SELECT m + 1 FROM s WHERE m < "
          "20000) "
          "SELECT m FROM s;"
          "INSERT INTO message (ROWID, handle_id, date, text, is_from_me) SELECT m, 1 + m % 50, m, 'message "
          "' || m, 0 "
          "FROM n;"
          "INSERT INTO chat_message_join (chat_id, message_id) SELECT 1 + m % 50, m FROM n;"
          "INSERT INTO attachment (ROWID, filename, mime_type) "
          "SELECT m, '~/Library/SMS/Attachments/' || m || '.jpg', 'image/jpeg' FROM n WHERE m % 50 = 0;"
          "INSERT INTO message_attachment_join (message_id, attachment_id) SELECT m, m FROM n WHERE m % 50 = "
          "0;"
          "COMMIT;");
  TSmsDbContent content;
  TSmsDbiOS7 reader(file, "", std::make_shared<TRecordingDebugLog>());
  reader.Load(content);
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  // At most 8 statements for 20000 messages, whatever their number.
  EXPECT_LE(reader.StatementsRun(), 8u);
  ASSERT_EQ(content.Chats.size(), 50u);
  std::size_t messages = 0, attachments = 0;
  for (const auto& chat : content.Chats) {
    ASSERT_EQ(chat->ParticipantCount(), 1);
    EXPECT_EQ(chat->GetParticipants(0), "+1555000" + std::to_string(chat->RowId()));
    for (const TSmsMessageiOS7* m : chat->Messages()) {
      // A message's chat and handle are both 1 + m % 50, so each chat has one participant, whose
      // number ends in the chat's own id.
      EXPECT_EQ(1 + m->RowId % 50, chat->RowId());
      EXPECT_EQ(m->MessageText.View(), "message " + std::to_string(m->RowId));
      attachments += m->Attachments.size();
    }
    messages += chat->Messages().size();
  }
  EXPECT_EQ(messages, 20000u);
  // Every fiftieth message out of 20000 gives 400 attachments.
  EXPECT_EQ(attachments, 400u);
}

// A message joined to two conversations that stay apart is shown, with its text, in both; a
// message's text is taken over by the model, not copied, where only one conversation holds it.
TEST(SmsDbModel, AMessageInTwoConversationsKeepsItsTextInBoth) {
  TSmsDbBuilder db;
  db.Handles = {{1, "+15550001"}, {2, "+15550002"}};
  db.Messages = {{1, int64_t{1}, int64_t{10}, "shared"},
                 {2, int64_t{2}, int64_t{20}, "own"},
                 {3, int64_t{1}, int64_t{30}, "first only"}};
  db.Chats = {{1, "+15550001"}, {2, "+15550002"}};
  // Message 1 is joined to both chats. Chat 1's only sender is handle 1, while chat 2 also has
  // handle 2, so the two chats are not merged.
  db.ChatMessages = {{1, 1}, {1, 3}, {2, 1}, {2, 2}};
  const std::string file = platform::Temp::CreateTempFolder("smsshared") + "sms.db";
  db.Write(file);
  TFakeLyDevice device;
  auto log = std::make_shared<TRecordingDebugLog>();
  device.SetChatDatabase(std::make_unique<TLyChatDatabase>(log, nullptr, nullptr));
  TLyProgressPlacebo progress;
  TSMSLoader(&device, 10, log).Load(file, "", progress);
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  std::map<int64_t, std::vector<std::string>> texts;
  for (TLyChat* chat : *device.GetChatDatabase()->Chats())
    for (const TLyChatMessage* m : chat->Messages()->AllItems()) texts[chat->Id()].emplace_back(m->Text());
  EXPECT_EQ(texts, (std::map<int64_t, std::vector<std::string>>{{1, {"shared", "first only"}},
                                                                {2, {"shared", "own"}}}));
}

// A picture sent with text holds U+FFFC where the picture goes; the mark is no text of its own.
TEST(SmsDbText, AttachmentMarksAreNoText) {
  TSmsDbBuilder db;
  db.Handles = {{1, "+15550001"}};
  db.Attachments = {{7, "~/Library/SMS/Attachments/aa/IMG_1.jpg"}};
  // Message 1 is only the mark, and message 2 has marks around its text. Message 3 is only a mark,
  // and no attachment is joined to it.
  db.Messages = {{1, int64_t{1}, TSqlValue{int64_t{10}}, "\xEF\xBF\xBC"},
                 {2, int64_t{1}, TSqlValue{int64_t{20}}, "\xEF\xBF\xBCThe stall:\xEF\xBF\xBC caf\xC3\xA9"},
                 {3, int64_t{1}, TSqlValue{int64_t{30}}, "\xEF\xBF\xBC"}};  // its picture is not joined
  db.MessageAttachments = {{1, 7}, {2, 7}};
  db.Chats = {{1, "+15550001"}};
  db.ChatMessages = {{1, 1}, {1, 2}, {1, 3}};
  const std::string file = platform::Temp::CreateTempFolder("smsmarks") + "sms.db";
  db.Write(file);
  TSmsDbContent content;
  TSmsDbiOS7(file, "", std::make_shared<TRecordingDebugLog>()).Load(content);
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  ASSERT_EQ(content.Chats.size(), 1u);
  std::vector<std::pair<int64_t, std::string>> texts;
  for (const auto* m : content.Chats[0]->Messages()) texts.emplace_back(m->RowId, m->MessageText.View());
  // Message 3 is dropped because, once its mark is removed, it has neither text nor attachment.
  // Message 1 stays with empty text because it has an attachment.
  EXPECT_EQ(texts, (std::vector<std::pair<int64_t, std::string>>{{1, ""}, {2, "The stall: caf\xC3\xA9"}}));
  // The attachment both name is read once and shared.
  const auto& messages = content.Chats[0]->Messages();
  ASSERT_EQ(messages[0]->Attachments.size(), 1u);
  ASSERT_EQ(messages[1]->Attachments.size(), 1u);
  EXPECT_EQ(messages[0]->Attachments[0], messages[1]->Attachments[0]);
}

TEST(SmsDbErrors, ADamagedDatabaseRaisesAndLeavesNoCopy) {
  TFolderBackupDevice backup;
  auto log = std::make_shared<TRecordingDebugLog>();
  TFakeLyDevice device;
  device.SetChatDatabase(std::make_unique<TLyChatDatabase>(log, nullptr, nullptr));
  const auto before = readertests::TempFiles();
  {
    fixtures::TBackupBuilder builder(backup.Folder(), false);
    builder.AddFile("/Library/SMS/sms.db", "HomeDomain", "Library/SMS/sms.db", "not a database at all");
    builder.Write();
  }
  // Loaded without a progress object.
  EXPECT_ANY_THROW(TlibimobiledeviceChatDatabaseLoader(&device, &backup, log).Load(nullptr));
  // A failed load adds no chat.
  EXPECT_EQ(device.GetChatDatabase()->Chats()->GetCount(), 0);
  EXPECT_EQ(readertests::TempFiles(), before);
}

}  // namespace
