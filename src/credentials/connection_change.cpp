#include "credentials/connection_change.hpp"

#include <condition_variable>

#include "credentials/messages.hpp"

namespace tallyvane::credentials {

// Receives one answer, or is closed without one; whichever comes first stays.
class ConnectionChanges::AnswerSlot {
 public:
  // False when the slot was closed already (its waiter stopped waiting).
  bool deliver(bool saved) {
    {
      std::lock_guard guard(m_mutex);
      if (m_closed || m_answer) return false;
      m_answer = saved;
    }
    m_ready.notify_all();
    return true;
  }

  void close() {
    {
      std::lock_guard guard(m_mutex);
      m_closed = true;
    }
    m_ready.notify_all();
  }

  void wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token quitting) {
    std::unique_lock lock(m_mutex);
    m_ready.wait_until(lock, quitting, deadline, [&] { return m_closed || m_answer.has_value(); });
  }

  bool received_true() {
    std::lock_guard guard(m_mutex);
    return m_answer.value_or(false);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable_any m_ready;  // also woken when the program quits
  std::optional<bool> m_answer;
  bool m_closed = false;
};

namespace {

std::unexpected<std::string> unavailable() {
  return std::unexpected(std::string(messages::k_connection_settings_unavailable));
}

}  // namespace

ConnectionChanges::ConnectionChanges(std::chrono::milliseconds answer_window, std::stop_token quitting)
    : m_answer_window(answer_window), m_quitting(std::move(quitting)) {}

ConnectionChanges::~ConnectionChanges() = default;

std::expected<void, std::string> ConnectionChanges::request_connection_change(const std::optional<ChannelSender>& ready) {
  return exchange(ready, nullptr);
}

std::expected<void, std::string> ConnectionChanges::request_connection_change_with_snapshot(
    const std::optional<ChannelSender>& ready, const nlohmann::json& snapshot) {
  return exchange(ready, snapshot);
}

std::shared_ptr<ConnectionChanges::AnswerSlot> ConnectionChanges::register_pending_change(
    ChangeId id, std::shared_ptr<AnswerSlot> slot) {
  std::lock_guard guard(m_mutex);
  auto& entry = m_pending[id];
  return std::exchange(entry, std::move(slot));
}

std::expected<void, std::string> ConnectionChanges::exchange(const std::optional<ChannelSender>& ready,
                                                             const nlohmann::json& snapshot) {
  if (!ready) return {};
  const ChangeId id = m_next_id.fetch_add(1);
  auto slot = std::make_shared<AnswerSlot>();
  // Only after the counter wrapped can an id still be pending; its waiter then fails.
  if (auto replaced = register_pending_change(id, slot)) replaced->close();

  // std::map keeps members in ascending byte order, the snapshot's own members included.
  nlohmann::json message = nlohmann::json::object();
  message["id"] = id;
  message["snapshot"] = snapshot;
  auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const bool posted = *ready && (*ready)(text).has_value();
  if (posted) slot->wait_until(std::chrono::steady_clock::now() + m_answer_window, m_quitting);

  // Whoever takes the entry out first decides: an answer arriving after this gets no slot.
  {
    std::lock_guard guard(m_mutex);
    auto found = m_pending.find(id);
    if (found != m_pending.end() && found->second == slot) m_pending.erase(found);
    slot->close();
  }
  if (!posted || !slot->received_true()) return unavailable();
  return {};
}

platform::CommandResult ConnectionChanges::answer_pending_change(ChangeId id, bool saved) {
  std::lock_guard guard(m_mutex);
  auto found = m_pending.find(id);
  if (found == m_pending.end()) return platform::reject(messages::k_connection_settings_unavailable);
  auto slot = std::move(found->second);
  m_pending.erase(found);
  if (!slot->deliver(saved)) return platform::reject(messages::k_connection_settings_unavailable);
  return platform::reply_null();
}

}  // namespace tallyvane::credentials
