/*
 * Asks the Codex tool for usage limits by running it as a child process and talking to it over
 * pipes. Both lookups find the executable, build a command and hand it to run_app_server, which
 * returns only after the child was stopped. The token lookup also makes a private home and removes
 * it afterwards. The process id and time in a home's name let a later start tell leftovers from
 * homes still in use.
 */
#include "providers/codex_app_server.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "providers/codex_discovery.hpp"
#include "providers/codex_exchange.hpp"
#include "util/private_folder.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tallyvane::providers {
namespace {

namespace fs = std::filesystem;

// The start time of a process rests on a boot time in whole seconds, so it is only roughly right.
// With this margin, a start 4 seconds after the folder was made keeps it and 6 seconds makes it
// stale.
constexpr std::chrono::seconds k_reused_id_margin{5};

std::unexpected<CodexLookupFailure> failure(std::string_view message) {
  return std::unexpected(message_error(message));
}

util::ChildCommand app_server_command(const fs::path& program, const fs::path& codex_home,
                                      const CodexLookupSettings& settings) {
  util::ChildCommand command;
  command.program = program;
  command.arguments = {"app-server", "--listen", "stdio://"};
  command.environment = settings.child_environment;
  command.set_variables = {{"CODEX_HOME", codex_home.string()}};
  command.input = util::ChildStream::pipe;
  command.output = util::ChildStream::pipe;
  command.error = util::ChildStream::null_device;
  return command;
}

// Starts the child, runs the exchange on its pipes and stops it, on every path.
CodexLookupOutcome run_app_server(const util::ChildCommand& command, std::chrono::milliseconds deadline,
                                  const std::optional<credentials::AccountToken>& token) {
  auto child = util::start_child_process(command);
  if (!child) return failure(k_app_server_not_started);
  // The lambda gives its early returns one common exit, so the child is stopped after each of
  // them. The pipe ends are its locals and are no longer held here by then.
  CodexLookupOutcome outcome = [&]() -> CodexLookupOutcome {
    if (!child->has_input()) return failure(k_input_unavailable);
    if (!child->has_output()) return failure(k_output_unavailable);
    util::UniqueFd input = child->take_input();
    util::UniqueFd output = child->take_output();
    return run_app_server_exchange(std::move(input), std::move(output), deadline, token);
  }();
  util::stop_child_process(std::move(*child));
  return outcome;
}

std::expected<fs::path, int> token_home_root(const platform::Environment& environment) {
  return util::private_folder_root(environment("XDG_RUNTIME_DIR"), environment("TMPDIR"));
}

// When the process of that id started, in nanoseconds since the Unix epoch; none when unknown.
std::optional<std::int64_t> process_start_ns(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  // The process name stands in parentheses and may itself hold spaces or ')', so only the last ')'
  // ends it: "12 (a) b) S 1" leaves " S 1".
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  // After the name: state is field 3, the start time (clock ticks after boot) field 22.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  const auto ticks = util::parse_decimal_u64(field);

  std::ifstream system_stat("/proc/stat");
  std::optional<std::uint64_t> boot_seconds;
  for (int lines = 0; lines < 4096 && std::getline(system_stat, line); ++lines) {
    if (line.starts_with("btime ")) boot_seconds = util::parse_decimal_u64(line.substr(6));
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot_seconds || ticks_per_second <= 0) return std::nullopt;
  // Whole seconds and leftover ticks are converted apart, because all ticks times 1'000'000'000
  // would leave the 64-bit range after about 9.2 billion ticks. At 100 ticks per second, 12345
  // ticks give 123 seconds and 450'000'000 nanoseconds.
  const auto seconds = static_cast<std::int64_t>(*boot_seconds) +
                       static_cast<std::int64_t>(*ticks / static_cast<std::uint64_t>(ticks_per_second));
  const auto rest = static_cast<std::int64_t>(*ticks % static_cast<std::uint64_t>(ticks_per_second));
  return seconds * 1'000'000'000 + rest * 1'000'000'000 / ticks_per_second;
}

}  // namespace

