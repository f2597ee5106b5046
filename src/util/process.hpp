#pragma once
// Child processes of the program: started with posix_spawn in a new process group of their own,
// with close-on-exec pipes for the streams the caller wants and /dev/null for the others, and
// every other descriptor closed in the child. The starter owns the child and ends it with
// stop_child_process (or lets the record's destructor do it) on every path.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/unique_fd.hpp"

namespace tallyvane::util {

enum class ChildStream { null_device, pipe };

struct ChildCommand {
  std::filesystem::path program;       // run as given: no PATH search
  std::vector<std::string> arguments;  // after the program's own name
  // "NAME=value" entries; none: the program's own environment at the time of the start.
  std::optional<std::vector<std::string>> environment;
  std::vector<std::pair<std::string, std::string>> set_variables;  // replace or add
  std::vector<std::string> removed_variables;
  std::optional<std::filesystem::path> working_folder;  // none: the program's own
  ChildStream input = ChildStream::null_device;
  ChildStream output = ChildStream::pipe;
  ChildStream error = ChildStream::null_device;
};

struct SpawnFailure {
  int error_number;  // errno of the failing step
};

class ChildProcess;

// How a child ended, as far as a wait with a deadline saw it.
struct ChildExit {
  enum class Kind {
    exited,         // `value` is its exit code
    signalled,      // `value` is the signal that ended it
    still_running,  // the deadline passed first
    wait_failed,    // the system could not say (`value` is the errno)
  };
  Kind kind = Kind::wait_failed;
  int value = 0;
};

// Every child is started with this variable set to a mark of its own, which whatever it starts
// inherits: stopping the child also ends those of its descendants that left its process group.
inline constexpr std::string_view k_child_mark_variable = "TALLYVANE_CHILD_MARK";

// Ends the child and its whole process group (SIGKILL), and every descendant that carries the
// child's mark (those in a group or session of their own, and those orphaned onto this process);
// closes its input pipe if still held, waits for the child without a time limit, reaps the marked
// descendants this process has become the parent of, and closes the pipes still held. Never
// fails; a child that has already exited is only reaped.
void stop_child_process(ChildProcess child);

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept
      : m_pid(std::exchange(other.m_pid, -1)),
        m_mark(std::move(other.m_mark)),
        m_input(std::move(other.m_input)),
        m_output(std::move(other.m_output)),
        m_error(std::move(other.m_error)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return m_pid; }
  // The pipes a caller takes are the caller's to close.
  UniqueFd take_input() { return std::move(m_input); }
  UniqueFd take_output() { return std::move(m_output); }
  bool has_input() const { return static_cast<bool>(m_input); }
  bool has_output() const { return static_cast<bool>(m_output); }

  // Waits until the child has ended or `deadline` passes. The child is not reaped (its id stays
  // its own until stop_child_process), so stopping its group afterwards cannot reach a process
  // that was given the id in the meantime.
  ChildExit wait_for_exit(std::chrono::steady_clock::time_point deadline) const;

 private:
  friend std::expected<ChildProcess, SpawnFailure> start_child_process(const ChildCommand& command);
  friend void stop_child_process(ChildProcess child);
  ChildProcess(pid_t pid, std::string mark, UniqueFd input, UniqueFd output, UniqueFd error)
      : m_pid(pid),
        m_mark(std::move(mark)),
        m_input(std::move(input)),
        m_output(std::move(output)),
        m_error(std::move(error)) {}
  void stop() noexcept;

  pid_t m_pid = -1;
  std::string m_mark;  // its environment entry, "TALLYVANE_CHILD_MARK=<mark>"
  UniqueFd m_input;   // write end of the child's standard input
  UniqueFd m_output;  // read end of its standard output
  UniqueFd m_error;   // read end of its standard error
};

// Starts the child. SIGPIPE is ignored process-wide from the first start on (writes to a child
// that has gone fail with EPIPE instead of killing the program); the child gets the default
// disposition back and an empty signal mask. Fails with ECANCELED once end_child_processes ran.
std::expected<ChildProcess, SpawnFailure> start_child_process(const ChildCommand& command);

// The program is quitting: kills every child it started and has not stopped yet, each with its
// process group and the descendants that carry its mark, and refuses to start any more, for
// good. Owners go on as after any early end of their child (its output ends, its exit is seen)
// and still stop and reap it; nothing waits here. Processes the program did not start through
// start_child_process (a settings tool it opened for the user, the web engine's) are left alone.
// Any thread.
void end_child_processes();

// Makes this process the child subreaper of what it starts (PR_SET_CHILD_SUBREAPER): a
// descendant whose parent ends is handed to this process rather than to the system's, so that
// stopping a child still finds the descendants it orphaned. Processes reparented so must be
// reaped by their starter's owner, which stop_child_process does for the marked ones. Returns
// false when the system refuses.
bool become_child_subreaper();

// Notes a child this process started by other means (a program opened for the user) whose end
// something else waits for (a GLib child watch): reap_orphans_handed_over leaves it alone.
void leave_child_to_its_waiter(pid_t pid);

// Reaps the children of this process that have ended and that nobody else waits for: processes
// orphaned onto it as a child subreaper. Children it started are their owners' to reap, those
// left to a waiter elsewhere are left, and so are all in this process's own group (the web
// engine's, which GLib reaps). Never blocks; returns how many it reaped. stop_child_process runs
// it; a program that is a subreaper also runs it now and then.
std::size_t reap_orphans_handed_over();

// The environment entries of `base` with the changes of `command` applied.
std::vector<std::string> child_environment(const std::vector<std::string>& base, const ChildCommand& command);

// The program's own environment as "NAME=value" entries.
std::vector<std::string> own_environment();

void ignore_sigpipe();

}  // namespace tallyvane::util
