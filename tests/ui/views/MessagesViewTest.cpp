// The messages view: conversations split into parts of 200 messages, titles from the contacts,
// the search narrowing every conversation while the selected part stays, bubbles showing device
// text as plain text, attachments that are missing or do not decode, previews, the contact load
// before the messages, and the exports through the real transfer engine.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTest>
#include <QTextDocument>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "foundation/PathUtils.h"
#include "platform/DateTimeUtils.h"
#include "platform/TempFiles.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/views/Form_Messages.h"

namespace {

struct TPerson {
  std::string First, Last, Phone;
  bool Picture = false;
};

QByteArray EncodedPicture(const QSize& ASize, const QColor& AColor, const char* AFormat) {
  QImage image(ASize, QImage::Format_RGB32);
  image.fill(AColor);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, AFormat);
  return bytes;
}

class MessagesView : public ::testing::Test {
 protected:
  void SetUp() override {
    fDevice = std::make_unique<TTreeDevice>(fLog, &fThreads, 7, "Phone");
    // Only the contact database is loaded by the view; the conversations are there already.
    fDevice->LoadContacts = [this] {
      ++fContactLoads;
      if (fContactsFail) throw std::runtime_error("address book unreadable");
      auto editor = fDevice->GetContactDatabase()->Contacts()->BeginUpdate();
      int64_t id = 1;
      for (const TPerson& person : fPeople) {
        auto contact = std::make_unique<TLyContact>(id++, person.First + " " + person.Last);
        contact->SetFirstName(person.First);
        contact->SetLastName(person.Last);
        contact->AddPhoneNumber(person.Phone);
        if (person.Picture)
          contact->Image().SetData(EncodedPicture(QSize(120, 90), QColor(200, 80, 40), "JPG").toStdString());
        editor->Add(std::move(contact));
      }
      fDevice->GetContactDatabase()->Contacts()->EndUpdate();
    };
    fData = std::make_unique<TTreeViewItemLyChatsData>(fDevice.get(), Chats());
    fFactory = std::make_shared<TMediaTransferFactory>(fContainer);
    fView = std::make_unique<TForm_Messages>(nullptr, fLog, nullptr, fFactory);
    fView->resize(900, 600);
  }
  void TearDown() override {
    fView.reset();
    fData.reset();
    fDevice.reset();
  }

  TLyChatList* Chats() const { return fDevice->GetChatDatabase()->Chats(); }

  TLyChatParticipant* Participant(const std::string& ARemoteId) {
    auto* participants = fDevice->GetChatDatabase()->Participants();
    for (TLyChatParticipant* participant : *participants)
      if (participant->RemoteId() == ARemoteId) return participant;
    auto added = std::make_unique<TLyChatParticipant>(participants->GetCount() + 1);
    added->SetRemoteId(ARemoteId);
    return participants->Add(std::move(added));
  }

