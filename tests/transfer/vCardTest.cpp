/*
 * Checks the vCard writer and reader, and the Base64 and quoted-printable helpers they use. Most
 * tests fill a TvContact held in a TvCard and render it with GeneratevCard or SaveToFile. The
 * result is either compared as exact text or parsed from the saved file by a Python script using
 * the vobject library, which prints what it read. The fixture pins TvCard's clock so the REV line
 * is fixed, and clears it afterwards. One test goes the other way: it loads a card that vobject
 * wrote with LoadFromFile, writes it back in 3.0 and 4.0, and has vobject read it again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"
#include "transfer/TransferTestSupport.h"
#include "transfer/vCard.h"

using platform::Base64::Decode64;
using platform::Base64::Encode64;
using transfer_test::RunPython;

namespace {

// Splits on CRLF only. A trailing CRLF adds no empty last element, because the loop stops once
// start reaches the end. Empty text gives no lines, and a bare LF stays inside its line.
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    const size_t end = AText.find("\r\n", start);
    lines.push_back(AText.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

class vCardWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every card generated under this fixture gets REV:2024-05-06T07:08:09Z, which the exact-match
    // test below depends on.
    TvCard::SetClock([] { return platform::DateTime::Encode({2024, 5, 6, 7, 8, 9, 0}); });
  }
  // Clears the fixed clock so it does not outlive the test.
  void TearDown() override { TvCard::SetClock(nullptr); }
};

}  // namespace

TEST_F(vCardWriter, ContactAsTheTransferWritesIt) {
  TvCard card;
  TvContact& contact = card.vContacts.Add();
  contact.FirstName = "Anna";
  contact.LastName = "Smith";
  contact.NickName = "Annie";
  contact.Company = "Smith, Jones & Co";
  contact.JobTitle = "CEO";
  contact.BirthDay = platform::DateTime::Encode({1980, 1, 31, 0, 0, 0, 0});
  contact.PhoneNumbers.Add().PhoneNumber = "+1 555 0100";
  contact.Emails.Add().EmailAddress = "anna@example.com";
  contact.Photo = std::string(111, '\xFF');  // 148 characters of Base64
  // Each 0xFF byte is all one-bits, so every 6-bit group is 63, which Base64 writes as '/'. 111
  // bytes are 37 groups of 3, giving 148 characters with no padding, folded into two lines of a
  // space plus 74. N lists family then given name, ORG escapes its comma, and BDAY has no dashes
  // while REV does.
  EXPECT_EQ(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Anna;;;\r\nFN:Anna Smith\r\nNICKNAME:Annie\r\n"
      "ORG:Smith\\, Jones & Co\r\nTITLE:CEO\r\nBDAY:19800131\r\nREV:2024-05-06T07:08:09Z\r\n"
      "TEL;TYPE=HOME:+1 555 0100\r\nEMAIL;TYPE=INTERNET;TYPE=HOME:anna@example.com\r\n"
      "PHOTO;ENCODING=b;TYPE=JPEG:\r\n " +
          std::string(74, '/') + "\r\n " + std::string(74, '/') + "\r\nEND:VCARD",
      card.GeneratevCard(contact));

  const std::string file = platform::Temp::CreateTempFolder("vcf") + "Anna.vcf";
  card.SaveToFile(file, contact);
  // The saved file is the generated text plus one closing CRLF.
  EXPECT_EQ(card.GeneratevCard(contact) + "\r\n", ReadAll(file));
}

TEST_F(vCardWriter, EdgesOfTheLines) {
  TvCard card;
  TvContact& empty = card.vContacts.Add();
  // A name made only of blanks: N and FN come out empty, while SORT-STRING keeps the blanks as
  // given.
  empty.FullName = "   ";
  const auto lines = Lines(card.GeneratevCard(empty));
  EXPECT_EQ("N:;;;;", lines[2]);
  EXPECT_EQ("FN:", lines[3]);  // no blank left by the missing first and last name
  EXPECT_EQ("SORT-STRING:   ", lines[5]);

  TvContact& typed = card.vContacts.Add();
  TvPhone& phone = typed.PhoneNumbers.Add();
  phone.PhoneNumber = "1";
  phone.PhoneType = {ptVoice, ptCell};
  phone.Preferred = true;
  typed.Note = {"a", "b"};
  typed.GeoLocation = {0, 12.5};
  // In 3.0 the phone types form one comma-joined TYPE list, followed by separate TYPE=HOME and
  // TYPE=PREF. The note's two entries are joined by an escaped \n, and this card carries no GEO
  // line for the location {0, 12.5}.
  const std::string v30 = card.GeneratevCard(typed);
  EXPECT_NE(std::string::npos, v30.find("\r\nTEL;TYPE=VOICE,CELL;TYPE=HOME;TYPE=PREF:1\r\n"));
  EXPECT_NE(std::string::npos, v30.find("\r\nNOTE:a\\nb\r\n"));
  EXPECT_EQ(std::string::npos, v30.find("GEO"));
  // In 2.1 the same types become bare parameters, the break between note entries is
  // quoted-printable =0D=0A, and GEO is written as latitude;longitude.
  typed.vCardVersion = vv21;
  typed.GeoLocation = {47.25, -1.5};
  const std::string v21 = card.GeneratevCard(typed);
  EXPECT_NE(std::string::npos, v21.find("\r\nTEL;VOICE;CELL;HOME;PREF:1\r\n"));
  EXPECT_NE(std::string::npos, v21.find("\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab\r\n"));
  EXPECT_NE(std::string::npos, v21.find("\r\nGEO:47.25;-1.5\r\n"));

  // 112 bytes are 152 characters: two full photo lines and one of 4.
  TvContact& photo = card.vContacts.Add();
  // 112 bytes are 37 full groups plus one byte, so 38 groups and 152 characters: 74 + 74 + 4.
  photo.Photo = std::string(112, 'x');
  const auto photoLines = Lines(card.GeneratevCard(photo));
  ASSERT_GE(photoLines.size(), 4u);
  // Counting from the end: END:VCARD is last, size()-2 is the 4-character line, size()-3 and
  // size()-4 are the full lines of 75, and size()-5 is the PHOTO header.
  EXPECT_EQ("PHOTO;ENCODING=b;TYPE=JPEG:", photoLines[photoLines.size() - 5]);
  EXPECT_EQ(75u, photoLines[photoLines.size() - 4].size());
  EXPECT_EQ(75u, photoLines[photoLines.size() - 3].size());
  // substr(148) is the tail left after the two full lines.
  EXPECT_EQ(" " + Encode64(std::string(112, 'x')).substr(148), photoLines[photoLines.size() - 2]);
}

// Values holding ; , and \, a CRLF, multibyte UTF-8 and binary photo bytes must survive escaping:
// the file is parsed by vobject and each value printed with repr.
TEST_F(vCardWriter, HostileValuesReadBackAsWritten) {
  TvCard card;
  TvContact& contact = card.vContacts.Add();
  contact.FirstName = "An;na";
  contact.LastName = "Sm,ith\\";
  contact.MiddleName = "\xE6\xBC\xA2\xE5\xAD\x97";
  contact.NickName = "two\r\nlines";
  contact.Company = "A;B,C";
  contact.JobTitle = "\xF0\x9F\x8E\xB5 boss";
  contact.Note = {"first; line", "second, line\\"};
  TvAddress& address = contact.Addresses.Add();
  address.Street = "1 Main St; Apt 2";
  address.City = "Z\xC3\xBCrich";
  contact.PhoneNumbers.Add().PhoneNumber = "+41,1";
  // The length argument keeps the embedded NUL and the byte after it, which a plain literal would
  // cut off.
  contact.Photo = std::string("\x89PNG\r\n\x1A\n\0\xFF", 10);
  const std::string file = platform::Temp::CreateTempFolder("vcf") + "hostile.vcf";
  card.SaveToFile(file, contact);

  const std::string output = RunPython(R"(
import sys, vobject
card = vobject.readOne(open(sys.argv[1], encoding='utf-8').read())
n = card.n.value
print(repr([n.family, n.given, n.additional]))
print(repr(card.nickname.value))
print(repr(card.org.value))
print(repr(card.title.value))
print(repr(card.note.value))
print(repr(card.adr.value.street))
print(repr(card.adr.value.city))
print(repr(card.tel.value))
print(repr(card.photo.value))
)",
                                       file);
  // Semicolons and commas inside N parts stay in their part. In Company a semicolon splits ORG
  // into parts while the comma stays, and the two note entries come back joined by one newline.
  EXPECT_EQ(
      "['Sm,ith\\\\', 'An;na', '\xE6\xBC\xA2\xE5\xAD\x97']\n"
      "'two\\nlines'\n"
      "['A', 'B,C']\n"
      "'\xF0\x9F\x8E\xB5 boss'\n"
      "'first; line\\nsecond, line\\\\'\n"
      "'1 Main St; Apt 2'\n"
      "'Z\xC3\xBCrich'\n"
      "'+41,1'\n"
      "b'\\x89PNG\\r\\n\\x1a\\n\\x00\\xff'\n",
      output);
}

TEST_F(vCardWriter, AnotherProgramReadsOrganisationUnitsAndCharacterSets) {
  TvCard card;
  TvContact& contact = card.vContacts.Add();
  contact.FirstName = "J\xC3\xBCrgen";
  contact.LastName = "M\xC3\xBCller";
  contact.FullName = "J\xC3\xBCrgen M\xC3\xBCller";
  contact.Company = "Apple Inc.;Engineering";
  contact.JobTitle = "Chef";
  contact.Note = {"gr\xC3\xBCn"};
  TvPhone& phone = contact.PhoneNumbers.Add();
  phone.PhoneNumber = "+49 1";
  phone.PhoneType = {ptVoice, ptCell};
  TvAddress& address = contact.Addresses.Add();
  address.City = "K\xC3\xB6ln";
  address.MailingLabel = {"K\xC3\xB6ln"};
  // The second print lists, sorted by name, each property whose value has a non-ASCII character,
  // together with its CHARSET parameter.
  const char* const kProgram = R"(
import sys, vobject
card = vobject.readOne(open(sys.argv[1], encoding='utf-8').read())
print(repr(card.org.value), repr(card.n.value.family), repr(card.note.value.strip()), repr(card.adr.value.city))
# Every line with a value past ASCII, and the character set it names.
print(sorted((l.name, l.params.get('CHARSET')) for l in card.getChildren() if any(ord(ch) > 127 for ch in str(l.value))))
)";
  struct TCase {
    TvCardVersion Version;
    const char* Charsets;
  };
  // Version 2.1 must mark every such line CHARSET=UTF-8, while 3.0 must name no character set.
  const TCase cases[] = {
      {vv21,
       "[('ADR', ['UTF-8']), ('FN', ['UTF-8']), ('LABEL', ['UTF-8']), ('N', ['UTF-8']), "
       "('NOTE', ['UTF-8']), ('SORT-STRING', ['UTF-8'])]"},
      {vv30,
       "[('ADR', None), ('FN', None), ('LABEL', None), ('N', None), ('NOTE', None), ('SORT-STRING', None)]"},
  };
  for (const auto& c : cases) {
    // Tags any failure with the version under test; the streamed file text is printed only when
    // the comparison fails.
    SCOPED_TRACE(c.Version);
    contact.vCardVersion = c.Version;
    const std::string file = platform::Temp::CreateTempFolder("vcf") + "other.vcf";
    card.SaveToFile(file, contact);
    // The Company value with ';' reads as two ORG parts, and the UTF-8 surname, note and city read
    // back unchanged in both versions.
    EXPECT_EQ("['Apple Inc.', 'Engineering'] 'M\xC3\xBCller' 'gr\xC3\xBCn' 'K\xC3\xB6ln'\n" +
                  std::string(c.Charsets) + "\n",
              RunPython(kProgram, file))
        << ReadAll(file);
  }
}

TEST_F(vCardWriter, SocialProfilesAreOneLineEachAndCopiedWithTheContact) {
  TvCard card;
  TvContact& contact = card.vContacts.Add();
  // The profile list reports the contact that holds it.
  EXPECT_EQ(&contact, contact.SocialProfile.GetOwner());
  contact.SocialProfile.Add() = {"https://b.example/bo", "b", "bo"};
  // Insert(0) puts the a profile before b, and Items(2) overwrites the c entry in place, so the
  // output order is a, b, c with user cy.
  contact.SocialProfile.Insert(0) = {"https://a.example/al", "a", "al"};
  contact.SocialProfile.Add() = {"https://c.example/x", "c", "x"};
  contact.SocialProfile.Items(2) = {"https://c.example/cy", "c", "cy"};
  const std::string text = card.GeneratevCard(contact);
  EXPECT_NE(std::string::npos, text.find("\r\nX-SOCIALPROFILE;type=a;x-user=al:https://a.example/al\r\n"
                                         "X-SOCIALPROFILE;type=b;x-user=bo:https://b.example/bo\r\n"
                                         "X-SOCIALPROFILE;type=c;x-user=cy:https://c.example/cy\r\n"))
      << text;

  // A copy holds its own items; assigning replaces the target's.
  TvContact copy(contact);
  TvContact assigned;
  assigned.SocialProfile.Add().URI = "replaced";
  assigned.Assign(contact);
  // Changed after both copies were made; the loop checks that neither copy sees it.
  contact.SocialProfile.Items(0).User = "changed";
  // Each copy's list must report the copy itself as owner, not the source contact.
  for (const TvContact* c : {&copy, &assigned}) {
    ASSERT_EQ(3, c->SocialProfile.Count());
    EXPECT_EQ(c, c->SocialProfile.GetOwner());
    EXPECT_EQ("al", c->SocialProfile.Items(0).User);
    EXPECT_EQ("https://c.example/cy", c->SocialProfile.Items(2).URI);
  }

  // Another program's reader sees every profile.
  const std::string file = platform::Temp::CreateTempFolder("vcf") + "social.vcf";
  // Saving the copy shows that its own items reach the writer.
  card.SaveToFile(file, copy);
  EXPECT_EQ(
      "['https://a.example/al', 'https://b.example/bo', 'https://c.example/cy']\n"
      "[['a'], ['b'], ['c']]\n",
      RunPython(R"(
import sys, vobject
card = vobject.readOne(open(sys.argv[1], encoding='utf-8').read())
print([p.value for p in card.contents['x-socialprofile']])
print([p.params['TYPE'] for p in card.contents['x-socialprofile']])
)",
                file));
}

// A card another program wrote (a unit of its organisation holding ";", a note of two lines) is
// read as the standard says, and written back it reads the same in that program.
TEST_F(vCardWriter, AnotherProgramsCardReadAndWrittenBackReadsTheSameThere) {
  const std::string folder = platform::Temp::CreateTempFolder("vcf");
  const char* const kWrite = R"(
import sys, vobject
card = vobject.vCard()
card.add('n').value = vobject.vcard.Name(family='Doe', given='Jane')
card.add('fn').value = 'Jane Doe'
card.add('org').value = ['Acme', 'Sales; Support']
card.add('note').value = 'first\nsecond'
open(sys.argv[1], 'w', encoding='utf-8', newline='').write(card.serialize())
)";
  // The script prints nothing on success, so an empty result means the file was written.
  ASSERT_EQ(RunPython(kWrite, folder + "in.vcf"), "");
  // Confirms the source file escapes the semicolon inside the second ORG part before the card is
  // read.
  ASSERT_NE(ReadAll(folder + "in.vcf").find("ORG:Acme;Sales\\; Support\r\n"), std::string::npos);
  TvCard card;
  card.LoadFromFile(folder + "in.vcf");
  ASSERT_EQ(card.vContacts.Count(), 1);
  TvContact& contact = card.vContacts.Items(0);
  // The escaped line break in NOTE splits into two Note entries.
  EXPECT_EQ(contact.Note, (std::vector<std::string>{"first", "second"}));
  const char* const kRead = R"(
import sys, vobject
card = vobject.readOne(open(sys.argv[1], encoding='utf-8').read())
print(repr(card.org.value), repr(card.note.value))
)";
  // Written back as 3.0 and then 4.0, vobject must see the same ORG parts and note.
  for (TvCardVersion version : {vv30, vv40}) {
    SCOPED_TRACE(version);
    contact.vCardVersion = version;
    card.SaveToFile(folder + "out.vcf", contact);
    EXPECT_EQ(RunPython(kRead, folder + "out.vcf"), "['Acme', 'Sales; Support'] 'first\\nsecond'\n")
        << ReadAll(folder + "out.vcf");
  }
}

TEST(vCard, UnwritableTargetRaises) {
  TvCard card;
  TvContact& contact = card.vContacts.Add();
  const std::string folder = platform::Temp::CreateTempFolder("vcf");
  // The folder missing does not exist, so saving must throw and leave no file behind.
  EXPECT_ANY_THROW(card.SaveToFile(folder + "missing/x.vcf", contact));
  EXPECT_FALSE(std::ifstream(folder + "missing/x.vcf").good());
}

TEST(vCard, Base64) {
  // One input byte gives two characters plus ==, two give three plus =, three give four with no
  // padding.
  EXPECT_EQ("", Encode64(""));
  EXPECT_EQ("TQ==", Encode64("M"));
  EXPECT_EQ("TWE=", Encode64("Ma"));
  EXPECT_EQ("TWFu", Encode64("Man"));
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  // Round-trips prefixes of all 256 byte values at lengths 0, 37, 74 and so on up to 222, covering
  // every remainder mod 3.
  for (size_t n = 0; n < all.size(); n += 37)
    EXPECT_EQ(all.substr(0, n), Decode64(Encode64(all.substr(0, n))));
  // Decoding stops at the first padding, so the group after it is ignored.
  EXPECT_EQ("Ma", Decode64("TWE=TWFu"));
}

TEST(vCard, QuotedPrintableSoftBreaks) {
  std::string text = "caf\xC3\xA9 = tea\r\n";
  // Twenty repeats of a phrase with double spaces, a tab and a multibyte character make a long
  // text that must be soft-broken.
  for (int i = 0; i < 20; ++i) text += "word  \twith\xE2\x82\xAC tabs ";
  const std::string encoded = QuotedPrintableEncode(text);
  // Every encoded line stays within 76 characters.
  for (const auto& line : Lines(encoded)) EXPECT_LE(line.size(), 76u) << line;
  EXPECT_NE(std::string::npos, encoded.find("=\r\n"));
  EXPECT_EQ(std::string::npos, encoded.find("=\r\n ")) << "a continuation line begins with white space";
  const std::string file = platform::Temp::CreateTempFile(".qp", "qp");
  std::ofstream(file, std::ios::binary) << encoded;
  // Python's quopri decodes the file; comparing hex keeps the check byte-exact, including the CRLF
  // in the source.
  const std::string hexOfDecoded = RunPython(R"(
import sys, quopri
print(quopri.decodestring(open(sys.argv[1], 'rb').read()).hex())
)",
                                             file);
  std::string hex;
  for (unsigned char c : text) {
    char pair[3];
    // Two lowercase hex digits per byte, matching bytes.hex(); the buffer holds them plus the
    // terminator.
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  // print adds one newline after the hex.
  EXPECT_EQ(hex + "\n", hexOfDecoded);
  // With the flag true, a trailing = with nothing after it is dropped and =3D becomes =. With
  // false the text comes back unchanged.
  EXPECT_EQ("a=b", QuotedPrintableDecode("a=3Db=", true));
  EXPECT_EQ("a=3D", QuotedPrintableDecode("a=3D", false));
  // A value ending in =CRLF must survive conversion to CRLF and back unchanged.
  EXPECT_EQ("x=\r\n", ConvertFromCRLF(ConvertToCRLF("x=\r\n")));
}

TEST_F(vCardWriter, KindsOrganisationPartsAndEightBitValuesReadBackInAnotherProgram) {
  TvCard card;
  TvContact& contact = card.vContacts.Add();
  contact.FirstName = "Arthur";
  contact.LastName = "Guinness";
  // As the reader holds ORG:Guinness\, Ltd.;Brewing\; Quality: two parts, the second with a ";".
  contact.Company = "Guinness, Ltd.;Brewing\\; Quality";
  contact.Note = {
      "Gr\xC3\xBC\xC3\x9F"
      "e = hi"};
  TvAddress& address = contact.Addresses.Add();
  address.Street =
      "Hauptstra\xC3\x9F"
      "e 1";
  address.MailingLabel = {
      "Hauptstra\xC3\x9F"
      "e 1",
      "K\xC3\xB6ln"};
  TvPhone& mobile = contact.PhoneNumbers.Add();
  mobile.PhoneNumber = "1";
  mobile.PhoneType = {ptVoice, ptCell};
  mobile.FieldType = ftOther;
  TvPhone& fax = contact.PhoneNumbers.Add();
  fax.PhoneNumber = "2";
  fax.PhoneType = {ptFax};
  fax.FieldType = ftWork;
  // ftOther with a Label puts the TEL in group item1, with a matching X-ABLABEL line holding the
  // label. The mobile above is also ftOther but has no Label and gets no group.
  TvPhone& custom = contact.PhoneNumbers.Add();
  custom.PhoneNumber = "3";
  custom.FieldType = ftOther;
  custom.Label = "Bowling, club";
  TvEmail& work = contact.Emails.Add();
  work.EmailAddress = "a@work.example";
  work.EmailType = ftWork;
  TvEmail& own = contact.Emails.Add();
  own.EmailAddress = "a@old.example";
  own.EmailType = ftOther;
  own.Label = "Old school";
  // types merges TYPE values with bare 2.1 parameters and upper-cases them, so both versions
  // compare against one expected text.
  const char* const kProgram = R"(
import sys, vobject
card = vobject.readOne(open(sys.argv[1], encoding='utf-8').read())
types = lambda l: sorted(t.upper() for t in l.params.get('TYPE', []) + l.singletonparams)
print(repr(card.org.value))
lines = lambda v: v.replace('\r\n', '\n').strip()
print(repr(lines(card.note.value)), repr(lines(card.label.value)), repr(card.adr.value.street))
print([(l.group, l.value, types(l)) for l in card.contents['tel']])
print([(l.group, l.value, types(l)) for l in card.contents['email']])
print([(l.group, l.value) for l in card.contents['x-ablabel']])
)";
  for (TvCardVersion version : {vv21, vv30}) {
    SCOPED_TRACE(version);
    contact.vCardVersion = version;
    const std::string file = platform::Temp::CreateTempFolder("vcf") + "kinds.vcf";
    card.SaveToFile(file, contact);
    const std::string text = ReadAll(file);
    // A quoted-printable value holds ASCII only.
    for (const std::string& line : Lines(text)) {
      // Only quoted-printable lines are checked; other lines may hold UTF-8 bytes as they are.
      if (line.find("QUOTED-PRINTABLE") == std::string::npos) continue;
      for (unsigned char ch : line) EXPECT_LT(ch, 0x80) << line;
    }
    // Each email gets INTERNET, the fax pairs FAX with WORK from its FieldType, and the labelled
    // ftOther entries carry no type at all.
    EXPECT_EQ(
        "['Guinness, Ltd.', 'Brewing; Quality']\n"
        "'Gr\xC3\xBC\xC3\x9F"
        "e = hi' 'Hauptstra\xC3\x9F"
        "e 1\\nK\xC3\xB6ln' 'Hauptstra\xC3\x9F"
        "e 1'\n"
        "[(None, '1', ['CELL', 'VOICE']), (None, '2', ['FAX', 'WORK']), ('item1', '3', [])]\n"
        "[(None, 'a@work.example', ['INTERNET', 'WORK']), ('item2', 'a@old.example', ['INTERNET'])]\n"
        "[('item1', 'Bowling, club'), ('item2', 'Old school')]\n",
        RunPython(kProgram, file))
        << text;
  }
}
