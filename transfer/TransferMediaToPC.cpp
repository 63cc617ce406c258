#include "transfer/TransferMediaToPC.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Streams.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDevice.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/DateTimeUtils.h"
#include "platform/Processes.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"
#include "transfer/LyFilenameBuilder.h"
#include "transfer/vCard.h"

namespace {

// The name a photo's copy is built from. Camera-roll photos are named after their file, extension
// included; the copy gets the extension of the cached file again, so the name's own one goes when
// it is that extension (or HEIC that was converted to JPEG), and "IMG_0001.JPG" stays
// "IMG_0001.JPG" instead of becoming "IMG_0001.JPG.JPG".
std::string PhotoNameWithoutFileExtension(const std::string& AName, std::string_view ACopyExtension) {
  const std::string_view own = ExtractPathExt(AName);
  if (own.empty() || own.size() == AName.size()) return AName;
  const bool same = platform::Text::SameTextIgnoreCase(own, ACopyExtension);
  const bool converted = platform::Text::SameTextIgnoreCase(own, ".heic") &&
                         platform::Text::SameTextIgnoreCase(ACopyExtension, ".jpg");
  return same || converted ? AName.substr(0, AName.size() - own.size()) : AName;
}

// The first numbered form of AName that this copy has not written and that the disk does not
// hold: the name the item is shown under until its file is claimed.
std::string FirstFreeName(TCopyDestination& ADestination, const TLyBuiltFilename& AName) {
  int number = ADestination.FirstUntaken(AName);
  while (number < 100000 &&
         (ADestination.Taken(AName.Candidate(number)) || ADestination.Exists(AName.Candidate(number))))
    ++number;
  return AName.Candidate(number);
}

// AText cut to at most ABytes on a whole character.
std::string CutToBytes(std::string AText, std::size_t ABytes) {
  if (AText.size() <= ABytes) return AText;
  std::size_t cut = ABytes;
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80) --cut;
  AText.resize(cut);
  return AText;
}

// One name on disk holds at most this many bytes.
constexpr std::size_t kMaxNameBytes = 255;

// Removes a temporary file unless it was put in place.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(std::string AName) : fName(std::move(AName)) {}
  ~TTemporaryFile() {
    if (!fName.empty()) ::unlink(fName.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  const std::string& Name() const { return fName; }
  // The file has a new name now: nothing to remove.
  std::string Release() { return std::exchange(fName, std::string()); }

 private:
  std::string fName;
};

// Text for people: UTF-8 without byte-order mark, every line ended by CR LF (line breaks inside
// a line count as line ends too).
void WriteTextFile(const std::string& AFile, const std::vector<std::string>& ALines) {
  std::string text;
  for (const std::string& line : ALines) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\r') {
        if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
        text += "\r\n";
      } else if (line[i] == '\n') {
        text += "\r\n";
      } else {
        text += line[i];
      }
    }
    text += "\r\n";
  }
  TFileStream stream(AFile, TFileMode::fmOpenWrite);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

std::string ReplaceAll(std::string AText, const std::string& AFrom, const std::string& ATo,
                       bool AIgnoreCase = false) {
  std::string result;
  size_t start = 0;
  while (true) {
    size_t at = std::string::npos;
    if (AIgnoreCase) {
      for (size_t i = start; i + AFrom.size() <= AText.size(); ++i)
        if (platform::Text::SameTextIgnoreCase(std::string_view(AText).substr(i, AFrom.size()), AFrom)) {
          at = i;
          break;
        }
    } else {
      at = AText.find(AFrom, start);
    }
    if (at == std::string::npos) break;
    result.append(AText, start, at - start);
    result += ATo;
    start = at + AFrom.size();
  }
  result.append(AText, start, std::string::npos);
  return result;
}

