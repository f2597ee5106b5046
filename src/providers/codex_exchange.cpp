#include "providers/codex_exchange.hpp"

#include <limits>
#include <utility>

#include "config/product_info.hpp"
#include "core/cooldown_store.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tallyvane::providers {
namespace {

using Json = nlohmann::json;
using util::find_member;

constexpr std::string_view k_refresh_method = "account/chatgptAuthTokens/refresh";
constexpr std::string_view k_token_auth_type = "chatgptAuthTokens";
constexpr std::string_view k_codex_status_prefix = "failed to fetch codex rate limits: ";
constexpr std::string_view k_status_prefix = "failed to fetch rate limits: ";
constexpr std::string_view k_status_marker = " failed: ";
constexpr std::int64_t k_initialize_id = 0;
constexpr std::int64_t k_rate_limit_id = 1;
constexpr std::int64_t k_sign_in_id = 2;

std::unexpected<CodexLookupFailure> failure(std::string_view message) {
  return std::unexpected(message_error(message));
}

// The message's id, when it is a JSON integer in the signed 64-bit range.
std::optional<std::int64_t> message_id(const Json& message) {
  const Json* id = find_member(&message, "id");
  if (!id || !id->is_number_integer()) return std::nullopt;
  if (id->is_number_unsigned()) {
    const auto value = id->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return id->get<std::int64_t>();
}

std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// The first white-space separated word of the text.
std::string_view first_word(std::string_view text) {
  std::size_t at = 0;
  std::size_t begin = std::string_view::npos;
  while (at < text.size()) {
    const std::size_t start = at;
    const auto c = util::next_code_point(text, at);
    const bool blank = c && util::is_unicode_whitespace(*c);
    if (begin == std::string_view::npos) {
      if (!blank) begin = start;
    } else if (blank) {
      return text.substr(begin, start - begin);
    }
  }
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin);
}

// The HTTP status the app-server wrote into its message, as in
// "failed to fetch codex rate limits: GET https://... failed: 429 Too Many Requests".
std::optional<std::uint64_t> status_from_text(std::string_view head) {
  std::string_view rest;
  if (head.starts_with(k_codex_status_prefix)) {
    rest = head.substr(k_codex_status_prefix.size());
  } else if (head.starts_with(k_status_prefix)) {
    rest = head.substr(k_status_prefix.size());
  } else {
    return std::nullopt;
  }
  const std::size_t marker = rest.find(k_status_marker);
  if (marker == std::string_view::npos) return std::nullopt;
  return util::parse_decimal_u64(first_word(rest.substr(marker + k_status_marker.size())));
}

}  // namespace

CodexLookupFailure message_error(std::string_view message) { return CodexLookupFailure{std::string(message), {}}; }

Json initialize_request(LookupMode mode) {
  Json params = {{"clientInfo",
                  {{"name", std::string(config::product::k_internal_name)},
                   {"title", std::string(config::product::k_name)},
                   {"version", std::string(config::product::k_version)}}}};
  if (mode == LookupMode::account_token) params["capabilities"] = {{"experimentalApi", true}};
  return {{"id", k_initialize_id}, {"method", "initialize"}, {"params", std::move(params)}};
}

Json initialized_notification() { return {{"method", "initialized"}, {"params", Json::object()}}; }

Json sign_in_request(const credentials::AccountToken& token) {
  return {{"id", k_sign_in_id},
          {"method", "account/login/start"},
          {"params",
           {{"accessToken", token.access_token},
            {"chatgptAccountId", token.account_id ? Json(*token.account_id) : Json()},
            {"type", k_token_auth_type}}}};
}

Json rate_limit_request() { return {{"id", k_rate_limit_id}, {"method", "account/rateLimits/read"}}; }

Json refresh_refused_message() { return "Reconnect the account token in Tallyvane."; }

Json refresh_refusal(const Json& request_id) {
  return {{"id", request_id}, {"error", {{"code", -32000}, {"message", refresh_refused_message()}}}};
}

std::expected<std::string, CodexLookupFailure> encode_app_server_message(const Json& message) {
  try {
    // Objects keep their members sorted by name; dump writes them compact and in that order.
    return message.dump() + "\n";
  } catch (const Json::exception&) {
    return failure(k_request_not_sent);
  }
}

std::expected<void, CodexLookupFailure> send_app_server_message(int input, const Json& message,
                                                                util::SteadyTime deadline) {
  auto text = encode_app_server_message(message);
  if (!text) return std::unexpected(text.error());
  if (!util::write_before_deadline(input, *text, deadline)) return failure(k_request_not_sent);
  return {};
}

void read_app_server_lines(util::PipeSource& output, util::ChannelSender<AppServerLine>& lines) {
  util::PipeLineReader reader(output, k_app_server_read_buffer);
  std::size_t budget = k_app_server_output_budget;
  std::string line;
  while (budget > 0) {
    const auto next = reader.next(line, budget);
    if (next == util::PipeLineReader::Next::too_long) {
      lines.send(AppServerLine{{}, true});
      return;
    }
    // A read error drops the line begun.
    if (next != util::PipeLineReader::Next::line) return;
    budget -= line.size();
    if (!lines.send(AppServerLine{std::exchange(line, {})})) return;
  }
}

