/*
 * Turns the quota that the Kiro IDE saved in its SQLite state database into a snapshot of
 * percentage metrics. `read_kiro_quota` finds the database under the configuration folder, takes
 * one JSON text from it through `read_saved_value`, and checks the age of the saved state before
 * looking at any amounts. `BreakdownReader` then goes through the usage breakdowns and appends
 * what `kiro_credit_metric` can compute to the snapshot's own metric list. Unusable entries are
 * skipped one by one, while a missing state, a stale state or an empty result ends the reading
 * with a fixed message.
 */
#include "additional/local/kiro_quota.hpp"

#include <sqlite3.h>

#include <cmath>
#include <vector>

#include "additional/local/json_values.hpp"
#include "providers/failure.hpp"
#include "util/calendar.hpp"
#include "util/json_read.hpp"
#include "util/sqlite_read_only.hpp"
#include "util/utf8.hpp"

namespace tallyvane::local {
namespace {

using providers::fail;

using nlohmann::json;
using util::find_member;

constexpr std::string_view k_no_config = "The configuration directory is unavailable.";
constexpr std::string_view k_no_state = "No readable Kiro IDE state was found.";
constexpr std::string_view k_not_configured = "The Kiro database could not be configured.";
constexpr std::string_view k_no_value = "No bounded saved Kiro quota was found.";
constexpr std::string_view k_unsupported = "The saved Kiro quota has an unsupported format.";
constexpr std::string_view k_undated = "Kiro has no dated saved quota. Open its account dashboard first.";
constexpr std::string_view k_stale =
    "Kiro's saved quota is older than 15 minutes or has a future timestamp. Refresh the account dashboard in Kiro.";
constexpr std::string_view k_nothing_usable =
    "Kiro has no supported unexpired saved quota. No zero allowance was inferred.";
constexpr std::string_view k_notice =
    "Cached Kiro IDE quota at its saved timestamp, valid for at most 15 minutes. Open Kiro's account dashboard to "
    "update it. No credential read, token refresh or live request.";

// The cast to BLOB makes `length` count bytes instead of characters. A value above 1,048,576 bytes
// yields no row, so it is never copied into memory here.
constexpr std::string_view k_value_query =
    "SELECT value FROM ItemTable WHERE key='kiro.kiroAgent' AND length(CAST(value AS BLOB))<=1048576 LIMIT 1";
// How long SQLite keeps retrying while another connection holds a lock on the database, before a
// step fails as busy.
constexpr int k_busy_timeout_ms = 500;
// 2^53 - 1: up to here a double holds every whole number exactly. Larger amounts are refused.
constexpr double k_max_exact = 9'007'199'254'740'991.0;

std::expected<std::string, std::string> read_saved_value(const std::filesystem::path& database) {
  auto connection = util::open_sqlite_read_only(database, util::SqliteThreading::no_connection_mutex);
  if (!connection) return fail(k_no_state);
  if (sqlite3_busy_timeout(connection->get(), k_busy_timeout_ms) != SQLITE_OK) return fail(k_not_configured);
  // Declared after the connection, so it is destroyed first; SQLite wants statements finalized
  // before their connection closes.
  util::SqliteStatement statement = util::prepare_sqlite_statement(connection->get(), k_value_query);
  // The type is checked before the text is fetched, because `sqlite3_column_text` would convert a
  // number or blob to text instead of refusing it.
  if (!statement || util::first_sqlite_step(statement.get()) != SQLITE_ROW ||
      sqlite3_column_type(statement.get(), 0) != SQLITE_TEXT) {
    return fail(k_no_value);
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  if (text == nullptr) return fail(k_no_value);
  // The pointer belongs to the statement, so the bytes are copied before it goes away. The byte
  // count is asked for after the text, as it then describes that same text, including any zero
  // bytes inside it.
  std::string value(text, static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0)));
  // SQLite does not check that stored text is well-formed.
  if (!util::is_valid_utf8(value)) return fail(k_no_value);
  return value;
}

// The first of the two members that is a string holding an RFC 3339 date-time.
std::optional<std::int64_t> first_time(const json& object, std::string_view first, std::string_view second) {
  for (std::string_view name : {first, second}) {
    const std::string* text = util::find_string_member(&object, name);
    if (text == nullptr) continue;
    // A first member that is text but no date does not end the search; the second one still gets
    // its turn.
    if (auto parsed = util::parse_rfc3339_ms(*text)) return parsed;
  }
  return std::nullopt;
}

// The precise member when it exists, else the plain one; none when the chosen one is unusable.
std::optional<double> usage_number(const json& object, std::string_view precise, std::string_view plain,
                                   bool positive) {
  const json* member = find_member(&object, precise);
  if (member == nullptr) member = find_member(&object, plain);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  const double value = member->get<double>();
  // A limit must be above zero because it becomes a divisor, while a usage of exactly zero is
  // valid.
  if (!std::isfinite(value) || value > k_max_exact || (positive ? !(value > 0) : value < 0)) return std::nullopt;
  return value;
}

// Reads one breakdown at a time and appends its metrics in a fixed order: the main credits, the
// trial, then the bonuses. It writes into the caller's vector, which must outlive it.
class BreakdownReader {
 public:
  BreakdownReader(std::int64_t now, std::vector<core::Metric>& metrics) : m_now(now), m_metrics(metrics) {}

