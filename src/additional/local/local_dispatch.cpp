/*
 * Turns a provider spec into a snapshot or an "unavailable" error. A permit is taken first; then
 * the spec's source sends it either to a command-line job, whose JSON answer goes through the
 * usage mapping, or to two tables searched by provider id. Readers run inside run_to_end, so a
 * call has three outcomes that are checked in order: it threw, it returned an error sentence, or
 * it returned a value. The permits are the state shared between concurrent calls; the readers are
 * handed in by the caller.
 */
#include "additional/local/local_dispatch.hpp"

#include <optional>
#include <utility>

#include "additional/local/byteplus_ark_job.hpp"
#include "additional/local/cline_usage.hpp"
#include "additional/local/day_totals.hpp"
#include "additional/local/jetbrains_quota.hpp"
#include "additional/local/kiro_quota.hpp"
#include "additional/local/qoder_exchange.hpp"
#include "additional/mappers/usage_mappers.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using additional::AdditionalSnapshot;
using additional::ProviderSpec;
using additional::unavailable_error;

constexpr std::string_view k_no_cli_reader = "This provider has no CLI usage reader.";
constexpr std::string_view k_no_local_reader = "This local provider has no usage reader.";
constexpr std::string_view k_no_directory = "The local provider directory is unavailable.";
constexpr std::string_view k_scan_incomplete = "The local usage scan could not complete.";
constexpr std::string_view k_byteplus_incomplete = "The BytePlus usage reader could not complete.";
constexpr std::string_view k_qoder_incomplete = "The Qoder usage reader could not complete.";
constexpr std::string_view k_no_records =
    "Local usage records could not be interpreted. No zero usage has been inferred.";
constexpr std::string_view k_complete_notice =
    "Recorded on this device in the local time zone. This is not an account quota, invoice or subscription status.";
constexpr std::string_view k_partial_notice =
    "Partial device history: some records could not be read. No account quota or billing status is inferred.";
constexpr std::string_view k_muse_notice =
    "Muse device history: reported total_tokens when available, otherwise recorded input_tokens + output_tokens "
    "only. Cache and reasoning fields are never added separately. This is not a subscription quota or bill.";
constexpr std::string_view k_muse_partial_prefix = "Partial history. ";

std::unexpected<additional::ProviderError> unavailable(std::string_view sentence) {
  return std::unexpected(unavailable_error(std::string(sentence)));
}

// Ties one permit to a scope: the constructor blocks until a permit is free, and the destructor
// gives it back on every way out, an exception included. Copying is deleted because a copy would
// release a second time what was acquired once.
class PermitHold {
 public:
  explicit PermitHold(LocalReaderPermits& permits) : m_permits(permits) { m_permits.acquire(); }
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;
  ~PermitHold() { m_permits.release(); }

 private:
  LocalReaderPermits& m_permits;
};

// Runs a reader; an exception escaping it (memory exhausted, say) is a reader that did not finish.
template <typename Reader>
auto run_to_end(Reader&& reader) -> std::optional<decltype(reader())> {
  // The reader's own result is usually an expected, so callers get an optional around it and test
  // two layers: an empty optional means it threw, an error inside means it finished and reported a
  // failure.
  try {
    return reader();
  } catch (...) {
    return std::nullopt;
  }
}

LocalReading read_cli_provider(const ProviderSpec& spec, const CliReaders& cli, std::int64_t now_ms) {
  const bool byteplus = spec.id == "byteplus";
  // Other ids are turned away here, which lets the choices below treat "not byteplus" as qoder.
  if (!byteplus && spec.id != "qoder") return unavailable(k_no_cli_reader);
  const CliJob& job = byteplus ? cli.byteplus : cli.qoder;
  // Calling an empty std::function throws. Testing the mapping along with the job also avoids
  // starting a tool whose answer could not be mapped afterwards.
  if (!job || !cli.map_usage) return unavailable(k_no_cli_reader);

  auto answer = run_to_end(job);
  if (!answer) return unavailable(byteplus ? k_byteplus_incomplete : k_qoder_incomplete);
  if (!*answer) return unavailable(answer->error());

  UsageResponses responses;
  // The first star opens the optional and the second the expected; both were checked above. The
  // JSON is moved out, so answer must not be read after this.
  responses.emplace("quota", std::move(**answer));
  auto mapped = cli.map_usage(spec.id, responses);
  if (!mapped) return unavailable(mapped.error());

  // now_ms was read by the caller before the job ran, so the time given to the snapshot does not
  // include the time the tool took.
  AdditionalSnapshot reading = additional::new_additional_snapshot(spec, now_ms);
  reading.metrics = std::move(mapped->metrics);
  reading.amounts = std::move(mapped->amounts);
  reading.plan = std::move(mapped->plan);
  reading.notice = std::move(mapped->notice);
  reading.warning = mapped->warning;
  return reading;
}

