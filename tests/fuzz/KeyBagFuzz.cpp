// A backup's key bag (the records of Manifest.plist's "BackupKeyBag"), parsed and unlocked as a
// backup gives it. The unlock's cancel check stands for the user's Cancel: it ends a long (but
// allowed) derivation after a moment, and must never be asked for a count beyond the limits.

#include <chrono>

#include "FuzzHarness.h"
#include "FuzzSeeds.h"
#include "backup/iOSBackupDecrypt.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "tests/backup/fixtures/BackupBuilder.h"

namespace {

constexpr uint32_t kMaxDpic = 100000000, kMaxIter = 1000000;

uint32_t Count(const TKeyBag& ABag, const char* ATag) {
  const auto it = ABag.Attributes().find(ATag);
  if (it == ABag.Attributes().end() || it->second.size() != 4) return 0;
  const TBytes& v = it->second;
  return uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | uint32_t(v[3]);
}

// The key bag with one attribute's value replaced.
std::string WithAttribute(std::string ABag, const std::string& ATag, uint32_t AValue) {
  const std::size_t at = ABag.find(ATag);
  if (at == std::string::npos || at + 12 > ABag.size()) return ABag;
  for (int i = 0; i < 4; ++i) ABag[at + 8 + i] = static_cast<char>(AValue >> (24 - 8 * i));
  return ABag;
}

// ABag followed by ACount class records of classes of their own, with keys that do not unwrap.
std::string ManyClassRecords(const std::string& ABag, uint32_t ACount) {
  std::string bag = ABag;
  auto record = [&](const char* ATag, const std::string& AValue) {
    bag += std::string(ATag, 4) + fuzz::BE32(static_cast<uint32_t>(AValue.size())) + AValue;
  };
  for (uint32_t i = 0; i < ACount; ++i) {
    record("UUID", std::string(16, 'u'));
    record("CLAS", fuzz::BE32(1000 + i));
    record("WRAP", fuzz::BE32(2));
    record("WPKY", std::string(40, 'w'));
  }
  return bag;
}

std::vector<fuzz::TSeed> Seeds() {
  const std::string folder = platform::Temp::CreateTempFolder("keybag");
  fixtures::TBackupBuilder builder(folder, true, "password");
  const TBytes& bytes = builder.KeyBag();
  const std::string bag(bytes.begin(), bytes.end());
  platform::Files::RemoveTree(folder);
  return {{"a device's key bag", bag},
          {"DPIC 2^31-1", WithAttribute(bag, "DPIC", 0x7FFFFFFF)},
          {"ITER with a bit flipped", WithAttribute(bag, "ITER", 0x40000008)},
          // Allowed, and long: ended by the cancel check. Run once, not mutated.
          {"DPIC at the limit", WithAttribute(bag, "DPIC", kMaxDpic), false},
          {"ITER at the limit", WithAttribute(bag, "ITER", kMaxIter), false},
          // Each record an unwrap at the unlock (once 6.5 s before the bag was refused).
          {"100,000 class records", ManyClassRecords(bag, 100000), false}};
}

}  // namespace

int main(int argc, char** argv) {
  return fuzz::Main(argc, argv, "keybag", Seeds(), [](const std::string& AInput) {
    TKeyBag bag(TBytes(AInput.begin(), AInput.end()));
    const bool overLimit = Count(bag, "DPIC") > kMaxDpic || Count(bag, "ITER") > kMaxIter;
    const auto start = std::chrono::steady_clock::now();
    bag.Unlock("password", [&] {
      if (overLimit) fuzz::Fail("a derivation beyond the allowed rounds was started");
      return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100);
    });
  });
}
