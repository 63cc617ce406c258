#pragma once
// A view that needs a device database now (the device page's download of everything, the
// messages and voicemail views needing the contacts) loads it with LoadDatabasePumping: the
// load runs on a worker while the main thread keeps running its events, so the progress window
// in front of it paints and its Cancel button works.

#include <memory>

#include "foundation/UnitCode_IDebugLog.h"
#include "foundation/UnitCode_LyProgress.h"

class TLyDeviceDatabase;

// Loads ADatabase (nothing when it is loaded already; waits for somebody else's running load)
// and returns true when it ended loaded. A load that fails or is cancelled leaves the database
// cleared (not loaded, nothing half-filled) and is written to ALog. The database's device is
// retained while the worker runs. Main thread only.
bool LoadDatabasePumping(TLyDeviceDatabase* ADatabase, const std::shared_ptr<ILyProgress>& AProgress,
                         IDebugLog* ALog);
