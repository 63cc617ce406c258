#pragma once
// A JPEG picture held as its encoded bytes, as a contact's picture is stored on the device and
// written into a vCard. Empty means no picture. Decoding is the business of whoever shows it.

#include <string>
#include <utility>

class TJpegImage {
 public:
  TJpegImage() = default;

  bool Empty() const { return fData.empty(); }
  // The encoded JPEG data.
  const std::string& Data() const { return fData; }
  void SetData(std::string AData) { fData = std::move(AData); }
  void Clear() { fData.clear(); }
  // Copies the other picture's content (no sharing).
  void Assign(const TJpegImage& ASource) { fData = ASource.fData; }

 private:
  std::string fData;
};
