/*
 * Runs the transfer that copies and then imports, and builds the message shown afterwards. The
 * task made for the chosen folder is kept. Its import outcome and track counts become the
 * sentences of the message. Copy failures reported by the runner are put in front, so one box
 * tells both.
 */
#include "ui/framework/SendToiTunes.h"

#include "transfer/MediaTransferController.h"
#include "ui/framework/MediaTransferRunner.h"

namespace {

// The folder as the user knows it: without the trailing "/" the picker added.
std::string ShownFolder(std::string AFolder) {
  // A lone "/" is kept because the size must exceed one: "/music/" becomes "/music", but "/" stays
  // "/".
  if (AFolder.size() > 1 && AFolder.back() == '/') AFolder.pop_back();
  return AFolder;
}

}  // namespace

std::string iTunesImportOutcomeMessage(TiTunesImportOutcome AOutcome, const std::string& AText,
                                       const std::string& AFolder, int64_t ACopied, int64_t AAlreadyThere) {
  const auto tracks = [](int64_t ACount) {
    return std::to_string(ACount) + (ACount == 1 ? " track" : " tracks");
  };
  std::string where;
  // Picks the counting sentence. With 3 copied and 1 already there it reads "3 tracks were copied
  // and 1 track was already in:". A zero or negative count counts as none.
  if (ACopied > 0 && AAlreadyThere <= 0)
    where = "The tracks were copied to:";
  else if (ACopied > 0)
    where = tracks(ACopied) + (ACopied == 1 ? " was" : " were") + " copied and " + tracks(AAlreadyThere) +
            (AAlreadyThere == 1 ? " was" : " were") + " already in:";
  else if (AAlreadyThere > 0)
    where =
        "No track was copied: " + std::string(AAlreadyThere == 1 ? "it was" : "they were") + " already in:";
  else
    where = "No track was copied to:";
  where += "\n\n" + ShownFolder(AFolder);
  switch (AOutcome) {
    case iioNotInstalled:
      return "iTunes is not installed on this computer, so the tracks were not imported into iTunes.\n\n" +
             where;
    case iioCancelled:
      return "The import into iTunes was cancelled before it was complete.\n\n" + where;
    case iioFailed:
      return "Lyrabox was unable to import the tracks into iTunes." +
             (AText.empty() ? std::string() : "\n\n" + AText) + "\n\n" + where;
    // A finished import and one never started give an empty message; the sentence built above is
    // then not used.
    case iioNotRun:
    case iioImported:
      break;
  }
  return {};
}

bool RunSendToiTunes(QWidget* AOwner, const std::string& AStartFolder, const TMakeiTunesTask& AMakeTask,
                     const std::shared_ptr<IDebugLog>& ADebugLog) {
  std::shared_ptr<ITransferMediaToiTunesTask> task;
  std::string folder;
  std::string copyOutcome;
  const bool chosen = RunMediaTransfer<TSendToiTunesMediaTransferController, ITransferMediaToiTunesTask>(
      AOwner, "Select destination folder", AStartFolder,
      [&](const std::string& AFolder) {
        folder = AFolder;
        task = AMakeTask(AFolder);
        return task;
      },
      ADebugLog, &copyOutcome);
  // The task stays null when the make callback never ran or returned null, and then there is
  // nothing to report.
  if (!task) return chosen;
  const TiTunesImportOutcome outcome = task->GetImportOutcome();
  std::string message =
      iTunesImportOutcomeMessage(outcome, task->GetImportOutcomeText(), folder,
                                 task->GetTotalTracksTransferred(), task->GetTotalItemsSkipped());
  // The copy's failures and the import's outcome make one box.
  if (!copyOutcome.empty()) message = message.empty() ? copyOutcome : copyOutcome + "\n\n" + message;
  if (message.empty()) return chosen;
  // A warning when the import failed or the copy reported failures. A cancelled import or a
  // missing importer with a clean copy shows as information.
  if (outcome == iioFailed || !copyOutcome.empty())
    MessageBoxWarnOK(message);
  else
    MessageBoxInfoOK(message);
  return chosen;
}
