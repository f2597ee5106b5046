/*
 * Sums the token counts in Cline's request records into local-day totals. read_cline_usage chooses
 * the task roots and walks them with one ClineScan, so the read budget, the requests already
 * counted and the partial flag carry over from root to root. Each ledger is first streamed into
 * LedgerRecords, and its requests are counted only once the whole document has parsed. Unreadable
 * entries and records mark the reading partial instead of failing it, but a scan that counted
 * nothing returns an error.
 */
#include "additional/local/cline_usage.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "additional/local/day_totals.hpp"
#include "additional/local/json_stream.hpp"
#include "additional/local/json_values.hpp"
#include "util/file_io.hpp"
#include "util/folder_listing.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_no_home = "The home directory is unavailable.";
constexpr std::string_view k_no_requests =
    "No supported request-level Cline usage was found. Current SDK session formats and aggregated deleted requests "
    "are not inferred as daily usage.";
constexpr std::string_view k_complete_notice =
    "Cline VS Code/legacy CLI request history on this device. Cache tokens are separate in this source. No account "
    "quota, billing or account ownership inference.";
constexpr std::string_view k_partial_notice =
    "Partial Cline request history. Aggregated deleted/subagent rows without original request dates are excluded. "
    "No account quota or billing inference.";

// A request record's members, and the members of its text.
constexpr std::array<std::string_view, 4> k_record_members = {"type", "say", "text", "ts"};
// The values index k_record_members, so both must keep the same order; the same holds for the
// count members below.
enum RecordMember : std::size_t { member_type, member_say, member_text, member_ts };
constexpr std::array<std::string_view, 4> k_count_members = {"tokensIn", "tokensOut", "cacheWrites", "cacheReads"};
enum CountMember : std::size_t { tokens_in, tokens_out, cache_writes, cache_reads };

struct Request {
  std::size_t element = 0;  // its place in the ledger's array
  std::int64_t ts = 0;
  std::uint64_t total = 0;
};

// A skipped record leaves the reading complete, while a bad one makes it partial.
enum class RequestRead { skipped, bad };

// The token total of an "api_req_started" record, or why it does not count.
std::expected<Request, RequestRead> read_request(std::span<const JsonScalar> record) {
  const JsonScalar& text = record[member_text];
  if (text.kind != JsonScalar::Kind::text) return std::unexpected(RequestRead::bad);
  std::array<JsonScalar, k_count_members.size()> counts;
  // The record's text is itself a JSON document, so it is parsed a second time, for the count
  // members of its root object.
  const auto parsed = stream_json_objects(
      text.text, StreamedObjects::root, k_count_members, 1,
      [&](std::size_t, std::span<JsonScalar> members) { std::ranges::move(members, counts.begin()); });
  if (!parsed) return std::unexpected(RequestRead::bad);
  // A text that is no object has neither member.
  if (!counts[tokens_in].present() && !counts[tokens_out].present()) return std::unexpected(RequestRead::skipped);

  const auto ts = scalar_signed(record[member_ts]);
  const auto in = scalar_unsigned(counts[tokens_in]);
  const auto out = scalar_unsigned(counts[tokens_out]);
  // One of the two main counts alone is not enough: with the other missing or unreadable, the
  // record is bad.
  if (!ts || !in || !out) return std::unexpected(RequestRead::bad);
  auto total = sum_below(*in, *out, k_count_ceiling);
  // Cache counts are optional: an absent one adds nothing, but one that is present and unreadable
  // voids the total. With tokensIn 100, tokensOut 50 and cacheReads 30, the total is 180.
  for (CountMember cache : {cache_writes, cache_reads}) {
    if (!total) break;
    if (!counts[cache].present()) continue;
    const auto count = scalar_unsigned(counts[cache]);
    total = count ? sum_below(*total, *count, k_count_ceiling) : std::nullopt;
  }
  if (!total) return std::unexpected(RequestRead::bad);
  // The element 0 is a placeholder that examine overwrites with the record's real place.
  return Request{0, *ts, *total};
}

// What one ledger gives, gathered while it is streamed: its requests in order, and whether one of
// its examined records makes the reading partial by itself. Counting waits until the whole
// ledger has parsed, because a ledger that fails to parse counts nothing.
struct LedgerRecords {
  std::vector<Request> requests;
  bool bad_record = false;

  // Records of other types or other say values are passed over without making the reading partial.
  void examine(std::size_t element, std::span<const JsonScalar> record) {
    if (!scalar_text_equals(record[member_type], "say")) return;
    const JsonScalar& say = record[member_say];
    if (scalar_text_equals(say, "subagent_usage") || scalar_text_equals(say, "deleted_api_reqs")) {
      // Aggregated rows carry no date for the requests they sum up.
      bad_record = true;
      return;
    }
    if (!scalar_text_equals(say, "api_req_started")) return;
    auto request = read_request(record);
    if (!request) {
      if (request.error() == RequestRead::bad) bad_record = true;
      return;
    }
    request->element = element;
    requests.push_back(*request);
  }
};

// Keeps only a reference to the time source, which must outlive the scan.
class ClineScan {
 public:
  explicit ClineScan(const LocalTime& time) : m_time(time) {}

