/*
 * Covers the error a provider lookup returns: how its code is derived, which windows of an old
 * reading may still be shown, and the exact JSON sent as the reply. The code comes from the retry
 * time and the message wording, so changing a message can change its code.
 */
#include <limits>

#include <gtest/gtest.h>

#include "core/provider_error.hpp"

namespace tallyvane::core {
namespace {

TEST(MakeProviderError, DerivesTheCodeFromRetryTimeAndMessage) {
  struct Case {
    const char* message;
    bool retry;
    ErrorCode code;
  };
  // A retry time wins over the wording: the same message gives sign_in_required without one and
  // rate_limited with one. Wording is matched strictly, so a trailing word after a known message
  // is enough to make it unavailable.
  for (auto [message, retry, code] : {
           Case{"Your Codex sign-in changed. Refresh again to read the current account.", false, ErrorCode::sign_in_required},
           Case{"Your Codex sign-in changed. Refresh again to read the current account.", true, ErrorCode::rate_limited},
           Case{"Claude subscription tokens are not supported. Use its optional local history connection.", false,
                ErrorCode::sign_in_required},
           Case{"Sign in again using the provider app.", false, ErrorCode::sign_in_required},
           Case{"The Codex quota lookup could not complete.", false, ErrorCode::unavailable},
           Case{"Enable live Claude usage in Connections to read live limits. Local history remains available.", false,
                ErrorCode::unavailable},
           Case{"The provider is limiting requests. Wait for the retry time.", true, ErrorCode::rate_limited},
           Case{"The provider is limiting requests. Wait for the retry time.", false, ErrorCode::unavailable},
           Case{"Please sign in first.", false, ErrorCode::unavailable},
           Case{"Your Codex account token expired. Replace it in Connections.", false, ErrorCode::sign_in_required},
           Case{"Your Codex account token expired. Replace it in Connections. Soon.", false, ErrorCode::unavailable},
       }) {
    SCOPED_TRACE(message);
    EXPECT_EQ(make_provider_error(message, retry ? std::optional<std::int64_t>(1) : std::nullopt).code, code);
  }
}

TEST(FilterStaleMetrics, KeepsWindowsThatStillMeanSomething) {
  constexpr std::int64_t now = 1'000'000'000;
  // A reset must lie after now, so one equal to now is dropped. Negative zero is not below zero
  // and stays, while NaN is dropped. Values over 100 are kept.
  const std::vector<Metric> windows = {
      {"no reset", 10, std::nullopt, std::nullopt},
      {"resets now", 10, now, std::nullopt},
      {"resets later", 10, now + 1, std::nullopt},
      {"over 100", 150, now + 1, std::nullopt},
      {"negative", -0.5, now + 1, std::nullopt},
      {"negative zero", -0.0, now + 1, std::nullopt},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), now + 1, std::nullopt},
      {std::string(99, 'L'), 10, now + 1, std::nullopt},
      {std::string(100, 'L'), 10, now + 1, std::nullopt},
  };
  auto labels_after = [&](std::int64_t age) {
    // The filter changes its argument, so each age works on a fresh copy.
    std::vector<Metric> metrics = windows;
    filter_stale_metrics(metrics, age, now);
    std::vector<std::string> labels;
    for (const Metric& metric : metrics) labels.push_back(metric.label.size() > 20 ? "long" : metric.label);
    return labels;
  };
  // Only one of the two long labels, 99 and 100 bytes, survives.
  EXPECT_EQ(labels_after(300'000),
            (std::vector<std::string>{"no reset", "resets later", "over 100", "negative zero", "long"}));
  // A window without a reset time is kept up to an age of 300,000 ms (5 minutes) and dropped one
  // millisecond later.
  EXPECT_EQ(labels_after(300'001), (std::vector<std::string>{"resets later", "over 100", "negative zero", "long"}));
}

TEST(ErrorReply, ListsItsMembersInNameOrderWithNullsForAbsentValues) {
  EXPECT_EQ(error_reply_text(make_provider_error("The Codex quota lookup could not complete.")),
            R"({"code":"unavailable","lastSnapshot":null,"message":"The Codex quota lookup could not complete.","retryAt":null})");

  Snapshot last;
  last.id = CoreProvider::cursor;
  last.fetched_at = 7;
  // The large number pins the exponent form in the text. The missing period is left out of the
  // window, although other absent values in the reply are written as null.
  last.metrics = {{"Monthly", 1e16, 9, std::nullopt}};
  EXPECT_EQ(error_reply_text(make_provider_error("Wait.", 1700000000000, last)),
            R"({"code":"rate_limited","lastSnapshot":{"color":"","fetchedAt":7,"id":"cursor","initials":"",)"
            R"("metrics":[{"label":"Monthly","resetAt":9,"usedPercent":1e16}],"name":"","plan":"","spendToday":null},)"
            R"("message":"Wait.","retryAt":1700000000000})");
}

}  // namespace
}  // namespace tallyvane::core
