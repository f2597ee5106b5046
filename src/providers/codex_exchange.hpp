#pragma once
// The conversation with a Codex app-server over its standard input and output: one JSON value
// per line each way, the initialize handshake, the optional sign-in with a supplied account
// token, the rate-limit request, and the one server request the program answers (a token
// refresh, refused). A single deadline bounds the whole exchange, writes included.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/stored_token.hpp"
#include "providers/codex_lookup_outcome.hpp"
#include "util/bounded_channel.hpp"
#include "util/clock.hpp"
#include "util/process_io.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::providers {

enum class LookupMode { sign_in, account_token };

inline constexpr std::string_view k_request_not_sent = "The Codex app-server request could not be sent.";
inline constexpr std::string_view k_lookup_timed_out =
    "Codex quota lookup timed out. Local history is still available.";
inline constexpr std::string_view k_lookup_incomplete = "The Codex quota lookup could not complete.";
inline constexpr std::string_view k_response_too_large = "The Codex app-server response exceeded the safe size limit.";
inline constexpr std::string_view k_response_unsupported = "The Codex app-server returned an unsupported response.";
inline constexpr std::string_view k_token_expired = "Your Codex account token expired. Replace it in Connections.";
inline constexpr std::string_view k_initialize_failed =
    "Codex app-server initialization failed. Update the official CLI.";
inline constexpr std::string_view k_token_not_accepted =
    "Codex could not accept the account token. Check the token and account ID, and update the official CLI if needed.";
inline constexpr std::string_view k_rate_limited = "The provider is limiting requests. Wait for the retry time.";
inline constexpr std::string_view k_token_cannot_read_limits =
    "The Codex account token cannot read subscription limits. Replace it in Connections.";
inline constexpr std::string_view k_sign_in_cannot_read_limits =
    "Codex could not read quotas. Sign in using the official CLI; API-key-only accounts may not provide plan quotas.";

// Limits of the output reader.
inline constexpr std::size_t k_app_server_read_buffer = 8192;
inline constexpr std::size_t k_app_server_output_budget = 1'048'576;
inline constexpr std::size_t k_app_server_line_channel = 8;

// One item from the output reader: a line with its line feed (the last one may lack it), or
// the mark of a line longer than what was left of the budget.
struct AppServerLine {
  std::string bytes;
  bool overflow = false;
};

CodexLookupFailure message_error(std::string_view message);

// The messages the program writes, as JSON values.
nlohmann::json initialize_request(LookupMode mode);
nlohmann::json initialized_notification();
nlohmann::json sign_in_request(const credentials::AccountToken& token);
nlohmann::json rate_limit_request();
nlohmann::json refresh_refusal(const nlohmann::json& request_id);
nlohmann::json refresh_refused_message();

// Compact text with members in byte order of their names, then a line feed. Fails for text that
// is not UTF-8.
std::expected<std::string, CodexLookupFailure> encode_app_server_message(const nlohmann::json& message);

// Writes one message, waiting for room until the deadline at most.
std::expected<void, CodexLookupFailure> send_app_server_message(int input, const nlohmann::json& message,
                                                                util::SteadyTime deadline);

// The output reader's body: lines of at most what is left of 1 MiB in total, through 8 KiB reads.
void read_app_server_lines(util::PipeSource& output, util::ChannelSender<AppServerLine>& lines);

// The failure for the `error` member of the rate-limit answer: a rate limit with its retry
// delay, a sign-in failure worded for the mode, or the generic failure.
CodexLookupFailure map_app_server_error(const nlohmann::json& error, LookupMode mode,
                                        std::int64_t now_ms = util::unix_now_ms());

// Runs the exchange and closes both pipes. The deadline starts once the initialize request is
// written; that write has a deadline of the same length of its own. Stopping the child is the
// caller's part.
CodexLookupOutcome run_app_server_exchange(util::UniqueFd input, util::UniqueFd output,
                                           std::chrono::milliseconds deadline,
                                           const std::optional<credentials::AccountToken>& token);

}  // namespace tallyvane::providers
