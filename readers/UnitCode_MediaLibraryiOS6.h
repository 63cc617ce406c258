#pragma once
// The media library schema of iOS 6.

#include "readers/UnitCode_MediaLibraryBase.h"

class TMediaLibraryiOS6 : public TMediaLibraryBase {
 public:
  using TMediaLibraryBase::TMediaLibraryBase;

  void ForEachItem(const TMediaLibraryItemVisitor& AVisit) override;
};
