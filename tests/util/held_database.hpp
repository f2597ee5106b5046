#pragma once
// A database that another process holds open in write-ahead-log mode (tests/helpers/sqlite_holder),
// and a record of a folder's files, to show that reading it changed nothing of that program's.
// Reads of the same database inside the test process would share SQLite's per-process lock and
// shared-memory state with the writer, and so could not show what a second process sees.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "providers/fixtures.hpp"
#include "util/process.hpp"
#include "util/process_io.hpp"
#include "util/sha256.hpp"

namespace tallyvane::testing {

class HeldDatabase {
 public:
  explicit HeldDatabase(const std::filesystem::path& database) : m_child(start(database)) {
    m_input = m_child.take_input();
    m_output = m_child.take_output();
    expect_answer("ready");
  }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;

  // Runs SQL in the other process; throws unless it succeeded.
  void exec(std::string_view sql) {
    send(sql);
    expect_answer("ok");
  }
  // Starts committing `sql` over and over (with checkpoints between); returns once it has run.
  void start_spinning(std::string_view sql) {
    send("!spin " + std::string(sql));
    expect_answer("spinning");
  }
  // Stops the spin; the number of runs.
  long stop_spinning() {
    send("stop");
    const std::string answer = answer_line();
    if (!answer.starts_with("ok ")) throw std::runtime_error("the holder answered " + answer);
    return std::stol(answer.substr(3));
  }
  // Quits as a program does: the last connection checkpoints and removes the side files.
  void close() {
    m_input.reset();
    wait_for_end();
  }
  // Ends at once and leaves the side files behind.
  void crash() {
    send("!crash");
    wait_for_end();
  }

 private:
  static util::ChildProcess start(const std::filesystem::path& database) {
    std::filesystem::create_directories(database.parent_path());
    util::ChildCommand command;
    command.program = std::filesystem::path(TALLYVANE_HELPER_DIR) / "sqlite_holder";
    command.arguments = {database.string()};
    command.input = util::ChildStream::pipe;
    auto child = util::start_child_process(command);
    if (!child) throw std::runtime_error("the holder did not start");
    return std::move(*child);
  }

  static std::chrono::steady_clock::time_point deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(20);
  }

  void send(std::string_view line) {
    if (!util::write_before_deadline(m_input.get(), std::string(line) + "\n", deadline())) {
      throw std::runtime_error("the holder took no input");
    }
  }

  std::string answer_line() {
    const auto until = deadline();
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd output{m_output.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&output, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("the holder did not answer");
      }
      char c = 0;
      if (::read(m_output.get(), &c, 1) != 1) throw std::runtime_error("the holder ended");
      if (c == '\n') return line;
      line += c;
    }
  }

  void expect_answer(std::string_view expected) {
    const std::string answer = answer_line();
    if (answer != expected) throw std::runtime_error("the holder answered " + answer);
  }

  void wait_for_end() {
    if (m_child.wait_for_exit(deadline()).kind == util::ChildExit::Kind::still_running) {
      throw std::runtime_error("the holder did not end");
    }
  }

  util::ChildProcess m_child;  // stopped and reaped by its destructor
  util::UniqueFd m_input;
  util::UniqueFd m_output;
};

// Every file of a folder: a digest of its bytes, its size and its modification time (a digest, so
// that a failure names the file that changed rather than printing its bytes).
struct FolderRecord {
  struct File {
    std::string digest;
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const File&) const = default;
  };
  std::map<std::string, File> files;

  static FolderRecord of(const std::filesystem::path& folder) {
    FolderRecord record;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) != 0) throw std::runtime_error("no file " + entry.path().string());
      record.files.emplace(entry.path().filename().string(),
                           File{util::sha256_hex(file_bytes(entry.path())), static_cast<std::uintmax_t>(info.st_size),
                                info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec});
    }
    return record;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> listed;
    for (const auto& [name, file] : files) listed.push_back(name);
    return listed;
  }
  void expect_unchanged(const std::filesystem::path& folder) const {
    const FolderRecord now = of(folder);
    EXPECT_EQ(now.names(), names()) << folder;
    for (const auto& [name, file] : files) {
      const auto found = now.files.find(name);
      if (found == now.files.end()) continue;
      EXPECT_EQ(found->second.digest, file.digest) << name << " changed its bytes";
      EXPECT_EQ(found->second.size, file.size) << name << " changed its size";
      EXPECT_EQ(found->second.modified_ns, file.modified_ns) << name << " changed its modification time";
    }
  }
};

}  // namespace tallyvane::testing
