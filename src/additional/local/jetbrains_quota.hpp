#pragma once
// The AI Assistant quota a JetBrains IDE last received, as saved in its options file: the most
// recently written file among the known IDEs' settings folders, used when at most 24 hours old.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "additional/catalog.hpp"
#include "additional/local/local_machine.hpp"
#include "additional/reading.hpp"

namespace tallyvane::local {

inline constexpr std::array<std::string_view, 17> k_jetbrains_ide_prefixes = {
    "Aqua",   "AndroidStudio",  "CLion",        "DataGrip", "DataSpell", "GoLand",
    "IdeaIC", "IntelliJIdeaCE", "IntelliJIdea", "PhpStorm", "PyCharmCE", "PyCharm",
    "Rider",  "RubyMine",       "RustRover",    "WebStorm", "Writerside"};
inline constexpr std::string_view k_jetbrains_quota_file = "options/AIAssistantQuotaManager2.xml";
inline constexpr std::size_t k_jetbrains_settings_entries = 200;
inline constexpr std::uint64_t k_jetbrains_quota_bytes = 1'048'576;
inline constexpr std::int64_t k_jetbrains_fresh_ms = 86'400'000;

// Whether a settings folder name is a known IDE's followed by a version such as "2025.1".
bool is_jetbrains_settings_folder(std::string_view name);

std::expected<additional::AdditionalSnapshot, std::string> read_jetbrains_quota(const additional::ProviderSpec& spec,
                                                                                const LocalMachine& machine);

}  // namespace tallyvane::local
