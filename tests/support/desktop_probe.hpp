#pragma once
// Runs the desktop layer's probe (tests/helpers/linux/desktop_probe.cpp) as a process of its own
// and hands back what it printed, the last line end removed.
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "util/process.hpp"

namespace tallyvane::testing {

inline std::string run_desktop_probe(const std::vector<std::string>& arguments,
                                     std::vector<std::pair<std::string, std::string>> set_variables = {}) {
  util::ChildCommand command;
  command.program = TALLYVANE_HELPER_DIR "/desktop_probe";
  command.arguments = arguments;
  command.set_variables = std::move(set_variables);
  auto child = util::start_child_process(command);
  std::string output;
  if (!child) return output;
  util::UniqueFd pipe = child->take_output();
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe.get(), buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
  util::stop_child_process(std::move(*child));  // it has ended: this only reaps it
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace tallyvane::testing
