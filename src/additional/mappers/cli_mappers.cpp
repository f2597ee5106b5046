// The answers of vendors' own command-line tools, which the local reader hands over under the key
// "quota": the Qoder CLI's usage-info reply and the BytePlus Ark CLI's usage plan.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"

namespace tallyvane::mappers {
namespace {

// Reads quota answers of two command-line tools into metrics and amounts. For Qoder, three named
// buckets go through one helper, which can give a used share and a remaining amount for each. For
// BytePlus, the tenant is checked first, then each item is matched to a seat and each of its
// periods to a window. The helpers add to the MappedUsage they are given, so the order of the
// calls is the order of the results.
constexpr std::size_t k_max_unit_bytes = 32;
constexpr std::size_t k_max_byteplus_items = 8;
constexpr std::size_t k_max_byteplus_periods = 8;

// The name of the limit is a parameter because the organization package calls it "cap" while the
// other two buckets call it "total".
void add_qoder_bucket(MappedUsage& usage, const Json& bucket, std::string_view label, std::string_view limit_name) {
  if (is_json_false(member(bucket, "available"))) return;
  auto used = safe_count(member(bucket, "used"));
  auto limit = safe_count(member(bucket, limit_name));
  // The share needs both counters, but the remaining amount below does not depend on them: a
  // bucket without a limit can still show what is left. With 30 used of 120 the share is a
  // quarter.
  if (used && limit) add_if(usage.metrics, make_metric(label, share_of_limit(*used, *limit), std::nullopt));
  auto unit = json_label(member(bucket, "unit"));
  // Without a unit, or with one over 32 bytes, only the amount is dropped; the metric above stays.
  if (unit && unit->size() <= k_max_unit_bytes) {
    add_if(usage.amounts, make_amount(std::string(label) + " remaining", safe_count(member(bucket, "remaining")), *unit,
                                      std::nullopt));
  }
}

// The returned views point at string literals, so they stay valid whatever happens to the JSON. An
// unknown product gives nullopt, and the caller then skips the item without a warning.
std::optional<std::string_view> byteplus_seat(const Json& product) {
  if (is_json_text(product, "coding-plan")) return "Personal";
  if (is_json_text(product, "coding-plan-team")) return "Team seat";
  return std::nullopt;
}

std::optional<std::string_view> byteplus_window(const Json& label) {
  if (is_json_text(label, "session")) return "Session";
  if (is_json_text(label, "weekly")) return "Weekly";
  if (is_json_text(label, "monthly")) return "Monthly";
  return std::nullopt;
}

void add_byteplus_item(MappedUsage& usage, const Json& item) {
  // A non-empty error text costs only this item its windows: the warning is raised and the caller
  // goes on with the next item. An empty text does not count as an error.
  if (const Json& error = member(item, "error"); error.is_string() && !error.get_ref<const std::string&>().empty()) {
    usage.warning = true;
    return;
  }
  if (!is_json_true(member(item, "subscribed"))) return;
  auto seat = byteplus_seat(member(item, "product"));
  if (!seat) return;
  const Json& periods = member(item, "periods");
  if (!periods.is_array()) return;
  const std::size_t count = std::min(periods.size(), k_max_byteplus_periods);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& period = periods[i];
    auto window = byteplus_window(member(period, "label"));
    if (!window) continue;
    auto used = percentage(member(period, "percent"));
    // A period with an unknown label is passed over silently, but a known window whose percentage
    // cannot be read raises the warning, because a figure that belongs in the result is missing.
    if (!used) {
      usage.warning = true;
      continue;
    }
    // The seat is part of the label, as in "Personal · Weekly", so equal windows of a personal and
    // a team seat can be told apart.
    add_if(usage.metrics, make_metric(std::string(*seat) + " \u00b7 " + std::string(*window),
                                      share_from_used_percent(*used), rfc3339_time(member(period, "reset_at"))));
  }
}

}  // namespace

MappedUsage map_qoder_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& reported = path(responses, "quota", {"usage"});
  usage.plan = json_label(member(reported, "userType"));
  add_qoder_bucket(usage, member(reported, "userQuota"), "Plan allowance", "total");
  add_qoder_bucket(usage, member(reported, "addOnQuota"), "Add-on allowance", "total");
  add_qoder_bucket(usage, member(reported, "orgResourcePackage"), "Organization allowance", "cap");
  usage.notice =
      "Account quota reported by Qoder CLI's get_usage_info control request. No prompt is sent, and session credits "
      "are not added to account usage. Qoder manages its own sign-in. No reset time or dollar conversion is inferred.";
  return usage;
}

MappedUsage map_byteplus_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& plan = response(responses, "quota");
  // For any other tenant the result stays empty, without even the notice, so quota of a different
  // identity is not shown as BytePlus usage.
  if (!is_json_text(path(plan, {"viewer", "tenant"}), "byteplus")) return usage;

  if (const Json& items = member(plan, "items"); items.is_array()) {
    // With at most eight items of at most eight periods each, one answer is limited to 64 windows.
    const std::size_t count = std::min(items.size(), k_max_byteplus_items);
    for (std::size_t i = 0; i < count; ++i) add_byteplus_item(usage, items[i]);
  }
  usage.notice =
      "BytePlus Coding Plan quota from the active Ark CLI identity. Personal and bound team-seat windows stay "
      "separate; "
      "no admin seat sweep or dollar/token estimate. The CLI manages its sign-in; Tallyvane never changes the profile "
      "or starts login.";
  return usage;
}

}  // namespace tallyvane::mappers