// Removes every passage from AOpen to the next AClose; an opening mark without a closing one
// after it ends the pass and stays.
std::string RemovePassages(const std::string& AText, const std::string& AOpen, const std::string& AClose) {
  std::string result;
  size_t start = 0;
  while (true) {
    const size_t open = AText.find(AOpen, start);
    if (open == std::string::npos) break;
    const size_t close = AText.find(AClose, open + AOpen.size());
    if (close == std::string::npos) break;
    result.append(AText, start, open - start);
    start = close + AClose.size();
  }
  result.append(AText, start, std::string::npos);
  return result;
}

}  // namespace

TTransferMediaToPC::TTransferMediaToPC(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                                       std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                       std::shared_ptr<IMediaFileTagExtractor> AMetaDataExtractor,
                                       TMediaTransferLists ALists, const std::string& APath)
    : TCustomMediaTransfer(ADevice, std::move(ADebugLog), std::move(AOptionsPersist),
                           std::move(AMetaDataExtractor), APath),
      fLists(std::move(ALists)) {}

void TTransferMediaToPC::ExecuteInternal() {
  const bool tracks = fMediaTypes.Contains(mtMusic) || fMediaTypes.Contains(mtAudiobook) ||
                      fMediaTypes.Contains(mtRingtone) || fMediaTypes.Contains(mtMovie) ||
                      fMediaTypes.Contains(mtPodcast) || fMediaTypes.Contains(mtVoiceMemo);
  const bool recordings = !fLists.Recordings.empty() && fMediaTypes.Contains(mtVoiceMemo);
  const bool images = fMediaTypes.Contains(mtPhoto);
  const bool contacts = !fLists.Contacts.empty() && fMediaTypes.Contains(mtContact);
  const bool chats = !fLists.Chats.empty() && fMediaTypes.Contains(mtChat);
  const bool voicemails = !fLists.Voicemails.empty() && fMediaTypes.Contains(mtVoicemail);
  const bool notes = !fLists.Notes.empty() && fMediaTypes.Contains(mtNote);
  if (tracks) IncTotalItemsToTransfer(static_cast<int64_t>(fLists.Tracks.size()));
  if (recordings) IncTotalItemsToTransfer(static_cast<int64_t>(fLists.Recordings.size()));
  if (images) IncTotalItemsToTransfer(static_cast<int64_t>(fLists.Images.size()));
  if (contacts) IncTotalItemsToTransfer(static_cast<int64_t>(fLists.Contacts.size()));
  if (chats) IncTotalItemsToTransfer(static_cast<int64_t>(fLists.Chats.size()));
  if (voicemails) IncTotalItemsToTransfer(static_cast<int64_t>(fLists.Voicemails.size()));
  if (notes) IncTotalItemsToTransfer(static_cast<int64_t>(fLists.Notes.size()));
  // An error outside an item (a folder not set, a cancel) ends the run; it is logged here.
  try {
    if (tracks) TransferTrackItems(fLists.Tracks);
    if (recordings) TransferRecordings();
    if (images) TransferImages();
    if (contacts) TransferContacts();
    if (chats) TransferChats();
    if (voicemails) TransferVoicemails();
    if (notes) TransferNotes();
  } catch (const std::exception& E) {
    RunFailed(E);
  }
}

