#pragma once
// Reads the description a disk-mode iPod gives of itself: an XML property list that the iPod
// hands out in pieces as SCSI INQUIRY vital-product-data pages. Page 0xC0 lists the pages that
// carry it (byte 3: their number n, bytes 4 to 4+n-1: their codes); each listed page carries a
// piece from its byte 4 on; the pieces in the listed order make the whole list.
//
// The disk is asked through TiPodInquiry. Where it cannot be asked at all (a drive that is no
// SCSI disk, or a disk node the user may not open), the same description is read from the
// drive's "iPod_Control/Device/SysInfoExtended", which the system's iPod support writes there
// from its own inquiry when the iPod is plugged in.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class IDebugLog;

// One disk, open for inquiries.
class IiPodInquiryChannel {
 public:
  virtual ~IiPodInquiryChannel() = default;
  // The transferred bytes of a vital-product-data page (at most 255). Raises on a failed
  // inquiry.
  virtual std::vector<uint8_t> InquirePage(uint8_t APageCode) = 0;
};

// Opens the disk behind a mounted drive for inquiries.
class TiPodInquiry {
 public:
  virtual ~TiPodInquiry() = default;
  // The disk of the drive mounted at ADrivePath; nullptr, with the reason in AReason, when that
  // disk cannot be asked.
  virtual std::unique_ptr<IiPodInquiryChannel> Open(const std::string& ADrivePath, std::string& AReason) = 0;
  // True the first time it is asked for a drive: drives are polled often, and why one cannot
  // be asked is worth one log line, not one per poll.
  bool FirstReportFor(const std::string& ADrivePath);

 private:
  std::mutex fReportedSync;
  std::set<std::string> fReported;
};

// Inquiries through the kernel's SCSI pass-through (SG_IO) on the whole disk of the drive: the
// drive's device number comes from the mount table, a partition's disk from /sys/dev/block.
// The disk node is opened for reading only.
class TSgIoInquiry : public TiPodInquiry {
 public:
  static constexpr uint32_t kTimeoutMs = 2000;
  static constexpr uint8_t kAllocationLength = 255;

  explicit TSgIoInquiry(std::string AMountInfoPath = "/proc/self/mountinfo", std::string ASysfsRoot = "/sys");
  std::unique_ptr<IiPodInquiryChannel> Open(const std::string& ADrivePath, std::string& AReason) override;
  // The disk node ("/dev/sdb") of the drive mounted at ADrivePath; empty with AReason set when
  // there is none.
  std::string FindDiskNode(const std::string& ADrivePath, std::string& AReason) const;

 private:
  std::string fMountInfoPath;
  std::string fSysfsRoot;
};

class TiPodDeviceInfoExtractor {
 public:
  // Bytes of the fallback file that are read at most; a description is a few kilobytes.
  static constexpr int64_t kMaxSysInfoSize = 1 << 20;

  TiPodDeviceInfoExtractor(std::string ADevicePath, std::shared_ptr<TiPodInquiry> AInquiry,
                           std::shared_ptr<IDebugLog> ADebugLog);

  // The description; empty when the disk lists no pages. Raises on a failed inquiry, and when
  // the disk cannot be asked and the drive has no readable fallback file.
  std::string Extract();
  // The description written to AFilename (replaced when it exists).
  static void SaveDeviceInfoToFile(const std::string& ADevicePath, const std::string& AFilename,
                                   std::shared_ptr<TiPodInquiry> AInquiry,
                                   std::shared_ptr<IDebugLog> ADebugLog);
  // The page walk over an open disk.
  static std::string ReadXMLFromChannel(IiPodInquiryChannel& AChannel);

 private:
  std::string ReadSysInfoExtended(const std::string& AReason);

  std::string fDevicePath;
  std::shared_ptr<TiPodInquiry> fInquiry;
  std::shared_ptr<IDebugLog> fDebugLog;
};
