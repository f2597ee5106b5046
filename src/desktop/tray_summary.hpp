#pragma once
// What the tray shows, as the page hands it over: the tooltip, the icon (the shown provider's logo
// or the application icon) and the reading beside the icon. Every reading is checked against
// fixed limits before anything is applied; the next summary replaces all of it. Main thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "additional/catalog.hpp"
#include "platform/tray.hpp"

namespace tallyvane::desktop {

inline constexpr std::string_view k_tooltip_prefix = "Tallyvane · ";
// The page fits every summary to these limits (web/src/tray/limits.ts); its tests read them here.
inline constexpr std::size_t k_max_summary_chars = 160;
inline constexpr std::size_t k_max_tooltip_units = 127;  // UTF-16 code units
inline constexpr std::size_t k_max_tray_items = 5;
inline constexpr std::uint8_t k_max_more = 99;
inline constexpr std::uint8_t k_max_remaining = 100;
inline constexpr std::size_t k_max_value_chars = 48;
inline constexpr std::size_t k_windows_icon_bytes = 32 * 32 * 4;

// One reading for the tray.
struct TrayStatus {
  std::string provider;
  std::optional<std::uint8_t> remaining;  // percent left, 0..100 once checked
  std::optional<std::string> value;       // a short text shown instead of a percentage
  bool cached = false;
  bool demo = false;
  bool warning = false;
  bool operator==(const TrayStatus&) const = default;
};

// One TrayStatus in object form (exactly the six keys, `warning` optional) or array form
// (five or six elements by position). The error is the reader's reason.
std::expected<TrayStatus, std::string> parse_tray_status(const nlohmann::json& value);

// The `windowsIcon` argument: absent or null gives none, an array of integers 0..255 the bytes.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> parse_windows_icon_arg(
    const nlohmann::json* value);

// Finds an additional provider's catalogue entry.
using ProviderFinder = std::function<additional::ProviderLookup(std::string_view id)>;

// None when the reading may be shown, else "Unknown menu-bar provider" or "Invalid menu-bar value".
std::optional<std::string_view> tray_status_text(const TrayStatus& status, const ProviderFinder& find_provider);

// "Tallyvane · " and the summary, cut to 126 UTF-16 units of whole characters and an ellipsis
// when it would be longer than 127.
std::string tray_tooltip_text(std::string_view summary);

// The reading beside the icon: "40%", "~40%" for a cached reading, "40% ⚠" when the allowance is
// low. None for no status, a demo, a value text or no percentage.
std::optional<std::string> badge_text_for(const std::optional<TrayStatus>& status);

struct TraySummary {
  std::string summary;
  std::optional<TrayStatus> status;
  std::optional<std::vector<TrayStatus>> items;
  std::optional<std::uint8_t> more;
  std::optional<std::vector<std::uint8_t>> windows_icon;
};

// What a summary is applied to.
struct TrayTarget {
  platform::Tray& tray;
  std::function<std::vector<platform::RgbaImage>()> default_icon;  // empty when the application has none
  ProviderFinder find_provider;
  std::function<void(std::optional<std::string>)> update_badge_text;
};

// Checks the summary, then sets the main icon's tooltip and image and hands the badge text on.
// The first failing step ends it with its sentence; what earlier steps applied stays applied.
std::expected<void, std::string> apply_tray_summary(const TrayTarget& target, const TraySummary& summary);

}  // namespace tallyvane::desktop