  // A conversation with ACount messages "<AWord> <i>" from ARemoteId, every third one sent
  // from the device.
  TLyChat* AddChat(const std::string& ARemoteId, int ACount, const std::string& AWord = "text") {
    auto chat = std::make_unique<TLyChat>(++fChatId, "");
    TLyChatParticipant* participant = Participant(ARemoteId);
    auto editor = chat->Messages()->BeginUpdate();
    for (int i = 0; i < ACount; ++i) {
      auto message = std::make_unique<TLyChatMessage>(fChatId * 10000 + i);
      message->SetText(AWord + " " + std::to_string(i));
      message->SetParticipant(participant);
      message->SetIsFromMe(i % 3 == 2);
      message->SetTimestamp(platform::DateTime::FromUnixSeconds(1.7e9 + 60.0 * i));
      editor->Add(std::move(message));
    }
    chat->Messages()->EndUpdate();
    return Chats()->Add(std::move(chat));
  }

  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (int row = 0; row < fView->ComboBox_Conversations->count(); ++row)
      labels.push_back(fView->ComboBox_Conversations->itemText(row).toStdString());
    return labels;
  }
  std::string SelectedLabel() const { return fView->ComboBox_Conversations->currentText().toStdString(); }
  QString Bubble(int ARow, int ARole) const { return fView->Bubbles()->index(ARow).data(ARole).toString(); }
  // The pictures are decoded off the main thread: waits until every one asked for has come.
  void WaitForPictures() {
    ASSERT_TRUE(PumpUntil([&] { return !fView->PicturesPending(); })) << "a picture was never decoded";
  }
  TDataModule_Shared fShared;
  TServiceContainer fContainer;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TLyDeviceLoadThreadManager fThreads{fLog};
  std::vector<TPerson> fPeople = {{"Ann", "Archer", "+44 20 7946 0001", true},
                                  {"Bob", "", "+44 20 7946 0002"},
                                  {"Cy", "Cole", "+44 20 7946 0003"},
                                  {"dee", "Dunn", "+44 20 7946 0004"}};
  bool fContactsFail = false;
  std::atomic<int> fContactLoads{0};
  int64_t fChatId = 0;
  std::unique_ptr<TTreeDevice> fDevice;
  std::unique_ptr<TTreeViewItemLyChatsData> fData;
  std::shared_ptr<TMediaTransferFactory> fFactory;
  std::unique_ptr<TForm_Messages> fView;
};

}  // namespace

TEST_F(MessagesView, LongConversationsSplitIntoPartsOfTwoHundredInTitleOrder) {
  // Added out of title order; the entries come sorted by title (A-Z case ignored), then part.
  AddChat("+442079460004", 401);
  AddChat("+442079460002", 201);
  AddChat("+442079460003", 400);
  AddChat("+442079460001", 200);
  AddChat("+442079460009", 0);  // no messages: no entry
  fView->SetCurrentChatsData(fData.get());

  struct TPart {
    std::string Label;
    int Messages;
    std::string First;  // text of the part's first message
    int Group;
  };
  const std::vector<TPart> parts = {
      {"Ann Archer", 200, "text 0", 4},          {"(1 of 2) Bob", 200, "text 0", 2},
      {"(2 of 2) Bob", 1, "text 200", 2},        {"(1 of 2) Cy Cole", 200, "text 0", 3},
      {"(2 of 2) Cy Cole", 200, "text 200", 3},  {"(1 of 3) dee Dunn", 200, "text 0", 1},
      {"(2 of 3) dee Dunn", 200, "text 200", 1}, {"(3 of 3) dee Dunn", 1, "text 400", 1},
  };
  std::vector<std::string> expected;
  for (const TPart& part : parts) expected.push_back(part.Label);
  ASSERT_EQ(Labels(), expected);
  EXPECT_EQ(SelectedLabel(), "Ann Archer");  // the first entry is shown at once
  EXPECT_EQ(fView->Bubbles()->rowCount(), 200);
  for (int i = 0; i < static_cast<int>(parts.size()); ++i) {
    fView->SelectConversationView(i);
    const TConversationView* entry = fView->SelectedConversationView();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->EndIndex() - entry->StartIndex() + 1, parts[i].Messages) << parts[i].Label;
    EXPECT_EQ(entry->GroupNumber(), parts[i].Group) << parts[i].Label;
    EXPECT_EQ(fView->Bubbles()->rowCount(), parts[i].Messages) << parts[i].Label;
    EXPECT_EQ(Bubble(0, TChatBubblesModel::NotesRole).toStdString(), parts[i].First) << parts[i].Label;
  }
}

