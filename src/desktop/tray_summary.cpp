/*
 * Reads tray readings from JSON, checks them and applies them to the tray. Parsing settles only
 * shape and type; the limits on percentages, texts and providers are checked when a summary is
 * applied, before the tray is touched. After that the main icon gets its tooltip and picture, and
 * the badge text derived from the status goes to the reading slot and the badge callback. Errors
 * travel back as text, and the first one ends the work.
 */
#include "desktop/tray_summary.hpp"

#include <array>

#include <fmt/format.h>

#include "desktop/tray_events.hpp"
#include "util/utf8.hpp"

namespace tallyvane::desktop {
namespace {

// The order is part of the format: read_field switches on these indices, the array form maps its
// elements to them by position, and parse_object_form names its required fields by them. Moving a
// name means changing all three.
constexpr std::array<std::string_view, 6> k_status_fields{"provider", "remaining", "value", "cached", "demo", "warning"};
constexpr std::string_view k_unknown_provider = "Unknown menu-bar provider";
constexpr std::string_view k_invalid_value = "Invalid menu-bar value";

std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", value.type_name(), expected);
}

// An integer 0..255; a fraction, a negative number or one above 255 is refused.
std::expected<std::uint8_t, std::string> read_u8(const nlohmann::json& value) {
  // Tested before the signed case because is_number_integer is also true for unsigned numbers, and
  // one above the int64 range would be misread there.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= 255) return static_cast<std::uint8_t>(number);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u8", number));
  }
  // Reached by signed numbers: -1 is refused with its value in the message. A fraction such as
  // 40.5 is neither kind and ends as a wrong type.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && number <= 255) return static_cast<std::uint8_t>(number);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u8", number));
  }
  return std::unexpected(wrong_type(value, "u8"));
}

// The outer layer tells failure from success, the inner one absent from present: null succeeds
// with no number, while 300 is an error.
std::expected<std::optional<std::uint8_t>, std::string> read_optional_u8(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  auto number = read_u8(value);
  if (!number) return std::unexpected(number.error());
  return *number;
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return std::unexpected(wrong_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(wrong_type(value, "a boolean"));
  return value.get<bool>();
}

// Reads field `index` of TrayStatus into `status`.
std::expected<void, std::string> read_field(TrayStatus& status, std::size_t index, const nlohmann::json& value) {
  // Puts the field's name before the reason, as in "field `remaining`: invalid value: integer
  // `300`, expected u8".
  auto fail = [&](std::string reason) {
    return std::unexpected(fmt::format("field `{}`: {}", k_status_fields[index], reason));
  };
  switch (index) {
    case 0:
      if (!value.is_string()) return fail(wrong_type(value, "a string"));
      status.provider = value.get<std::string>();
      return {};
    case 1: {
      auto remaining = read_optional_u8(value);
      if (!remaining) return fail(remaining.error());
      status.remaining = *remaining;
      return {};
    }
    case 2: {
      auto text = read_optional_text(value);
      if (!text) return fail(text.error());
      status.value = std::move(*text);
      return {};
    }
    // Takes indices 3 to 5, the three flags. Callers must keep the index below 6, since a larger
    // one would land in `warning`.
    default: {
      auto flag = read_bool(value);
      if (!flag) return fail(flag.error());
      (index == 3 ? status.cached : index == 4 ? status.demo : status.warning) = *flag;
      return {};
    }
  }
}

std::expected<TrayStatus, std::string> parse_object_form(const nlohmann::json& value) {
  TrayStatus status;
  std::array<bool, k_status_fields.size()> seen{};
  for (const auto& [key, member] : value.items()) {
    std::size_t index = 0;
    while (index < k_status_fields.size() && k_status_fields[index] != key) ++index;
    // The search ran off the end, so the key matches no field. Refusing it here also keeps
    // read_field's index in range.
    if (index == k_status_fields.size()) {
      return std::unexpected(fmt::format("unknown field `{}` of struct TrayStatus", key));
    }
    if (auto read = read_field(status, index, member); !read) return std::unexpected(read.error());
    seen[index] = true;
  }
  // `remaining` and `value` may be absent; `warning` too (false).
  for (std::size_t index : {0u, 3u, 4u}) {
    // Only absence is caught here; a required field given as null has already failed in
    // read_field, as null is neither a string nor a boolean.
    if (!seen[index]) return std::unexpected(fmt::format("missing field `{}` of struct TrayStatus", k_status_fields[index]));
  }
  return status;
}

std::expected<TrayStatus, std::string> parse_array_form(const nlohmann::json& value) {
  // The sixth element is `warning`, which stays false when only five are given. The upper bound
  // keeps the index valid for read_field.
  if (value.size() < 5 || value.size() > 6) {
    return std::unexpected(fmt::format("invalid length {}, expected struct TrayStatus with 5 or 6 elements", value.size()));
  }
  TrayStatus status;
  for (std::size_t index = 0; index < value.size(); ++index) {
    if (auto read = read_field(status, index, value[index]); !read) return std::unexpected(read.error());
  }
  return status;
}

// Counts code points, not bytes: "é" is two bytes and counts once. The loop relies on
// next_code_point to move the position forward.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size();) {
    util::next_code_point(text, position);
    ++count;
  }
  return count;
}

