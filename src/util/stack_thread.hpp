#pragma once
// Running one piece of work on a thread of its own with a chosen stack size, and waiting for it.
// std::thread cannot set the stack size, so this goes through POSIX threads.
#include <cstddef>
#include <functional>
#include <string_view>

namespace tallyvane::util {

enum class ThreadOutcome {
  finished,
  not_started,  // the thread could not be created with that stack
  failed,       // the work threw
};

// Runs `work` on a new thread with a stack of `stack_bytes` and a name (cut to the 15 bytes the
// system keeps), and returns once it has ended.
ThreadOutcome run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name, std::function<void()> work);

}  // namespace tallyvane::util
