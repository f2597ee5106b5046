#pragma once
// The command bridge between the page and the back end, as the dispatcher sees it.
//
// The page calls invoke(name, args) (web/src/bridge.ts). The shell hands each call to the
// dispatcher on the main thread as an `Invocation`. The dispatcher answers exactly once through
// `Invocation::reply`, from any thread, with a `CommandResult`; the page's promise resolves
// with the value or rejects with the error value. During a call the back end may post messages
// on a channel the page passed in the arguments (a string id); they reach the page in the order
// they were posted, and before the answer of a call posted after them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/command_result.hpp"

namespace tallyvane::platform {

// A one-shot reply path. Move-only; answering a second time, or through a moved-from Reply, does
// nothing. A Reply destroyed unanswered rejects with k_unanswered, so the page's promise never
// hangs on a lost reply.
class Reply {
 public:
  using Sender = std::move_only_function<void(CommandResult)>;

  Reply() = default;
  explicit Reply(Sender sender) : m_sender(std::move(sender)) {}
  Reply(Reply&& other) noexcept : m_sender(std::exchange(other.m_sender, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Any thread.
  void send(CommandResult result);
  bool pending() const { return static_cast<bool>(m_sender); }

  static constexpr std::string_view k_unanswered = "The command ended without an answer.";

 private:
  Sender m_sender;
};

// Where a window's channel messages go: the shell delivers them to that window's page in the order
// of the calls. `message_json` empty is the end marker, `index` then being the number of messages.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void deliver(const std::string& channel_id, std::uint64_t index, std::optional<std::string> message_json) = 0;
};

// A channel the page opened. Copies share one sequence. Any thread.
class Channel {
 public:
  // Nothing when `id` is not a channel id the page makes (1 to 64 of A-Z a-z 0-9 _ -).
  static std::optional<Channel> open(std::shared_ptr<ChannelSink> sink, std::string_view id);

  // Numbers the message and hands it to the sink; nothing after close().
  void post(const JsonText& message) const;
  // Sends the end marker once; later posts are dropped.
  void close() const;

 private:
  struct State {
    std::shared_ptr<ChannelSink> sink;
    std::string id;
    std::mutex mutex;
    std::uint64_t next_index = 0;
    bool closed = false;
  };
  explicit Channel(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

// The ids the page gives its channels and its calls: 1 to 64 of A-Z a-z 0-9 _ -.
bool is_channel_id(std::string_view id);
bool is_call_id(std::string_view id);

struct Invocation {
  std::string command;
  nlohmann::json args;  // always a JSON object
  std::string window_label;
  Reply reply;
  std::shared_ptr<ChannelSink> channels;  // the calling page's

  // The channel named by an argument value, or nothing when it is not a channel id.
  std::optional<Channel> channel(std::string_view id) const { return Channel::open(channels, id); }
};

// What the page posts: the JSON text of {"id": call id, "cmd": name, "args": object (absent
// means {})}; the answer goes back to the page under that id. The shell refuses a text longer than
// k_max_call_length UTF-16 code units before it converts it; the parse refuses more than
// k_max_call_values values or nesting deeper than k_max_call_depth, long before a hostile text
// could cost the main thread (the page's largest call, an export, is one long string).
struct PageCall {
  std::string id;
  std::string command;
  nlohmann::json args;
};
std::expected<PageCall, std::string> parse_page_call(std::string_view json_text);

inline constexpr std::size_t k_max_call_length = 32'000'000;
inline constexpr std::size_t k_max_call_values = 16'384;
inline constexpr std::size_t k_max_call_depth = 32;
inline constexpr std::string_view k_call_too_long =
    "The request is too large: Tallyvane accepts at most 32,000,000 characters in one command call.";
inline constexpr std::string_view k_call_too_many_values =
    "The request is too large: Tallyvane accepts at most 16,384 values, nested at most 32 deep, in one command call.";

// What the page's promise resolves with: {"ok":true,"value":V} or {"ok":false,"error":E}.
std::string reply_envelope(const CommandResult& result);

// The page's own origin: only a document loaded from it may call commands.
inline constexpr std::string_view k_page_origin = "tallyvane://app";
bool is_own_page_uri(std::string_view uri);

inline constexpr std::string_view k_bridge_refused = "The command bridge is only open to the Tallyvane page.";

}  // namespace tallyvane::platform
