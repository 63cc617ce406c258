/*
 * Asks a mounted iPod's disk for its description. TSgIoInquiry maps the mount point through the
 * mount table and sysfs to the whole disk's node and opens it, TSgIoChannel sends one SCSI INQUIRY
 * per page, and the extractor walks the page list and joins the pieces. When no channel opens, the
 * fallback file is read instead, and TiPodInquiry remembers the drives already reported so each
 * failure is logged once.
 */
#include "device/ipod/iPodDeviceInfoExtractor.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "device/drives/RemovableDiskDetector.h"
#include "device/ipod/iPodFileSystem.h"
#include "foundation/BasicExceptions.h"
#include "foundation/IDebugLog.h"

namespace {

constexpr uint8_t kPageList = 0xC0;
constexpr char kSysInfoExtended[] = "/iPod_Control/Device/SysInfoExtended";

std::string ReadSmallFile(const std::string& APath) {
  std::ifstream file(APath);
  std::stringstream text;
  text << file.rdbuf();
  // Gives an empty text when the file cannot be opened or read.
  return file ? text.str() : std::string();
}

class TSgIoChannel : public IiPodInquiryChannel {
 public:
  TSgIoChannel(int AHandle, std::string ANode) : fHandle(AHandle), fNode(std::move(ANode)) {}
  // The channel owns the descriptor that Open gave it and closes it here.
  ~TSgIoChannel() override { ::close(fHandle); }

  std::vector<uint8_t> InquirePage(uint8_t APageCode) override {
    std::vector<uint8_t> data(TSgIoInquiry::kAllocationLength, 0);
    // A six-byte INQUIRY block asking for vital-product-data page APageCode, with room for
    // kAllocationLength bytes.
    uint8_t cdb[6] = {0x12, 0x01, APageCode, 0x00, TSgIoInquiry::kAllocationLength, 0x00};
    uint8_t sense[32] = {};
    sg_io_hdr_t request{};
    request.interface_id = 'S';
    request.cmd_len = sizeof cdb;
    request.mx_sb_len = sizeof sense;
    request.dxfer_direction = SG_DXFER_FROM_DEV;
    request.dxfer_len = static_cast<unsigned>(data.size());
    request.dxferp = data.data();
    request.cmdp = cdb;
    request.sbp = sense;
    request.timeout = TSgIoInquiry::kTimeoutMs;
    if (::ioctl(fHandle, SG_IO, &request) != 0)
      throw ELastWindowsError(FormatText("Inquiry of page 0x%02X on %s failed", APageCode, fNode.c_str()),
                              "TiPodDeviceInfoExtractor", "Inquire");
    if (request.status != 0 || request.host_status != 0 || request.driver_status != 0) {
      // The ioctl itself succeeded, so errno says nothing of this failure; it is set to EIO before
      // raising.
      errno = EIO;
      throw ELastWindowsError(
          FormatText("Inquiry of page 0x%02X on %s failed (SCSI %u, host %u, driver %u)", APageCode,
                     fNode.c_str(), request.status, request.host_status, request.driver_status),
          "TiPodDeviceInfoExtractor", "Inquire");
    }
    // resid counts the bytes not transferred: with a resid of 200, the first 55 bytes are kept.
    // The clamp keeps the size between 0 and the buffer's length.
    const int transferred = static_cast<int>(data.size()) - request.resid;
    data.resize(static_cast<std::size_t>(std::clamp(transferred, 0, static_cast<int>(data.size()))));
    return data;
  }

 private:
  int fHandle;
  std::string fNode;
};

}  // namespace

bool TiPodInquiry::FirstReportFor(const std::string& ADrivePath) {
  std::lock_guard lock(fReportedSync);
  // A trailing slash is stripped first, so "/media/ipod" and "/media/ipod/" share one report.
  return fReported.insert(ExcludeTrailingSlash(ADrivePath)).second;
}

TSgIoInquiry::TSgIoInquiry(std::string AMountInfoPath, std::string ASysfsRoot)
    : fMountInfoPath(std::move(AMountInfoPath)), fSysfsRoot(std::move(ASysfsRoot)) {}

std::string TSgIoInquiry::FindDiskNode(const std::string& ADrivePath, std::string& AReason) const {
  const std::string drive = ExcludeTrailingSlash(ADrivePath);
  const std::vector<TMountInfoEntry> entries =
      TMountInfoDriveSource::ParseMountInfo(ReadSmallFile(fMountInfoPath));
  const TMountInfoEntry* mount = nullptr;
  for (const TMountInfoEntry& entry : entries)
    if (entry.MountPoint == drive) mount = &entry;  // the last mount there is the one seen
  if (!mount) {
    AReason = "not in the mount table";
    return {};
  }
  // The device number as sysfs names it, for example "8:17", which gives the folder <sysfs
  // root>/dev/block/8:17.
  const std::string number = std::to_string(mount->Major) + ":" + std::to_string(mount->Minor);
  std::string block = fSysfsRoot + "/dev/block/" + number;
  struct stat info {};
  if (::stat(block.c_str(), &info) != 0) {
    AReason = "device " + number + " is no block device";
    return {};
  }
  // A partition's disk is the folder above it.
  if (::stat((block + "/partition").c_str(), &info) == 0) block += "/..";
  std::string name;
  std::istringstream uevent(ReadSmallFile(block + "/uevent"));
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
  // A name holding ".." is refused, so the returned node stays under /dev.
  if (name.empty() || name.find("..") != std::string::npos) {
    AReason = "device " + number + " has no disk node";
    return {};
  }
  return "/dev/" + name;
}

