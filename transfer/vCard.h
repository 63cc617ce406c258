#pragma once
// Contacts as vCard text and files: a card owning contacts, each with e-mail addresses, phone
// numbers, postal addresses, social profiles, a geographic position, notes, categories and a
// photo, rendered as vCard 2.1, 3.0 or 4.0. Every line ends with CR LF; text is UTF-8 (a 2.1
// line with bytes past ASCII says CHARSET=UTF-8); in 3.0 and 4.0 text values escape backslash,
// line breaks, comma and semicolon (structured values per component), so any content gives a
// card that reads back as written. The organisation is one such structured value: a ";" in
// Company separates its name from its units and is written as the separator; a ";" inside the
// name or a unit is held as \; (and a backslash before ";", before another or at the end as \\),
// as the reader fills it, and written escaped. In 2.1 every TEL type is a parameter of its own, and
// quoted-printable values encode every byte past ASCII.
//
// The reader takes what this writer writes and the vCards other programs write: folded lines,
// quoted-printable values with soft line breaks, CHARSET parameters on any value, BASE64 and data:
// URI photos (2.1 BASE64 data may run on unindented lines up to a blank line), CR LF or LF line
// ends, UTF-8, UTF-16 or single-byte text. A photo that is not valid Base64 or whose picture is
// cut short is left out with a log line; the contact is kept. It is bounded: a line (after
// unfolding) longer than kvCardMaxLine, a property with more than kvCardMaxParams parameters, a
// photo larger than kvCardMaxPhoto decoded bytes or more than kvCardMaxTotal of contact data kept
// (charged for what the contacts hold, before a line is split into its items) ends the read with
// EvCardError, and nothing is added.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/IDebugLog.h"
#include "model/EnumSet.h"
#include "platform/DateTimeUtils.h"

enum TvCardVersion { vvNone, vv21, vv30, vv40 };
enum TvPhoneType { ptText, ptVoice, ptFax, ptCell, ptVideo, ptPager, ptTextPhone };
using TvPhoneTypes = TLyEnumSet<TvPhoneType, uint8_t>;
enum TvFieldType { ftHome, ftWork, ftOther };
enum TvFileEncoding { feExternalURL, feInternalBase64 };
enum TvImageType { itGIF, itJPEG, itPNG };

// A vCard file or stream that cannot be read: the message says what and on which line.
class EvCardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kvCardMaxLine = size_t(24) << 20;    // bytes of one unfolded line
inline constexpr size_t kvCardMaxPhoto = size_t(16) << 20;   // bytes of one decoded photo
inline constexpr size_t kvCardMaxTotal = size_t(256) << 20;  // contact data of one read
inline constexpr size_t kvCardMaxParams = 1024;              // parameters of one property

// A collection that owns its items and knows its owner. Assigning copies the items and keeps the
// owner; a collection is made only by its owner, so it is not copy-constructed.
template <class TItem, class TOwner>
class TvCollection {
 public:
  explicit TvCollection(TOwner* AOwner) : fOwner(AOwner) {}
  TvCollection(const TvCollection&) = delete;
  TvCollection(TvCollection&&) noexcept = default;
  TvCollection& operator=(const TvCollection& ASource) {
    Assign(ASource);
    return *this;
  }
  TItem& Add() { return *fItems.emplace_back(std::make_unique<TItem>()); }
  TItem& Insert(int AIndex) { return **fItems.insert(fItems.begin() + AIndex, std::make_unique<TItem>()); }
  TItem& Items(int AIndex) const { return *fItems.at(static_cast<size_t>(AIndex)); }
  int Count() const { return static_cast<int>(fItems.size()); }
  TOwner* GetOwner() const { return fOwner; }
  void Clear() { fItems.clear(); }
  // Takes an item made elsewhere (the reader's, once a whole file has been read).
  TItem& Adopt(std::unique_ptr<TItem> AItem) { return *fItems.emplace_back(std::move(AItem)); }
  // Copies the other collection's items.
  void Assign(const TvCollection& ASource) {
    if (&ASource == this) return;
    fItems.clear();
    for (const auto& item : ASource.fItems) Add() = *item;
  }

 private:
  TOwner* fOwner;
  std::vector<std::unique_ptr<TItem>> fItems;
};

// ftOther writes no field type. A Label (the user's own name for the value, such as "Bowling
// club") is written as the X-ABLabel of the value's line, both lines in one group ("item1.").
struct TvEmail {
  std::string EmailAddress;
  TvFieldType EmailType = ftHome;
  bool Preferred = false;
  std::string Label;
};

struct TvPhone {
  std::string PhoneNumber;
  TvPhoneTypes PhoneType;
  TvFieldType FieldType = ftHome;
  bool Preferred = false;
  std::string Label;
};

struct TvAddress {
  std::string POBox, Number, Street, City, Region, PostCode, Country;
  TvFieldType AddressType = ftHome;
  std::vector<std::string> MailingLabel;  // one entry per label line
  bool Preferred = false;
};

struct TvGeoLocation {
  double Latitude = 0;
  double Longitude = 0;
};

struct TvSocialItem {
  std::string URI, Service, User;
};

class TvContact;
class TvCard;
using TvEmailCollection = TvCollection<TvEmail, TvContact>;
using TvPhoneCollection = TvCollection<TvPhone, TvContact>;
using TvAddressCollection = TvCollection<TvAddress, TvContact>;
using TvSocialProfile = TvCollection<TvSocialItem, TvContact>;

