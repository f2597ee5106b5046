/*
 * Creates private folders under a canonical root and deletes them again, either through their
 * PrivateFolder or in a sweep for stale ones. A caller picks the root, makes a unique name and
 * passes both to create along with the prefix. Root and prefix are kept because remove checks the
 * folder against them before deleting anything.
 */
#include "util/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "util/path_compare.hpp"

namespace tallyvane::util {
namespace {

namespace fs = std::filesystem;

// realpath allocates the result with malloc, hence the free deleter; it fails with errno when the
// path does not exist.
std::expected<fs::path, int> canonical_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(errno);
  return fs::path(resolved.get());
}

// A relative path is refused, as its meaning would change with the working directory. stat follows
// links, so a link to a folder passes.
bool is_folder(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/') return false;
  struct stat status {};
  return ::stat(value->c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Separates names made in the same process at the same clock reading.
std::atomic<std::uint64_t> g_folder_counter = 0;

}  // namespace

std::string unique_folder_name(std::string_view prefix) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t counter = g_folder_counter.fetch_add(1);
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(nanoseconds < 0 ? 0 : nanoseconds) +
         "-" + std::to_string(counter);
}

std::expected<fs::path, int> private_folder_root(const std::optional<std::string>& runtime_dir,
                                                 const std::optional<std::string>& temp_dir) {
  // Once a candidate passes is_folder, a failure to resolve it is returned; the next candidate is
  // not tried.
  if (is_folder(runtime_dir)) return canonical_path(*runtime_dir);
  if (is_folder(temp_dir)) return canonical_path(*temp_dir);
  return canonical_path("/tmp");
}

std::expected<PrivateFolder, int> PrivateFolder::create(const fs::path& root, std::string_view prefix,
                                                        std::string_view name) {
  fs::path path = root / std::string(name);
  // mkdir fails with EEXIST on anything already there, even a link, so an existing folder is never
  // taken over.
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(errno);
  return PrivateFolder(std::move(path), root, std::string(prefix));
}

void PrivateFolder::remove() noexcept {
  if (m_path.empty()) return;
  // Emptied first, so a second call, or the destructor after an explicit call, does nothing.
  fs::path path = std::exchange(m_path, {});
  auto canonical = canonical_path(path);
  if (!canonical) return;
  // If the path now leads elsewhere through a link, its canonical parent differs from the root and
  // nothing is deleted.
  if (!same_path_components(canonical->parent_path(), m_root)) return;
  if (!starts_with(canonical->filename().string(), m_prefix)) return;
  std::error_code ignored;
  fs::remove_all(*canonical, ignored);
}

void remove_stale_private_folders(const fs::path& root, std::string_view prefix,
                                  const std::function<bool(std::string_view name)>& is_stale) {
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return;
  const uid_t user = ::getuid();
  constexpr int k_max_entries = 65536;  // a temporary folder can be huge; look at a bounded part
  int seen = 0;
  for (; entries != fs::directory_iterator() && seen < k_max_entries; entries.increment(error), ++seen) {
    if (error) return;
    const std::string name = entries->path().filename().string();
    if (!starts_with(name, prefix)) continue;
    struct stat status {};
    // lstat sees a link as a link, so S_ISDIR rejects it even when it points to a folder.
    if (::lstat(entries->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != user) continue;
    // Asked last, so the callback only sees names of the user's own real folders with the prefix.
    if (!is_stale(name)) continue;
    std::error_code ignored;
    fs::remove_all(entries->path(), ignored);
  }
}

}  // namespace tallyvane::util
