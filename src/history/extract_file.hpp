#pragma once
// The extract file of one session log in history-extract-v1: its name and its JSON form.
//
//   {"version":3,"len":<log size>,"modified":"<ns since epoch>","zone":<UTC offset s>,
//    "partial":<bool>,"records":[{"date":"YYYY-MM-DD","model":"...","key":null|{"Codex":[ms,in,cached,out]}
//    |{"Claude":"<id>"},"tokens":{"inputTokens":..,"cachedInputTokens":..,"cacheWriteTokens":..,
//    "outputTokens":..,"totalTokens":..},"hour_writes":..,"fast":<bool>},...]}
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "history/usage_row.hpp"

namespace tallyvane::history {

inline constexpr std::int64_t k_extract_version = 3;
inline constexpr std::size_t k_max_extract_file_bytes = 16 * 1024 * 1024;
inline constexpr std::size_t k_max_extract_records = 100'000;

// Whether a file name has the form of an extract file: 64 hexadecimal digits and ".json".
bool is_extract_file_name(std::string_view name);

// "<sha256 of the provider byte and the path, lower-case hex>.json" inside `folder`.
std::filesystem::path extract_cache_path(const std::filesystem::path& folder, LogProvider provider,
                                         const std::filesystem::path& log_path);

// What an extract file must say about its log to be used.
struct ExtractStamp {
  std::uint64_t len = 0;
  std::string modified;  // modified_time_text of the log
  std::int32_t zone = 0;  // the local UTC offset in seconds now
};

// The whole JSON text of an extract file.
std::string write_stored_extract(const FileExtract& extract, const ExtractStamp& stamp);

// The extract that `text` holds, when it is one StoredExtract whose version, len, modified and
// zone match `expected`, with at most k_max_extract_records records that all pass restore_rows.
// The result is cacheable.
std::optional<FileExtract> read_stored_extract(std::string_view text, const ExtractStamp& expected);

}  // namespace tallyvane::history
