#include "media/LyPlayableLocalVoicemailFile.h"

#include <unistd.h>

#include <system_error>

#include "foundation/IOUtils.h"
#include "model/LyContact.h"
#include "platform/DateTimeUtils.h"

TLyPlayableLocalVoicemailFile::TLyPlayableLocalVoicemailFile(TLyDevice* ADevice,
                                                             TLyVoicemailList* AVoicemails, int32_t AIndex)
    : TLySelfDeletingPlayableFile(MakeCopy(ADevice, AVoicemails, AIndex)),
      fDevice(ADevice),
      fVoicemails(AVoicemails),
      fIndex(AIndex) {}

std::string TLyPlayableLocalVoicemailFile::MakeTitle(TLyDevice* ADevice, const TLyVoicemail& AVoicemail) {
  std::string sender = AVoicemail.SenderNumber();
  TLyContactDatabase* contacts = ADevice ? ADevice->GetContactDatabase() : nullptr;
  if (contacts && contacts->Contacts()) sender = contacts->Contacts()->ContactDisplayNameFromRemoteId(sender);
  return platform::DateTime::ToLocaleText(AVoicemail.DateCreated()) + " - " + sender;
}

TLySelfDeletingPlayableFile::TCopy TLyPlayableLocalVoicemailFile::MakeCopy(TLyDevice* ADevice,
                                                                           TLyVoicemailList* AVoicemails,
                                                                           int32_t AIndex) {
  TLyVoicemail* voicemail = AVoicemails->GetItems(AIndex);
  TCopy copy{MakeTempCopyFile(".amr"), MakeTitle(ADevice, *voicemail)};
  const int error = CopyFile(voicemail->AudioFilenameLocal(), copy.Filename, 10, 1000);
  if (error != 0) {
    ::unlink(copy.Filename.c_str());
    throw std::system_error(error, std::generic_category(), voicemail->AudioFilenameLocal());
  }
  return copy;
}

std::shared_ptr<ILyPlayableFile> TLyPlayableLocalVoicemailFile::Next() {
  const int32_t count = fVoicemails->GetCount();
  if (count <= 0) return nullptr;
  if (fIndex >= count - 1) fIndex = -1;
  ++fIndex;
  return std::make_shared<TLyPlayableLocalVoicemailFile>(fDevice, fVoicemails, fIndex);
}

std::shared_ptr<ILyPlayableFile> TLyPlayableLocalVoicemailFile::Previous() {
  const int32_t count = fVoicemails->GetCount();
  if (count <= 0) return nullptr;
  if (fIndex <= 0 || fIndex > count) fIndex = count;
  --fIndex;
  return std::make_shared<TLyPlayableLocalVoicemailFile>(fDevice, fVoicemails, fIndex);
}
