/*
 * Turns start at login on once and records that in a marker file, so that a user who switches it
 * off later is not overruled at the next start. The marker is written last, after the system has
 * confirmed the setting; a failure before that leaves none, and the next start tries again. An
 * empty result means nothing to report.
 */
#include "app/start_at_login.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "util/file_io.hpp"

namespace tallyvane::app {
namespace {

enum class Marker { present, absent, unreadable };

// Follows links and accepts folders: anything at the path counts, and so does a path that exists
// but may not be examined.
Marker find_marker(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return Marker::present;
  // A link whose target is missing also gives ENOENT and so counts as absent.
  if (errno == ENOENT) return Marker::absent;
  if (errno == EACCES) return Marker::present;
  return Marker::unreadable;
}

}  // namespace

std::optional<std::string_view> apply_start_at_login_default(const std::optional<std::filesystem::path>& login_folder,
                                                              platform::Autostart& autostart) {
  if (!login_folder) return "The login settings folder is unavailable.";
  std::error_code error;
  std::filesystem::create_directories(*login_folder, error);
  if (error) return "The login settings folder could not be created.";

  const std::filesystem::path marker = *login_folder / k_startup_marker_name;
  switch (find_marker(marker)) {
    // Returns before the login setting is even read.
    case Marker::present: return std::nullopt;
    case Marker::unreadable: return "The saved login default could not be read.";
    case Marker::absent: break;
  }

  auto enabled = autostart.is_enabled();
  if (!enabled) return "The system login setting could not be read.";
  if (!*enabled && !autostart.enable()) return "Start at login could not be enabled. Check Settings.";
  // Asked again even after enable succeeded, so the marker rests on what the system reports.
  auto confirmed = autostart.is_enabled();
  if (!confirmed) return "The system login setting could not be verified.";
  if (!*confirmed) return "The system did not confirm Start at login. Check Settings.";

  if (!util::write_file_atomically(marker, util::temp_path_with_pid(marker), k_startup_marker_text, {.mode = 0644})) {
    return "The login default could not be saved.";
  }
  return std::nullopt;
}

}  // namespace tallyvane::app
