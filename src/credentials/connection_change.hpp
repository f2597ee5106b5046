#pragma once
// The two-phase connection change: before a connect or forget commits, it posts one message on
// the page's channel and waits for the page to answer that its settings are stored. Only an
// answer of true within the answer window lets the command write or remove the credential.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/command_result.hpp"

namespace tallyvane::credentials {

using ChangeId = std::uint32_t;

// The page's `ready` channel of one command: posts one compact JSON text on it, which the bridge
// delivers to the page as an object. Fails when the channel or the page is gone.
using ChannelSender = std::function<std::expected<void, std::string>(std::string_view json_text)>;

inline constexpr std::chrono::milliseconds k_answer_window = std::chrono::seconds(30);

class ConnectionChanges {
 public:
  // `answer_window` is measured on the steady clock from the moment the message was posted. Once
  // `quitting` is requested every wait ends at once as if the page had declined: nothing commits.
  explicit ConnectionChanges(std::chrono::milliseconds answer_window = k_answer_window,
                             std::stop_token quitting = {});
  ConnectionChanges(const ConnectionChanges&) = delete;
  ConnectionChanges& operator=(const ConnectionChanges&) = delete;
  ~ConnectionChanges();

  // The exchange with a null snapshot. Without a channel it succeeds at once. Blocks the calling
  // (pool) thread until the page answers, the window ends or the program quits; never call it
  // with a lock held that the answer needs. Error: "connection_settings_unavailable".
  std::expected<void, std::string> request_connection_change(const std::optional<ChannelSender>& ready);

  // The same, with an additional provider's reading as the message's snapshot.
  std::expected<void, std::string> request_connection_change_with_snapshot(const std::optional<ChannelSender>& ready,
                                                                           const nlohmann::json& snapshot);

  // The page's answer (finish_connection_change): hands `saved` to the waiting change. Rejects
  // with "connection_settings_unavailable" when no change of that id is waiting.
  platform::CommandResult answer_pending_change(ChangeId id, bool saved);

  class AnswerSlot;

 private:
  std::expected<void, std::string> exchange(const std::optional<ChannelSender>& ready, const nlohmann::json& snapshot);
  // Puts the slot under the id and returns the slot it replaced, if any.
  std::shared_ptr<AnswerSlot> register_pending_change(ChangeId id, std::shared_ptr<AnswerSlot> slot);

  std::chrono::milliseconds m_answer_window;
  std::stop_token m_quitting;
  std::atomic<ChangeId> m_next_id{1};
  std::mutex m_mutex;  // guards m_pending; held for one map operation, never across a wait
  std::map<ChangeId, std::shared_ptr<AnswerSlot>> m_pending;
};

}  // namespace tallyvane::credentials
