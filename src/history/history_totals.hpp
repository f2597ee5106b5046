#pragma once
// The accumulator of one history scan: removes the rows that several files or events repeat, and
// adds the rest to their day and model, priced with the model price table.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/flat_index.hpp"
#include "history/history_report.hpp"
#include "history/pricing.hpp"
#include "history/usage_row.hpp"
#include "util/calendar.hpp"

namespace tallyvane::history {

inline constexpr std::uint64_t k_max_reported_tokens = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr std::size_t k_max_scan_codex_keys = 100'000;
inline constexpr std::size_t k_max_scan_claude_messages = 100'000;

class HistoryTotals {
 public:
  // The window is the `days` local dates ending with `today`.
  HistoryTotals(LogProvider pricing, util::CalendarDate today, std::uint32_t days);

  // The rows of one file, files newest first. A Codex event counts from the first file that holds
  // it; a Claude message counts once, after all files, with the largest totals any copy had and the
  // date and model of the first copy met. The totals keep the extract alive.
  void add_extract(std::shared_ptr<const FileExtract> extract);
  void mark_partial() { m_partial = true; }

  // Counts the Claude messages (in the order they were first met) and builds the report.
  HistoryReport finish(bool available, std::int64_t scanned_at);

 private:
  struct DayTotals {
    std::uint64_t input = 0, cached = 0, cache_write = 0, output = 0, total = 0;
    std::map<std::string_view, std::uint64_t> unpriced_models;
    double cost = 0;
  };
  struct ModelTotals {
    std::uint64_t total = 0;
    std::optional<ModelPrice> price;
  };
  struct ClaudeMessage {
    std::string_view id;
    std::size_t day;
    const std::string* model;
    Tokens tokens;
    std::uint64_t hour_writes;
    bool fast;
  };

  std::optional<std::size_t> day_index(util::CalendarDate date);
  ModelTotals& model_totals(const std::string* model);
  void add_priced_usage(std::size_t day, const std::string* model, const Tokens& tokens, std::uint64_t hour_writes,
                        bool fast);

  LogProvider m_pricing;
  util::CalendarDate m_today;
  std::uint32_t m_period_days;
  std::int64_t m_first_day;  // days since the epoch of the window's first date
  std::vector<DayTotals> m_days;
  util::CalendarDate m_last_date{0, 0, 0};  // no real date: the first row computes its day
  std::optional<std::size_t> m_last_day;
  std::unordered_map<std::string_view, ModelTotals> m_models;
  const std::string* m_last_model = nullptr;
  ModelTotals* m_last_model_totals = nullptr;
  std::uint64_t m_record_count = 0;
  bool m_partial = false;

  std::vector<CodexKey> m_seen_codex_keys;
  FlatIndex m_codex_index;
  std::vector<ClaudeMessage> m_claude_messages;
  FlatIndex m_claude_index;  // message id -> position in m_claude_messages
  std::vector<std::shared_ptr<const FileExtract>> m_extracts;  // the texts the views above point into
};

}  // namespace tallyvane::history
