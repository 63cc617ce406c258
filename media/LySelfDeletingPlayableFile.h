#pragma once
// The base of the playable items: it owns its local copy and deletes it when the last
// reference goes. The kinds make their copy before the object exists, so an object is never
// made over a missing copy: a cancelled copy raises EAbort, a failed one its error, and neither
// leaves a file behind.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/LyProgress.h"
#include "media/ILyPlayableFile.h"

class TLySelfDeletingPlayableFile : public ILyPlayableFile {
 public:
  // The copy just made for one item and the title to show.
  struct TCopy {
    std::string Filename;
    std::string Title;
  };

  TLySelfDeletingPlayableFile(std::string AFilename, std::string ATitle);
  explicit TLySelfDeletingPlayableFile(TCopy ACopy)
      : TLySelfDeletingPlayableFile(std::move(ACopy.Filename), std::move(ACopy.Title)) {}
  TLySelfDeletingPlayableFile(const TLySelfDeletingPlayableFile&) = delete;
  TLySelfDeletingPlayableFile& operator=(const TLySelfDeletingPlayableFile&) = delete;
  // Deletes the copy; a failure to delete is ignored.
  ~TLySelfDeletingPlayableFile() override;

  std::string GetFilename() override { return fFilename; }
  std::string GetTitle() override { return fTitle; }

  // The resource text of the copy window's task line.
  static constexpr char kDownloadingFile[] = "Downloading File";

  // A new empty file of our own in the temporary folder, with AExtension (including its dot).
  static std::string MakeTempCopyFile(const std::string& AExtension);

  // Fills ATempFile through AFetch on a worker thread, behind the copy window (task line
  // "Downloading File", item line AItem); the calling (main) thread keeps the window and
  // main-thread calls going until the worker has ended. On a cancel (the window's progress
  // reports it) the window goes at once, the file is deleted and EAbort raised, after two seconds
  // at most even while the device still holds the worker's read: the worker then ends alone, and
  // its result is thrown away. AFetch must therefore hold by value whatever it uses. On a failure
  // the file is deleted and the error raised.
  static void CopyWithProgress(const std::string& AItem, const std::string& ATempFile,
                               const std::function<void(const std::shared_ptr<ILyProgress>&)>& AFetch);

  // The neighbour search of the list kinds: from AIndex one step at a time in the direction
  // given, wrapping round the ends, at most two rounds, up to the first index that AQualifies.
  // AIndex is moved along and ends on the found index; -1 when nothing qualifies. An AIndex
  // left outside a list that has shrunk is brought back into range first.
  static int32_t FindNeighbour(int32_t& AIndex, int32_t ACount, bool AForward,
                               const std::function<bool(int32_t)>& AQualifies);

 private:
  std::string fFilename;
  std::string fTitle;
};
