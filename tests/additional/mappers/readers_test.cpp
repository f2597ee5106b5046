/*
 * Pins down the small readers that turn untrusted-shaped JSON into optional numbers, labels,
 * shares, reset times and amounts. Most tests are tables that parse a JSON text, call a reader and
 * compare the result. Unusable input comes back as null JSON or an empty optional, so mappers can
 * chain the calls: a path leads to a value, a range test accepts or drops it, and a share or
 * amount is formed from what is left. Several expectations are exact doubles, so the order of
 * arithmetic is part of what is fixed.
 */
#include "additional/mappers/readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallyvane::mappers {
namespace {

TEST(MapperPaths, ReadMissingStepsAndNonObjectsAsNull) {
  // The list holds an object with a "b" of its own, so the lookup of list, then b, would succeed
  // if arrays were searched element by element.
  const UsageResponses responses{{"quota", Json::parse(R"({"a":{"b":{"c":5}},"list":[{"b":1}],"s":"x"})")}};
  EXPECT_EQ(path(responses, "quota", {"a", "b", "c"}), 5);
  EXPECT_TRUE(path(responses, "quota", {"a", "B", "c"}).is_null()) << "names are case-sensitive";
  EXPECT_TRUE(path(responses, "quota", {"list", "b"}).is_null()) << "an array is not an object";
  EXPECT_TRUE(path(responses, "quota", {"s", "b"}).is_null());
  EXPECT_TRUE(path(responses, "account", {"a"}).is_null()) << "an absent answer";
  EXPECT_TRUE(response(responses, "Quota").is_null());
  // A lookup in null yields null again, which lets a path run on past a missing step without a
  // check at each one.
  EXPECT_TRUE(member(Json(), "a").is_null());
}

TEST(MapperNumbers, ReadNumbersAndPlainDecimalTextsOnly) {
  struct Case {
    std::string json;
    std::optional<double> number;
  };
  // Text must be a number from its first to its last character: an exponent is fine, but a space,
  // percent sign, currency sign or thousands comma spoils the whole value instead of ending it
  // early.
  const Case cases[] = {
      {"42", 42},
      {R"("42")", 42},
      {"-2.5", -2.5},
      {R"("-2.5")", -2.5},
      {R"("1e3")", 1000},
      {R"(" 42")", std::nullopt},
      {R"("42 ")", std::nullopt},
      {R"("42%")", std::nullopt},
      {R"("1,000")", std::nullopt},
      {R"("$5")", std::nullopt},
      {R"("")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[42]", std::nullopt},
      {R"({"value":42})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_number(Json::parse(c.json)), c.number);
  }
  // The words for infinity and not-a-number read as numbers and then fail every test.
  for (const char* word : {R"("NaN")", R"("inf")", R"("-Infinity")"}) {
    SCOPED_TRACE(word);
    const Json value = Json::parse(word);
    auto number = json_number(value);
    ASSERT_TRUE(number.has_value());
    EXPECT_FALSE(std::isfinite(*number));
    // json_number lets these values through, so the range readers are the place where they stop. A
    // mapper that used json_number alone would have to test for finiteness itself.
    EXPECT_FALSE(safe_count(value));
    EXPECT_FALSE(signed_amount(value));
    EXPECT_FALSE(fraction(value));
    EXPECT_FALSE(percentage(value));
  }
}

TEST(MapperNumbers, RangeTestsHoldTheirBounds) {
  // The flags state which of the four readers return a value for the same input.
  struct Case {
    std::string json;
    bool count;
    bool amount;
    bool fraction;
    bool percentage;
  };
  // Counts run from 0 to 2^53 - 1, amounts over the same range on both sides of zero, fractions
  // from 0 to 1 and percentages from 0 to 100, bounds included. Beyond 9007199254740991 a double
  // can no longer tell neighbouring integers apart. 1e400 is written as text because the JSON
  // parser throws on a bare number too large for a double.
  const Case cases[] = {
      {"0", true, true, true, true},
      {"-0.0", true, true, true, true},
      {"0.5", true, true, true, true},
      {"1", true, true, true, true},
      {"1.0000001", true, true, false, true},
      {"100", true, true, false, true},
      {"100.5", true, true, false, false},
      {"-1", false, true, false, false},
      {"9007199254740991", true, true, false, false},
      {"9007199254740992", false, false, false, false},
      {"-9007199254740991", false, true, false, false},
      {"-9007199254740992", false, false, false, false},
      {R"("9007199254740991")", true, true, false, false},
      {"1e300", false, false, false, false},
      {R"("1e400")", false, false, false, false},
      {"false", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = Json::parse(c.json);
    EXPECT_EQ(safe_count(value).has_value(), c.count);
    EXPECT_EQ(signed_amount(value).has_value(), c.amount);
    EXPECT_EQ(fraction(value).has_value(), c.fraction);
    EXPECT_EQ(percentage(value).has_value(), c.percentage);
  }
  // A plain comparison would miss this, since -0.0 equals 0.0; only the sign bit shows that zero
  // is normalised and cannot be printed as "-0".
  EXPECT_FALSE(std::signbit(*safe_count(Json::parse("-0.0"))));
  EXPECT_FALSE(std::signbit(*signed_amount(Json::parse(R"("-0")"))));
}

// The JSON spelling decides, not the value: 1e3 and 1767225600000.0 parse as floating numbers and
// are refused. 9223372036854775808 parses as an unsigned integer but is one past the largest
// std::int64_t.
TEST(MapperNumbers, JsonIntegersAreIntegerNumbersOnly) {
  EXPECT_EQ(json_integer(Json::parse("1767225600000")), 1767225600000);
  EXPECT_EQ(json_integer(Json::parse("-5")), -5);
  EXPECT_EQ(json_integer(Json::parse("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(json_integer(Json::parse("9223372036854775808")));
  EXPECT_FALSE(json_integer(Json::parse("1767225600000.0")));
  EXPECT_FALSE(json_integer(Json::parse("1e3")));
  EXPECT_FALSE(json_integer(Json::parse(R"("42")")));
}

TEST(JsonLabel, TakesShortPrintableTextUnchanged) {
  struct Case {
    Json value;
    std::optional<std::string> label;
  };
  // Control characters are refused in both ranges, U+0000 to U+001F and U+007F to U+009F, while
  // U+00A0 just above is allowed. Outer spaces are kept, not trimmed. The bytes ff fe are not
  // valid UTF-8.
  const Case cases[] = {
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'a'), std::nullopt},
      {" Pro ", " Pro "},
      {"Caf\u00e9 \u00b7 \u4e2d", "Caf\u00e9 \u00b7 \u4e2d"},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\u0085b", std::nullopt},
      {"a\u009fb", std::nullopt},
      {"a\u00a0b", "a\u00a0b"},
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},
      {42, std::nullopt},
      {Json(), std::nullopt},
  };
  for (const Case& c : cases) {
    // The replace handler is needed for the row with invalid UTF-8: dump throws on such text by
    // default, which would end the test before its check.
    SCOPED_TRACE(c.value.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(json_label(c.value), c.label);
  }
  // 120 bytes, not 120 characters: forty three-byte characters fit, a forty-first does not.
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\u4e2d";
  EXPECT_EQ(json_label(wide), wide);
  EXPECT_FALSE(json_label(wide + "\u4e2d"));
}

TEST(JsonCurrencyCode, TakesThreeAsciiLettersInUpperCase) {
  EXPECT_EQ(json_currency_code("eur"), "EUR");
  EXPECT_EQ(json_currency_code("UsD"), "USD");
  // The euro sign is three bytes long in UTF-8, so a test of length alone would accept it; every
  // byte has to be an ASCII letter.
  for (const Json& value : {Json("EURO"), Json("\u20ac"), Json(978), Json("US"), Json("U1D"), Json("US "), Json()}) {
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(json_currency_code(value));
  }
}

TEST(FirstCharacters, CountsCharactersNotBytes) {
  EXPECT_EQ(first_characters("gemini", 3), "gem");
  EXPECT_EQ(first_characters("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
  EXPECT_EQ(first_characters("ab", 5), "ab");
}

// 7 / 100 * 100 gives 7.000000000000001 in doubles, whereas 7 * 100 / 100 gives 7. Rearranging the
// formula would therefore change the figures the mappers report.
TEST(UsageShares, KeepTheirEvaluationOrder) {
  EXPECT_EQ(share_from_used_percent(7), 7.000000000000001);
  EXPECT_EQ(share_of_limit(7, 100), 7.000000000000001);
  EXPECT_EQ(share_from_remaining_percent(40), 60);
  EXPECT_EQ(share_from_remaining_fraction(0.25), 75);
  EXPECT_EQ(share_of_limit(150, 100), 150) << "not clamped";
  EXPECT_FALSE(share_of_limit(5, 0));
  EXPECT_FALSE(share_of_limit(5, -1));
  EXPECT_FALSE(share_of_limit(1e308, 1e-10)) << "an infinite share";
  EXPECT_FALSE(share_from_used_percent(std::numeric_limits<double>::quiet_NaN()));
}

TEST(LimitMetric, FormsTheWindowOfALimitObject) {
  struct Case {
    std::string object;
    // Empty means that no metric at all may be formed, not a metric without a percentage.
    std::optional<double> used_percent;
    std::optional<std::int64_t> reset_at;
  };
  // A usable "used" is taken first, and 150 of 100 stays 150%. Otherwise "remaining" is subtracted
  // from the limit: 40 left of 100 is 60%, and 130 left is 0% rather than -30%. A "used" of -1
  // falls back the same way. "reset_time" is tried when "resetTime" cannot be read, and a numeric
  // reset is ignored without losing the window.
  const Case cases[] = {
      {R"({"limit":100,"used":150})", 150, std::nullopt},
      {R"({"limit":"200","used":"50"})", 25, std::nullopt},
      {R"({"limit":100,"remaining":130})", 0, std::nullopt},
      {R"({"limit":100,"remaining":40})", 60, std::nullopt},
      {R"({"limit":100,"used":-1,"remaining":40})", 60, std::nullopt},
      {R"({"limit":0,"used":0})", std::nullopt, std::nullopt},
      {R"({"limit":100})", std::nullopt, std::nullopt},
      {R"({"limit":-100,"used":5})", std::nullopt, std::nullopt},
      {R"({"used":5})", std::nullopt, std::nullopt},
      {R"({"limit":10,"used":5,"resetTime":"2026-01-01T00:00:00Z"})", 50, 1767225600000},
      {R"({"limit":10,"used":5,"resetTime":"soon","reset_time":"2026-01-01T00:00:01Z"})", 50, 1767225601000},
      {R"({"limit":10,"used":5,"resetTime":1767225600})", 50, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    auto metric = limit_metric("Daily", Json::parse(c.object));
    ASSERT_EQ(metric.has_value(), c.used_percent.has_value());
    // The assertion above has already shown that a metric was not expected either, so there is
    // nothing to compare.
    if (!metric) continue;
    EXPECT_EQ(metric->label, "Daily");
    EXPECT_EQ(metric->used_percent, *c.used_percent);
    EXPECT_EQ(metric->reset_at, c.reset_at);
    EXPECT_FALSE(metric->period_minutes);
  }
  EXPECT_FALSE(limit_metric("Daily", Json::parse("[1]")));
}

TEST(MapperResetTimes, ReadRfc3339TextAndWholeSeconds) {
  // Digits past the millisecond are cut off, not rounded, otherwise .9999 would move into the next
  // second.
  EXPECT_EQ(rfc3339_time("2026-01-01T00:00:00.9999Z"), 1767225600999);
  EXPECT_EQ(rfc3339_time("2026-01-01 01:00:00+01:00"), 1767225600000);
  EXPECT_FALSE(rfc3339_time("2026-01-01"));
  EXPECT_FALSE(rfc3339_time("2026-01-01T00:00:00Z "));
  EXPECT_FALSE(rfc3339_time(1767225600000));

  EXPECT_EQ(whole_seconds_time(1767225600), 1767225600000);
  EXPECT_EQ(whole_seconds_time("1767225600"), 1767225600000);
  EXPECT_FALSE(whole_seconds_time(1767225600.5));
  EXPECT_FALSE(whole_seconds_time(-1));
  // The largest accepted count of seconds still fits after the multiplication by 1000: about
  // 9.007e18 against a std::int64_t limit of about 9.223e18.
  EXPECT_EQ(whole_seconds_time(Json::parse("9007199254740991")), 9007199254740991000);
}

TEST(MapperResetTimes, MillisecondIntegersAreIntegerNumbersOfMillisecondSize) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> millis;
  };
  // The lower bound of 10^12 keeps a time in seconds from being read as milliseconds, which would
  // put it in January 1970. Text is refused here although whole_seconds_time accepts it.
  const Case millis_cases[] = {
      {"1767225600000", 1767225600000},
      {"1000000000000", 1000000000000},
      {"9007199254740991", 9007199254740991},
      {"999999999999", std::nullopt},      // seconds-sized
      {"1767225600", std::nullopt},        // seconds
      {"9007199254740992", std::nullopt},  // past 2^53 - 1
      {"-1767225600000", std::nullopt},
      {"1.7672256e12", std::nullopt},  // a floating number, however whole
      {"1767225600000.0", std::nullopt},
      {R"("1767225600000")", std::nullopt},
      {"18446744073709551615", std::nullopt},
  };
  for (const Case& c : millis_cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(epoch_ms_integer(Json::parse(c.value)), c.millis);
  }
}

TEST(MakeAmount, CopiesWhatItIsGivenOrNothingWithoutAValue) {
  // An absent value makes the whole amount absent, so the result of a range reader can be passed
  // in directly.
  EXPECT_FALSE(make_amount("Balance", std::nullopt, "", "USD"));
  auto amount = make_amount("Credits", -1.5, "credits", std::nullopt);
  ASSERT_TRUE(amount);
  EXPECT_EQ(amount->label, "Credits");
  EXPECT_EQ(amount->value, -1.5);
  EXPECT_EQ(amount->unit, "credits");
  EXPECT_FALSE(amount->currency);
}

}  // namespace
}  // namespace tallyvane::mappers
