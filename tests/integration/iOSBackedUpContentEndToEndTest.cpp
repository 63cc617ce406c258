// An iOS device's contacts, messages, voicemail, notes and recordings from end to end through the
// real device library: the fake device peer plays a device whose backup service sends a backup
// written by the fixture builders, and whose media folder holds Recordings.db. The device manager
// builds the loaders; each database loads in the background.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceManagerBuilder.h"
#include "app/MediaControllerBuilder.h"
#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/MobileDeviceBackup2.h"
#include "backup/fixtures/BackupBuilder.h"
#include "device/IUserConsentManager.h"
#include "device/LyDeviceManager.h"
#include "device/ios/peer/FakeDevicePeer.h"
#include "device/ios/peer/PhoneContent.h"
#include "media/MediaFileDataExtractor.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/NoteStoreBuilder.h"
#include "readers/fixtures/RecordingsDbBuilder.h"
#include "samplephone/SamplePhoneContent.h"
#include "support/DatabaseLoads.h"
#include "support/SilentServices.h"
#include "support/TestDoubles.h"
#include "support/TestPhones.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Loads a phone's contacts, chats, voicemail, notes, recordings and photos end to end through the
// fake device peer. TConsent answers the consent and password questions and counts them. Connect
// writes Recordings.db into the media folder and builds a backup from fixture databases. It hands
// the resulting peer configuration to ConnectWith, which wires TConsent, the backup file access
// and the backup factory into the iOS kind maker. ConnectWith then starts the manager and waits
// for the first device. The tests load each database in the background and check its contents,
// along with how often consent and passwords were asked, to show that one backup serves every
// database.
class TConsent : public IUserConsentManager {
 public:
  explicit TConsent(bool AAllow) : fAllow(AAllow) {}
  // Every consent question is counted; the tests expect exactly one per connected device, however
  // many databases load.
  bool CanBackupDevices() override {
    ++Asked;
    return fAllow;
  }
  // The answers in turn, then "".
  std::string RequestDeviceBackupPassword(const std::string&) override {
    // A question is counted even after the answers run out, when an empty string is returned.
    ++PasswordsAsked;
    if (Passwords.empty()) return {};
    std::string answer = Passwords.front();
    Passwords.erase(Passwords.begin());
    return answer;
  }
  std::vector<std::string> Passwords;
  int PasswordsAsked = 0;
  // Resetting leaves Passwords and both counters alone.
  void ResetState() override {}
  TMultiCastEvent<>& GetOnDestroying() override { return fOnDestroying; }
  int Asked = 0;

 private:
  bool fAllow;
  TMultiCastEvent<> fOnDestroying;
};

// Wraps text with the peer's own JSON helper; the configurations use it for the udid and the media
// folder.
std::string Q(const std::string& AText) { return TFakeDevicePeer::Json(AText); }

class iOSBackedUpContentEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainThread::SetMainThread();
    fBase = platform::Temp::CreateTempFolder("iosbackup");
    fMedia = fBase + "media/";
    fs::create_directories(fMedia + "Recordings");
    // Both variables are saved to fOld and redirected under fBase. TearDown uses contains() to
    // tell an unset variable from one set to an empty value.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      if (const char* old = std::getenv(name)) fOld[name] = old;
      setenv(name, (fBase + name).c_str(), 1);
      fs::create_directories(fBase + name);
    }
  }
  void TearDown() override {
    if (fManager) fManager->Stop();
    fManager.reset();
    fPeer.reset();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      if (fOld.contains(name))
        setenv(name, fOld[name].c_str(), 1);
      else
        unsetenv(name);
    }
    std::error_code error;
    fs::remove_all(fBase, error);
  }

  // The steps that send the backup: the four databases, an attachment and a voicemail's audio.
  std::string BackupScript(bool AEncrypted) {
    // The plain fixture databases are written to work, and the backup built from them goes under
    // source.
    const std::string source = fBase + "source/";
    const std::string work = fBase + "work/";
    fs::create_directories(work);
    fixtures::TSmallPhoneDatabases databases;
    // Group 5 "Friends" holds contact 1; the first test expects the groups "(All)" and "Friends".
    databases.Book.Groups = {{5, "Friends"}};
    databases.Book.Members = {{5, 1}};
    databases.Book.Pictures = {{1, fixtures::Blob("no picture")}};
    databases.Write(work);

    // "right" is the backup password, which TConsent gives only on the second password question.
    fixtures::TPeerBackup backup(source, AEncrypted, "right");
    backup.AddDatabases(work);
    backup.Add("/Library/SMS/Attachments/aa/IMG_1.jpg", "MediaDomain", "Library/SMS/Attachments/aa/IMG_1.jpg",
               "picture");
    backup.Add("/Library/Voicemail/5.amr", "HomeDomain", "Library/Voicemail/5.amr", "amr audio");
    // The returned text is spliced into the peer configuration as the value of "backup".
    return backup.Write(kFakePhoneUdid);
  }

  TLyDevice* Connect(bool AConsent, bool AEncrypted = false) {
    fixtures::TRecordingsDbBuilder recordings;
    // The test expects 12 back from the 12.5 duration, and a filename relative to the media
    // folder, "/Recordings/lecture.m4a".
    recordings.Rows = {{3, 86400.0, 12.5, "Lecture", "/var/mobile/Media/Recordings/lecture.m4a"}};
    recordings.Write(fMedia + "Recordings/Recordings.db");
    const std::string config =
        std::string("{\"devices\": [{\"udid\": ") + Q(kFakePhoneUdid) +
        ", \"values\": {\"DeviceName\": \"Kitchen Phone\", \"DeviceClass\": \"iPhone\", "
        "\"BuildVersion\": \"19E258\", \"ProductVersion\": \"15.4.1\", \"ProductType\": "
        "\"iPhone13,2\", \"SerialNumber\": \"F2LXK0XXXXXX\"}, \"media\": " +
        Q(fMedia) + ", \"backup\": " + BackupScript(AEncrypted) + "}]}";
    return ConnectWith(config, AConsent);
  }

  // The device of the peer configuration AConfig.
  TLyDevice* ConnectWith(const std::string& AConfig, bool AConsent) {
    fPeer = std::make_unique<TFakeDevicePeer>(fBase, AConfig);
    fConsent = std::make_shared<TConsent>(AConsent);
    // A wrong answer then the right one. The encrypted test expects two questions, and the plain
    // backup expects none.
    fConsent->Passwords = {"wrong", "right"};
    auto access = std::make_shared<TAppleMobileDeviceBackupFileAccess>(fLog);
    TlibimobiledeviceDeviceServices services;
    // Each factory captures one shared object, so every call hands back the same consent and
    // access instances.
    services.UserConsentManager = [consent = fConsent] { return consent; };
    services.BackupFileAccess = [access] { return access; };
    services.BackupFactory = std::make_shared<TMobileDeviceBackupFactory>();
    TLyDeviceKindManagerMakers kinds;
    kinds.iOS = MakeiOSDeviceManagerMaker(services);
    fManager = std::make_unique<TLyDeviceManager>(
        fLog, BuildMediaFileTagExtractor(), nullptr, BuildMediaController(fMessageBoxes), true,
        fBase + "WinFSMockiPods.xml", std::make_shared<TLyDeviceContentFactories>(), std::move(kinds), 200ms);
    std::vector<TLyDevice*> connected;
    fManager->SubscribeToDeviceConnect([&](void*, TLyDevice* ADevice) { connected.push_back(ADevice); });
    fManager->Start();
    if (!platform::MainThread::WaitUntil([&] { return !connected.empty(); }, 20s)) return nullptr;
    return connected[0];
  }

  // Every background load in these tests gets up to 120 s.
  void Load(TLyDeviceDatabase& ADatabase) { LoadInBackground(ADatabase, 120s); }

  std::string fBase, fMedia;
  std::map<std::string, std::string> fOld;
  TSilentMessageBoxes fMessageBoxes;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TConsent> fConsent;
  std::unique_ptr<TFakeDevicePeer> fPeer;
  std::unique_ptr<TLyDeviceManager> fManager;
};

