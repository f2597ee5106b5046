/*
 * Finds the most recently written quota file among the JetBrains settings folders and turns its
 * saved JSON values into one percentage metric. The path runs from the configuration folder
 * through newest_quota_file, a capped read and the age check to read_quota_options, whose named
 * values are then validated. Each step returns its own sentence for the user on failure, and later
 * steps rely on the earlier ones having passed. The file's modification time serves both as the
 * measure of freshness and as the time of the reading.
 */
#include "additional/local/jetbrains_quota.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "additional/local/jetbrains_options.hpp"
#include "providers/failure.hpp"
#include "util/calendar.hpp"
#include "util/file_io.hpp"
#include "util/folder_listing.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace tallyvane::local {
namespace {

using providers::fail;

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view k_no_config = "The IDE configuration directory is unavailable.";
constexpr std::string_view k_no_settings = "No JetBrains IDE settings were found.";
constexpr std::string_view k_too_many = "Too many IDE settings directories to inspect safely.";
constexpr std::string_view k_uninspectable = "The IDE settings directory could not be inspected.";
constexpr std::string_view k_no_quota_file =
    "No saved AI Assistant quota was found. Open AI Assistant in your IDE first.";
constexpr std::string_view k_cannot_open = "The saved IDE quota could not be opened.";
constexpr std::string_view k_cannot_read = "The saved IDE quota could not be read.";
constexpr std::string_view k_too_large = "The IDE quota file exceeds the read limit.";
constexpr std::string_view k_stale =
    "The saved IDE quota is older than 24 hours or has a future timestamp. Refresh AI Assistant in your IDE.";
constexpr std::string_view k_no_quota = "The IDE has not saved an AI Assistant quota.";
constexpr std::string_view k_no_usage = "Missing IDE quota usage.";
constexpr std::string_view k_no_allowance = "Missing IDE quota allowance.";
constexpr std::string_view k_expired = "The saved IDE quota window has expired. Refresh AI Assistant in your IDE.";
constexpr std::string_view k_notice =
    "Cached quota from the most recently updated JetBrains IDE, at the file modification time. Refresh AI Assistant "
    "in that IDE to update it. Multiple IDE accounts are not combined.";
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
constexpr double k_max_exact = 9'007'199'254'740'991.0;

struct QuotaFile {
  fs::path path;
  std::int64_t modified_ms = 0;
};

// The quota file of a settings folder when it is a regular file (links followed) written after
// the epoch.
std::optional<QuotaFile> quota_file_in(const fs::path& folder) {
  QuotaFile candidate{folder / k_jetbrains_quota_file, 0};
  struct stat info {};
  // A folder without the file is the ordinary case, so any failure here just passes the folder
  // over.
  if (::stat(candidate.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_mtim.tv_sec < 0) {
    return std::nullopt;
  }
  // Widened before multiplying, with the fraction cut off: 12 s and 345,678,901 ns give 12,345 ms.
  candidate.modified_ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return candidate;
}

// The newest quota file among the matching settings folders; on equal times the first listed.
std::expected<QuotaFile, std::string> newest_quota_file(const fs::path& root) {
  auto listing = util::FolderListing::open(root, util::FinalLink::follow);
  if (!listing) return fail(k_no_settings);
  std::optional<QuotaFile> best;
  std::size_t seen = 0;
  while (auto entry = listing->next()) {
    // Counted before the filters below, so unrelated files and folders use up the limit too. That
    // bounds the whole walk, not just the matches.
    if (++seen > k_jetbrains_settings_entries) return fail(k_too_many);
    // An entry that cannot be inspected ends the search, since it might have held the newest file.
    if (!*entry) return fail(k_uninspectable);
    if ((*entry)->kind != util::EntryKind::directory) continue;
    if (!is_jetbrains_settings_folder(util::to_valid_utf8((*entry)->name))) continue;
    // The path uses the name as listed; the converted UTF-8 form serves only for matching, as it
    // may differ from the name on disk.
    auto candidate = quota_file_in(root / (*entry)->name);
    if (candidate && (!best || candidate->modified_ms > best->modified_ms)) best = std::move(candidate);
  }
  if (!best) return fail(k_no_quota_file);
  return *best;
}

// A JSON number that is finite, at most 2^53 - 1, and not negative (or, for an allowance, above 0).
std::optional<double> quota_number(const json* value, bool allowance) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  // The allowance must be above zero because it becomes the divisor of the percentage. Usage of
  // exactly 0 is valid.
  if (!std::isfinite(number) || number > k_max_exact || (allowance ? !(number > 0) : number < 0)) return std::nullopt;
  return number;
}

}  // namespace

