#include "platform/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallyvane::platform {
namespace {

// A stand-in main loop: a thread that drains the queue whenever it is woken.
class FakeMainLoop {
 public:
  FakeMainLoop() : queue([this] { wake(); }) {}
  ~FakeMainLoop() { stop(); }

  void start() {
    m_thread = std::thread([this] {
      std::unique_lock lock(m_mutex);
      while (true) {
        m_changed.wait(lock, [this] { return m_wakes > 0 || m_stop; });
        if (m_stop) return;
        --m_wakes;
        lock.unlock();
        queue.drain();
        lock.lock();
      }
    });
  }
  void stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  int wakes_requested() const { return m_total_wakes.load(); }

  MainQueue queue;

 private:
  void wake() {
    m_total_wakes.fetch_add(1);
    {
      std::lock_guard lock(m_mutex);
      ++m_wakes;
    }
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_wakes = 0;
  bool m_stop = false;
  std::atomic<int> m_total_wakes{0};
  std::thread m_thread;
};

TEST(MainQueue, RunsEachPosterTasksInOrderOnTheMainThread) {
  FakeMainLoop loop;
  loop.start();
  constexpr int k_posters = 4, k_each = 500;
  std::vector<std::vector<int>> seen(k_posters);
  std::vector<std::thread> posters;
  for (int p = 0; p < k_posters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < k_each; ++i) EXPECT_TRUE(loop.queue.post([&seen, p, i] { seen[p].push_back(i); }));
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(loop.queue.run_and_wait([] {}));  // everything posted before has run
  for (int p = 0; p < k_posters; ++p) {
    ASSERT_EQ(seen[p].size(), std::size_t(k_each));
    for (int i = 0; i < k_each; ++i) EXPECT_EQ(seen[p][i], i);
  }
}

TEST(MainQueue, WakesOncePerBatchAndSplitsLargeBatches) {
  int wakes = 0;
  MainQueue queue([&] { ++wakes; });
  int ran = 0;
  for (std::size_t i = 0; i < MainQueue::k_batch + 10; ++i) queue.post([&] { ++ran; });
  EXPECT_EQ(wakes, 1);
  queue.drain();
  EXPECT_EQ(ran, int(MainQueue::k_batch));
  EXPECT_EQ(wakes, 2) << "the rest asks for another turn";
  queue.drain();
  EXPECT_EQ(ran, int(MainQueue::k_batch + 10));
  queue.post([&] { ++ran; });
  EXPECT_EQ(wakes, 3);
}

// A modal dialog runs a nested main loop inside the task that opened it. The tasks queued behind
// it (before it ran, and while it is open) must run in that nested loop, in order, not wait until
// it returns: replies and channel messages keep flowing while a dialog is open. Also when nothing
// is posted while it is open, so that no new post wakes the nested loop.
class MainQueueNestedLoop : public ::testing::TestWithParam<int> {};

TEST_P(MainQueueNestedLoop, TasksBehindANestedMainLoopRunInsideItInOrder) {
  const int later_posts = GetParam();
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct Loop {
    GMainContext* context;
    std::shared_ptr<MainQueue> queue;
  };
  auto loop = std::make_shared<Loop>(Loop{context, nullptr});
  loop->queue = std::make_shared<MainQueue>([weak = std::weak_ptr<Loop>(loop)] {
    auto target = weak.lock();
    if (!target) return;
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          static_cast<MainQueue*>(data)->drain();
          return G_SOURCE_REMOVE;
        },
        target->queue.get(), nullptr);
    g_source_attach(idle, target->context);
    g_source_unref(idle);
  });
  MainQueue& queue = *loop->queue;

  constexpr int k_each = 50;
  std::vector<std::string> ran;  // main thread only
  std::atomic<int> others{0};
  bool dialog_done = false;
  std::thread later_poster;
  for (int i = 0; i < k_each; ++i) queue.post([&, i] { ran.push_back("before " + std::to_string(i)); });
  queue.post([&] {
    ran.push_back("dialog opened");
    later_poster = std::thread([&] {
      for (int i = 0; i < later_posts; ++i) {
        queue.post([&, i] {
          ran.push_back("later " + std::to_string(i));
          ++others;
        });
      }
    });
    // The dialog's loop: it runs until everything else has run, or gives up after a while.
    GMainLoop* nested = g_main_loop_new(context, FALSE);
    GSource* check = g_timeout_source_new(5);
    struct Watch {
      GMainLoop* loop;
      std::atomic<int>* others;
      int expected;
      int ticks = 0;
    } watch{nested, &others, k_each + later_posts};
    g_source_set_callback(
        check,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          if (watch->others->load() == watch->expected || ++watch->ticks > 600) {
            g_main_loop_quit(watch->loop);
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        },
        &watch, nullptr);
    g_source_attach(check, context);
    g_source_unref(check);
    g_main_loop_run(nested);
    g_main_loop_unref(nested);
    ran.push_back("dialog closed");
    dialog_done = true;
  });
  for (int i = 0; i < k_each; ++i) {
    queue.post([&, i] {
      ran.push_back("behind " + std::to_string(i));
      ++others;
    });
  }

  while (!dialog_done) g_main_context_iteration(context, TRUE);
  later_poster.join();
  while (g_main_context_iteration(context, FALSE)) {
  }

