#pragma once
// A playable copy of a voicemail whose sound file is already on the computer.

#include <cstdint>

#include "media/LySelfDeletingPlayableFile.h"
#include "model/LyDevice.h"
#include "model/LyVoicemail.h"

class TLyPlayableLocalVoicemailFile : public TLySelfDeletingPlayableFile {
 public:
  // Copies the sound of filtered voicemail AIndex to a ".amr" file (no window); the title is
  // the date and time of the message and its sender's contact name (or number). A failed copy
  // raises.
  TLyPlayableLocalVoicemailFile(TLyDevice* ADevice, TLyVoicemailList* AVoicemails, int32_t AIndex);

  // Every voicemail plays: the neighbour in the list, wrapping round.
  std::shared_ptr<ILyPlayableFile> Next() override;
  std::shared_ptr<ILyPlayableFile> Previous() override;

  static std::string MakeTitle(TLyDevice* ADevice, const TLyVoicemail& AVoicemail);

 private:
  static TCopy MakeCopy(TLyDevice* ADevice, TLyVoicemailList* AVoicemails, int32_t AIndex);

  TLyDevice* fDevice;
  TLyVoicemailList* fVoicemails;
  int32_t fIndex;
};
