// The checker's news file, read as it lies in the shared data folder.

#include <fstream>

#include "FuzzHarness.h"
#include "checker/NewsFile.h"
#include "platform/TempFiles.h"

int main(int argc, char** argv) {
  std::vector<fuzz::TSeed> seeds = {
      {"two items",
       "[News1]\r\nHeadline=Update\r\nDate=2024-01-05\r\nUrl=https://example.test/a\r\npostingdate=3\r\n\r\n"
       "[News2]\r\nHeadline=Second\r\nShown=1\r\n"},
      {"odd lines", "; comment\n[ spaced ]\nkey = value\n[]\n=novalue\n[unclosed\nlast"},
  };
  // 10,000 sections (once 13.6 s): run once, not mutated.
  std::string many;
  for (int i = 0; i < 10000; ++i)
    many += "[news" + std::to_string(i) + "]\r\npostingdate=0\r\nnewsid=" + std::to_string(i) +
            "\r\nheadline=H\r\n";
  seeds.push_back({"10,000 sections", std::move(many), false});
  // Sections up to a size: at the old read cap of 16 MiB once 43 s and 418 MiB.
  auto sections = [](std::size_t ABytes) {
    std::string text;
    for (int i = 0; text.size() < ABytes; ++i) text += "[" + std::to_string(i) + "]\r\npostingdate=0\r\n";
    text.resize(ABytes);
    return text;
  };
  seeds.push_back({"sections to 16 MiB", sections(16u << 20), false});
  seeds.push_back({"sections to the read cap", sections(checker::kMaxNewsFileBytes), false});
  // Half the file a section's name, the other half empty lines of that section.
  std::string longName = "[" + std::string(checker::kMaxNewsFileBytes / 2, 'n') + "]\n";
  longName.resize(checker::kMaxNewsFileBytes, '\n');
  seeds.push_back({"a long section name over many lines", std::move(longName), false});
  const std::string file = platform::Temp::CreateTempFile(".dat");
  return fuzz::Main(argc, argv, "newsfile", std::move(seeds), [&](const std::string& AInput) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << AInput;
    checker::TIniFile news = checker::TIniFile::Load(file);
    // As the checker does: a posting date it finds is rewritten in place, then the file is saved.
    for (const std::string& section : news.SectionNames()) {
      news.Read(section, "Headline");
      if (news.Read(section, "postingdate")) news.Write(section, "postingdate", "2026-03-01");
    }
    news.Text();
  });
}
