#pragma once
// Runs the desktop layer's probe (tests/helpers/linux/desktop_probe.cpp) as a process of its own
// and hands back what it printed, the last line end removed.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/process.hpp"

namespace tallyvane::testing {

// With `within`, a probe still running after that long is ended and what it printed so far is
// handed back (a step that hangs then prints nothing).
inline std::string run_desktop_probe(const std::vector<std::string>& arguments,
                                     std::vector<std::pair<std::string, std::string>> set_variables = {},
                                     std::optional<std::chrono::milliseconds> within = std::nullopt) {
  util::ChildCommand command;
  command.program = TALLYVANE_HELPER_DIR "/desktop_probe";
  command.arguments = arguments;
  command.set_variables = std::move(set_variables);
  auto child = util::start_child_process(command);
  std::string output;
  if (!child) return output;
  util::UniqueFd pipe = child->take_output();
  const auto deadline = std::chrono::steady_clock::now() + within.value_or(std::chrono::hours(1));
  char buffer[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{pipe.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  util::stop_child_process(std::move(*child));  // ends it when it still runs, and reaps it
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace tallyvane::testing
