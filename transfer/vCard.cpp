#include "transfer/vCard.h"

#include <charconv>
#include <cstdio>
#include <mutex>

#include "foundation/UnitCode_Streams.h"
#include "transfer/vCardBase64.h"

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr size_t kPhotoLine = 74;

std::mutex gClockSync;
std::function<TDateTime()> gClock;

TDateTime Now() {
  std::lock_guard lock(gClockSync);
  return gClock ? gClock() : platform::DateTime::NowUtc();
}

bool IsBlank(const std::string& AText) {
  for (unsigned char c : AText)
    if (c > ' ') return false;
  return true;
}

// A text value of 3.0 and 4.0: backslash, line breaks, comma and semicolon escaped.
std::string EscapeText(const std::string& AText) {
  std::string result;
  result.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    switch (c) {
      case '\\':
        result += "\\\\";
        break;
      case ',':
        result += "\\,";
        break;
      case ';':
        result += "\\;";
        break;
      case '\r':
        if (i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        result += "\\n";
        break;
      case '\n':
        result += "\\n";
        break;
      default:
        result += c;
    }
  }
  return result;
}

// 2.1 has no escape for line breaks: a value stays on its line, its breaks become blanks.
std::string OneLine(const std::string& AText) {
  std::string result;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') continue;
    result += AText[i] == '\r' || AText[i] == '\n' ? ' ' : AText[i];
  }
  return result;
}

std::string Replace(const std::string& AText, char AFrom, const char* ATo) {
  std::string result;
  for (char c : AText) {
    if (c == AFrom)
      result += ATo;
    else
      result += c;
  }
  return result;
}

// A parameter value: nothing that would end the parameter or the line.
std::string ParamValue(const std::string& AText) {
  std::string result;
  for (char c : OneLine(AText))
    if (c != ';' && c != ':' && c != ',' && c != '"') result += c;
  return result;
}

class TGenerator {
 public:
  TGenerator(const TvCard& ACard, TvContact& AContact)
      : fCard(ACard), c(AContact), v(AContact.vCardVersion) {}

  std::string Run();

 private:
  bool Is21() const { return v == vv21; }
  bool Is40() const { return v == vv40; }
  // A text value in the contact's version.
  std::string Text(const std::string& AText) const { return Is21() ? OneLine(AText) : EscapeText(AText); }
  // One component of a structured value (N, ADR).
  std::string Component(const std::string& AText) const {
    return Is21() ? Replace(OneLine(AText), ';', "\\;") : EscapeText(AText);
  }
  // The values that 2.1 writes with their commas escaped.
  std::string Escaped(const std::string& AText) const {
    return Is21() ? Replace(OneLine(AText), ',', "\\,") : EscapeText(AText);
  }
  std::string Preferred(bool APreferred) const {
    if (!APreferred) return {};
    return Is21() ? ";PREF" : ";TYPE=PREF";
  }
  std::string FieldType(TvFieldType AType) const {
    const char* word = AType == ftHome ? "HOME" : AType == ftWork ? "WORK" : nullptr;
    if (!word) return {};
    return std::string(Is21() ? ";" : ";TYPE=") + word;
  }
  std::string PhoneTypes(TvPhoneTypes ATypes) const {
    static const char* const kWords[] = {"TEXT", "VOICE", "FAX", "CELL", "VIDEO", "PAGER", "TEXTPHONE"};
    std::string list;
    for (int t = ptText; t <= ptTextPhone; ++t) {
      if (!ATypes.Contains(static_cast<TvPhoneType>(t))) continue;
      if (!list.empty()) list += ",";
      list += kWords[t];
    }
    if (list.empty()) return {};
    return (Is21() ? ";" : ";TYPE=") + list;
  }
  std::string Number(double AValue) const {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, AValue, std::chars_format::general, 15).ptr;
    return std::string(text, end);
  }
  std::string CommaText(const std::vector<std::string>& AItems) const;

  void Line(const std::string& AText) { fText += AText + kCrLf; }
  void Address(const TvAddress& AAddress);
  void Photo();

  const TvCard& fCard;
  TvContact& c;
  TvCardVersion v;
  std::string fText;
};

std::string TGenerator::CommaText(const std::vector<std::string>& AItems) const {
  std::string result;
  for (const auto& item : AItems) {
    if (!result.empty()) result += ",";
    if (!Is21()) {
      result += EscapeText(item);
      continue;
    }
    bool quote = item.empty();
    for (unsigned char ch : item)
      if (ch <= ' ' || ch == ',' || ch == '"') quote = true;
    result += quote ? "\"" + Replace(OneLine(item), '"', "\"\"") + "\"" : item;
  }
  return result;
}

