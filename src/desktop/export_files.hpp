#pragma once
// The files the user exports (usage, preferences, diagnostics) and the preferences file they
// import. The page builds and reads the texts; this writes them where the user chooses without
// ever leaving a half-written file in place of an old one, and reads back a small, regular,
// UTF-8 file. The dialogs run on the main thread; the file work on the calling (pool) thread.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/native_texts.hpp"
#include "platform/shell.hpp"
#include "util/calendar.hpp"

namespace tallyvane::desktop {

inline constexpr std::size_t k_max_usage_export_bytes = 8'388'608;
inline constexpr std::size_t k_max_support_export_bytes = 65'536;
inline constexpr std::uint64_t k_max_preferences_bytes = 65'536;

// "Tallyvane-<kind>-<YYYY-MM-DD>.<extension>".
std::string default_export_name(std::string_view kind, std::string_view extension, util::CalendarDate date);

// ".Tallyvane-export-<pid>-<nanoseconds since the epoch>", created new in the chosen folder.
std::string export_temp_name(pid_t pid, std::int64_t unix_ns);

// Writes the content to `chosen` through the temporary name in its folder. The old file stays
// whole on every failure and no temporary file is left behind.
std::expected<void, std::string> write_export_file(const std::optional<std::filesystem::path>& chosen,
                                                   std::string_view content, std::string_view temp_name);

// The imported preferences text: a regular file (links followed) of at most 64 KiB of UTF-8.
std::expected<std::string, std::string> read_preferences_file(const std::optional<std::filesystem::path>& chosen);

// The `kind` of a support export: "preferences" or "diagnostics", as a string or as an object
// whose one key is that name with the value null. The error is the reader's reason.
std::expected<std::string_view, std::string> parse_support_export_kind(const nlohmann::json& value);

// What the commands reach.
struct ExportContext {
  platform::Shell& shell;
  std::atomic<std::uint8_t>& modal_dialog_open;  // set while a dialog is up
  std::function<const LocalizedTexts&()> texts;
  std::string window_label;  // the calling window: the dialog's parent, focused again afterwards
  std::function<std::int64_t()> unix_ms;
  util::UtcOffsetLookup utc_offset_at;
};

// True when written, false when the user cancelled the dialog.
std::expected<bool, std::string> save_usage_export(const ExportContext& context, std::string_view format,
                                                   std::string_view content);
// `kind`: "preferences" or "diagnostics" (the command's reader checked it).
std::expected<bool, std::string> save_support_export(const ExportContext& context, std::string_view kind,
                                                     std::string_view content);
// The file's text, or none when the user cancelled the dialog.
std::expected<std::optional<std::string>, std::string> open_preferences_import(const ExportContext& context);

}  // namespace tallyvane::desktop
