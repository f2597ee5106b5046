// Runs one interactive update check as the program would, from wherever it was copied to:
// the updater replaces this very file and the restart runs the new one in this process.
//   update_host <manifest address> <configured key> <CA file> accept|decline
// Dialogs are written to standard output, one line each.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/update_checker.hpp"
#include "util/exec.hpp"

using namespace tallyvane;

namespace {

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  app::UpdaterOptions options;
  options.settings.endpoints = {argv[1]};
  options.settings.pubkey = argv[2];
  options.ca_bundle = std::filesystem::path(argv[3]);
  options.running_version = "0.1.5";
  options.user_agent = "Tallyvane/0.1.5";
  options.executable = app::running_executable().value_or(std::filesystem::path());
  const bool accept = std::string_view(argv[4]) == "accept";

  app::ProcessFlags flags;
  app::UpdateCheckContext context{flags, [options] { return app::Updater::build(options); }, {}, nullptr, nullptr};
  context.dialogs.show = [](const platform::MessageDialog& dialog) {
    std::printf("dialog: %s: %s\n", dialog.title.c_str(), one_line(dialog.text).c_str());
  };
  context.dialogs.ask = [accept](const platform::QuestionDialog& dialog) {
    std::printf("question: %s: %s\n", dialog.title.c_str(), one_line(dialog.text).c_str());
    return accept;
  };
  context.restart = [](const std::filesystem::path& executable) {
    std::fflush(stdout);
    const int error = util::replace_process_image(executable, {"--after-update"});
    std::printf("restart failed: %d\n", error);
  };
  context.write_error_line = [](std::string_view line) {
    std::printf("stderr: %.*s\n", static_cast<int>(line.size()), line.data());
  };
  const bool result = app::check_for_updates(context, true);
  std::printf("result: %s\n", result ? "true" : "false");
  return 0;
}
