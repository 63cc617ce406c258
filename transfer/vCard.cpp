#include "transfer/vCard.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/Streams.h"
#include "foundation/ZtlXmlDocument.h"
#include "platform/Base64.h"
#include "platform/TextUtils.h"

using namespace std::literals;
using platform::Base64::Decode64;
using platform::Base64::Encode64;

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr size_t kPhotoLine = 74;

std::mutex gClockSync;
std::function<TDateTime()> gClock;

TDateTime Now() {
  std::lock_guard lock(gClockSync);
  return gClock ? gClock() : platform::DateTime::NowUtc();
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

// The name and units of an organisation as Company holds them: separated by ";", where \; is a
// ";" inside a part and \\ a backslash; any other backslash is itself.
std::vector<std::string> SplitOrganization(const std::string& AText) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < AText.size(); ++i) {
    const char ch = AText[i];
    if (ch == '\\' && i + 1 < AText.size() && (AText[i + 1] == ';' || AText[i + 1] == '\\')) {
      parts.back() += AText[++i];
    } else if (ch == ';') {
      parts.emplace_back();
    } else {
      parts.back() += ch;
    }
  }
  return parts;
}

// One part as Company holds it: a ";" inside it as \;, and a backslash as \\ where it would
// otherwise be read as the start of one of these (before ";" or a backslash, or at the end).
std::string OrganizationPart(const std::string& AText) {
  std::string result;
  for (size_t i = 0; i < AText.size(); ++i) {
    const char ch = AText[i];
    if (ch == ';')
      result += "\\;";
    else if (ch == '\\' && (i + 1 == AText.size() || AText[i + 1] == ';' || AText[i + 1] == '\\'))
      result += "\\\\";
    else
      result += ch;
  }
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
  // The organisation: its name and units are separated by a bare ";"; a ";", "," or "\" inside
  // one of them stays escaped.
  std::string Organization(const std::string& AText) const {
    std::string result;
    const std::vector<std::string> parts = SplitOrganization(AText);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) result += ';';
      result += Is21() ? Replace(Replace(OneLine(parts[i]), ',', "\\,"), ';', "\\;") : EscapeText(parts[i]);
    }
    return result;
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
  // 3.0 and 4.0 list the types after one TYPE=; 2.1 has no lists, each type is a parameter.
  std::string PhoneTypes(TvPhoneTypes ATypes) const {
    static const char* const kWords[] = {"TEXT", "VOICE", "FAX", "CELL", "VIDEO", "PAGER", "TEXTPHONE"};
    std::string list;
    for (int t = ptText; t <= ptTextPhone; ++t) {
      if (!ATypes.Contains(static_cast<TvPhoneType>(t))) continue;
      list += list.empty() ? (Is21() ? ";" : ";TYPE=") : (Is21() ? ";" : ",");
      list += kWords[t];
    }
    return list;
  }
  // The group that ties a value's line to its X-ABLabel line ("item1."), or nothing without a
  // label; ALabelLine is that second line.
  std::string Group(const std::string& ALabel, std::string& ALabelLine) {
    ALabelLine.clear();
    if (ALabel.empty()) return {};
    const std::string group = "item" + std::to_string(++fGroups) + ".";
    ALabelLine = group + "X-ABLabel:" + Escaped(ALabel);
    return group;
  }
  // A quoted-printable value of 2.1 without soft line breaks: every byte past ASCII, "=" and
  // control characters as "=XX".
  static std::string QuotedPrintableValue(const std::string& AText) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string result;
    for (unsigned char ch : AText) {
      if ((ch >= ' ' && ch <= '~' && ch != '=') || ch == '\t') {
        result += static_cast<char>(ch);
      } else {
        result += '=';
        result += kHex[ch >> 4];
        result += kHex[ch & 15];
      }
    }
    return result;
  }
  // 2.1 reads a value as ASCII unless its line names a character set.
  static std::string CharsetOf(const std::string& AText) {
    return std::any_of(AText.begin(), AText.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; })
               ? ";CHARSET=UTF-8"
               : "";
  }
  std::string Number(double AValue) const {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, AValue, std::chars_format::general, 15).ptr;
    return std::string(text, end);
  }
  std::string CommaText(const std::vector<std::string>& AItems) const;

  void Line(const std::string& AText);
  void Address(const TvAddress& AAddress);
  void Photo();

  const TvCard& fCard;
  TvContact& c;
  TvCardVersion v;
  std::string fText;
  int fGroups = 0;
};

void TGenerator::Line(const std::string& AText) {
  // A 2.1 reader takes a value for ASCII unless its line names a character set: one with bytes
  // past ASCII says UTF-8. Continuation lines (the photo's) belong to the line before.
  const size_t colon = AText.find(':');
  if (Is21() && !AText.empty() && AText[0] != ' ' && colon != std::string::npos &&
      std::any_of(AText.begin(), AText.end(),
                  [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }) &&
      AText.find(";CHARSET=") >= colon) {
    fText += AText.substr(0, colon) + ";CHARSET=UTF-8" + AText.substr(colon) + kCrLf;
    return;
  }
  fText += AText + kCrLf;
}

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
    // The line declares the whole value quoted-printable, so every component is encoded: an "="
    // left raw in one of them would be read as the start of a code.
    Line("ADR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE" + Preferred(A.Preferred) + FieldType(A.AddressType) +
         ":" +
         QuotedPrintableEncode(Component(A.POBox) + ";" + Component(A.Number) + ";" + Component(A.Street) +
                               ";" + Component(A.City) + ";" + Component(A.Region) + ";" +
                               Component(A.PostCode) + ";" + Component(A.Country)));
    if (!A.MailingLabel.empty()) {
      const std::string text = Replace(label, '\n', "\r\n");
      Line("LABEL;ENCODING=QUOTED-PRINTABLE" + CharsetOf(text) + ":" + QuotedPrintableValue(text));
    }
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
  // An empty first or last name leaves no blank at either end of the shown name.
  Line("FN:" + Escaped(std::string(platform::Text::Trim(
                   platform::Text::IsBlank(c.FullName) ? c.FirstName + " " + c.LastName : c.FullName))));
  if (!c.ID.empty()) Line("UID:" + Text(c.ID));
  if (!c.NickName.empty()) Line("NICKNAME:" + Text(c.NickName));
  if (!c.Company.empty()) Line("ORG:" + Organization(c.Company));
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
    // The lines with a line break between them and none after the last, which a reader would
    // take for one ending the note.
    std::string note;
    for (size_t i = 0; i < c.Note.size(); ++i) {
      if (i > 0) note += Is21() ? "\r\n" : "\\n";
      note += Is21() ? c.Note[i] : EscapeText(c.Note[i]);
    }
    if (Is21())
      Line("NOTE;ENCODING=QUOTED-PRINTABLE" + CharsetOf(note) + ":" + QuotedPrintableValue(note));
    else
      Line("NOTE:" + note);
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
    std::string labelLine;
    const std::string group = Group(p.Label, labelLine);
    Line(group + "TEL" + PhoneTypes(p.PhoneType) + FieldType(p.FieldType) + Preferred(p.Preferred) + ":" +
         Text(p.PhoneNumber));
    if (!labelLine.empty()) Line(labelLine);
  }
  for (int i = 0; i < c.Emails.Count(); ++i) {
    const TvEmail& e = c.Emails.Items(i);
    std::string labelLine;
    const std::string group = Group(e.Label, labelLine);
    Line(group + (Is21() ? "EMAIL;INTERNET" : "EMAIL;TYPE=INTERNET") + Preferred(e.Preferred) +
         FieldType(e.EmailType) + ":" + Text(e.EmailAddress));
    if (!labelLine.empty()) Line(labelLine);
  }
  for (int i = 0; i < c.SocialProfile.Count(); ++i) {
    const TvSocialItem& s = c.SocialProfile.Items(i);
    Line("X-SOCIALPROFILE;type=" + ParamValue(s.Service) + ";x-user=" + ParamValue(s.User) + ":" +
         OneLine(s.URI));
  }
  Photo();
  fText += "END:VCARD";
  return fText;
}