bool is_jetbrains_settings_folder(std::string_view name) {
  for (std::string_view prefix : k_jetbrains_ide_prefixes) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view version = name.substr(prefix.size());
    const bool digits_and_dots = version.find_first_not_of("0123456789.") == std::string_view::npos &&
                                 version.find('.') != std::string_view::npos;
    // After the prefix must come a version beginning with "20", made of digits and dots with at
    // least one dot: "2024.1" passes, "2024" and "2024.1-old" do not. On a mismatch the loop goes
    // on, as a longer prefix may still fit the name.
    if (version.size() >= 2 && version.starts_with("20") && digits_and_dots) return true;
  }
  return false;
}

std::expected<additional::AdditionalSnapshot, std::string> read_jetbrains_quota(const additional::ProviderSpec& spec,
                                                                                const LocalMachine& machine) {
  const auto config = platform::config_folder(machine.environment);
  if (!config) return fail(k_no_config);
  auto file = newest_quota_file(*config / "JetBrains");
  if (!file) return std::unexpected(std::move(file.error()));

  auto bytes = util::read_file_capped(file->path, k_jetbrains_quota_bytes, util::FollowLinks::yes);
  if (!bytes) {
    switch (bytes.error()) {
      case util::ReadFailure::too_large:
        return fail(k_too_large);
      case util::ReadFailure::io:
        return fail(k_cannot_read);
      default:
        return fail(k_cannot_open);
    }
  }
  // read_quota_options requires valid UTF-8, so this has to come before it. A byte-order mark
  // passes the check and is removed further down.
  if (!util::is_valid_utf8(*bytes)) return fail(k_cannot_read);

  // Read once, so that the file's age and the window's end are judged against the same instant.
  const std::int64_t now = machine.time.now_ms();
  // A file exactly k_jetbrains_fresh_ms old still passes; one modified even a millisecond after
  // now does not.
  if (now < file->modified_ms || now - file->modified_ms > k_jetbrains_fresh_ms) return fail(k_stale);

  std::string text = std::move(*bytes);
  if (text.starts_with(k_byte_order_mark)) text.erase(0, k_byte_order_mark.size());
  auto named = read_quota_options(std::move(text));
  if (!named) return std::unexpected(std::move(named.error()));

  auto quota = named->find("quotaInfo");
  if (quota == named->end()) return fail(k_no_quota);
  const auto current = quota_number(util::find_member(&quota->second, "current"), /*allowance=*/false);
  if (!current) return fail(k_no_usage);
  const auto maximum = quota_number(util::find_member(&quota->second, "maximum"), /*allowance=*/true);
  if (!maximum) return fail(k_no_allowance);

  // The window ends at `until`; only when that is not text does the next refill stand in.
  const std::string* window_end = util::find_string_member(&quota->second, "until");
  // An `until` that is text but no valid date does not fall back to the refill; the reading then
  // simply has no reset time.
  if (window_end == nullptr) {
    auto refill = named->find("nextRefill");
    if (refill != named->end()) window_end = util::find_string_member(&refill->second, "next");
  }
  std::optional<std::int64_t> reset_at = window_end ? util::parse_rfc3339_ms(*window_end) : std::nullopt;
  // A window that ends exactly now counts as expired. Without a known end this check is skipped
  // and the quota is still shown.
  if (reset_at && *reset_at <= now) return fail(k_expired);

  // Dated by the file's modification time, not by now, because that is when the IDE saved the
  // figures.
  additional::AdditionalSnapshot reading = additional::new_additional_snapshot(spec, file->modified_ms);
  reading.cached = true;
  reading.warning = true;
  reading.notice = std::string(k_notice);
  // Percentage used: 250 of 1000 gives 25.0. It is not capped here, so 1200 of 1000 gives 120.0.
  reading.metrics.push_back(core::Metric{"Saved IDE allowance", *current / *maximum * 100.0, reset_at, std::nullopt});
  return reading;
}

}  // namespace tallyvane::local
