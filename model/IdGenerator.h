#pragma once
// The process-wide source of fresh 64-bit identifiers for entities that have no identifier of
// their own. Identifiers are unique within one run of the program only; nothing persists them.

#include <cstdint>
#include <limits>

class TIdGenerator {
 public:
  TIdGenerator() = delete;

  // The next identifier; any thread may call it at any time. The first one after start is the
  // lowest 64-bit value plus one; after the highest value it starts there again.
  static int64_t NewId();

  // Start-up and shutdown. The seed and its lock are ready before any code of the program runs
  // (constant initialisation), so these only reset the seed and do nothing, respectively.
  static void Initialize();
  static void Finalize();

  // Resets the seed (to the lowest value unless told otherwise).
  static void InitSeed(int64_t ASeed = std::numeric_limits<int64_t>::min());
};
