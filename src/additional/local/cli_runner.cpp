/*
 * Finds a command-line tool, runs it in a throw-away folder and turns its output into JSON or one
 * sentence for the user. A run goes from spawn_cli_child to collect_output, where a reader thread
 * hands a single message over a channel to the caller waiting under the output deadline. The
 * child's exit is awaited only after that, and the output is parsed only when the exit code is 0.
 */
#include "additional/local/cli_runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "config/product_info.hpp"
#include "providers/codex_discovery.hpp"
#include "util/json_read.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// stat follows symbolic links, so a link to a regular file qualifies. The file type must be tested
// too, because access with X_OK also succeeds on a directory the user may enter.
bool is_executable_file(const fs::path& candidate) {
  struct stat status {};
  if (::stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return ::access(candidate.c_str(), X_OK) == 0;
}

// The Ark CLI's variables: no update check, and the caller named. Set for every runner command.
std::vector<std::pair<std::string, std::string>> runner_variables() {
  return {
      {"ARKCLI_NO_UPDATE_NOTIFIER", "1"},
      {"ARKCLI_CALLER_TYPE", "ai_agent"},
      {"ARKCLI_CALLER_NAME", std::string(config::product::k_internal_name)},
      {"ARKCLI_SKILL_NAME", "arkcli-usage"},
  };
}

// After the output has ended: how the child ended decides whether its output counts.
CliAnswer answer_after_exit(util::ChildProcess& child, const std::string& output, const CliSettings& settings) {
  // A child can close its output and keep running, so the exit has its own time limit, counted
  // from here.
  const util::ChildExit exit = child.wait_for_exit(Clock::now() + settings.exit_wait);
  switch (exit.kind) {
    case util::ChildExit::Kind::still_running:
      return fail(k_cli_not_finished);
    case util::ChildExit::Kind::wait_failed:
      return fail(k_cli_not_clean);
    case util::ChildExit::Kind::signalled:  // a crash or a kill fails as a non-zero code does
      return fail(k_cli_failed);
    case util::ChildExit::Kind::exited:
      if (exit.value != 0) return fail(k_cli_failed);
      return parse_cli_usage_json(output);
  }
  return fail(k_cli_not_clean);
}

CliAnswer collect_output(CliChild& child, const CliSettings& settings) {
  if (!child.process().has_output()) return fail(k_cli_no_stream);
  // One slot is enough, because read_cli_output sends at most one message.
  auto channel = util::make_bounded_channel<CliOutput>(1);
  // The callback owns the sender and closes it after reading, so a run that sends nothing still
  // ends the channel.
  auto reader = util::PipeReaderThread::start(child.process().take_output(),
                                              [sender = std::move(channel.sender)](util::PipeSource& source) mutable {
                                                read_cli_output(source, sender);
                                                sender.close();
                                              });
  if (!reader) return fail(k_cli_not_started);

  auto receipt = channel.receiver.receive_until(Clock::now() + settings.output_deadline);
  channel.receiver.close();
  // Whoever still holds the pipe (a grandchild, say), the reader ends here.
  reader->stop();
  auto* output = std::get_if<CliOutput>(&receipt);
  // A receipt without a CliOutput lands here, whether the deadline passed or the channel ended
  // with no message.
  if (!output) return fail(k_cli_timed_out);
  if (!*output) return fail(k_cli_read_failed);
  // The reader stops one byte past the limit: 1,048,576 bytes are accepted, while 1,048,577 mean
  // that the output was longer.
  if ((*output)->size() > k_cli_output_limit) return fail(k_cli_too_long);
  return answer_after_exit(child.process(), **output, settings);
}

}  // namespace

// The order decides which installation wins, since find_cli_executable takes the first match.
// Without a home folder the list ends after the system folders.
std::vector<fs::path> cli_search_folders(std::span<const std::string_view> profile_folders,
                                         const CliSettings& settings) {
  std::vector<fs::path> folders = providers::path_variable_folders(settings.environment);
  folders.insert(folders.end(), settings.system_folders.begin(), settings.system_folders.end());
  const auto home = platform::home_folder(settings.environment);
  if (!home) return folders;
  for (std::string_view relative : profile_folders) folders.push_back(*home / relative);
  const auto node_folders = providers::node_version_bin_folders(settings.environment, *home);
  folders.insert(folders.end(), node_folders.begin(), node_folders.end());
  return folders;
}

