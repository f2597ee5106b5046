#pragma once
// Per-connection times before which a provider is not asked again, kept across restarts in one
// small JSON file. One format serves two files: the core providers' usage-cooldowns-v2.json and
// the additional providers' additional-cooldowns-v1.json. A cooldown belongs to one credential
// (kept as a digest of its fingerprint) and only counts while that credential is in use.
//
// Every operation but load_cooldowns and retry_after_seconds runs with the owner's lock held.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/credential_digest.hpp"
#include "util/clock.hpp"

namespace tallyvane::core {

inline constexpr std::size_t k_max_cooldowns = 64;
inline constexpr std::size_t k_max_cooldown_key_bytes = 80;
inline constexpr std::int64_t k_max_cooldown_ms = 21'600'000;  // six hours
inline constexpr std::uint64_t k_max_cooldown_file_bytes = 65'536;

struct CooldownEntry {
  std::int64_t until = 0;  // Unix milliseconds; active while now < until
  std::string credential;  // 64 lower-case hex digits: SHA-256 of the fingerprint's 32 bytes

  bool operator==(const CooldownEntry&) const = default;
};

struct CooldownStore {
  std::optional<std::filesystem::path> path;  // none: memory only, never written
  std::map<std::string, CooldownEntry, std::less<>> entries;  // keys are opaque connection keys
  util::Clock clock;
};

// Reads at most 64 KiB of the file (larger, unreadable or invalid: empty), keeps the path in
// every case, prunes with the current time and rewrites the file only when the prune changed
// something.
CooldownStore load_cooldowns(std::optional<std::filesystem::path> path, util::Clock clock = {});

// The file's entries; any error (invalid JSON, wrong type, missing or repeated member, trailing
// text) gives none.
std::optional<std::map<std::string, CooldownEntry, std::less<>>> parse_cooldowns_file(std::string_view text);

// Drops entries with a key over 80 bytes, a credential not 64 bytes long or an end at or before
// `now`; cuts ends to at most six hours after `now`; more than 64 left: drops all. True when
// anything was dropped or cut. Writes nothing.
bool prune_cooldowns(CooldownStore& store, std::int64_t now);

// The compact file text: {"entries":{key:{"until":...,"credential":"..."},...}}, keys ascending.
std::string cooldowns_file_text(const CooldownStore& store);

// Replaces the file with the store's contents through a temporary sibling; failures are ignored
// (the store in memory stays authoritative).
void write_cooldowns(const CooldownStore& store);

// Removes the key and rewrites the file only when it was there.
void remove_cooldown(CooldownStore& store, std::string_view key);

// The key's end when it lies after now and belongs to this credential; changes nothing.
std::optional<std::int64_t> active_cooldown(const CooldownStore& store, std::string_view key,
                                            const CredentialFingerprint& fingerprint);

// Records now + min(seconds, 21,600) s for the key and rewrites the file. The same credential
// never shortens its cooldown; another credential replaces it. A full store (64 keys) refuses
// a new key without writing.
void store_cooldown(CooldownStore& store, std::string key, const CredentialFingerprint& fingerprint,
                    std::uint64_t seconds);

// Seconds to wait after a rate limit, from a Retry-After value: none gives 300; a decimal number
// is clamped to 30..21,600; an RFC 2822 date gives the whole seconds until it plus one, clamped
// the same way; anything else 300.
std::uint64_t retry_after_seconds(std::optional<std::string_view> value, std::int64_t now);

// A Retry-After header value as it counts: only when every byte is visible ASCII or a tab;
// none otherwise (retry_after_seconds then waits its default).
std::optional<std::string_view> usable_retry_after(std::optional<std::string_view> value);

}  // namespace tallyvane::core
