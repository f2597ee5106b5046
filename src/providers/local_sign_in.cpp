/*
 * Reads a folder's sign-in through replaceable hooks and pairs its token with an identity
 * fingerprint. read_local_sign_in wraps read_sign_in_with_fingerprint and turns exceptions into a
 * sentence. Callers compare the fingerprints of two reads to notice a changed account.
 */
#include "providers/local_sign_in.hpp"

#include "providers/cursor_sign_in.hpp"

namespace tallyvane::providers {

SignInReaders machine_sign_in_readers() {
  return SignInReaders{
      .read_claude_credentials = [](const std::filesystem::path& folder) { return read_claude_credentials(folder); },
      .read_claude_account = [](const std::filesystem::path& folder,
                                bool default_folder) { return read_claude_account(folder, default_folder); },
      .read_cursor_sign_in = [](const std::filesystem::path& folder) { return read_cursor_sign_in(folder); },
  };
}

std::expected<LocalSignIn, std::string> read_sign_in_with_fingerprint(const std::filesystem::path& folder,
                                                                      core::CoreProvider provider, bool default_folder,
                                                                      const SignInReaders& readers) {
  if (provider == core::CoreProvider::claude) {
    auto credentials = readers.read_claude_credentials(folder);
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    // A missing account is not an error. The token then names the identity, so a renewed token
    // looks like another account.
    auto account = readers.read_claude_account(folder, default_folder);
    // Must be computed before the return below moves the token out of `credentials`.
    CredentialFingerprint fingerprint =
        account ? labelled_fingerprint(k_label_claude_account, *account) : token_fingerprint(credentials->access_token);
    return LocalSignIn{std::move(credentials->access_token), std::move(credentials->plan_label), fingerprint};
  }
  auto token = readers.read_cursor_sign_in(folder);
  if (!token) return std::unexpected(std::move(token.error()));
  auto subject = jwt_subject(*token);
  // The subject is preferred because it can stay the same when the token is renewed. A token that
  // is not a readable JWT is hashed itself.
  CredentialFingerprint fingerprint =
      subject ? labelled_fingerprint(k_label_jwt_subject, *subject) : token_fingerprint(*token);
  // Without a plan label, the plan text taken from the usage answer stands.
  return LocalSignIn{std::move(*token), std::nullopt, fingerprint};
}

std::expected<LocalSignIn, std::string> read_local_sign_in(const SignInReaders& readers,
                                                           const std::filesystem::path& folder,
                                                           core::CoreProvider provider, bool default_folder) {
  // Nothing of the job may unwind into the calling task: a reader hook that throws (or an
  // allocation that fails) ends the job with the sentence of its own.
  try {
    // An empty std::function throws when called, so an unset hook also ends in the sentence below.
    // Errors the readers return pass through untouched.
    return read_sign_in_with_fingerprint(folder, provider, default_folder, readers);
  } catch (...) {
    return std::unexpected(std::string("Your local sign-in could not be read."));
  }
}

}  // namespace tallyvane::providers