void TGenerator::Address(const TvAddress& A) {
  std::string label;
  for (const auto& line : A.MailingLabel) label += line + "\n";
  if (Is21()) {
    Line("ADR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE" + Preferred(A.Preferred) + FieldType(A.AddressType) +
         ":" + Component(A.POBox) + ";" + Component(A.Number) + ";" +
         QuotedPrintableEncode(Component(A.Street)) + ";" + Component(A.City) + ";" +
         QuotedPrintableEncode(Component(A.Region)) + ";" + Component(A.PostCode) + ";" +
         QuotedPrintableEncode(Component(A.Country)));
    if (!A.MailingLabel.empty())
      Line("LABEL;ENCODING=QUOTED-PRINTABLE:" + ConvertToCRLF(Replace(label, '\n', "\r\n")));
    return;
  }
  std::string labelParam;
  if (Is40() && !A.MailingLabel.empty()) {
    labelParam = ";LABEL=\"";
    for (const auto& line : A.MailingLabel) labelParam += ParamValue(line) + "\\n";
    labelParam += "\"";
  }
  Line("ADR" + Preferred(A.Preferred) + FieldType(A.AddressType) + labelParam + ":" + Component(A.POBox) +
       ";" + Component(A.Number) + ";" + Component(A.Street) + ";" + Component(A.City) + ";" +
       Component(A.Region) + ";" + Component(A.PostCode) + ";" + Component(A.Country));
  if (!Is40() && !A.MailingLabel.empty()) Line("LABEL:" + EscapeText(label));
}

void TGenerator::Photo() {
  c.EncodePhoto();
  static const char* const kTypes[] = {"GIF", "JPEG", "PNG"};
  static const char* const kMime[] = {"image/gif", "image/jpeg", "image/png"};
  if (c.PhotoEncoding == feExternalURL) {
    if (c.PhotoURL.empty()) return;
    const std::string url = OneLine(c.PhotoURL);
    if (Is21())
      Line("PHOTO;VALUE=URL;TYPE=" + std::string(kTypes[c.PhotoType]) + ":" + url);
    else if (Is40())
      Line("PHOTO:" + url);
    else
      Line("PHOTO;VALUE=uri:" + url);
    return;
  }
  const std::string& data = c.PhotoText();
  if (data.empty()) return;
  if (Is21())
    Line("PHOTO;ENCODING=BASE64;TYPE=" + std::string(kTypes[c.PhotoType]) + ":");
  else if (Is40())
    Line("PHOTO:data:" + std::string(kMime[c.PhotoType]) + ";base64,");
  else
    Line("PHOTO;ENCODING=b;TYPE=" + std::string(kTypes[c.PhotoType]) + ":");
  // One folded line: every continuation begins with a blank.
  for (size_t i = 0; i < data.size(); i += kPhotoLine) Line(" " + data.substr(i, kPhotoLine));
}