TEST_F(iOSBackedUpContentEndToEndTest, AllFiveLoadFromOneBackupAndTheMediaFolder) {
  TLyDevice* device = Connect(true);
  ASSERT_NE(device, nullptr);

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetContactDatabase()));
  TLyContactDatabase& contacts = *device->GetContactDatabase();
  ASSERT_EQ(contacts.Contacts()->AllItems().size(), 1u);
  EXPECT_EQ(contacts.Contacts()->AllItems()[0]->Name(), "Ada Lovelace");
  std::vector<std::string> groups;
  for (const TLyContactGroup* group : *contacts.Groups()) groups.push_back(group->Name());
  EXPECT_EQ(groups, (std::vector<std::string>{"(All)", "Friends"}));

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetChatDatabase()));
  TLyChatList& chats = *device->GetChatDatabase()->Chats();
  ASSERT_EQ(chats.GetCount(), 1);
  const auto& messages = chats.GetItems(0)->Messages()->AllItems();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]->Text(), "Hello");
  ASSERT_EQ(messages[1]->AttachmentCount(), 1);
  EXPECT_EQ(fixtures::TBackupBuilder::ReadBytes(messages[1]->GetAttachment(0)->LocalFilename()), "picture");
  EXPECT_EQ(contacts.Contacts()->ContactDisplayNameFromRemoteId(messages[0]->Participant()->RemoteId()),
            "Ada Lovelace");

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetVoicemailDatabase()));
  const auto& voicemails = device->GetVoicemailDatabase()->Voicemails()->AllItems();
  ASSERT_EQ(voicemails.size(), 1u);
  EXPECT_EQ(fixtures::TBackupBuilder::ReadBytes(voicemails[0]->AudioFilenameLocal()), "amr audio");

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetNoteDatabase()));
  const auto& notes = device->GetNoteDatabase()->Notes()->AllItems();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->Text(), "Buy milk");

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetRecordingDatabase()));
  TLyRecordingList& recordings = *device->GetRecordingDatabase()->Recordings();
  ASSERT_EQ(recordings.GetCount(), 1);
  EXPECT_EQ(recordings.GetItems(0)->Filename(), "/Recordings/lecture.m4a");
  EXPECT_EQ(recordings.GetItems(0)->DurationInSecs(), 12);

  // One backup served all four; loading again makes none.
  EXPECT_EQ(fConsent->Asked, 1);
  // After clearing, the contacts load again without a second consent or any password question.
  contacts.Clear();
  ASSERT_NO_FATAL_FAILURE(Load(contacts));
  EXPECT_EQ(contacts.Contacts()->AllItems().size(), 1u);
  EXPECT_EQ(fConsent->Asked, 1);
  EXPECT_EQ(fConsent->PasswordsAsked, 0);
}