CodexLookupFailure map_app_server_error(const Json& error, LookupMode mode, std::int64_t now_ms) {
  const std::string* text = util::find_string_member(&error, "message");
  const std::string_view message = text ? std::string_view(*text) : std::string_view();
  const std::string_view head = message.substr(0, message.find(';'));
  const Json* data = find_member(&error, "data");

  std::optional<std::uint64_t> status = non_negative_integer(find_member(data, "httpStatusCode"));
  if (!status) status = non_negative_integer(find_member(data, "statusCode"));
  if (!status) status = non_negative_integer(find_member(&error, "code"));
  if (!status) status = status_from_text(head);

  if (status == 429) {
    const Json* retry = find_member(data, "retryAfterSeconds");
    if (!retry) retry = find_member(data, "retryAfter");
    std::optional<std::string> value;
    if (auto seconds = non_negative_integer(retry)) {
      value = std::to_string(*seconds);
    } else if (retry && retry->is_string()) {
      value = retry->get<std::string>();
    }
    return CodexLookupFailure{
        std::string(k_rate_limited),
        core::retry_after_seconds(value ? std::optional<std::string_view>(*value) : std::nullopt, now_ms)};
  }
  if (status == 401 || status == 403 || message == "chatgpt authentication required to read rate limits" ||
      message == "codex account authentication required to read rate limits") {
    return message_error(mode == LookupMode::account_token ? k_token_cannot_read_limits : k_sign_in_cannot_read_limits);
  }
  return message_error(k_lookup_incomplete);
}

namespace {

// The exchange after the initialize request, until one outcome.
CodexLookupOutcome converse(int input, util::ChannelReceiver<AppServerLine>& lines, util::SteadyTime deadline,
                            const std::optional<credentials::AccountToken>& token) {
  const LookupMode mode = token ? LookupMode::account_token : LookupMode::sign_in;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return failure(k_lookup_timed_out);
    auto receipt = lines.receive_until(deadline);
    if (std::holds_alternative<util::ChannelTimedOut>(receipt)) return failure(k_lookup_timed_out);
    if (std::holds_alternative<util::ChannelClosed>(receipt)) return failure(k_lookup_incomplete);
    const AppServerLine& line = std::get<AppServerLine>(receipt);
    if (line.overflow) return failure(k_response_too_large);

    auto parsed = util::parse_json(line.bytes, util::RepeatedMembers::allow_last_wins);
    if (!parsed) return failure(k_response_unsupported);
    const Json& message = *parsed;
    if (!message.is_object()) continue;

    if (const std::string* method = util::find_string_member(&message, "method");
        method && *method == k_refresh_method) {
      const Json* id = find_member(&message, "id");
      if (auto sent = send_app_server_message(input, refresh_refusal(id ? *id : Json()), deadline); !sent)
        return std::unexpected(sent.error());
      return failure(k_token_expired);
    }

    const auto id = message_id(message);
    if (id == k_initialize_id) {
      if (message.contains("error")) return failure(k_initialize_failed);
      if (auto sent = send_app_server_message(input, initialized_notification(), deadline); !sent)
        return std::unexpected(sent.error());
      if (auto sent = send_app_server_message(input, token ? sign_in_request(*token) : rate_limit_request(), deadline);
          !sent)
        return std::unexpected(sent.error());
    } else if (id == k_sign_in_id && token) {
      const Json* type = find_member(find_member(&message, "result"), "type");
      if (message.contains("error") || !type || !type->is_string() ||
          type->get_ref<const std::string&>() != k_token_auth_type)
        return failure(k_token_not_accepted);
      if (auto sent = send_app_server_message(input, rate_limit_request(), deadline); !sent)
        return std::unexpected(sent.error());
    } else if (id == k_rate_limit_id) {
      if (const Json* error = find_member(&message, "error"))
        return std::unexpected(map_app_server_error(*error, mode));
      const Json* result = find_member(&message, "result");
      return result ? *result : Json();
    }
  }
}

}  // namespace

CodexLookupOutcome run_app_server_exchange(util::UniqueFd input, util::UniqueFd output,
                                           std::chrono::milliseconds deadline,
                                           const std::optional<credentials::AccountToken>& token) {
  auto channel = util::make_bounded_channel<AppServerLine>(k_app_server_line_channel);
  auto reader = util::PipeReaderThread::start(std::move(output),
                                              [lines = std::move(channel.sender)](util::PipeSource& source) mutable {
                                                read_app_server_lines(source, lines);
                                                lines.close();
                                              });
  if (!reader) return failure(k_lookup_incomplete);

  CodexLookupOutcome outcome = [&]() -> CodexLookupOutcome {
    const LookupMode mode = token ? LookupMode::account_token : LookupMode::sign_in;
    if (auto sent =
            send_app_server_message(input.get(), initialize_request(mode), std::chrono::steady_clock::now() + deadline);
        !sent)
      return std::unexpected(sent.error());
    return converse(input.get(), channel.receiver, std::chrono::steady_clock::now() + deadline, token);
  }();

  // Release a reader waiting to hand over a line, then one waiting for output, and wait for it:
  // no thread or descriptor of this exchange outlives it, whoever still holds the pipe.
  channel.receiver.close();
  reader->stop();
  input.reset();
  return outcome;
}

}  // namespace tallyvane::providers
