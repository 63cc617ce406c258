// Encrypted backups: unlocking a key bag next to the two PBKDF2 derivations alone, and
// decrypting backup files through the backup file access next to the openssl tool on the same
// files.
//
// BM_KeyBagUnlock/<DPIC>/<ITER>: "pbkdf2 s" is OpenSSL's two derivations timed once in the same
// run, "ratio" = unlock / that (goal <= 1.1). The quick size is /10000/100.
// BM_BackupDecrypt/<MB>: "MB/s" through the file access, "openssl MB/s" for `openssl enc -d
// -aes-256-cbc` on the same files, "ratio" = ours / openssl (goal >= 0.8). The quick size is /16.
// BM_FileMap/<entries>: building FileMap.plist as the backup client does, saving it as XML and
// loading it again through the file access; "save s" and "load s" apart. It must stay linear:
// compare /300000 with the quick /10000.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/BackupFileMap.h"
#include "backup/Sha1Hasher.h"
#include "backup/iOSBackupDecrypt.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "tests/backup/fixtures/BackupBuilder.h"

namespace {

// The backup is written to root plus this name, and the file access gets root and this name, so
// the two stay in step.
const std::string kUdid = "00008101-000A1B2C3D4E001E";

double Seconds(std::chrono::steady_clock::duration ADuration) {
  return std::chrono::duration<double>(ADuration).count();
}

// Each byte becomes two lowercase hex digits, high half first: 0x3a gives "3a", so a 32-byte key
// gives the 64 digits that openssl's -K takes.
std::string Hex(const TBytes& ABytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : ABytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

void BM_KeyBagUnlock(benchmark::State& state) {
  // range(0) is the round count of the first derivation and range(1) of the second, as the
  // benchmark's name shows.
  const uint32_t dpic = static_cast<uint32_t>(state.range(0)), iter = static_cast<uint32_t>(state.range(1));
  fixtures::TBackupBuilder backup(platform::Temp::CreateTempFolder("bagbench"), true, "password", dpic, iter);
  const TBytes bagData = backup.KeyBag();
  TKeyBag parsed(bagData);
  // at() throws if the built bag lacks either attribute, so the bag's DPSL and SALT are read
  // before anything is timed.
  const TBytes& dpsl = parsed.Attributes().at("DPSL");
  const TBytes& salt = parsed.Attributes().at("SALT");

  // The yardstick is timed once, outside the loop: SHA-256 of the password over DPSL for dpic
  // rounds, then SHA-1 of that key over SALT for iter rounds.
  const auto start = std::chrono::steady_clock::now();
  uint8_t key1[32], key2[32];
  PKCS5_PBKDF2_HMAC("password", 8, dpsl.data(), static_cast<int>(dpsl.size()), static_cast<int>(dpic),
                    EVP_sha256(), 32, key1);
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key1), 32, salt.data(), static_cast<int>(salt.size()),
                    static_cast<int>(iter), EVP_sha1(), 32, key2);
  const double pbkdf2 = Seconds(std::chrono::steady_clock::now() - start);
  benchmark::DoNotOptimize(key2);

  std::chrono::steady_clock::duration unlock{};
  for (auto _ : state) {
    // Parsing the bag is inside the timed span as well as Unlock, so the ratio charges both
    // against the two derivations.
    const auto begin = std::chrono::steady_clock::now();
    TKeyBag bag(bagData);
    bag.Unlock("password");
    unlock += std::chrono::steady_clock::now() - begin;
  }
  // The mean of all iterations: 0.33 s over three unlocks is 0.11 s each, and with a 0.1 s
  // yardstick the ratio is 1.1, just at the goal.
  const double perUnlock = Seconds(unlock) / static_cast<double>(state.iterations());
  state.counters["pbkdf2 s"] = pbkdf2;
  state.counters["ratio"] = perUnlock / pbkdf2;
}
// The full size derives ten million rounds, so it runs once.
BENCHMARK(BM_KeyBagUnlock)->Args({10000000, 10000})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_KeyBagUnlock)->Args({10000, 100})->Unit(benchmark::kMillisecond);

