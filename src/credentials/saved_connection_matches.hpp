#pragma once
// Whether a connection's saved credential carries the generation the page still has pending:
// after a failed or interrupted change, the page learns from it whether the store committed.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "credentials/token_files.hpp"
#include "platform/command_result.hpp"

namespace tallyvane::credentials {

// What the store needs to know of a catalogue entry.
struct CatalogueEntry {
  std::string state;   // "ready" or "research"
  std::string source;  // "api", "local" or "cli"
};

// The catalogue lookup: the entry, or its message ("Unknown additional provider", ...).
using ProviderFinder = std::function<std::expected<CatalogueEntry, std::string>(std::string_view provider_id)>;

// Holds a connection's lock until destroyed.
using HeldConnectionLock = std::shared_ptr<void>;
// Waits for a connection's lock; nullptr when it could not be had in time.
using ConnectionLockTaker = std::function<HeldConnectionLock(std::string_view key)>;

// How long the check waits for a change of the same connection that is under way: longer than
// a connect's lookup and its exchange with the page together.
inline constexpr std::chrono::seconds k_saved_connection_lock_wait{180};

struct SavedConnectionServices {
  const CredentialStore& store;
  ProviderFinder find_provider;
  // The lock a core token connection's connect, forget and refresh hold ("token:codex",
  // "token:cursor").
  ConnectionLockTaker take_token_connection_lock;
  // The lock an additional provider's connect, refresh and forget hold (the provider id).
  ConnectionLockTaker take_provider_lock;
};

// Exactly 36 characters, each an ASCII hexadecimal digit of either case or '-'.
bool is_valid_generation(std::string_view generation);

// Maps a connection id of the page ("codex", "cursor", "external-<id>") to its connection name.
std::expected<std::string, std::string> resolve_saved_connection(const ProviderFinder& find_provider,
                                                                 std::string_view connection_id);

// The blocking part: true exactly when the saved record has this generation; a missing file is
// false.
std::expected<bool, std::string> check_saved_generation_job(const CredentialStore& store,
                                                            const ProviderFinder& find_provider,
                                                            std::string_view connection_id,
                                                            std::string_view generation);

// The command: replies true or false, or rejects with a message. Holds the connection's own lock
// while it reads, so a change of that connection under way finishes first.
platform::CommandResult saved_connection_matches(const SavedConnectionServices& services,
                                                 std::string_view connection_id,
                                                 std::string_view generation);

}  // namespace tallyvane::credentials
