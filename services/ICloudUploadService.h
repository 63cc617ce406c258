#pragma once
// Uploads a file or a stream as one object of the object storage, with percent progress and
// cancel.

#include <cstdint>
#include <functional>
#include <istream>
#include <string>

inline constexpr char IID_ICloudUploadService[] = "{BD255D74-6B8E-4F9B-A3FF-D1E837DAE9BB}";

using TCloudWorkBeginEvent = std::function<void(void* ASender)>;
using TCloudWorkEndEvent = std::function<void(void* ASender)>;
// (sender, abort in-out, work count, work total)
using TCloudWorkProgressEvent =
    std::function<void(void* ASender, bool& AAbort, int64_t ACount, int64_t ATotal)>;

class ICloudUploadService {
 public:
  virtual ~ICloudUploadService() = default;
  virtual TCloudWorkProgressEvent GetOnWork() = 0;
  virtual TCloudWorkBeginEvent GetOnWorkBegin() = 0;
  virtual TCloudWorkEndEvent GetOnWorkEnd() = 0;
  virtual void SetOnWork(TCloudWorkProgressEvent AHandler) = 0;
  virtual void SetOnWorkBegin(TCloudWorkBeginEvent AHandler) = 0;
  virtual void SetOnWorkEnd(TCloudWorkEndEvent AHandler) = 0;
  // May be called from any thread while an upload runs.
  virtual void Cancel() = 0;
  // True when the object was stored, false when the upload was cancelled; other failures raise.
  virtual bool UploadFile(const std::string& AObjectName, const std::string& AFileName) = 0;
  virtual bool UploadStream(const std::string& AObjectName, std::istream& AStream) = 0;
};
