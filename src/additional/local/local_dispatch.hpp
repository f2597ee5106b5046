#pragma once
// The one entry through which the additional providers engine reads a provider whose source is
// "local" or "cli": at most two such readers at once, the reader chosen by provider id, and its
// result turned into a reading or an "unavailable" error.
#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <semaphore>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "additional/additional_state.hpp"
#include "additional/catalog.hpp"
#include "additional/local/device_history_readers.hpp"
#include "additional/local/local_machine.hpp"
#include "additional/reading.hpp"
#include "additional/usage_responses.hpp"
#include "util/clock.hpp"

namespace tallyvane::local {

using LocalReaderPermits = std::counting_semaphore<additional::k_local_reader_permits>;
using LocalReading = std::expected<additional::AdditionalSnapshot, additional::ProviderError>;

// A reader that builds the whole reading itself from what another program saved.
using SavedQuotaReader = std::expected<additional::AdditionalSnapshot, std::string> (*)(const additional::ProviderSpec&,
                                                                                        const LocalMachine&);
// A reader of a tool's usage records below its data folder.
using DeviceHistoryReader = DeviceHistoryResult (*)(const std::filesystem::path&, const LocalTime&);

struct SavedQuotaRow {
  std::string_view id;
  SavedQuotaReader reader;
};

struct DeviceHistoryRow {
  std::string_view id;
  std::string_view variable;        // names the tool's data folder when set
  std::string_view default_folder;  // below the home folder otherwise
  DeviceHistoryReader reader;
};

extern const std::array<SavedQuotaRow, 3> k_saved_quota_readers;
extern const std::array<DeviceHistoryRow, 4> k_device_history_readers;

// A command-line job: finds and runs its tool and gives the tool's JSON answer, or a sentence.
using CliJob = std::function<std::expected<nlohmann::json, std::string>()>;
// The engine's usage mapping, given the tool's answer under the key "quota".
using UsageResponses = additional::UsageResponses;
using UsageMapping =
    std::function<std::expected<additional::MappedUsage, std::string>(std::string_view, const UsageResponses&)>;

// The command-line side. A member left empty is not in this build: its provider then has no
// CLI usage reader.
struct CliReaders {
  CliJob byteplus;
  CliJob qoder;
  UsageMapping map_usage;
};

struct LocalReaders {
  LocalMachine machine;
  CliReaders cli;
};

// The process environment, `clock`, the system's local zone, the BytePlus Ark and Qoder jobs and
// the engine's usage mapping.
LocalReaders default_local_readers(const util::Clock& clock);

// Blocking: runs on a worker of the task pool. Waits for one of `permits` (without a time limit:
// every reader is bounded in time itself), runs the reader on this thread, and returns the permit
// with the reply. Every failure has the code "unavailable" and one sentence.
LocalReading read_local_provider(LocalReaderPermits& permits, const additional::ProviderSpec& spec,
                                 const LocalReaders& readers);

// As above with the engine's permits and the built-in readers.
LocalReading read_local_provider(additional::AdditionalState& state, const additional::ProviderSpec& spec);

}  // namespace tallyvane::local