class TvContact {
 public:
  TvContact() : Emails(this), PhoneNumbers(this), Addresses(this), SocialProfile(this) {}
  // A copy holds its own collections, owned by the copy.
  TvContact(const TvContact& ASource) : TvContact() { *this = ASource; }
  TvContact& operator=(const TvContact& ASource) = default;
  void Assign(const TvContact& ASource) { *this = ASource; }

  std::string ID;
  std::string FirstName, LastName, MiddleName, NamePrefix, NameSuffix;
  std::string FullName;
  std::string NickName, Company, JobTitle;
  TDateTime BirthDay = 0;  // 0: none
  std::string Profession;
  std::string WebsiteURL;
  TvEmailCollection Emails;
  TvPhoneCollection PhoneNumbers;
  TvAddressCollection Addresses;
  TvCardVersion vCardVersion = vv30;
  std::vector<std::string> Categories;
  TvGeoLocation GeoLocation;
  std::vector<std::string> Note;  // one entry per line
  TDateTime Updated = 0;          // UTC; 0: the time of rendering
  std::string Source;
  std::string Photo;  // the encoded picture (JPEG, GIF or PNG bytes); empty: none
  std::string PhotoURL;
  TvFileEncoding PhotoEncoding = feInternalBase64;
  TvImageType PhotoType = itJPEG;
  std::string ProdID;
  TvSocialProfile SocialProfile;  // one X-SOCIALPROFILE line per item
  std::string SortString;
  std::string TimeZone;

  // Fills the photo text from the picture; a contact without picture keeps its text.
  void EncodePhoto();
  const std::string& PhotoText() const { return fPhotoText; }
  // Fills the picture from the photo text: an empty text clears it; data shorter than 44 bytes
  // or of no known image kind leaves it as it is (the text is still written back).
  void DecodePhoto();
  void SetPhotoText(std::string AText) { fPhotoText = std::move(AText); }

 private:
  std::string fPhotoText;  // Base64 of the picture
};

using TvContactsCollection = TvCollection<TvContact, TvCard>;

class TStream;

class TvCard {
 public:
  explicit TvCard(void* AOwner = nullptr) : vContacts(this), fOwner(AOwner) {}

  TvContactsCollection vContacts;
  std::string ProdID;  // written as the PRODID of every contact rendered
  // Where the reader says what it left out (a damaged photo, an unknown character set); none: quiet.
  std::shared_ptr<IDebugLog> DebugLog;

  // The vCard text of one contact; its lines end with CR LF except the last, "END:VCARD".
  std::string GeneratevCard(TvContact& vContact) const;
  // Writes one contact as UTF-8 followed by CR LF, under a temporary name renamed into place.
  // Raises std::system_error when the file cannot be written.
  void SaveToFile(const std::string& AFileName, TvContact& vContact) const;
  // Every contact, each followed by CR LF.
  void SaveToFile(const std::string& AFileName) const;
  std::string SaveToStream() const;
  // Every contact, each followed by LF.
  std::string SaveToString() const;

  // Reading: Load replaces the contacts, Insert appends them. Either all contacts of the text are
  // taken or, on EvCardError, none and the card is left as it was. A file that cannot be opened
  // raises EFOpenError.
  void LoadFromFile(const std::string& AFileName);
  void LoadFromStream(TStream& AStream);
  void InsertFromFile(const std::string& AFileName);
  void InsertFromStream(TStream& AStream);

  // The time REV carries when a contact has none; the current UTC time unless set (tests).
  static void SetClock(std::function<TDateTime()> AClock);

 private:
  void* fOwner;
};

// Quoted-printable of UTF-8 bytes, soft line breaks keeping every line within 76 characters.
std::string QuotedPrintableEncode(const std::string& AText);
std::string QuotedPrintableDecode(const std::string& AText, bool ADecode);
// An organisation's name as Company holds it, with no units: a ";" (or a backslash that would
// read as an escape) in the name stays part of the name instead of starting a unit.
std::string OrganizationNameToCompany(const std::string& AName);
// "=" as "=3D", CR as "=0D", LF as "=0A"; and back.
std::string ConvertToCRLF(const std::string& AText);
std::string ConvertFromCRLF(const std::string& AText);
// "YYYY-MM-DDThh:mm:ssZ".
std::string DateTimeToIso(TDateTime AValue);
TDateTime IsoToDate(const std::string& AText);
TDateTime IsoToDateTime(const std::string& AText);
std::string IntToZStr(int64_t AValue, int AWidth);

// The XML form of the e-mail, phone and address collections ("webdavcollection" documents).
// Loading replaces the collection's items; text that is not XML raises EDOMParseError.
std::string ToXml(const TvEmailCollection& ACollection);
std::string ToXml(const TvPhoneCollection& ACollection);
std::string ToXml(const TvAddressCollection& ACollection);
void LoadFromXml(TvEmailCollection& ACollection, const std::string& AXml);
void LoadFromXml(TvPhoneCollection& ACollection, const std::string& AXml);
void LoadFromXml(TvAddressCollection& ACollection, const std::string& AXml);

// A list of lines with a read cursor and a pending line being written.
class TFileStringList {
 public:
  std::vector<std::string> Lines;

  void Reset() {
    fCursor = 0;
    fPending.clear();
  }
  // At or past the last line ("EOF" is a macro of the C library).
  bool Eof() const { return fCursor >= Lines.size(); }
  // The line at the cursor, the cursor moved on; empty at the end.
  std::string ReadLn() { return Eof() ? std::string() : Lines[fCursor++]; }
  void Write(const std::string& AText) { fPending += AText; }
  void WriteLn(const std::string& AText = {}) {
    Lines.push_back(fPending + AText);
    fPending.clear();
  }

 private:
  size_t fCursor = 0;
  std::string fPending;
};
