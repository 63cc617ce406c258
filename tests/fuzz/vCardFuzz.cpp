// vCard text, as this program and other programs write it.

#include <filesystem>
#include <fstream>
#include <iterator>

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
  seeds.push_back(
      {"quoted-printable soft breaks",
       "BEGIN:VCARD\nVERSION:2.1\nNOTE;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:a=\nb=FC=\n=\n=0D=0A\n"
       "ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;x=3By;z\nEND:VCARD\n"});
  std::string folds = head + "NOTE:";
  for (int i = 0; i < 2000; ++i) folds += "\r\n x";
  seeds.push_back({"a fold run", folds + "\r\nEND:VCARD\r\n"});
  seeds.push_back(
      {"UTF-16", "\xFF\xFE" + platform::Text::Utf8ToUtf16LEBytes(head + "N:\xC5\x81;E;;;\r\nEND:VCARD\r\n")});
  seeds.push_back(
      {"an ISO-2022-JP value", head + "N;CHARSET=ISO-2022-JP:\x1B$B;3ED\x1B(B;;;;\r\nEND:VCARD\r\n"});
  // Cards the way other programs write them: character sets, 2.1 photos, damaged photos.
  for (const auto& entry : std::filesystem::directory_iterator(LY_VCARD_FIXTURES)) {
    if (entry.path().extension() != ".vcf") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.push_back({entry.path().filename().string(), {std::istreambuf_iterator<char>(in), {}}});
  }
  // Hostile sizes, each within the line limit: run once as they are. The line breaks and the photo
  // each cost up to 0.9 s of processor time and 10 s of wall time under the address sanitizer on
  // a machine at load 30: four times the run's limits.
  seeds.push_back({"one CATEGORIES line of 8 Mi commas",
                   head + "CATEGORIES:" + std::string(size_t(8) << 20, ',') + "\r\n", false});
  std::string label = head + "ADR;LABEL=\"";
  for (int i = 0; i < 10 << 20; ++i) label += "\\n";
  seeds.push_back(
      {"an ADR label of 10 Mi line breaks", label + "\":;;Street;;;;\r\nEND:VCARD\r\n", false, 4});
  std::string tel = head + "TEL";
  for (int i = 0; i < 3000000; ++i) tel += ";A";
  seeds.push_back({"3 M TEL parameters", tel + ":1\r\nEND:VCARD\r\n", false});
  // 16 MiB + 1 bytes of Base64: 5,592,405 groups of four and three more characters.
  seeds.push_back({"a photo of 16 MiB + 1 bytes",
                   head + "PHOTO;ENCODING=b:" + std::string(size_t(5592405) * 4 + 3, 'A') + "\r\n", false,
                   4});
  // Cards nested in cards, 10,000 deep (1 MB of them once took 4.5 s under the address
  // sanitizer, growing linearly): each level is read as it comes, none holds the ones before.
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  for (int i = 0; i < 10000; ++i) nested += "END:VCARD\r\n";
  seeds.push_back({"cards nested 10,000 deep", nested, false});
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
