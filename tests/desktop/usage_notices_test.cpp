/*
 * Follows a usage notice from received JSON to a desktop notification. The parser turns a JSON
 * array into notices and checks only shape and kind. The text functions then check id, label and
 * provider, build one line per notice and join the lines. Queueing builds that text first, then
 * asks the notifier for permission, then shows it, so the earliest failing step decides the error.
 * Failures come back as exact error strings, which the tests compare word for word.
 */
#include "desktop/usage_notices.hpp"

#include <gtest/gtest.h>

#include "support/tray_fixtures.hpp"

namespace tallyvane::desktop {
namespace {

using nlohmann::json;

// A valid id has exactly 64 hex digits of either case; the table below refuses 63 digits, 65
// digits and a "g" at the end.
const std::string k_id(64, 'a');

additional::ProviderLookup find_provider(std::string_view id) { return testing::find_test_provider(id); }

// The defaults pass every check on id and kind, so a case spells out only the field it is about.
UsageNotice notice(std::string provider, std::string label, NoticeKind kind = NoticeKind::low, std::string id = k_id) {
  return {std::move(id), std::move(provider), std::move(label), kind};
}

// Stands in for the desktop: `state` and `refuse` set its answers, and `shown` keeps what it was
// asked to display.
class RecordingNotifier final : public platform::Notifier {
 public:
  platform::NotificationPermission permission(std::stop_token) override { return state; }
  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    // Recorded before the refusal, so a refused call still leaves an entry. The pair owns copies,
    // because the views may not outlive the call.
    shown.emplace_back(title, body);
    if (refuse) return std::unexpected(std::string("no server"));
    return {};
  }
  bool open_settings() override { return false; }

  platform::NotificationPermission state = platform::NotificationPermission::authorized;
  bool refuse = false;
  std::vector<std::pair<std::string, std::string>> shown;
};

const LocalizedTexts& english() { return localized_texts(0); }

TEST(UsageNoticeReader, ReadsFourKeysAndIgnoresOthers) {
  auto notices = parse_usage_notices(json::parse(
      R"([{"id":"ab","providerId":"codex","metricLabel":"Weekly","kind":"pace_risk","extra":1}])"));
  ASSERT_TRUE(notices) << notices.error();
  // A fatal check, since indexing an empty vector below would be undefined.
  ASSERT_EQ(notices->size(), 1u);
  EXPECT_EQ((*notices)[0].provider_id, "codex");
  EXPECT_EQ((*notices)[0].kind, NoticeKind::pace_risk);

  // One bad element refuses the whole list: a missing key, an unknown kind, a label or kind that
  // is no string, an element that is no object, or a root that is no array. The two-digit id "ab"
  // passes above, because id length is checked only when the text is composed.
  const char* refused[] = {
      R"([{"providerId":"codex","metricLabel":"Weekly","kind":"low"}])",
      R"([{"id":"ab","providerId":"codex","metricLabel":"Weekly","kind":"soon"}])",
      R"([{"id":"ab","providerId":"codex","metricLabel":7,"kind":"low"}])",
      R"([{"id":"ab","providerId":"codex","metricLabel":"Weekly","kind":null}])",
      R"(["low"])",
      R"({"id":"ab"})",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_usage_notices(json::parse(text)));
  }
  EXPECT_TRUE(parse_usage_notices(json::array())->empty());  // the count is the command's check
}

