// FileMap.plist written and read by the program's own one-pass code, and read by the general
// property-list code the same way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "backup/BackupFileMap.h"
#include "device/plist/LibPList.h"
#include "platform/TempFiles.h"

TEST(BackupFileMapTest, RoundTripsThroughEitherReader) {
  const std::string folder = platform::Temp::CreateTempFolder("filemap");
  TBackupFileMap map;
  map.Set("/Library/SMS/sms.db", "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
  map.Set("/Media/a & b <c>.m4a", "ab/x\xC3\xA9");
  map.Set("/library/sms/SMS.DB", "later");  // the same key in other letters replaces it
  map.Save(folder + "FileMap.plist");
  struct stat info {};
  ASSERT_EQ(::stat((folder + "FileMap.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::unique_ptr<TBackupFileMap> loaded = TBackupFileMap::Load(folder + "FileMap.plist");
  EXPECT_EQ(loaded->Count(), 2u);
  ASSERT_NE(loaded->Find("/LIBRARY/SMS/sms.db"), nullptr);
  EXPECT_EQ(*loaded->Find("/LIBRARY/SMS/sms.db"), "later");
  ASSERT_NE(loaded->Find("/Media/a & b <c>.m4a"), nullptr);
  EXPECT_EQ(*loaded->Find("/Media/a & b <c>.m4a"), "ab/x\xC3\xA9");
  EXPECT_EQ(loaded->Find("/Media/other"), nullptr);

  // The general reader sees the same dictionary; a binary map is read too.
  TPropertyList general;
  general.LoadFromFile(folder + "FileMap.plist");
  EXPECT_EQ(general.GetAsDictionary()["/Media/a & b <c>.m4a"]->GetAsString(), "ab/x\xC3\xA9");
  general.SaveToFileBinary(folder + "binary.plist");
  EXPECT_EQ(*TBackupFileMap::Load(folder + "binary.plist")->Find("/library/sms/sms.db"), "later");

  EXPECT_THROW(TBackupFileMap::Load(folder + "missing.plist"), std::system_error);
  general.SaveToFileXml(folder + "damaged.plist");
  {
    FILE* f = std::fopen((folder + "damaged.plist").c_str(), "r+");
    std::fseek(f, 60, SEEK_SET);
    std::fputs("<<<<", f);
    std::fclose(f);
  }
  EXPECT_THROW(TBackupFileMap::Load(folder + "damaged.plist"), std::runtime_error);
}

// Other programs read the map: its bytes are pinned, markup characters as entities and quotes
// as they stand.
TEST(BackupFileMapTest, TheWrittenMapIsExactlyThisText) {
  const std::string folder = platform::Temp::CreateTempFolder("filemap");
  TBackupFileMap map;
  map.Set("/Media/\"Q\" & 'a' <b>.m4a", "ab/c\"d>&");
  map.Set("/Library/SMS/sms.db", "3d/3d0d");
  map.Save(folder + "FileMap.plist");
  std::ifstream file(folder + "FileMap.plist", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "\t<key>/Library/SMS/sms.db</key>\n\t<string>3d/3d0d</string>\n"
            "\t<key>/Media/\"Q\" &amp; 'a' &lt;b&gt;.m4a</key>\n\t<string>ab/c\"d&gt;&amp;</string>\n"
            "</dict>\n</plist>\n");
  EXPECT_EQ(*TBackupFileMap::Load(folder + "FileMap.plist")->Find("/Media/\"Q\" & 'a' <b>.m4a"), "ab/c\"d>&");
}

TEST(BackupFileMapTest, AMapWrittenWithBackslashesReadsWithSlashes) {
  // Maps of the older form put "\" between the folders of a location; this program's own put
  // "/", and a "\" in one of its locations is part of a name.
  const std::string folder = platform::Temp::CreateTempFolder("filemap");
  std::ofstream(folder + "FileMap.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "<key>/Library/SMS/sms.db</key><string>3d\\3d0d7e5f</string>\n"
         "<key>/Media/a</key><string>Snapshot\\ab\\ab01</string>\n"
         "<key>/Media/b</key><string>ab/back\\slash</string>\n</dict>\n</plist>\n";
  const auto loaded = TBackupFileMap::Load(folder + "FileMap.plist");
  EXPECT_EQ(*loaded->Find("/Library/SMS/sms.db"), "3d/3d0d7e5f");
  EXPECT_EQ(*loaded->Find("/Media/a"), "Snapshot/ab/ab01");
  EXPECT_EQ(*loaded->Find("/Media/b"), "ab/back\\slash");
}
