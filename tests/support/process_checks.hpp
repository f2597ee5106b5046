#pragma once
// What a test of child processes checks once a child is done with: nothing left to reap, no
// descriptor left open, no process of the given id still running.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "util/process.hpp"

namespace tallyvane::testing {

// The descriptors open in this process (the listing's own one left out).
inline std::set<int> open_descriptors() {
  std::set<int> fds;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return fds;
  const int own = ::dirfd(folder);
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::stoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(folder);
  return fds;
}

// The id of a process that has ended and been reaped: no process has it now (until the system
// gives it to a new one, which takes a while).
inline pid_t ended_process_id() {
  util::ChildCommand command;
  command.program = "/bin/true";
  command.output = util::ChildStream::null_device;
  auto child = util::start_child_process(command);
  if (!child) return 0;
  const pid_t pid = child->pid();
  util::stop_child_process(std::move(*child));
  return pid;
}

// True when this process has no child at all, running or waiting to be reaped.
inline bool has_no_children() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// True when no process of that id runs any more (gone, or a zombie waiting for another parent).
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto state_at = line.rfind(')');
  return state_at == std::string::npos || state_at + 2 >= line.size() || line[state_at + 2] == 'Z' ||
         line[state_at + 2] == 'X';
}

// The process id a test stand-in wrote into `file`, if it did.
inline std::optional<pid_t> read_pid_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  if (!(in >> pid)) return std::nullopt;
  return pid;
}

// Waits up to `limit` for the process to end; a killed process takes a moment to go.
inline bool process_ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tallyvane::testing
