#pragma once
// Fixtures of the Codex tests: fake native executables and launch scripts laid out as the npm
// package lays them out, and where the pinned official tool (installed by scripts/setup.sh) and
// the compiled fake app-server are.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/codex_discovery.hpp"
#include "providers/fixtures.hpp"
#include "support/process_checks.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::testing {

namespace fs = std::filesystem;

// A file the native test accepts: not "#!", at least two bytes, executable.
inline fs::path write_native(const fs::path& path) {
  write_file(path,
             "\x7f"
             "ELF fake executable");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}

inline fs::path write_script(const fs::path& path) {
  write_file(path, "#!/usr/bin/env node\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The platform executable of `platform` under `root` (a package folder or a platform package).
inline fs::path vendor_executable(const fs::path& root, const providers::CodexPlatform& platform,
                                  std::string_view folder = "bin") {
  return root / "vendor" / platform.triple / folder / providers::k_codex_executable;
}

// The package "@openai/codex" in `node_modules` with its entry script, and the x64 platform
// package beside it (as npm installs into a prefix) or inside it (as a global install nests it).
enum class PlatformPackage { sibling, nested };

inline fs::path write_codex_package(const fs::path& node_modules, PlatformPackage placement) {
  const fs::path package = node_modules / "@openai/codex";
  write_file(package / "package.json", R"({"name":"@openai/codex","bin":{"codex":"bin/codex.js"}})");
  write_script(package / "bin/codex.js");
  const fs::path platform_package = placement == PlatformPackage::sibling
                                        ? node_modules / "@openai/codex-linux-x64"
                                        : package / "node_modules/@openai/codex-linux-x64";
  return write_native(vendor_executable(platform_package, providers::k_codex_platforms[0]));
}

// A prefix's bin folder whose "codex" is npm's link to the package's entry script.
inline void link_npm_shim(const fs::path& bin, const fs::path& node_modules) {
  fs::create_directories(bin);
  fs::create_symlink(fs::relative(node_modules / "@openai/codex/bin/codex.js", bin), bin / "codex");
}

// The prefix scripts/setup.sh installs the pinned official tool into; none when it is missing.
inline std::optional<fs::path> official_codex_prefix() {
  const fs::path prefix = fs::path(TALLYVANE_SOURCE_DIR) / "build/tools/codex-cli";
  if (!fs::exists(prefix / ".tallyvane-lock-stamp") || !fs::exists(prefix / "node_modules/@openai/codex")) return {};
  return prefix;
}

inline constexpr std::string_view k_official_codex_missing =
    "The official Codex CLI is not installed under build/tools/codex-cli (scripts/setup.sh installs it with npm; "
    "it could not be installed here).";

// The compiled fake app-server, put in a folder of its own as "codex" with its scenario; the
// folder also receives what it records (see tests/helpers/fake_app_server.cpp).
class FakeAppServer {
 public:
  explicit FakeAppServer(std::string_view scenario) {
    fs::create_symlink(fs::path(TALLYVANE_HELPER_DIR) / "fake_app_server", m_folder / "codex");
    write_file(m_folder / "scenario", scenario);
  }

  const fs::path& folder() const { return m_folder.path(); }
  fs::path program() const { return m_folder / "codex"; }

  // The lines it received, as written.
  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    std::ifstream in(m_folder / "received.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // How it was started: argv, cwd, env (selected variables), home_mode, fds, own_group, sigpipe_default.
  nlohmann::json start() const { return nlohmann::json::parse(file_bytes(m_folder / "start.json"), nullptr, false); }
  std::optional<pid_t> grandchild() const { return read_pid_file(m_folder / "grandchild.pid"); }

 private:
  TempDir m_folder;
};

}  // namespace tallyvane::testing
