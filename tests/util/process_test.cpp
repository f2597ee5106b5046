#include "util/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/process_checks.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/process_io.hpp"
#include "util/process_tree.hpp"

extern char** environ;

namespace tallyvane::util {
namespace {

using namespace std::chrono_literals;
using testing::has_no_children;
using testing::open_descriptors;

// Everything the child writes, until its output ends.
std::string read_all(UniqueFd fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return text;
    }
  }
}

ChildCommand shell(std::string script) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.arguments = {"-c", std::move(script)};
  return command;
}

std::string run_to_end(const ChildCommand& command) {
  auto child = start_child_process(command);
  if (!child) return "start failed";
  std::string output = read_all(child->take_output());
  stop_child_process(std::move(*child));
  return output;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { m_descriptors = open_descriptors(); }
  void TearDown() override {
    EXPECT_TRUE(has_no_children());
    EXPECT_EQ(open_descriptors(), m_descriptors);
  }

 private:
  std::set<int> m_descriptors;
};

TEST_F(ChildProcessTest, PipesTheStreamsItIsAskedFor) {
  ChildCommand command;
  command.program = "/bin/cat";
  command.input = ChildStream::pipe;
  auto child = start_child_process(command);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->has_input());
  ASSERT_TRUE(child->has_output());
  ASSERT_TRUE(write_before_deadline(child->take_input().get(), "round trip\n", std::chrono::steady_clock::now() + 5s));
  EXPECT_EQ(read_all(child->take_output()), "round trip\n");
  stop_child_process(std::move(*child));

  // Standard error and input go to the null device unless piped.
  EXPECT_EQ(run_to_end(shell("read line; echo \"[$line]\"; echo hidden >&2")), "[]\n");
}

TEST_F(ChildProcessTest, AppliesEnvironmentChangesAndWorkingFolder) {
  testing::TempDir folder;
  ChildCommand command = shell("echo \"${KEEP-unset}|${DROP-unset}|${SET-unset}|$(pwd)\"");
  command.environment = std::vector<std::string>{"KEEP=1", "DROP=2", "SET=old", "PATH=/usr/bin:/bin"};
  command.set_variables = {{"SET", "new"}};
  command.removed_variables = {"DROP"};
  command.working_folder = folder.path();
  EXPECT_EQ(run_to_end(command), "1|unset|new|" + std::filesystem::canonical(folder.path()).string() + "\n");
}