  void scan_root(const fs::path& root) {
    auto listing = util::FolderListing::open(root, util::FinalLink::follow);
    // A root that cannot be opened is passed over without marking the reading partial, so having
    // just one of the two sources is normal.
    if (!listing) return;
    std::size_t seen = 0;
    while (auto entry = listing->next()) {
      // Every entry counts here, plain files and failed ones too. A root with exactly 1,000
      // entries is read in full; the 1,001st only sets the flag. A spent budget ends the root in
      // the same way, but only if another entry is left.
      if (++seen > k_cline_root_entries || m_budget == 0) {
        m_partial = true;
        return;
      }
      if (!*entry) {
        m_partial = true;
        continue;
      }
      if ((*entry)->kind != util::EntryKind::directory) continue;
      // The path uses the name's raw bytes; the UTF-8 form serves only as the task part of the
      // request identity.
      read_ledger(root / (*entry)->name / "ui_messages.json", util::to_valid_utf8((*entry)->name));
    }
  }

  bool partial() const { return m_partial; }
  const LocalDayTotals& totals() const { return m_totals; }

 private:
  void read_ledger(const fs::path& ledger, const std::string& task) {
    const std::uint64_t limit = std::min(m_budget, k_cline_ledger_bytes);
    auto bytes = util::read_file_capped(ledger, limit, util::FollowLinks::no);
    if (!bytes) {
      m_partial = true;
      // A ledger over the limit spends the whole budget, which ends this root and any later one at
      // its next entry. Other read failures cost only this ledger.
      if (bytes.error() == util::ReadFailure::too_large) m_budget = 0;
      return;
    }
    // Cannot wrap below zero, because the read was capped at no more than the remaining budget.
    m_budget -= bytes->size();

    // 100,001 records are examined, so that one past the limit still counts.
    constexpr std::size_t k_examined = k_cline_ledger_records + 1;
    LedgerRecords records;
    const auto document = stream_json_objects(
        *bytes, StreamedObjects::root_array_items, k_record_members, k_examined,
        [&](std::size_t element, std::span<JsonScalar> record) { records.examine(element, record); });
    if (!document) {
      m_partial = true;
      return;
    }
    if (records.bad_record) m_partial = true;
    // Before each examined element, a full identity map ends the ledger. Only requests fill it, so
    // it is checked before each request and once more for the elements after the last one.
    for (const Request& request : records.requests) {
      if (m_counted.size() >= k_cline_requests) {
        m_partial = true;
        return;
      }
      count_request(request, task);
    }
    // If the last request was element 9 and 12 elements were examined, after_last is 10, so
    // elements 10 and 11 still meet the identity limit. Without a request, the check covers the
    // ledger from element 0.
    const std::size_t examined = std::min(document->root_elements, k_examined);
    const std::size_t after_last = records.requests.empty() ? 0 : records.requests.back().element + 1;
    if (after_last < examined && m_counted.size() >= k_cline_requests) m_partial = true;
    if (document->root_elements > k_cline_ledger_records) m_partial = true;
  }

  // Counts a request by its largest total. A first total of 100 adds 100, a later 150 for the same
  // task and time adds only 50, and a 120 after that adds nothing. The same task name under both
  // roots gives the same identity, so a copied ledger is not counted twice.
  void count_request(const Request& request, const std::string& task) {
    std::string identity_text = task;
    // The separator keeps the two parts apart: without it, task "a1" at time 2 and task "a" at
    // time 12 would read the same. A file name cannot contain this byte.
    identity_text.push_back('\0');
    identity_text += std::to_string(request.ts);
    std::string identity = util::sha256_hex(identity_text);
    auto found = m_counted.find(identity);
    const std::uint64_t stored = found == m_counted.end() ? 0 : found->second;
    // A request seen for the first time passes even with a total of 0; only a known one must
    // exceed its stored total.
    if (found != m_counted.end() && request.total <= stored) return;
    if (!aggregate_local_usage(m_totals, request.ts, request.total - stored, m_time)) {
      m_partial = true;
      return;
    }
    // Stored only after the aggregation succeeded, so a refused amount is not remembered as
    // counted.
    m_counted[std::move(identity)] = request.total;
  }

  const LocalTime& m_time;
  LocalDayTotals m_totals;
  std::unordered_map<std::string, std::uint64_t> m_counted;  // identity → largest total counted
  std::uint64_t m_budget = k_cline_read_budget;
  bool m_partial = false;
};

}  // namespace

std::expected<additional::AdditionalSnapshot, std::string> read_cline_usage(const additional::ProviderSpec& spec,
                                                                            const LocalMachine& machine) {
  // The home folder is required even when CLINE_DATA_DIR replaces the default data folder below.
  const auto home = platform::home_folder(machine.environment);
  if (!home) return std::unexpected(std::string(k_no_home));
  std::vector<fs::path> roots;
  if (auto data = machine.environment("CLINE_DATA_DIR")) {
    roots.push_back(fs::path(*data) / "tasks");
  } else {
    roots.push_back(*home / k_cline_cli_data / "tasks");
  }
  // Without a configuration folder, the command-line tool's root is scanned alone.
  if (auto config = platform::config_folder(machine.environment)) roots.push_back(*config / k_cline_vscode_tasks);

  ClineScan scan(machine.time);
  for (const fs::path& root : roots) scan.scan_root(root);
  // This error also covers a scan whose ledgers were all unreadable; the partial flag is not
  // reported then.
  if (scan.totals().records == 0) return std::unexpected(std::string(k_no_requests));

  additional::AdditionalSnapshot reading = additional::new_additional_snapshot(spec, machine.time.now_ms());
  reading.amounts = local_day_amounts(scan.totals(), machine.time);
  // The warning and the notice follow the same flag, so they cannot contradict each other.
  reading.warning = scan.partial();
  reading.notice = std::string(scan.partial() ? k_partial_notice : k_complete_notice);
  return reading;
}

}  // namespace tallyvane::local
