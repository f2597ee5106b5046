/*
 * Reads the usage plan in two CLI steps, the second only after the first has confirmed a signed-in
 * session.
 */
#include "additional/local/byteplus_ark_job.hpp"

#include <string>

#include "util/json_read.hpp"

namespace tallyvane::local {

CliAnswer run_ark_cli_usage(const CliSettings& settings) {
  const auto program = find_cli_executable(k_ark_executables, k_ark_profile_folders, settings);
  if (!program) return std::unexpected(std::string(k_ark_missing));

  CliAnswer status = run_cli_usage_command(*program, k_ark_sign_in_check, settings);
  if (!status) return status;
  const nlohmann::json* logged_in = util::find_member(&*status, "logged_in");
  // The type check must precede get, which throws on a non-boolean; a missing member or the string
  // "true" counts as signed out.
  if (!logged_in || !logged_in->is_boolean() || !logged_in->get<bool>()) {
    return std::unexpected(std::string(k_ark_signed_out));
  }
  return run_cli_usage_command(*program, k_ark_usage_read, settings);
}

}  // namespace tallyvane::local
