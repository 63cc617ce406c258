// The checker's news file, read as it lies in the shared data folder.

#include <fstream>

#include "FuzzHarness.h"
#include "checker/NewsFile.h"
#include "platform/TempFiles.h"

int main(int argc, char** argv) {
  std::vector<fuzz::TSeed> seeds = {
      {"two items", "[News1]\r\nHeadline=Update\r\nDate=2024-01-05\r\nUrl=https://example.test/a\r\n\r\n"
                    "[News2]\r\nHeadline=Second\r\nShown=1\r\n"},
      {"odd lines", "; comment\n[ spaced ]\nkey = value\n[]\n=novalue\n[unclosed\nlast"},
  };
  const std::string file = platform::Temp::CreateTempFile(".dat");
  return fuzz::Main(argc, argv, "newsfile", std::move(seeds), [&](const std::string& AInput) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << AInput;
    checker::TIniFile news = checker::TIniFile::Load(file);
    for (const std::string& section : news.SectionNames()) {
      news.Read(section, "Headline");
      news.Write(section, "Shown", "1");
    }
  });
}
