/*
 * Looks for a Codex executable that can be started directly, not through a script.
 * find_codex_executable first walks the search folders: those of PATH, then usual folders under
 * the home folder, then the bin folders of installed Node versions. In each it tries the command
 * itself, then the npm packages that belong to that folder. The global package roots of Volta, Bun
 * and pnpm come last. The first hit wins, so the order of these lists is the priority, and
 * is_native_executable decides on each candidate.
 */
#include "providers/codex_discovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::providers {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_entry_script = "codex.js";
constexpr std::string_view k_package = "@openai/codex";
constexpr std::size_t k_vendor_probe_limit = 24;
// A listing this long is not a version manager's; the rest of it is not looked at.
constexpr std::size_t k_listing_read_limit = 4096;

// "/usr/local/bin/" names the same folder as "/usr/local/bin", and its parent is "/usr/local".
fs::path without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return fs::path(text);
}

// An environment value that holds an absolute path.
std::optional<fs::path> absolute_variable(const platform::Environment& environment, std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return without_trailing_slashes(*value);
}

// The fallback also replaces a value that is empty or relative, not just an unset one.
fs::path variable_or(const platform::Environment& environment, std::string_view name, fs::path fallback) {
  auto value = absolute_variable(environment, name);
  return value ? *value : std::move(fallback);
}

