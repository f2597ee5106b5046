#pragma once
// A channel of at most `capacity` waiting items from one sender to one receiver. Sending waits
// while the channel is full and fails once the receiver has gone; receiving waits until an item
// arrives, the sender has gone (and everything sent was taken) or a deadline passes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tallyvane::util {

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  std::size_t capacity = 1;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace channel_detail

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared) : m_shared(std::move(shared)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      close();
      m_shared = std::move(other.m_shared);
    }
    return *this;
  }
  ~ChannelSender() { close(); }

  // False when the receiver has gone; the item is then dropped.
  bool send(T item) {
    if (!m_shared) return false;
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait(lock,
                           [&] { return m_shared->receiver_gone || m_shared->items.size() < m_shared->capacity; });
    if (m_shared->receiver_gone) return false;
    m_shared->items.push_back(std::move(item));
    m_shared->changed.notify_all();
    return true;
  }

  void close() {
    if (!m_shared) return;
    {
      std::lock_guard lock(m_shared->mutex);
      m_shared->sender_gone = true;
    }
    m_shared->changed.notify_all();
    m_shared.reset();
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> m_shared;
};

struct ChannelTimedOut {};
struct ChannelClosed {};

template <class T>
using ChannelReceipt = std::variant<T, ChannelTimedOut, ChannelClosed>;

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared) : m_shared(std::move(shared)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      m_shared = std::move(other.m_shared);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  ChannelReceipt<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    if (!m_shared) return ChannelClosed{};
    std::unique_lock lock(m_shared->mutex);
    const bool ready =
        m_shared->changed.wait_until(lock, deadline, [&] { return !m_shared->items.empty() || m_shared->sender_gone; });
    if (!ready) return ChannelTimedOut{};
    if (m_shared->items.empty()) return ChannelClosed{};
    T item = std::move(m_shared->items.front());
    m_shared->items.pop_front();
    m_shared->changed.notify_all();
    return item;
  }

  // Drops what is waiting and releases a sender waiting for room.
  void close() {
    if (!m_shared) return;
    {
      std::lock_guard lock(m_shared->mutex);
      m_shared->receiver_gone = true;
      m_shared->items.clear();
    }
    m_shared->changed.notify_all();
    m_shared.reset();
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> m_shared;
};

template <class T>
struct Channel {
  ChannelSender<T> sender;
  ChannelReceiver<T> receiver;
};

template <class T>
Channel<T> make_bounded_channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  shared->capacity = capacity == 0 ? 1 : capacity;
  return Channel<T>{ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace tallyvane::util
