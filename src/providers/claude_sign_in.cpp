#include "providers/claude_sign_in.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "providers/failure.hpp"
#include "util/file_io.hpp"
#include "util/json_read.hpp"
#include "util/path_compare.hpp"

namespace tallyvane::providers {
namespace {

constexpr std::uint64_t k_credentials_cap = 65'536;
constexpr std::uint64_t k_account_file_cap = 16'777'216;
constexpr std::size_t k_token_min = 10;
constexpr std::size_t k_token_max = 16'384;
constexpr std::size_t k_account_id_max = 128;
// Claude Code's OAuth access tokens all begin with these ten characters.
constexpr std::string_view k_oauth_token_prefix = "sk-ant-oat";

constexpr std::string_view k_not_signed_in = "Sign in to Claude Code on this device, then refresh here.";
constexpr std::string_view k_unreadable = "The Claude Code sign-in could not be read.";
constexpr std::string_view k_too_large = "The Claude Code sign-in is unexpectedly large.";
constexpr std::string_view k_unsupported_format = "The Claude Code sign-in format is not supported.";
constexpr std::string_view k_no_subscription_token =
    "Sign in to Claude Code with your Claude subscription to read usage limits.";
constexpr std::string_view k_expired = "Your Claude Code sign-in has expired.";
constexpr std::string_view k_missing_scope =
    "Your Claude Code sign-in cannot read usage limits. Sign in again in Claude Code with your Claude account.";

bool acceptable_token(std::string_view token) {
  return token.size() >= k_token_min && token.size() <= k_token_max && token.starts_with(k_oauth_token_prefix) &&
         std::ranges::all_of(token, [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte >= 33 && byte <= 126;
         });
}

// Unsigned integers above the signed range, and numbers with a fraction, give nothing.
std::optional<std::int64_t> signed_integer(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

bool grants_profile_scope(const nlohmann::json& scopes) {
  return std::ranges::any_of(scopes, [](const nlohmann::json& scope) {
    return scope.is_string() && scope.get_ref<const std::string&>() == "user:profile";
  });
}

std::string plan_label(const std::string* subscription, const std::string* tier) {
  if (subscription == nullptr) return "Subscription";
  if (*subscription == "pro") return "Pro";
  if (*subscription == "max") {
    if (tier != nullptr && *tier == "default_claude_max_5x") return "Max 5x";
    if (tier != nullptr && *tier == "default_claude_max_20x") return "Max 20x";
    return "Max";
  }
  if (*subscription == "team") return "Team";
  if (*subscription == "enterprise") return "Enterprise";
  return "Subscription";
}

// A record may also be written as an array of its members in order; both records here have one.
const nlohmann::json* only_member(const nlohmann::json& record, std::string_view name) {
  if (record.is_array()) return record.size() == 1 ? &record[0] : nullptr;
  return util::find_member(&record, name);
}

}  // namespace

std::expected<ClaudeSignIn, std::string> read_claude_credentials(const std::filesystem::path& folder,
                                                                 std::int64_t now_ms) {
  auto bytes = util::read_file_capped(folder / ".credentials.json", k_credentials_cap);
  if (!bytes) {
    switch (bytes.error()) {
      case util::ReadFailure::too_large: return fail(k_too_large);
      case util::ReadFailure::io: return fail(k_unreadable);
      case util::ReadFailure::not_found:
      case util::ReadFailure::not_a_file:
      case util::ReadFailure::cannot_open: return fail(k_not_signed_in);
    }
    return fail(k_not_signed_in);
  }
  auto document = util::parse_json(*bytes, util::RepeatedMembers::allow_last_wins);
  if (!document) return fail(k_unsupported_format);

  const nlohmann::json* oauth = util::find_member(&*document, "claudeAiOauth");
  const std::string* token = util::find_string_member(oauth, "accessToken");
  if (token == nullptr || !acceptable_token(*token)) return fail(k_no_subscription_token);

  if (auto expires_at = signed_integer(util::find_member(oauth, "expiresAt")); expires_at && now_ms >= *expires_at) {
    return fail(k_expired);
  }
  if (const nlohmann::json* scopes = util::find_member(oauth, "scopes");
      scopes != nullptr && scopes->is_array() && !grants_profile_scope(*scopes)) {
    return fail(k_missing_scope);
  }
  return ClaudeSignIn{*token, plan_label(util::find_string_member(oauth, "subscriptionType"),
                                         util::find_string_member(oauth, "rateLimitTier"))};
}

std::optional<std::string> read_claude_account(const std::filesystem::path& folder, bool default_folder,
                                               const platform::Environment& environment) {
  std::filesystem::path account_folder = folder;
  if (default_folder) {
    if (auto home = platform::home_folder(environment); home && util::same_path_components(folder, *home / ".claude")) {
      account_folder = *home;
    }
  }
  auto bytes = util::read_file_capped(account_folder / ".claude.json", k_account_file_cap);
  if (!bytes) return std::nullopt;
  auto config = util::parse_json(*bytes, util::RepeatedMembers::reject);
  if (!config) return std::nullopt;

  const nlohmann::json* account = only_member(*config, "oauthAccount");
  if (account == nullptr) return std::nullopt;
  const nlohmann::json* id = only_member(*account, "accountUuid");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const auto& text = id->get_ref<const std::string&>();
  if (text.empty() || text.size() > k_account_id_max) return std::nullopt;
  return text;
}

}  // namespace tallyvane::providers
