#pragma once
// The media library schema of iOS 8.0 to 8.3.

#include "readers/UnitCode_MediaLibraryBase.h"

class TMediaLibraryiOS8 : public TMediaLibraryBase {
 public:
  using TMediaLibraryBase::TMediaLibraryBase;

  void ForEachItem(const TMediaLibraryItemVisitor& AVisit) override;
};
