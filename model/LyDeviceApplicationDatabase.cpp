/*
 * Keeps the applications in a list that the base database's loads fill and its Clear empties, and
 * stops any load before the list is freed.
 */
#include "model/LyDeviceApplicationDatabase.h"

#include <utility>

TLyDeviceApplicationDatabase::TLyDeviceApplicationDatabase(
    std::shared_ptr<IDebugLog> ADebugLog, TLyDeviceLoadThreadManager* ALoadThreadManager,
    std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory)
    : TLyDeviceDatabase(std::move(ADebugLog), ALoadThreadManager, std::move(ALoaderFactory)),
      fApplications(std::make_unique<TLyDeviceApplicationList>()) {}

TLyDeviceApplicationDatabase::~TLyDeviceApplicationDatabase() {
  // A loader may still be filling the list.
  CancelAndWaitForLoad();
  fApplications.reset();
}

// Runs under the base's entity lock with no loader running.
void TLyDeviceApplicationDatabase::ClearContent() { fApplications->Clear(); }
