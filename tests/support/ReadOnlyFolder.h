#pragma once
// A folder that refuses changes for the length of a test.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Makes a folder refuse new files (root ignores permissions, so it gets the immutable flag).
class TReadOnlyFolder {
 public:
  explicit TReadOnlyFolder(const std::string& AFolder) : fFolder(AFolder) {
    if (::geteuid() != 0) {
      fOk = ::chmod(fFolder.c_str(), 0555) == 0;
      return;
    }
    const int fd = ::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    fOk = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
          (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    fImmutable = fOk;
  }
  ~TReadOnlyFolder() {
    if (!fImmutable) {
      ::chmod(fFolder.c_str(), 0755);
      return;
    }
    const int fd = ::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  bool Ok() const { return fOk; }

 private:
  std::string fFolder;
  bool fOk = false;
  bool fImmutable = false;
};
