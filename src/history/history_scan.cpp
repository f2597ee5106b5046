#include "history/history_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "history/history_totals.hpp"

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

// The same steps as read_files_one_by_one, with the extract files read and the logs parsed on
// worker threads. The calling thread opens the logs, charges the source budget and asks the memory
// cache, all in the one-by-one order, and merges every result in that order: it charges the read
// budget, keeps and writes the extracts and adds the rows. A parse runs with the whole read budget;
// in the rare case that the budget left at its turn is smaller than what it read, the log is parsed
// again with exactly that budget, so that the result is the one of the one-by-one order.
class ParallelFiles {
 public:
  explicit ParallelFiles(const FilePhase& phase)
      : m_phase(phase), m_slots(phase.files.size()), m_misses(phase.files.size()) {}

  void run() {
    try {
      std::uint64_t source_budget = m_phase.options.source_budget;
      ReadBudget read_budget(m_phase.options.read_budget);
      std::size_t opened = 0;
      for (std::size_t index = 0; index < m_slots.size(); ++index) {
        for (; opened < m_slots.size() && opened < index + k_window; ++opened) open(opened, source_budget);
        wait_for(index);
        merge(m_slots[index], read_budget);
      }
    } catch (...) {
      stop_workers();
      throw;
    }
    stop_workers();
  }

 private:
  struct Slot {
    std::optional<OpenLog> log;  // until the merge
    ExtractKey key;
    LogStamp stamp;
    std::optional<ExtractOrigin> origin;  // none: not opened, or beyond the source budget
    SharedExtract extract;
    std::uint64_t bytes_read = 0;
    std::optional<std::string> text;
    std::exception_ptr failure;
    std::atomic<bool> done = false;
  };

  // Logs opened ahead of the merge: bounds the open files and the results that wait.
  static constexpr std::size_t k_window = 256;

  void open(std::size_t index, std::uint64_t& source_budget) {
    Slot& slot = m_slots[index];
    slot.log = open_within_budget(m_phase.files[index], source_budget, m_phase.totals);
    if (!slot.log) {
      slot.done = true;
      return;
    }
    slot.key = make_extract_key(m_phase.provider, slot.log->path);
    slot.stamp = LogStamp{slot.log->size, slot.log->modified};
    if ((slot.extract = m_phase.store.find_in_memory(slot.key, slot.stamp))) {
      slot.origin = ExtractOrigin::memory;
      slot.log.reset();
      slot.done = true;
      return;
    }
    m_misses[m_published] = index;
    ++m_published;
    if (m_work_waiters > 0) {
      // Each waiter waits for its own log: wake them all, the one whose log this is runs.
      std::lock_guard lock(m_mutex);
      m_work.notify_all();
    }
    if (m_workers.size() < m_phase.options.threads && m_workers.size() < m_published) {
      m_workers.emplace_back([this] { work(); });
    }
  }

  void work() {
    for (;;) {
      std::size_t claimed = m_claimed.fetch_add(1);
      if (claimed >= m_published) {
        std::unique_lock lock(m_mutex);
        ++m_work_waiters;
        m_work.wait(lock, [&] { return m_stopping || claimed < m_published; });
        --m_work_waiters;
        if (claimed >= m_published) return;  // stopping, and nothing more comes
      }
      std::size_t index = m_misses[claimed];
      Slot& slot = m_slots[index];
      try {
        load(slot);
      } catch (...) {
        slot.failure = std::current_exception();
      }
      slot.done = true;
      if (m_awaited == index) {
        std::lock_guard lock(m_mutex);
        m_finished.notify_one();
      }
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

  void wait_for(std::size_t index) {
    Slot& slot = m_slots[index];
    if (slot.done) return;
    m_awaited = index;
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [&] { return slot.done.load(); });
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

  void stop_workers() {
    m_stopping = true;
    {
      std::lock_guard lock(m_mutex);
      m_work.notify_all();
    }
    m_workers.clear();  // joins
  }

  const FilePhase& m_phase;
  std::vector<Slot> m_slots;
  std::vector<std::size_t> m_misses;  // slots for the workers, in order; filled before published
  // Sequentially consistent counters: a worker that finishes the awaited log, or that waits for
  // work, sees the merging thread's latest step or is seen by it.
  std::atomic<std::size_t> m_published = 0;
  std::atomic<std::size_t> m_claimed = 0;
  std::atomic<std::size_t> m_awaited = SIZE_MAX;
  std::atomic<std::size_t> m_work_waiters = 0;
  std::atomic<bool> m_stopping = false;
  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_finished;
  std::vector<std::jthread> m_workers;  // last: joined before the rest goes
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
  FoundLogs found = find_session_logs(roots, cutoff, options.walk);
  if (found.partial) totals.mark_partial();
  t.walk_ms = elapsed_ms(started);

  started = std::chrono::steady_clock::now();
  store.check_zone();
  t.files = found.files.size();
  FilePhase phase{found.files, dialect, store, options, totals, t};
  if (options.threads <= 1) {
    read_files_one_by_one(phase);
  } else {
    ParallelFiles(phase).run();
  }
  t.files_ms = elapsed_ms(started);

  started = std::chrono::steady_clock::now();
  if (store.folder()) prune_extract_folder(*store.folder(), options.prune);
  t.prune_ms = elapsed_ms(started);

  started = std::chrono::steady_clock::now();
  HistoryReport report = totals.finish(found.available, store.time().clock.unix_ms());
  t.finish_ms = elapsed_ms(started);
  return report;
}

}  // namespace tallyvane::history
