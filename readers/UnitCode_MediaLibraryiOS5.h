#pragma once
// The media library schema of iOS 5.

#include "readers/UnitCode_MediaLibraryBase.h"

class TMediaLibraryiOS5 : public TMediaLibraryBase {
 public:
  using TMediaLibraryBase::TMediaLibraryBase;

  void ForEachItem(const TMediaLibraryItemVisitor& AVisit) override;
};
