#include "additional/local/cline_usage.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "additional/local/day_totals.hpp"
#include "additional/local/json_values.hpp"
#include "util/file_io.hpp"
#include "util/folder_listing.hpp"
#include "util/json_read.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using util::find_member;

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

struct Request {
  std::int64_t ts = 0;
  std::uint64_t total = 0;
};

enum class RequestRead { counted, skipped, bad };

// The token total of an "api_req_started" text, or why it does not count.
std::expected<Request, RequestRead> read_request(const json& record) {
  const std::string* text = util::find_string_member(&record, "text");
  if (text == nullptr) return std::unexpected(RequestRead::bad);
  auto document = util::parse_json(*text, util::RepeatedMembers::allow_last_wins);
  if (!document) return std::unexpected(RequestRead::bad);
  const json* tokens_in = find_member(&*document, "tokensIn");
  const json* tokens_out = find_member(&*document, "tokensOut");
  if (tokens_in == nullptr && tokens_out == nullptr) return std::unexpected(RequestRead::skipped);

  const auto ts = json_signed(find_member(&record, "ts"));
  const auto in = json_unsigned(tokens_in);
  const auto out = json_unsigned(tokens_out);
  if (!ts || !in || !out) return std::unexpected(RequestRead::bad);
  auto total = sum_below(*in, *out, k_count_ceiling);
  for (const char* name : {"cacheWrites", "cacheReads"}) {
    if (!total) break;
    const json* member = find_member(&*document, name);
    if (member == nullptr) continue;
    const auto count = json_unsigned(member);
    total = count ? sum_below(*total, *count, k_count_ceiling) : std::nullopt;
  }
  if (!total) return std::unexpected(RequestRead::bad);
  return Request{*ts, *total};
}

class ClineScan {
 public:
  explicit ClineScan(const LocalTime& time) : m_time(time) {}

  void scan_root(const fs::path& root) {
    auto listing = util::FolderListing::open(root, util::FinalLink::follow);
    if (!listing) return;
    std::size_t seen = 0;
    while (auto entry = listing->next()) {
      if (++seen > k_cline_root_entries || m_budget == 0) {
        m_partial = true;
        return;
      }
      if (!*entry) {
        m_partial = true;
        continue;
      }
      if ((*entry)->kind != util::EntryKind::directory) continue;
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
      if (bytes.error() == util::ReadFailure::too_large) m_budget = 0;
      return;
    }
    m_budget -= bytes->size();

    auto document = util::parse_json(*bytes, util::RepeatedMembers::allow_last_wins);
    if (!document || !document->is_array()) {
      m_partial = true;
      return;
    }
    std::size_t examined = 0;
    for (const json& record : *document) {
      if (++examined > k_cline_ledger_records + 1) break;
      if (m_counted.size() >= k_cline_requests) {
        m_partial = true;
        break;
      }
      handle_record(record, task);
    }
    if (document->size() > k_cline_ledger_records) m_partial = true;
  }

  void handle_record(const json& record, const std::string& task) {
    if (!json_text_equals(find_member(&record, "type"), "say")) return;
    const json* say = find_member(&record, "say");
    if (json_text_equals(say, "subagent_usage") || json_text_equals(say, "deleted_api_reqs")) {
      // Aggregated rows carry no date for the requests they sum up.
      m_partial = true;
      return;
    }
    if (!json_text_equals(say, "api_req_started")) return;
    auto request = read_request(record);
    if (!request) {
      if (request.error() == RequestRead::bad) m_partial = true;
      return;
    }

    std::string identity_text = task;
    identity_text.push_back('\0');
    identity_text += std::to_string(request->ts);
    std::string identity = util::sha256_hex(identity_text);
    auto found = m_counted.find(identity);
    const std::uint64_t stored = found == m_counted.end() ? 0 : found->second;
    if (found != m_counted.end() && request->total <= stored) return;
    if (!aggregate_local_usage(m_totals, request->ts, request->total - stored, m_time)) {
      m_partial = true;
      return;
    }
    m_counted[std::move(identity)] = request->total;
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
  const auto home = platform::home_folder(machine.environment);
  if (!home) return std::unexpected(std::string(k_no_home));
  std::vector<fs::path> roots;
  if (auto data = machine.environment("CLINE_DATA_DIR")) {
    roots.push_back(fs::path(*data) / "tasks");
  } else {
    roots.push_back(*home / k_cline_cli_data / "tasks");
  }
  if (auto config = platform::config_folder(machine.environment)) roots.push_back(*config / k_cline_vscode_tasks);

  ClineScan scan(machine.time);
  for (const fs::path& root : roots) scan.scan_root(root);
  if (scan.totals().records == 0) return std::unexpected(std::string(k_no_requests));

  additional::AdditionalSnapshot reading = additional::new_additional_snapshot(spec, machine.time.now_ms());
  reading.amounts = local_day_amounts(scan.totals(), machine.time);
  reading.warning = scan.partial();
  reading.notice = std::string(scan.partial() ? k_partial_notice : k_complete_notice);
  return reading;
}

}  // namespace tallyvane::local