TEST_F(MessagesView, TitleJoinsTheSortedNamesOfTheParticipantsWithoutQuotes) {
  fPeople.push_back({"Zed \"Z\"", "Quinn", "+44 20 7946 0005"});
  TLyChat* chat = AddChat("+442079460005", 2);
  // Other participants of the same conversation: a stranger (its remote id), Bob under two
  // spellings of his number, Ann.
  const char* others[] = {"stranger@example.org", "+442079460002", "+44 (20) 7946-0002", "+442079460001"};
  int id = 0;
  auto editor = chat->Messages()->BeginUpdate();
  for (const char* remote : others) {
    auto message = std::make_unique<TLyChatMessage>(900 + id++);
    message->SetText("hi");
    message->SetParticipant(Participant(remote));
    editor->Add(std::move(message));
  }
  chat->Messages()->EndUpdate();
  fView->SetCurrentChatsData(fData.get());
  EXPECT_EQ(Labels(), std::vector<std::string>{"Ann Archer,Bob,stranger@example.org,Zed Z Quinn"});
}

TEST_F(MessagesView, SearchRecomputesThePartsAndKeepsTheSelectedPart) {
  AddChat("+442079460001", 3, "apple");
  AddChat("+442079460002", 201, "banana");
  TLyChat* cy = AddChat("+442079460003", 2, "cherry");
  {
    auto editor = cy->Messages()->BeginUpdate();
    auto message = std::make_unique<TLyChatMessage>(77777);
    message->SetText("banana split");
    message->SetParticipant(Participant("+442079460003"));
    editor->Add(std::move(message));
    cy->Messages()->EndUpdate();
  }
  fView->SetCurrentChatsData(fData.get());
  ASSERT_EQ(Labels(), (std::vector<std::string>{"Ann Archer", "(1 of 2) Bob", "(2 of 2) Bob", "Cy Cole"}));
  fView->SelectConversationView(2);
  ASSERT_EQ(SelectedLabel(), "(2 of 2) Bob");

  struct TStep {
    std::string Filter;
    std::vector<std::string> Labels;
    std::string Selected;  // "" for none
    int Bubbles;
  };
  const std::vector<TStep> steps = {
      // Ann's conversation leaves the list; the selected part stays selected at its new place.
      {"banana", {"(1 of 2) Bob", "(2 of 2) Bob", "Cy Cole"}, "(2 of 2) Bob", 1},
      // Bob's conversation now has one matching message: one part, so the old part 2 is gone.
      {"200", {"Bob"}, "", 0},
      // Nothing selected before: the first entry is selected and shown.
      {"", {"Ann Archer", "(1 of 2) Bob", "(2 of 2) Bob", "Cy Cole"}, "Ann Archer", 3},
  };
  for (const TStep& step : steps) {
    fView->ApplyFilter(step.Filter);
    EXPECT_EQ(fView->GetFilter(), step.Filter);
    EXPECT_EQ(Labels(), step.Labels) << step.Filter;
    EXPECT_EQ(SelectedLabel(), step.Selected) << step.Filter;
    EXPECT_EQ(fView->Bubbles()->rowCount(), step.Bubbles) << step.Filter;
    EXPECT_EQ(fView->Action_ExportChat->isEnabled(), !step.Selected.empty()) << step.Filter;
    EXPECT_TRUE(fView->Action_ExportAllChats->isEnabled());
  }
  // A search matching nothing empties the list and disables both exports.
  fView->ApplyFilter("durian");
  EXPECT_TRUE(Labels().empty());
  EXPECT_FALSE(fView->Action_ExportAllChats->isEnabled());

  // A cleared view no longer follows the list's search.
  fView->ClearData();
  Chats()->SetFilter("apple");
  EXPECT_TRUE(Labels().empty());
  EXPECT_EQ(fView->GetFilter(), "");
  EXPECT_EQ(fView->GetDevice(), nullptr);
}

