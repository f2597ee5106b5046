// Vendors that report fixed usage windows or per-model quota buckets: the Model Studio Coding
// Plan, Factory Droid, Antigravity's Cloud Code summary and Gemini Code Assist.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"
#include "util/json_read.hpp"

namespace tallyvane::mappers {
namespace {

// Reading stops after 32 groups, and after 32 buckets in a group or in the Gemini list. Entries
// past a bound are skipped without a warning of their own, though an Antigravity pool found only
// there then counts as missing.
constexpr std::size_t k_max_groups = 32;
constexpr std::size_t k_max_buckets = 32;

// --- Model Studio Coding Plan.

// The object that holds the instance list: the console wraps it in one of several envelopes.
const Json* alibaba_root(const Json& answer) {
  const Json* data = util::find_member(&answer, "data");
  // Without a `data` member the answer itself is searched, so an instance list at the top level is
  // still found.
  if (!data) return &answer;
  if (!data->is_object()) return data;
  // Under `DataV2` the deepest envelope wins: `DataV2.data.data`, then `DataV2.data`, then
  // `DataV2` itself. The choice looks only at which members are found, not at whether the instance
  // list is inside.
  if (const Json* v2 = util::find_member(data, "DataV2")) {
    if (const Json* inner = util::find_member(util::find_member(v2, "data"), "data")) return inner;
    if (const Json* inner = util::find_member(v2, "data")) return inner;
    return v2;
  }
  if (const Json* inner = util::find_member(data, "data")) return inner;
  return data;
}

// The first instance whose status is exactly "VALID" wins and later ones are not looked at. The
// pointer leads into the answer, so it must not outlive the responses.
const Json* valid_instance(const Json* root) {
  const Json* instances = util::find_member(root, "codingPlanInstanceInfos");
  if (!instances || !instances->is_array()) return nullptr;
  for (const Json& instance : *instances) {
    if (instance.is_object() && is_json_text(member(instance, "status"), "VALID")) return &instance;
  }
  return nullptr;
}

// Only the exact texts "lite" and "pro" are renamed. Another label passes through unchanged, and a
// missing or unfit one stays none, because an empty optional equals neither text.
std::optional<std::string> alibaba_plan(const Json& instance) {
  auto plan = json_label(member(instance, "instanceType"));
  if (plan == "lite") return "Lite";
  if (plan == "pro") return "Pro";
  return plan;
}

// --- Factory.

std::optional<std::int64_t> factory_window_end(const Json& end) {
  // Text is tried first, then a positive integer taken unchanged as milliseconds. An integer in
  // seconds is not converted: 1'700'000'000 would land in January 1970, and map_factory_usage
  // would drop that window as expired.
  if (auto time = rfc3339_time(end)) return time;
  if (auto millis = json_integer(end); millis && *millis > 0) return millis;
  return std::nullopt;
}

// --- Antigravity.

std::optional<Metric> antigravity_bucket(std::string_view label, const Json& bucket) {
  // A bucket that carries `disabled` is kept only when the value is the JSON boolean false. The
  // text "false" or a number hides it just as true does.
  if (const Json* disabled = util::find_member(&bucket, "disabled"); disabled && !is_json_false(*disabled)) {
    return std::nullopt;
  }
  // The fraction is required but the reset time is not: 0.25 remaining gives 75 percent used, and
  // an unreadable `resetTime` merely leaves the metric without a reset.
  auto remaining = fraction(member(bucket, "remainingFraction"));
  if (!remaining) return std::nullopt;
  return make_metric(label, share_from_remaining_fraction(*remaining), rfc3339_time(member(bucket, "resetTime")));
}

// The emitted order; "Argon weekly" is the one pool that may be missing without a warning.
constexpr std::array<std::string_view, 5> k_antigravity_labels{"Session", "Weekly", "Argon weekly", "Claude session",
                                                               "Claude weekly"};
// Index of "Argon weekly" in k_antigravity_labels. The two must move together, since
// map_antigravity_usage both files the Argon bucket and waives the warning by this number.
constexpr std::size_t k_argon_slot = 2;

// The results are indexes into k_antigravity_labels, so "3p-5h" gives 3, which is "Claude
// session". Slot 2 is never returned, because Argon is filled by its own branch. Reordering the
// labels means changing these numbers too.
std::optional<std::size_t> antigravity_slot(const Json& bucket_id) {
  if (!bucket_id.is_string()) return std::nullopt;
  const std::string& id = bucket_id.get_ref<const std::string&>();
  if (id == "gemini-5h") return 0;
  if (id == "gemini-weekly") return 1;
  if (id == "3p-5h") return 3;
  if (id == "3p-weekly") return 4;
  return std::nullopt;
}

// The one weekly bucket of the Argon group, when there is exactly one.
const Json* sole_weekly_bucket(const Json& buckets) {
  if (!buckets.is_array()) return nullptr;
  const Json* found = nullptr;
  const std::size_t count = std::min(buckets.size(), k_max_buckets);
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_json_text(member(buckets[i], "window"), "weekly")) continue;
    // A second weekly bucket makes the group ambiguous, so neither is returned, even if just one
    // of them has an ID the caller would accept.
    if (found) return nullptr;
    found = &buckets[i];
  }
  return found;
}

}  // namespace

