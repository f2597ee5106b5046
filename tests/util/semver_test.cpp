/*
 * Checks parsing and ordering of semantic versions. The ordering test walks a rising list and
 * compares neighbours, then shows which spellings compare equal; the other test lists text the
 * parser must refuse.
 */
#include "util/semver.hpp"

#include <gtest/gtest.h>

namespace tallyvane::util {
namespace {

TEST(SemanticVersion, OrdersReleasesAndPreReleases) {
  // Each follows the one before it.
  const char* ascending[] = {"0.1.4",        "0.1.5-alpha",   "0.1.5-alpha.1", "0.1.5-alpha.beta", "0.1.5-beta",
                             "0.1.5-beta.2", "0.1.5-beta.11", "0.1.5-rc.1",    "0.1.5",            "0.1.10",
                             "0.2.0",        "1.0.0",         "10.0.0"};
  // Neighbours pin the less obvious rules: a numeric part sorts below a word (alpha.1 before
  // alpha.beta), numbers compare by value (beta.2 before beta.11), and a release follows its own
  // pre-releases.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    auto lower = parse_semantic_version(ascending[i]);
    auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(compare_semantic_versions(*lower, *higher), 0);
    // The swapped call catches a comparison that gives the same sign whichever way round it is
    // asked.
    EXPECT_GT(compare_semantic_versions(*higher, *lower), 0);
  }
  // A leading "v" and build metadata change nothing.
  for (const char* same : {"v0.1.5", "0.1.5+build.7", "v0.1.5+20261221"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(compare_semantic_versions(*parse_semantic_version(same), *parse_semantic_version("0.1.5")), 0);
  }
}

TEST(SemanticVersion, RefusesWhatIsNoVersion) {
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds. A lower-case "v"
  // is accepted as a prefix, the capital one is not.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-beta..1", "1.2.3-01",
                           "1.2.3-be_ta", "1.2.3+", "1.2.x", " 1.2.3", "1.2.3 ", "-1.2.3", "18446744073709551616.0.0",
                           "V1.2.3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semantic_version(text));
  }
}

}  // namespace
}  // namespace tallyvane::util