  void read(const json& element) {
    const auto reset = first_time(element, "nextDateReset", "resetDate");
    // A reset time that has come, even exactly now, drops the whole breakdown with its trial and
    // bonuses, since the saved usage belongs to a finished period. A breakdown without a readable
    // reset time is kept, and its metric carries none.
    if (reset && *reset <= m_now) return;
    if (!is_credit(element)) return;
    // When the main amounts are unusable nothing is appended, but the trial and bonuses below are
    // still read.
    append(kiro_credit_metric("Saved credits", element, reset));

    const json* trial = find_member(&element, "freeTrialInfo");
    if (trial == nullptr) trial = find_member(&element, "freeTrialUsage");
    if (trial != nullptr && json_text_is(*trial, "freeTrialStatus", "ACTIVE")) {
      // Unlike the main credits, a trial needs a readable expiry that is still ahead; without one
      // it is left out.
      if (auto expiry = first_time(*trial, "freeTrialExpiry", "expiryDate"); expiry && *expiry > m_now) {
        append(kiro_credit_metric("Saved trial credits", *trial, expiry));
      }
    }

    const json* bonuses = find_member(&element, "bonuses");
    if (bonuses == nullptr || !bonuses->is_array()) return;
    std::size_t examined = 0;
    for (const json& bonus : *bonuses) {
      // Counted before the status and expiry checks, so skipped bonuses use up the limit too.
      if (++examined > k_kiro_bonuses) break;
      // Used-up bonuses are kept until they expire; any other status is passed over.
      if (!json_text_is(bonus, "status", "ACTIVE") && !json_text_is(bonus, "status", "EXHAUSTED")) continue;
      if (auto expiry = first_time(bonus, "expiresAt", "expiryDate"); expiry && *expiry > m_now) {
        append(kiro_credit_metric("Saved bonus credits", bonus, expiry));
      }
    }
  }

 private:
  static bool json_text_is(const json& object, std::string_view name, std::string_view text) {
    const std::string* found = util::find_string_member(&object, name);
    return found != nullptr && *found == text;
  }

  // `resourceType` decides when it is text; `type` only stands in when it is absent or not text.
  static bool is_credit(const json& element) {
    // An element that is not an object ends here, before its amounts, trial or bonuses are read.
    if (!element.is_object()) return false;
    if (const std::string* kind = util::find_string_member(&element, "resourceType")) return *kind == "CREDIT";
    return json_text_is(element, "type", "CREDIT");
  }

  void append(std::optional<core::Metric> metric) {
    if (metric) m_metrics.push_back(std::move(*metric));
  }

  std::int64_t m_now;
  std::vector<core::Metric>& m_metrics;
};

}  // namespace

// Gives usage as a percentage of the limit, or none when either number is missing or out of range.
// A usage of 25 with a limit of 50 gives 50. The result is not capped: 60 of 50 gives 120.
std::optional<core::Metric> kiro_credit_metric(std::string label, const json& object,
                                               std::optional<std::int64_t> reset_at) {
  const auto used = usage_number(object, "currentUsageWithPrecision", "currentUsage", /*positive=*/false);
  if (!used) return std::nullopt;
  const auto limit = usage_number(object, "usageLimitWithPrecision", "usageLimit", /*positive=*/true);
  if (!limit) return std::nullopt;
  return core::Metric{std::move(label), *used / *limit * 100.0, reset_at, std::nullopt};
}

std::expected<additional::AdditionalSnapshot, std::string> read_kiro_quota(const additional::ProviderSpec& spec,
                                                                           const LocalMachine& machine) {
  const auto config = platform::config_folder(machine.environment);
  if (!config) return fail(k_no_config);
  auto value = read_saved_value(*config / k_kiro_state_database);
  if (!value) return std::unexpected(std::move(value.error()));

  auto document = util::parse_json(*value, util::RepeatedMembers::allow_last_wins);
  if (!document) return fail(k_unsupported);
  const json* state = find_member(&*document, "kiro.resourceNotifications.usageState");
  // `json_signed` accepts only a whole number that fits 64 signed bits, so a timestamp saved as
  // text or with a fraction counts as undated.
  const auto saved_at = json_signed(find_member(state, "timestamp"));
  if (!saved_at) return fail(k_undated);
  const std::int64_t timestamp = *saved_at;

  // Taken once, so the age check and all expiry checks use the same instant. A state saved 1 ms
  // ahead of it is refused, while one exactly `k_kiro_fresh_ms` old still passes. The unsigned
  // difference also holds for negative times: now 5 and timestamp -1 give 6.
  const std::int64_t now = machine.time.now_ms();
  // now - timestamp computed without overflow: both are 64-bit and now is not earlier.
  if (now < timestamp || static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(timestamp) >
                             static_cast<std::uint64_t>(k_kiro_fresh_ms)) {
    return fail(k_stale);
  }

  // Dated with the time Kiro saved the state, not the time of this reading.
  additional::AdditionalSnapshot reading = additional::new_additional_snapshot(spec, timestamp);
  reading.cached = true;
  reading.warning = true;
  if (const json* breakdowns = find_member(state, "usageBreakdowns"); breakdowns != nullptr && breakdowns->is_array()) {
    // The reader appends directly to `reading.metrics`, so `reading` must stay in place while it
    // is in use.
    BreakdownReader reader(now, reading.metrics);
    std::size_t examined = 0;
    for (const json& element : *breakdowns) {
      // Counts every element, including those that yield no metric, which bounds the work on a
      // long array.
      if (++examined > k_kiro_breakdowns) break;
      reader.read(element);
    }
  }
  // Reached with no metrics when the breakdowns are missing or not an array, or when none of those
  // examined was usable. It is reported as a failure so that no one takes an empty snapshot for an
  // allowance of zero.
  if (reading.metrics.empty()) return fail(k_nothing_usable);
  reading.notice = std::string(k_notice);
  return reading;
}

}  // namespace tallyvane::local