TEST_F(MessagesView, BubblesShowDeviceTextAsPlainTextOnTheSenderSide) {
  fPeople[1].First = "<b>Bob";
  fPeople[1].Last = "<i>";
  AddChat("+442079460002", 3, "<script>x</script>");
  AddChat("stranger@example.org", 1);
  AddChat("+442079460001", 1);
  fView->SetCurrentChatsData(fData.get());
  ASSERT_EQ(Labels(), (std::vector<std::string>{"<b>Bob <i>", "Ann Archer", "stranger@example.org"}));

  const std::string date = platform::DateTime::ToLocaleText(platform::DateTime::FromUnixSeconds(1.7e9));
  const QString escapedDate = QString::fromStdString(" - " + date).toHtmlEscaped();
  EXPECT_EQ(Bubble(0, TChatBubblesModel::CaptionRole), "<b>&lt;b&gt;Bob &lt;i&gt;</b>" + escapedDate);
  QTextDocument shown;
  shown.setHtml(Bubble(0, TChatBubblesModel::CaptionRole));
  EXPECT_EQ(shown.toPlainText().toStdString(), "<b>Bob <i> - " + date);
  EXPECT_EQ(Bubble(0, TChatBubblesModel::NotesRole), "<script>x</script> 0");
  EXPECT_FALSE(fView->Bubbles()->index(0).data(TChatBubblesModel::FromMeRole).toBool());
  EXPECT_TRUE(Bubble(2, TChatBubblesModel::CaptionRole).startsWith("<b>You</b>"));
  EXPECT_TRUE(fView->Bubbles()->index(2).data(TChatBubblesModel::FromMeRole).toBool());
  // Bob has no picture.
  EXPECT_TRUE(
      fView->Bubbles()->index(0).data(TChatBubblesModel::ContactPictureRole).value<QImage>().isNull());

  fView->SelectConversationView(2);  // no contact: the remote id, no picture
  EXPECT_TRUE(Bubble(0, TChatBubblesModel::CaptionRole).startsWith("<b>stranger@example.org</b>"));
  fView->SelectConversationView(1);  // Ann's picture, decoded from its JPEG
  WaitForPictures();
  EXPECT_FALSE(
      fView->Bubbles()->index(0).data(TChatBubblesModel::ContactPictureRole).value<QImage>().isNull());
  fView->BubbleClick(0);
  WaitForPictures();
  EXPECT_FALSE(fView->Image_Sender->Picture().isNull());
}

