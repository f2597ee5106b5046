#pragma once
// The table that chooses a vendor usage mapper by provider id, and the dispatch through it that
// decides whether a mapped reading counts.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "additional/reading.hpp"
#include "additional/usage_responses.hpp"
#include "util/clock.hpp"

namespace tallyvane::mappers {

// A mapper reads the answers of one provider read and returns what it could use; it never fails.
// The clock is read only by mappers whose reset rules compare with the current time.
using MapperFunction = additional::MappedUsage(const additional::UsageResponses& responses, const util::Clock& clock);
using Mapper = MapperFunction*;

struct MapperRow {
  std::string_view provider_id;
  Mapper mapper;
};

inline constexpr std::string_view k_no_mapper_message = "This provider has no verified usage mapper.";
inline constexpr std::string_view k_nothing_mapped_message =
    "The provider returned no supported usage or balance data. No values were invented.";

// Every row, in table order.
std::span<const MapperRow> usage_mappers();

// The row for `provider_id` (exact bytes, first row wins) runs on `responses`. A result with at
// least one metric or amount is returned whole; otherwise the error is the mapper's notice, or
// k_nothing_mapped_message without one. An id without a row: k_no_mapper_message.
std::expected<additional::MappedUsage, std::string> map_provider_usage(std::string_view provider_id,
                                                                       const additional::UsageResponses& responses,
                                                                       const util::Clock& clock);

}  // namespace tallyvane::mappers