TEST(UsageNoticeText, ChecksEachNoticeAndFillsTheLine) {
  std::string accented;
  // Each "ü" takes two bytes in UTF-8, so this label has 64 characters in 128 bytes. It is
  // accepted, which shows that the limit of 64 counts characters, not bytes.
  for (int i = 0; i < 64; ++i) accented += "ü";
  struct Case {
    const char* what;
    UsageNotice notice;
    // Holds either the finished line or the error, so one comparison covers both the outcome and
    // its text.
    std::expected<std::string, std::string> line;
  } cases[] = {
      {"core provider", notice("codex", "Weekly"), "Codex · Weekly: under 10% allowance left."},
      {"ready catalogue provider", notice("openrouter", "Credits", NoticeKind::reset),
       "OpenRouter · Credits: the allowance resets soon."},
      {"label as received", notice("claude", " Session ", NoticeKind::threshold),
       "Claude ·  Session : your usage threshold was reached."},
      {"a label that looks like a placeholder", notice("cursor", "{message} {name}"),
       "Cursor · {message} {name}: under 10% allowance left."},
      {"64 characters outside ASCII", notice("codex", accented), "Codex · " + accented + ": under 10% allowance left."},
      {"upper-case hex id", notice("codex", "W", NoticeKind::low, std::string(64, 'F')), "Codex · W: under 10% allowance left."},
      {"63 digits", notice("codex", "W", NoticeKind::low, std::string(63, 'a')), std::unexpected("Invalid usage notification.")},
      {"65 digits", notice("codex", "W", NoticeKind::low, std::string(65, 'a')), std::unexpected("Invalid usage notification.")},
      {"a letter after f", notice("codex", "W", NoticeKind::low, std::string(63, 'a') + "g"),
       std::unexpected("Invalid usage notification.")},
      {"spaces only", notice("codex", "   "), std::unexpected("Invalid usage notification.")},
      {"65 characters", notice("codex", std::string(65, 'w')), std::unexpected("Invalid usage notification.")},
      {"a tab", notice("codex", "a\tb"), std::unexpected("Invalid usage notification.")},
      {"U+0085", notice("codex", "a\u0085b"), std::unexpected("Invalid usage notification.")},
      {"under review", notice("duckai", "W"),
       std::unexpected("This provider's read-only integration is still under review.")},
      {"unknown provider", notice("nobody", "W"), std::unexpected("Unknown additional provider")},
      {"a bad id wins over the provider", notice("nobody", "W", NoticeKind::low, "x"),
       std::unexpected("Invalid usage notification.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Labels go in untouched: " Session " keeps its spaces, and "{message} {name}" is not filled a
    // second time. With id "x" and provider "nobody" the id error comes back, so the id is checked
    // before the provider is looked up.
    EXPECT_EQ(compose_notice_text(c.notice, english(), find_provider), c.line);
  }
}

TEST(UsageNoticeText, OneToThreeNoticesWithRepeatedLinesDropped) {
  const UsageNotice weekly = notice("codex", "Weekly");
  const UsageNotice session = notice("claude", "Session", NoticeKind::pace_close);
  EXPECT_EQ(usage_notification_text({weekly, weekly, weekly}, english(), find_provider),
            "Codex · Weekly: under 10% allowance left.");
  // The first of equal lines keeps its place, even when the repeat is not its neighbour: session,
  // weekly, session gives two lines, session first.
  EXPECT_EQ(usage_notification_text({session, weekly, session}, english(), find_provider),
            "Claude · Session: usage is close to the limit at the current pace.\n"
            "Codex · Weekly: under 10% allowance left.");
  // The counts just outside the range. Four equal notices would shrink to one line, so their
  // refusal shows that the count is checked before repeats are dropped.
  for (std::size_t count : {0u, 4u}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(usage_notification_text(std::vector<UsageNotice>(count, weekly), english(), find_provider).error(),
              "Choose one to three usage notifications.");
  }
  // One invalid notice fails the whole call; the valid one beside it is not shown alone.
  EXPECT_EQ(usage_notification_text({weekly, notice("codex", "")}, english(), find_provider).error(),
            "Invalid usage notification.");
}

TEST(UsageNotification, ShowsOneNotificationOnlyWhenAllowed) {
  RecordingNotifier notifier;
  const auto& german = localized_texts(6);
  // The title's texts come through a call, apart from the texts that the body is built from.
  auto title = [&]() -> const LocalizedTexts& { return german; };
  ASSERT_TRUE(queue_usage_notification({notice("codex", "Woche")}, german, title, find_provider, notifier, {}));
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].first, german.toast_title);
  // The expected body is built from the same German texts, so a reworded translation does not
  // break this test.
  const Placeholder values[] = {{"name", "Codex"}, {"label", "Woche"}, {"message", german.reason_low}};
  EXPECT_EQ(notifier.shown[0].second, fill_placeholders(german.notice_line, values));

  // Emptied so that the check after the refusals sees only what they caused.
  notifier.shown.clear();
  for (auto state : {platform::NotificationPermission::denied, platform::NotificationPermission::unavailable}) {
    notifier.state = state;
    EXPECT_EQ(queue_usage_notification({notice("codex", "W")}, english(), title, find_provider, notifier, {}).error(),
              "Notifications are not allowed.");
  }
  // A bad notice is refused before the desktop is asked anything.
  EXPECT_EQ(queue_usage_notification({notice("codex", "")}, english(), title, find_provider, notifier, {}).error(),
            "Invalid usage notification.");
  // The permission is still `unavailable` for the bad notice, yet its own error came back, and
  // none of the three refusals reached `show`.
  EXPECT_TRUE(notifier.shown.empty());

  notifier.state = platform::NotificationPermission::authorized;
  // The notifier's own reason, "no server", is replaced by a fixed message for the caller.
  notifier.refuse = true;
  EXPECT_EQ(queue_usage_notification({notice("codex", "W")}, english(), title, find_provider, notifier, {}).error(),
            "The usage notification could not be queued.");
}

TEST(UsageNotification, PermissionNames) {
  EXPECT_EQ(permission_state_name(platform::NotificationPermission::authorized), "authorized");
  EXPECT_EQ(permission_state_name(platform::NotificationPermission::denied), "denied");
  EXPECT_EQ(permission_state_name(platform::NotificationPermission::unavailable), "unavailable");
}

}  // namespace
}  // namespace tallyvane::desktop
