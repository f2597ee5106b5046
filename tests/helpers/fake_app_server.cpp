// A stand-in for the Codex app-server, for the exchange and lookup tests. It is started as the
// real one is ("codex app-server --listen stdio://", possibly with "-c ..."), so its scenario
// comes from the file "scenario" in the folder of the path it was started by (the folder the
// tests put it in as "codex"). In that folder it records how it was started (start.json) and
// every line it received (received.jsonl). The desktop smoke test puts it on PATH for the panel.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_tool_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake_tool = tallyvane::fake_tool;
using fake_tool::wait_forever;
using fake_tool::write_out;
using Json = nlohmann::json;

fs::path g_control;

void send(const Json& message) { write_out(message.dump() + "\n"); }

// One line from standard input, line feed removed and recorded; none at the end of input.
std::optional<std::string> read_line() { return fake_tool::read_line(g_control / "received.jsonl"); }

Json read_message() {
  auto line = read_line();
  if (!line) std::exit(0);
  return Json::parse(*line, nullptr, false);
}

// Reads and records until the input ends, then exits.
[[noreturn]] void drain() {
  while (read_line()) {
  }
  std::exit(0);
}

Json rate_limits() {
  return Json::parse(R"({"rateLimits":{"limitId":"codex","planType":"plus",
    "primary":{"usedPercent":25,"windowDurationMins":300,"resetsAt":1767000000},
    "secondary":{"usedPercent":40.5,"windowDurationMins":10080,"resetsAt":1767500000},
    "credits":{"hasCredits":true,"unlimited":false,"balance":"12.50"}},
    "rateLimitsByLimitId":null,"rateLimitResetCredits":{"availableCount":2},"ordinaryUsageAllowed":true})");
}

void record_start(int argc, char** argv) {
  Json start;
  start["argv"] = Json::array();
  for (int i = 0; i < argc; ++i) start["argv"].push_back(argv[i]);
  start["cwd"] = fs::current_path().string();
  for (const char* name : {"CODEX_HOME", "OPENAI_API_KEY", "OPENAI_BASE_URL", "CODEX_API_KEY", "KEEP_ME"}) {
    const char* value = std::getenv(name);
    start["env"][name] = value ? Json(value) : Json();
  }
  if (const char* home = std::getenv("CODEX_HOME")) {
    struct stat status {};
    if (::stat(home, &status) == 0) start["home_mode"] = status.st_mode & 07777;
  }
  start["fds"] = fake_tool::open_descriptors();
  start["own_group"] = ::getpgrp() == ::getpid();
  start["sigpipe_default"] = ::signal(SIGPIPE, SIG_DFL) == SIG_DFL;
  std::ofstream(g_control / "start.json") << start.dump();
}

Json initialize_answer() { return {{"id", 0}, {"result", {{"userAgent", "fake/1.0"}, {"platformOs", "linux"}}}}; }

void answer_normally(const Json& message) {
  if (!message.is_object()) return;
  const std::string method = message.value("method", "");
  if (method == "account/login/start") {
    send({{"id", message["id"]}, {"result", {{"type", "chatgptAuthTokens"}}}});
    send({{"method", "account/updated"}, {"params", {{"authMode", "chatgptAuthTokens"}}}});
  } else if (method == "account/rateLimits/read") {
    send({{"id", message["id"]}, {"result", rate_limits()}});
  }
}

// Answers the handshake, then each later message by `answer` when it returns true, else as the
// happy path does.
template <class Answer>
[[noreturn]] void serve(Answer answer) {
  for (;;) {
    const Json message = read_message();
    if (message.is_object() && message.value("method", "") == "initialize") {
      send(initialize_answer());
      send({{"method", "remoteControl/status/changed"}, {"params", {{"status", "disabled"}}}});
      continue;
    }
    if (!answer(message)) answer_normally(message);
  }
}

bool is_method(const Json& message, std::string_view method) {
  return message.is_object() && message.value("method", "") == method;
}

}  // namespace

