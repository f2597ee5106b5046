/*
 * Checks the small readers that turn loosely typed JSON values into numbers, whole numbers and
 * times, and the fixed name, color and initials of each provider. The readers give an empty
 * optional for what they refuse, so the tables pair a JSON text with a value or with nothing.
 */
#include "providers/usage_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallyvane::providers {
namespace {

using Json = nlohmann::json;

TEST(UsableNumber, AcceptsNumbersAndDecimalTextsThatAreFiniteAndNotNegative) {
  struct Case {
    std::string json;
    std::optional<double> expected;
  };
  // Texts may be looser than JSON numbers, with a leading plus or a bare point beside digits, but
  // spaces, hex and separators are refused. A value too small for a double becomes 0, as with
  // 1e-400, while one too large, such as 1e400, is refused and does not become infinity.
  const Case cases[] = {
      {"12", 12},
      {"12.5", 12.5},
      {"150", 150},
      {"-1", std::nullopt},
      {"-0.0", 0},
      {"18446744073709551615", 18446744073709551615.0},
      {R"("12.5")", 12.5},
      {R"("+5")", 5},
      {R"(".5")", 0.5},
      {R"("5.")", 5},
      {R"("1e3")", 1000},
      {R"("2E-2")", 0.02},
      {R"("-0")", 0},
      {R"("1e-400")", 0},
      {R"("0.000e-999999999999")", 0},
      {R"("1e400")", std::nullopt},
      {R"(" 12.5")", std::nullopt},
      {R"("12.5 ")", std::nullopt},
      {R"("-3")", std::nullopt},
      {R"("NaN")", std::nullopt},
      {R"("inf")", std::nullopt},
      {R"("Infinity")", std::nullopt},
      {R"("")", std::nullopt},
      {R"(".")", std::nullopt},
      {R"("1e")", std::nullopt},
      {R"("e5")", std::nullopt},
      {R"("0x10")", std::nullopt},
      {R"("1_000")", std::nullopt},
      {R"("1,5")", std::nullopt},
      {R"("+-1")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"value":1})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = Json::parse(c.json);
    const auto number = usable_number(value);
    EXPECT_EQ(number, c.expected);
    // Negative zero compares equal to zero, so the check above would pass for it; the sign bit has
    // to be looked at separately.
    if (number && *number == 0) {
      EXPECT_FALSE(std::signbit(*number)) << "negative zero reads as zero";
    }
  }
  EXPECT_EQ(usable_number(nullptr), std::nullopt);
}

TEST(PositiveNumber, RefusesZero) {
  // Zero is refused both as a number and as text, while 0.001 shows that small values are not
  // rounded down to it.
  const Json zero = 0, text_zero = "0.0", small = "0.001";
  EXPECT_EQ(positive_number(&zero), std::nullopt);
  EXPECT_EQ(positive_number(&text_zero), std::nullopt);
  EXPECT_EQ(positive_number(&small), 0.001);
}

TEST(WholeNumber, TakesOnlyIntegersWrittenWithoutFractionOrExponent) {
  struct Case {
    std::string json;
    std::optional<std::int64_t> expected;
  };
  // Both ends of the 64-bit signed range are accepted and one past the upper end is refused
  // instead of wrapping. 300.0 and 3e2 equal 300 but are written as floating-point numbers, and
  // text is refused here although usable_number takes it.
  const Case cases[] = {
      {"300", 300},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"300.0", std::nullopt},
      {"3e2", std::nullopt},
      {R"("300")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = Json::parse(c.json);
    EXPECT_EQ(whole_number(&value), c.expected);
  }
}

TEST(TimeText, ReadsRfc3339StringsOnly) {
  const Json text = "2025-01-02T03:04:05.678999Z", offset = "2025-01-02 04:04:05+01:00", number = 1735787045,
             trailing = "2025-01-02T03:04:05Z ";
  // Digits past the milliseconds are cut off and not rounded: .678999 gives 678.
  EXPECT_EQ(time_text_ms(&text), 1735787045678);
  // 04:04:05 at one hour ahead is 03:04:05 in UTC, the same second as above. A space may stand in
  // place of the T.
  EXPECT_EQ(time_text_ms(&offset), 1735787045000);
  EXPECT_EQ(time_text_ms(&number), std::nullopt);
  EXPECT_EQ(time_text_ms(&trailing), std::nullopt);
}

TEST(ProviderIdentity, IsFixedPerProvider) {
  EXPECT_EQ(provider_identity(core::CoreProvider::claude).name, "Claude");
  EXPECT_EQ(provider_identity(core::CoreProvider::claude).color, "#515157");
  EXPECT_EQ(provider_identity(core::CoreProvider::claude).initials, "C");
  EXPECT_EQ(provider_identity(core::CoreProvider::codex).name, "Codex");
  EXPECT_EQ(provider_identity(core::CoreProvider::codex).color, "#85858c");
  // Initials can take more than one byte: these are three, as are Cursor's.
  EXPECT_EQ(provider_identity(core::CoreProvider::codex).initials, "\xE2\x8C\x98");
  EXPECT_EQ(provider_identity(core::CoreProvider::cursor).name, "Cursor");
  EXPECT_EQ(provider_identity(core::CoreProvider::cursor).color, "#b8b8bf");
  EXPECT_EQ(provider_identity(core::CoreProvider::cursor).initials, "\xE2\x86\x97");
}

}  // namespace
}  // namespace tallyvane::providers
