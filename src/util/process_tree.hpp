#pragma once
// The program's descendants as /proc shows them, and which of them carry a given environment
// entry. A child keeps the entries it was started with, and passes them on to what it starts, also
// to what leaves its process group or session (setsid) and to what is orphaned onto this process
// (a child subreaper); so an entry set at the start marks everything a child led to.
#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace tallyvane::util {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';  // as /proc/<pid>/stat gives it: 'Z' (waiting to be reaped) and 'X' have ended
};

// The state, parent and process group fields of one /proc/<pid>/stat text; none when it is not
// of that form (the command name may hold any bytes, ")" included, so the fields are read after
// the last ")").
std::optional<ProcessEntry> parse_process_stat(pid_t pid, std::string_view stat);

// Every process below `root` in `table` (children, their children, ...), in no fixed order, at
// most `limit` of them.
std::vector<ProcessEntry> descendants_of(pid_t root, const std::vector<ProcessEntry>& table, std::size_t limit);

enum class EntryMatch {
  whole,  // the entry is exactly the text ("NAME=value")
  start,  // the entry begins with the text ("NAME=" and the start of a value)
};

// Whether a /proc/<pid>/environ text (entries ended by NUL bytes) has such an entry.
bool environment_has_entry(std::string_view environ, std::string_view text, EntryMatch match);

// The descendants of this process that still run and whose environment has such an entry among
// its first 64 KiB. At most 65,536 processes are listed; one whose environment cannot be read (it
// ended meanwhile, or is not the user's to read) does not count.
std::vector<pid_t> running_descendants_carrying(std::string_view text, EntryMatch match);

// The children of this process, running or ended, in process group `group`: members of a stopped
// child's group that were orphaned onto this process (a zombie keeps its group but not its
// environment).
std::vector<pid_t> children_in_group(pid_t group);

// The children of this process that have ended (waiting to be reaped) outside process group
// `group`.
std::vector<pid_t> ended_children_outside_group(pid_t group);

}  // namespace tallyvane::util
