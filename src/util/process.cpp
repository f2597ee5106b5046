#include "util/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <string_view>

extern char** environ;

namespace tallyvane::util {
namespace {

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// A descriptor below 3 would be one of the child's own stream numbers, and posix_spawn's dup2
// onto itself would leave it close-on-exec; move it up.
int lift_above_standard_streams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return 0;
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return errno;
  fd.reset(lifted);
  return 0;
}

// parent_end is the program's side, child_end the side the child gets as `target`.
int make_pipe(bool child_reads, UniqueFd& parent_end, UniqueFd& child_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  if (int error = lift_above_standard_streams(read_end)) return error;
  if (int error = lift_above_standard_streams(write_end)) return error;
  parent_end = child_reads ? std::move(write_end) : std::move(read_end);
  child_end = child_reads ? std::move(read_end) : std::move(write_end);
  return 0;
}

class SpawnActions {
 public:
  SpawnActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
  ~SpawnActions() {
    if (m_ok) ::posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return m_ok; }
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attributes) == 0; }
  ~SpawnAttributes() {
    if (m_ok) ::posix_spawnattr_destroy(&m_attributes);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return m_ok; }
  posix_spawnattr_t* get() { return &m_attributes; }

 private:
  posix_spawnattr_t m_attributes{};
  bool m_ok = false;
};

// Connects one standard stream of the child: a new pipe or /dev/null.
int connect_stream(ChildStream mode, int target, SpawnActions& actions, UniqueFd& parent_end, UniqueFd& child_end) {
  if (mode == ChildStream::null_device) {
    const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", flags, 0);
  }
  if (int error = make_pipe(target == STDIN_FILENO, parent_end, child_end)) return error;
  return ::posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target);
}

// The children started and not yet stopped. An id stays here until its owner has killed it and
// is about to reap it, so it cannot belong to another process while it is listed.
struct LiveChildren {
  std::mutex mutex;
  std::set<pid_t> ids;
  bool ended = false;
};

LiveChildren& live_children() {
  static LiveChildren children;
  return children;
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the group: the child and what it started
  ::kill(pid, SIGKILL);   // the child itself, should it have left its group
}

}  // namespace

void end_child_processes() {
  LiveChildren& children = live_children();
  std::lock_guard lock(children.mutex);
  children.ended = true;
  for (pid_t pid : children.ids) kill_group(pid);
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::vector<std::string> child_environment(const std::vector<std::string>& base, const ChildCommand& command) {
  auto replaced = [&](std::string_view name) {
    for (const auto& removed : command.removed_variables)
      if (removed == name) return true;
    for (const auto& [set_name, value] : command.set_variables)
      if (set_name == name) return true;
    return false;
  };
  std::vector<std::string> entries;
  for (const auto& entry : base)
    if (!replaced(variable_name(entry))) entries.push_back(entry);
  for (const auto& [name, value] : command.set_variables) entries.push_back(name + "=" + value);
  return entries;
}

std::expected<ChildProcess, SpawnFailure> start_child_process(const ChildCommand& command) {
  ignore_sigpipe();
  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::unexpected(SpawnFailure{ENOMEM});

  UniqueFd input, output, error;                    // the program's ends
  UniqueFd child_input, child_output, child_error;  // closed here once the child has them
  if (int failure = connect_stream(command.input, STDIN_FILENO, actions, input, child_input))
    return std::unexpected(SpawnFailure{failure});
  if (int failure = connect_stream(command.output, STDOUT_FILENO, actions, output, child_output))
    return std::unexpected(SpawnFailure{failure});
  if (int failure = connect_stream(command.error, STDERR_FILENO, actions, error, child_error))
    return std::unexpected(SpawnFailure{failure});
  // Whatever else is open in the program (descriptors of other threads' children, libraries'
  // files) stays out of the child.
  if (int failure = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1))
    return std::unexpected(SpawnFailure{failure});
  if (command.working_folder) {
    if (int failure = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_folder->c_str()))
      return std::unexpected(SpawnFailure{failure});
  }

  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  // A group of its own, so that stopping the child also ends whatever it started.
  if (int failure = ::posix_spawnattr_setflags(attributes.get(),
                                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
      failure != 0 || (failure = ::posix_spawnattr_setpgroup(attributes.get(), 0)) != 0 ||
      (failure = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults)) != 0 ||
      (failure = ::posix_spawnattr_setsigmask(attributes.get(), &mask)) != 0)
    return std::unexpected(SpawnFailure{failure});

  const std::string program = command.program.string();
  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment =
      child_environment(command.environment ? *command.environment : own_environment(), command);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  LiveChildren& children = live_children();
  if (std::lock_guard lock(children.mutex); children.ended) return std::unexpected(SpawnFailure{ECANCELED});
  pid_t pid = -1;
  if (int failure = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data()))
    return std::unexpected(SpawnFailure{failure});
  {
    std::lock_guard lock(children.mutex);
    children.ids.insert(pid);
    if (children.ended) kill_group(pid);  // the quit came while it started
  }

  // Writes to the child never block: callers wait for room with a deadline (write_before_deadline).
  if (input) {
    const int flags = ::fcntl(input.get(), F_GETFL);
    if (flags >= 0) ::fcntl(input.get(), F_SETFL, flags | O_NONBLOCK);
  }
  return ChildProcess(pid, std::move(input), std::move(output), std::move(error));
}

void ChildProcess::stop() noexcept {
  if (m_pid <= 0) return;
  {
    LiveChildren& children = live_children();
    std::lock_guard lock(children.mutex);
    kill_group(m_pid);
    children.ids.erase(m_pid);
  }
  m_input.reset();
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_output.reset();
  m_error.reset();
  m_pid = -1;
}

ChildExit ChildProcess::wait_for_exit(std::chrono::steady_clock::time_point deadline) const {
  if (m_pid <= 0) return {ChildExit::Kind::wait_failed, ECHILD};
  // Short naps that grow: an exit right after the output ended is seen within a millisecond.
  std::chrono::milliseconds nap{1};
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return {ChildExit::Kind::wait_failed, errno};
    }
    if (info.si_pid == m_pid) {
      if (info.si_code == CLD_EXITED) return {ChildExit::Kind::exited, info.si_status};
      return {ChildExit::Kind::signalled, info.si_status};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {ChildExit::Kind::still_running, 0};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(16));
  }
}

ChildProcess::~ChildProcess() { stop(); }

void stop_child_process(ChildProcess child) { child.stop(); }

}  // namespace tallyvane::util
