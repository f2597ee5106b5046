#pragma once
// Cline's request history on this device: one ledger (ui_messages.json) per task folder, in the
// command-line tool's data folder and in the VS Code extension's storage. Each request counts
// once, with its largest token total, on the local day of its start.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "additional/catalog.hpp"
#include "additional/local/local_machine.hpp"
#include "additional/reading.hpp"

namespace tallyvane::local {

inline constexpr std::size_t k_cline_root_entries = 1'000;
inline constexpr std::uint64_t k_cline_read_budget = 67'108'864;
inline constexpr std::uint64_t k_cline_ledger_bytes = 16'777'216;
inline constexpr std::size_t k_cline_ledger_records = 100'000;
inline constexpr std::size_t k_cline_requests = 100'000;

// Folders relative to the home folder and to the configuration folder (VS Code's user data).
inline constexpr std::string_view k_cline_cli_data = ".cline/data";
inline constexpr std::string_view k_cline_vscode_tasks = "Code/User/globalStorage/saoudrizwan.claude-dev/tasks";

std::expected<additional::AdditionalSnapshot, std::string> read_cline_usage(const additional::ProviderSpec& spec,
                                                                            const LocalMachine& machine);

}  // namespace tallyvane::local