// The tool's data folder: its variable's value as it stands when set, else its folder below the
// home folder. For muse the variable is XDG_DATA_HOME, which follows the XDG rules (an empty or
// relative value is ignored).
std::optional<fs::path> data_folder(const DeviceHistoryRow& row, const platform::Environment& environment) {
  if (row.variable == "XDG_DATA_HOME") return platform::local_data_folder(environment);
  // With PI_CODING_AGENT_DIR set to /data/pi the result is /data/pi itself; without it, the home
  // folder followed by .pi/agent. A missing home folder matters only in the second case.
  if (auto value = environment(row.variable)) return fs::path(*value);
  auto home = platform::home_folder(environment);
  if (!home) return std::nullopt;
  return *home / row.default_folder;
}

LocalReading read_device_history(const ProviderSpec& spec, const DeviceHistoryRow& row, const LocalReaders& readers) {
  auto folder = data_folder(row, readers.machine.environment);
  if (!folder) return unavailable(k_no_directory);
  auto history = run_to_end([&] { return row.reader(*folder, readers.machine.time); });
  if (!history) return unavailable(k_scan_incomplete);
  if (!*history) return unavailable(history->error());
  const DeviceHistory& found = **history;
  // A scan can succeed and still yield nothing that counts as a record. That is reported as an
  // error, because a snapshot with zero totals would look like measured zero usage.
  if (found.totals.records == 0) return unavailable(k_no_records);

  AdditionalSnapshot reading = additional::new_additional_snapshot(spec, readers.machine.time.now_ms());
  reading.amounts = local_day_amounts(found.totals, readers.machine.time);
  // A partial history is still shown, but marked twice: by the warning flag and by the wording of
  // the notice chosen below.
  reading.warning = found.partial;
  if (spec.id == "muse") {
    reading.notice = std::string(found.partial ? k_muse_partial_prefix : "") + std::string(k_muse_notice);
  } else {
    reading.notice = std::string(found.partial ? k_partial_notice : k_complete_notice);
  }
  return reading;
}

}  // namespace

// This table is searched before the device-history one, so an id present in both would be served
// from here. These readers build the whole snapshot; the array size must agree with the extern
// declaration.
const std::array<SavedQuotaRow, 3> k_saved_quota_readers = {{
    {"jetbrains", read_jetbrains_quota},
    {"cline", read_cline_usage},
    {"kiro", read_kiro_quota},
}};

const std::array<DeviceHistoryRow, 4> k_device_history_readers = {{
    {"xal", "XAL_HOME", ".xal", read_xal_usage},
    {"zcode", "ZCODE_HOME", ".zcode", read_zcode_usage},
    {"pi", "PI_CODING_AGENT_DIR", ".pi/agent", read_pi_usage},
    {"muse", "XDG_DATA_HOME", ".local/share", read_muse_usage},
}};

LocalReaders default_local_readers(const util::Clock& clock) {
  LocalReaders readers;
  readers.machine.time.clock = clock;
  readers.cli.byteplus = [] { return run_ark_cli_usage(); };
  readers.cli.qoder = [] { return run_qoder_usage(); };
  // The clock is captured by value because the returned function outlives this call, and with it
  // possibly the object behind the reference.
  readers.cli.map_usage = [clock](std::string_view id, const UsageResponses& responses) {
    return mappers::map_provider_usage(id, responses, clock);
  };
  return readers;
}

LocalReading read_local_provider(LocalReaderPermits& permits, const ProviderSpec& spec, const LocalReaders& readers) {
  // Taken before the source is looked at, so "cli" and "local" providers draw on the same permits.
  // It is held until the result has been built, and even an unknown id waits for its turn.
  PermitHold permit(permits);
  if (spec.source == "cli") return read_cli_provider(spec, readers.cli, readers.machine.time.now_ms());

  for (const SavedQuotaRow& row : k_saved_quota_readers) {
    if (row.id != spec.id) continue;
    auto reading = run_to_end([&] { return row.reader(spec, readers.machine); });
    if (!reading) return unavailable(k_scan_incomplete);
    if (!*reading) return unavailable(reading->error());
    return std::move(**reading);
  }
  for (const DeviceHistoryRow& row : k_device_history_readers) {
    if (row.id == spec.id) return read_device_history(spec, row, readers);
  }
  // Reached when the source is not "cli" and neither table has the id.
  return unavailable(k_no_local_reader);
}

LocalReading read_local_provider(additional::AdditionalState& state, const ProviderSpec& spec) {
  return read_local_provider(state.local_reader_permits, spec, default_local_readers(state.clock));
}

}  // namespace tallyvane::local
