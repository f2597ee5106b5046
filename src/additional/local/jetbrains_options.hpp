#pragma once
// The quota values in a JetBrains options file: the JSON text in the `value` attribute of the
// `option` elements named "quotaInfo" and "nextRefill". A document type declaration is refused,
// so no entity can be defined, and attribute values resolve only the predefined entities and
// character references.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyvane::local {

// Entity and character references of one attribute value resolved; none when one cannot be.
std::optional<std::string> decode_attribute_value(std::string_view raw);

// The options by name (the later of a name wins), or the sentence for the first fault met in
// document order. `text` is valid UTF-8 without a byte-order mark.
std::expected<std::map<std::string, nlohmann::json>, std::string> read_quota_options(std::string text);

}  // namespace tallyvane::local
