#pragma once
// ICloudUploadService for S3-style object storage: one signed PUT (SigV4) per object with the
// canned access control "private", over the program's HTTPS client. The storage settings are
// read when an upload starts, so a missing one fails the upload, not the program's start.

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include "foundation/Streams.h"
#include "services/ICloudUploadService.h"
#include "services/ServiceSettings.h"

// A storage error: what() is "<Code>: <Message>" as the storage answered them.
class ECloudStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Signs and sends the uploads; the sender of the work events.
class TZtlAmazonStorageService {
 public:
  explicit TZtlAmazonStorageService(TStorageSettings ASettings) : fSettings(std::move(ASettings)) {}

  std::atomic<bool> Cancelled{false};
  bool ProgressCountAsPercent = true;
  std::function<void(void*, bool&, int64_t, int64_t)> OnWork;
  std::function<void(void*)> OnWorkBegin;
  std::function<void(void*)> OnWorkEnd;

  // Stores the bytes of ABody as AObjectName, reading them through a TStreamProxy whose reads
  // drive OnWork and the cancel; false when cancelled.
  bool PutObject(const std::string& AObjectName, TMemoryStream& ABody);

  // The object's address.
  std::string ObjectUrl(const std::string& AObjectName) const;
  static std::string PercentEncode(const std::string& AText);

 private:
  // The proxy's read handler: counts the bytes read and hands the cancelled flag back.
  void Work(bool& AAbort, int64_t ACount, int64_t ATotal);

  TStorageSettings fSettings;
  int64_t fWorkTotal = 0;
  int64_t fTotalBytesRead = 0;
  int64_t fLastWorkCount = -1;
};

class TAmazonS3UploadProvider final : public ICloudUploadService {
 public:
  using TSettingsSource = std::function<TStorageSettings()>;
  explicit TAmazonS3UploadProvider(TSettingsSource ASettings = &ReadStorageSettings);
  ~TAmazonS3UploadProvider() override;

  TCloudWorkProgressEvent GetOnWork() override { return fOnWork; }
  TCloudWorkBeginEvent GetOnWorkBegin() override { return fOnWorkBegin; }
  TCloudWorkEndEvent GetOnWorkEnd() override { return fOnWorkEnd; }
  void SetOnWork(TCloudWorkProgressEvent AHandler) override { fOnWork = std::move(AHandler); }
  void SetOnWorkBegin(TCloudWorkBeginEvent AHandler) override { fOnWorkBegin = std::move(AHandler); }
  void SetOnWorkEnd(TCloudWorkEndEvent AHandler) override { fOnWorkEnd = std::move(AHandler); }
  void Cancel() override;
  bool UploadFile(const std::string& AObjectName, const std::string& AFileName) override;
  bool UploadStream(const std::string& AObjectName, std::istream& AStream) override;

 private:
  TSettingsSource fSettings;
  TCloudWorkProgressEvent fOnWork;
  TCloudWorkBeginEvent fOnWorkBegin;
  TCloudWorkEndEvent fOnWorkEnd;
  // Made by the first upload; Cancel before it changes nothing.
  std::atomic<TZtlAmazonStorageService*> fAwsService{nullptr};
  std::unique_ptr<TZtlAmazonStorageService> fAwsServiceOwner;
};
