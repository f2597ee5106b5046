#include "additional/local/jetbrains_options.hpp"

#include <cstddef>
#include <set>

#include <pugixml.hpp>

#include "util/json_read.hpp"

namespace tallyvane::local {
namespace {

constexpr std::string_view k_invalid_xml = "The IDE quota XML is invalid.";
constexpr std::string_view k_doctype = "External or custom XML entities are not supported.";
constexpr std::string_view k_invalid_attribute = "The IDE quota attribute is invalid.";
constexpr std::string_view k_undecodable_attribute = "The IDE quota attribute cannot be decoded.";
constexpr std::string_view k_invalid_json = "The IDE quota JSON is invalid.";

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// XML's Char production: what a character reference may name.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::optional<char32_t> character_reference(std::string_view digits) {
  unsigned base = 10;
  if (!digits.empty() && digits.front() == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t value = 0;
  for (char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  if (!is_xml_char(value)) return std::nullopt;
  return value;
}

// Where the start tag that begins at `from` ends (its '>'), quoted values skipped.
std::size_t start_tag_end(std::string_view text, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return text.size();
}

class OptionReader {
 public:
  explicit OptionReader(std::map<std::string, nlohmann::json>& named) : m_named(named) {}

  // The sentence for the element's first fault; with `attributes_only`, the JSON text of an
  // element whose start tag was cut off by a syntax error is not looked at.
  std::optional<std::string_view> read(const pugi::xml_node& option, bool attributes_only) {
    std::set<std::string_view> names;
    std::optional<std::string> name;
    std::optional<std::string> value;
    for (const pugi::xml_attribute& attribute : option.attributes()) {
      if (!names.insert(attribute.name()).second) return k_invalid_attribute;
      auto decoded = decode_attribute_value(attribute.value());
      if (!decoded) return k_undecodable_attribute;
      if (std::string_view(attribute.name()) == "name") name = std::move(*decoded);
      if (std::string_view(attribute.name()) == "value") value = std::move(*decoded);
    }
    if (attributes_only || !name || !value || (*name != "quotaInfo" && *name != "nextRefill")) return std::nullopt;
    auto parsed = util::parse_json(*value, util::RepeatedMembers::allow_last_wins);
    if (!parsed) return k_invalid_json;
    m_named[*name] = std::move(*parsed);
    return std::nullopt;
  }

 private:
  std::map<std::string, nlohmann::json>& m_named;
};

// The node after `node` in document order (the first child first); none after the last.
pugi::xml_node next_in_document(pugi::xml_node node) {
  if (pugi::xml_node child = node.first_child()) return child;
  while (node) {
    if (pugi::xml_node sibling = node.next_sibling()) return sibling;
    node = node.parent();
  }
  return {};
}

// A malformed attribute of an `option` element is the attribute's fault; a start tag that the end
// of the document cuts off is a syntax error like any unterminated tag.
std::string_view parse_failure(const pugi::xml_parse_result& result, bool option_tag_malformed) {
  switch (result.status) {
    case pugi::status_bad_doctype:
      return k_doctype;
    case pugi::status_bad_attribute:
      return option_tag_malformed ? k_invalid_attribute : k_invalid_xml;
    default:
      return k_invalid_xml;
  }
}

}  // namespace

std::optional<std::string> decode_attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    const std::size_t end = raw.find(';', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view entity = raw.substr(i + 1, end - i - 1);
    if (entity == "lt") {
      out.push_back('<');
    } else if (entity == "gt") {
      out.push_back('>');
    } else if (entity == "amp") {
      out.push_back('&');
    } else if (entity == "quot") {
      out.push_back('"');
    } else if (entity == "apos") {
      out.push_back('\'');
    } else if (!entity.empty() && entity.front() == '#') {
      auto c = character_reference(entity.substr(1));
      if (!c) return std::nullopt;
      append_utf8(out, *c);
    } else {
      return std::nullopt;
    }
    i = end;
  }
  return out;
}

std::expected<std::map<std::string, nlohmann::json>, std::string> read_quota_options(std::string text) {
  const std::string original = text;  // the parser rewrites `text` in place
  // Entities stay as written (they are resolved above, strictly); literal white space in attribute
  // values becomes a blank, as XML normalises it.
  const unsigned options = pugi::parse_doctype | pugi::parse_eol | pugi::parse_wconv_attribute;
  pugi::xml_document document;
  const pugi::xml_parse_result result =
      document.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8);
  // A document without any element is read as one without options.
  const bool failed = !result && result.status != pugi::status_no_document_element;

  // On a syntax error the tree holds what was read before it; the element read last may be the
  // one whose start tag the error cut off. Its attributes were met before the error, its JSON
  // text would only have been read after the whole tag.
  pugi::xml_node failing_element;
  bool option_tag_malformed = false;
  if (failed) {
    pugi::xml_node last;
    for (pugi::xml_node node = next_in_document(document); node; node = next_in_document(node)) {
      if (node.type() == pugi::node_element) last = node;
    }
    if (last) {
      const auto name_offset = static_cast<std::size_t>(last.name() - text.data());
      const std::size_t tag_end = start_tag_end(original, name_offset);
      if (tag_end >= static_cast<std::size_t>(result.offset)) failing_element = last;
      option_tag_malformed = failing_element && tag_end < original.size() && std::string_view(last.name()) == "option";
    }
  }

  std::map<std::string, nlohmann::json> named;
  OptionReader reader(named);
  for (pugi::xml_node node = next_in_document(document); node; node = next_in_document(node)) {
    if (node.type() == pugi::node_doctype) return std::unexpected(std::string(k_doctype));
    if (node.type() != pugi::node_element || std::string_view(node.name()) != "option") continue;
    if (auto fault = reader.read(node, node == failing_element)) return std::unexpected(std::string(*fault));
  }
  if (failed) return std::unexpected(std::string(parse_failure(result, option_tag_malformed)));
  return named;
}

}  // namespace tallyvane::local
