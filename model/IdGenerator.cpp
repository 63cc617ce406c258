#include "model/IdGenerator.h"

#include <mutex>

namespace {

// Both are constant-initialised, so NewId works even from other units' static initialisation.
constinit int64_t fSeed = std::numeric_limits<int64_t>::min();
constinit std::mutex fSync;

}  // namespace

int64_t TIdGenerator::NewId() {
  std::lock_guard lock(fSync);
  if (fSeed == std::numeric_limits<int64_t>::max()) fSeed = std::numeric_limits<int64_t>::min();
  return ++fSeed;
}

void TIdGenerator::Initialize() { InitSeed(); }

void TIdGenerator::Finalize() {}

void TIdGenerator::InitSeed(int64_t ASeed) {
  std::lock_guard lock(fSync);
  fSeed = ASeed;
}
