/*
 * Moves credentials between callers and the files of the credential store, one record per
 * connection name. Reads go from name to path to file contents to parsed record, then compare the
 * provider stored inside with the name asked for and normalize the credential again. Saving runs
 * the other way: check the id, clean the credential, build the record, turn it into JSON, write
 * it. An additional provider's record is named by its id behind the external prefix.
 */
#include "credentials/saved_connections.hpp"

#include "core/credential.hpp"
#include "credentials/messages.hpp"
#include "credentials/token_check.hpp"

namespace tallyvane::credentials {
namespace {

// The limit is on the bare id. The nine characters of "external-" come on top, so a full record
// name can reach 57.
constexpr std::size_t k_max_provider_id = 48;

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

std::string external_name(std::string_view provider_id) { return std::string(k_external_prefix) + std::string(provider_id); }

// Reads and parses the record saved under `name`; `unopened` replaces the parser's error.
std::expected<StoredToken, std::string> read_record(const CredentialStore& store, std::string_view name,
                                                    std::string_view unopened) {
  auto path = token_file_path(store, name);
  if (!path) return std::unexpected(std::move(path.error()));
  auto plain = read_token_file(store, *path, credential_kind_of(name));
  if (!plain) return std::unexpected(std::move(plain.error()));
  // The parser's reason is dropped here in favour of the caller's text, while path and read errors
  // pass through unchanged.
  auto record = parse_stored_token(*plain);
  if (!record) return fail(unopened);
  return std::move(*record);
}

}  // namespace

// Decided by the prefix alone: a name without it counts as an account token, whether or not it is
// a known one. Reading and writing a record must agree on the kind.
CredentialKind credential_kind_of(std::string_view name) {
  return name.starts_with(k_external_prefix) ? CredentialKind::provider_key : CredentialKind::account_token;
}

// "abc-1" passes; "Abc", "a_b" and the empty id do not.
bool is_valid_provider_id(std::string_view id) {
  if (id.empty() || id.size() > k_max_provider_id) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::expected<AccountToken, std::string> read_saved_account_token(const CredentialStore& store,
                                                                  core::CoreProvider provider,
                                                                  const config::TokenSettings& settings) {
  if (provider == core::CoreProvider::claude) return fail(messages::k_claude_not_saved);
  const std::string_view name = core::core_provider_id(provider);
  auto record = read_record(store, name, messages::k_saved_token_unopened);
  if (!record) return std::unexpected(std::move(record.error()));
  // The record names its own connection, so a file that ended up under another connection's name
  // is refused here.
  if (record->provider != name) return fail(messages::k_saved_token_other_provider);
  const auto& id = record->credential.account_id;
  // The saved token goes through the full check again, so one accepted earlier can be refused
  // under different settings. The id is passed as a view into the record, which outlives the call.
  return normalize_account_token(provider, record->credential.access_token,
                                 id ? std::optional<std::string_view>(*id) : std::nullopt, settings);
}

std::expected<void, std::string> save_provider_credential_job(const CredentialStore& store,
                                                              std::string_view provider_id,
                                                              std::string_view credential,
                                                              std::optional<std::string_view> generation) {
  if (!is_valid_provider_id(provider_id)) return fail(messages::k_unknown_additional_provider);
  const std::string name = external_name(provider_id);
  auto cleaned = core::normalize_provider_credential(credential);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));

  // The record holds the full prefixed name, the same text the open job compares against. Without
  // a generation the member stays unset, and a later generation check on this record answers
  // false.
  StoredToken record{name, {std::move(*cleaned), std::nullopt}, std::nullopt};
  if (generation) record.generation = std::string(*generation);
  auto json = stored_token_to_json(record);
  if (!json) return fail(messages::k_provider_credential_unsecured);
  auto path = token_file_path(store, name);
  if (!path) return std::unexpected(std::move(path.error()));
  return write_token_file(store, *path, *json, CredentialKind::provider_key);
}

std::expected<std::string, std::string> open_provider_credential_job(const CredentialStore& store,
                                                                     std::string_view provider_id) {
  if (!is_valid_provider_id(provider_id)) return fail(messages::k_unknown_additional_provider);
  const std::string name = external_name(provider_id);
  auto record = read_record(store, name, messages::k_provider_credential_unopened);
  if (!record) return std::unexpected(std::move(record.error()));
  if (record->provider != name) return fail(messages::k_credential_other_provider);
  return core::normalize_provider_credential(record->credential.access_token);
}

std::expected<void, std::string> remove_provider_credential_job(const CredentialStore& store,
                                                                std::string_view provider_id) {
  if (!is_valid_provider_id(provider_id)) return fail(messages::k_unknown_additional_provider);
  // The record is not opened or parsed first, so one that can no longer be read does not fail here
  // for that reason.
  auto path = token_file_path(store, external_name(provider_id));
  if (!path) return std::unexpected(std::move(path.error()));
  return remove_token_files(*path);
}

}  // namespace tallyvane::credentials
