#include "app/diagnostics.hpp"

namespace tallyvane::app {

platform::CommandResult diagnostics_echo(const nlohmann::json& args, const std::optional<platform::Channel>& channel) {
  // The arguments came from parse_json, so every string is valid UTF-8 and dump cannot throw.
  platform::JsonText echo{args.dump()};
  if (channel) {
    for (int i = 0; i < 3; ++i) channel->post(echo);
    channel->close();
  }
  return echo;
}

}  // namespace tallyvane::app
