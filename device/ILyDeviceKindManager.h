#pragma once
// The interfaces through which the device manager uses the kind managers that find iOS devices
// and disk-mode iPods.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/IImageMagickProvider.h"
#include "model/ITelemetryPackBuilder.h"
#include "model/LyDevice.h"

// The native devices of the iOS and disk-mode kinds; their kind managers bring them.
class TlibimobiledeviceDevice;
class TiPodDevice;

// What the device manager needs of the kind manager of iOS devices or disk-mode iPods. Made
// with the synchronise flag (callbacks on the main thread), the log, and a device list that
// does not own the native devices.
template <typename TNativeDevice>
class ILyDeviceKindManager {
 public:
  using TDeviceEvent = std::function<void(TNativeDevice* ADevice)>;

  virtual ~ILyDeviceKindManager() = default;
  virtual void Listen() = 0;
  virtual void StopListening() = 0;
  virtual void SetOnDeviceAdded(TDeviceEvent AValue) = 0;
  virtual void SetOnDeviceRemoved(TDeviceEvent AValue) = 0;
  // The native id of a native device: an iOS device's UDID, a disk-mode iPod's FireWire GUID.
  virtual std::string GetNativeId(TNativeDevice& ADevice) = 0;
  // The kind's adapter, which takes ANativeDevice over.
  virtual std::unique_ptr<TLyDevice> CreateAdapter(
      int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
      std::shared_ptr<IImageMagickProvider> AImageConverter, TNativeDevice* ANativeDevice) = 0;
  // Frees a native device nobody took over (one the device manager refused as a duplicate).
  // Called from that device's removed callback: the kind manager must not use the device once
  // the callback has returned.
  virtual void DisposeNativeDevice(TNativeDevice* ADevice) = 0;
};

class IiOSDeviceManager : public ILyDeviceKindManager<TlibimobiledeviceDevice> {
 public:
  // Loads the device libraries; raises when one cannot be loaded or lacks a routine.
  virtual void LoadDependentLibraries() = 0;
  // A device was seen that cannot be opened; the sender is the iOS manager.
  virtual void SetOnInaccessibleDeviceDetected(std::function<void(void* ASender)> AValue) = 0;
};

class IiPodDeviceManager : public ILyDeviceKindManager<TiPodDevice> {
 public:
  // Once, after the first scan of the drives; the sender is the drive observer.
  virtual void SetOnInitialScanComplete(std::function<void(void* ASender)> AValue) = 0;
};
