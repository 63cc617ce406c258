/*
 * Checks the payloads that tree view nodes carry for a device: each knows its device, refers to
 * its model object and can be told apart by its class. TMusicFixture builds a playlist of three
 * tracks and one entry without a track, which the playlist test narrows by track kind. The folder
 * and backup payload tests check ownership: a folder payload copies its record and owns its file
 * list, while a backup payload leaves its navigator node to the tree that holds it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_set>
#include <vector>

#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDeviceTreeViewData.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "support/FakeLyDevice.h"

namespace {

using TPayload = std::unique_ptr<TTreeViewItemCustomLyDeviceData>;

// A small music library: a playlist with two songs, an audiobook and an entry without a track.
struct TMusicFixture {
  TLyIdentifiableNamedEntity Genre{1, "Pop"};
  TLyIdentifiableNamedEntity Artist{2, "Amy"};
  TLyAlbum Album{3, "First"};
  std::vector<std::unique_ptr<TLyTrack>> Tracks;
  TLyPlaylist Playlist{10, "Mix"};

  TMusicFixture() {
    const TLyTrackKind kinds[] = {tkMusic, tkAudioBook, tkMusic};
    for (TLyTrackKind kind : kinds) {
      // Identifiers come from the list size, so the tracks are 100 (music), 101 (audiobook) and
      // 102 (music).
      auto track = std::make_unique<TLyTrack>(static_cast<int64_t>(100 + Tracks.size()), "Track");
      track->SetGenre(&Genre);
      track->SetArtist(&Artist);
      track->SetAlbum(&Album);
      track->SetKind(kind);
      Tracks.push_back(std::move(track));
    }
    auto editor = Playlist.Items()->BeginUpdate();
    int32_t position = 0;
    for (const auto& track : Tracks) editor->Add(std::make_unique<TLyPlaylistItem>(track.get(), position++));
    // A fourth entry at position 3 with no track, to check that filtering by kind keeps entries
    // that have none.
    editor->Add(std::make_unique<TLyPlaylistItem>(nullptr, position++));
    Playlist.Items()->EndUpdate();
  }
};

}  // namespace

TEST(DeviceTreeViewData, MarkerPayloadsCarryTheirDeviceAndAreToldApartByClass) {
  TFakeLyDevice device;
  std::vector<TPayload> payloads;
  payloads.push_back(std::make_unique<TTreeViewItemLyDeviceData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyDataPlaceholder>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyAppsRootData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyMediaLibraryRootData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyMediaLibraryPlaylistsData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyPhotoRootData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyPhotoAlbumsData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyContactsRootData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyChatsRootData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyVoicemailRootData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyNotesRootData>(&device));
  payloads.push_back(std::make_unique<TTreeViewItemLyRecordingsRootData>(&device));

  std::unordered_set<std::type_index> classes;
  for (const TPayload& payload : payloads) {
    EXPECT_EQ(payload->Device(), &device);
    // Keyed by the dynamic type, so two payloads of the same class would collapse into one entry
    // and the size check below would fail.
    classes.insert(typeid(*payload));
  }
  EXPECT_EQ(classes.size(), payloads.size());
  // Index 5 is the photo root and index 6 the photo albums payload, which does not derive from the
  // photo root class.
  EXPECT_NE(dynamic_cast<TTreeViewItemLyPhotoRootData*>(payloads[5].get()), nullptr);
  EXPECT_EQ(dynamic_cast<TTreeViewItemLyPhotoRootData*>(payloads[6].get()), nullptr);
}

TEST(DeviceTreeViewData, PayloadsReferToTheirModelObjects) {
  TFakeLyDevice device;
  TLyPhotoAlbum album(1, "Trip");
  TLyContactGroup group(2, "Friends");
  TLyChatList chats;
  TLyVoicemailList voicemails;
  TLyNoteList notes;
  TLyRecordingList recordings;

  TTreeViewItemLyPhotoAlbumData albumData(&device, &album);
  TTreeViewItemLyContactsGroupData groupData(&device, &group);
  TTreeViewItemLyChatsData chatsData(&device, &chats);
  TTreeViewItemLyVoicemailData voicemailData(&device, &voicemails);
  TTreeViewItemLyNotesData notesData(&device, &notes);
  TTreeViewItemLyRecordingsData recordingsData(&device, &recordings);
  EXPECT_EQ(albumData.PhotoAlbum(), &album);
  EXPECT_EQ(groupData.Group(), &group);
  EXPECT_EQ(chatsData.Chats(), &chats);
  EXPECT_EQ(voicemailData.Voicemails(), &voicemails);
  EXPECT_EQ(notesData.Notes(), &notes);
  EXPECT_EQ(recordingsData.Recordings(), &recordings);
  EXPECT_EQ(recordingsData.Device(), &device);
}

TEST(DeviceTreeViewData, PlaylistPayloadsNarrowThePlaylistToTheirKinds) {
  TFakeLyDevice device;
  TMusicFixture music;
  // Empty kinds place no restriction; the entry list below shows all four entries with them.
  TTreeViewItemLyMediaLibraryPlaylistData all(&device, &music.Playlist, TLyTrackKinds{});
  TTreeViewItemLyMediaLibraryPlaylistData songs(&device, &music.Playlist, TLyTrackKinds{tkMusic});
  EXPECT_EQ(songs.Playlist(), &music.Playlist);
  EXPECT_EQ(songs.Device(), &device);
  EXPECT_TRUE(all.TrackKinds().Empty());
  EXPECT_TRUE(songs.TrackKinds().Contains(tkMusic));
  EXPECT_FALSE(songs.TrackKinds().Contains(tkAudioBook));

  // What the playlist view does with the node it shows.
  TLyPlaylistItemList& entries = *songs.Playlist()->Items();
  entries.SetTrackKinds(songs.TrackKinds());
  // With {tkMusic} the audiobook 101 is hidden, leaving tracks 100 and 102 and the entry without a
  // track.
  EXPECT_EQ(entries.GetCount(), 3);  // two songs and the entry without a track
  for (int32_t i = 0; i < entries.GetCount(); ++i)
    if (TLyTrack* track = entries.GetItems(i)->Track()) {
      EXPECT_EQ(track->Kind(), tkMusic);
    }
  entries.SetTrackKinds(all.TrackKinds());
  // Setting empty kinds again shows all four entries, so narrowing hides entries without removing
  // them.
  EXPECT_EQ(entries.GetCount(), 4);
}

TEST(DeviceTreeViewData, FolderPayloadOwnsItsFileListAndCopiesItsRecord) {
  TFakeLyDevice device;
  TLyPathInfo folder;
  folder.Name = "DCIM";
  folder.FullPath = "/DCIM";
  folder.IsDirectory = true;
  auto payload = std::make_unique<TTreeViewItemLyPathData>(&device, folder);
  // Changing the local record after construction leaves the payload's name as it was, so the
  // payload holds a copy.
  folder.Name = "changed";
  EXPECT_EQ(payload->PathInfo().Name, "DCIM");
  EXPECT_TRUE(payload->PathInfo().IsDirectory);
  EXPECT_EQ(payload->Files().Count(), 0);

  TLyPathInfo file;
  file.Name = "IMG_0001.JPG";
  payload->Files().Add(file);
  EXPECT_EQ(payload->Files().Items(0).Name, "IMG_0001.JPG");

  // Dropping the node's payload frees the file list (the sanitizer build sees a leak) and
  // leaves the device alone.
  TPayload node = std::move(payload);
  node.reset();
  EXPECT_EQ(device.GetName(), "Fake Device");
}

TEST(DeviceTreeViewData, BackupFolderPayloadLeavesTheNavigatorNodeAlive) {
  TFakeLyDevice device;
  // AddChild returns a raw pointer to a child that the root keeps in Children().
  auto root = std::make_unique<TLyBackupPathInfoNavigatorNode>(TLyBackupPathInfoEnumeratorDelegate());
  TLyPathInfo info;
  info.Name = "Library";
  info.IsDirectory = true;
  TLyBackupPathInfoNavigatorNode* child = root->AddChild(info);

  TPayload node = std::make_unique<TTreeViewItemLyBackupPathData>(&device, child);
  EXPECT_EQ(static_cast<TTreeViewItemLyBackupPathData*>(node.get())->Navigator(), child);
  // Freeing the payload leaves the child in the root's list with its record intact.
  node.reset();
  ASSERT_EQ(root->Children().size(), 1u);
  EXPECT_EQ(root->Children()[0].get(), child);
  EXPECT_EQ(child->PathInfo().Name, "Library");
}
