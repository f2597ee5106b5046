/*
 * Follows a tray summary from its JSON form to the tray. Statuses and icon bytes are read from
 * JSON, a status is checked for its provider and its reading, and tooltip and badge texts are
 * derived from what passed. The last group sends whole summaries through apply_tray_summary into a
 * fake tray and collects the badge texts from a callback. There the limits are checked before the
 * tray is touched; then tooltip, icon and badge follow in that order, so a failure on the way
 * leaves the earlier steps in place.
 */
#include "desktop/tray_summary.hpp"

#include <gtest/gtest.h>

#include "desktop/tray_events.hpp"
#include "support/tray_fixtures.hpp"

namespace tallyvane::desktop {
namespace {

using nlohmann::json;

// "openrouter" is ready, "duckai" still under review; every other id is unknown.
additional::ProviderLookup find_provider(std::string_view id) { return testing::find_test_provider(id); }

// A status with cached, demo and warning all off, so a row names only what it is about.
TrayStatus reading(std::string provider, std::optional<std::uint8_t> remaining, std::optional<std::string> value = {}) {
  return {std::move(provider), remaining, std::move(value), false, false, false};
}

// Both forms fill the same fields; in the array, position takes the place of the key. An absent
// value reads as none and an absent warning as false, whether the key is left out or the array
// stops at five elements.
TEST(TrayStatusReader, ReadsTheObjectAndTheArrayForm) {
  struct Case {
    const char* what;
    json value;
    TrayStatus expected;
  } accepted[] = {
      {"object without warning", json::parse(R"({"provider":"codex","remaining":40,"cached":false,"demo":false})"),
       reading("codex", 40)},
      {"object, every key", json::parse(R"({"provider":"x","remaining":null,"value":"…","cached":true,"demo":true,"warning":true})"),
       {"x", std::nullopt, "…", true, true, true}},
      {"object, 255 is still a u8", json::parse(R"({"provider":"codex","remaining":255,"cached":false,"demo":false})"),
       reading("codex", 255)},
      {"five elements", json::parse(R"(["claude",7,null,false,false])"), reading("claude", 7)},
      {"six elements", json::parse(R"(["claude",null,"v",true,false,true])"), {"claude", std::nullopt, "v", true, false, true}},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.what);
    auto status = parse_tray_status(c.value);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, c.expected);
  }

  // The reader is strict about type as well as range: 40.0 is refused although it is whole, and so
  // are 256 and -1, which do not fit a byte. Whether a percentage makes sense is not its concern,
  // as the accepted 255 shows; tray_status_text judges that later.
  const char* refused[] = {
      R"({"provider":"codex","remaining":40,"cached":false,"demo":false,"label":"x"})",  // a seventh key
      R"({"provider":"codex","remaining":40,"demo":false})",                             // cached missing
      R"({"remaining":40,"cached":false,"demo":false})",                                 // provider missing
      R"({"provider":"codex","cached":false,"demo":false,"warning":null})",              // warning must be boolean
      R"({"provider":"codex","remaining":256,"cached":false,"demo":false})",
      R"({"provider":"codex","remaining":-1,"cached":false,"demo":false})",
      R"({"provider":"codex","remaining":40.5,"cached":false,"demo":false})",
      R"({"provider":"codex","remaining":40.0,"cached":false,"demo":false})",
      R"({"provider":7,"cached":false,"demo":false})",
      R"({"provider":"codex","value":3,"cached":false,"demo":false})",
      R"(["claude",7,null,false])",                  // four elements
      R"(["claude",7,null,false,false,false,false])",  // seven
      R"(["claude",7,null,false,false,null])",        // warning null
      R"(["claude","7",null,false,false])",
      R"("codex")",
      R"(40)",
      R"(null)",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    // Each text must itself be valid JSON, since json::parse throws on anything else; the refusal
    // has to come from the reader.
    EXPECT_FALSE(parse_tray_status(json::parse(text)));
  }
  // The object lacks value and warning too, but those are optional, so the message names the
  // required key.
  EXPECT_EQ(parse_tray_status(json::parse(R"({"provider":"codex","demo":false})")).error(),
            "missing field `cached` of struct TrayStatus");
}

