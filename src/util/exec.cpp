/*
 * Copies the program name and arguments into one argv array and execs with it.
 */
#include "util/exec.hpp"

#include <unistd.h>

#include <cerrno>

namespace tallyvane::util {

int replace_process_image(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(executable.string());
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  // These pointers reach into `owned`, so it must not change after this; the closing null marks
  // the end for execv.
  std::vector<char*> argv;
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return errno;
}

}  // namespace tallyvane::util