namespace {

// The steps every numbered kind shares around its own work: skip other kinds, make the folder
// through the run's destination, name the file, show it, count it, log a failure.
template <class TItem, class TParams, class TWork>
void RunNumberedItem(TCustomMediaTransfer& ATask, TItem& AItem, const std::string& ATaskText,
                     const TParams& AParams, TWork&& AWork) {
  TLyBuiltFilename name = TLyFilenameBuilder::Build(ATask.GetPathForMediaType(AItem.MediaType), AParams);
  TCopyDestination& destination = ATask.Destination();
  AItem.TargetFilename = name.Candidate(0);
  ATask.SetCurrentTask(ATaskText);
  ATask.SetCurrentItemName(AItem.TargetFilename);
  try {
    // The folder as the destination lets it be named; what a copy cut short left in it goes.
    name = name.InFolder(destination.MakeFolder(name.Folder()));
    destination.Visit(name.Folder());
    AItem.TargetFilename = FirstFreeName(destination, name);
    ATask.SetCurrentItemName(AItem.TargetFilename);
    AWork(name);
  } catch (const std::exception& E) {
    ATask.ItemFailed(AItem.TargetFilename.substr(AItem.TargetFilename.rfind('/') + 1), E,
                     AItem.TargetFilename);
  }
  ATask.IncTotalItemsTransferred();
}

// The converter's error output: an anonymous file whose last line tells why it failed.
class TConverterErrors {
 public:
  TConverterErrors() : fFd(::memfd_create("converter-errors", MFD_CLOEXEC)) {}
  ~TConverterErrors() {
    if (fFd >= 0) ::close(fFd);
  }
  TConverterErrors(const TConverterErrors&) = delete;
  TConverterErrors& operator=(const TConverterErrors&) = delete;
  int Descriptor() const { return fFd; }
  std::string LastLine() const {
    if (fFd < 0) return {};
    char buffer[2048];
    const off_t size = ::lseek(fFd, 0, SEEK_END);
    const ssize_t read = size > 0 ? ::pread(fFd, buffer, sizeof(buffer),
                                            std::max<off_t>(0, size - static_cast<off_t>(sizeof(buffer))))
                                  : 0;
    std::string text(buffer, static_cast<std::size_t>(std::max<ssize_t>(0, read)));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
  }

 private:
  int fFd;
};

}  // namespace

void TTransferMediaToPC::TransferRecordings() {
  for (const auto& item : fLists.Recordings) {
    CheckCancelled();
    if (!fMediaTypes.Contains(item->MediaType) || !item->RecordingData) continue;
    const TLyRecording& recording = *item->RecordingData;
    const TLyNoteFilenameBuilderParams params{recording.Name(),
                                              fDevice->ExtractFileExt(recording.Filename())};
    RunNumberedItem(*this, *item, "Downloading recording", params, [&](const TLyBuiltFilename& AName) {
      WriteLineFmt("Copying \"%s\" to \"%s\"", recording.Filename().c_str(), item->TargetFilename.c_str());
      TTemporaryFile temp(CreateTemporaryBeside(AName.Folder()));
      fDevice->DownloadFile(recording.Filename(), temp.Name(),
                            std::make_shared<TDeviceFileDownloadProgressAdapter>(*this, TickSource()));
      if (GetTaskCancelled()) return;  // the download stopped early and left nothing
      item->TargetFilename = Destination().Claim(AName, temp.Name());
      temp.Release();
      IncTotalTracksTransferred();
    });
  }
}

void TTransferMediaToPC::TransferImages() {
  for (const auto& item : fLists.Images) {
    CheckCancelled();
    if (!item->PhotoData || !item->PhotoData->Image()) continue;
    TLyPhoto& photo = *item->PhotoData->Image();
    item->MediaType = photo.GetImageType() == itVideo ? mtMovie : mtPhoto;
    if (!fMediaTypes.Contains(item->MediaType)) continue;
    TLyFilesystemLockGuard lock(fDevice);
    // The copy's final name is known once it is cached.
    if (!photo.CacheImage()) {
      try {
        if (photo.CacheError()) std::rethrow_exception(photo.CacheError());
        throw std::runtime_error("The photo could not be copied from the device.");
      } catch (const std::exception& E) {
        ItemFailed(photo.Name(), E);
      }
      IncTotalItemsTransferred();
      continue;
    }
    const std::string cache = photo.GetFilename();
    TLyImageFilenameBuilderParams params;
    TLyPhotoAlbum* album = item->PhotoData->Album();
    params.Album = album && album->IsCameraRoll() ? std::string("Camera Roll")
                   : album                        ? album->Name()
                                                  : std::string();
    params.FileExtension = std::string(ExtractPathExt(cache));
    params.Name = PhotoNameWithoutFileExtension(photo.Name(), params.FileExtension);
    RunNumberedItem(*this, *item, "Downloading image", params, [&](const TLyBuiltFilename& AName) {
      WriteLineFmt("Copying \"%s\" to \"%s\"", cache.c_str(), item->TargetFilename.c_str());
      TTemporaryFile temp(CopyFileToTemporary(cache, AName.Folder(), *this));
      item->TargetFilename = Destination().Claim(AName, temp.Name());
      temp.Release();
      IncTotalImagesTransferred();
    });
  }
}

