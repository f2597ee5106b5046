// A stand-in for the Qoder CLI in its streaming JSON mode, for the exchange and job tests. Tests
// link it into a folder of their own as "qodercli" or "qoder"; "scenario.json" in that folder
// says what to write. The start is recorded in "start.json" and every line received in
// "received.jsonl" there.
//
// The scenario: "start" lists what to write at once; a member named after a control request's
// subtype ("initialize", "get_usage_info") lists what to write when that request arrives. After
// writing a list, the member "<name>_then" says what comes next: "read" (default: go on reading
// requests), "exit" (with "code"), "hang" (stop reading, output kept open), "close_and_hang"
// (output closed, process kept), "grandchild" or "escaped_grandchild" (a grandchild, inside or
// outside the group, keeps the output open while this process exits). At the end of its input
// it exits with 0.
//
// What to write: a text is written followed by a line feed; {"raw": text} as it stands;
// {"json_line": n} a JSON string line of exactly n bytes, line feed included; {"blank_line": n}
// spaces and "\r\n", n bytes; {"repeat": item, "times": k}.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "fake_tool_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake_tool = tallyvane::fake_tool;
using fake_tool::wait_forever;
using fake_tool::write_out;
using Json = nlohmann::json;

fs::path g_control;
Json g_scenario;

std::optional<std::string> read_line() { return fake_tool::read_line(g_control / "received.jsonl"); }

void write_item(const Json& item) {
  if (item.is_string()) {
    write_out(item.get<std::string>() + "\n");
  } else if (item.contains("raw")) {
    write_out(item["raw"].get<std::string>());
  } else if (item.contains("json_line")) {
    write_out(fmt::format("\"{}\"\n", std::string(item["json_line"].get<std::size_t>() - 3, 'q')));
  } else if (item.contains("blank_line")) {
    write_out(std::string(item["blank_line"].get<std::size_t>() - 2, ' ') + "\r\n");
  } else if (item.contains("repeat")) {
    for (int i = 0; i < item["times"].get<int>(); ++i) write_item(item["repeat"]);
  }
}

// Writes the list named `name` and does what follows it.
void play(const std::string& name) {
  if (!g_scenario.contains(name)) return;
  for (const Json& item : g_scenario[name]) write_item(item);
  const std::string then = g_scenario.value(name + "_then", "read");
  if (then == "exit") std::exit(g_scenario.value("code", 0));
  if (then == "hang") wait_forever();
  if (then == "close_and_hang") {
    ::close(STDOUT_FILENO);
    while (read_line()) {
    }
    wait_forever();
  }
  if (then == "grandchild" || then == "escaped_grandchild") {
    fake_tool::start_grandchild(g_control, then == "escaped_grandchild");
    std::exit(0);
  }
}

void record_start(int argc, char** argv) {
  Json start;
  start["argv"] = Json::array();
  for (int i = 0; i < argc; ++i) start["argv"].push_back(argv[i]);
  start["cwd"] = fs::current_path().string();
  const char* keep = std::getenv("KEEP_ME");
  start["env"]["KEEP_ME"] = keep ? Json(keep) : Json();
  start["env"]["ARKCLI_CALLER_NAME"] = std::getenv("ARKCLI_CALLER_NAME") ? Json("set") : Json();
  start["fds"] = fake_tool::open_descriptors();
  std::error_code error;
  start["stderr"] = fs::read_symlink("/proc/self/fd/2", error).string();
  start["own_group"] = ::getpgrp() == ::getpid();
  std::ofstream(g_control / "start.json") << start.dump();
}

}  // namespace

int main(int argc, char** argv) {
  g_control = fs::path(argv[0]).parent_path();
  record_start(argc, argv);
  std::stringstream text;
  text << std::ifstream(g_control / "scenario.json").rdbuf();
  g_scenario = Json::parse(text.str(), nullptr, false);
  if (!g_scenario.is_object()) {
    std::cerr << "fake_qoder_cli: no scenario\n";
    return 2;
  }
  play("start");
  while (auto line = read_line()) {
    const Json request = Json::parse(*line, nullptr, false);
    if (!request.is_object() || !request.contains("request")) continue;
    play(request["request"].value("subtype", ""));
  }
  return 0;
}