TEST_F(iOSBackedUpContentEndToEndTest, AnEncryptedBackupOpensWithTheRightPasswordAfterAWrongOne) {
  TLyDevice* device = Connect(true, true);
  ASSERT_NE(device, nullptr);
  ASSERT_NO_FATAL_FAILURE(Load(*device->GetChatDatabase()));
  EXPECT_EQ(fConsent->PasswordsAsked, 2);
  TLyChatList& chats = *device->GetChatDatabase()->Chats();
  ASSERT_EQ(chats.GetCount(), 1);
  const auto& messages = chats.GetItems(0)->Messages()->AllItems();
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(messages[1]->AttachmentCount(), 1);
  const std::string picture = messages[1]->GetAttachment(0)->LocalFilename();
  EXPECT_EQ(fixtures::TBackupBuilder::ReadBytes(picture), "picture");  // decrypted into the private folder
  // rfind at position 0 is a prefix test: the decrypted attachment must lie inside the private
  // temporary folder.
  EXPECT_EQ(picture.rfind(platform::Temp::GetPrivateTempFolder(), 0), 0u) << picture;
  // No plain copy of the database beside the encrypted backup.
  const std::string backupFolder = fBase + "XDG_DATA_HOME/ZTL/Lyrabox/iOSBackups/" + kFakePhoneUdid + "/";
  ASSERT_TRUE(fs::exists(backupFolder + "Manifest.plist")) << backupFolder;
  // The encrypted backup folder exists, yet no plain sms.db sits in it.
  EXPECT_FALSE(fs::exists(backupFolder + "sms.db"));

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetNoteDatabase()));
  ASSERT_EQ(device->GetNoteDatabase()->Notes()->AllItems().size(), 1u);
  EXPECT_EQ(device->GetNoteDatabase()->Notes()->AllItems()[0]->Text(), "Buy milk");
  ASSERT_NO_FATAL_FAILURE(Load(*device->GetVoicemailDatabase()));
  const auto& voicemails = device->GetVoicemailDatabase()->Voicemails()->AllItems();
  ASSERT_EQ(voicemails.size(), 1u);
  EXPECT_EQ(fixtures::TBackupBuilder::ReadBytes(voicemails[0]->AudioFilenameLocal()), "amr audio");
  EXPECT_EQ(fConsent->Asked, 1);
}

TEST_F(iOSBackedUpContentEndToEndTest, ASynchronousLoadOnTheMainThreadWhileABackupRunsCompletes) {
  TLyDevice* device = Connect(true);
  ASSERT_NE(device, nullptr);
  bool completed = false;
  device->GetContactDatabase()->LoadAsync(
      std::make_shared<TRecordingProgress>(), [&](void*) { completed = true; },
      [&](void*, const std::exception&) { completed = true; });
  // The backup of the background load reports its progress on the main thread, which waits here
  // for the device's load lock meanwhile.
  device->GetChatDatabase()->Load(std::make_shared<TRecordingProgress>());
  EXPECT_EQ(device->GetChatDatabase()->GetStatus(), dsLoaded);
  EXPECT_EQ(device->GetChatDatabase()->Chats()->GetCount(), 1);
  // Both callbacks set completed, so the wait ends on success or failure; the contact count then
  // tells which one happened.
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return completed; }, 120s));
  EXPECT_EQ(device->GetContactDatabase()->Contacts()->AllItems().size(), 1u);
  EXPECT_EQ(fConsent->Asked, 1);
}

TEST_F(iOSBackedUpContentEndToEndTest, RefusedConsentLeavesFourDatabasesLoadedAndEmpty) {
  TLyDevice* device = Connect(false);
  ASSERT_NE(device, nullptr);
  ASSERT_NO_FATAL_FAILURE(Load(*device->GetContactDatabase()));
  ASSERT_NO_FATAL_FAILURE(Load(*device->GetChatDatabase()));
  ASSERT_NO_FATAL_FAILURE(Load(*device->GetVoicemailDatabase()));
  ASSERT_NO_FATAL_FAILURE(Load(*device->GetNoteDatabase()));
  ASSERT_NO_FATAL_FAILURE(Load(*device->GetRecordingDatabase()));
  EXPECT_TRUE(device->GetContactDatabase()->Contacts()->AllItems().empty());
  EXPECT_EQ(device->GetChatDatabase()->Chats()->GetCount(), 0);
  EXPECT_TRUE(device->GetVoicemailDatabase()->Voicemails()->AllItems().empty());
  EXPECT_TRUE(device->GetNoteDatabase()->Notes()->AllItems().empty());
  EXPECT_EQ(device->GetRecordingDatabase()->Recordings()->GetCount(), 1);  // no backup needed
  // Only "at least once" is required, since a refused answer may be asked again by later loads.
  EXPECT_GE(fConsent->Asked, 1);
}

