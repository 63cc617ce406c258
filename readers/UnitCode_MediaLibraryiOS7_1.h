#pragma once
// The media library schema of iOS 7.1 to 7.x.

#include "readers/UnitCode_MediaLibraryBase.h"

class TMediaLibraryiOS7_1 : public TMediaLibraryBase {
 public:
  using TMediaLibraryBase::TMediaLibraryBase;

  void ForEachItem(const TMediaLibraryItemVisitor& AVisit) override;
};
