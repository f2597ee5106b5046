/*
 * Turns a tool's data folder into tokens per local day. The JSON-lines readers differ only in
 * subfolder, file finder and line parser, and share read_lines. The zcode reader instead runs one
 * query on each SQLite database and feeds the rows to aggregate_local_usage itself. There a bad
 * row or database only marks the history partial; the reading fails when the files cannot be
 * listed or no database could be queried.
 */
#include "additional/local/device_history_readers.hpp"

#include <sqlite3.h>

#include <vector>

#include "additional/local/history_line_parsers.hpp"
#include "additional/local/json_values.hpp"
#include "additional/local/usage_files.hpp"
#include "util/sqlite_read_only.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_zcode_unreadable =
    "The local Zcode databases could not be read or have an unsupported usage schema.";
// Newest rows come first, so the limit cuts off the oldest. The limit is k_zcode_rows plus one and
// must change with it: the extra row is what reveals that more rows exist than are counted.
constexpr std::string_view k_zcode_query =
    "SELECT started_at,input_tokens,output_tokens,cache_read_input_tokens,cache_creation_input_tokens FROM model_usage "
    "WHERE started_at>=?1 ORDER BY started_at DESC LIMIT 100001";

template <typename FindFiles>
DeviceHistoryResult read_lines(const fs::path& folder, FindFiles find_files, const JsonLineParser& parse_line,
                               const LocalTime& time) {
  auto files = find_files(folder);
  if (!files) return std::unexpected(std::move(files.error()));
  return read_jsonl_records(*files, parse_line, time);
}

struct ZcodeRow {
  bool valid = false;
  std::int64_t started_at = 0;
  std::uint64_t tokens = 0;
};

ZcodeRow read_zcode_row(sqlite3_stmt* statement) {
  std::int64_t columns[5];
  for (int i = 0; i < 5; ++i) {
    // SQLite types each value rather than the column, and sqlite3_column_int64 would quietly
    // convert text or turn NULL into 0. Such a row is returned as invalid instead.
    if (sqlite3_column_type(statement, i) != SQLITE_INTEGER) return {};
    columns[i] = sqlite3_column_int64(statement, i);
  }
  // Starts at 1 because only the counts are cast to unsigned below, where a negative one would
  // become huge; started_at stays signed.
  for (int i = 1; i < 5; ++i) {
    if (columns[i] < 0) return {};
  }
  const auto input = static_cast<std::uint64_t>(columns[1]);
  const auto tokens = sum_below(input, static_cast<std::uint64_t>(columns[2]), k_count_ceiling);
  // Cache tokens are a share of the input, so they are checked against it and not added. Input
  // 1000, output 200 and cache 600 + 300 count as 1200; cache 600 + 500 would make the row
  // invalid.
  const auto cache =
      sum_below(static_cast<std::uint64_t>(columns[3]), static_cast<std::uint64_t>(columns[4]), UINT64_MAX);
  if (!tokens || !cache || *cache > input) return {};
  return {true, columns[0], *tokens};
}

// The rows of one database newer than `cutoff`, at most one more than the row limit; none when
// the database cannot be opened or queried.
std::optional<std::vector<ZcodeRow>> query_zcode_database(const fs::path& database, std::int64_t cutoff) {
  auto connection = util::open_sqlite_read_only(database, util::SqliteThreading::no_connection_mutex);
  if (!connection || sqlite3_busy_timeout(connection->get(), k_zcode_busy_timeout_ms) != SQLITE_OK) return std::nullopt;
  util::SqliteStatement statement = util::prepare_sqlite_statement(connection->get(), k_zcode_query);
  if (!statement || sqlite3_bind_int64(statement.get(), 1, cutoff) != SQLITE_OK) return std::nullopt;

  std::vector<ZcodeRow> rows;
  // Lets the vector grow to k_zcode_rows + 1 rows, so the caller's count can pass the limit and
  // notice the excess.
  while (rows.size() <= k_zcode_rows) {
    // Empty only on the first pass, since each pass that continues the loop has added a row.
    const int step = rows.empty() ? util::first_sqlite_step(statement.get()) : sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      // A failure part-way (a lock held past the time-out, a damaged page) spoils the row it met.
      rows.push_back(ZcodeRow{});
      break;
    }
    rows.push_back(read_zcode_row(statement.get()));
  }
  return rows;
}

