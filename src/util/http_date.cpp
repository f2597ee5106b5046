/*
 * Turns RFC 2822 date text into milliseconds since the Unix epoch, and calendar dates into day
 * counts. One Cursor moves left to right over the text, and each part is checked for shape as it
 * is read. The ranges of day and time and the weekday are checked only after the whole text has
 * been consumed, because the day's limit depends on month and year. The day count then serves both
 * the weekday check and the final sum.
 */
#include "util/http_date.hpp"

#include <array>
#include <cctype>

namespace tallyvane::util {
namespace {

// A forward-only reader over text it does not own, so the text must outlive it. A failed read may
// already have moved the position, so the parser gives up on failure instead of trying another
// form.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : m_text(text) {}

  bool at_end() const { return m_at == m_text.size(); }
  // Skips blanks; reports whether there were any.
  bool skip_blanks() {
    std::size_t start = m_at;
    while (!at_end() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\r' || m_text[m_at] == '\n'))
      ++m_at;
    return m_at > start;
  }
  bool take(char c) {
    if (at_end() || m_text[m_at] != c) return false;
    ++m_at;
    return true;
  }
  // The '\0' at the end is neither a letter nor a sign, so callers can test the result without
  // asking at_end() first.
  char peek() const { return at_end() ? '\0' : m_text[m_at]; }
  // Up to `max` digits, at least `min`.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max, std::size_t* count = nullptr) {
    std::size_t start = m_at;
    std::int64_t value = 0;
    while (!at_end() && m_at - start < max && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) {
      value = value * 10 + (m_text[m_at] - '0');
      ++m_at;
    }
    std::size_t got = m_at - start;
    // A run longer than `max` is refused rather than split: digits(1, 2) on "123" gives nothing,
    // not 12.
    if (got < min || (!at_end() && std::isdigit(static_cast<unsigned char>(m_text[m_at])))) return std::nullopt;
    if (count) *count = got;
    return value;
  }
  std::string_view letters() {
    std::size_t start = m_at;
    while (!at_end() && std::isalpha(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
    return m_text.substr(start, m_at - start);
  }

 private:
  std::string_view m_text;
  std::size_t m_at = 0;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

template <std::size_t N>
std::optional<unsigned> index_of(const std::array<std::string_view, N>& names, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i)
    if (equal_ignoring_case(names[i], word)) return static_cast<unsigned>(i);
  return std::nullopt;
}

constexpr std::array<std::string_view, 7> k_days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> k_months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1..12, as it indexes the table directly.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned k_lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : k_lengths[month - 1];
}

// Offset east of UTC in minutes.
std::optional<std::int64_t> read_zone(Cursor& in) {
  char sign = in.peek();
  if (sign == '+' || sign == '-') {
    in.take(sign);
    auto hhmm = in.digits(4, 4);
    if (!hhmm || *hhmm % 100 >= 60) return std::nullopt;
    // "+0530" reads as 530, which gives 5 * 60 + 30 = 330 minutes.
    std::int64_t minutes = (*hhmm / 100) * 60 + *hhmm % 100;
    return sign == '-' ? -minutes : minutes;
  }
  std::string_view name = in.letters();
  struct Named {
    std::string_view name;
    std::int64_t hours;
  };
  static constexpr Named k_zones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"EST", -5}, {"EDT", -4},
                                      {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8},
                                      {"PDT", -7}};
  for (const auto& zone : k_zones)
    if (equal_ignoring_case(zone.name, name)) return zone.hours * 60;
  // Military zones carry no reliable meaning (RFC 2822 section 4.3): read as +0000.
  if (name.size() == 1 && std::tolower(static_cast<unsigned char>(name[0])) != 'j') return 0;
  return std::nullopt;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Counts years from March, so the leap day falls at the end of a year. 1970-01-01 becomes year
  // 1969: era 4, year of era 369, day of year 306, day of era 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // lands in era -1 as year 399 of it.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

std::optional<std::int64_t> parse_rfc2822_date_ms(std::string_view text) {
  Cursor in(text);
  in.skip_blanks();

  std::optional<unsigned> weekday;
  if (std::isalpha(static_cast<unsigned char>(in.peek()))) {
    // letters() takes the whole run, so "Sunday" does not match "Sun" and is refused.
    weekday = index_of(k_days, in.letters());
    if (!weekday) return std::nullopt;
    in.skip_blanks();
    if (!in.take(',')) return std::nullopt;
    in.skip_blanks();
  }

  auto day = in.digits(1, 2);
  if (!day || !in.skip_blanks()) return std::nullopt;
  auto month = index_of(k_months, in.letters());
  if (!month || !in.skip_blanks()) return std::nullopt;
  std::size_t year_digits = 0;
  auto year = in.digits(2, 6, &year_digits);
  if (!year || !in.skip_blanks()) return std::nullopt;
  // 49 becomes 2049 and 50 becomes 1950.
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  if (year_digits == 3) *year += 1900;

  auto hour = in.digits(2, 2);
  if (!hour || !in.take(':')) return std::nullopt;
  auto minute = in.digits(2, 2);
  if (!minute) return std::nullopt;
  std::int64_t second = 0;
  if (in.take(':')) {
    auto s = in.digits(2, 2);
    if (!s) return std::nullopt;
    second = *s;
  }
  if (!in.skip_blanks()) return std::nullopt;
  auto zone = read_zone(in);
  if (!zone) return std::nullopt;
  in.skip_blanks();
  if (!in.at_end()) return std::nullopt;

  const unsigned month_number = *month + 1;
  // Second 60 is let through for leap seconds; 23:59:60 yields the same value as the following
  // midnight.
  if (*day < 1 || *day > days_in_month(*year, month_number) || *hour > 23 || *minute > 59 || second > 60)
    return std::nullopt;
  const std::int64_t days = days_from_civil(*year, month_number, static_cast<unsigned>(*day));
  // Day 0 was a Thursday, index 4 in k_days, and 11 % 7 is 4. Adding 11 rather than 4 keeps the
  // sum positive for dates before 1970, where days % 7 can be as low as -6.
  if (weekday && static_cast<unsigned>(((days % 7) + 11) % 7) != *weekday) return std::nullopt;

  // The offset is east of UTC, so it is subtracted: 12:00 +0200 is 10:00 UTC.
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + second - *zone * 60;
  return seconds * 1000;
}

}  // namespace tallyvane::util
