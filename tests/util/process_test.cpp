#include "util/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/process_checks.hpp"
#include "support/temp_dir.hpp"
#include "util/process_io.hpp"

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
        auto fail = [](const char* what) {
          std::fprintf(stderr, "%s\n", what);
          std::_Exit(1);
        };
        auto child = start_child_process(shell("sleep 1000 & echo $!; wait"));
        if (!child) fail("the child did not start");
        UniqueFd output = child->take_output();
        std::string line;
        char c = 0;
        while (::read(output.get(), &c, 1) == 1 && c != '\n') line += c;
        const pid_t grandchild = std::stoi(line);

        end_child_processes();
        const ChildExit exit = child->wait_for_exit(std::chrono::steady_clock::now() + 10s);
        if (exit.kind != ChildExit::Kind::signalled || exit.value != SIGKILL) fail("the child was not killed");
        if (!testing::process_ends_within(grandchild, 10s)) fail("its group lives on");
        if (!read_all(std::move(output)).empty()) fail("its output did not end");
        stop_child_process(std::move(*child));  // the owner still reaps it
        if (!has_no_children()) fail("the child was not reaped");

        auto late = start_child_process(shell("true"));
        if (late || late.error().error_number != ECANCELED) fail("a child started after the quit");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallyvane::util