void TTransferMediaToPC::TransferContacts() {
  for (const auto& item : fLists.Contacts) {
    CheckCancelled();
    if (!fMediaTypes.Contains(item->MediaType) || !item->ContactData) continue;
    const TLyContact& contact = *item->ContactData;
    // Named as the contact is shown: a card kept by its company or nickname alone has no name
    // parts, and cards of one name are numbered instead of sharing a file.
    const TLyNoteFilenameBuilderParams params{contact.Name(), ".vcf"};
    RunNumberedItem(*this, *item, "Downloading contact", params, [&](const TLyBuiltFilename& AName) {
      WriteLineFmt("Exporting Contact \"%s\" to \"%s\"", contact.Name().c_str(),
                   item->TargetFilename.c_str());
      TTemporaryFile temp(CreateTemporaryBeside(AName.Folder()));
      ExportContactToVcf(*item, temp.Name());
      item->TargetFilename = Destination().Claim(AName, temp.Name());
      temp.Release();
      IncTotalFilesTransferred();
    });
  }
}

void TTransferMediaToPC::TransferChats() {
  for (const auto& item : fLists.Chats) {
    CheckCancelled();
    if (!fMediaTypes.Contains(item->MediaType) || !item->ChatData) continue;
    const TLyChatFilenameBuilderParams params{ChatParticipants(*item), ".txt"};
    RunNumberedItem(*this, *item, "Downloading chat", params, [&](const TLyBuiltFilename& AName) {
      WriteLineFmt("Exporting Chat \"%s\"", item->TargetFilename.c_str());
      TTemporaryFile temp(CreateTemporaryBeside(AName.Folder()));
      ExportChatToTextFile(*item, temp.Name());
      item->TargetFilename = Destination().Claim(AName, temp.Name());
      temp.Release();
      IncTotalFilesTransferred();
    });
  }
}

void TTransferMediaToPC::TransferVoicemails() {
  for (const auto& item : fLists.Voicemails) {
    CheckCancelled();
    if (!fMediaTypes.Contains(item->MediaType) || !item->VoicemailData) continue;
    const TLyVoicemail& voicemail = *item->VoicemailData;
    const TLyVoicemailFilenameBuilderParams params{voicemail.DateCreated(),
                                                   DisplayNameFromRemoteId(voicemail.SenderNumber()), ".amr"};
    RunNumberedItem(*this, *item, "Downloading voicemail", params, [&](const TLyBuiltFilename& AName) {
      WriteLineFmt("Copying voicemail \"%s\" to \"%s\"", voicemail.AudioFilenameDevice().c_str(),
                   item->TargetFilename.c_str());
      TTemporaryFile temp(CopyFileToTemporary(voicemail.AudioFilenameLocal(), AName.Folder(), *this));
      item->TargetFilename = Destination().Claim(AName, temp.Name());
      temp.Release();
      // The voicemail is copied whatever becomes of its MP3.
      try {
        ConvertVoicemail(item->TargetFilename);
      } catch (const EDestinationGone&) {
        throw;
      } catch (const std::exception& E) {
        ItemNoticed(item->TargetFilename.substr(item->TargetFilename.rfind('/') + 1),
                    std::string("the voicemail was copied; its conversion to MP3 failed: ") + E.what());
      }
    });
  }
}

