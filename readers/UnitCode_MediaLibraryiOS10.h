#pragma once
// The media library schema of iOS 10 and later.

#include "readers/UnitCode_MediaLibraryBase.h"

class TMediaLibraryiOS10 : public TMediaLibraryBase {
 public:
  using TMediaLibraryBase::TMediaLibraryBase;

  void ForEachItem(const TMediaLibraryItemVisitor& AVisit) override;
  // Container items have a table of their own, ordered by position.
  void LoadContainerItems(std::vector<int64_t>& AItems, int64_t APid) override;
};