MappedUsage map_alibaba_usage(const UsageResponses& responses, const util::Clock& clock) {
  MappedUsage usage;
  const Json& answer = response(responses, "quota");
  // Only a literal false stops here; an answer without `success` goes on to the instance search.
  if (is_json_false(path(answer, {"data", "success"}))) {
    usage.notice = "The Model Studio console request failed. Check your console sign-in and Coding Plan permissions.";
    return usage;
  }
  const Json* instance = valid_instance(alibaba_root(answer));
  if (!instance) {
    usage.notice =
        "No active Coding Plan usage was returned for this console sign-in and region. No quota was inferred.";
    return usage;
  }
  usage.plan = alibaba_plan(*instance);

  struct Window {
    std::string_view key;
    std::string_view label;
  };
  static constexpr Window k_windows[] = {
      {"per5Hour", "5-hour rolling"}, {"perWeek", "Weekly"}, {"perBillMonth", "Monthly"}};
  const Json& quota = member(*instance, "codingPlanQuotaInfo");
  const std::int64_t now = clock.unix_ms();
  for (const Window& window : k_windows) {
    // The key is a prefix for three members: `per5Hour` leads to `per5HourUsedQuota`,
    // `per5HourTotalQuota` and `per5HourQuotaNextRefreshTime`.
    const std::string key(window.key);
    std::optional<std::int64_t> reset;
    // A missing, unreadable or non-positive refresh time keeps the window and just leaves out its
    // reset. The cast below cannot overflow, because signed_amount limits the value to 2^53 - 1; a
    // fractional part is cut off.
    if (auto next = signed_amount(member(quota, key + "QuotaNextRefreshTime")); next && *next > 0) {
      reset = static_cast<std::int64_t>(*next);
      if (*reset <= now) {
        usage.warning = true;  // the window has already restored: what it reports is stale
        continue;
      }
    }
    auto used = safe_count(member(quota, key + "UsedQuota"));
    auto total = safe_count(member(quota, key + "TotalQuota"));
    // 300 used of 1200 gives 25 percent. A total of 0 gives no metric, since share_of_limit
    // refuses it, yet the amounts below are still added and the window sets the warning.
    if (used && total) add_if(usage.metrics, make_metric(window.label, share_of_limit(*used, *total), reset));
    const std::string label(window.label);
    add_if(usage.amounts, make_amount(label + " used", used, "requests", std::nullopt));
    add_if(usage.amounts, make_amount(label + " limit", total, "requests", std::nullopt));
    if (!used || !total || !(*total > 0)) usage.warning = true;
  }
  const std::string_view fixed =
      "Coding Plan request quotas from the selected regional console. The five-hour quota restores on a rolling "
      "basis. Token Plan, model-token billing and other regions are excluded; no credential renewal.";
  // Chosen after the loop, because any of the windows may have set the warning.
  usage.notice = usage.warning ? "Some windows are missing, expired or have no positive quota. " + std::string(fixed)
                               : std::string(fixed);
  return usage;
}

MappedUsage map_factory_usage(const UsageResponses& responses, const util::Clock& clock) {
  MappedUsage usage;
  usage.plan = json_label(path(responses, "settings", {"factoryTier"}));
  const Json& limits = response(responses, "limits");
  const std::int64_t now = clock.unix_ms();

  struct Named {
    std::string_view key;
    std::string_view label;
  };
  // The standard tier has an empty prefix, so its window reads "Session" while the core one reads
  // "Core Session".
  static constexpr Named k_tiers[] = {{"standard", ""}, {"core", "Core "}};
  static constexpr Named k_windows[] = {{"fiveHour", "Session"}, {"weekly", "Weekly"}, {"monthly", "Monthly"}};
  for (const Named& tier : k_tiers) {
    for (const Named& window : k_windows) {
      const Json& limit = path(limits, {"limits", tier.key, window.key});
      // An absent window is passed over without a warning; one that is present but unreadable or
      // expired warns below.
      if (limit.is_null()) continue;
      auto end = factory_window_end(member(limit, "windowEnd"));
      auto reported = signed_amount(member(limit, "usedPercent"));
      // The end time is mandatory here, and a window ending exactly now already counts as expired.
      // A percentage above 100 is kept, as nothing clamps it.
      if (!end || !reported || *reported < 0 || *end <= now) {
        usage.warning = true;
        continue;
      }
      add_if(usage.metrics,
             make_metric(std::string(tier.label) + std::string(window.label), share_from_used_percent(*reported), end));
    }
  }
  // Cents become dollars, so 1250 gives 12.5. A negative balance passes too.
  if (auto cents = signed_amount(member(limits, "extraUsageBalanceCents")))
    add_if(usage.amounts, make_amount("Extra usage balance", *cents / 100, "", "USD"));
  usage.notice =
      usage.warning
          ? "Some Factory windows are missing or expired and were omitted. No unused allowance was inferred. "
            "This connection uses an explicitly supplied access token; sign in again in Droid when it expires."
          : "Factory default-organization limits from an explicitly supplied access token. No credential "
            "refresh, local-login discovery or legacy token-pool fallback.";
  return usage;
}