void TTransferMediaToPC::TransferNotes() {
  for (const auto& item : fLists.Notes) {
    CheckCancelled();
    if (!fMediaTypes.Contains(item->MediaType) || !item->NoteData) continue;
    const TLyNote& note = *item->NoteData;
    const TLyNoteFilenameBuilderParams params{note.Name(), ".txt"};
    RunNumberedItem(*this, *item, "Downloading note", params, [&](const TLyBuiltFilename& AName) {
      WriteLineFmt("Exporting note \"%s\" to \"%s\"", note.Name().c_str(), item->TargetFilename.c_str());
      TTemporaryFile temp(CreateTemporaryBeside(AName.Folder()));
      const std::string text = CleanNoteText(note.Text());
      std::vector<std::string> lines;
      size_t start = 0;
      while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
      }
      WriteTextFile(temp.Name(), lines);
      item->TargetFilename = Destination().Claim(AName, temp.Name());
      temp.Release();
      IncTotalFilesTransferred();
    });
  }
}

namespace {

// The vCard types of an address book label. Other, none and the user's own labels carry no type;
// a label of the user's own is kept by its text (X-ABLabel).
void SetPhoneKind(TvPhone& APhone, const TLyContactLabel& ALabel) {
  APhone.FieldType = ftOther;
  switch (ALabel.Kind) {
    case lkMobile:
      APhone.PhoneType = {ptVoice, ptCell};
      break;
    case lkiPhone:
      APhone.PhoneType = {ptCell};
      break;
    case lkHome:
      APhone.FieldType = ftHome;
      break;
    case lkWork:
      APhone.FieldType = ftWork;
      break;
    case lkMain:
      APhone.PhoneType = {ptVoice};
      APhone.Preferred = true;
      break;
    case lkHomeFax:
      APhone.PhoneType = {ptFax};
      APhone.FieldType = ftHome;
      break;
    case lkWorkFax:
      APhone.PhoneType = {ptFax};
      APhone.FieldType = ftWork;
      break;
    case lkOtherFax:
      APhone.PhoneType = {ptFax};
      break;
    case lkPager:
      APhone.PhoneType = {ptPager};
      break;
    case lkCustom:
      APhone.Label = ALabel.Text;
      break;
    case lkNone:
    case lkOther:
      break;
  }
}

void SetEmailKind(TvEmail& AEmail, const TLyContactLabel& ALabel) {
  AEmail.EmailType = ALabel.Kind == lkHome ? ftHome : ALabel.Kind == lkWork ? ftWork : ftOther;
  if (ALabel.Kind == lkCustom) AEmail.Label = ALabel.Text;
}

}  // namespace

void TTransferMediaToPC::ExportContactToVcf(const TContactMetaData& AItem, const std::string& AFile) {
  const TLyContact& source = *AItem.ContactData;
  TvCard card;
  TvContact& contact = card.vContacts.Add();
  contact.FirstName = source.FirstName();
  contact.MiddleName = source.MiddleName();
  contact.LastName = source.LastName();
  contact.NamePrefix = source.Prefix();
  contact.NameSuffix = source.Suffix();
  contact.NickName = source.Nickname();
  // The device keeps the organisation as one name: a ";" in it is not a unit's separator.
  contact.Company = OrganizationNameToCompany(source.Organization());
  contact.JobTitle = source.JobTitle();
  contact.BirthDay = source.Birthday();
  // A card without first and last name (a company, a nickname) is shown by the contact's name.
  if (platform::Text::IsBlank(source.FirstName() + " " + source.LastName())) contact.FullName = source.Name();
  if (!source.Image().Empty()) {
    contact.Photo = source.Image().Data();
    contact.PhotoType = itJPEG;
    contact.PhotoEncoding = feInternalBase64;
  }
  for (int i = 0; i < source.GetEmailAddressCount(); ++i) {
    TvEmail& email = contact.Emails.Add();
    email.EmailAddress = source.GetEmailAddress(i);
    SetEmailKind(email, source.GetEmailAddressLabel(i));
  }
  for (int i = 0; i < source.GetPhoneNumberCount(); ++i) {
    TvPhone& phone = contact.PhoneNumbers.Add();
    phone.PhoneNumber = source.GetPhoneNumber(i);
    SetPhoneKind(phone, source.GetPhoneNumberLabel(i));
  }
  card.SaveToFile(AFile, contact);
}