std::string TGenerator::Run() {
  Line("BEGIN:VCARD");
  if (v == vv21) Line("VERSION:2.1");
  if (v == vv30) Line("VERSION:3.0");
  if (v == vv40) Line("VERSION:4.0");
  std::string n = "N";
  if (Is40() && !c.SortString.empty()) n += ";SORT-STRING=" + ParamValue(c.SortString);
  Line(n + ":" + Component(c.LastName) + ";" + Component(c.FirstName) + ";" + Component(c.MiddleName) + ";" +
       Component(c.NamePrefix) + ";" + Component(c.NameSuffix));
  Line("FN:" + Escaped(IsBlank(c.FullName) ? c.FirstName + " " + c.LastName : c.FullName));
  if (!c.ID.empty()) Line("UID:" + Text(c.ID));
  if (!c.NickName.empty()) Line("NICKNAME:" + Text(c.NickName));
  if (!c.Company.empty()) Line("ORG:" + Escaped(c.Company));
  if (!c.JobTitle.empty()) Line("TITLE:" + Escaped(c.JobTitle));
  if (!c.Profession.empty()) Line("ROLE:" + Escaped(c.Profession));
  if (!c.WebsiteURL.empty()) Line("URL;WORK:" + OneLine(c.WebsiteURL));
  if (!c.Source.empty()) Line("SOURCE:" + Escaped(c.Source));
  if (!c.TimeZone.empty()) Line("TZ:" + Text(c.TimeZone));
  if (c.BirthDay != 0) {
    const auto d = platform::DateTime::Decode(c.BirthDay);
    Line("BDAY:" + IntToZStr(d.Year, 4) + IntToZStr(d.Month, 2) + IntToZStr(d.Day, 2));
  }
  Line("REV:" + DateTimeToIso(c.Updated != 0 ? c.Updated : Now()));
  if (!fCard.ProdID.empty()) Line("PRODID:" + Text(fCard.ProdID));
  if (!c.Categories.empty()) Line("CATEGORIES:" + CommaText(c.Categories));
  if (!c.Note.empty()) {
    if (Is21()) {
      std::string note;
      for (const auto& line : c.Note) note += line + "\r\n";
      Line("NOTE;ENCODING=QUOTED-PRINTABLE:" + ConvertToCRLF(note));
    } else {
      std::string note;
      for (const auto& line : c.Note) note += EscapeText(line) + "\\n";
      Line("NOTE:" + note);
    }
  }
  if (c.GeoLocation.Latitude != 0 && c.GeoLocation.Longitude != 0) {
    if (Is40())
      Line("GEO:geo:" + Number(c.GeoLocation.Latitude) + "," + Number(c.GeoLocation.Longitude));
    else
      Line("GEO:" + Number(c.GeoLocation.Latitude) + ";" + Number(c.GeoLocation.Longitude));
  }
  if (!Is40() && (!c.SortString.empty() || !c.FullName.empty()))
    Line("SORT-STRING:" + Text(c.SortString.empty() ? c.FullName : c.SortString));
  for (int i = 0; i < c.Addresses.Count(); ++i) Address(c.Addresses.Items(i));
  for (int i = 0; i < c.PhoneNumbers.Count(); ++i) {
    const TvPhone& p = c.PhoneNumbers.Items(i);
    Line("TEL" + PhoneTypes(p.PhoneType) + FieldType(p.FieldType) + Preferred(p.Preferred) + ":" +
         Text(p.PhoneNumber));
  }
  for (int i = 0; i < c.Emails.Count(); ++i) {
    const TvEmail& e = c.Emails.Items(i);
    Line(std::string(Is21() ? "EMAIL;INTERNET" : "EMAIL;TYPE=INTERNET") + Preferred(e.Preferred) +
         FieldType(e.EmailType) + ":" + Text(e.EmailAddress));
  }
  const TvSocialItem& s = c.SocialProfile;
  if (!s.URI.empty() || !s.Service.empty() || !s.User.empty())
    Line("X-SOCIALPROFILE;type=" + ParamValue(s.Service) + ";x-user=" + ParamValue(s.User) + ":" +
         OneLine(s.URI));
  Photo();
  fText += "END:VCARD";
  return fText;
}

char Hex(int AValue) { return "0123456789ABCDEF"[AValue & 15]; }

}  // namespace

void TvContact::Assign(const TvContact& S) {
  if (&S == this) return;
  ID = S.ID;
  FirstName = S.FirstName;
  LastName = S.LastName;
  MiddleName = S.MiddleName;
  NamePrefix = S.NamePrefix;
  NameSuffix = S.NameSuffix;
  FullName = S.FullName;
  NickName = S.NickName;
  Company = S.Company;
  JobTitle = S.JobTitle;
  BirthDay = S.BirthDay;
  Profession = S.Profession;
  WebsiteURL = S.WebsiteURL;
  Emails.Assign(S.Emails);
  PhoneNumbers.Assign(S.PhoneNumbers);
  Addresses.Assign(S.Addresses);
  vCardVersion = S.vCardVersion;
  Categories = S.Categories;
  GeoLocation = S.GeoLocation;
  Note = S.Note;
  Updated = S.Updated;
  Source = S.Source;
  Photo = S.Photo;
  PhotoURL = S.PhotoURL;
  PhotoEncoding = S.PhotoEncoding;
  PhotoType = S.PhotoType;
  ProdID = S.ProdID;
  SocialProfile = S.SocialProfile;
  SortString = S.SortString;
  TimeZone = S.TimeZone;
  fPhotoText = S.fPhotoText;
}

void TvContact::EncodePhoto() {
  if (!Photo.empty()) fPhotoText = Encode64(Photo);
}

std::string TvCard::GeneratevCard(TvContact& vContact) const { return TGenerator(*this, vContact).Run(); }

void TvCard::SaveToFile(const std::string& AFileName, TvContact& vContact) const {
  const std::string text = GeneratevCard(vContact) + kCrLf;
  TReplacingFileStream stream(AFileName);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  stream.Commit();
}

std::string TvCard::SaveToStream() const {
  std::string text;
  for (int i = 0; i < vContacts.Count(); ++i) text += GeneratevCard(vContacts.Items(i)) + kCrLf;
  return text;
}

void TvCard::SaveToFile(const std::string& AFileName) const {
  const std::string text = SaveToStream();
  TReplacingFileStream stream(AFileName);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  stream.Commit();
}

