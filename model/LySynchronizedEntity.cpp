/*
 * Forwards each locking call to the entity's own recursive mutex.
 */
#include "model/LySynchronizedEntity.h"

void TLySynchronizedEntity::Lock() { fSync.lock(); }

bool TLySynchronizedEntity::TryLock() { return fSync.try_lock(); }

void TLySynchronizedEntity::Unlock() { fSync.unlock(); }
