#include "media/ImageMagickApi.h"

void TImageMagickApi::MapRoutines() {
  MapRoutine("MagickWandGenesis", fMagickWandGenesis);
  MapRoutine("NewMagickWand", fNewMagickWand);
  MapRoutine("DestroyMagickWand", fDestroyMagickWand);
  MapRoutine("MagickReadImage", fMagickReadImage);
  MapRoutine("MagickGetNumberImages", fMagickGetNumberImages);
  MapRoutine("MagickResetIterator", fMagickResetIterator);
  MapRoutine("MagickSetImageFormat", fMagickSetImageFormat);
  MapRoutine("MagickGetImageBlob", fMagickGetImageBlob);
  MapRoutine("MagickGetException", fMagickGetException);
  MapRoutine("MagickClearException", fMagickClearException);
  MapRoutine("MagickRelinquishMemory", fMagickRelinquishMemory);
}
