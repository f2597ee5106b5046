#pragma once
// The saved record of one connection and its JSON form.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::credentials {

// A credential as it was checked when it was saved.
struct AccountToken {
  std::string access_token;
  std::optional<std::string> account_id;  // Codex's ChatGPT account id; none for the others

  bool operator==(const AccountToken&) const = default;
};

struct StoredToken {
  std::string provider;  // the connection name: "codex", "cursor" or "external-<id>"
  AccountToken credential;
  std::optional<std::string> generation;  // the page's value of the change that saved it

  bool operator==(const StoredToken&) const = default;
};

// The reason a record could not be read or written; for diagnostics only, never shown.
struct RecordError {
  std::string reason;
};

// Compact JSON, members in the order provider, credential (access_token, account_id),
// generation; account_id null when absent, generation left out when absent. Fails when a text
// is not UTF-8, so that nothing is saved that could not be read back.
std::expected<std::string, RecordError> stored_token_to_json(const StoredToken& token);

// Reads the object form and the positional array forms. Unknown members are ignored; a repeated
// member, a missing required one, a wrong type or trailing text make the record unreadable.
std::expected<StoredToken, RecordError> parse_stored_token(std::string_view bytes);

}  // namespace tallyvane::credentials
