// libFuzzer target for the session-log scan. The first byte picks the dialect, how the source
// hands out its bytes and the read budget; the rest is the log. Beyond "no crash, no leak, no
// undefined behaviour" it checks that read chunking never changes the result and that every row
// keeps the counters' invariants.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "history/byte_source.hpp"
#include "history/log_reader.hpp"
#include "history/pricing.hpp"
#include "history/scan_log_file.hpp"

namespace {

using namespace tallyvane::history;

// Hands out the log in small pieces. It only views the bytes, so the caller's buffer must outlive
// it.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::string_view bytes, std::size_t chunk) : m_rest(bytes), m_chunk(chunk) {}
  SourceRead read(std::span<char> into) override {
    // Flips on each call, starting with an interruption. Three bytes in chunks of two give:
    // interrupted, 2, interrupted, 1, interrupted, ended.
    if (m_interrupt = !m_interrupt; m_interrupt) return SourceRead::interrupted();
    if (m_rest.empty()) return SourceRead::ended();
    std::size_t n = std::min({into.size(), m_chunk, m_rest.size()});
    std::memcpy(into.data(), m_rest.data(), n);
    m_rest.remove_prefix(n);
    return SourceRead::got(n);
  }

 private:
  std::string_view m_rest;
  std::size_t m_chunk;
  bool m_interrupt = false;
};

FileExtract scan(ByteSource& source, LogProvider provider, std::uint64_t budget_bytes) {
  // Built once, with a fixed clock, so a result depends on the input alone and a crash can be
  // replayed.
  static const HistoryTime time = [] {
    HistoryTime t;
    t.clock.unix_ms = [] { return std::int64_t{1'773'576'000'000}; };
    // The offset changes from one second to the next: second 0 gives -9000, second 6 gives 1800.
    // Negative seconds keep their sign in the remainder, so -6 gives -19800.
    t.utc_offset_at = [](std::int64_t seconds) { return static_cast<std::int32_t>((seconds % 7) * 1800 - 9000); };
    return t;
  }();
  // A new budget for each scan, so one scan cannot use up the next one's.
  ReadBudget budget(budget_bytes);
  LogReader reader(source, budget);
  return scan_log_file(reader, provider, time);
}

// Unlike `assert`, this also works in builds with NDEBUG, and libFuzzer reports the abort as a
// crash.
void check(bool condition) {
  if (!condition) std::abort();
}

bool same_rows(const FileExtract& a, const FileExtract& b) {
  if (a.rows.size() != b.rows.size() || a.partial != b.partial || a.cacheable != b.cacheable) return false;
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    const StoredUsage& x = a.rows[i];
    const StoredUsage& y = b.rows[i];
    if (x.date != y.date || *x.model != *y.model || x.key != y.key || !(x.tokens == y.tokens) ||
        x.hour_writes != y.hour_writes || x.fast != y.fast) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a control byte, `size - 1` below would wrap around.
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  std::string_view log(reinterpret_cast<const char*>(data + 1), size - 1);
  LogProvider provider = (control & 1) ? LogProvider::claude : LogProvider::codex;
  // For control 0x15, bit 0 picks claude, bits 1 to 3 hold 2 and give 4 bytes per read, and bit 4
  // asks for the short budget.
  std::size_t chunk = std::size_t{1} << ((control >> 1) & 7);  // 1 .. 128 bytes per read
  bool short_budget = (control & 0x10) != 0;

  MemoryByteSource whole_source(log);
  FileExtract whole = scan(whole_source, provider, 1ull << 40);
  ChunkedSource chunked_source(log, chunk);
  check(same_rows(whole, scan(chunked_source, provider, 1ull << 40)));

  for (const StoredUsage& row : whole.rows) {
    const Tokens& t = row.tokens;
    // Below 2^53 a double holds every whole number exactly.
    check(t.total_tokens < (1ull << 53));
    check(row.model && row.model->size() < 200);
    if (provider == LogProvider::claude) {
      check(t.total_tokens == t.input_tokens + t.output_tokens && t.total_tokens > 0);
      // Cached and cache-write tokens are parts of the input, so the total does not add them
      // again.
      check(t.cached_input_tokens + t.cache_write_tokens <= t.input_tokens);
      check(row.hour_writes <= t.cache_write_tokens);
      check(!row.key || std::holds_alternative<ClaudeKey>(*row.key));
    } else {
      check(row.key && std::holds_alternative<CodexKey>(*row.key) && !row.fast);
    }
    (void)price_usage_row(provider, *row.model, t, row.hour_writes, row.fast);
  }
  (void)normalize_claude_model(log);
  (void)normalize_codex_model(log);

  if (short_budget && !log.empty()) {
    MemoryByteSource source(log);
    // One byte too few for the whole log, so the scan must report itself partial and not
    // cacheable. An empty log is skipped above because its length minus one would wrap.
    FileExtract cut = scan(source, provider, log.size() - 1);
    check(cut.partial && !cut.cacheable && cut.rows.size() <= whole.rows.size());
  }
  return 0;
}
