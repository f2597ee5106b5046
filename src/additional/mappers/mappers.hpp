#pragma once
// Every vendor usage mapper of the table in usage_mappers.cpp (declared through the function
// type: answers by endpoint key in, what could be used out).
#include "additional/mappers/usage_mappers.hpp"

namespace tallyvane::mappers {

// Coding-plan windows and model quota buckets.
MapperFunction map_alibaba_usage;
MapperFunction map_factory_usage;
MapperFunction map_antigravity_usage;
MapperFunction map_gemini_usage;

// Allowances, credits and balances of one account.
MapperFunction map_zed_usage;
MapperFunction map_amp_usage;
MapperFunction map_ollama_usage;
MapperFunction map_warp_usage;

// Used-percentage windows.
MapperFunction map_windsurf_usage;
MapperFunction map_opencode_usage;
MapperFunction map_synthetic_usage;
MapperFunction map_elevenlabs_usage;

// Balances and remaining counts.
MapperFunction map_deepseek_usage;
MapperFunction map_venice_usage;
MapperFunction map_crofai_usage;
MapperFunction map_perplexity_usage;

// Spend, credit and billing figures.
MapperFunction map_openrouter_usage;
MapperFunction map_nous_usage;
MapperFunction map_fireworks_usage;

// Credit-billed balances.
MapperFunction map_pioneer_usage;
MapperFunction map_neuralwatt_usage;
MapperFunction map_vercel_usage;

// Coding-plan quotas.
MapperFunction map_kimi_usage;
MapperFunction map_minimax_usage;
MapperFunction map_zai_usage;

// Weekly pools, seat quotas and credit windows.
MapperFunction map_grok_usage;
MapperFunction map_copilot_usage;
MapperFunction map_commandcode_usage;

// Command-line tools' answers, under the key "quota".
MapperFunction map_qoder_usage;
MapperFunction map_byteplus_usage;

}  // namespace tallyvane::mappers
