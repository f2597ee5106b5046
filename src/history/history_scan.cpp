#include "history/history_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "history/history_totals.hpp"
#include "history/scan_pool.hpp"

namespace tallyvane::history {
namespace {

constexpr std::int64_t k_day_ms = 86'400'000;

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

struct FilePhase {
  const std::vector<LogCandidate>& files;
  LogProvider provider;
  ExtractStore& store;
  const ScanOptions& options;
  HistoryTotals& totals;
  ScanTimings& timings;
};

// The log's open handle, or nothing when it cannot be opened or does not fit the source budget
// (both make the report partial).
std::optional<OpenLog> open_within_budget(const LogCandidate& file, std::uint64_t& source_budget,
                                          HistoryTotals& totals) {
  auto log = open_log_file(file.path);
  if (!log || log->size > source_budget) {
    totals.mark_partial();
    return std::nullopt;
  }
  source_budget -= log->size;
  return std::move(*log);
}

void count_origin(ScanTimings& timings, ExtractOrigin origin) {
  switch (origin) {
    case ExtractOrigin::memory: ++timings.from_memory; break;
    case ExtractOrigin::extract_file: ++timings.from_extract_files; break;
    case ExtractOrigin::parsed: ++timings.parsed; break;
  }
}

void read_files_one_by_one(const FilePhase& phase) {
  std::uint64_t source_budget = phase.options.source_budget;
  ReadBudget read_budget(phase.options.read_budget);
  for (const LogCandidate& file : phase.files) {
    auto log = open_within_budget(file, source_budget, phase.totals);
    if (!log) continue;
    ExtractOrigin origin{};
    phase.totals.add_extract(phase.store.load_file_extract(phase.provider, std::move(*log), read_budget, &origin));
    count_origin(phase.timings, origin);
  }
}

// The same steps as read_files_one_by_one, spread over the scan's threads: the logs are opened,
// and the misses of the memory cache read from their extract files or parsed, as jobs of the pool.
// The calling thread does everything whose order matters, in the one-by-one order: it charges the
// source budget, asks the memory cache, charges the read budget, keeps and writes the extracts and
// adds the rows. A parse runs with the whole read budget; in the rare case that the budget left at
// its turn is smaller than what it read, the log is parsed again with exactly that budget, so that
// the result is the one of the one-by-one order.
class ParallelFiles {
 public:
  ParallelFiles(const FilePhase& phase, ScanPool& pool) : m_phase(phase), m_pool(pool), m_slots(phase.files.size()) {}
  ParallelFiles(const ParallelFiles&) = delete;
  ParallelFiles& operator=(const ParallelFiles&) = delete;
  // The jobs refer to the slots: none may outlive them, also when a merge threw.
  ~ParallelFiles() {
    m_pool.help_until([&] { return m_outstanding.load() == 0; });
  }

  void run() {
    const std::size_t count = m_slots.size();
    std::uint64_t source_budget = m_phase.options.source_budget;
    ReadBudget read_budget(m_phase.options.read_budget);
    std::size_t submitted = 0;  // logs whose opening is queued
    std::size_t resolved = 0;   // logs charged and looked up, in order
    std::size_t merged = 0;
    while (merged < count) {
      if (submitted < count && submitted < merged + k_window / 2) submitted = submit_opens(submitted, merged);
      while (resolved < submitted && m_slots[resolved].opened) resolve(resolved++, source_budget);
      if (merged < resolved && m_slots[merged].done) {
        merge(m_slots[merged++], read_budget);
        continue;
      }
      m_pool.help_until([&] {
        return (resolved < submitted && m_slots[resolved].opened.load()) ||
               (merged < resolved && m_slots[merged].done.load());
      });
    }
  }

 private:
  struct Slot {
    std::optional<OpenLog> log;  // from its opening until its merge (a hit lets go at once)
    ExtractKey key;
    LogStamp stamp;
    std::optional<ExtractOrigin> origin;  // none: not opened, or beyond the source budget
    SharedExtract extract;
    std::uint64_t bytes_read = 0;
    std::optional<std::string> text;
    std::exception_ptr failure;
    std::atomic<bool> opened = false;
    std::atomic<bool> done = false;
  };

  // Logs opened ahead of the merge: bounds the open files and the results that wait.
  static constexpr std::size_t k_window = 256;

  std::size_t submit_opens(std::size_t from, std::size_t merged) {
    std::size_t to = std::min(m_slots.size(), merged + k_window);
    std::vector<std::function<void()>> jobs;
    jobs.reserve(to - from);
    for (std::size_t index = from; index < to; ++index) {
      jobs.emplace_back([this, index] {
        Slot& slot = m_slots[index];
        try {
          auto log = open_log_file(m_phase.files[index].path);
          if (log) {
            slot.key = make_extract_key(m_phase.provider, log->path);
            slot.stamp = LogStamp{log->size, log->modified};
            slot.log = std::move(*log);
          }
        } catch (...) {
          slot.failure = std::current_exception();
        }
        slot.opened = true;
        --m_outstanding;
      });
    }
    submit(std::move(jobs));
    return to;
  }

