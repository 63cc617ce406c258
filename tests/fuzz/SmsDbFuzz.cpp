// sms.db with hostile rows: the messages loader (and with it the reader) over a fixture database
// edited case by case, into a device's chat database.

#include "FuzzHarness.h"
#include "SqliteRowEdits.h"
#include "model/LyChat.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "readers/personal/SmsDb.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "tests/readers/fixtures/SmsDbBuilder.h"

int main(int argc, char** argv) {
  const std::string folder = platform::Temp::CreateTempFolder("fuzzsms");
  fixtures::TSmsDbBuilder sms;
  sms.Handles = {{1, "x@y.z"}, {2, "+15550100"}};
  sms.Attachments = {{1, "~/Library/SMS/a.jpg"}, {2, "~/Library/SMS/b.mov", "video/quicktime"}};
  sms.Messages = {{1, int64_t{1}, int64_t{5}, "hi", 0},
                  {2, int64_t{1}, int64_t{6}, "yo", 1},
                  {3, int64_t{2}, int64_t{7}, "group", 0},
                  {4, int64_t{0}, int64_t{8}, "mine", 1}};
  sms.MessageAttachments = {{2, 1}, {3, 2}};
  sms.Chats = {{1, "x@y.z"}, {2, "chat42"}};
  sms.ChatMessages = {{1, 1}, {1, 2}, {2, 3}, {2, 4}};
  sms.Write(folder + "sms.db");
  fuzz::TSqliteRowEdits edits({folder + "sms.db"});
  using E = fuzz::TSqliteRowEdits;

  std::vector<fuzz::TSeed> seeds = {
      {"as written", ""},
      {"wrong types and NULLs", edits.Set("message", 0, "text", E::Blob("\xFF\xFE\x00t")) +
                                    edits.Set("message", 1, "handle_id", E::Text("1")) +
                                    edits.Set("message", 2, "date", E::Real(0)) +
                                    edits.Set("handle", 0, "id", E::LongBlob(3))},
      {"ids that name nothing", edits.SetColumn("message_attachment_join", "attachment_id", E::Edge(7)) +
                                    edits.Set("chat_message_join", 0, "message_id", E::Edge(1)) +
                                    edits.Set("message", 3, "handle_id", E::Edge(6))},
      {"edge dates and long texts",
       edits.SetColumn("message", "date", E::Edge(7)) + edits.Set("message", 0, "text", E::LongText(63))},
      {"copied joins, no indexes", edits.DropIndexes() + edits.CopyRow("chat_message_join", 0) +
                                       edits.CopyRow("chat_message_join", 0) + edits.DeleteRow("handle", 0)},
      {"cut", E::Cut(0, 200)},
  };
  // The costly shapes, run once each. One attachment with a 100 KB type joined to 20,000 messages
  // (copied per message, it once took 1.9 GB).
  const std::string sharedAttachment = edits.Set("attachment", 0, "mime_type", E::Repeat("x", 100000)) +
                                       edits.Fill("message", 1, 20000, "ROWID", 100) +
                                       edits.Fill("message_attachment_join", 0, 20000, "message_id", 100) +
                                       edits.Fill("chat_message_join", 0, 20000, "message_id", 100);
  // A text of 300,000 attachment marks (erased one by one, once more than five minutes).
  const std::string marks = edits.Set("message", 1, "text", E::Repeat("\xEF\xBF\xBC", 300000));
  // One chat with 50,000 senders (kept sorted at every add, once 20 s): handles 3 to 50,002 with
  // addresses of their own, one message of each as messages 5 to 50,004, all in chat 1.
  const std::string senders = edits.Fill("handle", 0, 50000, "id", 1000) +
                              edits.Fill("message", 0, 50000, "handle_id", 3) +
                              edits.Fill("chat_message_join", 0, 50000, "message_id", 5);
  // One message of 100 KB text, the user's own without a handle, in 20,000 more conversations
  // that have no participants and so stay apart (copied and indexed per conversation, it once
  // took 71 s and 7.8 GB).
  const std::string sharedText = edits.Set("message", 3, "text", E::LongText(24)) +
                                 edits.Fill("chat", 1, 20000, "ROWID", 100) +
                                 edits.Fill("chat_message_join", 3, 20000, "chat_id", 100);
  seeds.push_back({"one attachment joined to 20,000 messages", sharedAttachment, false});
  seeds.push_back({"one 100 KB text in 20,000 conversations", sharedText, false});
  seeds.push_back({"300,000 attachment marks", marks, false});
  seeds.push_back({"one chat with 50,000 senders", senders, false});
  // The messages table become a view of the same columns that counts to 3 x 10^8 before it gives
  // the four rows (read whole, once 60 s): the file is refused. The seed's edit only sets it apart;
  // the view is made after it.
  const std::string view = edits.Set("message", 0, "text", E::Text("view"));
  seeds.push_back({"the messages a view that counts to 3 x 10^8", view, false});
  // 1,000 messages, then their text a column added with a default of 1 MB that each of them reads
  // (once 21 s and 2 GB, and gigabytes written to the system's temporary folder by the sort by
  // date): the file is refused. As for the view, the column is added after the seed's edits.
  const std::string longDefault = edits.Fill("message", 0, 1000, "ROWID", 100);
  seeds.push_back({"1,000 messages reading a default of 1 MB", longDefault, false});
  if (!edits.SeedsTakeEffect(seeds)) return 1;
  TFakeLyDevice device;
  const int result = fuzz::Main(argc, argv, "smsdb", std::move(seeds), [&](const std::string& AInput) {
    edits.Apply(AInput);
    if (AInput == view)
      edits.Exec(0,
                 "ALTER TABLE message RENAME TO message_rows;"
                 "CREATE VIEW message AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                 "WHERE i < 300000000) SELECT m.* FROM message_rows AS m, (SELECT max(i) AS top FROM n) "
                 "WHERE top > 0;");
    if (AInput == longDefault)
      edits.Exec(
          0,
          "ALTER TABLE message RENAME COLUMN text TO text_written; ALTER TABLE message ADD COLUMN text "
          "TEXT DEFAULT '" +
              std::string(1000000, 'd') + "';");
    auto log = std::make_shared<TRecordingDebugLog>();
    device.SetChatDatabase(std::make_unique<TLyChatDatabase>(log, nullptr, nullptr));
    TLyProgressPlacebo progress;
    if (AInput == longDefault) {
      try {
        TSMSLoader(&device, 15, log).Load(folder + "sms.db", folder, progress);
      } catch (const std::exception&) {
        return;
      }
      fuzz::Fail("the messages reading a default of 1 MB were read");
    }
    if (AInput == view) {
      try {
        TSMSLoader(&device, 15, log).Load(folder + "sms.db", folder, progress);
      } catch (const std::exception&) {
        return;
      }
      fuzz::Fail("a view in the place of the messages table was read");
    }
    TSMSLoader(&device, 15, log).Load(folder + "sms.db", folder, progress);
    TLyChatList& chats = *device.GetChatDatabase()->Chats();
    if (AInput == marks)
      for (const TLyChat* chat : chats)
        for (const TLyChatMessage* message : chat->Messages()->AllItems())
          if (message->Text().find("\xEF\xBF\xBC") != std::string_view::npos)
            fuzz::Fail("an attachment mark is left");
    if (AInput == sharedText) {
      // Shown whole in each, and found in each by a search.
      chats.SetFilter("xxx");
      const std::string text(100 * 1024, 'x');
      int found = 0;
      for (const TLyChat* chat : chats)
        for (const TLyChatMessage* message : chat->Messages()->FilteredItems())
          found += message->Text() == text;
      if (found != 20001) fuzz::Fail("the shared text is not in every conversation");
    }
  });
  platform::Files::RemoveTree(folder);
  return result;
}
