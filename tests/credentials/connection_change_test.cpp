/*
 * Exercises the exchange in which a connection change is posted to a page and the caller waits for
 * the page's answer. A fake page records each post and can fail it, answer it from inside the
 * post, or stay silent. Requests that must wait run on their own threads, while the test thread
 * watches for the post and then answers by id. The tests cover answers out of order, late and
 * repeated answers, failed posts and a program that is quitting.
 */
#include "credentials/connection_change.hpp"

#include <condition_variable>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "credentials/messages.hpp"

namespace tallyvane::credentials {
namespace {

using namespace std::chrono_literals;

// The page's side: records what was posted on which channel; can be told to fail or to answer
// at once.
class FakePage {
 public:
  // The returned sender keeps a pointer to this page, so the page must outlive each request that
  // uses it. The post is recorded before any failure or answer, so even a failed one is counted.
  ChannelSender channel(int channel) {
    return [this, channel](std::string_view text) -> std::expected<void, std::string> {
      std::unique_lock lock(m_mutex);
      m_posts.push_back({channel, std::string(text)});
      m_posted.notify_all();
      if (fail_posts) return std::unexpected(std::string("the page is gone"));
      if (answer_at_once) {
        // The answer uses the id from the posted text, as a real page would have to.
        auto id = nlohmann::json::parse(text)["id"].get<ChangeId>();
        // Released before calling back into ConnectionChanges, so the page's mutex is not held
        // while other code takes its own locks.
        lock.unlock();
        last_answer = changes->answer_pending_change(id, *answer_at_once);
      }
      return {};
    };
  }

  // Waits until `count` messages were posted and returns them.
  std::vector<std::pair<int, std::string>> wait_for_posts(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // After ten seconds the posts are returned even if there are too few, so callers check the
    // size before using them.
    m_posted.wait_for(lock, 10s, [&] { return m_posts.size() >= count; });
    return m_posts;
  }

  // Must be set before a post with answer_at_once, which calls through it.
  ConnectionChanges* changes = nullptr;
  bool fail_posts = false;
  std::optional<bool> answer_at_once;
  std::optional<platform::CommandResult> last_answer;

 private:
  // Guards m_posts, which the requesting threads fill while the test thread reads.
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::vector<std::pair<int, std::string>> m_posts;
};

bool rejected_as_unavailable(const platform::CommandResult& result) {
  // The error value is JSON text, which is why the quotes are part of the comparison.
  return !result && result.error().value.text == "\"connection_settings_unavailable\"";
}

bool failed_as_unavailable(const std::expected<void, std::string>& result) {
  return !result && result.error() == messages::k_connection_settings_unavailable;
}

TEST(ConnectionChange, WithoutAChannelSucceedsAtOnceAndDrawsNoId) {
  FakePage page;
  ConnectionChanges changes;
  page.changes = &changes;
  // With no channel there is nobody to ask, so the change counts as accepted.
  EXPECT_TRUE(changes.request_connection_change(std::nullopt));
  EXPECT_TRUE(page.wait_for_posts(0).empty());

  page.answer_at_once = true;
  // The answer arrives while the post is still running, so the change must be registered before it
  // is posted; otherwise its id would be unknown and the answer refused.
  EXPECT_TRUE(changes.request_connection_change(page.channel(42)));
  auto posts = page.wait_for_posts(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].first, 42u);
  // Id 1 shows that the request without a channel used up no number.
  EXPECT_EQ(posts[0].second, R"({"id":1,"snapshot":null})");
  EXPECT_EQ(page.last_answer->value().text, "null");
  // Answered once, gone: the second answer is refused.
  EXPECT_TRUE(rejected_as_unavailable(changes.answer_pending_change(1, true)));
}

TEST(ConnectionChange, AnswersReachTheirOwnChangeInAnyOrder) {
  FakePage page;
  ConnectionChanges changes;
  auto first = std::async(std::launch::async, [&] { return changes.request_connection_change(page.channel(7)); });
  // Waiting for the first post before starting the second request fixes which one gets id 1.
  ASSERT_EQ(page.wait_for_posts(1).size(), 1u);
  auto second = std::async(std::launch::async, [&] { return changes.request_connection_change(page.channel(8)); });
  auto posts = page.wait_for_posts(2);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0], (std::pair<int, std::string>{7, R"({"id":1,"snapshot":null})"}));
  EXPECT_EQ(posts[1], (std::pair<int, std::string>{8, R"({"id":2,"snapshot":null})"}));

  EXPECT_TRUE(changes.answer_pending_change(2, true));
  EXPECT_TRUE(second.get());
  // A wait of zero only asks for the state: the answer to change 2 must not have released change
  // 1.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

  EXPECT_TRUE(changes.answer_pending_change(1, false));  // delivered, but it says "not saved"
  EXPECT_TRUE(failed_as_unavailable(first.get()));
  EXPECT_TRUE(rejected_as_unavailable(changes.answer_pending_change(1, true)));
  // An id that was never given out is refused in the same way as one already answered.
  EXPECT_TRUE(rejected_as_unavailable(changes.answer_pending_change(99, true)));
}