std::string TTransferMediaToPC::DisplayNameFromRemoteId(const std::string& ARemoteId) {
  TLyContactDatabase* contacts = fDevice->GetContactDatabase();
  if (!contacts || !contacts->Contacts()) return ARemoteId;
  return contacts->Contacts()->ContactDisplayNameFromRemoteId(ARemoteId);
}

std::string TTransferMediaToPC::ChatParticipants(const TChatMetaData& AItem) {
  std::vector<std::string> names;
  const TLyChatMessageList& messages = *AItem.ChatData->Messages();
  auto less = [](const std::string& A, const std::string& B) {
    return platform::Text::CompareTextIgnoreCase(A, B) < 0;
  };
  for (int i = 0; i < messages.GetCount(); ++i) {
    const TLyChatParticipant* participant = messages.GetItems(i)->Participant();
    if (!participant) continue;
    std::string name = DisplayNameFromRemoteId(participant->RemoteId());
    auto at = std::lower_bound(names.begin(), names.end(), name, less);
    if (at == names.end() || !platform::Text::SameTextIgnoreCase(*at, name))
      names.insert(at, std::move(name));
  }
  std::string result;
  for (const std::string& name : names) {
    if (!result.empty()) result += ",";
    result += name;
  }
  result.erase(std::remove(result.begin(), result.end(), '"'), result.end());
  return result;
}

void TTransferMediaToPC::ExportChatToTextFile(const TChatMetaData& AItem, const std::string& AFile) {
  const TLyChat& chat = *AItem.ChatData;
  const bool attachments = chat.HasAttachments();
  std::string folder;
  if (attachments) {
    // Named after the conversation's file, cut so that the folder's name fits on the disk.
    const std::string stem = ChangePathExt(AItem.TargetFilename, "");
    const std::string parent = ExtractFilePath(stem);
    const std::string suffix = " attachments";
    folder = Destination().MakeFolder(
        parent + CutToBytes(stem.substr(parent.size()), kMaxNameBytes - suffix.size()) + suffix + "/");
    Destination().Visit(folder);
  }
  std::vector<std::string> lines;
  const TLyChatMessageList& messages = *chat.Messages();
  for (int i = 0; i < messages.GetCount(); ++i) {
    const TLyChatMessage& message = *messages.GetItems(i);
    const std::string sender = message.IsFromMe() ? std::string("You")
                               : message.Participant()
                                   ? DisplayNameFromRemoteId(message.Participant()->RemoteId())
                                   : std::string();
    lines.push_back("[" + platform::DateTime::ToLocaleText(message.Timestamp()) + "] " + sender + ": " +
                    std::string(message.Text()));
    if (!attachments) continue;
    for (int a = 0; a < message.AttachmentCount(); ++a) {
      const TLyChatMessageAttachment* attachment = message.GetAttachment(a);
      if (!attachment) continue;
      // A missing or unreadable local copy does not stop the conversation: it is written, and the
      // attachment counts as an item of its own that was not copied, with its reason.
      try {
        CopyAttachment(attachment->LocalFilename(), folder, attachment->DeviceFilenameNoPath());
      } catch (const std::exception& E) {
        IncTotalItemsToTransfer(1);
        ItemFailed(attachment->DeviceFilenameNoPath(), E, folder + attachment->DeviceFilenameNoPath());
        IncTotalItemsTransferred();
      }
    }
  }
  WriteTextFile(AFile, lines);
}

