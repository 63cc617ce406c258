#pragma once
// Runs one task from the main thread until it has finished.

#include <cstdint>

class IAsyncTaskController {
 public:
  virtual ~IAsyncTaskController() = default;
  virtual uint32_t GetCheckCancelMs() const = 0;
  virtual void SetCheckCancelMs(uint32_t AValue) = 0;
  virtual uint32_t GetUpdateProgressMs() const = 0;
  virtual void SetUpdateProgressMs(uint32_t AValue) = 0;
  virtual void Execute() = 0;
};