TEST_F(MessagesView, AttachmentsMissingOrUndecodableShowNoBubble) {
  const std::string folder = platform::Temp::CreateTempFolder("attachments");
  auto write = [&](const std::string& AName, const QByteArray& ABytes) {
    std::ofstream(folder + AName, std::ios::binary).write(ABytes.constData(), ABytes.size());
    return folder + AName;
  };
  QByteArray broken = EncodedPicture(QSize(50, 50), Qt::blue, "PNG").left(40);
  broken.append(QByteArray(200, '\x01'));
  struct TFile {
    std::string Local;  // "" for a copy that is not there
    std::string Name;
  };
  const TFile files[] = {
      {write("photo.png", EncodedPicture(QSize(1600, 800), QColor(30, 120, 200), "PNG")), "IMG_0001.PNG"},
      {folder + "gone.jpg", "IMG_0002.JPG"},                       // missing copy
      {write("broken.png", broken), "IMG_0003.PNG"},               // names a PNG and does not decode
      {write("card.vcf", "BEGIN:VCARD\nEND:VCARD\n"), "Ann.vcf"},  // not a picture: shown by name
      {"", "IMG_0004.GIF"},
  };
  TLyChat* chat = AddChat("+442079460001", 2);
  TLyChatMessage* message = chat->Messages()->GetItems(0);
  int id = 1;
  for (const TFile& file : files) {
    auto attachment = std::make_unique<TLyChatMessageAttachment>(id++);
    attachment->SetLocalFilename(file.Local);
    attachment->SetDeviceFilename("~/Library/SMS/Attachments/" + file.Name);
    attachment->SetDeviceFilenameNoPath(file.Name);
    message->AddAttachment(std::move(attachment));
  }
  chat->Messages()->GetItems(1)->SetIsFromMe(true);
  fView->SetCurrentChatsData(fData.get());
  WaitForPictures();

  // Message 0, its picture and the card, then message 1.
  ASSERT_EQ(fView->Bubbles()->rowCount(), 4);
  EXPECT_EQ(Bubble(1, TChatBubblesModel::AttachmentNameRole), "IMG_0001.PNG");
  EXPECT_EQ(Bubble(2, TChatBubblesModel::AttachmentNameRole), "Ann.vcf");
  EXPECT_EQ(Bubble(1, TChatBubblesModel::CaptionRole), Bubble(0, TChatBubblesModel::CaptionRole));
  const QImage picture =
      fView->Bubbles()->index(1).data(TChatBubblesModel::AttachmentPictureRole).value<QImage>();
  ASSERT_FALSE(picture.isNull());
  EXPECT_LE(picture.width(), 2 * TChatBubbleDelegate::kAttachmentPictureSize);  // scaled on reading
  EXPECT_EQ(picture.width(), 2 * picture.height());
  EXPECT_TRUE(
      fView->Bubbles()->index(2).data(TChatBubblesModel::AttachmentPictureRole).value<QImage>().isNull());

  // A message bubble shows the sender's picture; clicking the picture previews it.
  fView->BubbleClick(0);
  WaitForPictures();
  EXPECT_FALSE(fView->Image_Sender->Picture().isNull());
  fView->BubbleClick(1);
  WaitForPictures();
  EXPECT_FALSE(fView->Image_AttachmentPreview->Picture().isNull());
  if (ScreenshotsRequested()) {
    fView->show();
    QTest::qWait(50);
    SaveScreenshot(fView.get(), "messages");
  }
  // The card previews nothing.
  fView->BubbleClick(2);
  WaitForPictures();
  EXPECT_TRUE(fView->Image_AttachmentPreview->Picture().isNull());
  // A copy gone since the bubble was made previews nothing.
  fView->BubbleClick(1);
  WaitForPictures();
  std::filesystem::remove(files[0].Local);
  fView->BubbleClick(1);
  WaitForPictures();
  EXPECT_TRUE(fView->Image_AttachmentPreview->Picture().isNull());
  // A cleared view ignores clicks.
  fView->ClearData();
  fView->BubbleClick(0);
  WaitForPictures();
  EXPECT_TRUE(fView->Image_Sender->Picture().isNull());
}

TEST_F(MessagesView, ContactsLoadBeforeTheMessagesAndAFailureLeavesRemoteIds) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    fDevice->GetContactDatabase()->Clear();
    fContactLoads = 0;
    fContactsFail = fail;
    Chats()->Clear();
    AddChat("+442079460003", 1, "apple");
    fView->SetCurrentChatsData(fData.get());
    EXPECT_EQ(fContactLoads, 1);
    EXPECT_EQ(Labels(), std::vector<std::string>{fail ? "+442079460003" : "Cy Cole"});
    // A search does not load again, whether or not the load failed.
    fView->ApplyFilter(fail ? "apple" : "0");
    EXPECT_EQ(fContactLoads, 1);
    fView->ApplyFilter("");
    fView->ClearData();
  }
  const std::vector<std::string> logged = fLog->Exceptions();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "address book unreadable"), logged.end());
}

