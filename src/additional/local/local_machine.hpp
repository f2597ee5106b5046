#pragma once
// What the local readers take from the machine they run on: the environment (folders), the wall
// clock and the local time zone. Tests give their own.
#include <cstdint>

#include "platform/known_folders.hpp"
#include "util/calendar.hpp"
#include "util/clock.hpp"

namespace tallyvane::local {

struct LocalTime {
  util::Clock clock;
  util::UtcOffsetLookup utc_offset_at = util::system_utc_offset_at;

  std::int64_t now_ms() const { return clock.unix_ms(); }
  util::CalendarDate date_at(std::int64_t unix_ms) const { return util::local_date_at(unix_ms, utc_offset_at); }
};

struct LocalMachine {
  platform::Environment environment = platform::process_environment();
  LocalTime time;
};

}  // namespace tallyvane::local
