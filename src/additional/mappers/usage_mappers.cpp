/*
 * Turns the answers of one provider read into a mapped reading. A constant table pairs provider
 * ids with mapper functions; the dispatch walks it, runs the function it finds and then judges the
 * result. Mappers do not report failure themselves, so the decision falls here: metrics or amounts
 * make a reading, and a result with neither becomes an error text.
 */
#include "additional/mappers/usage_mappers.hpp"

#include <array>

#include "additional/mappers/mappers.hpp"

namespace tallyvane::mappers {
namespace {

// One row per provider id; ids that share a vendor share its mapper.
constexpr std::array k_usage_mappers{
    MapperRow{"alibaba", map_alibaba_usage},
    MapperRow{"alibaba-cn", map_alibaba_usage},
    MapperRow{"zed", map_zed_usage},
    MapperRow{"amp", map_amp_usage},
    MapperRow{"antigravity", map_antigravity_usage},
    MapperRow{"ollama", map_ollama_usage},
    MapperRow{"factory", map_factory_usage},
    MapperRow{"factory-eu", map_factory_usage},
    MapperRow{"gemini", map_gemini_usage},
    MapperRow{"warp", map_warp_usage},
    MapperRow{"perplexity", map_perplexity_usage},
    MapperRow{"qoder", map_qoder_usage},
    MapperRow{"fireworks", map_fireworks_usage},
    MapperRow{"byteplus", map_byteplus_usage},
    MapperRow{"windsurf", map_windsurf_usage},
    MapperRow{"devin", map_windsurf_usage},
    MapperRow{"opencode", map_opencode_usage},
    MapperRow{"deepseek", map_deepseek_usage},
    MapperRow{"openrouter", map_openrouter_usage},
    MapperRow{"elevenlabs", map_elevenlabs_usage},
    MapperRow{"synthetic", map_synthetic_usage},
    MapperRow{"venice", map_venice_usage},
    MapperRow{"crofai", map_crofai_usage},
    MapperRow{"nous", map_nous_usage},
    MapperRow{"pioneer", map_pioneer_usage},
    MapperRow{"neuralwatt", map_neuralwatt_usage},
    MapperRow{"vercel", map_vercel_usage},
    MapperRow{"grok", map_grok_usage},
    MapperRow{"kimi", map_kimi_usage},
    MapperRow{"minimax", map_minimax_usage},
    MapperRow{"minimax-cn", map_minimax_usage},
    MapperRow{"zai", map_zai_usage},
    MapperRow{"zai-cn", map_zai_usage},
    MapperRow{"copilot", map_copilot_usage},
    MapperRow{"commandcode", map_commandcode_usage},
};

}  // namespace

// The span views a constant with static storage, so a caller may keep it for as long as the
// program runs.
std::span<const MapperRow> usage_mappers() { return k_usage_mappers; }

std::expected<additional::MappedUsage, std::string> map_provider_usage(std::string_view provider_id,
                                                                       const additional::UsageResponses& responses,
                                                                       const util::Clock& clock) {
  Mapper mapper = nullptr;
  for (const MapperRow& row : usage_mappers()) {
    if (row.provider_id == provider_id) {
      mapper = row.mapper;
      break;
    }
  }
  // A loop that ends without a match leaves the pointer null, so this check has to come before the
  // call.
  if (!mapper) return std::unexpected(std::string(k_no_mapper_message));
  additional::MappedUsage usage = mapper(responses, clock);
  // A plan name alone does not make a reading: such a result goes on to the error returns below.
  // On success a notice, if set, travels inside the result.
  if (!usage.metrics.empty() || !usage.amounts.empty()) return usage;
  if (usage.notice) return std::unexpected(std::move(*usage.notice));
  return std::unexpected(std::string(k_nothing_mapped_message));
}

}  // namespace tallyvane::mappers