// The sample phone of the run command: what it holds reaches the program whole through its backup
// and its media area.
TEST_F(iOSBackedUpContentEndToEndTest, TheSamplePhoneHoldsContactsChatsVoicemailsNotesAndACameraRoll) {
  const std::string phone = fBase + "phone/";
  // Build writes the sample phone into phone and returns the peer configuration for it.
  TLyDevice* device = ConnectWith(samplephone::Build(std::string(LY_SAMPLE_DEVICE_DIR) + "/", phone), true);
  ASSERT_NE(device, nullptr);
  auto generated = [&](const std::string& AName) {
    return fixtures::TBackupBuilder::ReadBytes(phone + "generated/" + AName);
  };

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetContactDatabase()));
  const auto& contacts = device->GetContactDatabase()->Contacts()->AllItems();
  ASSERT_EQ(contacts.size(), static_cast<std::size_t>(samplephone::kContacts));
  int pictures = 0;
  // Exactly one contact of the sample phone carries a picture.
  for (const TLyContact* contact : contacts) pictures += contact->Image().Empty() ? 0 : 1;
  EXPECT_EQ(pictures, 1);

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetChatDatabase()));
  TLyChatList& chats = *device->GetChatDatabase()->Chats();
  ASSERT_EQ(chats.GetCount(), samplephone::kChats);
  int attachments = 0;
  for (int i = 0; i < chats.GetCount(); ++i) {
    bool mine = false, theirs = false;
    for (const auto& message : chats.GetItems(i)->Messages()->AllItems()) {
      (message->IsFromMe() ? mine : theirs) = true;
      // Attachments are counted over all chats, and each one must match the generated picture byte
      // for byte.
      for (int a = 0; a < message->AttachmentCount(); ++a, ++attachments)
        EXPECT_EQ(fixtures::TBackupBuilder::ReadBytes(message->GetAttachment(a)->LocalFilename()),
                  generated("market.jpg"));
    }
    EXPECT_TRUE(mine && theirs) << "chat " << i;
  }
  EXPECT_EQ(attachments, 1);

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetVoicemailDatabase()));
  const auto& voicemails = device->GetVoicemailDatabase()->Voicemails()->AllItems();
  ASSERT_EQ(voicemails.size(), static_cast<std::size_t>(samplephone::kVoicemails));
  std::vector<std::string> audio;
  for (const auto& voicemail : voicemails)
    audio.push_back(fixtures::TBackupBuilder::ReadBytes(voicemail->AudioFilenameLocal()));
  // Both lists are sorted because the order in which the voicemails load is not checked.
  std::sort(audio.begin(), audio.end());
  std::vector<std::string> sounds = {generated("voicemail-1.amr"), generated("voicemail-2.amr")};
  std::sort(sounds.begin(), sounds.end());
  EXPECT_EQ(audio, sounds);

  ASSERT_NO_FATAL_FAILURE(Load(*device->GetNoteDatabase()));
  const auto& notes = device->GetNoteDatabase()->Notes()->AllItems();
  ASSERT_EQ(notes.size(), static_cast<std::size_t>(samplephone::kNotes));
  // Each note keeps a line break, so multi-line text comes through whole.
  for (const auto& note : notes) EXPECT_NE(note->Text().find('\n'), std::string::npos) << note->Text();

  TLyPhotoDatabase& photos = *device->GetPhotoDatabase();
  // The photos load synchronously from the media area; the camera roll holds the pictures and
  // clips together.
  photos.Load(std::make_shared<TRecordingProgress>());
  ASSERT_EQ(photos.GetStatus(), dsLoaded);
  ASSERT_GE(photos.Albums().GetCount(), 1);
  EXPECT_EQ(photos.Albums().GetItems(0)->Name(), "Camera Roll");
  EXPECT_EQ(photos.Albums().GetItems(0)->Items().Count(),
            samplephone::kCameraRollPictures + samplephone::kCameraRollClips);
  EXPECT_EQ(fConsent->Asked, 1);
}

}  // namespace
