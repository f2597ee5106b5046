#pragma once
// The Claude or Cursor sign-in of a profile folder together with the fingerprint of its identity,
// read through the reader hooks the core state holds.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/core_provider.hpp"
#include "providers/claude_sign_in.hpp"
#include "providers/fingerprints.hpp"

namespace tallyvane::providers {

struct LocalSignIn {
  std::string access_token;
  std::optional<std::string> plan_label;  // Claude's sign-in has one, Cursor's none
  CredentialFingerprint fingerprint;
};

// The sign-in readers, as hooks so the core state can hold them and tests can replace them.
struct SignInReaders {
  std::function<std::expected<ClaudeSignIn, std::string>(const std::filesystem::path& folder)> read_claude_credentials;
  std::function<std::optional<std::string>(const std::filesystem::path& folder, bool default_folder)>
      read_claude_account;
  std::function<std::expected<std::string, std::string>(const std::filesystem::path& folder)> read_cursor_sign_in;
};

// The readers of this machine's files, with the process's clock and environment.
SignInReaders machine_sign_in_readers();

// The blocking body: reads the sign-in and makes its fingerprint. The readers' sentences are
// passed on unchanged. Any provider other than Claude is read as Cursor.
std::expected<LocalSignIn, std::string> read_sign_in_with_fingerprint(const std::filesystem::path& folder,
                                                                      core::CoreProvider provider, bool default_folder,
                                                                      const SignInReaders& readers);

// Runs the body as one blocking job of the calling task, on the worker it already runs on. A job
// that cannot complete gives "Your local sign-in could not be read.".
std::expected<LocalSignIn, std::string> read_local_sign_in(const SignInReaders& readers,
                                                           const std::filesystem::path& folder,
                                                           core::CoreProvider provider, bool default_folder);

}  // namespace tallyvane::providers
