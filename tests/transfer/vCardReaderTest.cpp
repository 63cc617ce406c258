/*
 * Tests the vCard reader and its contact types with GoogleTest. Fixture contacts are written in
 * each of their versions and read back through a file and a string. Cards from other programs are
 * parsed, in several encodings and styles. Hostile or oversized text must end in an EvCardError
 * and leave the card's contacts as they were. Helpers build the expected contact (AsWritten),
 * compare every field (ExpectSameContact), read from memory or fixture files, and make huge inputs
 * lazily (TGeneratedStream). Further tests cover photo checks by byte signature, copying, XML
 * round trips of the collections, the line list's cursor, charsets and the debug log's messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Streams.h"
#include "foundation/XmlUtils.h"
#include "platform/Base64.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "support/TestDoubles.h"
#include "tests/transfer/fixtures/vCardContacts.h"
#include "transfer/vCard.h"

using platform::Base64::Encode64;

namespace {

// A fixed instant for the card's clock in vCardReader tests; AsWritten expects it as the Updated
// value of any contact that had none, so written REV stamps are predictable.
const TDateTime kClock = platform::DateTime::Encode({2024, 5, 6, 7, 8, 9, 0});

class vCardReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each vCardReader test gets the fixed clock through a lambda, installed before the test body
    // runs.
    TvCard::SetClock([] { return kClock; });
  }
  // Cleared after each test, so the fixed clock does not stay installed for the tests outside this
  // fixture.
  void TearDown() override { TvCard::SetClock(nullptr); }
};

// Every field of two contacts, named where they differ.
void ExpectSameContact(const TvContact& E, const TvContact& A, const std::string& AWhere) {
  // Every failure below carries AWhere, so a mismatch names the fixture, the version and the path
  // it took.
  SCOPED_TRACE(AWhere);
  EXPECT_EQ(E.ID, A.ID);
  EXPECT_EQ(E.FirstName, A.FirstName);
  EXPECT_EQ(E.LastName, A.LastName);
  EXPECT_EQ(E.MiddleName, A.MiddleName);
  EXPECT_EQ(E.NamePrefix, A.NamePrefix);
  EXPECT_EQ(E.NameSuffix, A.NameSuffix);
  EXPECT_EQ(E.FullName, A.FullName);
  EXPECT_EQ(E.NickName, A.NickName);
  EXPECT_EQ(E.Company, A.Company);
  EXPECT_EQ(E.JobTitle, A.JobTitle);
  // Times are compared as millisecond counts, so a failure prints two integers.
  EXPECT_EQ(platform::DateTime::ToMilliseconds(E.BirthDay), platform::DateTime::ToMilliseconds(A.BirthDay));
  EXPECT_EQ(E.Profession, A.Profession);
  EXPECT_EQ(E.WebsiteURL, A.WebsiteURL);
  // ASSERT stops before the loop indexes Items(i) past the end of the shorter list; the same holds
  // for the other three collections.
  ASSERT_EQ(E.Emails.Count(), A.Emails.Count());
  for (int i = 0; i < E.Emails.Count(); ++i) {
    EXPECT_EQ(E.Emails.Items(i).EmailAddress, A.Emails.Items(i).EmailAddress) << i;
    EXPECT_EQ(E.Emails.Items(i).EmailType, A.Emails.Items(i).EmailType) << i;
    EXPECT_EQ(E.Emails.Items(i).Preferred, A.Emails.Items(i).Preferred) << i;
  }
  ASSERT_EQ(E.PhoneNumbers.Count(), A.PhoneNumbers.Count());
  for (int i = 0; i < E.PhoneNumbers.Count(); ++i) {
    const TvPhone &e = E.PhoneNumbers.Items(i), &a = A.PhoneNumbers.Items(i);
    EXPECT_EQ(e.PhoneNumber, a.PhoneNumber) << i;
    // PhoneType is compared with operator== under EXPECT_TRUE, so a failure reports only the
    // index, not the two values.
    EXPECT_TRUE(e.PhoneType == a.PhoneType) << i;
    EXPECT_EQ(e.FieldType, a.FieldType) << i;
    EXPECT_EQ(e.Preferred, a.Preferred) << i;
  }
  ASSERT_EQ(E.Addresses.Count(), A.Addresses.Count());
  for (int i = 0; i < E.Addresses.Count(); ++i) {
    const TvAddress &e = E.Addresses.Items(i), &a = A.Addresses.Items(i);
    EXPECT_EQ(e.POBox, a.POBox) << i;
    EXPECT_EQ(e.Number, a.Number) << i;
    EXPECT_EQ(e.Street, a.Street) << i;
    EXPECT_EQ(e.City, a.City) << i;
    EXPECT_EQ(e.Region, a.Region) << i;
    EXPECT_EQ(e.PostCode, a.PostCode) << i;
    EXPECT_EQ(e.Country, a.Country) << i;
    EXPECT_EQ(e.AddressType, a.AddressType) << i;
    EXPECT_EQ(e.MailingLabel, a.MailingLabel) << i;
    EXPECT_EQ(e.Preferred, a.Preferred) << i;
  }
  EXPECT_EQ(E.vCardVersion, A.vCardVersion);
  EXPECT_EQ(E.Categories, A.Categories);
  EXPECT_EQ(E.GeoLocation.Latitude, A.GeoLocation.Latitude);
  EXPECT_EQ(E.GeoLocation.Longitude, A.GeoLocation.Longitude);
  EXPECT_EQ(E.Note, A.Note);
  EXPECT_EQ(platform::DateTime::ToMilliseconds(E.Updated), platform::DateTime::ToMilliseconds(A.Updated));
  EXPECT_EQ(E.Source, A.Source);
  // Compared under EXPECT_TRUE so that a mismatch prints the two sizes instead of whole binary
  // buffers.
  EXPECT_TRUE(E.Photo == A.Photo) << "photo of " << E.Photo.size() << " bytes read as " << A.Photo.size();
  EXPECT_EQ(E.PhotoURL, A.PhotoURL);
  EXPECT_EQ(E.PhotoEncoding, A.PhotoEncoding);
  EXPECT_EQ(E.PhotoType, A.PhotoType);
  // The Base64 text is checked too, not only the decoded bytes.
  EXPECT_EQ(E.PhotoText(), A.PhotoText());
  EXPECT_EQ(E.ProdID, A.ProdID);
  ASSERT_EQ(E.SocialProfile.Count(), A.SocialProfile.Count());
  for (int i = 0; i < E.SocialProfile.Count(); ++i) {
    EXPECT_EQ(E.SocialProfile.Items(i).URI, A.SocialProfile.Items(i).URI) << i;
    EXPECT_EQ(E.SocialProfile.Items(i).Service, A.SocialProfile.Items(i).Service) << i;
    EXPECT_EQ(E.SocialProfile.Items(i).User, A.SocialProfile.Items(i).User) << i;
  }
  EXPECT_EQ(E.SortString, A.SortString);
  EXPECT_EQ(E.TimeZone, A.TimeZone);
}

// What a contact reads back as: the lines the writer always fills (FN, REV, PRODID, and
// SORT-STRING before 4.0) carry their stand-ins; a shown name has no blank at either end.
TvContact AsWritten(const TvContact& AContact, TvCardVersion AVersion, const std::string& AProdId) {
  // A copy, so the fixture contact itself stays unchanged for the next version.
  TvContact c(AContact);
  c.vCardVersion = AVersion;
  // A blank FullName falls back to first and last name, trimmed: FirstName "Ann" with an empty
  // LastName gives "Ann " and then "Ann".
  c.FullName =
      platform::Text::Trim(platform::Text::IsBlank(c.FullName) ? c.FirstName + " " + c.LastName : c.FullName);
  // Only before 4.0 and only when none was given; the value is the fixture's own FullName, taken
  // before the fallback above, so it may be blank.
  if (AVersion != vv40 && c.SortString.empty()) c.SortString = AContact.FullName;
  // An Updated of 0 counts as unset, and the written REV then carries the test clock.
  if (c.Updated == 0) c.Updated = kClock;
  // Every read-back contact carries the card's ProdID, passed in by the caller.
  c.ProdID = AProdId;
  // The read-back contact's PhotoText is compared, so the expected contact's photo is encoded as
  // well.
  c.EncodePhoto();
  return c;
}

// Parses a whole text held in memory into a fresh card; any EvCardError from LoadFromStream
// reaches the caller.
TvCard Read(const std::string& ABytes) {
  TvCard card;
  TMemoryStream stream(ABytes);
  card.LoadFromStream(stream);
  return card;
}

// Binary mode keeps CR LF and non-text bytes as they are; a file that cannot be opened records a
// non-fatal failure and yields an empty string.
std::string FixtureFile(const std::string& AName) {
  std::ifstream in(std::string(LY_VCARD_FIXTURES) + "/" + AName, std::ios::binary);
  EXPECT_TRUE(in.good()) << AName;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fixture file read with a log that keeps what the reader says.
TvCard ReadFixture(const std::string& AName, std::shared_ptr<TRecordingDebugLog>& ALog) {
  // A new log on each call, replacing the caller's pointer, so lines from an earlier read are
  // never counted.
  ALog = std::make_shared<TRecordingDebugLog>();
  TvCard card;
  card.DebugLog = ALog;
  card.LoadFromFile(std::string(LY_VCARD_FIXTURES) + "/" + AName);
  return card;
}

// The bytes of a long text made on demand, so that a huge input costs no memory of its own: a
// head, AFillSize bytes of AFill (or of APattern repeated) and a tail.
class TGeneratedStream : public TStream {
 public:
  // fFillEnd is the offset just past the fill, and fSize adds the tail. With head "ab", 3 fill
  // bytes and tail "z": the fill is 2..4, fFillEnd 5, fSize 6. fSize uses ATail rather than fTail
  // because fTail is declared later and so is initialised after fSize.
  TGeneratedStream(std::string AHead, char AFill, int64_t AFillSize, std::string APattern = {},
                   std::string ATail = {})
      : fHead(std::move(AHead)),
        fFill(AFill),
        fFillEnd(int64_t(fHead.size()) + AFillSize),
        fSize(fFillEnd + int64_t(ATail.size())),
        fPattern(std::move(APattern)),
        fTail(std::move(ATail)) {
    // The pattern repeated to a few KB, so the fill is copied in runs rather than byte by byte.
    if (!fPattern.empty())
      while (fPatternRun.size() < 4096) fPatternRun += fPattern;
  }
  // n is clamped to the bytes left and never goes below zero. The loop copies one part per pass.
  // Example: head 2 bytes, fill 3, tail 1, position 4, ACount 10: n is 2, a fill pass copies 1
  // byte, then a tail pass copies the last one.
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t n = std::max<int64_t>(std::min(ACount, fSize - fPosition), 0);
    char* out = static_cast<char*>(ABuffer);
    const int64_t head = int64_t(fHead.size());
    for (int64_t done = 0; done < n;) {
      // As much of the part the position is in as this read takes, in one copy.
      int64_t run = n - done;
      // In the head: copy up to its end.
      if (fPosition < head) {
        run = std::min(run, head - fPosition);
        std::memcpy(out + done, fHead.data() + fPosition, size_t(run));
      } else if (fPosition >= fFillEnd) {
        // The tail is the last part and n was clamped to fSize, so no further limit is needed
        // here.
        std::memcpy(out + done, fTail.data() + (fPosition - fFillEnd), size_t(run));
      } else if (fPattern.empty()) {
        // A plain fill is one memset up to the end of the fill.
        run = std::min(run, fFillEnd - fPosition);
        std::memset(out + done, fFill, size_t(run));
      } else {
        // The offset within the pattern: with pattern "\\n" (two bytes) and the position 5 bytes
        // into the fill, at is 1.
        const int64_t at = (fPosition - head) % int64_t(fPattern.size());
        // The run stops at the fill's end or at the end of fPatternRun. fPatternRun holds whole
        // copies of the pattern and is at least as long as one, so at is always inside it and the
        // run is positive.
        run = std::min({run, fFillEnd - fPosition, int64_t(fPatternRun.size()) - at});
        std::memcpy(out + done, fPatternRun.data() + at, size_t(run));
      }
      done += run;
      fPosition += run;
    }
    // Counts every byte handed out, so a test can show the reader stopped before the end.
    fRead += n;
    return n;
  }
  // Nothing can be written; Seek leaves the position where it is and returns it, so the stream is
  // only read forward.
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return fPosition; }
  int64_t BytesRead() const { return fRead; }
  int64_t Size() const { return fSize; }

 private:
  std::string fHead;
  char fFill;
  int64_t fFillEnd;
  int64_t fSize;
  std::string fPattern;
  std::string fPatternRun;
  std::string fTail;
  int64_t fPosition = 0;
  int64_t fRead = 0;
};

}  // namespace

// Each fixture is saved in each of its versions and read back twice; both copies must equal
// AsWritten's expectation field by field.
TEST_F(vCardReader, EveryFixtureReadsBackInEveryVersion) {
  for (const auto& fixture : fixtures::vCardContactFixtures()) {
    for (TvCardVersion version : fixture.Versions) {
      const std::string where = fixture.Name + " in version " + std::to_string(int(version));
      TvCard written;
      // AsWritten gets this same ProdID, since each read contact must carry it.
      written.ProdID = "-//Lyrabox//Contacts//EN";
      TvContact& contact = written.vContacts.Add();
      contact = fixture.Contact;
      contact.vCardVersion = version;
      // Once through a file (CR LF, as the transfer writes it) and once through a string (LF).
      const std::string file = platform::Temp::CreateTempFolder("vcf") + "card.vcf";
      written.SaveToFile(file);
      TvCard fromFile;
      fromFile.vContacts.Add().FirstName = "replaced";
      fromFile.LoadFromFile(file);
      ASSERT_EQ(1, fromFile.vContacts.Count()) << where;
      const TvContact expected = AsWritten(fixture.Contact, version, written.ProdID);
      ExpectSameContact(expected, fromFile.vContacts.Items(0), where + " (file)");

      // SaveToString's text goes through the in-memory reader.
      TvCard fromString = Read(written.SaveToString());
      ASSERT_EQ(1, fromString.vContacts.Count()) << where;
      ExpectSameContact(expected, fromString.vContacts.Items(0), where + " (LF)");
    }
  }
}

// Two InsertFromStream calls double the contacts; LoadFromStream brings the count back to one
// copy. A failed LoadFromFile leaves the contacts unchanged.
TEST_F(vCardReader, InsertAppendsAndLoadReplaces) {
  TvCard source;
  for (const auto& fixture : fixtures::vCardContactFixtures()) source.vContacts.Add() = fixture.Contact;
  const std::string text = source.SaveToStream();
  TvCard card;
  // Two streams, because each one is consumed by its read.
  TMemoryStream first(text), second(text);
  card.InsertFromStream(first);
  card.InsertFromStream(second);
  ASSERT_EQ(2 * source.vContacts.Count(), card.vContacts.Count());
  // Index Count()+1 is the second contact of the second inserted copy, so appended contacts keep
  // the text's order.
  EXPECT_EQ("Robert Jones", card.vContacts.Items(source.vContacts.Count() + 1).FullName);
  // The parent links are right after appending: the card owns vContacts, and each contact owns its
  // own collections.
  EXPECT_EQ(&card, card.vContacts.GetOwner());
  EXPECT_EQ(&card.vContacts.Items(1), card.vContacts.Items(1).Emails.GetOwner());
  // The temporary stream lives until the end of the full expression, which covers the whole load.
  card.LoadFromStream(*std::make_unique<TMemoryStream>(text));
  EXPECT_EQ(source.vContacts.Count(), card.vContacts.Count());
  // The missing file throws EFOpenError, and the count after it shows nothing was cleared before
  // the open failed.
  EXPECT_THROW(card.LoadFromFile(platform::Temp::CreateTempFolder("vcf") + "missing.vcf"), EFOpenError);
  EXPECT_EQ(source.vContacts.Count(), card.vContacts.Count());
}

TEST(vCardForeign, OtherProgramsCards) {
  // The FF FE byte-order mark then UTF-16LE bytes. The full name ends in a four-byte UTF-8
  // sequence, so the conversion must handle a surrogate pair.
  std::string utf16 =
      "\xFF\xFE" + platform::Text::Utf8ToUtf16LEBytes(
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:\xC5\x81ukasz;Ewa;;;\r\n"
                       "FN:Ewa \xC5\x81ukasz \xF0\x9F\x98\x80\r\nTEL;TYPE=HOME:12\r\nEND:VCARD\r\n");
  // A PNG fixture picture; the 2.1 case labels it GIF to show that the type comes from the bytes.
  const std::string pixel = fixtures::FixturePicture(itPNG, 60);
  struct TCase {
    const char* Name;
    std::string Text;
    std::function<void(const TvCard&)> Check;
  };
  const std::vector<TCase> cases = {
      {"2.1, quoted-printable with a soft break and a charset, LF",
       "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen;;;\n"
       "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:J=FCrgen M=FC=\nller\n"
       "TEL;CELL;VOICE:+49 170 1234567\nEMAIL;INTERNET;PREF:j@example.de\n"
       "NOTE;ENCODING=QUOTED-PRINTABLE:line one=0D=0Aline two\n"
       "ADR;WORK;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:;;Hauptstra=C3=9Fe 1;K=C3=B6ln;;50667;Germany\n"
       "PHOTO;ENCODING=BASE64;TYPE=GIF:\n " +
           Encode64(pixel).substr(0, 40) + "\n " + Encode64(pixel).substr(40) + "\n\nEND:VCARD\n",
       [&](const TvCard& card) {
         const TvContact& c = card.vContacts.Items(0);
         // The ISO-8859-1 byte from quoted-printable is converted to its two-byte UTF-8 form.
         EXPECT_EQ("M\xC3\xBCller", c.LastName);
         EXPECT_EQ("J\xC3\xBCrgen", c.FirstName);
         // The soft break "=" at the end of the line joins the next line into the same value.
         EXPECT_EQ("J\xC3\xBCrgen M\xC3\xBCller", c.FullName);
         EXPECT_EQ("+49 170 1234567", c.PhoneNumbers.Items(0).PhoneNumber);
         // The bare CELL and VOICE parameters both become phone types; with neither HOME nor WORK
         // the field type is ftOther.
         EXPECT_TRUE(c.PhoneNumbers.Items(0).PhoneType == TvPhoneTypes({ptCell, ptVoice}));
         EXPECT_EQ(ftOther, c.PhoneNumbers.Items(0).FieldType);
         EXPECT_TRUE(c.Emails.Items(0).Preferred);
         // The encoded CR LF splits the note into two lines.
         EXPECT_EQ((std::vector<std::string>{"line one", "line two"}), c.Note);
         EXPECT_EQ(
             "Hauptstra\xC3\x9F"
             "e 1",
             c.Addresses.Items(0).Street);
         EXPECT_EQ("K\xC3\xB6ln", c.Addresses.Items(0).City);
         // The bare WORK parameter on ADR gives the address type.
         EXPECT_EQ(ftWork, c.Addresses.Items(0).AddressType);
         EXPECT_EQ(pixel, c.Photo);  // the bytes say PNG, whatever the line says
         EXPECT_EQ(itPNG, c.PhotoType);
       }},
      {"3.0, CR LF, folds with blank and tab, groups, escapes, a date with dashes",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;Dr.;\r\nFN:Jane Doe\r\nORG:Acme\\, Inc.;Research\r\n"
       "item1.EMAIL;type=INTERNET;type=WORK;type=pref:jane@acme.example\r\n"
       "TEL;type=CELL;type=VOICE:+1 555\r\n 0100\r\nBDAY:1975-03-09\r\nREV:20240102T030405Z\r\n"
       "NOTE:Met at the\r\n\t fair\\, 2019\\nSecond line\r\nCATEGORIES:Work,Golf\\, Tennis\r\nEND:VCARD\r\n",
       [](const TvCard& card) {
         // The prefix is the fourth component of N.
         const TvContact& c = card.vContacts.Items(0);
         EXPECT_EQ("Dr.", c.NamePrefix);
         // The escaped comma is undone, while the ";" between organisation units stays in Company.
         EXPECT_EQ("Acme, Inc.;Research", c.Company);
         // Repeated type parameters are merged: WORK sets the type and pref sets Preferred.
         EXPECT_EQ(ftWork, c.Emails.Items(0).EmailType);
         EXPECT_TRUE(c.Emails.Items(0).Preferred);
         // A fold drops the line break and the one blank that starts the next line: "+1 555" and "
         // 0100" give "+1 5550100".
         EXPECT_EQ("+1 5550100", c.PhoneNumbers.Items(0).PhoneNumber);
         // A date with dashes and no time reads as midnight UTC.
         EXPECT_EQ("1975-03-09T00:00:00Z", DateTimeToIso(c.BirthDay));
         EXPECT_EQ("2024-01-02T03:04:05Z", DateTimeToIso(c.Updated));
         // The tab that begins the fold is dropped and the blank after it kept, giving "the fair".
         // The escaped "\n" starts a second note line.
         EXPECT_EQ((std::vector<std::string>{"Met at the fair, 2019", "Second line"}), c.Note);
         // Plain commas separate categories; an escaped comma stays inside one.
         EXPECT_EQ((std::vector<std::string>{"Work", "Golf, Tennis"}), c.Categories);
       }},
      {"4.0 with a byte-order mark, data: URI photo, tel: URI, geo: URI, quoted type list",
       "\xEF\xBB\xBF"
       "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Pat\r\nN:;Pat;;;\r\nBDAY:--0415\r\n"
       "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-555-0199\r\nGEO:geo:37.386013,-122.082932\r\n"
       "PHOTO:data:image/png;base64," +
           Encode64(pixel) + "\r\nEND:VCARD\r\n",
       [&](const TvCard& card) {
         const TvContact& c = card.vContacts.Items(0);
         EXPECT_EQ(vv40, c.vCardVersion);
         EXPECT_EQ("Pat", c.FirstName);
         // A birthday with no year, "--0415", is left at 0.
         EXPECT_EQ(0, c.BirthDay);
         const TvPhone& p = c.PhoneNumbers.Items(0);
         // The tel: scheme is stripped. The quoted list "work,voice" is split into a field type
         // and a phone type, and PREF=1 marks the number preferred.
         EXPECT_EQ("+1-555-0199", p.PhoneNumber);
         EXPECT_TRUE(p.PhoneType == TvPhoneTypes({ptVoice}));
         EXPECT_EQ(ftWork, p.FieldType);
         EXPECT_TRUE(p.Preferred);
         // The geo: URI gives latitude and longitude in that order.
         EXPECT_EQ(37.386013, c.GeoLocation.Latitude);
         EXPECT_EQ(-122.082932, c.GeoLocation.Longitude);
         EXPECT_EQ(pixel, c.Photo);
         // A data: URI photo is kept with the internal Base64 encoding.
         EXPECT_EQ(feInternalBase64, c.PhotoEncoding);
       }},
      {"organisations with empty units at the end",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:One\r\nORG:Name;\r\nEND:VCARD\r\n"
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Two\r\nORG:Acme;Lab;;\r\nEND:VCARD\r\n"
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Three\r\nORG:;Unit\\;\r\nEND:VCARD\r\n",
       [](const TvCard& card) {
         ASSERT_EQ(3, card.vContacts.Count());
         // Empty units at the end are dropped: "Name;" gives "Name" and "Acme;Lab;;" gives
         // "Acme;Lab".
         EXPECT_EQ("Name", card.vContacts.Items(0).Company);
         EXPECT_EQ("Acme;Lab", card.vContacts.Items(1).Company);
         EXPECT_EQ(";Unit\\;", card.vContacts.Items(2).Company);  // a ";" inside the unit
       }},
      {"UTF-16 little-endian with its byte-order mark", utf16,
       [](const TvCard& card) {
         // The UTF-16 text is read as UTF-8 values.
         EXPECT_EQ("\xC5\x81ukasz", card.vContacts.Items(0).LastName);
         EXPECT_EQ("Ewa \xC5\x81ukasz \xF0\x9F\x98\x80", card.vContacts.Items(0).FullName);
         EXPECT_EQ("12", card.vContacts.Items(0).PhoneNumbers.Items(0).PhoneNumber);
       }},
      {"Windows-1252 bytes without a charset, two cards, lines outside cards",
       "junk before\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:M\xFCller;\x80uro;;;\r\nEND:VCARD\r\nNOTE:stray\r\n"
       "begin : vcard\r\nFN:Second\r\nEND:VCARD\r\n",
       [](const TvCard& card) {
         // Text before the first BEGIN is skipped. "begin : vcard", in lower case with blanks
         // around the colon, still starts the second card.
         ASSERT_EQ(2, card.vContacts.Count());
         EXPECT_EQ("M\xC3\xBCller", card.vContacts.Items(0).LastName);
         // With no charset and bytes that are not UTF-8, the value is read as Windows-1252; 0x80
         // becomes a three-byte UTF-8 character.
         EXPECT_EQ("\xE2\x82\xACuro", card.vContacts.Items(0).FirstName);
         // The NOTE after END belongs to no card, so neither contact gets it.
         EXPECT_TRUE(card.vContacts.Items(0).Note.empty());
         EXPECT_EQ("Second", card.vContacts.Items(1).FullName);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvCard card = Read(c.Text);
    // Guards the Items(0) calls that every Check makes.
    ASSERT_GE(card.vContacts.Count(), 1);
    c.Check(card);
  }
}

TEST(vCardForeign, HostileTextEndsWithAClearErrorAndChangesNothing) {
  const std::string head = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:X\r\n";
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TStream>()> Make;
    const char* Message;
  };
  // Each call of the inner lambda makes a fresh memory stream over the same text.
  auto text = [](std::string AText) { return [AText] { return std::make_unique<TMemoryStream>(AText); }; };
  const std::vector<TCase> cases = {
      {"a line of 300 MB",
       [&] { return std::make_unique<TGeneratedStream>(head + "NOTE:", 'a', int64_t(300) << 20); },
       "Line 4 of the vCard text is longer than 24 MB."},
      {"a 100 MB photo",
       [&] {
         // The photo is split into short folded lines, so each physical line is small and only the
         // unfolded value is over the limit.
         return std::make_unique<TGeneratedStream>(
             head + "PHOTO;ENCODING=b;TYPE=JPEG:\r\n", 'A', int64_t(100) << 20,
             " AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n");
       },
       "Line 4 of the vCard text is longer than 24 MB once unfolded."},
      {"a run of a million folds",
       [&] {
         // Each pattern line begins with a blank and so folds into the one before it.
         return std::make_unique<TGeneratedStream>(head + "NOTE:", ' ', int64_t(80) << 20,
                                                   " abcdefghijklmnopqrstuvwxyz0123\n");
       },
       "longer than 24 MB once unfolded."},
      {"a quoted-printable soft break run",
       [&] {
         // Each pattern line ends in a quoted-printable soft break, which joins the next line to
         // it.
         return std::make_unique<TGeneratedStream>(head + "NOTE;ENCODING=QUOTED-PRINTABLE:", ' ',
                                                   int64_t(80) << 20, "abcdefghijklmnopqrstuvwxyz012345=\n");
       },
       "longer than 24 MB once unfolded."},
      {"a 17 MB photo",
       [&] {
         // (17 << 20) / 3 * 4 = 23,767,720 Base64 characters decode to 17,825,790 bytes. The line
         // itself passes, and the photo limit is what ends the read.
         return std::make_unique<TGeneratedStream>(head + "PHOTO;ENCODING=b:", 'A',
                                                   (int64_t(17) << 20) / 3 * 4);
       },
       "Line 4 of the vCard text: the photo is larger than 16 MB."},
      // 16 MiB + 1 bytes are 5,592,405 groups of four characters and three more (two bytes).
      {"a photo of 16 MiB and 1 bytes",
       [&] {
         return std::make_unique<TGeneratedStream>(head + "PHOTO;ENCODING=b:", 'A', int64_t(5592405) * 4 + 3);
       },
       "Line 4 of the vCard text: the photo is larger than 16 MB."},
      // Lines within the line limit that would split into millions of small items.
      {"one CATEGORIES line of 8 Mi commas",
       [&] { return std::make_unique<TGeneratedStream>(head + "CATEGORIES:", ',', int64_t(8) << 20); },
       "Line 4 of the vCard text: the text holds more than 256 MB of contact data."},
      {"an ADR label of 10 Mi line breaks",
       [&] {
         // The two-byte pattern "\\n" over 20 MiB gives 10 Mi escaped line breaks inside the
         // quoted label.
         return std::make_unique<TGeneratedStream>(head + "ADR;LABEL=\"", ' ', int64_t(20) << 20, "\\n",
                                                   "\":;;Street;;;;\r\nEND:VCARD\r\n");
       },
       "Line 4 of the vCard text: the text holds more than 256 MB of contact data."},
      {"a NOTE of 10 Mi line breaks",
       [&] {
         return std::make_unique<TGeneratedStream>(head + "NOTE:", ' ', int64_t(20) << 20, "\\n",
                                                   "\r\nEND:VCARD\r\n");
       },
       "the text holds more than 256 MB of contact data."},
      {"3 M TEL parameters",
       [&] {
         // ";A" is two bytes, so 6 MiB of it is 3 Mi parameters, far past 1024.
         return std::make_unique<TGeneratedStream>(head + "TEL", ' ', int64_t(6) << 20, ";A",
                                                   ":1\r\nEND:VCARD\r\n");
       },
       "Line 4 of the vCard text: a property with more than 1024 parameters."},
      // Each line alone is well within the total; the second contact's takes the read past it.
      {"two contacts that together keep more than the total",
       text(head + "CATEGORIES:" + std::string((size_t(2) << 20) - 2, ',') + "\r\nEND:VCARD\r\n" + head +
            "CATEGORIES:" + std::string((size_t(2) << 20) - 2, ',') + "\r\nEND:VCARD\r\n"),
       "Line 9 of the vCard text: the text holds more than 256 MB of contact data."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvCard card;
    // A contact placed beforehand; after every failure it must be the only one left and unchanged,
    // so a failed insert adds nothing.
    card.vContacts.Add().FirstName = "kept";
    auto stream = c.Make();
    try {
      card.InsertFromStream(*stream);
      // Reached only if InsertFromStream returned without throwing.
      ADD_FAILURE() << "no error";
    } catch (const EvCardError& e) {
      // The message is matched as a substring, so a case may give only the tail of it.
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.Message)) << e.what();
    }
    ASSERT_EQ(1, card.vContacts.Count());
    EXPECT_EQ("kept", card.vContacts.Items(0).FirstName);
    // A text past the limits is not read to its end.
    auto* generated = dynamic_cast<TGeneratedStream*>(stream.get());
    if (generated && generated->Size() > int64_t(kvCardMaxLine) * 2) {
      EXPECT_LT(generated->BytesRead(), generated->Size());
    }
  }
  // The largest photo taken: 16 MiB exactly.
  TvCard card;
  // 5,592,405 groups of four characters decode to 16,777,215 bytes; two more characters add one
  // byte, 16,777,216 in all, and that photo is taken.
  TGeneratedStream largest(head + "PHOTO;ENCODING=b:", 'A', int64_t(5592405) * 4 + 2);
  card.LoadFromStream(largest);
  ASSERT_EQ(1, card.vContacts.Count());
  // The kept text is the whole Base64 value, as many characters as the stream gave.
  EXPECT_EQ(size_t(5592405) * 4 + 2, card.vContacts.Items(0).PhotoText().size());
}

// DecodePhoto decodes PhotoText and sets Photo and PhotoType by the picture's signature. Starting
// from "before" and itPNG shows which cases leave them alone.
TEST(vCardPhoto, DecodePhotoKnowsThePicturesByTheirBytes) {
  const std::string bitmap = "BM" + std::string(60, '\x01');
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Photo;  // the picture after decoding
    TvImageType Type;
  };
  const std::vector<TCase> cases = {
      {"JPEG", fixtures::FixturePicture(itJPEG, 44), fixtures::FixturePicture(itJPEG, 44), itJPEG},
      {"GIF", fixtures::FixturePicture(itGIF), fixtures::FixturePicture(itGIF), itGIF},
      {"a bitmap keeps the type", bitmap, bitmap, itPNG},
      {"43 bytes", fixtures::FixturePicture(itJPEG, 43), "before", itPNG},
      {"no known signature", std::string(100, 'z'), "before", itPNG},
      {"no text", "", "", itPNG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvContact contact;
    contact.Photo = "before";
    contact.PhotoType = itPNG;
    contact.SetPhotoText(Encode64(c.Bytes));
    contact.DecodePhoto();
    EXPECT_EQ(c.Photo, contact.Photo);
    EXPECT_EQ(c.Type, contact.PhotoType);
  }
}

TEST(vCardContact, CopyAndAssignTakeEveryFieldAndKeepTheirOwnCollections) {
  // The second fixture, which has at least one email, since Items(0) is used below.
  TvContact full = fixtures::vCardContactFixtures()[1].Contact;
  full.vCardVersion = vv40;
  full.PhotoURL = "https://pictures.example/bob.png";
  full.PhotoEncoding = feExternalURL;
  full.ProdID = "-//Test//EN";
  full.EncodePhoto();

  TvContact copied(full);
  TvContact assigned;
  // assigned starts with items of its own, which Assign must replace rather than add to;
  // ExpectSameContact's counts check that.
  assigned.Emails.Add().EmailAddress = "replaced@example.com";
  assigned.SocialProfile.Add().URI = "replaced";
  assigned.Assign(full);
  TvCard card;
  TvContact& item = card.vContacts.Add();
  item = full;
  // Self-assignment must leave every field as it was.
  item = item;
  for (const TvContact* c : {&copied, &assigned, &item}) {
    ExpectSameContact(full, *c, "copy");
    // Each copy's collections point back to that copy, not to full.
    for (const void* owner : {static_cast<const void*>(c->Emails.GetOwner()),
                              static_cast<const void*>(c->PhoneNumbers.GetOwner()),
                              static_cast<const void*>(c->Addresses.GetOwner()),
                              static_cast<const void*>(c->SocialProfile.GetOwner())})
      EXPECT_EQ(c, owner);
    // The email items are new objects, not shared with full.
    EXPECT_NE(&full.Emails.Items(0), &c->Emails.Items(0));
  }
  EXPECT_EQ(&card, card.vContacts.GetOwner());
}

TEST(vCardXml, CollectionsRoundTripAndReadWhatTheyFind) {
  const TvContact full = fixtures::vCardContactFixtures()[1].Contact;
  TvContact copy;
  // Each collection goes to XML and back. expected holds only the same three collections, so every
  // other field is at its default on both sides.
  LoadFromXml(copy.Emails, ToXml(full.Emails));
  LoadFromXml(copy.PhoneNumbers, ToXml(full.PhoneNumbers));
  LoadFromXml(copy.Addresses, ToXml(full.Addresses));
  TvContact expected;
  expected.Emails.Assign(full.Emails);
  expected.PhoneNumbers.Assign(full.PhoneNumbers);
  expected.Addresses.Assign(full.Addresses);
  ExpectSameContact(expected, copy, "XML");

  const std::string phones = ToXml(full.PhoneNumbers);
  // Booleans are written as -1 and 0, and field types as upper-case names.
  for (const char* piece :
       {"<webdavcollection>", "<phones>", "<phone>", "<phonenumber>+44 20 7946 0000</phonenumber>",
        "<preferred>-1</preferred>", "<fieldtype>WORK</fieldtype>", "<fieldtype>OTHER</fieldtype>",
        "<iscell>-1</iscell>", "<isfax>0</isfax>", "<istextphone>-1</istextphone>"})
    EXPECT_NE(std::string::npos, phones.find(piece)) << piece << " in " << phones;

  // Elements are found by their exact names; missing ones give the defaults; the list is replaced.
  LoadFromXml(
      copy.Emails,
      "<webdavcollection><emails><email><EmailAddress>no</EmailAddress><emailaddress>a@b</emailaddress>"
      "<preferred>-1</preferred></email><mail/><email/></emails></webdavcollection>");
  ASSERT_EQ(2, copy.Emails.Count());
  EXPECT_EQ("a@b", copy.Emails.Items(0).EmailAddress);
  // An email with no type element defaults to ftHome.
  EXPECT_EQ(ftHome, copy.Emails.Items(0).EmailType);
  EXPECT_TRUE(copy.Emails.Items(0).Preferred);
  EXPECT_EQ("", copy.Emails.Items(1).EmailAddress);
  EXPECT_FALSE(copy.Emails.Items(1).Preferred);
  // Unclosed XML throws EDOMParseError.
  EXPECT_THROW(LoadFromXml(copy.Emails, "<webdavcollection><emails>"), EDOMParseError);
}

TEST(vCardFileStringList, CursorAndPendingLine) {
  TFileStringList list;
  // Write adds to a pending line, and WriteLn completes it; WriteLn() alone adds an empty line.
  list.Write("a");
  list.Write("b");
  list.WriteLn("c");
  list.WriteLn();
  list.WriteLn("d");
  EXPECT_EQ((std::vector<std::string>{"abc", "", "d"}), list.Lines);
  EXPECT_FALSE(list.Eof());
  EXPECT_EQ("abc", list.ReadLn());
  EXPECT_EQ("", list.ReadLn());
  EXPECT_EQ("d", list.ReadLn());
  EXPECT_TRUE(list.Eof());
  // Reading past the end gives an empty string and Eof stays true.
  EXPECT_EQ("", list.ReadLn());
  list.Write("pending");
  // Reset moves the read cursor back to the first line and drops the pending text: the next
  // WriteLn gives "e", not "pendinge".
  list.Reset();
  EXPECT_FALSE(list.Eof());
  EXPECT_EQ("abc", list.ReadLn());
  list.WriteLn("e");
  EXPECT_EQ("e", list.Lines.back());
}

TEST(vCardForeign, CharsetAppliesToEveryValueThatCarriesIt) {
  std::shared_ptr<TRecordingDebugLog> log;
  // Three contacts, each value tagged with its own charset.
  const TvCard card = ReadFixture("charsets-2.1.vcf", log);
  ASSERT_EQ(3, card.vContacts.Count());
  const TvContact& jis = card.vContacts.Items(0);
  EXPECT_EQ("\u5C71\u7530", jis.LastName);
  EXPECT_EQ("\u592A\u90CE", jis.FirstName);
  EXPECT_EQ("\u5C71\u7530 \u592A\u90CE", jis.FullName);
  // The second byte of the first character is a backslash: converted before escapes are undone.
  EXPECT_EQ("\u8868\u8A08\u7B97\u30BD\u30D5\u30C8", jis.Company);
  EXPECT_EQ(std::vector<std::string>{"\u30E1\u30E2"}, jis.Note);
  EXPECT_EQ("M\u00FCller", card.vContacts.Items(1).LastName);
  EXPECT_EQ("J\u00FCrgen M\u00FCller", card.vContacts.Items(1).FullName);
  // A set iconv does not know: the bytes are read as if none were named, and the log says so once.
  EXPECT_EQ("J\u00E9r\u00F4me", card.vContacts.Items(2).FirstName);
  EXPECT_EQ("J\u00E9r\u00F4me Doe", card.vContacts.Items(2).FullName);
  const auto lines = log->Lines();
  // Only one log line, although the unknown set is named on more than one value of the third
  // contact.
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("line 16: the character set \"X-NO-SUCH-SET\" is unknown"))
      << lines[0];
}

TEST(vCardForeign, CharsetThatDoesNotFitTheBytes) {
  auto log = std::make_shared<TRecordingDebugLog>();
  TvCard card;
  card.DebugLog = log;
  // 0xFF is no Shift_JIS byte; a UTF-16 text is UTF-8 once read, whatever its values name.
  const std::string utf16 =
      "\xFF\xFE" + platform::Text::Utf8ToUtf16LEBytes(
                       "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:\u5C71;\u592A;;;\r\nEND:VCARD\r\n");
  // 0xFF is not valid in the named set and 0xE9 is not valid UTF-8. Each value falls back to a
  // single-byte reading, 0xFF giving U+00FF and 0xE9 giving U+00E9, and each logs its own line
  // number.
  TMemoryStream bad(
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:a\xFF;b;;;\r\nFN;CHARSET=UTF-8:\xE9\r\nEND:"
      "VCARD\r\n");
  TMemoryStream wide(utf16);
  card.InsertFromStream(bad);
  // The UTF-16 card's SHIFT_JIS tag is ignored; it adds a contact and no log line.
  card.InsertFromStream(wide);
  ASSERT_EQ(2, card.vContacts.Count());
  EXPECT_EQ("a\u00FF", card.vContacts.Items(0).LastName);
  EXPECT_EQ("\u00E9", card.vContacts.Items(0).FullName);
  EXPECT_EQ("\u5C71", card.vContacts.Items(1).LastName);
  const auto lines = log->Lines();
  // Exactly two lines, both from the first text; the UTF-16 card logs nothing.
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos,
            lines[0].find("line 3: a value is not valid in the character set \"SHIFT_JIS\""))
      << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find("line 4: a value is not valid in the character set \"UTF-8\""))
      << lines[1];
}

TEST(vCardForeign, Base64PhotoOnUnindentedLinesIsReadToTheBlankLine) {
  std::shared_ptr<TRecordingDebugLog> log;
  const TvCard card = ReadFixture("photo-2.1-unindented.vcf", log);
  // The fixture's photo must match this file byte for byte.
  const std::string jpeg = FixtureFile("small-photo.jpg");
  ASSERT_EQ(2, card.vContacts.Count());
  const TvContact& hana = card.vContacts.Items(0);
  EXPECT_EQ(jpeg.size(), hana.Photo.size());
  EXPECT_TRUE(jpeg == hana.Photo);
  EXPECT_EQ(itJPEG, hana.PhotoType);
  ASSERT_EQ(1, hana.PhoneNumbers.Count());  // the line after the blank one
  EXPECT_EQ("03-1234-5678", hana.PhoneNumbers.Items(0).PhoneNumber);
  // Data that runs up to the end of the card without its blank line.
  EXPECT_EQ("Ken", card.vContacts.Items(1).FirstName);
  EXPECT_TRUE(jpeg == card.vContacts.Items(1).Photo);
  // Reading unindented Base64 lines is not logged.
  EXPECT_TRUE(log->Lines().empty());
}

TEST(vCardForeign, ADamagedPhotoLosesOnlyItsPicture) {
  std::shared_ptr<TRecordingDebugLog> log;
  const TvCard card = ReadFixture("damaged-photos.vcf", log);
  // Five contacts: four with damaged photos and a fifth whose photo is whole.
  ASSERT_EQ(5, card.vContacts.Count());
  const char* const names[] = {"One", "Two", "Three", "Four", "Five"};
  for (int i = 0; i < 5; ++i) {
    const TvContact& c = card.vContacts.Items(i);
    EXPECT_EQ(names[i], c.LastName);
    // The first four keep their names but have neither photo bytes nor Base64 text.
    if (i < 4) {
      EXPECT_TRUE(c.Photo.empty()) << names[i];
      EXPECT_TRUE(c.PhotoText().empty()) << names[i];
    }
  }
  EXPECT_TRUE(FixtureFile("small-photo.jpg") == card.vContacts.Items(4).Photo);
  // What follows a bad photo in its card is still read.
  EXPECT_EQ("1", card.vContacts.Items(1).PhoneNumbers.Items(0).PhoneNumber);
  EXPECT_EQ("3", card.vContacts.Items(2).PhoneNumbers.Items(0).PhoneNumber);
  const std::vector<std::string> expected = {
      "vCard: line 10: the photo is not valid Base64; the contact is kept without its picture.",
      "vCard: line 17: the photo's picture is cut short or damaged; the contact is kept without it.",
      "vCard: line 30: the photo's data: URI is not Base64; the contact is kept without its picture."};
  // The messages must match these exact strings, line numbers included.
  EXPECT_EQ(expected, log->Lines());
}

TEST(vCardPhoto, APictureCutShortIsNotTaken) {
  const std::string jpeg = FixtureFile("small-photo.jpg");
  // The PNG signature and a zero-length IEND chunk. The explicit length 12 keeps the embedded NUL
  // bytes, which would end a plain C string.
  const std::string png = "\x89PNG\r\n\x1A\n" + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  // A GIF of one pixel: header, screen, an image with its code size and one data block, trailer.
  const std::string gif = std::string("GIF89a\x01\0\x01\0\0\0\0", 13) +
                          std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 16);
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Taken;
  };
  const std::vector<TCase> cases = {
      {"a whole JPEG", jpeg, true},
      {"a JPEG with bytes after its end", jpeg + "trailer", true},
      {"a JPEG without its last byte", jpeg.substr(0, jpeg.size() - 1), false},
      {"a JPEG cut in its scan", jpeg.substr(0, jpeg.size() - 40), false},
      {"a JPEG cut in its header", jpeg.substr(0, 45), false},
      {"a whole PNG", png, true},
      {"a PNG without its end chunk",
       png.substr(0, 8) + std::string("\0\0\0\x0DIHDR", 8) + std::string(17, 'x'), false},
      {"a whole GIF", gif, true},
      {"a GIF without its trailer", gif.substr(0, gif.size() - 1), false},
      {"bytes of another kind", "BM" + std::string(60, '\x01'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto log = std::make_shared<TRecordingDebugLog>();
    TvCard card;
    card.DebugLog = log;
    TMemoryStream stream("BEGIN:VCARD\r\nVERSION:3.0\r\nPHOTO;ENCODING=b:" + Encode64(c.Bytes) +
                         "\r\nEND:VCARD\r\n");
    card.LoadFromStream(stream);
    ASSERT_EQ(1, card.vContacts.Count());
    // A photo that is taken keeps the same Base64 text Encode64 produced; one that is not taken
    // leaves the text empty and logs one line.
    EXPECT_EQ(c.Taken ? Encode64(c.Bytes) : "", card.vContacts.Items(0).PhotoText());
    EXPECT_EQ(c.Taken ? 0u : 1u, log->Lines().size());
  }
}

TEST(vCardForeign, EverySocialProfileIsKept) {
  std::shared_ptr<TRecordingDebugLog> log;
  // One contact with three social profiles.
  const TvCard card = ReadFixture("social-profiles-3.0.vcf", log);
  ASSERT_EQ(1, card.vContacts.Count());
  const TvSocialProfile& profiles = card.vContacts.Items(0).SocialProfile;
  ASSERT_EQ(3, profiles.Count());
  // The profile list's owner is the contact read from the file.
  EXPECT_EQ(&card.vContacts.Items(0), profiles.GetOwner());
  const std::vector<std::vector<std::string>> expected = {
      {"twitter", "samroe", "http://twitter.com/samroe"},
      {"linkedin", "", "http://www.linkedin.com/in/samroe"},
      {"facebook", "sam.roe", "https://facebook.com/sam.roe"}};
  for (int i = 0; i < 3; ++i) {
    const TvSocialItem& item = profiles.Items(i);
    // Profiles are kept in file order; a profile with no user name has an empty User.
    EXPECT_EQ(expected[i], (std::vector<std::string>{item.Service, item.User, item.URI})) << i;
  }
}
