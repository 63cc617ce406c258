// The diagnostic zip and its upload into object storage (moto's server, when installed).

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "WebPeer.h"
#include "platform/TempFiles.h"
#include "services/AmazonS3UploadProvider.h"
#include "services/ZipFileBasedTelemetryPackBuilder.h"

namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders first, so nested paths such as "b/c/two.txt" work in a fresh
// temp folder. It returns APath so a call can sit inside a list of file names; empty AContent
// still leaves a zero-byte file.
std::string Write(const std::string& APath, const std::string& AContent) {
  fs::create_directories(fs::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary) << AContent;
  return APath;
}

// Files from three different depths must appear in the zip under their bare names, in the order
// given. The empty file "three" still counts as an entry.
TEST(TelemetryPack, EntriesCarryBareNamesInPrivateTemp) {
  const std::string base = platform::Temp::CreateTempFolder("pack");
  const std::vector<std::string> files = {Write(base + "a/one.log", "first"),
                                          Write(base + "b/c/two.txt", "second"), Write(base + "three", "")};
  const std::string zipName = TZipFileBasedTelemetryPackBuilder().BuildTelemetryPack(files);
  // rfind with position 0 only matches at the start, so this checks that the pack lies under the
  // private temp folder.
  EXPECT_EQ(zipName.rfind(platform::Temp::GetPrivateTempFolder(), 0), 0u);
  EXPECT_EQ(fs::path(zipName).extension(), ".zip");
  int error = 0;
  zip_t* z = zip_open(zipName.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(zip_get_num_entries(z, 0), 3);
  const char* expected[] = {"one.log", "two.txt", "three"};
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(zip_get_name(z, i, 0), expected[i]);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(z, "two.txt", 0, &st), 0);
  // "second" is six bytes, so the stored entry holds the whole content, not just its name.
  EXPECT_EQ(st.size, 6u);
  zip_close(z);

  // One missing input makes the whole build throw. An empty list still yields a valid zip with no
  // entries.
  EXPECT_THROW(TZipFileBasedTelemetryPackBuilder().BuildTelemetryPack({base + "missing"}),
               std::runtime_error);
  const std::string empty = TZipFileBasedTelemetryPackBuilder().BuildTelemetryPack({});
  z = zip_open(empty.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zip_get_num_entries(z, 0), 0);
  zip_close(z);
}

TEST(CloudUpload, ObjectAddressesAndCancelBeforeAnyUpload) {
  TStorageSettings s;
  s.Endpoint = "https://s3.amazonaws.com";
  s.Bucket = "bucket";
  // In virtual-hosted style the bucket goes into the host. Each key character is percent-encoded
  // except "~": the space becomes %20, "/" becomes %2F, "+" becomes %2B, and "é" becomes its UTF-8
  // bytes %C3%A9.
  EXPECT_EQ(TZtlAmazonStorageService(s).ObjectUrl("a b/c~d+é.zip"),
            "https://bucket.s3.amazonaws.com/a%20b%2Fc~d%2B%C3%A9.zip");
  s.PathStyle = true;
  s.Endpoint = "https://127.0.0.1:9000";
  // With PathStyle the bucket follows the endpoint as the first path segment; this is needed for
  // an address such as an IP that cannot take a bucket subdomain.
  EXPECT_EQ(TZtlAmazonStorageService(s).ObjectUrl("x.zip"), "https://127.0.0.1:9000/bucket/x.zip");

  bool read = false;
  // Settings are fetched through this callback only when needed, so a Cancel before any upload
  // must not invoke it.
  TAmazonS3UploadProvider provider([&] {
    read = true;
    return TStorageSettings{};
  });
  provider.Cancel();  // nothing to cancel yet, and nothing is read
  EXPECT_FALSE(read);

  // An exception from the settings callback reaches the caller of UploadStream unchanged.
  TAmazonS3UploadProvider unconfigured(
      []() -> TStorageSettings { throw ENotConfigured("The object storage is not configured"); });
  std::istringstream body("x");
  EXPECT_THROW(unconfigured.UploadStream("x", body), ENotConfigured);
}