TEST_F(MessagesView, ExportsWriteOneTextFilePerConversation) {
  const TTemporaryHome home;
  AddChat("+442079460001", 3, "apple");
  TLyChat* bob = AddChat("+442079460002", 201, "banana");
  AddChat("stranger@example.org", 2, "cherry");
  fView->SetCurrentChatsData(fData.get());

  const std::string all = platform::Temp::CreateTempFolder("chats");
  WithPicker(all, [&] { fView->Action_ExportAllChats->trigger(); });
  EXPECT_EQ(FilesBelow(all).size(), 3u);

  // One conversation, all its parts, while a search narrows it: the view's list keeps owning it
  // and its messages keep the search.
  fView->ApplyFilter("banana");
  fView->SelectConversationView(1);
  ASSERT_EQ(SelectedLabel(), "(2 of 2) Bob");
  const std::string one = platform::Temp::CreateTempFolder("chat");
  WithPicker(one, [&] { fView->Action_ExportChat->trigger(); });
  const std::vector<std::string> written = FilesBelow(one);
  ASSERT_EQ(written.size(), 1u);
  std::ifstream in(one + written[0]);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("banana 0"), std::string::npos);
  EXPECT_NE(text.find("banana 200"), std::string::npos);
  EXPECT_EQ(Chats()->GetCount(), 3);
  EXPECT_EQ(Chats()->GetItems(1), bob);
  EXPECT_EQ(bob->Messages()->Filter(), "banana");
  EXPECT_EQ(SelectedLabel(), "(2 of 2) Bob");

  // A cancelled picker writes nothing.
  const std::string none = platform::Temp::CreateTempFolder("none");
  SetDirectoryPicker([](void*, std::string&, const std::string&) { return false; });
  fView->Action_ExportAllChats->trigger();
  SetDirectoryPicker(nullptr);
  EXPECT_TRUE(FilesBelow(none).empty());
}

// Pictures are decoded off the main thread: while their decodes are held, the conversation shows
// with every attachment named, the view answers, and each picture comes when its decode ends (one
// that does not decode then drops its bubble).
TEST_F(MessagesView, PicturesWhoseDecodeIsHeldLeaveTheConversationShown) {
  const std::string folder = platform::Temp::CreateTempFolder("attachments");
  auto write = [&](const std::string& AName, const QByteArray& ABytes) {
    std::ofstream(folder + AName, std::ios::binary).write(ABytes.constData(), ABytes.size());
    return folder + AName;
  };
  TLyChat* chat = AddChat("+442079460001", 2);
  TLyChatMessage* message = chat->Messages()->GetItems(0);
  int id = 1;
  for (const auto& [local, name] :
       {std::pair{write("photo.png", EncodedPicture(QSize(400, 200), Qt::blue, "PNG")),
                  std::string("IMG_0001.PNG")},
        std::pair{write("broken.png", EncodedPicture(QSize(50, 50), Qt::red, "PNG").left(40)),
                  std::string("IMG_0002.PNG")}}) {
    auto attachment = std::make_unique<TLyChatMessageAttachment>(id++);
    attachment->SetLocalFilename(local);
    attachment->SetDeviceFilenameNoPath(name);
    message->AddAttachment(std::move(attachment));
  }
  THeldPictureDecodes held;

  fView->SetCurrentChatsData(fData.get());
  ASSERT_EQ(fView->Bubbles()->rowCount(), 4);
  EXPECT_TRUE(fView->PicturesPending());
  EXPECT_EQ(Bubble(1, TChatBubblesModel::AttachmentNameRole), "IMG_0001.PNG");
  EXPECT_EQ(Bubble(2, TChatBubblesModel::AttachmentNameRole), "IMG_0002.PNG");
  EXPECT_TRUE(
      fView->Bubbles()->index(1).data(TChatBubblesModel::AttachmentPictureRole).value<QImage>().isNull());
  EXPECT_TRUE(
      fView->Bubbles()->index(0).data(TChatBubblesModel::ContactPictureRole).value<QImage>().isNull());
  fView->BubbleClick(1);
  EXPECT_TRUE(fView->Image_AttachmentPreview->Picture().isNull());

  held.Release();
  WaitForPictures();
  ASSERT_EQ(fView->Bubbles()->rowCount(), 3);
  EXPECT_EQ(Bubble(1, TChatBubblesModel::AttachmentNameRole), "IMG_0001.PNG");
  EXPECT_FALSE(
      fView->Bubbles()->index(1).data(TChatBubblesModel::AttachmentPictureRole).value<QImage>().isNull());
  EXPECT_FALSE(
      fView->Bubbles()->index(0).data(TChatBubblesModel::ContactPictureRole).value<QImage>().isNull());
  EXPECT_FALSE(fView->Image_AttachmentPreview->Picture().isNull());
}