  std::vector<std::string> expected;
  for (int i = 0; i < k_each; ++i) expected.push_back("before " + std::to_string(i));
  expected.push_back("dialog opened");
  for (int i = 0; i < k_each; ++i) expected.push_back("behind " + std::to_string(i));
  for (int i = 0; i < later_posts; ++i) expected.push_back("later " + std::to_string(i));
  expected.push_back("dialog closed");
  EXPECT_EQ(ran, expected);

  queue.close();
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

INSTANTIATE_TEST_SUITE_P(PostsWhileOpen, MainQueueNestedLoop, ::testing::Values(0, 50));

TEST(MainQueue, RunAndWaitReturnsAfterTheTaskRan) {
  FakeMainLoop loop;
  loop.start();
  std::thread::id ran_on;
  std::thread::id main_id;
  ASSERT_TRUE(loop.queue.run_and_wait([&] { ran_on = std::this_thread::get_id(); }));
  ASSERT_TRUE(loop.queue.run_and_wait([&] { main_id = std::this_thread::get_id(); }));
  EXPECT_EQ(ran_on, main_id);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(MainQueue, ClosingReleasesWaitersAndDropsLatePostsUnrun) {
  // A waiter blocked on a task the main loop never ran.
  std::promise<void> posted;
  MainQueue queue([&] { posted.set_value(); });
  std::atomic<int> waited{-1};
  bool ran = false;
  std::thread waiter([&] { waited = queue.run_and_wait([&] { ran = true; }) ? 1 : 0; });
  posted.get_future().wait();
  queue.close();
  waiter.join();
  EXPECT_EQ(waited.load(), 0);

  EXPECT_FALSE(queue.post([&] { ran = true; }));
  EXPECT_FALSE(queue.run_and_wait([&] { ran = true; }));
  queue.drain();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queue.closed());

  // A plain task still queued at close is destroyed with what it owns.
  MainQueue other([] {});
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  other.post([owned = std::move(owned)] {});
  other.close();
  EXPECT_TRUE(watch.expired());
}

// Records, when destroyed, the thread it was destroyed on: what a task holds for the main thread.
class MainThreadOnly {
 public:
  explicit MainThreadOnly(std::shared_ptr<std::vector<std::thread::id>> destroyed_on)
      : m_destroyed_on(std::move(destroyed_on)) {}
  MainThreadOnly(MainThreadOnly&& other) noexcept : m_destroyed_on(std::move(other.m_destroyed_on)) {}
  ~MainThreadOnly() {
    if (m_destroyed_on) m_destroyed_on->push_back(std::this_thread::get_id());
  }

 private:
  std::shared_ptr<std::vector<std::thread::id>> m_destroyed_on;
};

TEST(MainQueue, HandsTasksRefusedAfterTheCloseBackToTheMainThread) {
  auto destroyed_on = std::make_shared<std::vector<std::thread::id>>();
  const auto main_thread = std::this_thread::get_id();
  bool ran = false;
  {
    MainQueue queue([] {});
    queue.close();

    // Refused on another thread: kept, not destroyed there.
    std::thread poster([&] {
      EXPECT_FALSE(queue.post([held = MainThreadOnly(destroyed_on), &ran] { ran = true; }));
      // A waiter is told at once; it does not wait for the task to go.
      EXPECT_FALSE(queue.run_and_wait([held = MainThreadOnly(destroyed_on)] {}));
    });
    poster.join();
    EXPECT_TRUE(destroyed_on->empty());
    queue.release_refused();
    EXPECT_EQ(*destroyed_on, (std::vector<std::thread::id>{main_thread, main_thread}));

    // Refused on the main thread: destroyed at once.
    EXPECT_FALSE(queue.post([held = MainThreadOnly(destroyed_on)] {}));
    EXPECT_EQ(destroyed_on->size(), 3u);

    // A refused task whose destruction posts again (a reply that rejects when dropped): the
    // second post is refused too and handed back the same way.
    std::thread again([&] {
      struct PostsWhenDropped {
        MainQueue* queue;
        std::shared_ptr<std::vector<std::thread::id>> destroyed_on;
        PostsWhenDropped(MainQueue* q, std::shared_ptr<std::vector<std::thread::id>> d)
            : queue(q), destroyed_on(std::move(d)) {}
        PostsWhenDropped(PostsWhenDropped&& other) noexcept
            : queue(std::exchange(other.queue, nullptr)), destroyed_on(std::move(other.destroyed_on)) {}
        ~PostsWhenDropped() {
          if (queue != nullptr) queue->post([held = MainThreadOnly(destroyed_on)] {});
        }
        void operator()() {}
      };
      EXPECT_FALSE(queue.post(PostsWhenDropped(&queue, destroyed_on)));
    });
    again.join();
    queue.release_refused();
    EXPECT_EQ(destroyed_on->size(), 4u);

    // What is refused after the last release goes with the queue.
    std::thread late([&] { queue.post([held = MainThreadOnly(destroyed_on)] {}); });
    late.join();
    EXPECT_EQ(destroyed_on->size(), 4u);
  }
  EXPECT_EQ(destroyed_on->size(), 5u);
  for (auto where : *destroyed_on) EXPECT_EQ(where, main_thread);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tallyvane::platform