void BM_BackupDecrypt(benchmark::State& state) {
  const int64_t totalMb = state.range(0);
  // Files are at most 64 MB: 1024 gives sixteen files of 64 MB, and 16 gives one file of 16 MB.
  const int64_t fileMb = std::min<int64_t>(totalMb, 64);
  const int files = static_cast<int>(totalMb / fileMb);
  const std::string root = platform::Temp::CreateTempFolder("decryptbench");
  const std::string device = root + kUdid + "/";
  std::vector<std::string> paths, ids;
  std::vector<TBytes> keys;
  {
    fixtures::TBackupBuilder backup(device, true, "pw");
    for (int i = 0; i < files; ++i) {
      std::string content(static_cast<std::size_t>(fileMb) << 20, '\0');
      // One byte in every 4096 is set, which makes each file's content differ from the others'.
      for (std::size_t j = 0; j < content.size(); j += 4096) content[j] = static_cast<char>(i + j);
      keys.push_back(RandomBytes(32));
      paths.push_back("/Media/file" + std::to_string(i));
      fixtures::TBackupFileOptions options;
      options.FileKey = keys.back();
      ids.push_back(
          backup.AddFile(paths.back(), "MediaDomain", "Media/file" + std::to_string(i), content, options));
    }
    backup.Write();
  }
  TiOSBackupDecryptClient::ExecuteExportManifestToPropList(device, "pw", device + "fkc.plist");
  TAppleMobileDeviceBackupFileAccess access(nullptr, root);
  const std::string out = root + "out.bin";

  // openssl on the same files, timed once.
  const auto opensslStart = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    // The stored file sits in a folder named by the first two hex digits of its id: id "ab12…" is
    // read from "<device>ab/ab12…".
    const std::string in = device + ids[i].substr(0, 2) + "/" + ids[i];
    auto tool =
        platform::Processes::Spawn("openssl", {"openssl", "enc", "-d", "-aes-256-cbc", "-K", Hex(keys[i]),
                                               "-iv", std::string(32, '0'), "-in", in, "-out", out});
    if (!tool.Wait() || tool.ExitCode() != 0) {
      state.SkipWithError("openssl failed");
      return;
    }
  }
  // This rate counts the start of each openssl process in its time.
  const double opensslRate =
      static_cast<double>(totalMb) / Seconds(std::chrono::steady_clock::now() - opensslStart);

  std::chrono::steady_clock::duration ours{};
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    // Every file is copied to the same out file each iteration, so only the last copy is left on
    // disk.
    for (const std::string& path : paths)
      if (!access.CacheCopyOfBackupFile(kUdid, path, out)) {
        state.SkipWithError("no copy");
        return;
      }
    ours += std::chrono::steady_clock::now() - begin;
  }
  const double rate = static_cast<double>(totalMb) * static_cast<double>(state.iterations()) / Seconds(ours);
  // Bytes are counted in units of 2^20, while the MB/s counters divide totalMb itself.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (totalMb << 20));
  state.counters["MB/s"] = rate;
  state.counters["openssl MB/s"] = opensslRate;
  state.counters["ratio"] = rate / opensslRate;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_BackupDecrypt)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BackupDecrypt)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_FileMap(benchmark::State& state) {
  const int64_t entries = state.range(0);
  const std::string root = platform::Temp::CreateTempFolder("filemapbench");
  const std::string device = root + kUdid + "/";
  std::filesystem::create_directories(device);
  double save = 0, load = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    // A new map is built each iteration, so save covers hashing and filling it as well as writing
    // the plist.
    TBackupFileMap map;
    for (int64_t i = 0; i < entries; ++i) {
      // The id is the lowercase SHA-1 hex of domain-path, stored as its two-digit folder plus the
      // id, the same layout the decrypt benchmark reads.
      const std::string id = TSha1Hasher::CalcHashToHexLower("HomeDomain-Library/f" + std::to_string(i));
      map.Set("/Library/f" + std::to_string(i), id.substr(0, 2) + "/" + id);
    }
    map.Save(device + "FileMap.plist");
    save += Seconds(std::chrono::steady_clock::now() - begin);
    begin = std::chrono::steady_clock::now();
    // Load covers making the file access over root and looking up one entry: the middle one, f5000
    // for 10000 entries.
    TAppleMobileDeviceBackupFileAccess access(nullptr, root);
    benchmark::DoNotOptimize(access.GetFileInBackup(kUdid, "/Library/f" + std::to_string(entries / 2)));
    load += Seconds(std::chrono::steady_clock::now() - begin);
  }
  state.counters["save s"] = save / static_cast<double>(state.iterations());
  state.counters["load s"] = load / static_cast<double>(state.iterations());
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_FileMap)->Arg(300000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FileMap)->Arg(10000)->Unit(benchmark::kMillisecond);
// The report prints a "time x" line only for sizes a decade apart, so /100000 pairs with /10000,
// while /300000 is compared by hand.
BENCHMARK(BM_FileMap)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// In a smoke run this main keeps each benchmark's smallest first argument: /10000/100, /16 and
// /10000.
LY_BENCH_MAIN()
