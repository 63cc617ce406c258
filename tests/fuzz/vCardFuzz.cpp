// vCard text, as this program and other programs write it.

#include "FuzzHarness.h"
#include "foundation/Streams.h"
#include "platform/TextUtils.h"
#include "tests/transfer/fixtures/vCardContacts.h"
#include "transfer/vCard.h"

namespace {

std::vector<fuzz::TSeed> Seeds() {
  TvCard::SetClock([] { return platform::DateTime::Encode({2024, 5, 6, 7, 8, 9, 0}); });
  std::vector<fuzz::TSeed> seeds;
  for (const auto& fixture : fixtures::vCardContactFixtures()) {
    for (TvCardVersion version : fixture.Versions) {
      TvCard card;
      card.ProdID = "-//Lyrabox//Contacts//EN";
      TvContact& contact = card.vContacts.Add();
      contact = fixture.Contact;
      contact.vCardVersion = version;
      seeds.push_back({fixture.Name + " " + std::to_string(int(version)), card.SaveToStream()});
    }
  }
  const std::string head = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:X\r\n";
  seeds.push_back({"bad Base64", head + "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ$kZJRgABAQ==\r\nEND:VCARD\r\n"});
  seeds.push_back({"padding inside Base64", head + "PHOTO;ENCODING=b:/9j=4AAQ\r\nEND:VCARD\r\n"});
  seeds.push_back({"data: URI", head + "PHOTO:data:image/png;base64,iVBORw0KGgo=\r\nEND:VCARD\r\n"});
  seeds.push_back({"quoted-printable soft breaks",
                   "BEGIN:VCARD\nVERSION:2.1\nNOTE;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:a=\nb=FC=\n=\n=0D=0A\n"
                   "ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;x=3By;z\nEND:VCARD\n"});
  std::string folds = head + "NOTE:";
  for (int i = 0; i < 2000; ++i) folds += "\r\n x";
  seeds.push_back({"a fold run", folds + "\r\nEND:VCARD\r\n"});
  seeds.push_back({"UTF-16", "\xFF\xFE" + platform::Text::Utf8ToUtf16LEBytes(head + "N:\xC5\x81;E;;;\r\nEND:VCARD\r\n")});
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  return fuzz::Main(argc, argv, "vcard", Seeds(), [](const std::string& AInput) {
    TvCard card;
    TMemoryStream stream(AInput);
    card.LoadFromStream(stream);
    // What was read is written and read again: the same contacts come back.
    TMemoryStream written(card.SaveToStream());
    TvCard again;
    again.LoadFromStream(written);
    if (again.vContacts.Count() != card.vContacts.Count())
      fuzz::Fail(std::to_string(card.vContacts.Count()) + " contacts read, " +
                 std::to_string(again.vContacts.Count()) + " after writing them");
  });
}