CodexLookupOutcome lookup_codex_cli_limits(const fs::path& folder, const CodexLookupSettings& settings) {
  const auto program = find_codex_executable(settings.environment);
  if (!program) return failure(k_cli_missing_for_sign_in);
  return run_app_server(app_server_command(*program, folder, settings), settings.sign_in_deadline, std::nullopt);
}

CodexLookupOutcome lookup_codex_token_limits(const credentials::AccountToken& token,
                                             const CodexLookupSettings& settings) {
  const auto program = find_codex_executable(settings.environment);
  if (!program) return failure(k_cli_missing_for_token);
  const auto root = token_home_root(settings.environment);
  if (!root) return failure(k_token_session_failed);
  auto home = util::PrivateFolder::create(*root, k_token_home_prefix, util::unique_folder_name(k_token_home_prefix));
  if (!home) return failure(k_token_session_failed);

  util::ChildCommand command = app_server_command(*program, home->path(), settings);
  // The token goes to the app-server's file store in the private home, not the user's keyring.
  command.arguments.insert(command.arguments.end(), {"-c", "cli_auth_credentials_store=\"file\""});
  command.working_folder = home->path();
  // Inherited keys or a base URL could otherwise steer the child away from the account of the
  // supplied token.
  command.removed_variables = {"OPENAI_API_KEY", "OPENAI_BASE_URL", "CODEX_API_KEY"};
  CodexLookupOutcome outcome = run_app_server(command, settings.token_deadline, token);
  // The home goes only after run_app_server has stopped the child, which could otherwise still be
  // writing into it.
  home->remove();
  return outcome;
}

// Reads three decimal numbers after the prefix, split by dashes: process id, creation time in
// nanoseconds, and a third that must parse but is not used.
// "tallyvane-token-4711-1700000000000000000-3" has that form. Whatever can't be decided counts as
// not stale, so the folder stays.
bool is_stale_token_home(std::string_view name) {
  if (!name.starts_with(k_token_home_prefix)) return false;
  std::string_view rest = name.substr(k_token_home_prefix.size());
  std::optional<std::uint64_t> parts[3];
  for (auto& part : parts) {
    const std::size_t dash = rest.find('-');
    part = util::parse_decimal_u64(rest.substr(0, dash));
    if (!part) return false;  // not a name of ours
    rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
  }
  const std::uint64_t pid = *parts[0];
  // Id 0 would make kill address the caller's own process group, and a larger value would not
  // survive the cast to pid_t.
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 delivers nothing and only tests for the process. Another error, such as EPERM for a
  // process of another user, means it exists, so the start time has to decide.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  // The id runs: the folder is still in use unless that process started after the folder was made.
  const auto started = process_start_ns(static_cast<pid_t>(pid));
  const std::uint64_t made = *parts[1];
  const auto margin = static_cast<std::uint64_t>(std::chrono::nanoseconds(k_reused_id_margin).count());
  // The bound on `made` keeps `made + margin` within the signed range that the comparison below
  // casts to.
  if (!started || made == 0 || made > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - margin)
    return false;
  return *started > static_cast<std::int64_t>(made + margin);
}

void remove_stale_token_session_dirs(const platform::Environment& environment) {
  // Every folder a private home may have gone to, whichever was in use at the time.
  std::set<fs::path> roots;
  // The variables may have been set differently in an earlier run, so each is tried alone, then
  // neither. The set drops equal roots.
  for (const auto& candidate : {util::private_folder_root(environment("XDG_RUNTIME_DIR"), std::nullopt),
                                util::private_folder_root(std::nullopt, environment("TMPDIR")),
                                util::private_folder_root(std::nullopt, std::nullopt)}) {
    if (candidate) roots.insert(*candidate);
  }
  for (const auto& root : roots) util::remove_stale_private_folders(root, k_token_home_prefix, is_stale_token_home);
}

}  // namespace tallyvane::providers
