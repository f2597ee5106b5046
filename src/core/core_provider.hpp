#pragma once
// The three core providers, in the order every per-provider table uses.
#include <string_view>

namespace tallyvane::core {

enum class CoreProvider { claude, codex, cursor };

constexpr std::string_view core_provider_id(CoreProvider provider) {
  switch (provider) {
    case CoreProvider::claude: return "claude";
    case CoreProvider::codex: return "codex";
    case CoreProvider::cursor: return "cursor";
  }
  return "claude";
}

}  // namespace tallyvane::core
