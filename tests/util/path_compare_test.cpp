/*
 * Checks that paths are compared by components: extra slashes and "." make no difference, but ".."
 * is not resolved and letter case counts.
 */
#include "util/path_compare.hpp"

#include <gtest/gtest.h>

namespace tallyvane::util {
namespace {

TEST(PathCompare, ComparesWholeComponents) {
  EXPECT_TRUE(same_path_components("/home/u/.claude", "/home/u//.claude/"));
  EXPECT_TRUE(same_path_components("/home/u/./.claude", "/home/u/.claude"));
  EXPECT_FALSE(same_path_components("/home/u/a/..", "/home/u"));
  EXPECT_FALSE(same_path_components("/home/u/.claude", "/home/u/.Claude"));

  EXPECT_TRUE(path_strictly_inside("/home/u/x", "/home/u"));
  EXPECT_TRUE(path_strictly_inside("/x", "/"));
  EXPECT_FALSE(path_strictly_inside("/home/u", "/home/u/"));
  // As text "/home/user2" starts with "/home/user", but the components user2 and user differ.
  EXPECT_FALSE(path_strictly_inside("/home/user2", "/home/user"));
  EXPECT_FALSE(path_strictly_inside("/home", "/home/u"));
}

}  // namespace
}  // namespace tallyvane::util