int main(int argc, char** argv) {
  g_control = fs::path(argv[0]).parent_path();
  record_start(argc, argv);
  std::string scenario;
  std::ifstream(g_control / "scenario") >> scenario;

  if (scenario == "happy") serve([](const Json&) { return false; });
  if (scenario == "rate_limits_file") {
    // The rate-limit answer is the file "rate_limits.json" beside the scenario, so that a test can
    // give reset times that are still ahead.
    Json limits = Json::parse(std::ifstream(g_control / "rate_limits.json"), nullptr, false);
    serve([&](const Json& message) {
      if (!is_method(message, "account/rateLimits/read")) return false;
      send({{"id", message["id"]}, {"result", limits}});
      return true;
    });
  }
  if (scenario == "slow") {
    // Answers as the happy path does, each answer after the milliseconds in the file "delay_ms".
    long delay_ms = 0;
    std::ifstream(g_control / "delay_ms") >> delay_ms;
    serve([&](const Json& message) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      answer_normally(message);
      return true;
    });
  }
  if (scenario == "init_error") {
    read_message();
    send({{"id", 0}, {"error", {{"code", -32600}, {"message", "unsupported client"}}}});
    drain();
  }
  if (scenario == "refresh" || scenario == "refresh_without_id") {
    read_message();
    send(initialize_answer());
    Json request = {{"method", "account/chatgptAuthTokens/refresh"}, {"params", {{"reason", "unauthorized"}}}};
    if (scenario == "refresh") request["id"] = "refresh-7";
    send(request);
    drain();
  }
  if (scenario == "not_json" || scenario == "empty_line" || scenario == "oversized_line" || scenario == "budget") {
    read_message();
    if (scenario == "not_json") write_out("starting the app-server...\n");
    if (scenario == "empty_line") write_out("\n");
    if (scenario == "oversized_line") write_out(std::string(2 * 1024 * 1024, 'x') + "\n");
    if (scenario == "budget") {
      // Sixteen JSON strings (ignored, as they are not objects) of 64 KiB each with their line
      // feeds: exactly 1 MiB, and no answer.
      for (int i = 0; i < 16; ++i) write_out("\"" + std::string(65536 - 3, 'a') + "\"\n");
    }
    drain();
  }
  if (scenario == "other_ids") {
    serve([](const Json& message) {
      if (!is_method(message, "account/rateLimits/read")) return false;
      write_out("[1,2]\n7\n\"text\"\n");
      send({{"id", "1"}, {"result", {{"wrong", 1}}}});
      write_out("{\"id\":1.5,\"result\":{\"wrong\":2}}\n");
      write_out("{\"id\":1e0,\"result\":{\"wrong\":3}}\n");
      write_out("{\"id\":18446744073709551617,\"result\":{\"wrong\":4}}\n");
      send({{"id", 2}, {"error", {{"code", 1}}}});  // no sign-in request was made: ignored
      send({{"method", "account/updated"}, {"params", Json::object()}});
      send({{"id", 1}, {"result", rate_limits()}});
      return true;
    });
  }
  if (scenario == "request_with_id_1") {
    serve([](const Json& message) {
      if (!is_method(message, "account/rateLimits/read")) return false;
      send({{"id", 1}, {"method", "item/tool/call"}});
      return true;
    });
  }
  if (scenario == "rate_limited" || scenario == "auth_required") {
    serve([&](const Json& message) {
      if (!is_method(message, "account/rateLimits/read")) return false;
      if (scenario == "rate_limited") {
        send({{"id", 1},
              {"error",
               {{"code", -32001},
                {"message",
                 "failed to fetch codex rate limits: GET https://example.invalid/usage failed: 429 Too Many "
                 "Requests; retry later"},
                {"data", {{"retryAfterSeconds", 120}}}}}});
      } else {
        send({{"id", 1},
              {"error", {{"code", -32600}, {"message", "codex account authentication required to read rate limits"}}}});
      }
      return true;
    });
  }
  if (scenario == "token_rejected" || scenario == "login_wrong_type") {
    serve([&](const Json& message) {
      if (!is_method(message, "account/login/start")) return false;
      if (scenario == "token_rejected") {
        send({{"id", 2}, {"error", {{"code", -32600}, {"message", "Invalid request"}}}});
      } else {
        send({{"id", 2}, {"result", {{"type", "apiKey"}}}});
      }
      return true;
    });
  }
  if (scenario == "silent") drain();
  if (scenario == "stop_reading") {
    read_message();
    send(initialize_answer());
    wait_forever();
  }
  if (scenario == "exit_without_answer") {
    read_message();
    return 3;
  }
  if (scenario == "exit_after_handshake") {
    read_message();
    send(initialize_answer());
    read_message();
    read_message();
    return 0;
  }
  if (scenario == "grandchild" || scenario == "escaped_grandchild") {
    fake_tool::start_grandchild(g_control, scenario == "escaped_grandchild");
    return 0;
  }
  std::cerr << "fake_app_server: unknown scenario \"" << scenario << "\"\n";
  return 2;
}
