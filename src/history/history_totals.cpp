/*
 * Turns the usage rows of one scan into totals per day and per model. `add_extract` drops rows
 * outside the window, adds Codex rows to the totals at once, and merges Claude rows by message id,
 * holding them back because a later copy may carry larger numbers. `finish` then adds the held
 * rows and writes out the days and models. A row inside the window that has no key, or that would
 * pass a limit, sets the partial flag instead of stopping the scan.
 */
#include "history/history_totals.hpp"

#include <algorithm>

namespace tallyvane::history {
namespace {

// Folds the high bits of the hash into the low ones. Each step can be undone (the multiplier is
// odd), so two different hashes never become equal here.
std::uint64_t mixed(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// Compares by subtraction, so the sum itself is never formed and cannot wrap. The first test keeps
// the subtraction from going below zero: with 10 left under the bound, 10 more fits and 11 does
// not.
bool add_within_bound(std::uint64_t total, std::uint64_t more) {
  return total <= k_max_reported_tokens && more <= k_max_reported_tokens - total;
}

}  // namespace

// The window includes `today`, hence the + 1: for 30 days ending on day number 20000 the first day
// is 19971, and indexes run from 0 to 29.
HistoryTotals::HistoryTotals(LogProvider pricing, util::CalendarDate today, std::uint32_t days)
    : m_pricing(pricing),
      m_today(today),
      m_period_days(days),
      m_first_day(util::days_from_civil(today) - static_cast<std::int64_t>(days) + 1),
      m_days(days) {}

std::optional<std::size_t> HistoryTotals::day_index(util::CalendarDate date) {
  // Rows come in runs of one date.
  if (date == m_last_date) return m_last_day;
  m_last_date = date;
  std::int64_t offset = util::days_from_civil(date) - m_first_day;
  // A date outside the window is remembered as none, so a run of such rows is skipped without
  // computing it again.
  m_last_day = std::nullopt;
  if (offset >= 0 && offset < static_cast<std::int64_t>(m_period_days)) m_last_day = static_cast<std::size_t>(offset);
  return m_last_day;
}

void HistoryTotals::add_extract(std::shared_ptr<const FileExtract> extract) {
  if (extract->partial) m_partial = true;
  for (const StoredUsage& row : extract->rows) {
    auto day = day_index(row.date);
    // The window is tested before the key, so a row without a key makes the report partial only
    // when its date is inside the window.
    if (!day) continue;
    if (!row.key) {
      m_partial = true;
      continue;
    }
    if (const auto* codex = std::get_if<CodexKey>(&*row.key)) {
      // A full set leaves new keys out; the lookup must not add them.
      bool full = m_seen_codex_keys.size() >= k_max_scan_codex_keys;
      // The index holds positions in `m_seen_codex_keys`, and a hit is confirmed on the key
      // itself. A new key is entered with the current size as its position, so the push_back below
      // must follow each insertion before the next lookup.
      auto same = [&](std::uint32_t at) { return m_seen_codex_keys[at] == *codex; };
      std::uint64_t hash = mixed(CodexKeyHash{}(*codex));
      auto seen = full ? m_codex_index.find(hash, same)
                       : m_codex_index.find_or_insert(hash, static_cast<std::uint32_t>(m_seen_codex_keys.size()), same);
      if (seen) continue;  // the newer file had it
      if (full) {
        m_partial = true;
        continue;
      }
      m_seen_codex_keys.push_back(*codex);
      add_priced_usage(*day, row.model.get(), row.tokens, row.hour_writes, row.fast);
      continue;
    }
    std::string_view id = std::get<ClaudeKey>(*row.key).message_id;
    bool full = m_claude_messages.size() >= k_max_scan_claude_messages;
    auto same = [&](std::uint32_t at) { return m_claude_messages[at].id == id; };
    std::uint64_t hash = std::hash<std::string_view>{}(id);
    auto known = full ? m_claude_index.find(hash, same)
                      : m_claude_index.find_or_insert(hash, static_cast<std::uint32_t>(m_claude_messages.size()), same);
    if (known) {
      ClaudeMessage& message = m_claude_messages[*known];
      // The counts are replaced as a whole, never summed: copies with totals of 100, 250 and 180
      // end as the 250 one. Its hour writes come along, so that they match the tokens they are
      // priced with, while `fast` stays set once any copy had it.
      if (row.tokens.total_tokens > message.tokens.total_tokens) {
        message.tokens = row.tokens;
        message.hour_writes = row.hour_writes;
      }
      message.fast = message.fast || row.fast;
      continue;
    }
    if (full) {
      m_partial = true;
      continue;
    }
    // The id and the model still point into the extract, which is why the extract is stored below
    // and must not be released before `finish`.
    m_claude_messages.push_back(ClaudeMessage{id, *day, row.model.get(), row.tokens, row.hour_writes, row.fast});
  }
  m_extracts.push_back(std::move(extract));
}

HistoryTotals::ModelTotals& HistoryTotals::model_totals(const std::string* model) {
  // Rows of one file share their model text, so most rows skip the hash lookup.
  if (model == m_last_model) return *m_last_model_totals;
  // Elements of an unordered_map stay in place when it grows, so the remembered pointer stays
  // valid. The price is looked up once per name, and a missing price is remembered too.
  auto [it, added] = m_models.try_emplace(*model);
  if (added) it->second.price = find_model_price(m_pricing, *model);
  m_last_model = model;
  m_last_model_totals = &it->second;
  return it->second;
}

void HistoryTotals::add_priced_usage(std::size_t day_number, const std::string* model, const Tokens& tokens,
                                     std::uint64_t hour_writes, bool fast) {
  if (tokens.total_tokens == 0) return;
  DayTotals& day = m_days[day_number];
  ModelTotals& totals = model_totals(model);
  // Every total the page receives stays exact in a double.
  if (!add_within_bound(totals.total, tokens.total_tokens) || !add_within_bound(day.total, tokens.total_tokens) ||
      !add_within_bound(day.input, tokens.input_tokens) || !add_within_bound(day.cached, tokens.cached_input_tokens) ||
      !add_within_bound(day.cache_write, tokens.cache_write_tokens) ||
      !add_within_bound(day.output, tokens.output_tokens)) {
    m_partial = true;
    return;
  }
  day.input += tokens.input_tokens;
  day.cached += tokens.cached_input_tokens;
  day.cache_write += tokens.cache_write_tokens;
  day.output += tokens.output_tokens;
  day.total += tokens.total_tokens;
  auto cost = totals.price ? price_with(*totals.price, tokens, hour_writes, fast) : std::nullopt;
  if (cost) {
    day.cost += *cost;
  } else {
    // Tokens without a cost still count in the day's totals; they are also noted per model, so
    // `finish` can tell how much of the day the cost leaves out.
    day.unpriced_models[*model] += tokens.total_tokens;
  }
  totals.total += tokens.total_tokens;
  ++m_record_count;
}

HistoryReport HistoryTotals::finish(bool available, std::int64_t scanned_at) {
  // This must run before the report is filled in, as it changes the record count and can still set
  // the partial flag. It adds to the running totals, so a second call would count the messages
  // twice.
  for (const ClaudeMessage& message : m_claude_messages) {
    add_priced_usage(message.day, message.model, message.tokens, message.hour_writes, message.fast);
  }

  HistoryReport report;
  report.period_days = m_period_days;
  report.available = available;
  report.partial = m_partial;
  report.record_count = m_record_count;
  report.scanned_at = scanned_at;
  report.today = m_today;

  for (const auto& [name, totals] : m_models) report.models.push_back(ModelTotal{std::string(name), totals.total});
  // The map has no fixed order; the name settles ties, so equal input gives an equal report.
  std::sort(report.models.begin(), report.models.end(), [](const ModelTotal& a, const ModelTotal& b) {
    if (a.total_tokens != b.total_tokens) return a.total_tokens > b.total_tokens;
    return a.name < b.name;
  });

  std::optional<std::size_t> first_used;
  for (std::size_t i = 0; i < m_days.size() && !first_used; ++i) {
    if (m_days[i].total > 0) first_used = i;
  }
  if (first_used) report.coverage_start = util::civil_from_days(m_first_day + static_cast<std::int64_t>(*first_used));

  report.days.reserve(m_days.size());
  for (std::size_t i = 0; i < m_days.size(); ++i) {
    const DayTotals& totals = m_days[i];
    HistoryDay day;
    day.date = util::civil_from_days(m_first_day + static_cast<std::int64_t>(i));
    day.input_tokens = totals.input;
    day.cached_input_tokens = totals.cached;
    day.cache_write_tokens = totals.cache_write;
    day.output_tokens = totals.output;
    day.total_tokens = totals.total;
    for (const auto& [model, tokens] : totals.unpriced_models) {
      day.unpriced_tokens += tokens;
      day.unpriced_models.emplace_back(std::string(model), tokens);
    }
    bool before_coverage = !first_used || i < *first_used;
    bool wholly_unpriced = totals.total > 0 && day.unpriced_tokens == totals.total;
    // Days before the first use, and days whose tokens all lack a price, get no cost rather than
    // 0. A later day without usage gets 0, and a day with 1000 tokens of which 400 lack a price
    // gets the cost of the other 600.
    if (!before_coverage && !wholly_unpriced) day.estimated_cost_usd = totals.cost;
    report.days.push_back(std::move(day));
  }
  return report;
}

}  // namespace tallyvane::history
