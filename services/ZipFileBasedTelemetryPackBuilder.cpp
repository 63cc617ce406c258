/*
 * Creates a temporary zip with libzip, adds each listed file under the text after its last '/',
 * and returns the zip's path. Entries with the same bare name overwrite each other, so the last
 * one listed is kept. Any libzip failure discards the archive, deletes the file and throws.
 */
#include "services/ZipFileBasedTelemetryPackBuilder.h"

#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <stdexcept>

#include "platform/TempFiles.h"

namespace {
std::string BareName(const std::string& APath) {
  const auto slash = APath.find_last_of('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}
}  // namespace

std::string TZipFileBasedTelemetryPackBuilder::BuildTelemetryPack(const std::vector<std::string>& AFiles) {
  const std::string name = platform::Temp::CreateTempFile(".zip");
  int error = 0;
  zip_t* archive = zip_open(name.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // zip_discard drops the archive without writing it, and the unlink removes the temporary file so
  // no partial zip remains.
  auto fail = [&](const std::string& AWhat) {
    if (archive) zip_discard(archive);
    ::unlink(name.c_str());
    throw std::runtime_error("The diagnostic package could not be made: " + AWhat);
  };
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    fail(text);
  }
  for (const std::string& file : AFiles) {
    // Offset 0 and length -1 take the whole file; libzip reads it only when zip_close writes the
    // archive, so a read failure appears there.
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    if (!source) fail(file + ": " + zip_strerror(archive));
    if (zip_file_add(archive, BareName(file).c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      // A source that zip_file_add did not take still belongs to the caller and must be freed
      // here.
      zip_source_free(source);
      fail(file + ": " + zip_strerror(archive));
    }
  }
  if (zip_close(archive) != 0) fail(zip_strerror(archive));
  if (::access(name.c_str(), F_OK) != 0) {
    // libzip removes an archive without entries; an empty list still gives an (empty) zip.
    static const char kEmptyZip[22] = {'P', 'K', 5, 6};
    // A fresh temporary name receives the fixed 22 bytes, since libzip removed the first file on
    // close.
    const std::string made = platform::Temp::CreateTempFile(".zip");
    FILE* f = std::fopen(made.c_str(), "wb");
    const bool ok = f && std::fwrite(kEmptyZip, 1, sizeof kEmptyZip, f) == sizeof kEmptyZip;
    if (f) std::fclose(f);
    if (!ok) throw std::runtime_error("The diagnostic package could not be made");
    return made;
  }
  return name;
}
