/*
 * Feeds literal input to three functions: one parses a process status line, one collects
 * descendants from a process table, one looks for an entry in a block of NUL-separated environment
 * strings. The cases pass their text or table directly, so no live process is involved.
 */
#include "util/process_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallyvane::util {
namespace {

TEST(ProcessTree, ReadsTheStateParentAndGroupAfterTheCommandName) {
  // The three fields that follow the closing parenthesis of the command name, in the order they
  // stand in the text.
  struct Read {
    char state;
    pid_t parent;
    pid_t group;
  };
  struct Case {
    std::string_view stat;
    std::optional<Read> read;
  } cases[] = {
      {"42 (sleep) S 7 40 42 0 -1", Read{'S', 7, 40}},
      {"42 (a) (b) Z 1 9 0", Read{'Z', 1, 9}},  // a name may hold ") ("
      {"42 (x\ny) R 300 300", Read{'R', 300, 300}},
      {"42 (sleep) S 7", std::nullopt},
      {"42 (sleep) S x 1", std::nullopt},
      {"42 (sleep) S 7 -1 0", std::nullopt},
      {"42 sleep S 7 7", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stat));
    auto entry = parse_process_stat(42, c.stat);
    // Compared before either optional is dereferenced: past this point both hold a value or the
    // loop moves on.
    ASSERT_EQ(entry.has_value(), c.read.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->state, c.read->state);
    EXPECT_EQ(entry->parent, c.read->parent);
    EXPECT_EQ(entry->group, c.read->group);
  }
}

TEST(ProcessTree, FindsEveryLevelBelowTheRootAndNothingBeside) {
  // Fields run pid, parent, group, state. 12 hangs below 11, which hangs below 10, so finding it
  // takes two levels. 13 leads its own group yet still counts, because the parent link decides.
  const std::vector<ProcessEntry> table = {
      {1, 0, 1, 'S'},    {10, 1, 10, 'S'}, {11, 10, 10, 'S'}, {12, 11, 10, 'Z'},
      {13, 10, 13, 'S'}, {20, 1, 20, 'S'}, {21, 20, 20, 'S'},
      {30, 30, 30, 'S'},  // a process listed as its own parent
  };
  // Sorted so that the order in which descendants are found does not matter to the check.
  auto pids = [](const std::vector<ProcessEntry>& entries) {
    std::vector<pid_t> found;
    for (const auto& entry : entries) found.push_back(entry.pid);
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(pids(descendants_of(10, table, 100)), (std::vector<pid_t>{11, 12, 13}));
  EXPECT_EQ(pids(descendants_of(21, table, 100)), std::vector<pid_t>{});
  EXPECT_EQ(pids(descendants_of(30, table, 100)), std::vector<pid_t>{});
  // Six entries lie below 1, so the limit of 3 cuts the result short.
  EXPECT_EQ(descendants_of(1, table, 3).size(), 3u);
}

TEST(ProcessTree, MatchesAWholeEntryOrItsStart) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded NULs; a conversion from a plain char pointer would end after
  // "PATH=/bin".
  const std::string_view environ = "PATH=/bin\0MARK=run.7-12\0HOME=/h\0"sv;
  EXPECT_TRUE(environment_has_entry(environ, "MARK=run.7-12", EntryMatch::whole));
  EXPECT_FALSE(environment_has_entry(environ, "MARK=run.7-1", EntryMatch::whole));
  EXPECT_TRUE(environment_has_entry(environ, "MARK=run.7-", EntryMatch::start));
  EXPECT_FALSE(environment_has_entry(environ, "MARK=run.8-", EntryMatch::start));
  EXPECT_FALSE(environment_has_entry("", "MARK=", EntryMatch::start));
  EXPECT_TRUE(environment_has_entry("MARK=x"sv, "MARK=x", EntryMatch::whole));  // no final NUL
}

}  // namespace
}  // namespace tallyvane::util