TEST_F(ChildProcessTest, ChildGetsOnlyItsStandardStreamsAndDefaultSignals) {
  // A descriptor this process leaves inheritable must still not reach the child.
  UniqueFd inheritable(::dup(STDERR_FILENO));
  ASSERT_TRUE(inheritable);
  const std::string descriptors = run_to_end(shell("ls /proc/self/fd | sort -n | tr '\\n' ' '"));
  // ls itself has 3 open for the listing.
  EXPECT_EQ(descriptors, "0 1 2 3 ");

  // SIGPIPE is ignored here but not in the child: bit 13 of the ignored set stays clear.
  ignore_sigpipe();
  const std::string ignored = run_to_end(shell("grep SigIgn /proc/self/status"));
  ASSERT_EQ(ignored.substr(0, 7), "SigIgn:");
  const auto mask = std::stoull(ignored.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}

TEST_F(ChildProcessTest, StopEndsTheWholeProcessGroup) {
  auto child = start_child_process(shell("sleep 1000 & echo $!; wait"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  UniqueFd output = child->take_output();
  std::string line;
  char c = 0;
  while (::read(output.get(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t grandchild = std::stoi(line);
  EXPECT_EQ(::getpgid(grandchild), child->pid());
  stop_child_process(std::move(*child));
  EXPECT_TRUE(testing::process_ends_within(grandchild, 5s));
  // With the group gone nothing holds the pipe, so its reader sees the end.
  EXPECT_EQ(read_all(std::move(output)), "");
}

// Ends a death test's process with its reason.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::_Exit(1);
}

// The parent /proc gives for a process; 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  auto stat = read_file_capped("/proc/" + std::to_string(pid) + "/stat", 4096);
  auto entry = stat ? parse_process_stat(pid, *stat) : std::nullopt;
  return entry ? entry->parent : 0;
}

// A process started without start_child_process: `arguments` run as given; 0 when it failed.
pid_t spawn_directly(std::vector<std::string> arguments) {
  pid_t pid = 0;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

// "sleep 1000" in a session of its own, started without start_child_process; 0 when it failed.
pid_t spawn_in_own_session() { return spawn_directly({"/usr/bin/setsid", "sleep", "1000"}); }

// Waits until the process leads a session of its own (it has run setsid).
bool session_left_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (::getsid(pid) != pid) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The first line the child writes, as a process id.
pid_t first_line_pid(const UniqueFd& output) {
  std::string line;
  char c = 0;
  while (::read(output.get(), &c, 1) == 1 && c != '\n') line += c;
  return line.empty() ? 0 : std::stoi(line);
}

// A descendant in a session of its own is beyond the group's kill; it carries the child's mark
// all the same and ends with it.
TEST_F(ChildProcessTest, StopEndsDescendantsThatLeftTheGroup) {
  auto child = start_child_process(shell("setsid sleep 1000 & echo $!; wait"));
  ASSERT_TRUE(child.has_value());
  UniqueFd output = child->take_output();
  const pid_t escaped = first_line_pid(output);
  ASSERT_GT(escaped, 0);
  ASSERT_TRUE(session_left_within(escaped, 5s));
  stop_child_process(std::move(*child));
  const bool ended = testing::process_ends_within(escaped, 5s);
  EXPECT_TRUE(ended);
  if (!ended) ::kill(escaped, SIGKILL);  // it holds the pipe the read below waits on
  EXPECT_EQ(read_all(std::move(output)), "");
}

TEST_F(ChildProcessTest, StopsAChildThatHasAlreadyExitedAndADroppedRecord) {
  auto child = start_child_process(shell("exit 3"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(read_all(child->take_output()), "");
  std::this_thread::sleep_for(20ms);
  stop_child_process(std::move(*child));

  auto dropped = start_child_process(shell("sleep 1000"));
  ASSERT_TRUE(dropped.has_value());
  // The record's destructor stops it as well.
}

TEST_F(ChildProcessTest, WaitsForTheExitUntilADeadlineWithoutReapingTheChild) {
  struct Case {
    const char* script;
    ChildExit::Kind kind;
    int value;
  };
  const Case cases[] = {
      {"exit 0", ChildExit::Kind::exited, 0},
      {"exit 7", ChildExit::Kind::exited, 7},
      {"kill -TERM $$", ChildExit::Kind::signalled, SIGTERM},
      {"exec sleep 1000", ChildExit::Kind::still_running, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = start_child_process(shell(c.script));
    ASSERT_TRUE(child.has_value());
    const ChildExit exit = child->wait_for_exit(std::chrono::steady_clock::now() + 200ms);
    EXPECT_EQ(exit.kind, c.kind);
    EXPECT_EQ(exit.value, c.value);
    // Still this program's child, waiting to be reaped by stop: its id cannot go to another process.
    EXPECT_FALSE(has_no_children());
    stop_child_process(std::move(*child));
    EXPECT_TRUE(has_no_children());
  }
}

TEST_F(ChildProcessTest, ReportsAProgramThatCannotStart) {
  ChildCommand missing;
  missing.program = "/nonexistent/program";
  missing.input = ChildStream::pipe;
  auto child = start_child_process(missing);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().error_number, ENOENT);

  ChildCommand bad_folder = shell("true");
  bad_folder.working_folder = "/nonexistent/folder";
  EXPECT_FALSE(start_child_process(bad_folder).has_value());
}

TEST_F(ChildProcessTest, WritesFailInsteadOfBlockingOrKillingTheProgram) {
  // A child that never reads: a write larger than the pipe holds ends at the deadline.
  ChildCommand sleeper = shell("sleep 1000");
  sleeper.input = ChildStream::pipe;
  auto child = start_child_process(sleeper);
  ASSERT_TRUE(child.has_value());
  UniqueFd input = child->take_input();
  const std::string big(1 << 20, 'x');
  auto write = write_before_deadline(input.get(), big, std::chrono::steady_clock::now() + 100ms);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), PipeWriteFailure::deadline);
  stop_child_process(std::move(*child));

  // A child that has gone: EPIPE, and SIGPIPE does not end this program.
  ChildCommand quitter = shell("exit 0");
  quitter.input = ChildStream::pipe;
  auto gone = start_child_process(quitter);
  ASSERT_TRUE(gone.has_value());
  UniqueFd gone_input = gone->take_input();
  EXPECT_EQ(read_all(gone->take_output()), "");
  std::this_thread::sleep_for(20ms);
  auto closed = write_before_deadline(gone_input.get(), "hello\n", std::chrono::steady_clock::now() + 1s);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), PipeWriteFailure::closed);
  stop_child_process(std::move(*gone));
}

TEST_F(ChildProcessTest, ReaderThreadStopsWhileTheOutputIsStillOpen) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  std::string received;
  ReadEnd last = ReadEnd::data;
  {
    auto reader = PipeReaderThread::start(std::move(read_end), [&](PipeSource& source) {
      char buffer[8];
      for (;;) {
        ReadResult result = source.read_some(buffer);
        last = result.end;
        if (result.end != ReadEnd::data) return;
        received.append(buffer, result.size);
      }
    });
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ(::write(write_end.get(), "abc", 3), 3);
    std::this_thread::sleep_for(20ms);
    reader->stop();  // the write end is still open: only the stop ends the read
  }
  EXPECT_EQ(received, "abc");
  EXPECT_EQ(last, ReadEnd::stopped);
}

// Quitting ends every child still running, with its group, and no child starts after that. The
// program does that once and for good, so the test runs in a process of its own.
TEST(ChildProcessesAtQuit, EndEveryLiveChildWithItsGroupAndRefuseNewOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto child = start_child_process(shell("sleep 1000 & echo $!; setsid sleep 1000 & echo $!; wait"));
        if (!child) fail("the child did not start");
        UniqueFd output = child->take_output();
        const pid_t grandchild = first_line_pid(output);
        const pid_t escaped = first_line_pid(output);
        if (!session_left_within(escaped, 5s)) fail("the second grandchild stayed in the session");

        end_child_processes();
        const ChildExit exit = child->wait_for_exit(std::chrono::steady_clock::now() + 10s);
        if (exit.kind != ChildExit::Kind::signalled || exit.value != SIGKILL) fail("the child was not killed");
        if (!testing::process_ends_within(grandchild, 10s)) fail("its group lives on");
        if (!testing::process_ends_within(escaped, 10s)) fail("what left its group lives on");
        if (!read_all(std::move(output)).empty()) fail("its output did not end");
        stop_child_process(std::move(*child));  // the owner still reaps it
        if (!has_no_children()) fail("the child was not reaped");

        auto late = start_child_process(shell("true"));
        if (late || late.error().error_number != ECANCELED) fail("a child started after the quit");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// As the program does: a child subreaper. A descendant that left the group and outlived the child
// is handed to this process; the child's stop ends and reaps it. A process the program started
// otherwise (in a session of its own, as a settings tool opened for the user) outlives the quit.
TEST(ChildProcessesOfASubreaper, OrphanedDescendantsEndWithTheirChildAndOthersOutliveTheQuit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!become_child_subreaper()) fail("no subreaper");
        auto child = start_child_process(shell("setsid sleep 1000 & echo $!"));
        if (!child) fail("the child did not start");
        UniqueFd output = child->take_output();
        const pid_t orphan = first_line_pid(output);
        if (orphan <= 0 || !session_left_within(orphan, 5s)) fail("no orphan in a session of its own");
        if (child->wait_for_exit(std::chrono::steady_clock::now() + 10s).kind != ChildExit::Kind::exited) {
          fail("the child did not exit on its own");
        }
        // Once the child is gone the orphan is this process's own child.
        if (parent_of(orphan) != ::getpid()) fail("the orphan went elsewhere");
        stop_child_process(std::move(*child));
        if (!testing::process_ends_within(orphan, 5s)) fail("the orphan lives on");
        if (!has_no_children()) fail("the orphan was not reaped");

        // Not started as a child of ours: in a session of its own, it stays.
        const pid_t other = spawn_in_own_session();
        if (other <= 0) fail("no other process");
        end_child_processes();
        std::this_thread::sleep_for(50ms);
        const bool stayed = !testing::process_ended(other);
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
        if (!stayed) fail("a process started otherwise ended with the quit");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// What a subreaper is handed and nobody waits for is reaped; a child with a waiter elsewhere, and
// one in the program's own group (the web engine's), are not.
TEST(ChildProcessesOfASubreaper, ReapsOnlyTheOrphansNobodyElseWaitsFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!become_child_subreaper()) fail("no subreaper");
        // A shell that leaves an orphan in a session of its own, which ends soon after.
        const pid_t shell_pid = spawn_directly({"/bin/sh", "-c", "setsid sleep 0.05 &"});
        if (shell_pid <= 0 || ::waitpid(shell_pid, nullptr, 0) != shell_pid) fail("no shell");
        const pid_t waited = spawn_directly({"/usr/bin/setsid", "true"});
        leave_child_to_its_waiter(waited);
        const pid_t own_group = spawn_directly({"/bin/true"});
        std::this_thread::sleep_for(200ms);
        if (!testing::process_ends_within(waited, 5s) || !testing::process_ends_within(own_group, 5s)) fail("the children did not end");

        if (reap_orphans_handed_over() != 1) fail("the orphan was not reaped, or more was");
        if (::waitpid(waited, nullptr, WNOHANG) != waited) fail("the child with a waiter was taken from it");
        if (::waitpid(own_group, nullptr, WNOHANG) != own_group) fail("a child of the program's group was taken");
        if (!has_no_children()) fail("something is left");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallyvane::util