// The instant at which the local clock shows 00:00:00 on `date`; the earlier one when the clock
// shows it twice, none when a change of offset skips it. Every offset in force within 30 hours of
// that midnight in UTC is tried (offsets lie within a day of UTC).
std::optional<std::int64_t> local_midnight_ms(util::CalendarDate date, const LocalTime& time) {
  const std::int64_t midnight_utc = util::days_from_civil(date) * 86'400;
  std::optional<std::int64_t> earliest;
  for (std::int64_t hour = -30; hour <= 30; ++hour) {
    const std::int32_t offset = time.utc_offset_at(midnight_utc + hour * 3'600);
    const std::int64_t candidate = midnight_utc - offset;
    // An offset counts only if it is in force at the instant it produces. With +2 h the candidate
    // is 22:00 UTC of the day before; if the zone has another offset at that moment, its clock
    // does not show midnight then.
    if (time.utc_offset_at(candidate) != offset) continue;
    if (!earliest || candidate < *earliest) earliest = candidate;
  }
  if (!earliest) return std::nullopt;
  return *earliest * 1000;
}

}  // namespace

std::int64_t local_window_start_ms(const LocalTime& time) {
  const util::CalendarDate today = time.date_at(time.now_ms());
  // With 0 the query reaches back to 1970. The totals stay right, because aggregate_local_usage
  // checks the window again by date, but the older rows are then included in the record count.
  return local_midnight_ms(util::civil_from_days(util::days_from_civil(today) - (k_window_days - 1)), time).value_or(0);
}

DeviceHistoryResult read_xal_usage(const fs::path& data_folder, const LocalTime& time) {
  return read_lines(
      data_folder / "usage", [](const fs::path& folder) { return list_usage_files(folder, "jsonl"); }, parse_xal_line,
      time);
}

DeviceHistoryResult read_pi_usage(const fs::path& data_folder, const LocalTime& time) {
  return read_lines(data_folder / "sessions", scan_session_files, parse_pi_line, time);
}

DeviceHistoryResult read_muse_usage(const fs::path& data_folder, const LocalTime& time) {
  return read_lines(data_folder / "muse/sessions", scan_session_files, parse_muse_session_line, time);
}

DeviceHistoryResult read_zcode_usage(const fs::path& data_folder, const LocalTime& time) {
  auto databases = list_usage_files(data_folder / "cli/db", "sqlite");
  if (!databases) return std::unexpected(std::move(databases.error()));

  const std::int64_t cutoff = local_window_start_ms(time);
  DeviceHistory history;
  // Runs across all databases, so they share one row limit. With 60,000 rows in the first and
  // 50,000 in the second, reading stops at the second's row 40,001 and the history is partial.
  std::size_t rows_seen = 0;
  std::size_t databases_read = 0;
  for (const fs::path& database : *databases) {
    auto rows = query_zcode_database(database, cutoff);
    if (!rows) {
      history.partial = true;
      continue;
    }
    ++databases_read;
    bool stop = false;
    for (const ZcodeRow& row : *rows) {
      if (++rows_seen > k_zcode_rows) {
        history.partial = true;
        stop = true;
        break;
      }
      // A refused row, such as one dated in the future, leaves the totals as they were, and the
      // loop goes on with the next.
      if (!row.valid || !aggregate_local_usage(history.totals, row.started_at, row.tokens, time)) {
        history.partial = true;
      }
    }
    if (stop) break;
  }
  // A database that answered with no rows counts as read and gives an empty history, not this
  // failure.
  if (databases_read == 0) return std::unexpected(std::string(k_zcode_unreadable));
  return history;
}

}  // namespace tallyvane::local
