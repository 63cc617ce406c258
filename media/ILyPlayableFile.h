#pragma once
// A local copy of one item that the player can open, with the title to show and the way to the
// neighbouring playable items of the list it came from.

#include <memory>
#include <string>

class ILyPlayableFile {
 public:
  virtual ~ILyPlayableFile() = default;
  // Full path of the local copy.
  virtual std::string GetFilename() = 0;
  virtual std::string GetTitle() = 0;
  // A new object for the next / previous playable item of the same list (the list wraps round),
  // or nullptr when no item of the list is playable. Raises EAbort when the user cancelled the
  // copy of that item, or the copy's failure.
  virtual std::shared_ptr<ILyPlayableFile> Next() = 0;
  virtual std::shared_ptr<ILyPlayableFile> Previous() = 0;
};
