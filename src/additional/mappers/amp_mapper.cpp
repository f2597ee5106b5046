// Amp reports its balance only as a display text written for people; three line shapes are
// read from it and every other line is ignored.
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"
#include "providers/usage_values.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tallyvane::mappers {
namespace {

// Turns the display text into a plan name, metrics and amounts. map_amp_usage finds the text,
// takes up to 64 lines from it, cleans each one and offers it to the line readers, which all add
// to one shared MappedUsage. The subscription and free readers check every figure before they
// write, so a line that fits only in part leaves nothing behind. When no line gives a metric or an
// amount, the caller gets an empty MappedUsage.
constexpr std::size_t k_max_text_bytes = 16'384;
constexpr std::size_t k_max_lines = 64;

std::string_view text_before(std::string_view text, std::size_t at) { return text.substr(0, at); }
std::string_view text_after(std::string_view text, std::size_t at, std::string_view found) {
  return text.substr(at + found.size());
}

// Only the pair of asterisks is dropped; a single one stays. "**Amp Free:** $3.50" becomes "Amp
// Free: $3.50", which the readers need because they test how the line begins.
std::string without_emphasis(std::string_view line) {
  std::string plain;
  plain.reserve(line.size());
  for (std::size_t at = 0; at < line.size();) {
    // compare() clamps its length to what is left, so a lone '*' at the very end is compared as
    // one character, differs from "**" and is copied.
    if (line.compare(at, 2, "**") == 0) {
      at += 2;
    } else {
      plain += line[at++];
    }
  }
  return plain;
}

// The text up to the first Unicode white space after any leading white space.
std::string_view first_word(std::string_view text) {
  text = util::trim_unicode_whitespace(text);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    auto c = util::next_code_point(text, next);
    // `at` moves only after the code point is known not to be white space, so the result stops
    // before the space. A sequence that does not decode counts as part of the word.
    if (c && util::is_unicode_whitespace(*c)) break;
    at = next;
  }
  return text.substr(0, at);
}

std::optional<double> number_text(std::string_view text) { return providers::parse_decimal_float(text); }

// "80%" as 80, within 0..100.
std::optional<double> percent_text(std::string_view text) {
  // The sign must be the last character, so "80%." and a bare "80" are refused instead of being
  // read as a percentage.
  if (!text.ends_with('%')) return std::nullopt;
  auto number = number_text(text.substr(0, text.size() - 1));
  if (number && std::isfinite(*number) && *number >= 0 && *number <= 100) return number;
  return std::nullopt;
}

// "$3.50" as 3.5: finite, not negative, at most 2^53 - 1.
std::optional<double> dollar_text(std::string_view text) {
  // Trimming comes before the '$' test because the callers pass what follows a colon, such as "
  // $3.50", with its space still in front.
  text = util::trim_unicode_whitespace(text);
  if (!text.starts_with('$')) return std::nullopt;
  auto number = number_text(text.substr(1));
  if (number && std::isfinite(*number) && *number >= 0 && *number <= k_max_safe_count) return number;
  return std::nullopt;
}

// "Amp <plan> Subscription: 80% agent usage and 25% orb usage remaining".
bool read_subscription_line(std::string_view line, MappedUsage& usage) {
  constexpr std::string_view k_lead = "Amp ";
  constexpr std::string_view k_subscription = " Subscription:";
  constexpr std::string_view k_and = " usage and ";
  constexpr std::string_view k_orb = " orb usage remaining";
  if (!line.starts_with(k_lead)) return false;
  const std::string_view rest = line.substr(k_lead.size());
  // With "Amp Pro Subscription: 80% agent usage and 25% orb usage remaining", `rest` starts at
  // "Pro", the plan is "Pro" and `after` starts at " 80%". The space in front of "Subscription:"
  // is part of the search, so "Amp Subscription:" without a plan name is refused.
  const std::size_t subscription = rest.find(k_subscription);
  if (subscription == std::string_view::npos) return false;
  const std::string_view plan = text_before(rest, subscription);
  const std::string_view after = text_after(rest, subscription, k_subscription);
  const std::size_t and_at = after.find(k_and);
  if (and_at == std::string_view::npos) return false;
  // The text before " usage and " is " 80% agent", so only its first word is taken. The orb side
  // has its wording in the delimiter, and there the whole remainder must be the percentage.
  auto agent = percent_text(first_word(text_before(after, and_at)));
  if (!agent) return false;
  const std::string_view orb_part = text_after(after, and_at, k_and);
  const std::size_t orb_at = orb_part.find(k_orb);
  if (orb_at == std::string_view::npos) return false;
  auto orb = percent_text(util::trim_unicode_whitespace(text_before(orb_part, orb_at)));
  if (!orb) return false;
  // Nothing is written until both percentages have been read; a false return therefore means
  // `usage` is unchanged and the next reader can try the line.
  usage.plan = json_label(Json(std::string(plan)));
  add_if(usage.metrics, make_metric("Agent usage", share_from_remaining_percent(*agent), std::nullopt));
  add_if(usage.metrics, make_metric("Orb usage", share_from_remaining_percent(*orb), std::nullopt));
  return true;
}