char Hex(int AValue) { return "0123456789ABCDEF"[AValue & 15]; }

}  // namespace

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

std::string OrganizationNameToCompany(const std::string& AName) { return OrganizationPart(AName); }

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

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

using platform::Text::SameTextIgnoreCase;
using platform::Text::StartsWithIgnoreCase;
using platform::Text::UpperCaseAscii;

std::string Megabytes(size_t ABytes) { return std::to_string(ABytes >> 20) + " MB"; }

// The stream's text as UTF-8 bytes, one physical line at a time. UTF-16 (by its byte-order mark,
// or by the zero bytes of its first character) is converted as it is read; anything else is
// passed on as bytes and each value is checked for UTF-8 later.
class TLineSource {
 public:
  explicit TLineSource(TStream& AStream) : fStream(AStream) {
    Fill();
    if (Starts("\xEF\xBB\xBF")) {
      fPos = 3;
    } else if (Starts("\xFF\xFE")) {
      fUtf16 = kLittle;
      fPos = 2;
    } else if (Starts("\xFE\xFF")) {
      fUtf16 = kBig;
      fPos = 2;
    } else if (fLength >= 2 && fBuffer[0] != 0 && fBuffer[1] == 0) {
      fUtf16 = kLittle;
    } else if (fLength >= 2 && fBuffer[0] == 0 && fBuffer[1] != 0) {
      fUtf16 = kBig;
    }
  }

  int LineNumber() const { return fLineNumber; }
  // Whether the text was UTF-16: its values are then UTF-8 already, whatever CHARSET says.
  bool WasUtf16() const { return fUtf16 != kNone; }

  // Appends the next physical line (without its CR LF or LF) to AOut; false at the end of the
  // text. Raises when AOut would grow past ALimit.
  bool ReadLine(std::string& AOut, size_t ALimit) {
    if (fUtf16 == kNone) return ReadByteLine(AOut, ALimit);
    int c = Get();
    if (c < 0) return false;
    ++fLineNumber;
    while (c >= 0 && c != '\n') {
      if (AOut.size() >= ALimit)
        throw EvCardError("Line " + std::to_string(fLineNumber) + " of the vCard text is longer than " +
                          Megabytes(kvCardMaxLine) + ".");
      AOut += char(c);
      c = Get();
    }
    if (!AOut.empty() && AOut.back() == '\r') AOut.pop_back();
    return true;
  }

 private:
  enum { kNone, kLittle, kBig };

  // ReadLine for text that is not UTF-16: whole runs of the buffer at a time.
  bool ReadByteLine(std::string& AOut, size_t ALimit) {
    if (fPos >= fLength) {
      Fill();
      if (fLength == 0) return false;
    }
    ++fLineNumber;
    for (;;) {
      const char* from = fBuffer + fPos;
      const auto* end = static_cast<const char*>(std::memchr(from, '\n', fLength - fPos));
      const size_t count = static_cast<size_t>((end ? end : fBuffer + fLength) - from);
      if (AOut.size() + count > ALimit)
        throw EvCardError("Line " + std::to_string(fLineNumber) + " of the vCard text is longer than " +
                          Megabytes(kvCardMaxLine) + ".");
      AOut.append(from, count);
      fPos += count;
      if (end) {
        ++fPos;
        break;
      }
      Fill();
      if (fLength == 0) break;
    }
    if (!AOut.empty() && AOut.back() == '\r') AOut.pop_back();
    return true;
  }

  bool Starts(const char* APrefix) const {
    const size_t n = std::char_traits<char>::length(APrefix);
    return fLength >= n && std::equal(APrefix, APrefix + n, fBuffer);
  }
  void Fill() {
    fPos = 0;
    fLength = static_cast<size_t>(std::max<int64_t>(0, fStream.Read(fBuffer, sizeof fBuffer)));
  }
  int RawByte() {
    if (fPos >= fLength) {
      Fill();
      if (fLength == 0) return -1;
    }
    return static_cast<unsigned char>(fBuffer[fPos++]);
  }
  int Unit() {
    const int a = RawByte();
    if (a < 0) return -1;
    const int b = RawByte();
    if (b < 0) return -1;  // an odd trailing byte
    return fUtf16 == kLittle ? a | (b << 8) : (a << 8) | b;
  }
  // The next byte of UTF-8 text.
  int Get() {
    if (fUtf16 == kNone) return RawByte();
    if (fQueuePos < fQueue.size()) return static_cast<unsigned char>(fQueue[fQueuePos++]);
    fQueue.clear();
    fQueuePos = 0;
    int unit = Unit();
    if (unit < 0) return -1;
    std::u16string units(1, char16_t(unit));
    if (unit >= 0xD800 && unit < 0xDC00) {
      const int low = Unit();
      if (low >= 0) units += char16_t(low);
    }
    fQueue = platform::Text::Utf16ToUtf8(units);
    return static_cast<unsigned char>(fQueue[fQueuePos++]);
  }

  TStream& fStream;
  char fBuffer[65536];
  size_t fPos = 0, fLength = 0;
  int fUtf16 = kNone;
  std::string fQueue;
  size_t fQueuePos = 0;
  int fLineNumber = 0;
};

// Whether the name-and-parameters part of a line, in upper case, declares a quoted-printable value.
bool DeclaresQuotedPrintable(const std::string& AHead) {
  return AHead.find("QUOTED-PRINTABLE") != std::string::npos;
}

