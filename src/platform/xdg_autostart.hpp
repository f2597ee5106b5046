#pragma once
// Start at login through an XDG autostart entry, which every freedesktop session (GNOME, KDE,
// Xfce, ...) reads at login: "<config>/autostart/<app id>.desktop". Start at login counts as
// enabled while that entry exists and is neither hidden ("Hidden=true") nor switched off
// ("X-GNOME-Autostart-enabled=false").
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"
#include "platform/known_folders.hpp"

namespace tallyvane::platform {

inline constexpr std::uint64_t k_max_autostart_entry_bytes = 65'536;

class XdgAutostart final : public Autostart {
 public:
  // `entry` none: the configuration folder is unknown. `executable`: the absolute path the
  // entry starts, none when it is unknown.
  XdgAutostart(std::optional<std::filesystem::path> entry, std::optional<std::filesystem::path> executable)
      : m_entry(std::move(entry)), m_executable(std::move(executable)) {}

  std::expected<bool, std::string> is_enabled() override;
  // Writes the whole entry anew (through a temporary sibling), switching it on.
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

 private:
  std::optional<std::filesystem::path> m_entry;
  std::optional<std::filesystem::path> m_executable;
};

// "<config>/autostart/<app id>.desktop"; none when the configuration folder is unknown.
std::optional<std::filesystem::path> autostart_entry_path(const Environment& environment);

// The entry of this program in the environment's configuration folder, starting the running
// executable.
std::unique_ptr<Autostart> make_xdg_autostart(const Environment& environment);

// Whether an entry's text leaves start at login on (see above; only the [Desktop Entry] group
// counts, the last of a repeated key wins).
bool autostart_entry_enabled(std::string_view text);

// The entry's text: a Type=Application launcher of `executable` without arguments.
// None when the path holds a line break, which an entry cannot carry.
std::optional<std::string> autostart_entry_text(const std::filesystem::path& executable);

}  // namespace tallyvane::platform
