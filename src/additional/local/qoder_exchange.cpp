/*
 * Runs the Qoder CLI as a child process and asks it two questions over its standard input, the
 * second only after the first was answered. A separate thread cuts the child's output into lines,
 * parses them and sends them through a small bounded channel, while the calling thread writes
 * requests and waits for the message with its request id. Read and parse failures travel through
 * the same channel as messages, so the exchange sees them in order. On the way out the channel is
 * closed first, then the input, then the thread is stopped, and last the child.
 */
#include "additional/local/qoder_exchange.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "config/product_info.hpp"
#include "util/json_read.hpp"

namespace tallyvane::local {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// The two exchanges use different suffixes, so a late or repeated answer to "init" cannot be taken
// for the answer to "usage".
std::string request_id(std::string_view suffix) {
  return std::string(config::product::k_internal_name) + "-" + std::string(suffix);
}

// Space, tab, line feed, form feed and carriage return only (no vertical tab).
bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos; }

// A blank line is skipped; any other goes on as its JSON value, or as the unsupported-response
// failure. False once the exchange has gone.
bool pass_on(const std::string& line, util::ChannelSender<QoderMessage>& messages) {
  if (is_blank(line)) return true;
  auto value = util::parse_json(line, util::RepeatedMembers::allow_last_wins);
  // A line that does not parse does not stop the reader thread by itself: send's result decides.
  // The exchange fails when it receives this message.
  if (!value) return messages.send(std::unexpected(k_qoder_unsupported));
  return messages.send(std::move(*value));
}

// A null pointer, meaning the member is absent, counts as no match. The type test must precede
// get_ref, which throws when the value is not a string.
bool is_text(const Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

enum class Kind { interactive, matching, unrelated };

// A control_request is recognised before any id is compared, so a request from the CLI ends the
// exchange whatever id it carries. Kind::matching also guarantees that "response" exists and is an
// object, which exchange_qoder_control relies on.
Kind classify(const Json& message, std::string_view id) {
  if (!message.is_object()) return Kind::unrelated;
  const Json* type = util::find_member(&message, "type");
  if (is_text(type, "control_request")) return Kind::interactive;
  if (!is_text(type, "control_response")) return Kind::unrelated;
  const Json* response = util::find_member(&message, "response");
  if (!response || !response->is_object()) return Kind::unrelated;
  return is_text(util::find_member(response, "request_id"), id) ? Kind::matching : Kind::unrelated;
}

// Both exchanges on the started CLI.
CliAnswer converse(CliChild& child, const CliSettings& settings) {
  if (!child.process().has_input()) return fail(k_qoder_no_input);
  util::UniqueFd input = child.process().take_input();
  if (!child.process().has_output()) return fail(k_qoder_no_output);

  auto channel = util::make_bounded_channel<QoderMessage>(k_qoder_waiting_messages);
  // The sender moves into the thread's function and is closed once reading ends, whatever the
  // reason, so the receiving side can learn that nothing more will come.
  auto reader = util::PipeReaderThread::start(child.process().take_output(),
                                              [sender = std::move(channel.sender)](util::PipeSource& source) mutable {
                                                read_qoder_response(source, sender);
                                                sender.close();
                                              });
  if (!reader) return fail(k_cli_not_started);

  CliAnswer answer = exchange_qoder_control(input.get(), channel.receiver, request_id("init"), "initialize",
                                            settings.exchange_deadline);
  // The answer to "initialize" serves only as a go-ahead and is overwritten here; if it failed,
  // its sentence is what the caller gets.
  if (answer) {
    answer = exchange_qoder_control(input.get(), channel.receiver, request_id("usage"), "get_usage_info",
                                    settings.exchange_deadline);
  }
  // Release a reader waiting for room in the channel, close the CLI's input, and end the reader
  // even while a grandchild still holds the output open.
  channel.receiver.close();
  input.reset();
  reader->stop();
  return answer;
}

}  // namespace

