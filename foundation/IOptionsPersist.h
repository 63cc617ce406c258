#pragma once
// Loads and saves the options.

#include "foundation/Options.h"

inline constexpr char IID_IOptionsPersist[] = "{4D1E54CC-C03E-4F38-A818-C2C3D8E3860B}";

class IOptionsPersist {
 public:
  virtual ~IOptionsPersist() = default;
  // Fills the caller's object with what is stored; what is not stored stays as it was.
  virtual void Load(TOptions& AOptions) = 0;
  virtual void Save(const TOptions& AOptions) = 0;
};
