/*
 * Answers whether the record saved for a connection carries a given generation. The command checks
 * the generation's shape, takes the lock belonging to the connection and runs the blocking job
 * while still holding it. The job turns the connection id into a record name, reads and parses
 * that record, and compares the two generations. Failures come back as message texts, which the
 * command turns into rejections.
 */
#include "credentials/saved_connection_matches.hpp"

#include "credentials/messages.hpp"
#include "credentials/saved_connections.hpp"
#include "credentials/stored_token.hpp"

namespace tallyvane::credentials {
namespace {

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

bool is_hex_or_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

// Either case of a hex digit passes here, but the later comparison is of exact text, so the same
// value in the other case does not match.
bool is_valid_generation(std::string_view generation) {
  if (generation.size() != 36) return false;
  for (char c : generation) {
    if (!is_hex_or_hyphen(c)) return false;
  }
  return true;
}

std::expected<std::string, std::string> resolve_saved_connection(const ProviderFinder& find_provider,
                                                                 std::string_view connection_id) {
  if (connection_id == "codex" || connection_id == "cursor") return std::string(connection_id);
  if (!connection_id.starts_with(k_external_prefix)) return fail(messages::k_unknown_saved_connection);

  const auto provider_id = connection_id.substr(k_external_prefix.size());
  // The catalogue is asked before the id's shape is tested, so an id it does not know yields the
  // lookup's own message. For "external-abc" it is asked for "abc", while the returned name keeps
  // the prefix.
  auto entry = find_provider(provider_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (entry->state != "ready") return fail(messages::k_provider_under_review);
  if (entry->source != "api") return fail(messages::k_no_saved_credential);
  if (!is_valid_provider_id(provider_id)) return fail(messages::k_unknown_additional_provider);
  return std::string(connection_id);
}

std::expected<bool, std::string> check_saved_generation_job(const CredentialStore& store,
                                                            const ProviderFinder& find_provider,
                                                            std::string_view connection_id,
                                                            std::string_view generation) {
  auto name = resolve_saved_connection(find_provider, connection_id);
  if (!name) return std::unexpected(std::move(name.error()));
  auto path = token_file_path(store, *name);
  if (!path) return std::unexpected(std::move(path.error()));
  auto plain = read_token_file(store, *path, credential_kind_of(*name));
  if (!plain) {
    // An absent record is recognised by its message text, so read_token_file must keep returning
    // this same constant for it; otherwise the answer false would become an error.
    if (plain.error() == messages::k_no_saved_token) return false;
    return std::unexpected(std::move(plain.error()));
  }
  auto record = parse_stored_token(*plain);
  if (!record) return fail(messages::k_saved_token_unopened);
  if (record->provider != *name) return fail(messages::k_credential_other_provider);
  // A record saved without a generation gives false, not an error.
  return record->generation.has_value() && *record->generation == generation;
}

platform::CommandResult saved_connection_matches(const SavedConnectionServices& services,
                                                 std::string_view connection_id,
                                                 std::string_view generation) {
  if (!is_valid_generation(generation)) return platform::reject(messages::k_connection_settings_unavailable);

  // The lock of the connection: taken before the file is read, released after the reply is made.
  HeldConnectionLock held;
  if (connection_id == "codex" || connection_id == "cursor") {
    // An unset lock taker counts as a lock that could not be had: the command rejects instead of
    // reading without the lock.
    held = services.take_token_connection_lock
               ? services.take_token_connection_lock("token:" + std::string(connection_id))
               : nullptr;
    if (!held) return platform::reject(messages::k_saved_token_job_failed);
  } else if (connection_id.starts_with(k_external_prefix)) {
    const auto provider_id = connection_id.substr(k_external_prefix.size());
    // Looked up ahead of the lock, so an unknown or unready provider is refused without waiting.
    // The job repeats the lookup under the lock and also tests the source.
    auto entry = services.find_provider(provider_id);
    if (!entry) return platform::reject(entry.error());
    if (entry->state != "ready") return platform::reject(messages::k_provider_under_review);
    held = services.take_provider_lock ? services.take_provider_lock(provider_id) : nullptr;
    if (!held) return platform::reject(messages::k_saved_token_job_failed);
  } else {
    return platform::reject(messages::k_unknown_saved_connection);
  }

  auto matches = check_saved_generation_job(services.store, services.find_provider, connection_id, generation);
  if (!matches) return platform::reject(matches.error());
  return platform::reply_bool(*matches);
}

}  // namespace tallyvane::credentials
