#pragma once
// What a supplied account token is checked against. Settings rather than literals spread
// through the checks, so a provider that changes its key or claim format is one edit away.
#include <string>

namespace tallyvane::config {

struct TokenSettings {
  // The first characters of the providers' secret API keys: an API key pasted where an
  // account access token belongs is refused with its own message.
  std::string api_key_prefix = "sk-";
  // The namespaced claim of a Codex access token that carries the ChatGPT account id, and the
  // member inside it.
  std::string account_claim = "https://api.openai.com/auth";
  std::string account_id_member = "chatgpt_account_id";
};

inline const TokenSettings& default_token_settings() {
  static const TokenSettings settings;
  return settings;
}

}  // namespace tallyvane::config
