#pragma once
// The media library schema of iOS 8.4 and later 8.x.

#include "readers/UnitCode_MediaLibraryBase.h"

class TMediaLibraryiOS8_4 : public TMediaLibraryBase {
 public:
  using TMediaLibraryBase::TMediaLibraryBase;

  void ForEachItem(const TMediaLibraryItemVisitor& AVisit) override;
};
