// A backup's key bag (the records of Manifest.plist's "BackupKeyBag"), parsed as a backup gives it.

#include "FuzzHarness.h"
#include "backup/UnitCode_iOSBackupDecrypt.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "tests/backup/fixtures/BackupBuilder.h"

namespace {

// The key bag with one attribute's value replaced.
std::string WithAttribute(std::string ABag, const std::string& ATag, uint32_t AValue) {
  const std::size_t at = ABag.find(ATag);
  if (at == std::string::npos || at + 12 > ABag.size()) return ABag;
  for (int i = 0; i < 4; ++i) ABag[at + 8 + i] = static_cast<char>(AValue >> (24 - 8 * i));
  return ABag;
}

std::vector<fuzz::TSeed> Seeds() {
  const std::string folder = platform::Temp::CreateTempFolder("keybag");
  fixtures::TBackupBuilder builder(folder, true, "password");
  const TBytes& bytes = builder.KeyBag();
  const std::string bag(bytes.begin(), bytes.end());
  platform::Files::RemoveTree(folder);
  return {{"a device's key bag", bag},
          {"DPIC 2^31-1", WithAttribute(bag, "DPIC", 0x7FFFFFFF)},
          {"ITER with a bit flipped", WithAttribute(bag, "ITER", 0x40000008)}};
}

}  // namespace

int main(int argc, char** argv) {
  return fuzz::Main(argc, argv, "keybag", Seeds(), [](const std::string& AInput) {
    TKeyBag bag(TBytes(AInput.begin(), AInput.end()));
  });
}
