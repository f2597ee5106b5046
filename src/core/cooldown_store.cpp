/*
 * Remembers until when a key must wait, tied to a digest of the credential that was in use, and
 * mirrors this to a cache file. load_cooldowns() reads and prunes the file; store_cooldown() and
 * remove_cooldown() change the map and then write it out whole. retry_after_seconds() turns a
 * server's header value into the seconds that a cooldown can be stored with. Times are Unix
 * milliseconds from the store's clock, while waits are given in seconds.
 */
#include "core/cooldown_store.hpp"

#include <algorithm>
#include <limits>

#include "util/cache_file.hpp"
#include "util/file_io.hpp"
#include "util/http_date.hpp"
#include "util/json_read.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace tallyvane::core {
namespace {

constexpr std::size_t k_credential_digest_bytes = 64;
constexpr std::uint64_t k_min_retry_seconds = 30;
constexpr std::uint64_t k_max_retry_seconds = 21'600;
constexpr std::uint64_t k_default_retry_seconds = 300;

// Values above the signed maximum are refused, since the cast would turn them into negative times.
// Fractions such as 1.5 are no integers and give none.
std::optional<std::int64_t> read_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// All or nothing: one malformed entry refuses the whole file, so no partly read map reaches the
// store.
std::optional<std::map<std::string, CooldownEntry, std::less<>>> parse_cooldowns_file(std::string_view text) {
  auto document = util::parse_json_last_wins_at(text, {"entries"});
  if (!document || !document->is_object()) return std::nullopt;
  auto entries = document->find("entries");
  if (entries == document->end() || !entries->is_object()) return std::nullopt;

  std::map<std::string, CooldownEntry, std::less<>> parsed;
  for (const auto& [key, entry] : entries->items()) {
    if (!entry.is_object()) return std::nullopt;
    auto until = entry.find("until");
    auto credential = entry.find("credential");
    if (until == entry.end() || credential == entry.end() || !credential->is_string()) return std::nullopt;
    auto until_ms = read_integer(*until);
    if (!until_ms) return std::nullopt;
    parsed[key] = CooldownEntry{*until_ms, credential->get<std::string>()};
  }
  return parsed;
}

CooldownStore load_cooldowns(std::optional<std::filesystem::path> path, util::Clock clock) {
  CooldownStore store{std::move(path), {}, std::move(clock)};
  if (!store.path) return store;
  // A file that is missing, over the cap or malformed leaves the store empty, and loading goes on
  // without an error.
  if (auto text = util::read_file_capped(*store.path, k_max_cooldown_file_bytes)) {
    if (auto entries = parse_cooldowns_file(*text)) store.entries = std::move(*entries);
  }
  // The file is rewritten only when pruning changed an entry. After a failed read there is nothing
  // to prune, so the file stays as it is.
  if (prune_cooldowns(store, store.clock.unix_ms())) write_cooldowns(store);
  return store;
}

// Drops expired and ill-formed entries first, then shortens long ones, then applies the count
// limit, so dead entries do not count towards it. The result tells the caller whether the file is
// out of date.
bool prune_cooldowns(CooldownStore& store, std::int64_t now) {
  const std::size_t dropped = std::erase_if(store.entries, [&](const auto& item) {
    const auto& [key, entry] = item;
    return key.size() > k_max_cooldown_key_bytes || entry.credential.size() != k_credential_digest_bytes ||
           entry.until <= now;
  });
  bool changed = dropped > 0;
  // now + six hours cannot overflow for any clock reading this program meets; saturate anyway.
  const std::int64_t latest =
      now > std::numeric_limits<std::int64_t>::max() - k_max_cooldown_ms ? std::numeric_limits<std::int64_t>::max()
                                                                         : now + k_max_cooldown_ms;
  for (auto& [key, entry] : store.entries) {
    // A time too far ahead, for instance because the clock was set back, is cut to the longest
    // wait: now plus ten hours becomes now plus six.
    if (entry.until > latest) {
      entry.until = latest;
      changed = true;
    }
  }
  // Over the limit everything goes, with no choice among entries. store_cooldown() adds no new key
  // at the limit, so an excess comes from elsewhere, such as a loaded file.
  if (store.entries.size() > k_max_cooldowns) {
    store.entries.clear();
    changed = true;
  }
  return changed;
}

// Writes the layout that parse_cooldowns_file() reads. The map is ordered, so equal entries give
// equal text.
std::string cooldowns_file_text(const CooldownStore& store) {
  util::JsonWriter writer;
  writer.begin_object().key("entries").begin_object();
  for (const auto& [key, entry] : store.entries) {
    writer.key(key).begin_object();
    writer.key("until").integer(entry.until);
    writer.key("credential").string(entry.credential);
    writer.end_object();
  }
  writer.end_object().end_object();
  return std::move(writer).take();
}

void write_cooldowns(const CooldownStore& store) {
  // A store without a path lives in memory only.
  if (!store.path) return;
  (void)util::write_cache_file(*store.path, cooldowns_file_text(store));
}

void remove_cooldown(CooldownStore& store, std::string_view key) {
  auto found = store.entries.find(key);
  if (found == store.entries.end()) return;
  store.entries.erase(found);
  write_cooldowns(store);
}

std::optional<std::int64_t> active_cooldown(const CooldownStore& store, std::string_view key,
                                            const CredentialFingerprint& fingerprint) {
  auto found = store.entries.find(key);
  if (found == store.entries.end()) return std::nullopt;
  // A cooldown ending exactly now is over, the same boundary as in prune_cooldowns(). The store is
  // const here, so an expired entry stays until the next pruning.
  if (found->second.until <= store.clock.unix_ms()) return std::nullopt;
  // The wait belongs to the credential that met it; a different one under the same key is not held
  // back.
  if (found->second.credential != fingerprint_digest_hex(fingerprint)) return std::nullopt;
  return found->second.until;
}

void store_cooldown(CooldownStore& store, std::string key, const CredentialFingerprint& fingerprint,
                    std::uint64_t seconds) {
  const std::int64_t now = store.clock.unix_ms();
  // Pruning comes first so that expired entries make room before the limit is tested, and before
  // `found` is taken, as erasing could invalidate it.
  prune_cooldowns(store, now);
  auto found = store.entries.find(key);
  // A full store still updates a key it already holds; a new key is dropped.
  if (store.entries.size() >= k_max_cooldowns && found == store.entries.end()) return;

  // The cap is applied before the cast and the multiplication, so even the largest input adds at
  // most 21,600,000 ms.
  CooldownEntry entry{now + static_cast<std::int64_t>(std::min(seconds, k_max_retry_seconds)) * 1000,
                      fingerprint_digest_hex(fingerprint)};
  // For the same credential a wait is not shortened: with 600 s left, a new 60 s keeps the old
  // end. Another credential simply replaces the entry.
  if (found != store.entries.end() && found->second.credential == entry.credential)
    entry.until = std::max(entry.until, found->second.until);
  store.entries.insert_or_assign(std::move(key), std::move(entry));
  write_cooldowns(store);
}

std::uint64_t retry_after_seconds(std::optional<std::string_view> value, std::int64_t now) {
  if (!value) return k_default_retry_seconds;
  const std::string_view text = util::trim_unicode_whitespace(*value);
  // The plain number of seconds is tried before the date form: "5" becomes 30 and "90000" becomes
  // 21600.
  if (auto seconds = util::parse_decimal_u64(text)) return std::clamp(*seconds, k_min_retry_seconds, k_max_retry_seconds);
  auto date = util::parse_rfc2822_date_ms(text);
  if (!date) return k_default_retry_seconds;
  std::int64_t difference = 0;
  // A date at the far end of the range could overflow the subtraction, so the difference saturates
  // in its direction.
  if (__builtin_sub_overflow(*date, now, &difference))
    difference = *date > now ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  // The added second keeps the wait from ending before the date: 90,500 ms ahead gives 90 + 1 = 91
  // s. A past date gives 1, which the clamp raises to 30.
  const std::uint64_t seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(difference, 0) / 1000) + 1;
  return std::clamp(seconds, k_min_retry_seconds, k_max_retry_seconds);
}

// One byte outside tab and printable ASCII makes the whole value count as absent, for which
// retry_after_seconds() uses 300 s.
std::optional<std::string_view> usable_retry_after(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const bool visible = std::all_of(value->begin(), value->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
  return visible ? value : std::nullopt;
}

}  // namespace tallyvane::core