// One storage server for the suite (its start, moto's and the user's set-up, is most of each
// test's time); every test starts from an empty bucket.
class StoragePeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string folder = platform::Temp::CreateTempFolder("storage");
    // The certificate path is kept so each test can trust the peer's self-signed TLS endpoint
    // through CertificateAuthorityFile.
    const auto [cert, key] = MakePeerCertificate(folder);
    fCertificate = cert;
    fPeer = new TPeerProcess("storage_peer.py", std::vector<std::string>{cert, key, "zu-test-bucket"});
    // Its hello comes once Python has loaded moto and set up the user, many seconds on a busy
    // machine; the wait only guards against a peer that hangs.
    fHello = fPeer->ReadLine(std::chrono::seconds(180));
  }
  static void TearDownTestSuite() {
    delete fPeer;
    fPeer = nullptr;
  }

  // A hello carrying a "skip" reason skips every test. Otherwise the bucket is emptied, and the
  // peer must confirm no keys remain. Port, key id and secret all come from the hello line.
  void SetUp() override {
    if (!JsonField(fHello, "skip").empty()) GTEST_SKIP() << JsonField(fHello, "skip");
    ASSERT_EQ(fPeer->Command(R"({"cmd": "clear"})"), "{\"keys\": []}");
    Settings.Endpoint = "https://127.0.0.1:" + JsonField(fHello, "port");
    Settings.Region = "us-east-1";
    Settings.Bucket = "zu-test-bucket";
    Settings.AccessKeyId = JsonField(fHello, "key_id");
    Settings.SecretAccessKey = JsonField(fHello, "secret");
    Settings.PathStyle = true;
    Settings.CertificateAuthorityFile = fCertificate;
    // An empty secret means the hello lacked credentials; printing it shows what the peer sent.
    ASSERT_FALSE(Settings.SecretAccessKey.empty()) << fHello;
  }

  // EVP_Digest sets n to 32 for SHA-256, and each byte becomes two lowercase hex digits. The
  // 64-character result matches the peer's "sha256" field.
  static std::string Sha256(const std::string& AData) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(AData.data(), AData.size(), d, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", d[i]);
      hex += b;
    }
    return hex;
  }

  // These statics are shared by all tests in the suite; Settings is rebuilt for each test in
  // SetUp.
  static inline TPeerProcess* fPeer = nullptr;
  static inline std::string fHello;
  static inline std::string fCertificate;
  TStorageSettings Settings;
};

TEST_F(StoragePeer, StoresTheFileWithPercentProgress) {
  std::string content(300000, '\0');
  // The cast keeps the low byte, so i = 251 gives 1758, which becomes 222. The content is varied
  // and not a short repeating run.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string file = Write(platform::Temp::CreateTempFolder("up") + "pack.zip", content);
  TAmazonS3UploadProvider provider([this] { return Settings; });
  std::vector<int64_t> percents;
  void* beginSender = nullptr;
  void* workSender = nullptr;
  int ends = 0;
  provider.SetOnWorkBegin([&](void* S) { beginSender = S; });
  provider.SetOnWork([&](void* S, bool&, int64_t ACount, int64_t ATotal) {
    workSender = S;
    EXPECT_EQ(ATotal, 100);
    percents.push_back(ACount);
  });
  provider.SetOnWorkEnd([&](void*) { ++ends; });
  // The key holds spaces and "~", so the encoded URL must round-trip to the same stored key.
  EXPECT_TRUE(provider.UploadFile("Lyrabox 8 ~ debug_1.zip", file));
  EXPECT_EQ(fPeer->Command(R"({"cmd": "get", "key": "Lyrabox 8 ~ debug_1.zip"})"),
            "{\"size\": 300000, \"sha256\": \"" + Sha256(content) + "\"}");
  ASSERT_FALSE(percents.empty());
  // Progress is reported as a percentage out of 100. It must end at 100, never go down, use the
  // same sender as WorkBegin, and end exactly once.
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_NE(beginSender, nullptr);
  EXPECT_EQ(workSender, beginSender);
  EXPECT_EQ(ends, 1);

  // An empty body is stored too, without progress.
  percents.clear();
  std::istringstream empty("");
  EXPECT_TRUE(provider.UploadStream("empty.zip", empty));
  EXPECT_TRUE(percents.empty());
}

