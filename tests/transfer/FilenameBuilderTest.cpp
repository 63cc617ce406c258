#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "transfer/CopyDestination.h"
#include "transfer/LyFilenameBuilder.h"

namespace {

void Touch(const std::string& AName) { std::ofstream(AName) << "x"; }

std::string Repeat(const std::string& AText, int ACount) {
  std::string result;
  for (int i = 0; i < ACount; ++i) result += AText;
  return result;
}

}  // namespace

TEST(FilenameBuilder, TrackNames) {
  struct TCase {
    std::string Artist, Album, Title, Extension, Expected;
  };
  const std::vector<TCase> cases = {
      {"AC/DC", "Live...", "Back: In Black?", ".mp3", "/m/AC_DC/Live/Back_ In Black_.mp3"},
      {"", "", "   ", ".mp3", "/m/Unknown/Unknown/Untitled.mp3"},
      {"A", "B", "Tab\there\nand line", ".mp3", "/m/A/B/Tab_here_and line.mp3"},
      // Control characters at the ends are replaced before trimming, so they stay as "_".
      {"A", "B", "\tpadded \x01", ".mp3", "/m/A/B/_padded _.mp3"},
      {"A", "B", " padded. ", ".mp3", "/m/A/B/padded.mp3"},
      // A dot, a blank and a dot, or dots and blanks only, name nothing: the default takes over.
      {". .", "..", ".. .", ".mp3", "/m/Unknown/Unknown/Untitled.mp3"},
      {"A", "B", "A. .", ".mp3", "/m/A/B/A..mp3"},
      // Device names of Windows disks, in any case and with an extension.
      {"con", "Lpt1", "CON.txt", ".mp3", "/m/con_/Lpt1_/CON_.txt.mp3"},
      {"COM0", "NULL", "aux .x", ".mp3", "/m/COM0/NULL/aux_ .x.mp3"},
      // The extension from the device is one more name component.
      {"A", "B", "t", ".m/p3", "/m/A/B/t.m_p3"},
      {"A", "B", "t", "..", "/m/A/B/t"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected,
              TLyFilenameBuilder::Execute(
                  "/m", TLyTrackFilenameBuilderParams{c.Artist, c.Album, c.Title, c.Extension}, false))
        << c.Title;
}

TEST(FilenameBuilder, LengthBudgets) {
  // 120 characters with ".m4a": 96 are kept, then trailing blanks and dots go.
  std::string title = Repeat("a", 94) + " ." + Repeat("b", 24);
  EXPECT_EQ("/m/A/B/" + Repeat("a", 94) + ".m4a",
            TLyFilenameBuilder::Execute("/m", TLyTrackFilenameBuilderParams{"A", "B", title, ".m4a"}, false));

  // A long extension keeps 32 units.
  const std::string longExtension = "." + Repeat("e", 40);
  EXPECT_EQ(
      "/m/A/B/t." + Repeat("e", 31),
      TLyFilenameBuilder::Execute("/m", TLyTrackFilenameBuilderParams{"A", "B", "t", longExtension}, false));

  // Artist and album are cut only to what one name on disk holds, whatever the title and the
  // path: every track of an album lands in the same folder.
  const std::string folder = "/" + Repeat("f", 60);
  const std::string artist = Repeat("r", 300);
  const std::string albumName = Repeat("\xC3\xA9", 100) + Repeat("l", 100);  // 300 bytes
  std::set<std::string> folders;
  for (const std::string& title : {std::string("t"), Repeat("t", 90)}) {
    const std::string name = TLyFilenameBuilder::Execute(
        folder, TLyTrackFilenameBuilderParams{artist, albumName, title, ".mp3"}, false);
    folders.insert(name.substr(0, name.rfind('/') + 1));
  }
  ASSERT_EQ(1u, folders.size());
  EXPECT_EQ(folder + "/" + Repeat("r", 255) + "/" + Repeat("\xC3\xA9", 100) + Repeat("l", 55) + "/",
            *folders.begin());

  // 100 CJK characters: cut to the unit budget, then to 255 bytes on disk, between characters.
  const std::string cjk = Repeat("\xE6\xBC\xA2", 100);
  const std::string cjkName =
      TLyFilenameBuilder::Execute("/m", TLyTrackFilenameBuilderParams{cjk, "B", cjk, ".mp3"}, false);
  const std::string file = cjkName.substr(cjkName.rfind('/') + 1);
  EXPECT_LE(file.size(), 255u);
  EXPECT_EQ(Repeat("\xE6\xBC\xA2", 83) + ".mp3", file);
  EXPECT_EQ(cjkName.find("/m/" + Repeat("\xE6\xBC\xA2", 85) + "/B/"), 0u);

  // Emoji are surrogate pairs in UTF-16: a cut never splits one.
  const std::string emoji = Repeat("\xF0\x9F\x8E\xB5", 60);  // 120 units
  const std::string emojiName =
      TLyFilenameBuilder::Execute("/m", TLyTrackFilenameBuilderParams{"A", "B", emoji, ".mp3"}, false);
  EXPECT_EQ("/m/A/B/" + Repeat("\xF0\x9F\x8E\xB5", 48) + ".mp3", emojiName);
}

TEST(FilenameBuilder, OtherKinds) {
  EXPECT_EQ("/c/Unspecified Unspecified.vcf",
            TLyFilenameBuilder::Execute("/c/", TLyContactFilenameBuilderParams{"", " ", ".vcf"}, false));
  EXPECT_EQ("/c/Anna Smith.vcf", TLyFilenameBuilder::Execute(
                                     "/c", TLyContactFilenameBuilderParams{"Anna", "Smith", ".vcf"}, false));
  const TDateTime when = platform::DateTime::Encode({2016, 3, 7, 14, 5, 0, 0});
  EXPECT_EQ("/v/03-07-2016 14-05 +1 555 0100.amr",
            TLyFilenameBuilder::Execute("/v", TLyVoicemailFilenameBuilderParams{when, "+1 555 0100", ".amr"},
                                        false));
  EXPECT_EQ("/n/Unspecified.txt",
            TLyFilenameBuilder::Execute("/n", TLyNoteFilenameBuilderParams{"", ".txt"}, false));
  EXPECT_EQ("/t/Anna,Bob.txt",
            TLyFilenameBuilder::Execute("/t", TLyChatFilenameBuilderParams{"Anna,Bob", ".txt"}, false));
  EXPECT_EQ("/p/Camera Roll/IMG_0001.JPG",
            TLyFilenameBuilder::Execute(
                "/p", TLyImageFilenameBuilderParams{"Camera Roll", "IMG_0001", ".JPG"}, false));
}

TEST(FilenameBuilder, NumbersExistingNames) {
  const std::string folder = platform::Temp::CreateTempFolder("names");
  const TLyImageFilenameBuilderParams image{"Camera Roll", "IMG_0001", ".JPG"};
  const std::string plain = TLyFilenameBuilder::Execute(folder, image, true);
  EXPECT_EQ(folder + "Camera Roll/IMG_0001.JPG", plain);
  std::filesystem::create_directories(folder + "Camera Roll");
  Touch(plain);
  EXPECT_EQ(folder + "Camera Roll/IMG_0001.JPG", TLyFilenameBuilder::Execute(folder, image, false));
  EXPECT_EQ(folder + "Camera Roll/IMG_0001(1).JPG", TLyFilenameBuilder::Execute(folder, image, true));
  Touch(folder + "Camera Roll/IMG_0001(1).JPG");
  EXPECT_EQ(folder + "Camera Roll/IMG_0001(2).JPG", TLyFilenameBuilder::Execute(folder, image, true));

  const TLyContactFilenameBuilderParams nobody{"", "", ".vcf"};
  Touch(TLyFilenameBuilder::Execute(folder, nobody, true));
  EXPECT_EQ(folder + "Unspecified Unspecified(1).vcf", TLyFilenameBuilder::Execute(folder, nobody, true));

  // The number fits the 100-unit budget by cutting the name before it.
  const TLyNoteFilenameBuilderParams longTitle{Repeat("a", 96), ".txt"};
  Touch(TLyFilenameBuilder::Execute(folder, longTitle, true));
  EXPECT_EQ(folder + Repeat("a", 93) + "(1).txt", TLyFilenameBuilder::Execute(folder, longTitle, true));
}

TEST(FilenameBuilder, TwoThreadsClaimingOneNameGetTwoFiles) {
  const std::string folder = platform::Temp::CreateTempFolder("claims");
  const TLyBuiltFilename name =
      TLyFilenameBuilder::Build(folder, TLyNoteFilenameBuilderParams{"Shopping", ".txt"});
  Touch(folder + "Shopping.txt");  // an earlier export
  std::vector<std::string> claimed(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string mine = folder + ".part" + std::to_string(i);
      std::ofstream(mine) << i;
      // Each thread as a copy of its own.
      TCopyDestination destination;
      claimed[i] = destination.Claim(name, mine);
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(claimed.begin(), claimed.end());
  EXPECT_EQ(8u, distinct.size());
  EXPECT_EQ(0u, distinct.count(folder + "Shopping.txt"));
  for (int i = 0; i < 8; ++i) {
    std::ifstream in(claimed[i]);
    int value = -1;
    in >> value;
    EXPECT_EQ(i, value) << claimed[i];
  }
  std::ifstream earlier(folder + "Shopping.txt");
  std::string text;
  earlier >> text;
  EXPECT_EQ("x", text);
}
