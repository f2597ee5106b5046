#pragma once
// The application's own icon, drawn in data/icons/tallyvane.svg and embedded as a PNG set.
#include <span>
#include <string_view>

namespace tallyvane::app {

struct IconImage {
  int size;  // width and height in pixels
  std::span<const unsigned char> png;
};

// Smallest first (generated source).
std::span<const IconImage> embedded_app_icon();

inline constexpr std::string_view k_missing_app_icon = "Application icon is missing";

}  // namespace tallyvane::app
