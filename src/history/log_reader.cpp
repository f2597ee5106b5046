#include "history/log_reader.hpp"

#include <algorithm>

namespace tallyvane::history {
namespace {
// An interrupted read is repeated; a source that never stops being interrupted counts as failed.
constexpr int k_max_interruptions = 10'000;
}  // namespace

LogReader::LogReader(ByteSource& source, ReadBudget& budget)
    : m_source(source), m_budget(budget), m_buffer(std::make_unique<char[]>(k_buffer_size + k_padding)) {}

std::string_view LogReader::peek() {
  if (m_begin == m_end && !refill()) return {};
  return {m_buffer.get() + m_begin, m_end - m_begin};
}

void LogReader::consume(std::size_t count) { m_begin += std::min(count, m_end - m_begin); }

bool LogReader::refill() {
  m_begin = m_end = 0;
  if (m_finished) return false;
  // With the budget spent, one probe byte tells a stream that ended exactly at the limit from one
  // that goes on; that byte is neither counted nor used.
  bool probing = m_budget.remaining() == 0;
  std::size_t want = probing ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(k_buffer_size, m_budget.remaining()));
  for (int interruptions = 0;;) {
    SourceRead got = m_source.read({m_buffer.get(), want});
    switch (got.outcome) {
      case SourceRead::Outcome::interrupted:
        if (++interruptions < k_max_interruptions) continue;
        m_failure = ReadFailure::source_failed;
        break;
      case SourceRead::Outcome::end: break;
      case SourceRead::Outcome::failed: m_failure = ReadFailure::source_failed; break;
      case SourceRead::Outcome::bytes:
        if (got.count == 0 || got.count > want) {
          m_failure = ReadFailure::source_failed;
        } else if (probing) {
          m_failure = ReadFailure::byte_limit_reached;
        } else {
          m_budget.spend(got.count);
          m_end = got.count;
          return true;
        }
        break;
    }
    m_finished = true;
    return false;
  }
}

}  // namespace tallyvane::history
