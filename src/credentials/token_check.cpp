/*
 * Cleans an account token and decides whether it can be accepted. Normalizing trims the text,
 * drops a leading bearer word, and refuses malformed tokens and API keys. A Cursor token is then
 * finished, while a Codex token also needs an account id, either given or read from the token's
 * payload, and that id must pass its own check. Refusals are returned as message texts.
 */
#include "credentials/token_check.hpp"

#include <vector>

#include "credentials/messages.hpp"
#include "util/base64.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tallyvane::credentials {
namespace {

constexpr std::size_t k_max_token_bytes = 16384;
constexpr std::size_t k_max_account_id_bytes = 256;
constexpr std::string_view k_bearer = "Bearer ";

// Covers the control ranges on both sides of printable ASCII, including 0x7F. The space, 0x20, is
// left to the whitespace test.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Splits into code points; none when the text is not UTF-8.
std::optional<std::vector<char32_t>> code_points(std::string_view text) {
  std::vector<char32_t> points;
  std::size_t position = 0;
  while (position < text.size()) {
    auto point = util::next_code_point(text, position);
    if (!point) return std::nullopt;
    points.push_back(*point);
  }
  return points;
}

// Returns the text between the first two dots: "aaa.bbb.ccc" gives "bbb", and so does "aaa.bbb",
// because a missing second dot takes the rest. Without a dot the result is empty.
std::string_view jwt_payload(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return {};
  auto rest = token.substr(first + 1);
  return rest.substr(0, rest.find('.'));
}

}  // namespace

bool check_account_id(std::string_view text) {
  if (text.size() > k_max_account_id_bytes) return false;
  for (char c : text) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::optional<std::string> read_chatgpt_account_id(std::optional<std::string_view> account_id, std::string_view token,
                                                   const config::TokenSettings& settings) {
  // A given id wins without the token being looked at, and is returned unchecked; the caller
  // applies check_account_id to the result.
  if (account_id) return std::string(*account_id);
  auto payload = jwt_payload(token);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  if (payload.empty()) return std::nullopt;
  // The decoder is asked for the unpadded alphabet, which is why trailing '=' signs were stripped
  // above.
  auto decoded = util::base64_decode(payload, util::Base64Alphabet::url_unpadded);
  if (!decoded) return std::nullopt;
  auto claims = util::parse_json(*decoded, util::RepeatedMembers::allow_last_wins, 32);
  if (!claims || !claims->is_object()) return std::nullopt;
  // The id sits one level down: the claim must be an object, and the id a string member of it.
  // Anything else counts as no id, not as an error.
  auto claim = claims->find(settings.account_claim);
  if (claim == claims->end() || !claim->is_object()) return std::nullopt;
  auto id = claim->find(settings.account_id_member);
  if (id == claim->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::expected<AccountToken, std::string> normalize_account_token(core::CoreProvider provider, std::string_view token,
                                                                 std::optional<std::string_view> account_id,
                                                                 const config::TokenSettings& settings) {
  using core::CoreProvider;
  auto refuse = [](std::string_view message) { return std::unexpected(std::string(message)); };
  if (provider == CoreProvider::claude) return refuse(messages::k_claude_token_refused);

  std::string_view cleaned = util::trim_unicode_whitespace(token);
  // One bearer word is removed: " Bearer abc " becomes "abc", but "Bearer Bearer abc" leaves
  // "Bearer abc", which the whitespace test refuses.
  if (cleaned.size() >= k_bearer.size() && cleaned.starts_with(k_bearer)) {
    cleaned = util::trim_unicode_whitespace(cleaned.substr(k_bearer.size()));
  }
  // The size is measured after cleaning, and before the text is split into code points, which
  // bounds that work.
  if (cleaned.empty() || cleaned.size() > k_max_token_bytes) return refuse(messages::k_token_malformed);
  auto points = code_points(cleaned);
  if (!points) return refuse(messages::k_token_malformed);
  for (char32_t c : *points) {
    if (util::is_unicode_whitespace(c)) return refuse(messages::k_token_malformed);
  }
  for (char32_t c : *points) {
    if (is_control(c)) return refuse(messages::k_token_malformed);
  }
  // An empty prefix would match every token, so it switches this test off.
  if (!settings.api_key_prefix.empty() && cleaned.starts_with(settings.api_key_prefix)) {
    return refuse(messages::k_api_key_given);
  }

  // A blank id counts as not given, so a Codex token falls back to its claim.
  std::optional<std::string_view> given_id;
  if (account_id) {
    auto trimmed = util::trim_unicode_whitespace(*account_id);
    if (!trimmed.empty()) given_id = trimmed;
  }
  // Returns before the account id is examined, so an id supplied with a Cursor token is dropped
  // without being checked.
  if (provider == CoreProvider::cursor) return AccountToken{std::string(cleaned), std::nullopt};

  auto id = read_chatgpt_account_id(given_id, cleaned, settings);
  if (!id) return refuse(messages::k_account_id_needed);
  if (!check_account_id(*id)) return refuse(messages::k_account_id_invalid);
  return AccountToken{std::string(cleaned), std::move(*id)};
}

}  // namespace tallyvane::credentials
