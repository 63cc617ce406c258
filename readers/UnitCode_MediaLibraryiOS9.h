#pragma once
// The media library schema of iOS 9.

#include "readers/UnitCode_MediaLibraryBase.h"

class TMediaLibraryiOS9 : public TMediaLibraryBase {
 public:
  using TMediaLibraryBase::TMediaLibraryBase;

  void ForEachItem(const TMediaLibraryItemVisitor& AVisit) override;
};
