/*
 * Pins down the exact text the JSON writer produces and the inputs the parser refuses. The writer
 * cases build a document by chained calls or from a whole tree and compare the result byte for
 * byte, so number forms, commas, escapes and member order are all fixed. The parser cases pass a
 * policy for repeated members and, where limits matter, a depth and then a count of values. A
 * refusal because of a limit is told from one for bad syntax by the error's over_bounds flag.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "util/json_read.hpp"
#include "util/json_writer.hpp"

namespace tallyvane::util {
namespace {

TEST(FormatFloat, ShortestRoundTripInPlainOrExponentForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases sit on both sides of each switch in form: 1e-5 is plain but 1e-6 has an exponent,
  // and 9999999999999998, the largest double below 1e16, is plain while 1e16 is not. Whole numbers
  // in plain form keep ".0".
  for (auto [value, text] : {Case{50, "50.0"}, Case{0, "0.0"}, Case{-0.0, "-0.0"}, Case{1e-5, "0.00001"},
                             Case{1.5e-7, "1.5e-7"}, Case{1e-6, "1e-6"}, Case{1e16, "1e16"},
                             Case{9999999999999998, "9999999999999998.0"}, Case{1e15, "1000000000000000.0"},
                             Case{12.25, "12.25"}, Case{-0.1, "-0.1"}, Case{0.1 + 0.2, "0.30000000000000004"},
                             Case{1.2345e300, "1.2345e300"}, Case{5e-324, "5e-324"}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_float(value).value(), text);
  }
  EXPECT_FALSE(format_float(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(format_float(-std::numeric_limits<double>::infinity()));
}

TEST(JsonWriter, PlacesCommasAndEscapesStrings) {
  JsonWriter w;
  w.begin_object().key("a").string("q\"\\\n\x01\xc3\xa9/").key("b").begin_array().integer(-3).number(NAN).null().end_array();
  w.key("c").begin_object().end_object().key("d").optional_boolean(std::nullopt).end_object();
  EXPECT_EQ(w.text(), R"({"a":"q\"\\\n\u0001é/","b":[-3,null,null],"c":{},"d":null})");
}

TEST(JsonWriter, ReplacesBytesThatAreNotUtf8) {
  JsonWriter w;
  // The literal is split because "b" is a hex digit and would join the escape before it. Each bad
  // byte gets its own replacement character: 0xff cannot occur in UTF-8, and 0xc3 lacks its second
  // byte.
  w.string("a\xff\xc3" "b");
  EXPECT_EQ(w.text(), "\"a\xef\xbf\xbd\xef\xbf\xbd" "b\"");
}

TEST(ParseJson, RejectsRepeatedMembersOnlyWhenAsked) {
  EXPECT_FALSE(parse_json(R"({"a":1,"b":{"a":2,"a":3}})", RepeatedMembers::reject));
  EXPECT_TRUE(parse_json(R"({"a":1,"b":{"a":2}})", RepeatedMembers::reject));
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})", RepeatedMembers::allow_last_wins).value()["a"], 2);
}

TEST(ParseJson, RejectsTrailingDataAndDeepNesting) {
  EXPECT_FALSE(parse_json("{} x", RepeatedMembers::reject));
  EXPECT_FALSE(parse_json("", RepeatedMembers::reject));
  EXPECT_TRUE(parse_json(std::string(10, '[') + std::string(10, ']'), RepeatedMembers::reject, 10));
  auto deep = parse_json(std::string(11, '[') + std::string(11, ']'), RepeatedMembers::reject, 10);
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().over_bounds);
  EXPECT_FALSE(parse_json("{} x", RepeatedMembers::reject).error().over_bounds);
}

// Every scalar, array and object counts one value; the parse stops at the first one too many.
TEST(ParseJson, RefusesMoreValuesThanAllowed) {
  // Exactly six values: the outer object, the array, its three elements and the empty object.
  // Member names do not count.
  EXPECT_TRUE(parse_json(R"({"a":[1,"x",null],"b":{}})", RepeatedMembers::reject, 128, 6));
  for (const char* text : {R"({"a":[1,"x",null],"b":{},"c":1})", R"([[[[[[[]]]]]]])", R"([1,2,3,4,5,6,7])"}) {
    SCOPED_TRACE(text);
    auto refused = parse_json(text, RepeatedMembers::reject, 128, 6);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().over_bounds);
  }
}

TEST(ParseJson, AcceptsRepeatsOnlyInTheObjectAtTheLastWinsPath) {
  auto parsed = parse_json_last_wins_at(R"({"entries":{"k":{"a":1},"k":{"a":2}},"other":{"k":1}})", {"entries"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["entries"]["k"]["a"], 2);
  // Refused in turn: a repeat of "entries" itself, one a level below it, one in a sibling, and one
  // in an "entries" that is not at the root.
  for (const char* text : {R"({"entries":{},"entries":{}})", R"({"entries":{"k":{"a":1,"a":2}}})",
                           R"({"other":{"k":1,"k":2},"entries":{}})", R"({"x":{"entries":{"k":1,"k":2}}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json_last_wins_at(text, {"entries"}));
  }
}

TEST(WriteJsonValue, WritesTreesInNameOrderWithTheWritersNumberForms) {
  nlohmann::json tree = {{"b", 1e16}, {"a", {-3, 18446744073709551615u, 50.0, nullptr, true}}, {"c", NAN}, {"\xc3\xa9", "x"}};
  EXPECT_EQ(write_json_value(tree), R"({"a":[-3,18446744073709551615,50.0,null,true],"b":1e16,"c":null,"é":"x"})");
}

}  // namespace
}  // namespace tallyvane::util
