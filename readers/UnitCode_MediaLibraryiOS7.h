#pragma once
// The media library schema of iOS 7.0.

#include "readers/UnitCode_MediaLibraryBase.h"

class TMediaLibraryiOS7 : public TMediaLibraryBase {
 public:
  using TMediaLibraryBase::TMediaLibraryBase;

  void ForEachItem(const TMediaLibraryItemVisitor& AVisit) override;
};