std::unique_ptr<IiPodInquiryChannel> TSgIoInquiry::Open(const std::string& ADrivePath, std::string& AReason) {
  const std::string node = FindDiskNode(ADrivePath, AReason);
  if (node.empty()) return nullptr;
  const int handle = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) {
    AReason = "cannot open " + node + ": " + SysErrorMessage(errno);
    return nullptr;
  }
  int version = 0;
  // SG_GET_VERSION_NUM succeeds only on a node that accepts SCSI pass-through. On failure the
  // handle is closed here, because no channel takes it over.
  if (::ioctl(handle, SG_GET_VERSION_NUM, &version) != 0) {
    AReason = node + " takes no SCSI commands";
    ::close(handle);
    return nullptr;
  }
  return std::make_unique<TSgIoChannel>(handle, node);
}

TiPodDeviceInfoExtractor::TiPodDeviceInfoExtractor(std::string ADevicePath,
                                                   std::shared_ptr<TiPodInquiry> AInquiry,
                                                   std::shared_ptr<IDebugLog> ADebugLog)
    : fDevicePath(std::move(ADevicePath)), fInquiry(std::move(AInquiry)), fDebugLog(std::move(ADebugLog)) {}

std::string TiPodDeviceInfoExtractor::ReadXMLFromChannel(IiPodInquiryChannel& AChannel) {
  const std::vector<uint8_t> list = AChannel.InquirePage(kPageList);
  // An answer shorter than four bytes has no count byte, so it is no page list.
  if (list.size() < 4) return {};
  std::size_t count = list[3];
  // A count that could not fit in a 255-byte page marks the answer as no page list: a count of 252
  // gives 256 and is refused.
  if (4 + count > TSgIoInquiry::kAllocationLength) return {};
  // Only codes the disk actually sent count; the rest of a short answer is no page list.
  count = std::min(count, list.size() - 4);
  std::string xml;
  // The pages are asked and joined in the listed order. A 10-byte answer claiming 20 codes asks
  // only the 6 codes received, and a failed inquiry raises and ends the walk.
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> page = AChannel.InquirePage(list[4 + i]);
    // Each page's first four bytes are its header, so a page of four bytes or fewer adds nothing.
    if (page.size() > 4) xml.append(page.begin() + 4, page.end());
  }
  return xml;
}

std::string TiPodDeviceInfoExtractor::ReadSysInfoExtended(const std::string& AReason) {
  TiPodFileSystem fileSystem(fDevicePath);
  const std::string path = fileSystem.Folder() + kSysInfoExtended;
  try {
    // A missing file takes the same path as a read failure, so both are logged and raised alike.
    if (!fileSystem.FileExists(path)) throw std::runtime_error("no file");
    std::unique_ptr<TStream> stream = fileSystem.CreateReadOnlyStream(path);
    const int64_t size = stream->GetSize();
    if (size > kMaxSysInfoSize) throw std::runtime_error("file too large");
    std::string xml(static_cast<std::size_t>(size), '\0');
    stream->ReadBuffer(xml.data(), size);
    return xml;
  } catch (const std::exception& E) {
    // This is logged at most once per drive, but the raise below happens on every call.
    if (fDebugLog && fInquiry->FirstReportFor(fDevicePath))
      fDebugLog->WriteLine("Cannot read the iPod description of " + fDevicePath +
                           ": the disk cannot be asked (" + AReason + ") and " + path + " cannot be read (" +
                           E.what() + ")");
    throw std::runtime_error("No iPod description at " + fDevicePath);
  }
}

std::string TiPodDeviceInfoExtractor::Extract() {
  std::string reason;
  std::unique_ptr<IiPodInquiryChannel> channel = fInquiry->Open(fDevicePath, reason);
  // Only a channel that cannot be opened leads to the fallback file; once a channel is open, a
  // failing page inquiry raises without trying the file.
  if (!channel) return ReadSysInfoExtended(reason);
  return ReadXMLFromChannel(*channel);
}

void TiPodDeviceInfoExtractor::SaveDeviceInfoToFile(const std::string& ADevicePath,
                                                    const std::string& AFilename,
                                                    std::shared_ptr<TiPodInquiry> AInquiry,
                                                    std::shared_ptr<IDebugLog> ADebugLog) {
  TiPodDeviceInfoExtractor extractor(ADevicePath, std::move(AInquiry), std::move(ADebugLog));
  const std::string xml = extractor.Extract();
  std::ofstream file(AFilename, std::ios::binary | std::ios::trunc);
  file.write(xml.data(), static_cast<std::streamsize>(xml.size()));
  // A failed open or write leaves the stream failed, so this one check reports either.
  if (!file.flush()) RaiseLastOSError("Cannot write " + AFilename);
}
