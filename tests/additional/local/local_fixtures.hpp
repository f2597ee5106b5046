#pragma once
// Shared pieces of the local reader tests: a fixed clock and zone, a temporary home with the
// tool folders below it, and small JSON builders.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "additional/catalog.hpp"
#include "additional/local/local_machine.hpp"
#include "providers/fixtures.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"
#include "util/calendar.hpp"

namespace tallyvane::testing {

// 2024-03-15 12:00:00 UTC.
inline constexpr std::int64_t k_local_now = 1'710'504'000'000;
inline constexpr std::int64_t k_day_ms = 86'400'000;

// A zone at UTC+2 throughout.
inline util::UtcOffsetLookup fixed_zone(std::int32_t offset_seconds = 7'200) {
  return [offset_seconds](std::int64_t) { return offset_seconds; };
}

inline std::int64_t utc_ms(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
  return (util::days_from_civil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second) * 1000;
}

inline local::LocalTime local_time_at(const FakeClock& clock, util::UtcOffsetLookup zone = fixed_zone()) {
  return local::LocalTime{clock.clock(), std::move(zone)};
}

inline local::LocalMachine machine_with(std::map<std::string, std::string, std::less<>> variables,
                                        const FakeClock& clock, util::UtcOffsetLookup zone = fixed_zone()) {
  return local::LocalMachine{fake_environment(std::move(variables)), local_time_at(clock, std::move(zone))};
}

inline additional::ProviderSpec local_spec(std::string id, std::string source = "local") {
  additional::ProviderSpec spec;
  spec.name = "Name of " + id;
  spec.id = std::move(id);
  spec.state = "ready";
  spec.source = std::move(source);
  return spec;
}

// Sets a file's modification time to `unix_ms`.
inline void set_modified(const std::filesystem::path& path, std::int64_t unix_ms) {
  struct timespec times[2];
  times[0].tv_sec = unix_ms / 1000;
  times[0].tv_nsec = (unix_ms % 1000) * 1'000'000;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

}  // namespace tallyvane::testing
