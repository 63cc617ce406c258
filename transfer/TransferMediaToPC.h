#pragma once
// Device content into folders on the computer: tracks of the music library, voice recordings,
// photos and videos of the photo library, contacts as vCard files, conversations as text files
// with their attachments, voicemails as audio converted to MP3, notes as text files. A second
// export into the same folders numbers the new files instead of replacing (tracks follow the
// duplicate rule instead).

#include <functional>
#include <memory>
#include <string>

#include "transfer/MediaTransfer.h"

// The seven lists of a media transfer; any may be empty.
struct TMediaTransferLists {
  TMetaDataList<TTrackMetaData> Tracks;
  TMetaDataList<TRecordingMetaData> Recordings;
  TMetaDataList<TPhotoMetaData> Images;
  TMetaDataList<TContactMetaData> Contacts;
  TMetaDataList<TChatMetaData> Chats;
  TMetaDataList<TVoicemailMetaData> Voicemails;
  TMetaDataList<TNoteMetaData> Notes;
};

class TTransferMediaToPC : public TCustomMediaTransfer, public ITransferMediaToPcTask {
 public:
  TTransferMediaToPC(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                     std::shared_ptr<IOptionsPersist> AOptionsPersist,
                     std::shared_ptr<IMediaFileTagExtractor> AMetaDataExtractor, TMediaTransferLists ALists,
                     const std::string& APath);

  const TMediaTransferLists& Lists() const { return fLists; }
  // The audio converter; empty: "ffmpeg" in the program's folder, else on the PATH.
  void SetConverterProgram(std::string AProgram) { fConverterProgram = std::move(AProgram); }
  // Runs between choosing a free name for an attachment and renaming the copy onto it; tests
  // plant a file there to show that nothing is replaced. Unset in the program.
  void SetBeforePlacingAttachment(std::function<void(const std::string& ATarget)> AHook) {
    fBeforePlacingAttachment = std::move(AHook);
  }

  // A note's text without its markup, lines separated by CR LF.
  static std::string CleanNoteText(const std::string& AText);

 protected:
  void ExecuteInternal() override;

 private:
  void TransferRecordings();
  void TransferImages();
  void TransferContacts();
  void TransferChats();
  void TransferVoicemails();
  void TransferNotes();

  void ExportContactToVcf(const TContactMetaData& AItem, const std::string& AFile);
  void ExportChatToTextFile(const TChatMetaData& AItem, const std::string& AFile);
  void ConvertVoicemail(const std::string& AAmrFile);
  void CopyAttachment(const std::string& ASource, const std::string& AFolder, const std::string& AName);
  std::string ChatParticipants(const TChatMetaData& AItem);
  std::string DisplayNameFromRemoteId(const std::string& ARemoteId);

  TMediaTransferLists fLists;
  std::function<void(const std::string&)> fBeforePlacingAttachment;
  std::string fConverterProgram;
};
