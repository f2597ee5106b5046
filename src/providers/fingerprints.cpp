/*
 * Derives digests that stand for a signed-in identity. fingerprint_codex_sign_in parses the
 * sign-in file, gets a subject from its ID token through jwt_subject, and hashes the most specific
 * identity it finds together with a label, falling back to a hash of the whole file. The label
 * keeps equal values of different kinds apart.
 */
#include "providers/fingerprints.hpp"

#include <cstdint>

#include "core/credential.hpp"
#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/json_read.hpp"

namespace tallyvane::providers {
namespace {

constexpr std::size_t k_payload_max = 16'384;
constexpr std::size_t k_subject_max = 512;
constexpr std::uint64_t k_codex_auth_cap = 65'536;

}  // namespace

CredentialFingerprint labelled_fingerprint(std::string_view label, std::string_view value) {
  // The zero byte needs its explicit length, since a string_view made from the bare literal would
  // be empty. It separates the parts, so "ab" with "c" and "a" with "bc" hash differently.
  return util::Sha256().update(label).update(std::string_view("\0", 1)).update(value).finish();
}

// The same digest the additional providers make of a credential without a scope value, so one
// token is named alike everywhere.
CredentialFingerprint token_fingerprint(std::string_view token) { return core::credential_fingerprint(token); }

std::optional<std::string> jwt_subject(std::string_view token) {
  const std::size_t first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const std::size_t second_dot = token.find('.', first_dot + 1);
  // Exactly two dots are required. In "aa.bb.cc" they are at 2 and 5, so the payload starts at 3
  // and is 5 - 2 - 1 = 2 bytes long.
  if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view payload = token.substr(first_dot + 1, second_dot - first_dot - 1);
  if (payload.size() > k_payload_max) return std::nullopt;
  while (payload.ends_with('=')) payload.remove_suffix(1);

  auto decoded = util::base64_decode(payload, util::Base64Alphabet::url_unpadded);
  if (!decoded) return std::nullopt;
  auto claims = util::parse_json(*decoded, util::RepeatedMembers::allow_last_wins);
  if (!claims) return std::nullopt;
  const std::string* subject = util::find_string_member(&*claims, "sub");
  if (subject == nullptr || subject->empty() || subject->size() > k_subject_max) return std::nullopt;
  return *subject;
}

std::optional<CredentialFingerprint> fingerprint_codex_sign_in(const std::filesystem::path& folder) {
  auto bytes = util::read_file_capped(folder / "auth.json", k_codex_auth_cap);
  if (!bytes || bytes->empty()) return std::nullopt;
  auto auth = util::parse_json(*bytes, util::RepeatedMembers::allow_last_wins);
  // A file that does not parse still gets a fingerprint, but then any change to its bytes changes
  // the identity.
  if (!auth) return util::sha256(*bytes);

  const nlohmann::json* tokens = util::find_member(&*auth, "tokens");
  const std::string* account = util::find_string_member(tokens, "account_id");
  const std::string* id_token = util::find_string_member(tokens, "id_token");
  const std::optional<std::string> subject = id_token != nullptr ? jwt_subject(*id_token) : std::nullopt;
  if ((account != nullptr && !account->empty()) || subject) {
    // The newline stays when one part is missing: subject "x" alone gives "x\n" and account "x"
    // alone gives "\nx", so the two cannot be confused.
    std::string value = subject.value_or("");
    value += '\n';
    if (account != nullptr) value += *account;
    return labelled_fingerprint(k_label_codex_account, value);
  }
  if (const std::string* api_key = util::find_string_member(&*auth, "OPENAI_API_KEY");
      api_key != nullptr && !api_key->empty()) {
    return labelled_fingerprint(k_label_codex_api_key, *api_key);
  }
  return util::sha256(*bytes);
}

}  // namespace tallyvane::providers