// realpath allocates its result with malloc, hence the std::free deleter. It fails for a path that
// does not exist, which gives nothing.
std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool is_folder(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// False for "/" and for an empty path, so callers can take the parent without staying at the root.
bool has_parent(const fs::path& path) { return path.has_relative_path() && path.parent_path() != path; }

// "v20.11.1" becomes {20, 11, 1}. A part that is no number counts as 0, so a name like "system"
// gets {0} and sorts behind real versions.
std::vector<std::uint64_t> version_key(std::string_view name) {
  while (!name.empty() && name.front() == 'v') name.remove_prefix(1);
  std::vector<std::uint64_t> key;
  for (;;) {
    const std::size_t dot = name.find('.');
    key.push_back(util::parse_decimal_u64(name.substr(0, dot)).value_or(0));
    if (dot == std::string_view::npos) return key;
    name.remove_prefix(dot + 1);
  }
}

void append(std::vector<fs::path>& to, std::vector<fs::path> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// Newest first, comparing part by part as numbers: v20.11.0 comes before v20.9.0, which a text
// comparison would turn round. Names with equal keys keep their order.
void sort_by_version(std::vector<std::string>& names) {
  std::vector<std::pair<std::vector<std::uint64_t>, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& name : names) keyed.emplace_back(version_key(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  names.clear();
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
}

// Entries are not checked to be folders; a plain file merely yields a path at which later probes
// find nothing. A folder that can't be opened gives an empty list.
std::vector<fs::path> list_subdirectories(const fs::path& folder, std::string_view suffix) {
  std::vector<std::string> names;
  struct CloseListing {
    void operator()(DIR* listing) const { ::closedir(listing); }
  };
  std::unique_ptr<DIR, CloseListing> listing(::opendir(folder.c_str()));
  if (!listing) return {};
  while (names.size() < k_listing_read_limit) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  sort_by_version(names);
  // Cut only after sorting, so that the newest versions are the ones kept.
  if (names.size() > k_version_listing_limit) names.resize(k_version_listing_limit);
  std::vector<fs::path> paths;
  for (const auto& name : names) paths.push_back(suffix.empty() ? folder / name : folder / name / suffix);
  return paths;
}

// Empty and relative entries, which a shell would resolve against the current folder, are dropped:
// "/usr/bin::bin:/opt/x/" gives "/usr/bin" and "/opt/x".
std::vector<fs::path> path_variable_folders(const platform::Environment& environment) {
  std::vector<fs::path> folders;
  auto path = environment("PATH");
  if (!path) return folders;
  std::string_view rest = *path;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') folders.push_back(without_trailing_slashes(entry));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

// The folder named by a variable comes before the default one. Should both be the same, its
// versions are listed twice, which only repeats probes.
std::vector<fs::path> node_version_bin_folders(const platform::Environment& environment, const fs::path& home) {
  std::vector<fs::path> folders;
  std::vector<fs::path> nvm_roots;
  if (auto root = absolute_variable(environment, "NVM_DIR")) nvm_roots.push_back(*root);
  nvm_roots.push_back(home / ".nvm");
  for (const auto& root : nvm_roots) append(folders, list_subdirectories(root / "versions/node", "bin"));

  std::vector<fs::path> fnm_roots;
  if (auto root = absolute_variable(environment, "FNM_DIR")) fnm_roots.push_back(*root);
  if (auto local = platform::local_data_folder(environment)) fnm_roots.push_back(*local / "fnm");
  fnm_roots.push_back(home / ".fnm");
  for (const auto& root : fnm_roots) append(folders, list_subdirectories(root / "node-versions", "installation/bin"));
  return folders;
}

std::vector<fs::path> codex_search_folders(const platform::Environment& environment) {
  std::vector<fs::path> folders = path_variable_folders(environment);
  const auto home = platform::home_folder(environment);
  if (!home) return folders;
  for (const char* relative : {".local/bin", ".cargo/bin", ".npm-global/bin", ".bun/bin", "bin"})
    folders.push_back(*home / relative);
  append(folders, node_version_bin_folders(environment, *home));
  return folders;
}

// Each root is a node_modules folder to which the caller appends the package name. Without a home
// folder the list is empty, even if variables such as VOLTA_HOME are set.
std::vector<fs::path> codex_package_roots(const platform::Environment& environment) {
  const auto home = platform::home_folder(environment);
  if (!home) return {};
  const fs::path local = platform::local_data_folder(environment).value_or(*home / ".local/share");
  std::vector<fs::path> roots;
  const fs::path volta_package =
      variable_or(environment, "VOLTA_HOME", *home / ".volta") / "tools/image/packages" / k_package;
  roots.push_back(volta_package / "lib/node_modules");
  roots.push_back(volta_package / "node_modules");
  roots.push_back(variable_or(environment, "BUN_INSTALL", *home / ".bun") / "install/global/node_modules");
  append(roots, list_subdirectories(variable_or(environment, "PNPM_HOME", local / "pnpm") / "global", "node_modules"));
  return roots;
}

bool is_native_executable(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // Volta puts links to its own shim in place of the tools. The shim is a native program too, so
  // only the name of the link's target gives it away.
  if (auto target = real_path(path); target && target->filename().string().starts_with("volta-shim")) return false;
  if (::access(path.c_str(), X_OK) != 0) return false;
  // O_NONBLOCK keeps the open from hanging if the path has become a pipe since the stat above, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return false;
  char head[2];
  std::size_t have = 0;
  while (have < sizeof head) {
    const ssize_t count = ::read(file.get(), head + have, sizeof head - have);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    have += static_cast<std::size_t>(count);
  }
  // A script such as npm's launcher starts with "#!" and is refused, so the search goes on to the
  // binary it would start.
  return !(head[0] == '#' && head[1] == '!');
}

// Only the parent of `package` must exist, because the platform package may lie beside it: for
// ".../@openai/codex" that is another folder in ".../@openai".
std::optional<fs::path> find_vendor_codex_binary(std::span<const CodexPlatform> platforms, std::string_view executable,
                                                 const fs::path& package) {
  if (!has_parent(package) || !is_folder(package.parent_path())) return std::nullopt;
  std::vector<fs::path> bases{package};
  // If the package is a link into a store, its platform packages may lie beside the real folder,
  // not the link.
  if (auto canonical = real_path(package)) bases.push_back(*canonical);

  std::size_t probes = 0;
  for (const auto& base : bases) {
    for (const CodexPlatform& platform : platforms) {
      std::vector<fs::path> roots{base / "node_modules/@openai" / platform.package};
      if (has_parent(base)) roots.push_back(base.parent_path() / platform.package);
      roots.push_back(base);
      for (const auto& root : roots) {
        for (const char* folder : {"bin", "codex"}) {
          // Three roots with two folders each make 6 probes per platform and base, so a limit of
          // 24 is used up by two platforms on both bases.
          if (probes++ >= k_vendor_probe_limit) return std::nullopt;
          fs::path candidate = root / "vendor" / platform.triple / folder / executable;
          if (is_native_executable(candidate)) return candidate;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_codex_executable(const platform::Environment& environment) {
  for (const fs::path& folder : codex_search_folders(environment)) {
    if (!folder.is_absolute()) continue;
    const fs::path shim = folder / k_codex_executable;
    if (is_native_executable(shim)) return shim;

    std::vector<fs::path> packages;
    if (auto target = real_path(shim);
        target && target->filename() == k_entry_script && has_parent(target->parent_path())) {
      // From ".../@openai/codex/bin/codex.js" two steps up lead to the package folder
      // ".../@openai/codex".
      packages.push_back(target->parent_path().parent_path());
    }
    packages.push_back(folder / "node_modules" / k_package);
    // The layout of a global npm install: "/usr/local/bin" leads to
    // "/usr/local/lib/node_modules/@openai/codex".
    if (has_parent(folder)) packages.push_back(folder.parent_path() / "lib/node_modules" / k_package);
    for (const auto& package : packages) {
      if (auto found = find_vendor_codex_binary(k_codex_platforms, k_codex_executable, package)) return found;
    }
  }
  for (const fs::path& root : codex_package_roots(environment)) {
    if (auto found = find_vendor_codex_binary(k_codex_platforms, k_codex_executable, root / k_package)) return found;
  }
  return std::nullopt;
}

}  // namespace tallyvane::providers
