#pragma once
// A command's blocking job (file work, a keyring call, a lookup) must not unwind into the task
// that runs it: a job that throws ends as its command's one fixed sentence.
#include <expected>
#include <string>
#include <string_view>

namespace tallyvane::util {

// Runs `job` (returning a std::expected whose error is a string) and gives its result, or
// `failed` as the error when it threw.
template <class Job>
auto run_blocking_job(Job&& job, std::string_view failed) -> decltype(job()) {
  try {
    return job();
  } catch (...) {
    return std::unexpected(std::string(failed));
  }
}

}  // namespace tallyvane::util
