#pragma once
// The media controller: an ordered list of playback engines, of which the first that plays a
// file's extension plays the file.

#include <memory>
#include <vector>

#include "media/CustomMediaProvider.h"
#include "model/IMediaController.h"
#include "model/NonReferenceCountedInterfacedObject.h"

class TMediaController : public TNonReferenceCountedInterfacedObject, public IMediaController {
 public:
  // Owns the engines and frees them, in list order, with itself.
  explicit TMediaController(std::vector<std::unique_ptr<TCustomMediaProvider>> AProviders);
  // Uses engines that the caller owns and keeps alive for the controller's lifetime.
  explicit TMediaController(const std::vector<TCustomMediaProvider*>& AProviders);
  ~TMediaController() override;

  void Enable() override;
  void Disable() override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  void SeekPosition(int64_t AMilliseconds) override;
  bool IsPlayableFile(const std::string& AExtension) override;
  std::string GetFilename() override;
  int32_t GetPlayerWindowHandle() override;
  int64_t GetPosition() override;
  int64_t GetTrackLength() override;
  int32_t GetVolume() override;
  void SetFilename(const std::string& AFileName) override;
  void SetPlayerWindowHandle(int32_t AHandle) override;
  void SetPosition(int64_t AMilliseconds) override;
  void SetVolume(int32_t AValue) override;
  bool GetShowVideo() override;
  void SetShowVideo(bool AValue) override;
  void SetOnEndOfFileHandler(TMediaEndOfFileEvent AHandler) override;

  // The engine chosen by the last SetFilename, or nullptr.
  TCustomMediaProvider* GetActiveProvider() const { return fActiveProvider; }

 private:
  TCustomMediaProvider* SelectMediaController(const std::string& AExtension) const;

  TCustomMediaProvider* fActiveProvider = nullptr;
  std::vector<TCustomMediaProvider*> fProviders;
  std::vector<std::unique_ptr<TCustomMediaProvider>> fOwnedProviders;
};
