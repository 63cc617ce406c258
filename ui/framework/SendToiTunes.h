#pragma once
// Runs a send-to-iTunes command of a content view through the transfer runner and, once the
// transfer window has closed, tells the user when the copied tracks did not reach iTunes (iTunes
// not installed, the import cancelled or failed): the copy alone must not look like an import.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "transfer/IMediaTransferTasks.h"

using TMakeiTunesTask =
    std::function<std::shared_ptr<ITransferMediaToiTunesTask>(const std::string& AFolder)>;

// The folder choice starts at AStartFolder and is titled "Select destination folder". Returns
// false when the user cancelled the folder choice.
bool RunSendToiTunes(QWidget* AOwner, const std::string& AStartFolder, const TMakeiTunesTask& AMakeTask,
                     const std::shared_ptr<IDebugLog>& ADebugLog);

// What the user is told after a send whose import ended with AOutcome (AText: the import's error
// text, AFolder: where the tracks were copied, ACopied tracks copied there and AAlreadyThere found
// there already); empty when the tracks were imported or the import never started (the transfer
// window has reported the copy).
std::string iTunesImportOutcomeMessage(TiTunesImportOutcome AOutcome, const std::string& AText,
                                       const std::string& AFolder, int64_t ACopied, int64_t AAlreadyThere);
