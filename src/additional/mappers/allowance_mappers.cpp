// Vendors that report the allowances, credits and balances of one account: Zed's edit
// predictions, Ollama Cloud's balances and Warp's legacy credit account. (Amp's display text
// has a file of its own.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"

namespace tallyvane::mappers {
namespace {

// Limits the grants looked at, not those shown: expired ones among the first 16 use up places too.
constexpr std::size_t k_max_warp_grants = 16;

// Both bounds are inclusive. A number outside them is dropped rather than clamped, so an
// implausible count is treated like a missing one.
std::optional<std::int64_t> integer_within(const Json& value, std::int64_t low, std::int64_t high) {
  auto number = json_integer(value);
  if (number && *number >= low && *number <= high) return number;
  return std::nullopt;
}

// A code absent from the table is returned as json_label gave it, so a new plan still shows up
// under its raw name. None is returned only when json_label finds no usable label.
std::optional<std::string> zed_plan(const Json& code) {
  struct Word {
    std::string_view code;
    std::string_view word;
  };
  static constexpr Word k_words[] = {{"zed_pro", "Pro"},           {"zed_vip", "VIP"},
                                     {"zed_free", "Free"},         {"zed_student", "Student"},
                                     {"zed_business", "Business"}, {"zed_pro_trial", "Pro trial"}};
  auto plan = json_label(code);
  if (!plan) return std::nullopt;
  for (const Word& word : k_words) {
    if (*plan == word.code) return std::string(word.word);
  }
  return plan;
}

}  // namespace

MappedUsage map_zed_usage(const UsageResponses& responses, const util::Clock&) {
  const Json& account = response(responses, "account");
  const Json& predictions = path(account, {"plan", "usage", "edit_predictions"});
  auto used = integer_within(member(predictions, "used"), 0, 4'294'967'295);
  // The used count is the one required value: without it the result is entirely empty, with
  // neither plan nor notice. The upper bound is the largest unsigned 32-bit number.
  if (!used) return {};

  MappedUsage usage;
  usage.plan = zed_plan(path(account, {"plan", "plan_v3"}));
  const double used_count = static_cast<double>(*used);
  add_if(usage.amounts, make_amount("Edit predictions used", used_count, "predictions", std::nullopt));
  const Json& limit = member(predictions, "limit");
  // The limit comes in two shapes: an object with a "limited" number, or the plain text
  // "unlimited". Only the first gives a limit amount and a percentage; with the second, the used
  // count stands alone and the notice says why.
  if (auto limited = integer_within(member(limit, "limited"), 0, 2'147'483'647)) {
    const double limit_count = static_cast<double>(*limited);
    add_if(usage.amounts, make_amount("Edit prediction limit", limit_count, "predictions", std::nullopt));
    add_if(usage.metrics, make_metric("Edit predictions", share_of_limit(used_count, limit_count), std::nullopt));
  }
  const bool unlimited = is_json_text(limit, "unlimited");
  usage.notice = std::string("Personal Zed edit-prediction usage only. ") +
                 (unlimited ? "The provider reports unlimited edit predictions. " : "") +
                 "Agent tokens, model budgets, organization plans and spending are not included. No quota reset is "
                 "inferred from the subscription period.";
  return usage;
}

MappedUsage map_ollama_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& balance = response(responses, "balance");
  const Json& included = member(balance, "included");
  auto left = safe_count(member(included, "balance_usd"));
  auto allowance = signed_amount(member(included, "allowance_usd"));
  // A balance is shown only against an allowance it fits in.
  if (left && allowance && *allowance > 0 && *allowance >= *left) {
    add_if(usage.metrics, make_metric("Monthly included credits", share_of_limit(*allowance - *left, *allowance),
                                      rfc3339_time(path(included, {"period", "until"}))));
    add_if(usage.amounts, make_amount("Included balance", left, "", "USD"));
  }
  // Older plans report rolling windows inside the included balance.
  struct Window {
    std::string_view name;
    std::string_view label;
  };
  // The windows are independent of each other and of the balance above: one without a usable
  // percentage is skipped and the other is still shown.
  for (const Window& window : {Window{"session", "Session"}, Window{"weekly", "Weekly"}}) {
    const Json& reported = member(included, window.name);
    auto remaining = percentage(member(reported, "remaining_percent"));
    if (!remaining) continue;
    // The reported figure is the part remaining, whereas metrics show the part used, hence the
    // conversion.
    add_if(usage.metrics, make_metric(window.label, share_from_remaining_percent(*remaining),
                                      rfc3339_time(member(reported, "resets_at"))));
  }
  // Purchased credits sit beside "included" in the answer, so they are read even when the included
  // balance was unusable.
  add_if(usage.amounts,
         make_amount("Purchased credits", safe_count(path(balance, {"purchased", "balance_usd"})), "", "USD"));
  usage.notice = "Cloud balances only. Team members may share these balances. Local models are not counted.";
  return usage;
}

MappedUsage map_warp_usage(const UsageResponses& responses, const util::Clock& clock) {
  const Json& answer = response(responses, "quota");
  // A non-empty errors array discards the whole answer, including any data sent with it. An absent
  // or empty one lets the mapping go on.
  if (const Json& errors = member(answer, "errors"); errors.is_array() && !errors.empty()) return {};

  MappedUsage usage;
  const Json& user = path(answer, {"data", "user", "user"});
  const Json& limits = member(user, "requestLimitInfo");
  auto used = safe_count(member(limits, "requestsUsedSinceLastRefresh"));
  // Needs an explicit false: when the flag is true, missing or of another type, no percentage is
  // shown, because the limit might not apply. The used count is still passed on below in each of
  // these cases.
  if (is_json_false(member(limits, "isUnlimited"))) {
    if (auto limit = safe_count(member(limits, "requestLimit")); used && limit) {
      add_if(usage.metrics, make_metric("Legacy credit allowance", share_of_limit(*used, *limit),
                                        rfc3339_time(member(limits, "nextRefreshTime"))));
    }
  }
  add_if(usage.amounts, make_amount("Legacy credits used", used, "credits", std::nullopt));
  if (const Json& grants = member(user, "bonusGrants"); grants.is_array()) {
    const std::size_t count = std::min(grants.size(), k_max_warp_grants);
    for (std::size_t i = 0; i < count; ++i) {
      const Json& grant = grants[i];
      // A grant expiring exactly now is already dropped. One whose expiration is missing or
      // unreadable is kept, since nothing shows that it has ended.
      if (auto expires = rfc3339_time(member(grant, "expiration")); expires && *expires <= clock.unix_ms()) continue;
      // Each grant becomes an amount of its own under the same label; they are not added together.
      add_if(usage.amounts, make_amount("User bonus credits remaining",
                                        safe_count(member(grant, "requestCreditsRemaining")), "credits", std::nullopt));
    }
  }
  usage.notice =
      "Legacy credit-account data from Warp's read-only usage query. Dollar-billed accounts may not expose these "
      "fields. Workspace and user grants are not combined; credits are not converted to dollars.";
  return usage;
}

}  // namespace tallyvane::mappers
