// Another program that keeps a SQLite database open in write-ahead-log mode, so a test can read
// the database while a second process holds it, writes to it and checkpoints it.
//   sqlite_holder <database>
// Prints "ready" once the database is open, then runs each line of standard input as SQL and
// answers "ok" or "error <message>". Automatic checkpoints are off; a test asks for them. Two
// lines are commands of their own:
//   !spin <sql>  runs <sql> again and again, each run its own transaction, with a passive
//                checkpoint every 8th and a truncating one every 32nd run, until the next line
//                arrives; answers "spinning" after the first run and "ok <runs>" when it stops
//   !crash       ends the process at once, leaving the side files as a crash would
// The end of input closes the database as a program does on quitting.
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_tool_support.hpp"

namespace {

using tallyvane::fake_tool::write_out;

std::string run(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "ok";
  std::string answer = std::string("error ") + (message != nullptr ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return answer;
}

bool input_waiting() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return ::poll(&input, 1, 0) > 0;
}

// A line of standard input without its line feed; none at the end of input.
bool read_line(std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, &c, 1);
    if (count <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

std::string spin(sqlite3* db, const std::string& sql) {
  long runs = 0;
  do {
    std::string answer = run(db, sql);
    if (answer == "ok" && ++runs % 8 == 0) {
      answer = run(db, runs % 32 == 0 ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint(PASSIVE)");
    }
    if (answer != "ok") return answer;
    if (runs == 1) write_out("spinning\n");
  } while (!input_waiting());
  return "ok " + std::to_string(runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 3;
  sqlite3_busy_timeout(db, 5'000);
  // No syncs: the test needs many commits quickly, not durability.
  if (run(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; PRAGMA synchronous=OFF") != "ok") return 3;
  write_out("ready\n");

  std::string line;
  while (read_line(line)) {
    if (line == "!crash") std::_Exit(9);
    if (line.starts_with("!spin ")) {
      const std::string answer = spin(db, line.substr(6));
      // The line that stopped the spin only stops it.
      read_line(line);
      write_out(answer + "\n");
      continue;
    }
    write_out(run(db, line) + "\n");
  }
  sqlite3_close(db);
  return 0;
}
