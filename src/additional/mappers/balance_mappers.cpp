// Account balances and counts of what is left: amounts only, no windows.
#include <algorithm>
#include <cstddef>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"

namespace tallyvane::mappers {
namespace {

// Copies balances and remaining counts from each vendor's answer into amounts. Every mapper works
// alone on its own answer: a reader checks a field, make_amount labels it and add_if puts it in
// the list. Money is passed with a currency and an empty unit, other counts with a unit and no
// currency. DeepSeek and Venice can also raise a warning, which stands beside the balances and
// does not replace them.
constexpr std::size_t k_deepseek_balance_rows = 8;

}  // namespace

MappedUsage map_deepseek_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& answer = response(responses, "balance");
  if (const Json& rows = member(answer, "balance_infos"); rows.is_array()) {
    const std::size_t count = std::min(rows.size(), k_deepseek_balance_rows);
    for (std::size_t i = 0; i < count; ++i) {
      const Json& row = rows[i];
      auto currency = json_currency_code(member(row, "currency"));
      // A row without a usable currency is skipped whole, since none of its three figures could be
      // labelled; the rows after it are still read.
      if (!currency) continue;
      add_if(usage.amounts, make_amount("Balance", signed_amount(member(row, "total_balance")), "", currency));
      add_if(usage.amounts,
             make_amount("Granted credits", signed_amount(member(row, "granted_balance")), "", currency));
      add_if(usage.amounts, make_amount("Paid balance", signed_amount(member(row, "topped_up_balance")), "", currency));
    }
  }
  // This is checked after the rows, and independently of them, so the balances stay visible next
  // to the warning even when the list is missing.
  if (is_json_false(member(answer, "is_available"))) {
    usage.warning = true;
    usage.notice = "DeepSeek reports insufficient balance for API calls.";
  }
  return usage;
}

MappedUsage map_venice_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  // Plan, balances and the access flag all sit under "data", so they are read from this one
  // reference.
  const Json& data = path(responses, "limits", {"data"});
  usage.plan = json_label(path(data, {"apiTier", "id"}));
  const Json& balances = member(data, "balances");
  // The dollar balance is read as a signed amount, while the DIEM balance below has to pass as a
  // count.
  add_if(usage.amounts, make_amount("USD balance", signed_amount(member(balances, "USD")), "", "USD"));
  // DIEM is the vendor's own token, not dollars.
  add_if(usage.amounts, make_amount("DIEM balance", safe_count(member(balances, "DIEM")), "DIEM", std::nullopt));
  if (is_json_false(member(data, "accessPermitted"))) {
    usage.warning = true;
    usage.notice = "Venice reports API access is not currently permitted.";
  }
  return usage;
}

MappedUsage map_crofai_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& answer = response(responses, "usage");
  add_if(usage.amounts,
         make_amount("Available requests", safe_count(member(answer, "usable_requests")), "requests", std::nullopt));
  // Credits are shown as a plain unit because the answer is not read as naming a currency for
  // them.
  add_if(usage.amounts, make_amount("Credits", safe_count(member(answer, "credits")), "credits", std::nullopt));
  return usage;
}

MappedUsage map_perplexity_usage(const UsageResponses& responses, const util::Clock&) {
  struct Count {
    std::string_view label;
    std::string_view name;
  };
  // The table fixes both the wording and the order of the amounts; the loop below treats each row
  // alike and labels all of them as requests.
  static constexpr Count k_counts[] = {
      {"Queries remaining", "remaining_pro"},
      {"Research remaining", "remaining_research"},
      {"Labs remaining", "remaining_labs"},
      {"Agentic research remaining", "remaining_agentic_research"},
  };
  MappedUsage usage;
  const Json& answer = response(responses, "limits");
  for (const Count& count : k_counts)
    add_if(usage.amounts, make_amount(count.label, safe_count(member(answer, count.name)), "requests", std::nullopt));
  // The notice is set even when none of the four counts could be read.
  usage.notice =
      "Experimental consumer rate-limit endpoint using a supplied account access token. API billing balance, "
      "browser/app credential extraction and challenge bypass are not included. No total allowance or reset time is "
      "inferred.";
  return usage;
}

}  // namespace tallyvane::mappers