// The C0 controls, DEL and the C1 controls, so line breaks and tabs are refused as well.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Malformed UTF-8, a control character, an empty text or more than 48 code points makes it false.
bool is_valid_value_text(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size();) {
    auto c = util::next_code_point(text, position);
    if (!c || is_control(*c)) return false;
    ++count;
  }
  return count >= 1 && count <= k_max_value_chars;
}

// These ids skip the catalogue lookup in tray_status_text; any other id must be found there and be
// ready.
bool is_core_provider_id(std::string_view id) { return id == "codex" || id == "claude" || id == "cursor"; }

}  // namespace

std::expected<TrayStatus, std::string> parse_tray_status(const nlohmann::json& value) {
  if (value.is_object()) return parse_object_form(value);
  if (value.is_array()) return parse_array_form(value);
  return std::unexpected(wrong_type(value, "struct TrayStatus"));
}

// An empty array gives an empty vector, not none. The length is not checked here:
// apply_tray_summary uses the bytes only when they fill a 32 x 32 RGBA picture.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> parse_windows_icon_arg(
    const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_array()) return std::unexpected(wrong_type(*value, "a sequence"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value->size());
  for (const auto& element : *value) {
    auto byte = read_u8(element);
    if (!byte) return std::unexpected(byte.error());
    bytes.push_back(*byte);
  }
  return bytes;
}

// A returned text means refusal. The views point at constants, so they stay valid after the call.
std::optional<std::string_view> tray_status_text(const TrayStatus& status, const ProviderFinder& find_provider) {
  if (!is_core_provider_id(status.provider)) {
    if (!find_provider) return k_unknown_provider;
    auto entry = find_provider(status.provider);
    if (!entry || !entry->get().is_ready()) return k_unknown_provider;
  }
  if (!status.value) {
    // Exactly one of `remaining` and `value` must be set. The parser lets 101 to 255 through as
    // bytes, so the percentage is bounded here.
    if (!status.remaining || *status.remaining > k_max_remaining) return k_invalid_value;
    return std::nullopt;
  }
  if (status.remaining || !is_valid_value_text(*status.value)) return k_invalid_value;
  return std::nullopt;
}