  // The source budget and the memory cache, in the one-by-one order; a miss goes to the pool.
  void resolve(std::size_t index, std::uint64_t& source_budget) {
    Slot& slot = m_slots[index];
    if (slot.failure) {  // the merge throws it
      slot.done = true;
      return;
    }
    if (!slot.log || slot.stamp.len > source_budget) {
      m_phase.totals.mark_partial();
      slot.log.reset();
      slot.done = true;
      return;
    }
    source_budget -= slot.stamp.len;
    if ((slot.extract = m_phase.store.find_in_memory(slot.key, slot.stamp))) {
      slot.origin = ExtractOrigin::memory;
      slot.log.reset();
      slot.done = true;
      return;
    }
    std::vector<std::function<void()>> job;
    job.emplace_back([this, &slot] {
      try {
        load(slot);
      } catch (...) {
        slot.failure = std::current_exception();
      }
      slot.done = true;
      --m_outstanding;
    });
    submit(std::move(job));
  }

  // Counted before they are queued, so that the count never misses a running job.
  void submit(std::vector<std::function<void()>> jobs) {
    std::size_t count = jobs.size();
    m_outstanding += count;
    try {
      m_pool.submit(std::move(jobs));
    } catch (...) {
      m_outstanding -= count;
      throw;
    }
  }

  // load_file_extract after the memory lookup, up to the point where it would keep or write.
  void load(Slot& slot) {
    const OpenLog& log = *slot.log;
    if (auto stored = m_phase.store.read_extract_file(m_phase.provider, log.path, slot.stamp)) {
      slot.origin = ExtractOrigin::extract_file;
      slot.extract = std::make_shared<const FileExtract>(std::move(*stored));
      return;
    }
    ReadBudget whole(m_phase.options.read_budget);
    slot.origin = ExtractOrigin::parsed;
    slot.extract = std::make_shared<const FileExtract>(parse_log(m_phase.provider, log, whole, m_phase.store.time()));
    slot.bytes_read = m_phase.options.read_budget - whole.remaining();
    if (slot.extract->cacheable) slot.text = m_phase.store.extract_file_text(*slot.extract, slot.stamp);
  }

  void merge(Slot& slot, ReadBudget& read_budget) {
    if (slot.failure) std::rethrow_exception(slot.failure);
    if (!slot.origin) return;
    count_origin(m_phase.timings, *slot.origin);
    switch (*slot.origin) {
      case ExtractOrigin::memory: break;
      case ExtractOrigin::extract_file: m_phase.store.remember_extract(slot.key, slot.stamp, slot.extract); break;
      case ExtractOrigin::parsed:
        if (slot.bytes_read <= read_budget.remaining()) {
          read_budget.spend(slot.bytes_read);
        } else {
          slot.extract = std::make_shared<const FileExtract>(
              parse_log(m_phase.provider, *slot.log, read_budget, m_phase.store.time()));
          slot.text.reset();
          if (slot.extract->cacheable) slot.text = m_phase.store.extract_file_text(*slot.extract, slot.stamp);
        }
        if (slot.extract->cacheable) {
          m_phase.store.store_parsed(slot.key, m_phase.provider, slot.log->path, slot.stamp, slot.extract, slot.text);
        }
        break;
    }
    slot.log.reset();
    slot.text.reset();
    m_phase.totals.add_extract(std::move(slot.extract));
  }

  const FilePhase& m_phase;
  ScanPool& m_pool;
  std::vector<Slot> m_slots;
  std::atomic<std::size_t> m_outstanding = 0;  // jobs queued or running
};

}  // namespace

unsigned default_scan_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

HistoryReport scan_usage_history(core::CoreProvider provider, const std::vector<std::filesystem::path>& roots,
                                 util::CalendarDate today, std::uint32_t days, ExtractStore& store,
                                 const ScanOptions& options, ScanTimings* timings) {
  ScanTimings local_timings;
  ScanTimings& t = timings ? *timings : local_timings;
  t = ScanTimings{};
  LogProvider dialect = provider == core::CoreProvider::claude ? LogProvider::claude : LogProvider::codex;
  HistoryTotals totals(dialect, today, days);

  auto started = std::chrono::steady_clock::now();
  std::int64_t now_ms = store.time().clock.unix_ms();
  std::int64_t span_ms = (static_cast<std::int64_t>(days) + 1) * k_day_ms;
  FileTime cutoff = now_ms - span_ms < 0 ? FileTime{} : file_time_from_unix_ms(now_ms - span_ms);
  std::optional<ScanPool> pool;
  if (options.threads > 1 && !roots.empty()) pool.emplace(options.threads);
  ScanPool* threads = pool ? &*pool : nullptr;
  FoundLogs found = find_session_logs(roots, cutoff, options.walk, threads);
  if (found.partial) totals.mark_partial();
  t.walk_ms = elapsed_ms(started);

  started = std::chrono::steady_clock::now();
  store.check_zone();
  t.files = found.files.size();
  FilePhase phase{found.files, dialect, store, options, totals, t};
  if (threads) {
    ParallelFiles(phase, *threads).run();
  } else {
    read_files_one_by_one(phase);
  }
  t.files_ms = elapsed_ms(started);

  started = std::chrono::steady_clock::now();
  if (store.folder()) prune_extract_folder(*store.folder(), options.prune, threads);
  t.prune_ms = elapsed_ms(started);

  started = std::chrono::steady_clock::now();
  HistoryReport report = totals.finish(found.available, store.time().clock.unix_ms());
  t.finish_ms = elapsed_ms(started);
  return report;
}

}  // namespace tallyvane::history
