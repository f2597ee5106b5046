/*
 * Exercises the messages between the page and the native side in both directions. Incoming calls
 * go through parse_page_call, which checks size, shape, call id, command name and arguments, and
 * is_own_page_uri decides which documents count as the program's own. Answers leave through a
 * Reply, which yields one result per command, and reply_envelope turns that result into JSON.
 * Channels send numbered messages to a ChannelSink, replaced here by one that records what it
 * receives.
 */
#include "platform/bridge.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tallyvane::platform {
namespace {

struct Delivery {
  std::string id;
  std::uint64_t index;
  std::optional<std::string> message;
  bool operator==(const Delivery&) const = default;
};

// Keeps deliveries in arrival order, so a test can compare them with the index each one carries.
// An empty message marks the end of a channel.
class RecordingSink final : public ChannelSink {
 public:
  void deliver(const std::string& id, std::uint64_t index, std::optional<std::string> message) override {
    // Channels may post from several threads, and push_back on a shared vector needs exclusive
    // access.
    std::lock_guard lock(m_mutex);
    deliveries.push_back({id, index, std::move(message)});
  }
  // Read without the lock, so tests look at it only once posting has ended or the posting threads
  // are joined.
  std::vector<Delivery> deliveries;

 private:
  std::mutex m_mutex;
};

// The blocks matter: a Reply that is still pending answers with a rejection when it is destroyed,
// so each scope must end before the list is compared. The four entries come from the first send,
// the dropped moved reply, the overwritten one and the last send.
TEST(Reply, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> sent;
  auto record = [&](CommandResult result) { sent.push_back(reply_envelope(result)); };
  {
    Reply reply(record);
    EXPECT_TRUE(reply.pending());
    reply.send(reply_bool(true));
    // Ignored, because the reply has already been answered; no false appears in the expected list.
    reply.send(reply_bool(false));
    EXPECT_FALSE(reply.pending());
  }
  {
    Reply reply(record);
    // The duty to answer moves along with the object, so the rejection comes once, from moved at
    // the end of the block.
    Reply moved = std::move(reply);
    reply.send(reply_null());  // moved-from: nothing
  }
  {
    Reply first(record);
    // Assignment must settle the old reply before taking over the new one, which is why the
    // rejection precedes the null answer.
    first = Reply(record);  // the replaced one had not answered
    first.send(reply_null());
  }
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"ok":true,"value":true})",
                      R"({"ok":false,"error":"The command ended without an answer."})",
                      R"({"ok":false,"error":"The command ended without an answer."})",
                      R"({"ok":true,"value":null})",
                  }));
}

TEST(ReplyEnvelope, CarriesValuesAndBothKindsOfRejectionAsJson) {
  // The value is embedded as JSON, not as a quoted string, and 50.0 keeps its decimal form.
  EXPECT_EQ(reply_envelope(JsonText{R"({"usedPercent":50.0})"}),
            R"({"ok":true,"value":{"usedPercent":50.0}})");
  EXPECT_EQ(reply_envelope(reject("Unsupported language")), R"({"ok":false,"error":"Unsupported language"})");
  // An object error is embedded as an object, so the page can read its code; a plain message
  // becomes a JSON string.
  EXPECT_EQ(reply_envelope(std::unexpected(CommandError::object(R"({"code":"rate_limited"})"))),
            R"({"ok":false,"error":{"code":"rate_limited"}})");
}

