#pragma once
// A view that needs a device database now (the device page's download of everything, the
// messages and voicemail views needing the contacts) loads it with LoadDatabasePumping: the
// load runs on a worker while the main thread keeps running its events, so the progress window
// in front of it paints and its Cancel button works.

#include <memory>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"

class TLyDeviceDatabase;
class TForm_Base;

// Loads ADatabase (nothing when it is loaded already; waits for somebody else's running load)
// and returns true when it ended loaded. A load that fails or is cancelled leaves the database
// cleared (not loaded, nothing half-filled) and is written to ALog. The database's device is
// retained while the worker runs. Main thread only.
//
// Without AWindow the main thread only serves the calls handed to it meanwhile. With the modal
// progress window in front of the load, the wait gives that window its turns (HandleMessage):
// every event runs, so it paints and its Cancel button reaches the loader.
bool LoadDatabasePumping(TLyDeviceDatabase* ADatabase, const std::shared_ptr<ILyProgress>& AProgress,
                         IDebugLog* ALog, TForm_Base* AWindow = nullptr);