std::string encode_control_request(std::string_view id, std::string_view subtype) {
  // Objects keep their members in byte order of their names; dump writes them compactly.
  const Json request = {{"type", "control_request"},
                        {"request_id", std::string(id)},
                        {"request", {{"subtype", std::string(subtype)}, {"type", std::string(subtype)}}}};
  // For id "x" and subtype "initialize" the line is
  // {"request":{"subtype":"initialize","type":"initialize"},"request_id":"x","type":"control_request"}.
  // dump escapes line feeds inside strings, so the one added here is the only one and the request
  // stays a single line.
  return request.dump() + "\n";
}

void read_qoder_response(util::PipeSource& output, util::ChannelSender<QoderMessage>& messages) {
  util::PipeLineReader reader(output, k_qoder_read_buffer);
  std::size_t budget = k_qoder_output_budget;
  std::string line;
  for (;;) {
    // Each line may use the line limit or what is left of the budget, whichever is smaller. After
    // 900,000 bytes only 148,576 remain, so that replaces the usual 262,144. The cap also keeps
    // the subtraction below from wrapping around.
    switch (reader.next(line, std::min(budget, k_qoder_line_limit))) {
      case util::PipeLineReader::Next::line:
        break;
      case util::PipeLineReader::Next::too_long:
        messages.send(std::unexpected(k_qoder_too_long));
        return;
      case util::PipeLineReader::Next::error:
        messages.send(std::unexpected(k_qoder_read_failed));
        return;
      case util::PipeLineReader::Next::end:
      case util::PipeLineReader::Next::stopped:
        return;
    }
    budget -= line.size();
    if (!pass_on(line, messages)) return;
  }
}

CliAnswer exchange_qoder_control(int input, util::ChannelReceiver<QoderMessage>& messages, std::string_view id,
                                 std::string_view subtype, std::chrono::milliseconds deadline) {
  if (!util::write_before_deadline(input, encode_control_request(id, subtype), Clock::now() + deadline))
    return fail(k_qoder_not_sent);
  // The wait has a full deadline of its own, counted from the end of the write. It is fixed once,
  // outside the loop, so a stream of unrelated messages cannot keep extending it.
  const auto until = Clock::now() + deadline;
  // Counts messages received: after 255 unrelated ones the 256th may still be the answer, but if
  // it is unrelated too the exchange gives up.
  for (std::size_t unrelated = 0; unrelated < k_qoder_unrelated_limit; ++unrelated) {
    auto receipt = messages.receive_until(until);
    auto* message = std::get_if<QoderMessage>(&receipt);
    if (!message) return fail(k_qoder_timed_out);
    if (!*message) return fail(message->error());
    const Json& value = **message;
    switch (classify(value, id)) {
      case Kind::interactive:
        return fail(k_qoder_interactive);
      case Kind::matching: {
        // The pointer cannot be null here, since classify returns matching only after finding this
        // member.
        const Json& response = *util::find_member(&value, "response");
        if (!is_text(util::find_member(&response, "subtype"), "success")) return fail(k_qoder_sign_in);
        const Json* inner = util::find_member(&response, "response");
        // Copied out, because the inner value belongs to the receipt, which ends with this pass of
        // the loop.
        return inner ? *inner : Json();
      }
      case Kind::unrelated:
        break;
    }
  }
  return fail(k_qoder_too_many);
}

CliAnswer run_qoder_usage(const CliSettings& settings) {
  const auto program = find_cli_executable(k_qoder_executables, k_qoder_profile_folders, settings);
  if (!program) return fail(k_qoder_missing);

  util::ChildCommand command;
  command.program = *program;
  command.arguments.assign(k_qoder_arguments.begin(), k_qoder_arguments.end());
  command.input = util::ChildStream::pipe;
  auto child = spawn_cli_child(std::move(command), settings);
  if (!child) return fail(child.error());
  CliAnswer answer = converse(*child, settings);
  // Reached after success and failure alike, because converse reports its failures as return
  // values. The answer owns its JSON and does not depend on the child.
  child->stop();
  return answer;
}

}  // namespace tallyvane::local
