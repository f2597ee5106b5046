/*
 * Kills a separate writer process at varying moments and then loads the file it was writing. A
 * load that finds the full number of entries shows that the kill left a complete file behind.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/cooldown_store.hpp"
#include "core/snapshot_store.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace tallyvane::core {
namespace {

// Starts the writer, waits until its first write landed, lets it run for `run_for`, then kills it.
void run_and_kill(const std::string& kind, const std::filesystem::path& target, std::chrono::microseconds run_for) {
  int pipe_ends[2];
  // Close-on-exec keeps both pipe ends out of the child, while the copy made on its standard
  // output stays open.
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  util::UniqueFd read_end(pipe_ends[0]);
  util::UniqueFd write_end(pipe_ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  const std::string program = std::string(TALLYVANE_HELPER_DIR) + "/cache_writer";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(kind.c_str()),
                             const_cast<char*>(target.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, the read below ends with 0 if the child exits without writing,
  // instead of blocking forever.
  write_end.reset();

  char line[16] = {};
  const ssize_t got = ::read(read_end.get(), line, sizeof line);
  std::this_thread::sleep_for(run_for);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked only after the kill and the wait, so a failure here leaves no child running.
  ASSERT_GT(got, 0) << "the writer never finished its first write";
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(CacheFileKill, AKilledWriterLeavesTheOldOrTheNewFileNeverATornOne) {
  testing::TempDir dir;
  // The fixed seed repeats the same delays on each run, from 0 to 39,999 microseconds.
  std::minstd_rand random(20240611);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const auto run_for = std::chrono::microseconds(random() % 40'000);

    run_and_kill("snapshots", dir.path(), run_for);
    EXPECT_EQ(load_snapshot_store(dir.path(), util::unix_now_ms()).entries.size(), k_max_saved_snapshots);

    const auto cooldown_file = dir / "usage-cooldowns-v2.json";
    run_and_kill("cooldowns", cooldown_file, run_for);
    EXPECT_EQ(load_cooldowns(cooldown_file).entries.size(), k_max_cooldowns);
  }
}

}  // namespace
}  // namespace tallyvane::core
