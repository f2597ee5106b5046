/*
 * Pins the full text for a failed start: the error is inserted unchanged after a fixed lead, and a
 * blank line sets off the advice.
 */
#include "app/startup_failure.hpp"

#include <gtest/gtest.h>

namespace tallyvane::app {
namespace {

TEST(StartupFailure, MessageHasTwoParagraphsWithTheErrorFirst) {
  EXPECT_EQ(startup_failure_message("error encountered during setup hook: Application icon is missing"),
            "Tallyvane could not start: error encountered during setup hook: Application icon is missing\n\n"
            "Open Tallyvane again. If it keeps failing, email support@tallyvane.app with this message.");
}

}  // namespace
}  // namespace tallyvane::app
