#pragma once
// Names the file a transfer writes for one item under a target folder, from the item's
// descriptive fields: every name component made safe for the file systems users copy to
// (including Windows-formatted disks), empty ones given a readable default, each name on disk
// kept within 255 bytes, and, when asked, a number in parentheses added until the name is free.
//
// A free name found by looking can be taken by someone else before it is written; writers that
// must never replace a file claim the name through the copy's destination (TCopyDestination),
// which moves their finished file into place without replacing and goes on to the next number
// when the name was taken meanwhile.

#include <string>

#include "platform/DateTimeUtils.h"

struct TLyTrackFilenameBuilderParams {
  std::string Artist, Album, Title, FileExtension;
};
struct TLyImageFilenameBuilderParams {
  std::string Album, Name, FileExtension;
};
struct TLyChatFilenameBuilderParams {
  std::string Participants, FileExtension;
};
struct TLyContactFilenameBuilderParams {
  std::string FirstName, LastName, FileExtension;
};
struct TLyNoteFilenameBuilderParams {
  std::string Title, FileExtension;
};
struct TLyVoicemailFilenameBuilderParams {
  TDateTime Timestamp = 0;
  std::string SenderIdOrName, FileExtension;
};

// The built name before numbering: the folder part (target folder and any subfolders, with a
// trailing "/"), the text before and after the component that takes the number, the extension.
class TLyBuiltFilename {
 public:
  // The full name with number ANumber (0: none).
  std::string Candidate(int ANumber) const;
  // The first candidate, from 0 up, that names no existing file.
  std::string FirstFree() const;
  // The folder part, with its trailing "/".
  const std::string& Folder() const { return fFolder; }
  // The same name in another folder (the one the destination let the copy make).
  TLyBuiltFilename InFolder(const std::string& AFolder) const;
  // The same name whose numbered forms count from AFirst: Candidate(1) is "name(AFirst)".
  TLyBuiltFilename NumberedFrom(int AFirst) const;
  // The same name with what Windows-formatted disks refuse made "_": control characters,
  // " * / : < > ? \ | and a dot or blank at the end of the file name.
  TLyBuiltFilename WithRefusedCharactersReplaced() const;

 private:
  friend class TLyFilenameBuilder;
  std::string fFolder;
  std::u16string fPrefix;     // text of the file name before the numbered component
  std::u16string fNumbered;   // the component that receives the number
  std::u16string fSuffix;     // text after it, before the extension
  std::u16string fExtension;  // the sanitised extension
  int fNumberShift = 0;       // added to every number but 0
};

class TLyFilenameBuilder {
 public:
  // The full name of the item's file under APath (a trailing "/" is added when missing); with
  // ACheckForFileExists the first numbered form that names no existing file.
  static std::string Execute(const std::string& APath, const TLyTrackFilenameBuilderParams& AMetaData,
                             bool ACheckForFileExists);
  static std::string Execute(const std::string& APath, const TLyImageFilenameBuilderParams& AMetaData,
                             bool ACheckForFileExists);
  static std::string Execute(const std::string& APath, const TLyChatFilenameBuilderParams& AMetaData,
                             bool ACheckForFileExists);
  static std::string Execute(const std::string& APath, const TLyContactFilenameBuilderParams& AMetaData,
                             bool ACheckForFileExists);
  static std::string Execute(const std::string& APath, const TLyNoteFilenameBuilderParams& AMetaData,
                             bool ACheckForFileExists);
  static std::string Execute(const std::string& APath, const TLyVoicemailFilenameBuilderParams& AMetaData,
                             bool ACheckForFileExists);

  // The same names, unnumbered yet, for callers that claim them.
  static TLyBuiltFilename Build(const std::string& APath, const TLyTrackFilenameBuilderParams& AMetaData);
  static TLyBuiltFilename Build(const std::string& APath, const TLyImageFilenameBuilderParams& AMetaData);
  static TLyBuiltFilename Build(const std::string& APath, const TLyChatFilenameBuilderParams& AMetaData);
  static TLyBuiltFilename Build(const std::string& APath, const TLyContactFilenameBuilderParams& AMetaData);
  static TLyBuiltFilename Build(const std::string& APath, const TLyNoteFilenameBuilderParams& AMetaData);
  static TLyBuiltFilename Build(const std::string& APath, const TLyVoicemailFilenameBuilderParams& AMetaData);

  // One name component: control characters and " * / : < > ? \ | become "_", blanks and
  // control characters are trimmed at both ends and dots at the end, the result is cut to
  // AMaxLength UTF-16 units; what is left empty or only dots and blanks becomes ADefault, and a
  // reserved device name (CON, NUL, COM1, ... in any case, with or without extension) gets "_"
  // after its base name.
  static std::string SanitizeNameComponent(const std::string& AText, const std::string& ADefault,
                                           int AMaxLength);
  // One name with control characters, " * / : < > ? \ | and each dot or blank at its end made
  // "_", for a destination that refused it as it was.
  static std::string ReplaceRefusedCharacters(const std::string& AName);
  // Trims, removes trailing dots, trims again.
  static std::string StripTrailingDots(const std::string& AText);
  // "MM-DD-YYYY hh-mm".
  static std::string GetDateTimeAsCleanString(TDateTime AValue);
};
