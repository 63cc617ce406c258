#pragma once
// A content view that the main window's search box filters.

#include <string>

inline constexpr char IID_ILySearchableView[] = "{D4868D2F-7C6D-4147-801D-B885C2D9E064}";

class ILySearchableView {
 public:
  virtual ~ILySearchableView() = default;
  virtual void ApplyFilter(const std::string& AText) = 0;
  virtual std::string GetFilter() = 0;
};
