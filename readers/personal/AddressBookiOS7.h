#pragma once
// The iOS address book: AddressBook.sqlitedb (persons, multi-values, labels, groups) and
// AddressBookImages.sqlitedb (pictures) read into an intermediate address book, which the loader
// turns into the device's contacts and contact groups.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device/IiOSBackupDevice.h"
#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/JpegImage.h"
#include "model/LyContact.h"
#include "model/LyDeviceLoader.h"
#include "platform/DateTimeUtils.h"
#include "readers/SqlLiteDb.h"

class TLyDevice;
class TAddressBookiOS7;

struct TMultiValueLabeliOS7 {
  uint32_t Id = 0;
  std::string Value;      // without the markers of a standard label
  TLyContactLabel Label;  // what the label says the value is for
};

struct TMultiValueEntryiOS7 {
  uint32_t MultiValueId = 0;
  uint32_t Key = 0;
  std::string Value;
};

// One value of a person, such as one phone number. Property 3 is a phone number, 4 an e-mail
// address.
class TMultiValueiOS7 {
 public:
  static constexpr int32_t kPhoneNumber = 3;
  static constexpr int32_t kEmailAddress = 4;

  uint32_t Id = 0;
  int32_t PersonId = 0;
  int32_t PropertyId = 0;
  int32_t Identifier = 0;
  int32_t LabelId = 0;  // 0: no label
  std::string Value;
  // In ascending key order.
  std::vector<TMultiValueEntryiOS7> Entries;
};

class TAddressBookPersoniOS7 {
 public:
  uint32_t Id = 0;
  std::string FirstName, LastName, MiddleName, Organization, Department, Note, Prefix, Suffix, JobTitle,
      Nickname;
  TDateTime Birthday = 0;  // 0: none
  std::vector<std::unique_ptr<TMultiValueiOS7>> MultiValueProperties;
  TJpegImage Image;
};

class TAddressBookGroupiOS7 {
 public:
  std::string Name;
  uint32_t Id = 0;
  bool IsMaster = false;
  std::vector<TAddressBookPersoniOS7*> Members;  // not owned
};

class TAddressBookiOS7 {
 public:
  // Empties persons and labels; groups stay.
  void Clear();
  void AddMultiValueLabel(TMultiValueLabeliOS7 AValue);
  void AddPerson(std::unique_ptr<TAddressBookPersoniOS7> AValue);
  // The master group goes first, any other at the end.
  void AddGroup(std::unique_ptr<TAddressBookGroupiOS7> AValue);

  TAddressBookPersoniOS7* GetPerson(int AIndex) const {
    return fPersonsItems.at(static_cast<std::size_t>(AIndex)).get();
  }
  int GetPersonCount() const { return static_cast<int>(fPersonsItems.size()); }
  TAddressBookPersoniOS7* GetPersonById(uint32_t AId) const;
  TAddressBookGroupiOS7* GetGroup(int AIndex) const {
    return fGroupItems.at(static_cast<std::size_t>(AIndex)).get();
  }
  int GetGroupCount() const { return static_cast<int>(fGroupItems.size()); }
  TAddressBookGroupiOS7* GetGroupById(uint32_t AId) const;
  // nullptr when there is no such label.
  const TMultiValueLabeliOS7* GetMultiValueLabel(uint32_t AId) const;

  // The contact list's matching rules over the persons' values.
  TAddressBookPersoniOS7* FindPersonWithEmailAddress(std::string_view AEmail) const;
  TAddressBookPersoniOS7* FindPersonWithPhoneNumber(std::string_view ANumber) const;

 private:
  std::map<uint32_t, TMultiValueLabeliOS7> fMultiValueLabels;
  std::unordered_map<uint32_t, TAddressBookPersoniOS7*> fPersonsDict;
  std::unordered_map<uint32_t, TAddressBookGroupiOS7*> fGroupsDict;
  std::vector<std::unique_ptr<TAddressBookPersoniOS7>> fPersonsItems;
  std::vector<std::unique_ptr<TAddressBookGroupiOS7>> fGroupItems;
};

class TAddressBookDbiOS7 : public TSqlLiteDb {
 public:
  TAddressBookDbiOS7(const std::string& APrimaryDbFilename, std::string AImagesDbFilename);
  void Load(TAddressBookiOS7& AAddressBook);

  // The birthday column's text: seconds since 2001-01-01 in the C locale, rounded half to even;
  // empty (NULL) or not a number is no birthday: 0.
  static TDateTime BirthdayFromText(std::string_view AText);
  // Label text without the "_$!<" and ">!$_" markers.
  static std::string CleanLabel(std::string AText);
  // A label as the address book stores it: a standard one ("_$!<Mobile>!$_", "iPhone") by its
  // kind, any other as the user's own (lkCustom, its text without markers).
  static TLyContactLabel LabelOf(const std::string& AText);
  // Whether libjpeg decodes the whole picture.
  static bool IsDecodableJpeg(const std::string& AData);

 private:
  // The steps of Load, one table each (groups with their members); the thumbnails come from the
  // images database.
  void LoadLabels(TAddressBookiOS7& AAddressBook);
  void LoadPeople(TAddressBookiOS7& AAddressBook);
  void LoadMultiValues(TAddressBookiOS7& AAddressBook);
  void LoadMultiValueEntries(const std::unordered_map<uint32_t, TMultiValueiOS7*>& AValuesById);
  void LoadGroups(TAddressBookiOS7& AAddressBook);
  // The group "(All)", which holds every person.
  static void AddMasterGroup(TAddressBookiOS7& AAddressBook);
  void LoadThumbnails(TAddressBookiOS7& AAddressBook);

  std::string fImagesDbFilename;
};

// Turns the intermediate address book into the device's contacts and groups.
class TAddressBookLoader {
 public:
  TAddressBookLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
      : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}
  // Reads nothing when either file name is empty or names no file.
  void Load(const std::string& AAddressBookDbFilename, const std::string& AImagesDbFilename,
            ILyProgress& AProgress);
  void LoadAddressBookDb(TAddressBookiOS7& AAddressBook, const std::string& AAddressBookDbFilename,
                         const std::string& AImagesDbFilename);
  void LoadLyDevice(TAddressBookiOS7& AAddressBook, ILyProgress& AProgress);
  // Prefix, first, middle, last name and suffix joined by single blanks; for a card without any
  // of them (a shop, a practice) the organisation, else the nickname; empty when none is there.
  static std::string ContactName(const TAddressBookPersoniOS7& APerson);

 private:
  TLyDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TlibimobiledeviceContactDatabaseLoader : public TLyDeviceLoader {
 public:
  TlibimobiledeviceContactDatabaseLoader(TLyDevice* ALyDevice, std::shared_ptr<IDebugLog> ADebugLog,
                                         IiOSBackupDevice* ADevice)
      : fLyDevice(ALyDevice), fDebugLog(std::move(ADebugLog)), fDevice(ADevice) {}
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;

 private:
  TLyDevice* fLyDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
  IiOSBackupDevice* fDevice;
};

class TlibimobiledeviceContactDatabaseLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TlibimobiledeviceContactDatabaseLoaderFactory(TLyDevice* ALyDevice, std::shared_ptr<IDebugLog> ADebugLog,
                                                IiOSBackupDevice* ADevice)
      : fLyDevice(ALyDevice), fDebugLog(std::move(ADebugLog)), fDevice(ADevice) {}
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TlibimobiledeviceContactDatabaseLoader>(fLyDevice, fDebugLog, fDevice);
  }

 private:
  TLyDevice* fLyDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
  IiOSBackupDevice* fDevice;
};
