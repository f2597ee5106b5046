#pragma once
// The texts the back end shows itself (tray menu, dialogs, notifications) in the seven languages
// the page can choose. Fixed at build time; the record in use is picked by the process-wide
// language index each time a text is needed, so nothing caches a record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tallyvane::desktop {

struct LocalizedTexts {
  std::string_view cached_suffix;
  std::string_view demo_label;
  std::string_view tray_open;
  std::string_view tray_check_updates;
  std::string_view tray_quit;
  std::string_view update_title;
  std::string_view update_body;  // {new}, {current}
  std::string_view install_button;
  std::string_view later_button;
  std::string_view install_failed_title;
  std::string_view install_failed_body;  // {error}
  std::string_view up_to_date_title;
  std::string_view up_to_date_body;  // {version}
  std::string_view check_failed_title;
  std::string_view check_failed_body;  // {error}
  std::string_view export_usage_title;
  std::string_view export_preferences_title;
  std::string_view export_diagnostics_title;
  std::string_view export_filter_name;
  std::string_view import_preferences_title;
  std::string_view import_filter_name;
  std::string_view toast_title;
  std::string_view notice_line;  // {name}, {label}, {message}
  std::string_view reason_low;
  std::string_view reason_threshold;
  std::string_view reason_pace_close;
  std::string_view reason_pace_risk;
  std::string_view reason_reset;
};

inline constexpr std::size_t k_language_count = 7;

// The index of a language code: "en" 0, "fr" 1, "ar" 2, "es" 3, "ja" 4, "pt-BR" 5, "de" 6; exact
// and case-sensitive, anything else none.
std::optional<std::uint8_t> language_index_of(std::string_view code);

// The record of a language index; an index out of range gives English.
const LocalizedTexts& localized_texts(std::uint8_t index);

using Placeholder = std::pair<std::string_view, std::string_view>;  // key (without braces), value

// Replaces every "{key}" of the text by its value, one pair after the other in the order given,
// scanning left to right without overlap. Later pairs see what earlier ones put in; keys without a
// pair, lone braces and blanks inside braces stay as written.
std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values);

}  // namespace tallyvane::desktop
