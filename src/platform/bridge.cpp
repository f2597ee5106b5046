/*
 * Carries command calls from the page to the back end, and answers and channel messages back. A
 * call's text is parsed and checked into a PageCall, and its result is later wrapped in an
 * envelope. Reply gives up its sender on first use, which is what limits it to one answer. Channel
 * copies share one locked state, so numbering and closing hold across threads.
 */
#include "platform/bridge.hpp"

#include "util/json_read.hpp"

namespace tallyvane::platform {

Reply& Reply::operator=(Reply&& other) noexcept {
  // Without this test, a self-move would reject a call that is still waiting for its answer.
  if (this != &other) {
    // The call this object held so far gets its rejection before its sender is overwritten.
    if (m_sender) send(reject(k_unanswered));
    m_sender = std::exchange(other.m_sender, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (m_sender) send(reject(k_unanswered));
}

void Reply::send(CommandResult result) {
  if (!m_sender) return;
  // The sender leaves the member before it runs, so a send() made from within it finds nothing. A
  // moved-from move_only_function has an unspecified state, hence the explicit nullptr.
  Sender sender = std::move(m_sender);
  m_sender = nullptr;
  sender(std::move(result));
}

namespace {

bool is_page_made_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_channel_id(std::string_view id) { return is_page_made_id(id); }
bool is_call_id(std::string_view id) { return is_page_made_id(id); }

std::optional<Channel> Channel::open(std::shared_ptr<ChannelSink> sink, std::string_view id) {
  // Refusing a null sink here lets post() and close() use it unchecked.
  if (!sink || !is_channel_id(id)) return std::nullopt;
  auto state = std::make_shared<State>();
  state->sink = std::move(sink);
  state->id = std::string(id);
  return Channel(std::move(state));
}

void Channel::post(const JsonText& message) const {
  // Numbering and handing over under one lock keeps the sink's order the numbering order.
  std::lock_guard lock(m_state->mutex);
  if (m_state->closed) return;
  m_state->sink->deliver(m_state->id, m_state->next_index++, message.text);
}

void Channel::close() const {
  std::lock_guard lock(m_state->mutex);
  if (m_state->closed) return;
  m_state->closed = true;
  // The index is not advanced: after messages 0, 1 and 2 the end marker carries 3, the message
  // count. Sending it under the lock keeps any post from following it.
  m_state->sink->deliver(m_state->id, m_state->next_index, std::nullopt);
}

std::expected<PageCall, std::string> parse_page_call(std::string_view json_text) {
  // The shell counted the text in UTF-16 units before converting it; in UTF-8 each takes at most 3 bytes.
  if (json_text.size() > 3 * k_max_call_length) return std::unexpected(std::string(k_call_too_long));
  auto parsed = util::parse_json(json_text, util::RepeatedMembers::reject, k_max_call_depth, k_max_call_values);
  // Exceeded bounds get their own sentence; other parse errors share the one for text that is not
  // an object.
  if (!parsed && parsed.error().over_bounds) return std::unexpected(std::string(k_call_too_many_values));
  if (!parsed || !parsed->is_object()) return std::unexpected("The command call is not a JSON object.");
  const std::string* id = util::find_string_member(&*parsed, "id");
  if (id == nullptr || !is_call_id(*id)) return std::unexpected("The command call has no call id.");
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected("The command call has no command name.");
  }
  // Copies the id and the name out of the parsed document, which ends with this function. The
  // empty object stands when args is absent; an explicit null is refused below.
  PageCall call{*id, cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = parsed->find("args"); args != parsed->end()) {
    if (!args->is_object()) return std::unexpected("The arguments of `" + call.command + "` are not a JSON object.");
    call.args = std::move(*args);
  }
  return call;
}

std::string reply_envelope(const CommandResult& result) {
  // The text is inserted unescaped, so it must already be one complete JSON value: a string result
  // "a" has to arrive with its quotes.
  if (result) return "{\"ok\":true,\"value\":" + result->text + "}";
  return "{\"ok\":false,\"error\":" + result.error().value.text + "}";
}

bool is_own_page_uri(std::string_view uri) {
  return uri.size() > k_page_origin.size() && uri.starts_with(k_page_origin) && uri[k_page_origin.size()] == '/';
}

}  // namespace tallyvane::platform