TEST(ConnectionChange, AnAnswerAfterTheWindowIsRefused) {
  FakePage page;
  // Nobody answers, so the request gives up after 20 ms and takes its id with it; the late answer
  // then finds nothing.
  ConnectionChanges changes(20ms);
  EXPECT_TRUE(failed_as_unavailable(changes.request_connection_change(page.channel(1))));
  EXPECT_TRUE(rejected_as_unavailable(changes.answer_pending_change(1, true)));
}

TEST(ConnectionChange, AFailedPostFailsAtOnce) {
  FakePage page;
  page.fail_posts = true;
  ConnectionChanges changes;  // a 30-second window: the failure must not wait for it
  EXPECT_TRUE(failed_as_unavailable(changes.request_connection_change(page.channel(1))));
  EXPECT_TRUE(rejected_as_unavailable(changes.answer_pending_change(1, true)));

  // A default-constructed sender has no page behind it, and the request must report the same
  // failure.
  EXPECT_TRUE(failed_as_unavailable(changes.request_connection_change(ChannelSender())));
}

// The program quits while the page has not answered: the change counts as declined at once (no
// 30-second wait), and so does any change that starts afterwards.
TEST(ConnectionChange, QuittingDeclinesWaitingAndLaterChanges) {
  FakePage page;
  std::stop_source quitting;
  ConnectionChanges changes(k_answer_window, quitting.get_token());
  auto waiting = std::async(std::launch::async, [&] { return changes.request_connection_change(page.channel(1)); });
  ASSERT_EQ(page.wait_for_posts(1).size(), 1u);
  quitting.request_stop();
  // Ten seconds is well below the 30-second window, so being ready in time can only come from the
  // stop request.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "still waiting for the page after the quit";
  EXPECT_TRUE(failed_as_unavailable(waiting.get()));
  EXPECT_TRUE(rejected_as_unavailable(changes.answer_pending_change(1, true)));

  // Run on a thread so that a request that wrongly waits shows up as a timeout at the check below.
  auto later = std::async(std::launch::async, [&] { return changes.request_connection_change(page.channel(2)); });
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(failed_as_unavailable(later.get()));
}

TEST(ConnectionChange, PostsTheReadingWithMembersInByteOrder) {
  FakePage page;
  ConnectionChanges changes;
  page.changes = &changes;
  page.answer_at_once = true;
  // The input order differs from the expected one at both levels. "Zeta" comes first in the post
  // because capital letters have lower byte values than small ones.
  auto reading = nlohmann::json::parse(
      R"({"name":"OpenRouter","metrics":[{"usedPercent":50.5,"label":"Monthly"}],"id":"openrouter","Zeta":null})");
  EXPECT_TRUE(changes.request_connection_change_with_snapshot(page.channel(3), reading));
  EXPECT_EQ(page.wait_for_posts(1).at(0).second,
            R"({"id":1,"snapshot":{"Zeta":null,"id":"openrouter","metrics":[{"label":"Monthly","usedPercent":50.5}],)"
            R"("name":"OpenRouter"}})");
}

}  // namespace
}  // namespace tallyvane::credentials