// The text between `lead`, which the line must begin with, and the first " remaining" after it.
std::optional<std::string_view> figures_before_remaining(std::string_view line, std::string_view lead) {
  constexpr std::string_view k_remaining = " remaining";
  if (!line.starts_with(lead)) return std::nullopt;
  const std::string_view rest = line.substr(lead.size());
  // The first match ends the figures and whatever follows it is ignored, so extra words after
  // "remaining" do no harm.
  const std::size_t remaining_at = rest.find(k_remaining);
  if (remaining_at == std::string_view::npos) return std::nullopt;
  return text_before(rest, remaining_at);
}

// "Amp Free: $3.50/$10.00 remaining".
void read_free_line(std::string_view line, MappedUsage& usage) {
  auto figures = figures_before_remaining(line, "Amp Free:");
  if (!figures) return;
  const std::size_t slash = figures->find('/');
  if (slash == std::string_view::npos) return;
  auto left = dollar_text(figures->substr(0, slash));
  auto total = dollar_text(figures->substr(slash + 1));
  // A balance above its total is refused, which keeps the subtraction below from going negative.
  // For "$3.50/$10.00" the balance is 3.5 and the used part is 6.5 of 10.
  if (!left || !total || *left > *total) return;
  // This reader and the subscription reader both assign the plan, so when a text holds both kinds
  // of line the later one decides it.
  usage.plan = "Free";
  add_if(usage.amounts, make_amount("Free balance", left, "", "USD"));
  add_if(usage.metrics, make_metric("Free allowance", share_of_limit(*total - *left, *total), std::nullopt));
}

// "Individual credits: $7.25 remaining".
void read_credits_line(std::string_view line, MappedUsage& usage) {
  if (auto figure = figures_before_remaining(line, "Individual credits:"))
    add_if(usage.amounts, make_amount("Individual credits", dollar_text(*figure), "", "USD"));
}

// The nested text wins over the top-level one. The fallback is returned without a type check, so
// the caller has to test for a string.
const Json& display_text(const Json& balance) {
  if (const Json& text = path(balance, {"result", "displayText"}); text.is_string()) return text;
  return member(balance, "displayText");
}

}  // namespace

MappedUsage map_amp_usage(const UsageResponses& responses, const util::Clock&) {
  const Json& text_value = display_text(response(responses, "balance"));
  if (!text_value.is_string()) return {};
  std::string_view text = text_value.get_ref<const std::string&>();
  // A longer text is refused whole, not cut, so no figure is read from a truncated line. Exactly
  // 16,384 bytes still pass.
  if (text.size() > k_max_text_bytes) return {};

  MappedUsage usage;
  for (std::size_t lines = 0; lines < k_max_lines && !text.empty(); ++lines) {
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // `text` always holds the part not yet read. Without a further newline it becomes empty, which
    // ends the loop after the last line. Blank lines in between count towards the 64.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string line = without_emphasis(util::trim_unicode_whitespace(raw));
    // The free line is tried only when the subscription shape did not fit. The credits line begins
    // with different words, so it cannot match a line that either of them accepted.
    if (!read_subscription_line(line, usage)) read_free_line(line, usage);
    read_credits_line(line, usage);
  }
  // A plan name alone is not enough to report, and the notice is added only past this point, so an
  // empty result carries none.
  if (usage.metrics.empty() && usage.amounts.empty()) return {};
  usage.notice = "Read-only Amp balance RPC. Rounded renewal days and replenishment rates are not exact reset times.";
  return usage;
}

}  // namespace tallyvane::mappers
