#pragma once
// A scripted stand-in for the disk inquiries of disk-mode iPods: per drive either the answers of
// its vital-product-data pages or the reason why its disk cannot be asked.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/drives/RemovableDiskDetector.h"
#include "device/ipod/iPodDeviceInfoExtractor.h"
#include "platform/MainThread.h"

class TScriptedInquiry : public TiPodInquiry {
 public:
  using TPages = std::map<uint8_t, std::vector<uint8_t>>;

  // The description spread over the pages 0xC2, 0xC3, ... in pieces of at most 200 bytes, with
  // page 0xC0 listing them.
  static TPages PagesFor(const std::string& AXml) {
    TPages pages;
    std::vector<uint8_t> list = {0, 0xC0, 0, 0};
    uint8_t code = 0xC2;
    for (std::size_t at = 0; at < AXml.size(); at += 200, ++code) {
      std::vector<uint8_t> page = {0, code, 0, 0};
      const std::string piece = AXml.substr(at, 200);
      page.insert(page.end(), piece.begin(), piece.end());
      pages[code] = page;
      list.push_back(code);
    }
    list[3] = static_cast<uint8_t>(list.size() - 4);
    pages[0xC0] = list;
    return pages;
  }

  void Answer(const std::string& ADrive, TPages APages) {
    std::lock_guard lock(fSync);
    fDrives[ExcludeTrailingSlash(ADrive)] = std::move(APages);
  }
  int Inquiries() {
    std::lock_guard lock(fSync);
    return fInquiries;
  }
  // Disks opened for inquiries from the main thread (each may wait seconds on a slow disk).
  int MainThreadOpens() {
    std::lock_guard lock(fSync);
    return fMainThreadOpens;
  }

  std::unique_ptr<IiPodInquiryChannel> Open(const std::string& ADrivePath, std::string& AReason) override {
    std::lock_guard lock(fSync);
    if (platform::MainThread::IsMainThread()) ++fMainThreadOpens;
    auto drive = fDrives.find(ExcludeTrailingSlash(ADrivePath));
    if (drive == fDrives.end()) {
      AReason = "no SCSI disk";
      return nullptr;
    }
    return std::make_unique<TChannel>(*this, drive->second);
  }

 private:
  class TChannel : public IiPodInquiryChannel {
   public:
    TChannel(TScriptedInquiry& AOwner, TPages APages) : fOwner(AOwner), fPages(std::move(APages)) {}
    std::vector<uint8_t> InquirePage(uint8_t APageCode) override {
      {
        std::lock_guard lock(fOwner.fSync);
        ++fOwner.fInquiries;
      }
      auto page = fPages.find(APageCode);
      if (page == fPages.end()) throw std::runtime_error("inquiry failed");
      return page->second;
    }

   private:
    TScriptedInquiry& fOwner;
    TPages fPages;
  };

  std::mutex fSync;
  std::map<std::string, TPages> fDrives;
  int fInquiries = 0;
  int fMainThreadOpens = 0;
};

// A description with the given GUID (under AGuidKey) and family id element.
inline std::string iPodDescription(const std::string& AGuid,
                                   const std::string& AFamilyValue = "<integer>11</integer>",
                                   const std::string& AGuidKey = "FireWireGUID") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>BuildID</key>\n\t<string>0x0000000001</string>\n"
         "\t<key>" +
         AGuidKey + "</key>\n\t<string>" + AGuid +
         "</string>\n"
         "\t<key>FamilyID</key>\n\t" +
         AFamilyValue +
         "\n"
         "\t<key>SerialNumber</key>\n\t<string>8K0000AAA</string>\n"
         "\t<key>UpdaterFamilyID</key>\n\t<integer>25</integer>\n"
         "\t<key>SupportsSparseArtwork</key>\n\t<true/>\n"
         "\t<key>AudioCodecs</key>\n\t<dict><key>AAC</key><true/></dict>\n"
         "</dict>\n</plist>\n";
}
