#pragma once
// Running a vendor's own command-line tool to read its account usage: finding its executable,
// starting it the one way every tool child is started (arguments as a vector, no shell, output
// piped, errors discarded, a private throw-away working folder), and the one-shot runner for
// tools that answer one command with one JSON document, bounded in bytes and time. The child
// never outlives the call that started it.
#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.hpp"
#include "util/bounded_channel.hpp"
#include "util/private_folder.hpp"
#include "util/process.hpp"
#include "util/process_io.hpp"

namespace tallyvane::local {

// A tool's JSON answer, or the one sentence the user sees for the reading.
using CliAnswer = std::expected<nlohmann::json, std::string>;

inline constexpr std::string_view k_cli_not_started = "The provider usage reader could not start.";
inline constexpr std::string_view k_cli_no_stream = "The provider returned no usage stream.";
inline constexpr std::string_view k_cli_timed_out = "The provider usage command timed out.";
inline constexpr std::string_view k_cli_read_failed = "The provider usage stream could not be read.";
inline constexpr std::string_view k_cli_too_long = "The provider usage stream exceeds the read limit.";
inline constexpr std::string_view k_cli_not_finished = "The provider usage reader did not finish.";
inline constexpr std::string_view k_cli_not_clean = "The provider usage reader did not exit cleanly.";
inline constexpr std::string_view k_cli_failed =
    "The provider usage reader failed. Open its CLI and check your sign-in.";
inline constexpr std::string_view k_cli_unsupported = "The provider CLI returned an unsupported usage format.";

// The runner keeps at most this much output; it reads one byte more to see a longer one.
inline constexpr std::size_t k_cli_output_limit = 1'048'576;

// Fixed install folders searched after PATH: Homebrew's Linux prefix, then /usr/local/bin.
inline constexpr std::array<std::string_view, 2> k_cli_system_folders = {"/home/linuxbrew/.linuxbrew/bin",
                                                                         "/usr/local/bin"};

// Private working folders of tool children are named with this prefix.
inline constexpr std::string_view k_cli_work_folder_prefix = "tallyvane-cli-";

struct CliSettings {
  // PATH and HOME for the search, XDG_RUNTIME_DIR and TMPDIR for the working folder, and the
  // version managers' variables.
  platform::Environment environment = platform::process_environment();
  std::vector<std::filesystem::path> system_folders{k_cli_system_folders.begin(), k_cli_system_folders.end()};
  // The child's environment before a job's own variables; none: the program's own.
  std::optional<std::vector<std::string>> child_environment;
  std::chrono::milliseconds output_deadline{20'000};    // one-shot runner: the whole output
  std::chrono::milliseconds exit_wait{1'000};           // one-shot runner: exit after the output ended
  std::chrono::milliseconds exchange_deadline{15'000};  // line exchanges: one answer
};

// The folders searched, in order: the absolute entries of PATH, the system folders, the home
// folder joined with each of the tool's two profile folders, then the bin folders of the
// Node.js versions that nvm and fnm installed.
std::vector<std::filesystem::path> cli_search_folders(std::span<const std::string_view> profile_folders,
                                                      const CliSettings& settings);

// The first folder/name (folders in search order, names in the given order within a folder)
// that is a regular file, links followed, which the user may execute. Never fails.
std::optional<std::filesystem::path> find_cli_executable(std::span<const std::string_view> names,
                                                         std::span<const std::string_view> profile_folders,
                                                         const CliSettings& settings);

// A started tool with the private folder it works in. stop() ends the child with its process
// group and then removes the folder; the destructor does so on any path that did not.
class CliChild {
 public:
  CliChild(util::PrivateFolder folder, util::ChildProcess process)
      : m_folder(std::move(folder)), m_process(std::move(process)) {}
  CliChild(CliChild&&) noexcept = default;
  CliChild& operator=(CliChild&&) = delete;
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;
  ~CliChild() { stop(); }

  util::ChildProcess& process() { return *m_process; }
  void stop();

 private:
  std::optional<util::PrivateFolder> m_folder;  // declared first: removed after the child has gone
  std::optional<util::ChildProcess> m_process;
};

// Starts `command` with what every tool child shares: output piped, errors to the null device,
// a new private working folder, and the settings' child environment as the base of the
// command's own changes. The program must be the path the search found.
std::expected<CliChild, std::string_view> spawn_cli_child(util::ChildCommand command, const CliSettings& settings);

// What the output reader hands over, once per run: all bytes read, or a read failure.
struct CliReadFailure {};
using CliOutput = std::expected<std::string, CliReadFailure>;

// The output reader's body: the pipe to its end, at most one byte past the limit, then one
// message (nothing when the runner stopped it).
void read_cli_output(util::PipeSource& output, util::ChannelSender<CliOutput>& message);

// Exactly one JSON document, white space around it allowed.
CliAnswer parse_cli_usage_json(std::string_view output);

// Runs one command of the tool at `program` to its end, with the Ark CLI's variables set and
// standard input from the null device, and returns its parsed output or a sentence.
CliAnswer run_cli_usage_command(const std::filesystem::path& program, const std::array<std::string_view, 4>& arguments,
                                const CliSettings& settings);

}  // namespace tallyvane::local