void TTransferMediaToPC::CopyAttachment(const std::string& ASource, const std::string& AFolder,
                                        const std::string& AName) {
  // The name comes from the device: one component, inside the attachments folder. A second
  // attachment of one name is numbered from "(2)".
  const std::string name = TLyFilenameBuilder::SanitizeNameComponent(AName, "Attachment", 100);
  std::string extension(ExtractPathExt(name));
  // Split only where the name's own part stays as it is ("a..jpg", ".._x" are kept whole).
  const std::string base = name.substr(0, name.size() - extension.size());
  if (base.empty() || extension.size() > 32 || TLyFilenameBuilder::StripTrailingDots(base) != base)
    extension.clear();
  const TLyBuiltFilename target =
      TLyFilenameBuilder::Build(
          AFolder, TLyNoteFilenameBuilderParams{name.substr(0, name.size() - extension.size()), extension})
          .NumberedFrom(2);
  TTemporaryFile temp(CopyFileToTemporary(ASource, AFolder, *this));
  if (fBeforePlacingAttachment) fBeforePlacingAttachment(FirstFreeName(Destination(), target));
  Destination().Claim(target, temp.Name());
  temp.Release();
}

void TTransferMediaToPC::ConvertVoicemail(const std::string& AAmrFile) {
  const std::string mp3 = ChangePathExt(AAmrFile, ".mp3");
  if (Destination().Exists(mp3)) return;  // an earlier conversion is kept
  std::string program = fConverterProgram;
  if (program.empty()) {
    const std::string local =
        platform::Folders::IncludeTrailingPathDelimiter(platform::Folders::GetProgramFolder()) + "ffmpeg";
    program = ::access(local.c_str(), X_OK) == 0 ? local : std::string("ffmpeg");
  }
  TTemporaryFile temp(CreateTemporaryBeside(ExtractFilePath(mp3)));
  // What the converter says about a failure is kept for the user.
  TConverterErrors errors;
  platform::Processes::TSpawnOptions options;
  options.ErrorOutput = errors.Descriptor();
  // The input is AMR and nothing else: a device's file is never probed (a playlist inside would
  // make the converter read other files or addresses), and only the file protocol is allowed.
  auto child = platform::Processes::Spawn(
      program,
      {program, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-protocol_whitelist", "file",
       "-format_whitelist", "amr", "-f", "amr", "-i", "file:" + AAmrFile, "-ar", "22050", "-f", "mp3",
       "file:" + temp.Name()},
      options);
  while (!child.Wait(std::chrono::milliseconds(50))) {
    if (GetTaskCancelled()) {
      child.Terminate();
      child.Wait();
      throw std::runtime_error("The conversion of \"" + AAmrFile + "\" was cancelled");
    }
  }
  if (child.ExitCode() != 0) {
    const std::string said = errors.LastLine();
    throw std::runtime_error("the converter ended with exit code " + std::to_string(child.ExitCode()) +
                             (said.empty() ? std::string() : ": " + said));
  }
  // Written meanwhile: that one is kept.
  if (Destination().Place(temp.Name(), mp3)) temp.Release();
}

std::string TTransferMediaToPC::CleanNoteText(const std::string& AText) {
  std::string text(platform::Text::Trim(AText));
  if (text.empty()) return {};
  text = ReplaceAll(text, "&nbsp;", " ");
  text = ReplaceAll(text, "<div>", "<br>");
  text = ReplaceAll(text, "\n", "<br>");
  text = ReplaceAll(text, "\r", "");
  text = ReplaceAll(text, "<BR>", "\r\n", true);
  text = ReplaceAll(text, "<HR>", "\r\n", true);
  text = RemovePassages(text, "<z>", "</z>");
  text = RemovePassages(text, "<Z>", "</Z>");
  // Every tag goes; a "<" without ">" after it ends the stripping and stays with the rest.
  std::string result;
  size_t start = 0;
  while (true) {
    const size_t open = text.find('<', start);
    if (open == std::string::npos) break;
    const size_t close = text.find('>', open + 1);
    if (close == std::string::npos) break;
    result.append(text, start, open - start);
    start = close + 1;
  }
  result.append(text, start, std::string::npos);
  return result;
}