std::optional<fs::path> find_cli_executable(std::span<const std::string_view> names,
                                            std::span<const std::string_view> profile_folders,
                                            const CliSettings& settings) {
  // Folders form the outer loop, so the second name in an earlier folder beats the first name in a
  // later one.
  for (const fs::path& folder : cli_search_folders(profile_folders, settings)) {
    for (std::string_view name : names) {
      fs::path candidate = folder / name;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// Both members are reset once handled, so the destructor's call after an explicit stop does
// nothing.
void CliChild::stop() {
  if (m_process) {
    util::stop_child_process(std::move(*m_process));
    m_process.reset();
  }
  if (m_folder) {
    m_folder->remove();
    m_folder.reset();
  }
}

std::expected<CliChild, std::string_view> spawn_cli_child(util::ChildCommand command, const CliSettings& settings) {
  const auto root = util::private_folder_root(settings.environment("XDG_RUNTIME_DIR"), settings.environment("TMPDIR"));
  if (!root) return std::unexpected(k_cli_not_started);
  auto folder =
      util::PrivateFolder::create(*root, k_cli_work_folder_prefix, util::unique_folder_name(k_cli_work_folder_prefix));
  if (!folder) return std::unexpected(k_cli_not_started);

  // These four fields replace whatever the caller set; the program, its arguments, the extra
  // variables and the input stay as given.
  command.output = util::ChildStream::pipe;
  command.error = util::ChildStream::null_device;
  command.working_folder = folder->path();
  command.environment = settings.child_environment;
  auto child = util::start_child_process(command);
  if (!child) return std::unexpected(k_cli_not_started);  // the folder goes with `folder`
  return CliChild(std::move(*folder), std::move(*child));
}

void read_cli_output(util::PipeSource& output, util::ChannelSender<CliOutput>& message) {
  std::string bytes;
  std::array<char, 8192> buffer;
  while (bytes.size() <= k_cli_output_limit) {
    // The room shrinks near the limit: with 1,048,570 bytes held, at most 7 more are read. It is
    // at least 1, because the loop ends once the limit is exceeded.
    const std::size_t room = std::min(buffer.size(), k_cli_output_limit + 1 - bytes.size());
    const util::ReadResult read = output.read_some(std::span(buffer.data(), room));
    if (read.end == util::ReadEnd::stopped) return;
    if (read.end == util::ReadEnd::error) {
      output.close();
      message.send(std::unexpected(CliReadFailure{}));
      return;
    }
    if (read.end == util::ReadEnd::end) break;
    bytes.append(buffer.data(), read.size);
  }
  // Reached at the end of the output and also when it is too long; the size tells the receiver
  // which. The pipe is closed before the message, so it is already released when the caller goes
  // on.
  output.close();
  message.send(std::move(bytes));
}

CliAnswer parse_cli_usage_json(std::string_view output) {
  auto document = util::parse_json(output, util::RepeatedMembers::allow_last_wins);
  // The parser's own error is dropped in favour of one fixed sentence.
  if (!document) return fail(k_cli_unsupported);
  return std::move(*document);
}

CliAnswer run_cli_usage_command(const fs::path& program, const std::array<std::string_view, 4>& arguments,
                                const CliSettings& settings) {
  util::ChildCommand command;
  command.program = program;
  command.arguments.assign(arguments.begin(), arguments.end());
  command.set_variables = runner_variables();
  // A tool that prompts reads end of file at once instead of waiting for an answer.
  command.input = util::ChildStream::null_device;
  auto child = spawn_cli_child(std::move(command), settings);
  if (!child) return fail(child.error());
  CliAnswer answer = collect_output(*child, settings);
  // The answer owns its data, so the child and its folder can go before it is returned, whether it
  // succeeded or not.
  child->stop();
  return answer;
}

}  // namespace tallyvane::local
