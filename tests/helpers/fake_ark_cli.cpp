// A stand-in for a command-line tool that answers one command with one JSON document (the
// BytePlus Ark CLI), for the runner and job tests. Tests link it into a folder of their own
// under the tool's name; "scenario.json" in that folder says, per first argument ("auth",
// "usage"), what to print and how to end. Every start is appended to "calls.jsonl" there.
//
// A step: {"print": text} or {"json": value} or {"bytes": n} (a JSON string of exactly n bytes),
// then "end": "exit" (default; with "code"), "hang" (output kept open), "close_and_hang",
// "signal" (ends itself with SIGTERM), "grandchild" or "escaped_grandchild" (a grandchild,
// inside or outside the group, keeps the output open while this process exits with "code").
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fake_tool_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake_tool = tallyvane::fake_tool;
using Json = nlohmann::json;

fs::path g_control;

std::string link_target(const char* path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

void record_start(int argc, char** argv) {
  Json call;
  call["argv"] = Json::array();
  for (int i = 0; i < argc; ++i) call["argv"].push_back(argv[i]);
  call["cwd"] = fs::current_path().string();
  struct stat folder {};
  if (::stat(".", &folder) == 0) call["cwd_mode"] = folder.st_mode & 07777;
  for (const char* name :
       {"ARKCLI_NO_UPDATE_NOTIFIER", "ARKCLI_CALLER_TYPE", "ARKCLI_CALLER_NAME", "ARKCLI_SKILL_NAME", "KEEP_ME"}) {
    const char* value = std::getenv(name);
    call["env"][name] = value ? Json(value) : Json();
  }
  call["fds"] = fake_tool::open_descriptors();
  call["stdin"] = link_target("/proc/self/fd/0");
  call["stderr"] = link_target("/proc/self/fd/2");
  call["own_group"] = ::getpgrp() == ::getpid();
  call["pid"] = ::getpid();
  std::ofstream(g_control / "calls.jsonl", std::ios::app) << call.dump() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  g_control = fs::path(argv[0]).parent_path();
  record_start(argc, argv);
  std::stringstream text;
  text << std::ifstream(g_control / "scenario.json").rdbuf();
  const Json scenario = Json::parse(text.str(), nullptr, false);
  const std::string command = argc > 1 ? argv[1] : "";
  if (!scenario.is_object() || !scenario.contains(command)) {
    std::cerr << "fake_ark_cli: no step for \"" << command << "\"\n";
    return 2;
  }
  const Json& step = scenario[command];
  if (step.contains("print")) fake_tool::write_out(step["print"].get<std::string>());
  if (step.contains("json")) fake_tool::write_out(step["json"].dump());
  if (step.contains("bytes")) {
    const auto size = step["bytes"].get<std::size_t>();
    fake_tool::write_out(fmt::format("\"{}\"", std::string(size - 2, 'a')));
  }
  const int code = step.value("code", 0);
  const std::string end = step.value("end", "exit");
  if (end == "hang") fake_tool::wait_forever();
  if (end == "close_and_hang") {
    ::close(STDOUT_FILENO);
    fake_tool::wait_forever();
  }
  if (end == "signal") ::kill(::getpid(), SIGTERM);
  if (end == "grandchild" || end == "escaped_grandchild")
    fake_tool::start_grandchild(g_control, end == "escaped_grandchild");
  return code;
}
