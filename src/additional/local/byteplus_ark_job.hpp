#pragma once
// The BytePlus Coding Plan reading: the official BytePlus Ark CLI, already signed in by the user,
// asked whether it is signed in and then for its usage plan. It never signs in, never passes a
// credential and never changes the CLI's profile.
#include <array>
#include <string_view>

#include "additional/local/cli_runner.hpp"

namespace tallyvane::local {

inline constexpr std::array<std::string_view, 1> k_ark_executables = {"arkcli"};
inline constexpr std::array<std::string_view, 2> k_ark_profile_folders = {".local/bin", ".arkcli-bp/bin"};

inline constexpr std::array<std::string_view, 4> k_ark_sign_in_check = {"auth", "status", "--format", "json"};
inline constexpr std::array<std::string_view, 4> k_ark_usage_read = {"usage", "plan", "--format", "json"};

inline constexpr std::string_view k_ark_missing =
    "Install the official BytePlus Ark CLI and sign in there before connecting.";
inline constexpr std::string_view k_ark_signed_out =
    "Sign in using the BytePlus Ark CLI, then reconnect. Tallyvane does not start a login flow.";

// Blocking: at most two commands, one after the other, each bounded by the runner. The usage
// plan document comes back unchanged.
CliAnswer run_ark_cli_usage(const CliSettings& settings = {});

}  // namespace tallyvane::local
