/*
 * Finds this process's children and descendants in /proc and picks them by group, state or
 * environment. Each query builds a new table with process_table, which has parse_process_stat read
 * each process's stat text; descendants_of then follows the parent links in memory. Nothing is
 * kept between calls and nothing is signalled or reaped here. The pids returned are a snapshot, as
 * processes may start or end while the table is read and afterwards.
 */
#include "util/process_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>

#include "util/file_io.hpp"
#include "util/folder_listing.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::util {
namespace {

constexpr std::size_t k_max_listed_processes = 65'536;
constexpr std::size_t k_max_descendants = 4096;
constexpr std::uint64_t k_max_stat_bytes = 4096;
// Enough for the first entries, where a child's own marks are put.
constexpr std::size_t k_read_environ_bytes = 64 * 1024;

std::optional<pid_t> pid_of(std::string_view name) {
  // Ten characters are the length of 2147483647, the largest value accepted. "9999999999" passes
  // here but fails the range check below, and names such as "self" or "12a" fail as not wholly
  // digits.
  if (name.empty() || name.size() > 10) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size() || value <= 0 || value > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(value);
}

bool has_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// The first `limit` bytes of a file that reports no size (/proc).
std::optional<std::string> read_start(const std::string& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t filled = 0;
  // A read may give fewer bytes than asked for, so it goes on until the file ends or the limit is
  // reached. Reaching the limit is no failure: the text is cut there, perhaps inside an entry.
  while (filled < limit) {
    const ssize_t got = ::read(fd.get(), text.data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> table;
  auto listing = FolderListing::open("/proc", FinalLink::follow);
  // A /proc that cannot be opened gives an empty table, which callers cannot tell from having no
  // descendants.
  if (!listing) return table;
  // Counts each directory entry, also those skipped because they are no process.
  for (std::size_t listed = 0; listed < k_max_listed_processes; ++listed) {
    auto entry = listing->next();
    if (!entry) break;
    if (!*entry || (*entry)->kind != EntryKind::directory) continue;
    auto pid = pid_of((*entry)->name);
    if (!pid) continue;
    auto stat = read_file_capped("/proc/" + (*entry)->name + "/stat", k_max_stat_bytes);
    if (!stat) continue;  // ended since the listing
    if (auto parsed = parse_process_stat(*pid, *stat)) table.push_back(*parsed);
  }
  return table;
}

}  // namespace

std::optional<ProcessEntry> parse_process_stat(pid_t pid, std::string_view stat) {
  const auto name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  // " <state> <parent> <group> ..."
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  ProcessEntry entry{pid, 0, 0, rest[1]};
  // Drops the state with its two spaces. For "7 (a) b) S 1 7 7" the rest was " S 1 7 7" and is now
  // "1 7 7", so the loop reads parent 1, then group 7.
  rest = rest.substr(3);
  for (pid_t* field : {&entry.parent, &entry.group}) {
    const std::string_view text = rest.substr(0, rest.find(' '));
    long long value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Zero is accepted here, unlike in pid_of: a process at the top of the tree has parent 0.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 0x7fffffff) {
      return std::nullopt;
    }
    *field = static_cast<pid_t>(value);
    // When the number ends the text no space follows it, and removing one character more than
    // there are would be undefined.
    rest.remove_prefix(std::min(rest.size(), text.size() + 1));
  }
  return entry;
}

std::vector<ProcessEntry> descendants_of(pid_t root, const std::vector<ProcessEntry>& table, std::size_t limit) {
  // Indexes the table by parent, so that the walk need not search it again for each process. With
  // 6 under 5, 7 under 6 and 8 under 1, root 5 finds 6, then 7, and not 8.
  std::unordered_multimap<pid_t, const ProcessEntry*> children;
  for (const ProcessEntry& entry : table) {
    if (entry.pid != entry.parent) children.emplace(entry.parent, &entry);
  }
  std::vector<ProcessEntry> found;
  std::vector<pid_t> pending{root};
  // Each process has one parent, so a walk down from the root meets each at most once.
  while (!pending.empty() && found.size() < limit) {
    const pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last && found.size() < limit; ++it) {
      // Entries are read one after another while processes change, so the links may lead back to
      // the root; skipping it keeps the walk from going round.
      if (it->second->pid == root) continue;
      // A copy, because the index points into the table and a caller may pass a temporary one.
      found.push_back(*it->second);
      pending.push_back(it->second->pid);
    }
  }
  return found;
}

bool environment_has_entry(std::string_view environ, std::string_view text, EntryMatch match) {
  while (!environ.empty()) {
    const auto end = environ.find('\0');
    const std::string_view entry = environ.substr(0, end);
    // With EntryMatch::start the text should include the "=": "NAME" alone would also match
    // "NAMES=1".
    if (match == EntryMatch::whole ? entry == text : entry.starts_with(text)) return true;
    if (end == std::string_view::npos) break;
    environ.remove_prefix(end + 1);
  }
  return false;
}

std::vector<pid_t> children_in_group(pid_t group) {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  for (const ProcessEntry& entry : process_table()) {
    if (entry.parent == self && entry.group == group) children.push_back(entry.pid);
  }
  return children;
}

std::vector<pid_t> ended_children_outside_group(pid_t group) {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  for (const ProcessEntry& entry : process_table()) {
    // An ended child keeps its pid until it is reaped, so the number cannot pass to another
    // process before then.
    if (entry.parent == self && entry.group != group && has_ended(entry.state)) children.push_back(entry.pid);
  }
  return children;
}

std::vector<pid_t> running_descendants_carrying(std::string_view text, EntryMatch match) {
  std::vector<pid_t> carrying;
  // The walk leaves its root out, so this process is not returned even if its own environment has
  // the entry.
  for (const ProcessEntry& entry : descendants_of(::getpid(), process_table(), k_max_descendants)) {
    if (has_ended(entry.state)) continue;
    auto environ = read_start("/proc/" + std::to_string(entry.pid) + "/environ", k_read_environ_bytes);
    if (environ && environment_has_entry(*environ, text, match)) carrying.push_back(entry.pid);
  }
  return carrying;
}

}  // namespace tallyvane::util