// Whether the name-and-parameters part declares a Base64 value ("BASE64" as a 2.1 word or an ENCODING of
// "BASE64" or "b").
bool DeclaresBase64(const std::string& AHead) {
  size_t start = AHead.find(';');
  while (start != std::string::npos) {
    const size_t end = AHead.find(';', start + 1);
    const std::string_view param = platform::Text::Trim(std::string_view(AHead).substr(
        start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    if (param == "BASE64" || param == "ENCODING=BASE64" || param == "ENCODING=B") return true;
    start = end;
  }
  return false;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A line that can only be more Base64 data: its alphabet, padding and blanks, nothing else.
bool IsBase64Data(const std::string& ALine) {
  bool any = false;
  for (char c : ALine) {
    if (IsBase64Char(c) || c == '=')
      any = true;
    else if (c != ' ' && c != '\t')
      return false;
  }
  return any;
}

// Logical lines: folded continuations (a leading blank or tab) and quoted-printable soft line
// breaks (a trailing "=") joined to the line they continue. A Base64 value also takes the
// unindented lines of data that follow it, as 2.1 writes them, up to a blank line (which it
// ends) or to the first line that is not Base64 (which starts the next property).
class TUnfolder {
 public:
  explicit TUnfolder(TStream& AStream) : fSource(AStream) {}

  int LineNumber() const { return fLineNumber; }
  bool WasUtf16() const { return fSource.WasUtf16(); }

  bool Next(std::string& ALine) {
    ALine.clear();
    if (fHavePending) {
      ALine.swap(fPending);
      fHavePending = false;
    } else if (!fSource.ReadLine(ALine, kvCardMaxLine)) {
      return false;
    }
    fLineNumber = fSource.LineNumber();
    // Known once the name and parameters are whole (they may be folded themselves); only the
    // part added since the last look is searched for the ":" that ends them.
    bool headKnown = false, quoted = false, base64 = false;
    size_t searched = 0;
    auto learnHead = [&] {
      if (headKnown) return;
      const size_t colon = ALine.find(':', searched);
      if (colon == std::string::npos) {
        searched = ALine.size();
        return;
      }
      headKnown = true;
      const std::string head = UpperCaseAscii(std::string_view(ALine).substr(0, colon));
      quoted = DeclaresQuotedPrintable(head);
      base64 = DeclaresBase64(head);
    };
    for (;;) {
      learnHead();
      fPending.clear();
      if (!fSource.ReadLine(fPending, kvCardMaxLine)) return true;
      if (quoted && !ALine.empty() && ALine.back() == '=') {
        ALine.pop_back();
        Append(ALine, fPending, 0);
      } else if (!fPending.empty() && (fPending[0] == ' ' || fPending[0] == '\t')) {
        Append(ALine, fPending, 1);
      } else if (base64 && fPending.empty()) {
        return true;  // the blank line that ends 2.1 Base64 data
      } else if (base64 && IsBase64Data(fPending)) {
        Append(ALine, fPending, 0);
      } else {
        fHavePending = true;
        return true;
      }
    }
  }

 private:
  void Append(std::string& ALine, const std::string& APart, size_t AFrom) {
    if (ALine.size() + APart.size() - AFrom > kvCardMaxLine)
      throw EvCardError("Line " + std::to_string(fLineNumber) + " of the vCard text is longer than " +
                        Megabytes(kvCardMaxLine) + " once unfolded.");
    ALine.append(APart, AFrom);
  }

  TLineSource fSource;
  std::string fPending;
  bool fHavePending = false;
  int fLineNumber = 0;
};

struct TParam {
  std::string Name;  // upper case; "TYPE" for the bare words of 2.1
  std::string Value;
};

struct TProperty {
  std::string Name;  // upper case, without its group
  std::vector<TParam> Params;
  std::string Value;

  const TParam* Find(std::string_view AName) const {
    for (const auto& p : Params)
      if (p.Name == AName) return &p;
    return nullptr;
  }
  // Whether a TYPE parameter (or a 2.1 bare word) lists AWord; lists may be comma-separated.
  bool HasType(std::string_view AWord) const {
    for (const auto& p : Params) {
      if (p.Name != "TYPE") continue;
      size_t start = 0;
      while (start <= p.Value.size()) {
        size_t end = p.Value.find(',', start);
        if (end == std::string::npos) end = p.Value.size();
        if (SameTextIgnoreCase(std::string_view(p.Value).substr(start, end - start), AWord)) return true;
        start = end + 1;
      }
    }
    return false;
  }
  bool Preferred() const { return HasType("PREF") || Find("PREF"); }
};

// "group.NAME;PARAM=VALUE;WORD:value"; false for a line without a value. No property needs more
// than a few parameters: past kvCardMaxParams the text is refused rather than kept in memory.
bool ParseProperty(const std::string& ALine, TProperty& AOut, int ALineNumber) {
  size_t i = 0;
  while (i < ALine.size() && ALine[i] != ';' && ALine[i] != ':') ++i;
  if (i == ALine.size()) return false;
  std::string name = UpperCaseAscii(platform::Text::Trim(std::string_view(ALine).substr(0, i)));
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  AOut.Name = std::move(name);
  AOut.Params.clear();
  while (ALine[i] == ';') {
    if (AOut.Params.size() == kvCardMaxParams)
      throw EvCardError("Line " + std::to_string(ALineNumber) +
                        " of the vCard text: a property with more than " + std::to_string(kvCardMaxParams) +
                        " parameters.");
    ++i;
    std::string param;
    bool quoted = false;
    while (i < ALine.size() && (quoted || (ALine[i] != ';' && ALine[i] != ':'))) {
      if (ALine[i] == '"')
        quoted = !quoted;
      else
        param += ALine[i];
      ++i;
    }
    if (i == ALine.size()) return false;
    const size_t equals = param.find('=');
    TParam p;
    if (equals == std::string::npos) {
      p.Value = std::string(platform::Text::Trim(param));
      const std::string word = UpperCaseAscii(p.Value);
      p.Name = word == "BASE64" || word == "QUOTED-PRINTABLE" || word == "8BIT" ? "ENCODING" : "TYPE";
    } else {
      p.Name = UpperCaseAscii(platform::Text::Trim(std::string_view(param).substr(0, equals)));
      p.Value = std::string(platform::Text::Trim(std::string_view(param).substr(equals + 1)));
    }
    AOut.Params.push_back(std::move(p));
  }
  AOut.Value = ALine.substr(i + 1);
  return true;
}

bool IsUtf8(std::string_view AText) {
  size_t i = 0;
  while (i < AText.size()) {
    const unsigned char c = AText[i];
    size_t n;
    if (c < 0x80)
      n = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if ((c & 0xF0) == 0xE0)
      n = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3;
    else
      return false;
    if (i + n >= AText.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(AText[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Bytes of no declared character set as UTF-8: kept when they are UTF-8 already, otherwise read
// as Windows-1252, which gives every byte a character.
std::string DefaultToUtf8(const std::string& ABytes) {
  if (IsUtf8(ABytes)) return ABytes;
  static const char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::u16string units;
  units.reserve(ABytes.size());
  for (unsigned char c : ABytes) units += c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : char16_t(c);
  return platform::Text::Utf16ToUtf8(units);
}

// Values in the character sets their CHARSET parameters name, converted by iconv. The last few
// conversions opened are kept for the values that follow. A set iconv does not know, or bytes
// that are not valid in the set named, are read as if no set were named; the log says so once
// per set and kind of trouble.
class TCharsetDecoder {
 public:
  TCharsetDecoder() = default;
  TCharsetDecoder(const TCharsetDecoder&) = delete;
  TCharsetDecoder& operator=(const TCharsetDecoder&) = delete;
  ~TCharsetDecoder() {
    for (auto& open : fOpen)
      if (open.Cd != iconv_t(-1)) iconv_close(open.Cd);
  }

  // ALog gets "line N: ..." texts.
  std::string ToUtf8(const std::string& ABytes, std::string_view ACharset,
                     const std::function<void(const std::string&)>& ALog) {
    const std::string_view name = platform::Text::Trim(ACharset);
    if (name.empty() || SameTextIgnoreCase(name, "UTF-8") || SameTextIgnoreCase(name, "UTF8")) {
      if (!name.empty() && !IsUtf8(ABytes)) Warn(name, false, ALog);
      return DefaultToUtf8(ABytes);
    }
    const iconv_t cd = Open(name);
    if (cd == iconv_t(-1)) {
      Warn(name, true, ALog);
      return DefaultToUtf8(ABytes);
    }
    std::string out;
    if (!Convert(cd, ABytes, out)) {
      Warn(name, false, ALog);
      return DefaultToUtf8(ABytes);
    }
    return out;
  }

 private:
  struct TOpen {
    std::string Name;
    iconv_t Cd;
  };
  static constexpr size_t kKeptOpen = 4;
  static constexpr size_t kMaxName = 64;  // longer is no character set's name
  static constexpr size_t kMaxWarnings = 16;

  iconv_t Open(std::string_view AName) {
    const std::string name = UpperCaseAscii(AName);
    for (auto& open : fOpen)
      if (open.Name == name) return open.Cd;
    // A "/" would pass iconv options ("//IGNORE") along with the name.
    const iconv_t cd = name.size() > kMaxName || name.find('/') != std::string::npos
                           ? iconv_t(-1)
                           : iconv_open("UTF-8", name.c_str());
    if (fOpen.size() == kKeptOpen) {
      if (fOpen.front().Cd != iconv_t(-1)) iconv_close(fOpen.front().Cd);
      fOpen.erase(fOpen.begin());
    }
    fOpen.push_back({name, cd});
    return cd;
  }

  static bool Convert(iconv_t ACd, const std::string& ABytes, std::string& AOut) {
    iconv(ACd, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state for every value
    AOut.resize(ABytes.size() + ABytes.size() / 2 + 16);
    char* in = const_cast<char*>(ABytes.data());
    size_t inLeft = ABytes.size();
    size_t done = 0;
    for (bool flushing = false;;) {
      char* to = AOut.data() + done;
      size_t outLeft = AOut.size() - done;
      const size_t result =
          flushing ? iconv(ACd, nullptr, nullptr, &to, &outLeft) : iconv(ACd, &in, &inLeft, &to, &outLeft);
      done = AOut.size() - outLeft;
      if (result != size_t(-1)) {
        if (flushing) break;
        flushing = true;  // stateful sets end in their initial state
        continue;
      }
      if (errno != E2BIG) return false;
      AOut.resize(AOut.size() * 2);
    }
    AOut.resize(done);
    return true;
  }

  void Warn(std::string_view AName, bool AUnknown, const std::function<void(const std::string&)>& ALog) {
    const std::string name = DefaultToUtf8(std::string(AName.substr(0, kMaxName)));
    std::string key = (AUnknown ? "?" : "!") + UpperCaseAscii(name);
    if (fWarned.size() >= kMaxWarnings || std::find(fWarned.begin(), fWarned.end(), key) != fWarned.end())
      return;
    fWarned.push_back(std::move(key));
    ALog((AUnknown ? "the character set \"" + name + "\" is unknown"
                   : "a value is not valid in the character set \"" + name + "\"") +
         "; read as UTF-8 or Windows-1252 (said once per character set).");
  }

  std::vector<TOpen> fOpen;
  std::vector<std::string> fWarned;
};

// Splits on ASeparator where no backslash escapes it; the pieces keep their escapes. Text after
// the first AMaxParts pieces is left out.
std::vector<std::string> SplitEscaped(const std::string& AText, char ASeparator,
                                      size_t AMaxParts = SIZE_MAX) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '\\' && i + 1 < AText.size()) {
      parts.back() += AText[i];
      parts.back() += AText[++i];
    } else if (AText[i] == ASeparator) {
      if (parts.size() == AMaxParts) break;
      parts.emplace_back();
    } else {
      parts.back() += AText[i];
    }
  }
  return parts;
}

// Lines of a text; a line break at the very end starts no further line.
std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find('\n', start);
    if (end == std::string::npos) end = AText.size();
    std::string line = AText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

int Digits(std::string_view AText, size_t AFrom, size_t ALength) {
  if (AFrom + ALength > AText.size()) return -1;
  int value = 0;
  for (size_t i = AFrom; i < AFrom + ALength; ++i) {
    if (AText[i] < '0' || AText[i] > '9') return -1;
    value = value * 10 + (AText[i] - '0');
  }
  return value;
}

// A date (and time) of BDAY or REV in basic or extended form; 0 for anything else (a date
// without a year, free text).
TDateTime ReadDate(const std::string& AText, bool AWithTime) {
  const std::string_view text = platform::Text::Trim(AText);
  const bool extended = text.size() >= 10 && text[4] == '-' && text[7] == '-';
  if (!extended && (text.size() < 8 || text.find('-') != std::string_view::npos)) return 0;
  const int year = Digits(text, 0, 4), month = Digits(text, extended ? 5 : 4, 2),
            day = Digits(text, extended ? 8 : 6, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  const std::string date(text.substr(0, extended ? 10 : 8));
  if (!AWithTime) return IsoToDate(date);
  const size_t t = extended ? 10 : 8;
  if (text.size() <= t || text[t] != 'T') return IsoToDate(date);
  const std::string_view time = text.substr(t + 1);
  const bool colons = time.size() >= 8 && time[2] == ':' && time[5] == ':';
  const int hour = Digits(time, 0, 2), minute = Digits(time, colons ? 3 : 2, 2),
            second = Digits(time, colons ? 6 : 4, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return IsoToDate(date);
  return IsoToDate(date) + ((hour * 60.0 + minute) * 60.0 + second) / 86400.0;
}

double ReadNumber(std::string_view AText, bool& AOk) {
  AText = platform::Text::Trim(AText);
  double value = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  AOk = ec == std::errc() && end != AText.data();
  return value;
}

// Whether a JPEG runs from its start marker through its segments and scans to its end marker.
// Bytes after the end marker (some cameras append their own) do no harm.
bool IsWholeJpeg(std::string_view D) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(D[i]); };
  size_t i = 2;  // after the start marker
  for (;;) {
    // Bytes before a marker are skipped, as decoders do.
    while (i < D.size() && byte(i) != 0xFF) ++i;
    while (i < D.size() && byte(i) == 0xFF) ++i;
    if (i >= D.size()) return false;
    const unsigned char marker = byte(i++);
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (i + 2 > D.size()) return false;
    const size_t length = size_t(byte(i)) << 8 | byte(i + 1);
    if (length < 2 || length > D.size() - i) return false;
    i += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data up to the next marker that is neither a stuffed zero nor a restart.
    for (;;) {
      const void* next = std::memchr(D.data() + i, 0xFF, D.size() - i);
      if (!next) return false;
      i = size_t(static_cast<const char*>(next) - D.data());
      if (i + 1 >= D.size()) return false;
      const unsigned char after = byte(i + 1);
      if (after == 0x00 || (after >= 0xD0 && after <= 0xD7)) {
        i += 2;
        continue;
      }
      break;
    }
  }
}

// Whether a PNG's chunks run whole up to its end chunk.
bool IsWholePng(std::string_view D) {
  size_t i = 8;  // after the signature
  while (D.size() - i >= 12) {
    const auto byte = [&](size_t k) { return size_t(static_cast<unsigned char>(D[k])); };
    const size_t length = byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3);
    if (length > D.size() - i - 12) return false;
    if (D.substr(i + 4, 4) == "IEND") return true;
    i += 12 + length;
  }
  return false;
}

// Whether a GIF's blocks run whole up to its trailer.
bool IsWholeGif(std::string_view D) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(D[k]); };
  const auto colourTable = [&](unsigned char AFlags) {
    return AFlags & 0x80 ? size_t(3) << ((AFlags & 7) + 1) : 0;
  };
  // Data sub-blocks: a length byte and as many bytes, up to a length of 0.
  const auto skipSubBlocks = [&](size_t& i) {
    for (;;) {
      if (i >= D.size()) return false;
      const size_t length = byte(i++);
      if (length == 0) return true;
      if (length > D.size() - i) return false;
      i += length;
    }
  };
  if (D.size() < 13) return false;
  size_t i = 13 + colourTable(byte(10));
  for (;;) {
    if (i >= D.size()) return false;
    const unsigned char block = byte(i++);
    if (block == 0x3B) return true;
    if (block == 0x21) {  // extension: its label, then sub-blocks
      ++i;
      if (!skipSubBlocks(i)) return false;
    } else if (block == 0x2C) {  // image: descriptor, local colours, code size, sub-blocks
      if (D.size() - i < 10) return false;
      i += 9 + colourTable(byte(i + 8));
      ++i;  // the code size
      if (!skipSubBlocks(i)) return false;
    } else {
      return false;
    }
  }
}

// Whether picture bytes of a kind this program shows hold the whole picture, so that one cut
// short is not taken for the contact's photo; bytes of other kinds are not looked into.
bool IsWholePicture(std::string_view AData) {
  if (AData.starts_with("\xFF\xD8")) return IsWholeJpeg(AData);
  if (AData.starts_with("\x89PNG\r\n\x1A\n")) return IsWholePng(AData);
  if (AData.starts_with("GIF87a") || AData.starts_with("GIF89a")) return IsWholeGif(AData);
  return true;
}

class TReader {
 public:
  TReader(TStream& AStream, IDebugLog* ALog) : fLines(AStream), fLog(ALog) {}

  std::vector<std::unique_ptr<TvContact>> Run();

 private:
  // What the total charges for every object kept beside its bytes: the object itself, its slot
  // in a list and the allocator's share, rounded up.
  static constexpr size_t kKeptObject = 64;

  [[noreturn]] void Fail(const std::string& AWhat) const {
    throw EvCardError("Line " + std::to_string(fLines.LineNumber()) + " of the vCard text: " + AWhat);
  }
  void Log(const std::string& AWhat) const {
    if (fLog) fLog->WriteLine("vCard: line " + std::to_string(fLines.LineNumber()) + ": " + AWhat);
  }
  // The total counts what the contacts keep, charged before it is made, so that a line that
  // splits into many small items is refused before they exist.
  void Charge(size_t ABytes) {
    fTotal += ABytes;
    if (fTotal > kvCardMaxTotal)
      Fail("the text holds more than " + Megabytes(kvCardMaxTotal) + " of contact data.");
  }
  std::string Keep(std::string AText) {
    Charge(AText.size() + kKeptObject);
    return AText;
  }
  // The lines of a text, charged as kept.
  std::vector<std::string> KeepLines(const std::string& AText) {
    Charge(AText.size() + size_t(std::count(AText.begin(), AText.end(), '\n') + 1) * kKeptObject);
    return SplitLines(AText);
  }
  template <class TItem>
  TItem& KeepItem(TvCollection<TItem, TvContact>& ACollection) {
    Charge(sizeof(TItem) + kKeptObject);
    return ACollection.Add();
  }
  bool Is21() const { return fContact->vCardVersion == vv21; }

  // A text value: decoded, in UTF-8 and with its escapes undone (2.1 escapes only ";" and ",").
  std::string Raw(const TProperty& P);
  std::string Unescape(const std::string& AText) const;
  std::string Text(const TProperty& P) { return Unescape(Raw(P)); }
  // The first ACount components of a structured value (N, ADR), charged as kept; missing ones empty.
  std::vector<std::string> Components(const TProperty& P, size_t ACount) {
    std::vector<std::string> parts = SplitEscaped(Raw(P), ';', ACount);
    parts.resize(ACount);
    for (auto& part : parts) part = Keep(Unescape(part));
    return parts;
  }
  TvFieldType FieldType(const TProperty& P) const {
    if (P.HasType("WORK")) return ftWork;
    if (P.HasType("HOME")) return ftHome;
    return ftOther;
  }

  void Property(const TProperty& P);
  void Categories(const TProperty& P);
  void Geo(const TProperty& P);
  void Address(const TProperty& P);
  void Label(const TProperty& P);
  void Phone(const TProperty& P);
  void Photo(const TProperty& P);

  TUnfolder fLines;
  IDebugLog* fLog;
  TCharsetDecoder fCharsets;
  TvContact* fContact = nullptr;
  TvAddress* fLastAddress = nullptr;
  size_t fTotal = 0;
};

std::string TReader::Raw(const TProperty& P) {
  const TParam* encoding = P.Find("ENCODING");
  const TParam* charset = P.Find("CHARSET");
  const bool quoted = encoding && SameTextIgnoreCase(encoding->Value, "QUOTED-PRINTABLE");
  std::string bytes = quoted ? QuotedPrintableDecode(P.Value, true) : P.Value;
  // A UTF-16 text was made UTF-8 as it was read: only quoted-printable bytes are still in the
  // character set the value names.
  if (!charset || (fLines.WasUtf16() && !quoted)) return DefaultToUtf8(bytes);
  return fCharsets.ToUtf8(bytes, charset->Value, [this](const std::string& AText) { Log(AText); });
}

std::string TReader::Unescape(const std::string& AText) const {
  std::string result;
  result.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c != '\\' || i + 1 == AText.size()) {
      result += c;
      continue;
    }
    const char next = AText[i + 1];
    if (Is21()) {
      if (next == ';' || next == ',') {
        result += next;
        ++i;
      } else {
        result += c;
      }
      continue;
    }
    result += next == 'n' || next == 'N' ? '\n' : next;
    ++i;
  }
  return result;
}

void TReader::Categories(const TProperty& P) {
  const std::string value = Raw(P);
  // Every comma may start an item.
  Charge(value.size() + size_t(std::count(value.begin(), value.end(), ',') + 1) * kKeptObject);
  if (!Is21()) {
    for (const auto& item : SplitEscaped(value, ',')) fContact->Categories.push_back(Unescape(item));
    return;
  }
  // Items in double quotes hold their commas; inner quotes are doubled.
  size_t i = 0;
  while (i <= value.size()) {
    std::string item;
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (i < value.size()) {
        if (value[i] == '"') {
          if (i + 1 < value.size() && value[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += value[i++];
      }
      while (i < value.size() && value[i] != ',') item += value[i++];
    } else {
      while (i < value.size() && value[i] != ',') item += value[i++];
    }
    fContact->Categories.push_back(std::move(item));
    ++i;
  }
}

void TReader::Geo(const TProperty& P) {
  std::string value = Raw(P);
  if (StartsWithIgnoreCase(value, "geo:")) value.erase(0, 4);
  const size_t separator = value.find_first_of(";,");
  if (separator == std::string::npos) return;
  bool okLatitude = false, okLongitude = false;
  const double latitude = ReadNumber(std::string_view(value).substr(0, separator), okLatitude);
  const double longitude = ReadNumber(std::string_view(value).substr(separator + 1), okLongitude);
  if (okLatitude && okLongitude) fContact->GeoLocation = {latitude, longitude};
}

void TReader::Address(const TProperty& P) {
  TvAddress& a = KeepItem(fContact->Addresses);
  fLastAddress = &a;
  std::vector<std::string> parts = Components(P, 7);
  a.POBox = std::move(parts[0]);
  a.Number = std::move(parts[1]);
  a.Street = std::move(parts[2]);
  a.City = std::move(parts[3]);
  a.Region = std::move(parts[4]);
  a.PostCode = std::move(parts[5]);
  a.Country = std::move(parts[6]);
  a.AddressType = FieldType(P);
  a.Preferred = P.Preferred();
  if (const TParam* label = P.Find("LABEL")) {
    std::string text;
    text.reserve(label->Value.size());
    for (size_t i = 0; i < label->Value.size(); ++i) {
      if (label->Value[i] == '\\' && i + 1 < label->Value.size() &&
          (label->Value[i + 1] == 'n' || label->Value[i + 1] == 'N')) {
        text += '\n';
        ++i;
      } else {
        text += label->Value[i];
      }
    }
    a.MailingLabel = KeepLines(DefaultToUtf8(text));
  }
}

void TReader::Label(const TProperty& P) {
  if (fLastAddress) fLastAddress->MailingLabel = KeepLines(Text(P));
}

void TReader::Phone(const TProperty& P) {
  static const char* const kWords[] = {"TEXT", "VOICE", "FAX", "CELL", "VIDEO", "PAGER", "TEXTPHONE"};
  TvPhone& phone = KeepItem(fContact->PhoneNumbers);
  phone.PhoneNumber = Keep(Text(P));
  if (StartsWithIgnoreCase(phone.PhoneNumber, "tel:")) phone.PhoneNumber.erase(0, 4);
  for (int t = ptText; t <= ptTextPhone; ++t)
    if (P.HasType(kWords[t])) phone.PhoneType.Include(static_cast<TvPhoneType>(t));
  phone.FieldType = FieldType(P);
  phone.Preferred = P.Preferred();
}

void TReader::Photo(const TProperty& P) {
  auto typeOf = [](std::string_view AWord, TvImageType& AType) {
    if (StartsWithIgnoreCase(AWord, "image/")) AWord.remove_prefix(6);
    if (SameTextIgnoreCase(AWord, "JPEG") || SameTextIgnoreCase(AWord, "JPG"))
      AType = itJPEG;
    else if (SameTextIgnoreCase(AWord, "PNG"))
      AType = itPNG;
    else if (SameTextIgnoreCase(AWord, "GIF"))
      AType = itGIF;
  };
  TvImageType type = fContact->PhotoType;
  for (const auto& p : P.Params)
    if (p.Name == "TYPE" || p.Name == "MEDIATYPE") typeOf(p.Value, type);
  const TParam* encoding = P.Find("ENCODING");
  std::string_view data;
  if (encoding &&
      (SameTextIgnoreCase(encoding->Value, "b") || SameTextIgnoreCase(encoding->Value, "BASE64"))) {
    data = P.Value;
  } else if (StartsWithIgnoreCase(P.Value, "data:")) {
    const size_t comma = P.Value.find(',');
    const std::string_view header = std::string_view(P.Value).substr(0, comma);
    if (comma == std::string::npos || !platform::Text::EndsWithIgnoreCase(header, ";base64")) {
      Log("the photo's data: URI is not Base64; the contact is kept without its picture.");
      return;
    }
    const size_t semicolon = header.find(';');
    typeOf(header.substr(5, semicolon - 5), type);
    data = std::string_view(P.Value).substr(comma + 1);
  } else {
    fContact->PhotoURL = Keep(std::string(platform::Text::Trim(P.Value)));
    fContact->PhotoEncoding = feExternalURL;
    fContact->PhotoType = type;
    return;
  }
  // Blanks may sit anywhere in folded data; after them only the alphabet and up to two "=".
  std::string text;
  text.reserve(data.size());
  for (char c : data)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text += c;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
  // The exact size: every four characters are three bytes, two or three more are one or two.
  const size_t bytes = end / 4 * 3 + (end % 4 == 3 ? 2 : end % 4 == 2 ? 1 : 0);
  if (bytes > kvCardMaxPhoto) Fail("the photo is larger than " + Megabytes(kvCardMaxPhoto) + ".");
  bool valid = end % 4 != 1 && (end == text.size() || text.size() % 4 == 0);
  for (size_t i = 0; valid && i < end; ++i) valid = IsBase64Char(text[i]);
  if (!valid) {
    Log("the photo is not valid Base64; the contact is kept without its picture.");
    return;
  }
  std::string picture = Decode64(text);
  if (!IsWholePicture(picture)) {
    Log("the photo's picture is cut short or damaged; the contact is kept without it.");
    return;
  }
  // The text and the picture made from it when the read ends.
  Charge(text.size() + picture.size() + 2 * kKeptObject);
  fContact->PhotoType = type;
  fContact->SetPhotoText(std::move(text));
  fContact->PhotoEncoding = feInternalBase64;
}

void TReader::Property(const TProperty& P) {
  TvContact& c = *fContact;
  const std::string& n = P.Name;
  if (n == "VERSION") {
    const std::string_view v = platform::Text::Trim(P.Value);
    c.vCardVersion = v == "2.1" ? vv21 : v == "3.0" ? vv30 : v == "4.0" ? vv40 : c.vCardVersion;
  } else if (n == "N") {
    std::vector<std::string> parts = Components(P, 5);
    c.LastName = std::move(parts[0]);
    c.FirstName = std::move(parts[1]);
    c.MiddleName = std::move(parts[2]);
    c.NamePrefix = std::move(parts[3]);
    c.NameSuffix = std::move(parts[4]);
    if (const TParam* sort = P.Find("SORT-STRING")) c.SortString = Keep(sort->Value);
  } else if (n == "FN") {
    c.FullName = Keep(Text(P));
  } else if (n == "UID") {
    c.ID = Keep(Text(P));
  } else if (n == "NICKNAME") {
    c.NickName = Keep(Text(P));
  } else if (n == "ORG") {
    // Kept whole: units after the name (departments) have no field of their own. Empty units at
    // the end separate nothing and are dropped.
    std::vector<std::string> parts = SplitEscaped(Raw(P), ';');
    while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    std::string value;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) value += ';';
      value += OrganizationPart(Unescape(parts[i]));
    }
    c.Company = Keep(value);
  } else if (n == "TITLE") {
    c.JobTitle = Keep(Text(P));
  } else if (n == "ROLE") {
    c.Profession = Keep(Text(P));
  } else if (n == "URL") {
    c.WebsiteURL = Keep(Raw(P));
  } else if (n == "SOURCE") {
    c.Source = Keep(Text(P));
  } else if (n == "TZ") {
    c.TimeZone = Keep(Text(P));
  } else if (n == "BDAY") {
    c.BirthDay = ReadDate(Raw(P), false);
  } else if (n == "REV") {
    c.Updated = ReadDate(Raw(P), true);
  } else if (n == "PRODID") {
    c.ProdID = Keep(Text(P));
  } else if (n == "CATEGORIES") {
    Categories(P);
  } else if (n == "NOTE") {
    std::vector<std::string> lines = KeepLines(Text(P));
    c.Note.insert(c.Note.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  } else if (n == "GEO") {
    Geo(P);
  } else if (n == "SORT-STRING") {
    c.SortString = Keep(Text(P));
  } else if (n == "ADR") {
    Address(P);
  } else if (n == "LABEL") {
    Label(P);
  } else if (n == "TEL") {
    Phone(P);
  } else if (n == "EMAIL") {
    TvEmail& e = KeepItem(c.Emails);
    e.EmailAddress = Keep(Text(P));
    e.EmailType = FieldType(P);
    e.Preferred = P.Preferred();
  } else if (n == "X-SOCIALPROFILE") {
    TvSocialItem& s = KeepItem(c.SocialProfile);
    for (const auto& p : P.Params) {
      if (p.Name == "TYPE" && s.Service.empty()) s.Service = Keep(DefaultToUtf8(p.Value));
      if (p.Name == "X-USER") s.User = Keep(DefaultToUtf8(p.Value));
    }
    s.URI = Keep(Raw(P));
  } else if (n == "PHOTO") {
    Photo(P);
  }
}

std::vector<std::unique_ptr<TvContact>> TReader::Run() {
  std::vector<std::unique_ptr<TvContact>> contacts;
  std::string line;
  TProperty property;
  while (fLines.Next(line)) {
    const std::string_view trimmed = platform::Text::Trim(line);
    std::string compact;
    if (trimmed.size() < 32)
      for (char ch : trimmed)
        if (ch != ' ') compact += ch;
    if (SameTextIgnoreCase(compact, "BEGIN:VCARD")) {
      Charge(sizeof(TvContact) + kKeptObject);
      contacts.push_back(std::make_unique<TvContact>());
      fContact = contacts.back().get();
      fLastAddress = nullptr;
      continue;
    }
    if (SameTextIgnoreCase(compact, "END:VCARD")) {
      fContact = nullptr;
      continue;
    }
    if (!fContact || !ParseProperty(line, property, fLines.LineNumber())) continue;
    Property(property);
  }
  for (auto& contact : contacts) contact->DecodePhoto();
  return contacts;
}

// The kind of image the bytes hold, by their signature; false for none this program knows.
bool ImageKind(const std::string& AData, TvImageType& AType, bool& AOneOfOurs) {
  const std::string_view d(AData);
  AOneOfOurs = true;
  if (d.starts_with("\xFF\xD8\xFF")) {
    AType = itJPEG;
  } else if (d.starts_with("\x89PNG\r\n\x1A\n")) {
    AType = itPNG;
  } else if (d.starts_with("GIF87a") || d.starts_with("GIF89a")) {
    AType = itGIF;
  } else {
    // Bitmap, TIFF, metafile, enhanced metafile, icon: kept as they are.
    AOneOfOurs = false;
    return d.starts_with("BM") || d.starts_with("II*\0"sv) || d.starts_with("MM\0*"sv) ||
           d.starts_with("\xD7\xCD\xC6\x9A") || d.starts_with("\x01\0\0\0"sv) || d.starts_with("\0\0\1\0"sv);
  }
  return true;
}

}  // namespace

void TvContact::DecodePhoto() {
  if (fPhotoText.empty()) {
    Photo.clear();
    return;
  }
  std::string data = Decode64(fPhotoText);
  TvImageType type = PhotoType;
  bool ours = false;
  if (data.size() < 44 || !ImageKind(data, type, ours)) return;
  Photo = std::move(data);
  if (ours) PhotoType = type;
}

void TvCard::InsertFromStream(TStream& AStream) {
  for (auto& contact : TReader(AStream, DebugLog.get()).Run()) vContacts.Adopt(std::move(contact));
}

void TvCard::LoadFromStream(TStream& AStream) {
  auto contacts = TReader(AStream, DebugLog.get()).Run();
  vContacts.Clear();
  for (auto& contact : contacts) vContacts.Adopt(std::move(contact));
}

void TvCard::InsertFromFile(const std::string& AFileName) {
  TFileStream stream(AFileName, TFileMode::fmOpenRead);
  InsertFromStream(stream);
}

void TvCard::LoadFromFile(const std::string& AFileName) {
  TFileStream stream(AFileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

// ---------------------------------------------------------------------------------------------
// XML form of the collections

namespace {

const char* FieldWord(TvFieldType AType) {
  return AType == ftHome ? "HOME" : AType == ftWork ? "WORK" : "OTHER";
}
TvFieldType FieldFromWord(const std::string& AWord) {
  return AWord == "WORK" ? ftWork : AWord == "OTHER" ? ftOther : ftHome;
}
const char* BoolWord(bool AValue) { return AValue ? "-1" : "0"; }
bool BoolFromWord(const std::string& AWord) {
  const std::string_view w = platform::Text::Trim(AWord);
  if (SameTextIgnoreCase(w, "true")) return true;
  int value = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
  return ec == std::errc() && end == w.data() + w.size() && value != 0;
}

// A document "webdavcollection/<AList>" and the list element to fill.
std::pair<std::shared_ptr<IZtlXmlDocument>, TXmlNode> NewList(const char* AList) {
  auto document = TZtlXmlDocument::CreateNew();
  TXmlNode list = document->AddChild("webdavcollection").AddChild(AList);
  return {document, list};
}
void Field(TXmlNode& AItem, const char* AName, const std::string& AText) {
  AItem.AddChild(AName).SetText(AText);
}

// The item elements of "webdavcollection/<AList>"; none when the document has no such list.
std::vector<TXmlNode> Items(const std::string& AXml, const char* AList, const char* AItem,
                            std::shared_ptr<IZtlXmlDocument>& ADocument) {
  ADocument = TZtlXmlDocument::CreateNew();
  ADocument->LoadFromXML(AXml);
  std::vector<TXmlNode> items;
  const TXmlNode root = ADocument->DocumentElement();
  if (!root || root.NodeName() != "webdavcollection") return items;
  const TXmlNode list = root.FindNode(AList);
  if (!list) return items;
  for (const TXmlNode& node : list.ChildNodes())
    if (node.NodeType() == TXmlNodeType::ntElement && node.NodeName() == AItem) items.push_back(node);
  return items;
}
std::string Text(const TXmlNode& AItem, const char* AName) {
  const TXmlNode node = AItem.FindNode(AName);
  return node ? node.Text() : std::string();
}

}  // namespace

std::string ToXml(const TvEmailCollection& ACollection) {
  auto [document, list] = NewList("emails");
  for (int i = 0; i < ACollection.Count(); ++i) {
    const TvEmail& e = ACollection.Items(i);
    TXmlNode item = list.AddChild("email");
    Field(item, "emailaddress", e.EmailAddress);
    Field(item, "emailtype", FieldWord(e.EmailType));
    Field(item, "preferred", BoolWord(e.Preferred));
  }
  return document->SaveToXML();
}

std::string ToXml(const TvPhoneCollection& ACollection) {
  static const char* const kFlags[] = {"istext",  "isvoice", "isfax",      "iscell",
                                       "isvideo", "ispager", "istextphone"};
  auto [document, list] = NewList("phones");
  for (int i = 0; i < ACollection.Count(); ++i) {
    const TvPhone& p = ACollection.Items(i);
    TXmlNode item = list.AddChild("phone");
    Field(item, "phonenumber", p.PhoneNumber);
    Field(item, "preferred", BoolWord(p.Preferred));
    Field(item, "fieldtype", FieldWord(p.FieldType));
    for (int t = ptText; t <= ptTextPhone; ++t)
      Field(item, kFlags[t], BoolWord(p.PhoneType.Contains(static_cast<TvPhoneType>(t))));
  }
  return document->SaveToXML();
}

std::string ToXml(const TvAddressCollection& ACollection) {
  auto [document, list] = NewList("addresses");
  for (int i = 0; i < ACollection.Count(); ++i) {
    const TvAddress& a = ACollection.Items(i);
    TXmlNode item = list.AddChild("address");
    Field(item, "street", a.Street);
    Field(item, "country", a.Country);
    Field(item, "number", a.Number);
    Field(item, "postcode", a.PostCode);
    Field(item, "city", a.City);
    Field(item, "pobox", a.POBox);
    Field(item, "region", a.Region);
    Field(item, "addresstype", FieldWord(a.AddressType));
    std::string label;
    for (const auto& line : a.MailingLabel) label += line + "\n";
    Field(item, "mailinglabel", label);
    Field(item, "preferred", BoolWord(a.Preferred));
  }
  return document->SaveToXML();
}

void LoadFromXml(TvEmailCollection& ACollection, const std::string& AXml) {
  std::shared_ptr<IZtlXmlDocument> document;
  const auto items = Items(AXml, "emails", "email", document);
  ACollection.Clear();
  for (const TXmlNode& item : items) {
    TvEmail& e = ACollection.Add();
    e.EmailAddress = Text(item, "emailaddress");
    e.EmailType = FieldFromWord(Text(item, "emailtype"));
    e.Preferred = BoolFromWord(Text(item, "preferred"));
  }
}

void LoadFromXml(TvPhoneCollection& ACollection, const std::string& AXml) {
  static const char* const kFlags[] = {"istext",  "isvoice", "isfax",      "iscell",
                                       "isvideo", "ispager", "istextphone"};
  std::shared_ptr<IZtlXmlDocument> document;
  const auto items = Items(AXml, "phones", "phone", document);
  ACollection.Clear();
  for (const TXmlNode& item : items) {
    TvPhone& p = ACollection.Add();
    p.PhoneNumber = Text(item, "phonenumber");
    p.Preferred = BoolFromWord(Text(item, "preferred"));
    p.FieldType = FieldFromWord(Text(item, "fieldtype"));
    for (int t = ptText; t <= ptTextPhone; ++t)
      if (BoolFromWord(Text(item, kFlags[t]))) p.PhoneType.Include(static_cast<TvPhoneType>(t));
  }
}

void LoadFromXml(TvAddressCollection& ACollection, const std::string& AXml) {
  std::shared_ptr<IZtlXmlDocument> document;
  const auto items = Items(AXml, "addresses", "address", document);
  ACollection.Clear();
  for (const TXmlNode& item : items) {
    TvAddress& a = ACollection.Add();
    a.Street = Text(item, "street");
    a.Country = Text(item, "country");
    a.Number = Text(item, "number");
    a.PostCode = Text(item, "postcode");
    a.City = Text(item, "city");
    a.POBox = Text(item, "pobox");
    a.Region = Text(item, "region");
    a.AddressType = FieldFromWord(Text(item, "addresstype"));
    a.Preferred = BoolFromWord(Text(item, "preferred"));
    a.MailingLabel = SplitLines(Text(item, "mailinglabel"));
  }
}
