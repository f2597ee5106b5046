/*
 * Runs a callable on a new POSIX thread and blocks until it ends. The job lives on the caller's
 * stack and reaches the thread by pointer, so the join must come before the return; it also makes
 * the failure flag visible without a lock.
 */
#include "util/stack_thread.hpp"

#include <pthread.h>

#include <string>

namespace tallyvane::util {
namespace {

struct ThreadWork {
  std::function<void()> work;
  std::string name;
  bool failed = false;
};

void* thread_main(void* data) {
  auto* job = static_cast<ThreadWork*>(data);
  pthread_setname_np(pthread_self(), job->name.c_str());
  // An exception escaping the thread's entry function would terminate the program, so it becomes a
  // flag.
  try {
    job->work();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

ThreadOutcome run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name, std::function<void()> work) {
  ThreadWork job{std::move(work), std::string(name.substr(0, 15))};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return ThreadOutcome::not_started;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                       pthread_create(&thread, &attributes, thread_main, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return ThreadOutcome::not_started;
  pthread_join(thread, nullptr);
  return job.failed ? ThreadOutcome::failed : ThreadOutcome::finished;
}

}  // namespace tallyvane::util