MappedUsage map_antigravity_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& summary = response(responses, "summary");
  const Json* groups = &path(summary, {"response", "groups"});
  // The groups may sit under `response` or directly at the top level; the second place is tried
  // only when the first holds no array.
  if (!groups->is_array()) groups = &member(summary, "groups");

  // One place per label lets buckets arrive in any order while the metrics leave in label order.
  std::array<std::optional<Metric>, k_antigravity_labels.size()> pools;
  // The result tells whether the bucket was readable, not whether it was stored. For a repeated
  // slot the first readable bucket stays, and a later readable one is dropped without a warning.
  const auto collect = [&](std::size_t slot, const Json& bucket) {
    auto metric = antigravity_bucket(k_antigravity_labels[slot], bucket);
    if (!metric) return false;
    if (!pools[slot]) pools[slot] = std::move(metric);
    return true;
  };
  if (groups->is_array()) {
    const std::size_t group_count = std::min(groups->size(), k_max_groups);
    for (std::size_t g = 0; g < group_count; ++g) {
      const Json& group = (*groups)[g];
      if (!group.is_object()) continue;
      const Json& buckets = member(group, "buckets");
      if (is_json_text(member(group, "displayName"), "Gemini 4 Argon")) {
        // Argon's weekly pool stands apart, and only an unambiguous one is shown.
        const Json* weekly = sole_weekly_bucket(buckets);
        if (weekly && (is_json_text(member(*weekly, "bucketId"), "gemini-argon-weekly") ||
                       is_json_text(member(*weekly, "bucketId"), "gemini-argon-wtu-weekly"))) {
          collect(k_argon_slot, *weekly);
        }
        // Leaving here keeps every bucket of the Argon group out of the ordinary slots, whatever
        // its ID. The result of collect is ignored above, so an unreadable Argon bucket gives no
        // warning.
        continue;
      }
      if (!buckets.is_array()) continue;
      const std::size_t bucket_count = std::min(buckets.size(), k_max_buckets);
      for (std::size_t b = 0; b < bucket_count; ++b) {
        auto slot = antigravity_slot(member(buckets[b], "bucketId"));
        // Unknown bucket IDs are ignored. A known one that is disabled or unreadable warns, even
        // if another bucket fills the same slot.
        if (slot && !collect(*slot, buckets[b])) usage.warning = true;
      }
    }
  }
  for (std::size_t slot = 0; slot < pools.size(); ++slot) {
    if (pools[slot]) {
      usage.metrics.push_back(std::move(*pools[slot]));
    } else if (slot != k_argon_slot) {
      usage.warning = true;
    }
  }
  usage.notice =
      "Antigravity production Cloud Code quota summary using a supplied OAuth access token. Missing pools remain "
      "unavailable. Argon stays separate; no dummy model fallback, local port discovery or OAuth renewal. The plan is "
      "not inferred.";
  return usage;
}

MappedUsage map_gemini_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  if (const Json& buckets = path(responses, "quota", {"buckets"}); buckets.is_array()) {
    const std::size_t count = std::min(buckets.size(), k_max_buckets);
    // Buckets are shown in the order of the answer, and repeated models are not merged. One
    // without a usable model or fraction is skipped with no warning.
    for (std::size_t i = 0; i < count; ++i) {
      const Json& bucket = buckets[i];
      auto model = json_label(member(bucket, "modelId"));
      auto remaining = fraction(member(bucket, "remainingFraction"));
      if (!model || !remaining) continue;
      // Cutting by characters rather than bytes avoids splitting a multi-byte character.
      // json_label has already checked the UTF-8 that first_characters relies on.
      std::string label = first_characters(*model, 32);
      if (auto token_type = json_label(member(bucket, "tokenType")))
        label += " \u00b7 " + first_characters(*token_type, 16);
      add_if(usage.metrics,
             make_metric(label, share_from_remaining_fraction(*remaining), rfc3339_time(member(bucket, "resetTime"))));
    }
  }
  usage.notice =
      "Gemini Code Assist quota for the supplied OAuth token and Cloud project. Model buckets remain separate. No "
      "inference, project onboarding or credential renewal.";
  return usage;
}

}  // namespace tallyvane::mappers
