#include "util/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <string_view>

#include "util/process_tree.hpp"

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
  std::set<pid_t> reaping;  // killed and taken off `ids`, while their owners reap them
  std::set<pid_t> waited_for_elsewhere;  // started otherwise, with a waiter of their own
  bool ended = false;
};

// Most children handed to a waiter elsewhere that are remembered (a few per user action).
constexpr std::size_t k_max_waited_for_elsewhere = 256;

LiveChildren& live_children() {
  static LiveChildren children;
  return children;
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the group: the child and what it started
  ::kill(pid, SIGKILL);   // the child itself, should it have left its group
}

// "TALLYVANE_CHILD_MARK=<pid>.<random>-": the start of every mark of this run of the program, so
// that a mark of an earlier run under the same process id is never taken for one of this run.
const std::string& run_mark_prefix() {
  static const std::string prefix = [] {
    std::random_device random;
    const std::uint64_t nonce = (std::uint64_t{random()} << 32) ^ random();
    return std::string(k_child_mark_variable) + "=" + std::to_string(::getpid()) + "." + std::to_string(nonce) + "-";
  }();
  return prefix;
}

std::string next_child_mark() {
  static std::atomic<std::uint64_t> serial{0};
  return run_mark_prefix() + std::to_string(serial.fetch_add(1) + 1);
}

// A few rounds: what a killed process started may be orphaned onto this process meanwhile.
constexpr int k_sweep_rounds = 8;
constexpr auto k_sweep_pause = std::chrono::milliseconds(2);
// How long killed descendants that became this process's children get to die before they are reaped.
constexpr auto k_reap_wait = std::chrono::seconds(1);

// Kills the running descendants that carry `mark` (one child's whole entry, or the start every
// entry of this run has), all but `spared`; returns their ids.
std::vector<pid_t> end_marked_descendants(std::string_view mark, EntryMatch match, pid_t spared) {
  std::vector<pid_t> ended;
  for (int round = 0; round < k_sweep_rounds; ++round) {
    std::vector<pid_t> found = running_descendants_carrying(mark, match);
    std::erase(found, spared);
    if (found.empty()) break;
    for (pid_t pid : found) {
      ::kill(pid, SIGKILL);
      if (std::find(ended.begin(), ended.end(), pid) == ended.end()) ended.push_back(pid);
    }
    std::this_thread::sleep_for(k_sweep_pause);
  }
  return ended;
}

bool process_listed(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

// Reaps those of `ended` that are (or become, once their killed parents are gone) children of this
// process; the others are reaped by their own parents. A started child of ours is never touched:
// its owner reaps it.
void reap_ended(std::vector<pid_t> ended) {
  const auto deadline = std::chrono::steady_clock::now() + k_reap_wait;
  while (!ended.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(ended, [](pid_t pid) {
      {
        LiveChildren& children = live_children();
        std::lock_guard lock(children.mutex);
        if (children.ids.contains(pid) || children.reaping.contains(pid)) return true;
      }
      int status = 0;
      const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
      if (reaped == pid) return true;
      return reaped < 0 && errno == ECHILD && !process_listed(pid);
    });
    if (!ended.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

void end_child_processes() {
  LiveChildren& children = live_children();
  {
    std::lock_guard lock(children.mutex);
    children.ended = true;
  }
  // What they started in groups or sessions of their own, while it still hangs below them; then the
  // children with their groups, and what their end orphaned onto this process. Their owners reap.
  end_marked_descendants(run_mark_prefix(), EntryMatch::start, 0);
  {
    std::lock_guard lock(children.mutex);
    for (pid_t pid : children.ids) kill_group(pid);
  }
  end_marked_descendants(run_mark_prefix(), EntryMatch::start, 0);
}

bool become_child_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

void leave_child_to_its_waiter(pid_t pid) {
  LiveChildren& children = live_children();
  std::lock_guard lock(children.mutex);
  if (children.waited_for_elsewhere.size() >= k_max_waited_for_elsewhere) children.waited_for_elsewhere.clear();
  children.waited_for_elsewhere.insert(pid);
}

std::size_t reap_orphans_handed_over() {
  const pid_t own_group = ::getpgrp();
  std::size_t reaped = 0;
  for (pid_t pid : ended_children_outside_group(own_group)) {
    {
      LiveChildren& children = live_children();
      std::lock_guard lock(children.mutex);
      if (children.ids.contains(pid) || children.reaping.contains(pid) || children.waited_for_elsewhere.contains(pid)) {
        continue;
      }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) ++reaped;
  }
  return reaped;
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
  // The mark first, where a sweep reads it; one that came with the environment is replaced.
  std::string mark = next_child_mark();
  std::erase_if(environment, [](const std::string& entry) { return variable_name(entry) == k_child_mark_variable; });
  environment.insert(environment.begin(), mark);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Listed before anything can see it end: a child that exits at once is never taken for an
  // orphan to reap, and a quit cannot come between its start and its listing.
  LiveChildren& children = live_children();
  pid_t pid = -1;
  {
    std::lock_guard lock(children.mutex);
    if (children.ended) return std::unexpected(SpawnFailure{ECANCELED});
    if (int failure = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data()))
      return std::unexpected(SpawnFailure{failure});
    children.ids.insert(pid);
  }

  // Writes to the child never block: callers wait for room with a deadline (write_before_deadline).
  if (input) {
    const int flags = ::fcntl(input.get(), F_GETFL);
    if (flags >= 0) ::fcntl(input.get(), F_SETFL, flags | O_NONBLOCK);
  }
  return ChildProcess(pid, std::move(mark), std::move(input), std::move(output), std::move(error));
}

void ChildProcess::stop() noexcept {
  if (m_pid <= 0) return;
  // First the descendants outside the group, while they still hang below the child.
  std::vector<pid_t> ended = end_marked_descendants(m_mark, EntryMatch::whole, m_pid);
  LiveChildren& children = live_children();
  {
    std::lock_guard lock(children.mutex);
    kill_group(m_pid);
    children.ids.erase(m_pid);
    children.reaping.insert(m_pid);
  }
  m_input.reset();
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(children.mutex);
    children.reaping.erase(m_pid);
  }
  // Then those the child's end orphaned onto this process: marked ones started meanwhile or
  // missed, and members of its group, killed above or ended on their own before.
  auto note = [&ended](pid_t pid) {
    if (std::find(ended.begin(), ended.end(), pid) == ended.end()) ended.push_back(pid);
  };
  for (pid_t pid : end_marked_descendants(m_mark, EntryMatch::whole, m_pid)) note(pid);
  for (pid_t pid : children_in_group(m_pid)) note(pid);
  if (!ended.empty()) reap_ended(std::move(ended));
  reap_orphans_handed_over();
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