TEST(TrayStatusReader, ReadsTheIconAsBytes) {
  // An argument that was not passed and one passed as JSON null both mean "no icon", which is a
  // success and not an error.
  EXPECT_EQ(parse_windows_icon_arg(nullptr).value(), std::nullopt);
  const json null_icon = nullptr;
  EXPECT_EQ(parse_windows_icon_arg(&null_icon).value(), std::nullopt);
  const json bytes = json::parse("[0, 128, 255]");
  // Three bytes are accepted: the length is not judged here but when the icon is applied.
  EXPECT_EQ(parse_windows_icon_arg(&bytes).value(), (std::vector<std::uint8_t>{0, 128, 255}));
  for (const char* text : {"[256]", "[-1]", "[1.5]", "[null]", R"("abc")", "{}"}) {
    SCOPED_TRACE(text);
    const json icon = json::parse(text);
    EXPECT_FALSE(parse_windows_icon_arg(&icon));
  }
}

TEST(TrayStatusCheck, ChecksTheProviderFirstThenTheReading) {
  const std::string forty_eight(48, 'v');
  std::string accented;
  // 48 characters but 96 bytes in UTF-8, which tells a limit on characters from one on bytes.
  for (int i = 0; i < 48; ++i) accented += "é";
  struct Case {
    const char* what;
    // Exactly one of percentage and value must be present. A percentage ends at 100; a value has 1
    // to 48 characters and no control characters, and U+0085 counts as one although it lies
    // outside ASCII.
    TrayStatus status;
    std::optional<std::string_view> error;
  } cases[] = {
      {"core provider with a percentage", reading("codex", 40), std::nullopt},
      {"ready additional provider", reading("openrouter", 0), std::nullopt},
      {"100 left", reading("cursor", 100), std::nullopt},
      {"101 left", reading("cursor", 101), "Invalid menu-bar value"},
      {"neither", reading("claude", std::nullopt), "Invalid menu-bar value"},
      {"both", reading("claude", 40, "v"), "Invalid menu-bar value"},
      {"a value of 48 characters", reading("claude", std::nullopt, forty_eight), std::nullopt},
      {"a value of 49", reading("claude", std::nullopt, forty_eight + "v"), "Invalid menu-bar value"},
      {"48 characters outside ASCII", reading("claude", std::nullopt, accented), std::nullopt},
      {"an empty value", reading("claude", std::nullopt, ""), "Invalid menu-bar value"},
      {"a tab", reading("claude", std::nullopt, "a\tb"), "Invalid menu-bar value"},
      {"U+0085", reading("claude", std::nullopt, "a\u0085b"), "Invalid menu-bar value"},
      {"an upper-case core id", reading("Codex", 40), "Unknown menu-bar provider"},
      {"under review", reading("duckai", 40), "Unknown menu-bar provider"},
      {"unknown, with a bad reading too", reading("nobody", 101), "Unknown menu-bar provider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is the error message, or nullopt for a status that passes. When provider and
    // reading are both bad, the provider's message wins.
    EXPECT_EQ(tray_status_text(c.status, find_provider), c.error);
  }
}

// The limit is 127 UTF-16 units, prefix and ellipsis included. With 116 letters the text would be
// 12 + 116 = 128, so 114 stay and the ellipsis makes 127.
TEST(TrayTooltip, CutsAtWholeCharactersWithinTheUnitLimit) {
  const std::string prefix(k_tooltip_prefix);  // 12 UTF-16 units
  const std::string emoji = "\U0001F600";       // two units
  // A cut keeps at most 126 units ahead of the ellipsis. After 113 letters the emoji would take
  // units 126 and 127; half a pair cannot stay, so all of it goes and the result has only 126
  // units. After 112 letters it ends on unit 126 and is kept.
  struct Case {
    const char* what;
    std::string summary;
    std::string expected;
  } cases[] = {
      {"empty", "", prefix},
      {"115 ASCII: 127 units, whole", std::string(115, 'a'), prefix + std::string(115, 'a')},
      {"116 ASCII: cut", std::string(116, 'a'), prefix + std::string(114, 'a') + "…"},
      {"a pair on units 126 and 127", std::string(113, 'a') + emoji + "b", prefix + std::string(113, 'a') + "…"},
      {"a pair that ends on unit 126", std::string(112, 'a') + emoji + "bb", prefix + std::string(112, 'a') + emoji + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tray_tooltip_text(c.summary), c.expected);
  }
}

// Only a real percentage yields a badge. Demo data and value texts give none, and a cached reading
// shows "~" without the warning sign even when both flags are set.
TEST(TrayBadgeText, IsThePercentageWithTheCachedOrWarningMark) {
  auto status = [](std::optional<std::uint8_t> remaining, bool cached, bool demo, bool warning,
                   std::optional<std::string> value = {}) {
    return std::optional(TrayStatus{"codex", remaining, std::move(value), cached, demo, warning});
  };
  struct Case {
    const char* what;
    std::optional<TrayStatus> status;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", status(40, false, false, false), "40%"},
      {"zero", status(0, false, false, false), "0%"},
      {"cached wins over warning", status(40, true, false, true), "~40%"},
      {"warning", status(40, false, false, true), "40% ⚠"},
      {"demo", status(40, false, true, false), std::nullopt},
      {"value text", status(std::nullopt, false, false, false, "…"), std::nullopt},
      {"no status", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(badge_text_for(c.status), c.expected);
  }
}

class ApplyTraySummary : public ::testing::Test {
 protected:
  void SetUp() override { testing::add_main_tray_icon(tray); }

  testing::FakeTrayIcon& icon() { return *tray.icons.front(); }

  std::expected<void, std::string> apply(const TraySummary& summary) {
    // The application icon is fetched through a callback at the time of the change, so a test can
    // empty app_icon between two calls.
    TrayTarget target{tray, [this] { return app_icon; }, find_provider,
                      [this](std::optional<std::string> text) { badges.push_back(std::move(text)); }};
    return apply_tray_summary(target, summary);
  }

  testing::FakeTray tray;
  // 32 * 32 pixels of four bytes make 4096. The fill of 7 tells this icon from the logo, which is
  // filled with 9.
  std::vector<platform::RgbaImage> app_icon{{32, 32, std::vector<std::uint8_t>(4096, 7)}};
  // Every call is kept, also one with nullopt: clearing the badge is a call of its own, different
  // from no call at all.
  std::vector<std::optional<std::string>> badges;
};

TEST_F(ApplyTraySummary, SetsTooltipIconAndBadge) {
  std::vector<std::uint8_t> logo(4096, 9);
  // The fields are the summary text, the status, the items, the count of further ones and the
  // logo.
  ASSERT_TRUE(apply({"Codex 40% left", reading("codex", 40), std::nullopt, std::nullopt, logo}));
  EXPECT_EQ(icon().settings.tooltip, "Tallyvane · Codex 40% left");
  EXPECT_EQ(icon().settings.images, (std::vector<platform::RgbaImage>{{32, 32, logo}}));
  EXPECT_EQ(badges, (std::vector<std::optional<std::string>>{"40%"}));

  // A logo of another length, or one without a status, leaves the application icon.
  for (std::size_t size : {4095u, 4097u}) {
    SCOPED_TRACE(size);
    // One byte short and one byte over: the logo must be exactly 4096 bytes. A wrong length is no
    // error; the summary is still applied with the application icon.
    ASSERT_TRUE(apply({"s", reading("codex", 40), std::nullopt, std::nullopt, std::vector<std::uint8_t>(size, 9)}));
    EXPECT_EQ(icon().settings.images, app_icon);
  }
  ASSERT_TRUE(apply({"s", std::nullopt, std::nullopt, std::nullopt, logo}));
  EXPECT_EQ(icon().settings.images, app_icon);
  EXPECT_EQ(badges.back(), std::nullopt);
}

TEST_F(ApplyTraySummary, TheReadingSlotSharesTheTooltipAndLeavesWithoutABadge) {
  reserve_reading_slot(tray, nullptr, nullptr);
  auto& slot = *tray.icons.back();
  // Set by hand, because the callback in this fixture only records the text and no badge is there
  // to show the slot.
  slot.visible = true;  // as the badge leaves it while it shows a reading
  ASSERT_TRUE(apply({"Codex 40% left", reading("codex", 40), std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(slot.settings.tooltip, "Tallyvane · Codex 40% left");
  EXPECT_TRUE(slot.visible);  // showing it is the badge's decision
  // A value text has no badge text, so the slot would otherwise stay in the tray with an outdated
  // picture.
  ASSERT_TRUE(apply({"Codex", reading("codex", std::nullopt, "…"), std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(slot.visible);
  EXPECT_EQ(slot.settings.tooltip, "Tallyvane · Codex");
}

TEST_F(ApplyTraySummary, RefusesBeyondTheLimitsBeforeTouchingTheTray) {
  std::string two_byte;
  // 160 characters in 320 bytes: the limit on the summary counts characters too.
  for (int i = 0; i < 160; ++i) two_byte += "é";
  const std::vector<TrayStatus> five(5, reading("codex", 40));
  const std::vector<TrayStatus> six(6, reading("codex", 40));
  // At most five items, and at most 99 further ones, which make sense only next to items; a count
  // of 0 without items passes. Each item goes through the same check as the main status, so one
  // bad item refuses the whole summary.
  struct Case {
    const char* what;
    TraySummary summary;
    std::optional<std::string> error;
  } cases[] = {
      {"160 characters", {std::string(160, 'a'), {}, {}, {}, {}}, std::nullopt},
      {"160 two-byte characters", {two_byte, {}, {}, {}, {}}, std::nullopt},
      {"161 characters", {std::string(161, 'a'), {}, {}, {}, {}}, "Tray summary is too long"},
      {"five items and 99 more", {"s", {}, five, 99, {}}, std::nullopt},
      {"six items", {"s", {}, six, {}, {}}, "Invalid menu-bar providers"},
      {"more 100", {"s", {}, five, 100, {}}, "Invalid menu-bar providers"},
      {"more without items", {"s", {}, {}, 1, {}}, "Invalid menu-bar providers"},
      {"more 0 without items", {"s", {}, {}, 0, {}}, std::nullopt},
      {"a bad status", {"s", reading("duckai", 40), {}, {}, {}}, "Unknown menu-bar provider"},
      {"a bad item", {"s", {}, std::vector{reading("codex", 40), reading("codex", 101)}, {}, {}}, "Invalid menu-bar value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Put back for every row, since an accepted summary overwrites it. If it is still there after
    // a refusal, the checks ran before the first change to the tray.
    icon().settings.tooltip = "before";
    auto applied = apply(c.summary);
    if (c.error) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), *c.error);
      EXPECT_EQ(icon().settings.tooltip, "before");
    } else {
      EXPECT_TRUE(applied) << applied.error();
    }
  }
}

TEST_F(ApplyTraySummary, KeepsWhatEarlierStepsAppliedWhenALaterOneFails) {
  // Without an application icon the second step fails, after the tooltip has been set.
  app_icon.clear();
  auto applied = apply({"no icon", reading("codex", 40), {}, {}, {}});
  EXPECT_EQ(applied.error(), "Application icon is missing");
  EXPECT_EQ(icon().settings.tooltip, "Tallyvane · no icon");
  EXPECT_TRUE(badges.empty());  // the badge is not touched

  icon().accepts_changes = false;
  // The application icon is still missing here, yet the tooltip's error is the one reported,
  // because that step comes first.
  EXPECT_EQ(apply({"s", {}, {}, {}, {}}).error(), "The tray tooltip could not be updated");

  tray.icons.clear();
  EXPECT_EQ(apply({"s", {}, {}, {}, {}}).error(), "Tray is unavailable");
}

}  // namespace
}  // namespace tallyvane::desktop
