#include "platform/xdg_autostart.hpp"

#include <system_error>

#include <fmt/format.h>

#include "config/product_info.hpp"
#include "util/file_io.hpp"

namespace tallyvane::platform {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// One argument of an Exec line: quoted when it holds a reserved character, with the quoting
// rule's escapes, then escaped once more as a string value; "%" doubled so it is no field code.
std::string exec_argument(std::string_view argument) {
  constexpr std::string_view k_reserved = " \t\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (argument.find_first_of(k_reserved) == std::string_view::npos) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

}  // namespace

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry_group = false;
  bool hidden = false;
  bool switched_off = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_entry_group || equals == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    const std::string_view value = trim_blanks(line.substr(equals + 1));
    if (key == "Hidden") hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") switched_off = value == "false";
  }
  return !hidden && !switched_off;
}

std::optional<std::string> autostart_entry_text(const std::filesystem::path& executable) {
  const std::string& path = executable.native();
  if (path.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      config::product::k_name, config::product::k_description, exec_argument(path));
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  if (!m_entry) return std::unexpected(std::string("the configuration folder is unknown"));
  auto text = util::read_file_capped(*m_entry, k_max_autostart_entry_bytes);
  if (!text) {
    if (text.error() == util::ReadFailure::not_found) return false;
    return std::unexpected(fmt::format("the autostart entry {} could not be read", m_entry->string()));
  }
  return autostart_entry_enabled(*text);
}

std::expected<void, std::string> XdgAutostart::enable() {
  if (!m_entry) return std::unexpected(std::string("the configuration folder is unknown"));
  if (!m_executable) return std::unexpected(std::string("the program's own path is unknown"));
  auto text = autostart_entry_text(*m_executable);
  if (!text) return std::unexpected(std::string("the program's path cannot be written into an autostart entry"));
  std::error_code error;
  std::filesystem::create_directories(m_entry->parent_path(), error);
  if (error) return std::unexpected(fmt::format("the autostart folder could not be created: {}", error.message()));
  auto written = util::write_file_atomically(*m_entry, util::temp_path_with_pid(*m_entry), *text, {.mode = 0644});
  if (!written) {
    return std::unexpected(fmt::format("the autostart entry could not be written: {}",
                                       std::generic_category().message(written.error().error_number)));
  }
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  if (!m_entry) return std::unexpected(std::string("the configuration folder is unknown"));
  std::error_code error;
  std::filesystem::remove(*m_entry, error);
  if (error) return std::unexpected(fmt::format("the autostart entry could not be removed: {}", error.message()));
  return {};
}

std::optional<std::filesystem::path> autostart_entry_path(const Environment& environment) {
  auto folder = config_folder(environment);
  if (!folder) return std::nullopt;
  return *folder / "autostart" / (std::string(config::product::k_identifier) + ".desktop");
}

std::unique_ptr<Autostart> make_xdg_autostart(const Environment& environment) {
  std::optional<std::filesystem::path> entry = autostart_entry_path(environment);
  std::error_code error;
  std::optional<std::filesystem::path> executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable->is_absolute()) executable.reset();
  return std::make_unique<XdgAutostart>(std::move(entry), std::move(executable));
}

}  // namespace tallyvane::platform