TEST_F(StoragePeer, WrongSecretRaisesTheStorageError) {
  // Only the first character is swapped, for a different letter. The signature then fails while
  // everything else stays valid. The error text must begin with the server's code and must not
  // leak the secret.
  Settings.SecretAccessKey[0] = Settings.SecretAccessKey[0] == 'A' ? 'B' : 'A';
  TAmazonS3UploadProvider provider([this] { return Settings; });
  std::istringstream body("data");
  try {
    provider.UploadStream("x.zip", body);
    FAIL() << "a wrongly signed upload was accepted";
  } catch (const ECloudStorageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("SignatureDoesNotMatch", 0), 0u) << e.what();
    EXPECT_EQ(std::string(e.what()).find(Settings.SecretAccessKey), std::string::npos);
  }
}

TEST_F(StoragePeer, CancelMidBodyThenTheNextUploadSucceeds) {
  TAmazonS3UploadProvider provider([this] { return Settings; });
  int ends = 0;
  provider.SetOnWorkEnd([&](void*) { ++ends; });
  provider.SetOnWork([&](void*, bool&, int64_t ACount, int64_t) {
    // Cancel is called from inside a progress report between 0 and 100, so the body is already
    // partly sent.
    if (ACount > 0 && ACount < 100) provider.Cancel();  // as the window's Cancel button would
  });
  // 1 << 20 is 1048576 bytes, large enough to produce several progress reports before the end.
  std::istringstream big(std::string(1 << 20, 'z'));
  EXPECT_FALSE(provider.UploadStream("cancelled.zip", big));
  // A cancelled upload returns false, still fires WorkEnd once, and leaves no object behind.
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(fPeer->Command(R"({"cmd": "list"})"), "{\"keys\": []}");

  // With the callback cleared, a later upload must succeed, so the cancel does not carry over.
  provider.SetOnWork({});
  std::istringstream small("fine");
  EXPECT_TRUE(provider.UploadStream("second.zip", small));
  EXPECT_EQ(fPeer->Command(R"({"cmd": "list"})"), "{\"keys\": [\"second.zip\"]}");
}

}  // namespace

#include <regex>

#include "platform/ProductConstants.h"
#include "platform/Registry.h"
#include "services/DiagnosticRemoteName.h"

namespace {

TEST(DiagnosticRemoteName, InstallationAndComputerIdsAndTheTime) {
  // The registry is pointed at a fresh folder, so the installation id is created during this test.
  setenv("LY_REGISTRY_ROOT", (platform::Temp::CreateTempFolder("reg") + "r").c_str(), 1);
  const std::string name = BuildDiagnosticRemoteName(platform::DateTime::Encode({2024, 1, 2, 3, 4, 5, 999}));
  std::smatch m;
  // The name must be a 36-character id, a 32-hex-digit computer id, and the time to the second.
  // The 999 milliseconds are dropped, and the name ends in ".lytp".
  ASSERT_TRUE(
      std::regex_match(name, m, std::regex("([0-9a-f-]{36})~([0-9a-f]{32})~20240102-03-04-05\\.lytp")))
      << name;
  // The installation id is made once and kept.
  EXPECT_EQ(m[1].str(), GetInstallationId());
  // The id is also stored under InstallationId, so later calls return the same value.
  auto key = platform::Registry::OpenKey(platform::Registry::THive::CurrentUser, kProductSettingsKey);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadString("InstallationId"), m[1].str());
  // The computer id is not the machine id itself.
  std::string machineId;
  // The computer id must differ from the raw /etc/machine-id, whose contents are read here.
  std::getline(std::ifstream("/etc/machine-id"), machineId);
  EXPECT_NE(m[2].str(), machineId);
}

}  // namespace
