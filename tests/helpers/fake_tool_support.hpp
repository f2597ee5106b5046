#pragma once
// What the compiled stand-ins for outside tools share: writing their output whole, reading and
// recording their input line by line, reporting their open descriptors, and grandchildren that
// keep the output open.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::fake_tool {

// All of `rest` to standard output; exits with 4 when the reader has gone.
inline void write_out(std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) std::exit(4);
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] inline void wait_forever() {
  for (;;) ::pause();
}

// One line of standard input without its line feed, appended to `record` with one; none at the
// end of input.
inline std::optional<std::string> read_line(const std::filesystem::path& record) {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, &c, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  std::ofstream(record, std::ios::app) << line << "\n";
  return line;
}

// The descriptors open in this process.
inline nlohmann::json open_descriptors() {
  nlohmann::json fds = nlohmann::json::array();
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != ::dirfd(folder)) fds.push_back(fd);
    }
    ::closedir(folder);
  }
  return fds;
}

// A grandchild that keeps every stream open and says nothing, inside this process's group or
// (`leave_group`) in a session of its own; its id goes to "grandchild.pid" in `control`.
inline void start_grandchild(const std::filesystem::path& control, bool leave_group) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (leave_group) ::setsid();
    wait_forever();
  }
  std::ofstream(control / "grandchild.pid") << pid;
}

}  // namespace tallyvane::fake_tool