std::string TvCard::SaveToString() const {
  std::string text;
  for (int i = 0; i < vContacts.Count(); ++i) text += GeneratevCard(vContacts.Items(i)) + "\n";
  return text;
}

void TvCard::SetClock(std::function<TDateTime()> AClock) {
  std::lock_guard lock(gClockSync);
  gClock = std::move(AClock);
}

std::string QuotedPrintableEncode(const std::string& AText) {
  std::string result;
  size_t lineLength = 0;
  bool afterSoftBreak = false;
  for (unsigned char ch : AText) {
    auto token = [&]() -> std::string {
      if ((ch >= '!' && ch <= '<') || (ch >= '>' && ch <= '~')) return std::string(1, char(ch));
      if ((ch == ' ' || ch == '\t') && !afterSoftBreak) return std::string(1, char(ch));
      return std::string{'=', Hex(ch >> 4), Hex(ch)};
    };
    std::string t = token();
    // The "=" of a soft break must fit too: no line above 76 characters.
    if (lineLength + t.size() > 75) {
      result += "=\r\n";
      lineLength = 0;
      afterSoftBreak = true;
      t = token();
    }
    result += t;
    lineLength += t.size();
    if (ch == '\r' || ch == '\n') afterSoftBreak = false;
  }
  return result;
}

std::string QuotedPrintableDecode(const std::string& AText, bool ADecode) {
  if (!ADecode) return AText;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  };
  std::string result;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '=') {
      result += AText[i];
    } else if (i + 2 < AText.size()) {
      result += char(digit(AText[i + 1]) * 16 + digit(AText[i + 2]));
      i += 2;
    } else {
      break;
    }
  }
  return result;
}

std::string ConvertToCRLF(const std::string& AText) {
  std::string result;
  for (char c : AText) {
    if (c == '=')
      result += "=3D";
    else if (c == '\r')
      result += "=0D";
    else if (c == '\n')
      result += "=0A";
    else
      result += c;
  }
  return result;
}

std::string ConvertFromCRLF(const std::string& AText) {
  std::string result;
  for (size_t i = 0; i < AText.size(); ++i) {
    const std::string_view rest(AText.data() + i, AText.size() - i);
    if (rest.starts_with("=0D")) {
      result += '\r';
      i += 2;
    } else if (rest.starts_with("=0A")) {
      result += '\n';
      i += 2;
    } else if (rest.starts_with("=3D")) {
      result += '=';
      i += 2;
    } else {
      result += AText[i];
    }
  }
  return result;
}

std::string IntToZStr(int64_t AValue, int AWidth) {
  std::string text = std::to_string(AValue);
  if (static_cast<int>(text.size()) < AWidth) text.insert(0, static_cast<size_t>(AWidth) - text.size(), '0');
  return text;
}

std::string DateTimeToIso(TDateTime AValue) {
  const auto d = platform::DateTime::Decode(AValue);
  return std::to_string(d.Year) + "-" + IntToZStr(d.Month, 2) + "-" + IntToZStr(d.Day, 2) + "T" +
         IntToZStr(d.Hour, 2) + ":" + IntToZStr(d.Minute, 2) + ":" + IntToZStr(d.Second, 2) + "Z";
}

namespace {
int Field(const std::string& AText, size_t AFrom, size_t ALength) {
  if (AFrom + ALength > AText.size()) return 0;
  int value = 0;
  for (size_t i = AFrom; i < AFrom + ALength; ++i) {
    if (AText[i] < '0' || AText[i] > '9') return 0;
    value = value * 10 + (AText[i] - '0');
  }
  return value;
}
}  // namespace

TDateTime IsoToDate(const std::string& AText) {
  const bool extended = AText.find('-') != std::string::npos;
  platform::DateTime::TDateTimeParts parts;
  parts.Year = Field(AText, 0, 4);
  parts.Month = Field(AText, extended ? 5 : 4, 2);
  parts.Day = Field(AText, extended ? 8 : 6, 2);
  parts.Hour = parts.Minute = parts.Second = 0;
  return platform::DateTime::Encode(parts);
}

TDateTime IsoToDateTime(const std::string& AText) {
  const bool extended = AText.find('-') != std::string::npos;
  platform::DateTime::TDateTimeParts parts;
  parts.Year = Field(AText, 0, 4);
  parts.Month = Field(AText, extended ? 5 : 4, 2);
  parts.Day = Field(AText, extended ? 8 : 6, 2);
  parts.Hour = Field(AText, extended ? 11 : 9, 2);
  parts.Minute = Field(AText, extended ? 14 : 11, 2);
  parts.Second = Field(AText, extended ? 17 : 13, 2);
  return platform::DateTime::Encode(parts);
}
