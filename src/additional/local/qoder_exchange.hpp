#pragma once
// The Qoder reading: the Qoder CLI, already signed in by the user, started in its streaming JSON
// mode (one JSON message per line each way) without session persistence, setting sources, MCP
// servers or built-in skills, and asked two control requests, "initialize" and then
// "get_usage_info". No prompt is ever sent, and any request of the CLI for an interactive action
// ends the reading unanswered.
#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "additional/local/cli_runner.hpp"
#include "util/bounded_channel.hpp"
#include "util/process_io.hpp"

namespace tallyvane::local {

inline constexpr std::array<std::string_view, 2> k_qoder_executables = {"qodercli", "qoder"};
inline constexpr std::array<std::string_view, 2> k_qoder_profile_folders = {".local/bin", ".qoder/bin"};

// The empty argument after "--setting-sources" is a real, empty argument: no setting source.
inline constexpr std::array<std::string_view, 10> k_qoder_arguments = {"--print",
                                                                       "--output-format",
                                                                       "stream-json",
                                                                       "--input-format",
                                                                       "stream-json",
                                                                       "--no-session-persistence",
                                                                       "--setting-sources",
                                                                       "",
                                                                       "--strict-mcp-config",
                                                                       "--disable-builtin-skills"};

inline constexpr std::string_view k_qoder_missing =
    "Install the official Qoder CLI and sign in there, then connect again.";
inline constexpr std::string_view k_qoder_no_input = "Qoder input is unavailable.";
inline constexpr std::string_view k_qoder_no_output = "Qoder output is unavailable.";
inline constexpr std::string_view k_qoder_not_sent = "Qoder's usage request could not be sent.";
inline constexpr std::string_view k_qoder_read_failed = "Qoder's usage response could not be read.";
inline constexpr std::string_view k_qoder_too_long = "Qoder's usage response exceeds the read limit.";
inline constexpr std::string_view k_qoder_unsupported = "Qoder returned an unsupported usage response.";
inline constexpr std::string_view k_qoder_interactive =
    "Qoder requested an interactive action. Open Qoder separately; Tallyvane does not approve tools or sign-in "
    "actions.";
inline constexpr std::string_view k_qoder_sign_in =
    "Qoder could not read account usage. Open Qoder and check its sign-in.";
inline constexpr std::string_view k_qoder_timed_out =
    "Qoder did not return usage in time. Open Qoder, sign in and retry.";
inline constexpr std::string_view k_qoder_too_many = "Qoder returned too many unrelated control messages.";

inline constexpr std::size_t k_qoder_read_buffer = 8192;
inline constexpr std::size_t k_qoder_line_limit = 262'144;       // line feed included
inline constexpr std::size_t k_qoder_output_budget = 1'048'576;  // all lines, blank ones included
inline constexpr std::size_t k_qoder_waiting_messages = 4;
inline constexpr std::size_t k_qoder_unrelated_limit = 256;

// One message of the output reader: a JSON value, or one of its failure sentences.
using QoderMessage = std::expected<nlohmann::json, std::string_view>;

// One control request line: compact, members in byte order of their names, then a line feed.
std::string encode_control_request(std::string_view request_id, std::string_view subtype);

// The output reader's body: every non-blank line parsed as one JSON value, within the line
// limit and the budget for all output. Stops at the end of output, a read failure, an
// over-long line, or once the exchange has gone.
void read_qoder_response(util::PipeSource& output, util::ChannelSender<QoderMessage>& messages);

// Writes one control request and returns the inner `response` of its successful answer (JSON
// null when absent), or a sentence. `deadline` bounds the write and, from then on, the answer.
CliAnswer exchange_qoder_control(int input, util::ChannelReceiver<QoderMessage>& messages, std::string_view request_id,
                                 std::string_view subtype, std::chrono::milliseconds deadline);

// Blocking: finds and starts the CLI, runs both exchanges and always stops it. At most two
// exchanges of `settings.exchange_deadline` each.
CliAnswer run_qoder_usage(const CliSettings& settings = {});

}  // namespace tallyvane::local