// The cut is decided only once the text passes 127 units, so one of exactly 127 stays whole.
// `keep` trails behind to leave one unit for the ellipsis.
std::string tray_tooltip_text(std::string_view summary) {
  std::string tooltip = std::string(k_tooltip_prefix) + std::string(summary);
  std::size_t units = 0;
  std::size_t keep = 0;  // bytes of whole characters within 126 units
  for (std::size_t position = 0; position < tooltip.size();) {
    auto c = util::next_code_point(tooltip, position);
    // A character above U+FFFF takes a surrogate pair in UTF-16. If one spans units 126 and 127
    // and more text follows, `keep` stays at 125 and the pair is dropped whole.
    units += c && *c > 0xFFFF ? 2 : 1;
    if (units <= k_max_tooltip_units - 1) keep = position;
    if (units > k_max_tooltip_units) {
      tooltip.resize(keep);
      tooltip += "…";
      return tooltip;
    }
  }
  return tooltip;
}

std::optional<std::string> badge_text_for(const std::optional<TrayStatus>& status) {
  if (!status || !status->remaining || *status->remaining > k_max_remaining || status->demo) return std::nullopt;
  // A reading shown as a value text gets no badge; such a status never carries a percentage.
  if (status->value) return std::nullopt;
  std::string text = std::to_string(*status->remaining) + "%";
  // Cached wins over the warning: 12 with both flags gives "~12%" without the sign.
  if (status->cached) return "~" + text;
  // badge_colour recognises this exact ending, a space and the sign, and paints the text amber;
  // change both together.
  if (status->warning) text += " ⚠";
  return text;
}

// The checks come first, so a refused summary leaves the tray as it was. `items` and `more` are
// checked but not drawn here.
std::expected<void, std::string> apply_tray_summary(const TrayTarget& target, const TraySummary& summary) {
  if (scalar_count(summary.summary) > k_max_summary_chars) return std::unexpected(std::string("Tray summary is too long"));
  const std::string tooltip = tray_tooltip_text(summary.summary);
  if (summary.status) {
    if (auto error = tray_status_text(*summary.status, target.find_provider)) return std::unexpected(std::string(*error));
  }
  const std::size_t items = summary.items ? summary.items->size() : 0;
  const std::uint8_t more = summary.more.value_or(0);
  // `more` needs listed items: 3 more with no items is refused, and absent items count as none.
  if (items > k_max_tray_items || more > k_max_more || (items == 0 && more > 0)) {
    return std::unexpected(std::string("Invalid menu-bar providers"));
  }
  if (summary.items) {
    for (const auto& item : *summary.items) {
      if (auto error = tray_status_text(item, target.find_provider)) return std::unexpected(std::string(*error));
    }
  }

  platform::TrayIcon* icon = target.tray.find_icon(k_tray_icon_id);
  if (icon == nullptr) return std::unexpected(std::string("Tray is unavailable"));
  if (!icon->set_tooltip(tooltip)) return std::unexpected(std::string("The tray tooltip could not be updated"));

  std::vector<platform::RgbaImage> images;
  // A picture of the wrong length, or one without a status, is not an error; the application icon
  // takes its place.
  if (summary.status && summary.windows_icon && summary.windows_icon->size() == k_windows_icon_bytes) {
    images.push_back({32, 32, *summary.windows_icon});
  } else {
    if (target.default_icon) images = target.default_icon();
    if (images.empty()) return std::unexpected(std::string("Application icon is missing"));
  }
  if (!icon->set_images(images)) return std::unexpected(std::string("The menu-bar icon could not be updated"));

  // The reading slot answers like the main icon, its tooltip too; it leaves the tray without a
  // badge text. Whether it shows one is the badge's to decide: it knows what the host draws.
  const std::optional<std::string> badge_text = badge_text_for(summary.status);
  // The slot is missing when reserve_reading_slot failed; the summary still applies without it.
  if (platform::TrayIcon* slot = target.tray.find_icon(k_reading_slot_id)) {
    slot->set_tooltip(tooltip);
    if (!badge_text) slot->set_visible(false);
  }
  // None is passed on too, since that is what clears an earlier reading.
  if (target.update_badge_text) target.update_badge_text(badge_text);
  return {};
}

}  // namespace tallyvane::desktop