TEST(PageCall, ReadsIdNameAndArgumentsAndRefusesEverythingElse) {
  auto call = parse_page_call(R"({"id":"call-7-ab_C","cmd":"refresh_provider","args":{"providerId":"codex"}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->id, "call-7-ab_C");
  EXPECT_EQ(call->command, "refresh_provider");
  EXPECT_EQ(call->args, nlohmann::json({{"providerId", "codex"}}));
  auto bare = parse_page_call(R"({"id":"c1","cmd":"quit_app"})");
  ASSERT_TRUE(bare.has_value());
  // Leaving out args gives an empty object, whereas an explicit null is refused below.
  EXPECT_TRUE(bare->args.is_object() && bare->args.empty());

  const std::string too_long_id(65, 'a');
  struct Case {
    std::string text;
    std::string_view error;
  };
  // Each text breaks one rule, and the expected message shows which check caught it. A repeated
  // key counts as not being a JSON object, so no choice between two commands arises. Call ids with
  // a space, a non-ASCII letter or 65 characters are treated like missing ones.
  for (const auto& [text, error] : {
           Case{"", "The command call is not a JSON object."},
           Case{"[1]", "The command call is not a JSON object."},
           Case{R"({"id":"c1","cmd":"a","cmd":"b"})", "The command call is not a JSON object."},
           Case{R"({"cmd":"quit_app"})", "The command call has no call id."},
           Case{R"({"id":7,"cmd":"quit_app"})", "The command call has no call id."},
           Case{R"({"id":"","cmd":"quit_app"})", "The command call has no call id."},
           Case{R"({"id":"c 1","cmd":"quit_app"})", "The command call has no call id."},
           Case{R"({"id":"é","cmd":"quit_app"})", "The command call has no call id."},
           Case{R"({"id":")" + too_long_id + R"(","cmd":"quit_app"})", "The command call has no call id."},
           Case{R"({"id":"c1","args":{}})", "The command call has no command name."},
           Case{R"({"id":"c1","cmd":5})", "The command call has no command name."},
           Case{R"({"id":"c1","cmd":""})", "The command call has no command name."},
           Case{R"({"id":"c1","cmd":"quit_app","args":null})", "The arguments of `quit_app` are not a JSON object."},
           Case{R"({"id":"c1","cmd":"quit_app","args":"x"})", "The arguments of `quit_app` are not a JSON object."},
       }) {
    SCOPED_TRACE(text);
    auto refused = parse_page_call(text);
    // Must be fatal: calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), error);
  }
}

// A call is read only up to fixed bounds: the parse stops at the first value past them, so a
// hostile call costs no more than the bound.
TEST(PageCall, RefusesCallsBeyondItsBounds) {
  auto call_with = [](std::string_view args) {
    return R"({"id":"c1","cmd":"set_tray_summary","args":)" + std::string(args) + "}";
  };
  // Builds an array of count zeros; count must be at least 1, since the first zero is written
  // unconditionally.
  auto list_of = [](std::size_t count) {
    std::string list;
    list.reserve(2 * count + 2);
    list += "[0";
    for (std::size_t i = 1; i < count; ++i) list += ",0";
    return list + "]";
  };
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The root, `args` and the list are three of the values; the strings `id` and `cmd` two more.
  const std::size_t room = k_max_call_values - 5;
  EXPECT_TRUE(parse_page_call(call_with(R"({"windowsIcon":)" + list_of(room) + "}")));
  // One element over the limit fails, and so does a list far over it, with the same error.
  EXPECT_EQ(parse_page_call(call_with(R"({"windowsIcon":)" + list_of(room + 1) + "}")).error(), k_call_too_many_values);
  EXPECT_EQ(parse_page_call(call_with(R"({"windowsIcon":)" + list_of(200'000) + "}")).error(), k_call_too_many_values);
  // Far more members than values allowed, each named by its number in six letters a-j.
  std::string members;
  for (std::size_t i = 0; i < 200'000; ++i) {
    members += i == 0 ? "{\"" : ",\"";
    // Writes the decimal digits lowest first, so 123 becomes dcbaaa. Six digits cover every number
    // below 200,000, which keeps the names distinct; a repeated name would be refused for a
    // different reason.
    for (std::size_t rest = i, digit = 0; digit < 6; ++digit, rest /= 10) members += static_cast<char>('a' + rest % 10);
    members += "\":0";
  }
  EXPECT_EQ(parse_page_call(call_with(members + "}")).error(), k_call_too_many_values);
  // Root and `args` are two levels.
  EXPECT_TRUE(parse_page_call(call_with(R"({"a":)" + nested(k_max_call_depth - 2) + "}")));
  // One level too deep reports the same error as too many values.
  EXPECT_EQ(parse_page_call(call_with(R"({"a":)" + nested(k_max_call_depth - 1) + "}")).error(), k_call_too_many_values);
  // One long string is one value: an export's content is bounded by the call's length alone.
  const std::string content(256 * 1024, 'x');
  EXPECT_TRUE(parse_page_call(call_with(R"({"content":")" + content + R"("})")));
  // Blank text is not a JSON object either, so this error shows that length is judged before
  // content.
  EXPECT_EQ(parse_page_call(std::string(3 * k_max_call_length + 1, ' ')).error(), k_call_too_long);
}

// The slash after app is part of the match. Without it, app.example, app:1 and app@evil would pass
// as prefixes of the same text. Case counts too.
TEST(PageOrigin, AcceptsOnlyDocumentsOfOurOwnOrigin) {
  for (std::string_view uri : {"tallyvane://app/", "tallyvane://app/index.html", "tallyvane://app/index.html#x"}) {
    EXPECT_TRUE(is_own_page_uri(uri)) << uri;
  }
  for (std::string_view uri : {"tallyvane://app", "tallyvane://app.example/index.html", "tallyvane://app:1/",
                               "tallyvane://other/index.html", "https://app/index.html", "about:blank", "",
                               "TALLYVANE://app/index.html", "tallyvane://app@evil/"}) {
    EXPECT_FALSE(is_own_page_uri(uri)) << uri;
  }
}

// Ids are 1 to 64 ASCII letters, digits, hyphens or underscores; the two long strings sit on
// either side of the upper limit. A missing sink also prevents opening.
TEST(Channel, OpensOnlyForPageMadeIds) {
  auto sink = std::make_shared<RecordingSink>();
  const std::string longest(64, 'a');
  const std::string too_long(65, 'a');
  for (std::string_view id : {std::string_view("ch-1-3f2a"), std::string_view("A_z-09"), std::string_view(longest)}) {
    EXPECT_TRUE(Channel::open(sink, id).has_value()) << id;
  }
  for (std::string_view id : {std::string_view(""), std::string_view("has space"), std::string_view("quote\""),
                              std::string_view("slash/"), std::string_view("é"), std::string_view(too_long)}) {
    EXPECT_FALSE(Channel::open(sink, id).has_value()) << id;
  }
  EXPECT_FALSE(Channel::open(nullptr, "ch-1").has_value());
}

// Copies share one counter and one closed state. The posts take 0 and 1, the first close takes 2
// with no message, and the second close and the late post deliver nothing.
TEST(Channel, NumbersMessagesAcrossCopiesAndEndsOnce) {
  auto sink = std::make_shared<RecordingSink>();
  auto channel = Channel::open(sink, "ch-7");
  ASSERT_TRUE(channel.has_value());
  Channel copy = *channel;
  channel->post(JsonText{R"({"id":1})"});
  copy.post(JsonText{"null"});
  copy.close();
  channel->close();
  channel->post(JsonText{"3"});
  EXPECT_EQ(sink->deliveries, (std::vector<Delivery>{{"ch-7", 0, R"({"id":1})"}, {"ch-7", 1, "null"}, {"ch-7", 2, std::nullopt}}));
}

// Numbering and delivery have to be one step. If a thread took number 5 and was overtaken by
// number 6 before delivering, the position in the list would no longer equal the index.
TEST(Channel, PostsFromManyThreadsReachTheSinkInNumberOrder) {
  auto sink = std::make_shared<RecordingSink>();
  auto channel = Channel::open(sink, "ch-threads");
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 200; ++i) channel->post(JsonText{"0"});
    });
  }
  for (auto& poster : posters) poster.join();
  // Four threads with 200 posts each; a lost or doubled message changes the count.
  ASSERT_EQ(sink->deliveries.size(), 800u);
  for (std::size_t i = 0; i < sink->deliveries.size(); ++i) EXPECT_EQ(sink->deliveries[i].index, i);
}

}  // namespace
}  // namespace tallyvane::platform
