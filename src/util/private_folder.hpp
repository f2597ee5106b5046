#pragma once
// Throw-away folders that only the user can enter (mode 0700), for files a child process may
// write that must not outlive one job. They go under $XDG_RUNTIME_DIR (a per-user tmpfs) when it
// is usable, else the temporary folder, and are removed by their owner on every path.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::util {

// The canonical folder to create private folders in: `runtime_dir` ($XDG_RUNTIME_DIR) when it is
// an absolute path to an existing folder, else `temp_dir` ($TMPDIR) under the same rule, else
// /tmp. The error is the errno of resolving the chosen one.
std::expected<std::filesystem::path, int> private_folder_root(const std::optional<std::string>& runtime_dir,
                                                              const std::optional<std::string>& temp_dir);

// A name that no other folder of this program takes: `prefix` followed by the process id, the
// wall-clock time in nanoseconds and a counter of the process, joined by "-".
std::string unique_folder_name(std::string_view prefix);

class PrivateFolder {
 public:
  // Creates `root`/`name` as a new folder with mode 0700 (it must not exist yet). `root` is
  // canonical; removal later checks that the folder still lies directly in it and that its name
  // starts with `prefix`.
  static std::expected<PrivateFolder, int> create(const std::filesystem::path& root, std::string_view prefix,
                                                  std::string_view name);

  PrivateFolder(PrivateFolder&& other) noexcept
      : m_path(std::move(other.m_path)), m_root(std::move(other.m_root)), m_prefix(std::move(other.m_prefix)) {
    other.m_path.clear();
  }
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() { remove(); }

  const std::filesystem::path& path() const { return m_path; }

  // Removes the folder with everything in it, unless its canonical form no longer lies directly
  // in the root or no longer carries the prefix (it was replaced by a link, say). Never reports.
  void remove() noexcept;

 private:
  PrivateFolder(std::filesystem::path path, std::filesystem::path root, std::string prefix)
      : m_path(std::move(path)), m_root(std::move(root)), m_prefix(std::move(prefix)) {}

  std::filesystem::path m_path;
  std::filesystem::path m_root;
  std::string m_prefix;
};

// Removes every folder directly in `root` whose name starts with `prefix`, that is a real folder
// (not a link) owned by the user, and for whose name `is_stale` says yes. Never reports.
void remove_stale_private_folders(const std::filesystem::path& root, std::string_view prefix,
                                  const std::function<bool(std::string_view name)>& is_stale);

}  // namespace tallyvane::util
