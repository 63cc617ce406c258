#include "readers/personal/AddressBookiOS7.h"

// jpeglib.h wants size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <charconv>
#include <cmath>
#include <csetjmp>
#include <filesystem>
#include <limits>
#include <unordered_set>

#include "model/LyContact.h"
#include "model/LyDevice.h"
#include "platform/Abort.h"
#include "platform/TextUtils.h"
#include "readers/personal/BackupContentLoad.h"

namespace {
constexpr char kAddressBookDb[] = "/Library/AddressBook/AddressBook.sqlitedb";
constexpr char kAddressBookImagesDb[] = "/Library/AddressBook/AddressBookImages.sqlitedb";

std::string TextOf(TSqlLiteField& AField) { return AField.IsNull() ? std::string() : AField.AsString(); }

// ---- JPEG check --------------------------------------------------------------------------------

struct TJpegErrors {
  jpeg_error_mgr Public;
  std::jmp_buf Jump;
};

void JpegErrorExit(j_common_ptr AInfo) { std::longjmp(reinterpret_cast<TJpegErrors*>(AInfo->err)->Jump, 1); }
void JpegOutputMessage(j_common_ptr) {}

// Contact pictures are thumbnails a few hundred pixels wide: a picture past this size is not
// one, and the decoder is not asked to hold its coefficients (a progressive picture keeps all of
// them until its last scan).
constexpr uint64_t kMaxJpegPixels = 1024ull * 1024;
// A progressive picture is made of about ten scans; a file that repeats scans only costs time, and
// is stopped at this many by a progress monitor, as the library's own tools stop it.
constexpr int kMaxJpegScans = 100;

void JpegProgress(j_common_ptr AInfo) {
  if (AInfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(AInfo)->input_scan_number > kMaxJpegScans)
    JpegErrorExit(AInfo);
}

// Free of objects with destructors between setjmp and longjmp: errors return through longjmp,
// never as exceptions through the library.
bool DecodeWholeJpeg(const unsigned char* AData, unsigned long ASize, TJpegErrors& AErrors) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&AErrors.Public);
  AErrors.Public.error_exit = JpegErrorExit;
  AErrors.Public.output_message = JpegOutputMessage;
  if (setjmp(AErrors.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegProgress;
  info.progress = &progress;
  jpeg_mem_src(&info, AData, ASize);
  jpeg_read_header(&info, TRUE);
  if (static_cast<uint64_t>(info.image_width) * info.image_height > kMaxJpegPixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_RGB;
  // Every scan is still read whole (that is what finds damage), but the picture is only drawn at
  // an eighth of its size: the check does not need the pixels.
  info.scale_num = 1;
  info.scale_denom = 8;
  jpeg_start_decompress(&info);
  // The row comes from the decoder's own pool, freed with it on every path; a buffer of ours
  // zeroed per picture cost more than the check of a small one.
  JSAMPARRAY row =
      (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  // Data cut short or damaged is only warned about and filled in; such a picture is not taken.
  const bool clean = AErrors.Public.num_warnings == 0;
  jpeg_destroy_decompress(&info);
  return clean;
}
}  // namespace

// ---- TAddressBookiOS7 ----------------------------------------------------------------------------

void TAddressBookiOS7::Clear() {
  fPersonsDict.clear();
  fPersonsItems.clear();
  fMultiValueLabels.clear();
}

void TAddressBookiOS7::AddMultiValueLabel(TMultiValueLabeliOS7 AValue) {
  const uint32_t id = AValue.Id;
  fMultiValueLabels[id] = std::move(AValue);
}

void TAddressBookiOS7::AddPerson(std::unique_ptr<TAddressBookPersoniOS7> AValue) {
  fPersonsDict[AValue->Id] = AValue.get();
  fPersonsItems.push_back(std::move(AValue));
}

void TAddressBookiOS7::AddGroup(std::unique_ptr<TAddressBookGroupiOS7> AValue) {
  fGroupsDict[AValue->Id] = AValue.get();
  if (AValue->IsMaster)
    fGroupItems.insert(fGroupItems.begin(), std::move(AValue));
  else
    fGroupItems.push_back(std::move(AValue));
}

TAddressBookPersoniOS7* TAddressBookiOS7::GetPersonById(uint32_t AId) const {
  const auto it = fPersonsDict.find(AId);
  return it == fPersonsDict.end() ? nullptr : it->second;
}

TAddressBookGroupiOS7* TAddressBookiOS7::GetGroupById(uint32_t AId) const {
  const auto it = fGroupsDict.find(AId);
  return it == fGroupsDict.end() ? nullptr : it->second;
}

const TMultiValueLabeliOS7* TAddressBookiOS7::GetMultiValueLabel(uint32_t AId) const {
  const auto it = fMultiValueLabels.find(AId);
  return it == fMultiValueLabels.end() ? nullptr : &it->second;
}

TAddressBookPersoniOS7* TAddressBookiOS7::FindPersonWithEmailAddress(std::string_view AEmail) const {
  if (AEmail.empty()) return nullptr;
  for (const auto& person : fPersonsItems)
    for (const auto& value : person->MultiValueProperties)
      if (value->PropertyId == TMultiValueiOS7::kEmailAddress &&
          platform::Text::CompareTextIgnoreCase(value->Value, AEmail) == 0)
        return person.get();
  return nullptr;
}

TAddressBookPersoniOS7* TAddressBookiOS7::FindPersonWithPhoneNumber(std::string_view ANumber) const {
  const std::string digits = TLyContactList::NumbersOnly(ANumber);
  if (digits.empty()) return nullptr;
  for (const auto& person : fPersonsItems)
    for (const auto& value : person->MultiValueProperties) {
      if (value->PropertyId != TMultiValueiOS7::kPhoneNumber) continue;
      const std::string stored = TLyContactList::NumbersOnly(value->Value);
      if (stored == digits || (digits.size() >= 10 && stored.size() >= 10 && digits.ends_with(stored)))
        return person.get();
    }
  return nullptr;
}

// ---- TAddressBookDbiOS7 --------------------------------------------------------------------------

TAddressBookDbiOS7::TAddressBookDbiOS7(const std::string& APrimaryDbFilename, std::string AImagesDbFilename)
    : fImagesDbFilename(std::move(AImagesDbFilename)) {
  fDatabaseFilename = APrimaryDbFilename;
  fDatabaseMustExist = true;
}

TDateTime TAddressBookDbiOS7::BirthdayFromText(std::string_view AText) {
  const std::string_view text = platform::Text::Trim(AText);
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // No birthday stays none (0), never a birthday on the first day of 2001.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds))
    return 0;
  // The default rounding mode rounds half to even.
  seconds = std::nearbyint(seconds);
  return platform::DateTime::kAppleEpoch + seconds / platform::DateTime::kSecondsPerDay;
}

std::string TAddressBookDbiOS7::CleanLabel(std::string AText) {
  return platform::Text::RemoveAll(platform::Text::RemoveAll(std::move(AText), "_$!<"), ">!$_");
}

TLyContactLabel TAddressBookDbiOS7::LabelOf(const std::string& AText) {
  static const std::pair<std::string_view, TLyContactLabelKind> kStandard[] = {
      {"Mobile", lkMobile}, {"iPhone", lkiPhone},   {"Home", lkHome},       {"Work", lkWork},
      {"Main", lkMain},     {"HomeFAX", lkHomeFax}, {"WorkFAX", lkWorkFax}, {"OtherFAX", lkOtherFax},
      {"Pager", lkPager},   {"Other", lkOther},
  };
  if (AText.empty()) return {};
  const std::string_view text(AText);
  const bool marked = text.size() > 8 && text.starts_with("_$!<") && text.ends_with(">!$_");
  const std::string_view inner = marked ? text.substr(4, text.size() - 8) : text;
  for (const auto& [name, kind] : kStandard)
    // The device writes "iPhone" without markers; a user's own label "Home" is not the standard one.
    if (inner == name && (marked || kind == lkiPhone)) return {kind, std::string(inner)};
  // Every value with this label carries its text: a label past any a user types is cut (at a
  // character's start), so a hostile file cannot multiply a huge one.
  constexpr std::size_t kMaxLabel = 256;
  std::string label = CleanLabel(AText);
  if (label.size() > kMaxLabel) {
    std::size_t end = kMaxLabel;
    while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
    label.resize(end);
  }
  return {lkCustom, std::move(label)};
}

bool TAddressBookDbiOS7::IsDecodableJpeg(const std::string& AData) {
  if (AData.empty()) return false;
  TJpegErrors errors;
  return DecodeWholeJpeg(reinterpret_cast<const unsigned char*>(AData.data()),
                         static_cast<unsigned long>(AData.size()), errors);
}

void TAddressBookDbiOS7::Load(TAddressBookiOS7& AAddressBook) {
  AAddressBook.Clear();
  EnsureConnected();
  LoadLabels(AAddressBook);
  LoadPeople(AAddressBook);
  LoadMultiValues(AAddressBook);
  LoadGroups(AAddressBook);
  AddMasterGroup(AAddressBook);
  Disconnect();
  fDatabaseFilename = fImagesDbFilename;
  EnsureConnected();
  LoadThumbnails(AAddressBook);
  Disconnect();
}

void TAddressBookDbiOS7::LoadLabels(TAddressBookiOS7& AAddressBook) {
  auto query = CreateQuery();
  query->SetSQL("SELECT ROWID, value FROM ABMultiValueLabel;");
  query->Open();
  auto& rowId = query->FieldByName("ROWID");
  auto& value = query->FieldByName("value");
  // A multi-value names its label by the label's row id. Ids are not positions: a label the user
  // deleted leaves a gap, and the labels after it keep their ids.
  for (; !query->Eof(); query->Next()) {
    const int64_t id = rowId.AsInt64();
    // Only a positive 32-bit id can be named by a value; a larger one cut to 32 bits would take
    // the place of another label.
    if (id <= 0 || id > std::numeric_limits<int32_t>::max()) continue;
    const std::string text = TextOf(value);
    AAddressBook.AddMultiValueLabel({static_cast<uint32_t>(id), CleanLabel(text), LabelOf(text)});
  }
}

void TAddressBookDbiOS7::LoadPeople(TAddressBookiOS7& AAddressBook) {
  auto query = CreateQuery();
  query->SetSQL(
      "SELECT ROWID, First, Last, Middle, Prefix, Suffix, Nickname, Organization, Department, Note, "
      "JobTitle, "
      "Birthday FROM ABPerson;");
  query->Open();
  auto& rowId = query->FieldByName("ROWID");
  auto& first = query->FieldByName("First");
  auto& last = query->FieldByName("Last");
  auto& middle = query->FieldByName("Middle");
  auto& prefix = query->FieldByName("Prefix");
  auto& suffix = query->FieldByName("Suffix");
  auto& nickname = query->FieldByName("Nickname");
  auto& organization = query->FieldByName("Organization");
  auto& department = query->FieldByName("Department");
  auto& note = query->FieldByName("Note");
  auto& jobTitle = query->FieldByName("JobTitle");
  auto& birthday = query->FieldByName("Birthday");
  for (; !query->Eof(); query->Next()) {
    auto person = std::make_unique<TAddressBookPersoniOS7>();
    person->Id = static_cast<uint32_t>(rowId.AsInt64());
    person->FirstName = TextOf(first);
    person->LastName = TextOf(last);
    person->MiddleName = TextOf(middle);
    person->Prefix = TextOf(prefix);
    person->Suffix = TextOf(suffix);
    person->Nickname = TextOf(nickname);
    person->Organization = TextOf(organization);
    person->Department = TextOf(department);
    person->Note = TextOf(note);
    person->JobTitle = TextOf(jobTitle);
    person->Birthday = BirthdayFromText(TextOf(birthday));
    AAddressBook.AddPerson(std::move(person));
  }
}

void TAddressBookDbiOS7::LoadMultiValues(TAddressBookiOS7& AAddressBook) {
  // One pass over each table, values handed to their person and entries to their value
  // through maps: linear whether or not the database has the device's indexes.
  std::unordered_map<uint32_t, TMultiValueiOS7*> valuesById;
  auto values = CreateQuery();
  values->SetSQL("SELECT UID, record_id, property, identifier, label, value FROM ABMultiValue;");
  values->Open();
  auto& uid = values->FieldByName("UID");
  auto& recordId = values->FieldByName("record_id");
  auto& property = values->FieldByName("property");
  auto& identifier = values->FieldByName("identifier");
  auto& label = values->FieldByName("label");
  auto& value = values->FieldByName("value");
  for (; !values->Eof(); values->Next()) {
    TAddressBookPersoniOS7* person =
        AAddressBook.GetPersonById(static_cast<uint32_t>(FieldAsInt64(recordId, 0)));
    if (!person) continue;  // a value of no person is shown nowhere
    auto item = std::make_unique<TMultiValueiOS7>();
    item->Id = static_cast<uint32_t>(uid.AsInt64());
    item->PersonId = recordId.AsInt32();
    item->PropertyId = property.AsInt32();
    item->Identifier = identifier.AsInt32();
    item->LabelId = FieldAsInt32(label, 0);
    item->Value = TextOf(value);
    valuesById.try_emplace(item->Id, item.get());
    person->MultiValueProperties.push_back(std::move(item));
  }
  values.reset();
  if (!valuesById.empty()) LoadMultiValueEntries(valuesById);
}

void TAddressBookDbiOS7::LoadMultiValueEntries(
    const std::unordered_map<uint32_t, TMultiValueiOS7*>& AValuesById) {
  auto entries = CreateQuery();
  entries->SetSQL("SELECT parent_id, key, value FROM ABMultiValueEntry ORDER BY key;");
  entries->Open();
  auto& parent = entries->FieldByName("parent_id");
  auto& key = entries->FieldByName("key");
  auto& value = entries->FieldByName("value");
  for (; !entries->Eof(); entries->Next()) {
    const auto item = AValuesById.find(static_cast<uint32_t>(FieldAsInt64(parent, 0)));
    if (item == AValuesById.end()) continue;
    item->second->Entries.push_back(
        {static_cast<uint32_t>(parent.AsInt64()), static_cast<uint32_t>(key.AsInt64()), TextOf(value)});
  }
}

void TAddressBookDbiOS7::LoadGroups(TAddressBookiOS7& AAddressBook) {
  {
    auto query = CreateQuery();
    query->SetSQL("SELECT ROWID, Name from ABGroup ORDER BY Name;");
    query->Open();
    auto& rowId = query->FieldByName("ROWID");
    auto& name = query->FieldByName("Name");
    for (; !query->Eof(); query->Next()) {
      auto group = std::make_unique<TAddressBookGroupiOS7>();
      group->Id = static_cast<uint32_t>(rowId.AsInt64());
      group->Name = TextOf(name);
      AAddressBook.AddGroup(std::move(group));
    }
  }
  auto query = CreateQuery();
  query->SetSQL("SELECT group_id, member_id from ABGroupMembers;");
  query->Open();
  auto& groupId = query->FieldByName("group_id");
  auto& memberId = query->FieldByName("member_id");
  for (; !query->Eof(); query->Next()) {
    TAddressBookGroupiOS7* group = AAddressBook.GetGroupById(static_cast<uint32_t>(groupId.AsInt64()));
    TAddressBookPersoniOS7* person = AAddressBook.GetPersonById(static_cast<uint32_t>(memberId.AsInt64()));
    if (group && person) group->Members.push_back(person);
  }
}

void TAddressBookDbiOS7::AddMasterGroup(TAddressBookiOS7& AAddressBook) {
  auto master = std::make_unique<TAddressBookGroupiOS7>();
  master->Id = 0;
  master->Name = "(All)";
  master->IsMaster = true;
  for (int i = 0; i < AAddressBook.GetPersonCount(); ++i)
    master->Members.push_back(AAddressBook.GetPerson(i));
  AAddressBook.AddGroup(std::move(master));
}

void TAddressBookDbiOS7::LoadThumbnails(TAddressBookiOS7& AAddressBook) {
  auto query = CreateQuery();
  query->SetSQL("SELECT record_id, data FROM ABThumbnailImage;");
  query->Open();
  auto& recordId = query->FieldByName("record_id");
  auto& data = query->FieldByName("data");
  for (; !query->Eof(); query->Next()) {
    if (data.IsNull()) continue;
    TAddressBookPersoniOS7* person = AAddressBook.GetPersonById(static_cast<uint32_t>(recordId.AsInt64()));
    if (!person) continue;
    std::string picture(data.AsBlobView());
    if (IsDecodableJpeg(picture))
      person->Image.SetData(std::move(picture));
    else
      person->Image.Clear();
  }
}

// ---- TAddressBookLoader --------------------------------------------------------------------------

std::string TAddressBookLoader::ContactName(const TAddressBookPersoniOS7& APerson) {
  std::string name;
  for (const std::string* part :
       {&APerson.Prefix, &APerson.FirstName, &APerson.MiddleName, &APerson.LastName, &APerson.Suffix}) {
    name = std::string(platform::Text::Trim(name + " " + *part));
  }
  // Address books show a card kept by its company or nickname alone under that text.
  if (name.empty()) name = platform::Text::Trim(APerson.Organization);
  if (name.empty()) name = platform::Text::Trim(APerson.Nickname);
  return name;
}

void TAddressBookLoader::Load(const std::string& AAddressBookDbFilename, const std::string& AImagesDbFilename,
                              ILyProgress& AProgress) {
  TAddressBookiOS7 addressBook;
  AProgress.SetCurrentTask("Loading database");
  AProgress.SetCurrentItem("");
  LoadAddressBookDb(addressBook, AAddressBookDbFilename, AImagesDbFilename);
  LoadLyDevice(addressBook, AProgress);
}

void TAddressBookLoader::LoadAddressBookDb(TAddressBookiOS7& AAddressBook,
                                           const std::string& AAddressBookDbFilename,
                                           const std::string& AImagesDbFilename) {
  std::error_code error;
  if (AAddressBookDbFilename.empty() || AImagesDbFilename.empty() ||
      !std::filesystem::exists(AAddressBookDbFilename, error) ||
      !std::filesystem::exists(AImagesDbFilename, error))
    return;
  TAddressBookDbiOS7 db(AAddressBookDbFilename, AImagesDbFilename);
  db.Load(AAddressBook);
}

void TAddressBookLoader::LoadLyDevice(TAddressBookiOS7& AAddressBook, ILyProgress& AProgress) {
  TLyContactDatabase* database = fDevice->GetContactDatabase();
  TLyContactList* contacts = database->Contacts();
  AProgress.SetProgressDeterminate(AAddressBook.GetPersonCount() + AAddressBook.GetGroupCount());
  AProgress.SetCurrentTask("Loading contacts");
  {
    auto editor = contacts->BeginUpdate();
    std::vector<TLyContactValue> phones, emails;  // one person's, reused
    try {
      for (int i = 0; i < AAddressBook.GetPersonCount(); ++i) {
        // The person's texts move over to its contact: the address book is read once.
        TAddressBookPersoniOS7& person = *AAddressBook.GetPerson(i);
        const std::string name = ContactName(person);
        if (!name.empty()) {
          AProgress.SetCurrentItem(name);
          auto contact = std::make_unique<TLyContact>(static_cast<int64_t>(person.Id), name);
          contact->SetFirstName(std::move(person.FirstName));
          contact->SetLastName(std::move(person.LastName));
          contact->SetMiddleName(std::move(person.MiddleName));
          contact->SetOrganization(std::move(person.Organization));
          contact->SetDepartment(std::move(person.Department));
          contact->SetNote(std::move(person.Note));
          contact->SetPrefix(std::move(person.Prefix));
          contact->SetSuffix(std::move(person.Suffix));
          contact->SetJobTitle(std::move(person.JobTitle));
          contact->SetNickname(std::move(person.Nickname));
          contact->SetBirthday(person.Birthday);
          contact->Image().Assign(person.Image);
          phones.clear();
          emails.clear();
          for (const auto& value : person.MultiValueProperties) {
            const TMultiValueLabeliOS7* label =
                value->LabelId > 0 ? AAddressBook.GetMultiValueLabel(static_cast<uint32_t>(value->LabelId))
                                   : nullptr;
            if (value->PropertyId == TMultiValueiOS7::kPhoneNumber)
              phones.push_back({value->Value, label ? label->Label : TLyContactLabel()});
            else if (value->PropertyId == TMultiValueiOS7::kEmailAddress)
              emails.push_back({value->Value, label ? label->Label : TLyContactLabel()});
          }
          contact->AddPhoneNumbers(phones);
          contact->AddEmailAddresses(emails);
          editor->Add(std::move(contact));
        }
        AProgress.StepProgress();
        if (AProgress.Cancelled()) throw EAbort();
      }
    } catch (...) {
      contacts->EndUpdate();
      throw;
    }
    contacts->EndUpdate();
  }
  AProgress.SetCurrentTask("Loading contact groups");
  TLyContactGroupList* groups = database->Groups();
  for (int i = 0; i < AAddressBook.GetGroupCount(); ++i) {
    const TAddressBookGroupiOS7& source = *AAddressBook.GetGroup(i);
    AProgress.SetCurrentItem(source.Name);
    auto group = std::make_unique<TLyContactGroup>(static_cast<int64_t>(source.Id), source.Name);
    group->SetIsMaster(source.IsMaster);
    TLyContactRefList* members = group->Items();
    {
      auto editor = members->BeginUpdate();
      try {
        // A person listed twice in one group is one member.
        std::unordered_set<uint32_t> held;
        for (const TAddressBookPersoniOS7* person : source.Members) {
          TLyContact* contact = nullptr;
          if (!contacts->TryGetValue(static_cast<int64_t>(person->Id), contact)) continue;
          if (held.insert(person->Id).second) editor->Add(contact);
        }
      } catch (...) {
        members->EndUpdate();
        throw;
      }
      members->EndUpdate();
    }
    TLyContactGroup* added = group.get();
    groups->Add(std::move(group));
    if (source.IsMaster) groups->SetMaster(added);
    AProgress.StepProgress();
  }
  // The view searches and sorts a group's members: its first search and its first sort find the
  // word index built and the sort's room made here, on the loader's thread.
  TLyContactGroup* largest = nullptr;
  for (TLyContactGroup* group : *groups) {
    group->Items()->BuildWordIndex();
    if (!largest || group->Items()->GetCount() > largest->Items()->GetCount()) largest = group;
    if (AProgress.Cancelled()) throw EAbort();
  }
  if (largest) largest->Items()->ReserveSortRoom();
}

// ---- TlibimobiledeviceContactDatabaseLoader --------------------------------------------------------

void TlibimobiledeviceContactDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  TLyProgressPlacebo placebo;
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  TAddressBookLoader loader(fLyDevice, fDebugLog);
  LoadFromDeviceBackup(
      *fLyDevice, *fDevice, progress, {kAddressBookImagesDb, kAddressBookDb},
      [&](const std::vector<std::string>& ACopies) { loader.Load(ACopies[1], ACopies[0], progress); });
}
