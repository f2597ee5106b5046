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

class RecordingSink final : public ChannelSink {
 public:
  void deliver(const std::string& id, std::uint64_t index, std::optional<std::string> message) override {
    std::lock_guard lock(m_mutex);
    deliveries.push_back({id, index, std::move(message)});
  }
  std::vector<Delivery> deliveries;

 private:
  std::mutex m_mutex;
};

TEST(Reply, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> sent;
  auto record = [&](CommandResult result) { sent.push_back(reply_envelope(result)); };
  {
    Reply reply(record);
    EXPECT_TRUE(reply.pending());
    reply.send(reply_bool(true));
    reply.send(reply_bool(false));
    EXPECT_FALSE(reply.pending());
  }
  {
    Reply reply(record);
    Reply moved = std::move(reply);
    reply.send(reply_null());  // moved-from: nothing
  }
  {
    Reply first(record);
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
  EXPECT_EQ(reply_envelope(JsonText{R"({"usedPercent":50.0})"}),
            R"({"ok":true,"value":{"usedPercent":50.0}})");
  EXPECT_EQ(reply_envelope(reject("Unsupported language")), R"({"ok":false,"error":"Unsupported language"})");
  EXPECT_EQ(reply_envelope(std::unexpected(CommandError::object(R"({"code":"rate_limited"})"))),
            R"({"ok":false,"error":{"code":"rate_limited"}})");
}

TEST(PageCall, ReadsNameAndArgumentsAndRefusesEverythingElse) {
  auto call = parse_page_call(R"({"cmd":"refresh_provider","args":{"providerId":"codex"}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->command, "refresh_provider");
  EXPECT_EQ(call->args, nlohmann::json({{"providerId", "codex"}}));
  auto bare = parse_page_call(R"({"cmd":"quit_app"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->args.is_object() && bare->args.empty());

  struct Case {
    std::string_view text, error;
  };
  for (auto [text, error] : {
           Case{"", "The command call is not a JSON object."},
           Case{"[1]", "The command call is not a JSON object."},
           Case{R"({"cmd":"a","cmd":"b"})", "The command call is not a JSON object."},
           Case{R"({"args":{}})", "The command call has no command name."},
           Case{R"({"cmd":5})", "The command call has no command name."},
           Case{R"({"cmd":""})", "The command call has no command name."},
           Case{R"({"cmd":"quit_app","args":null})", "The arguments of `quit_app` are not a JSON object."},
           Case{R"({"cmd":"quit_app","args":"x"})", "The arguments of `quit_app` are not a JSON object."},
       }) {
    SCOPED_TRACE(text);
    auto refused = parse_page_call(text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), error);
  }
}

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
  ASSERT_EQ(sink->deliveries.size(), 800u);
  for (std::size_t i = 0; i < sink->deliveries.size(); ++i) EXPECT_EQ(sink->deliveries[i].index, i);
}

}  // namespace
}  // namespace tallyvane::platform
