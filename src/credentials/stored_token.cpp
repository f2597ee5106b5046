/*
 * Converts a saved record to JSON and back. Writing produces the object form, while reading
 * accepts objects or positional arrays, at both the record and the credential level. The reader
 * first picks out pointers to the members, whichever form it met, and then runs one shared set of
 * type checks on them. Both directions report problems as a RecordError.
 */
#include "credentials/stored_token.hpp"

#include "util/json_read.hpp"
#include "util/json_writer.hpp"
#include "util/utf8.hpp"

namespace tallyvane::credentials {
namespace {

using nlohmann::json;

std::unexpected<RecordError> unreadable(std::string reason) { return std::unexpected(RecordError{std::move(reason)}); }

// A member that may be absent, null or a string.
std::expected<std::optional<std::string>, RecordError> optional_text(const json* value, const char* name) {
  // A null pointer means the member was absent. It gives the same empty result as a JSON null, so
  // later code cannot tell the two apart.
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return unreadable(std::string(name) + " is not a string");
  return std::optional<std::string>{value->get<std::string>()};
}

// The result points into the object, so it must not be used after the parsed document is gone.
const json* member(const json& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::expected<AccountToken, RecordError> read_account_token(const json& value) {
  const json* access_token = nullptr;
  const json* account_id = nullptr;
  if (value.is_object()) {
    access_token = member(value, "access_token");
    account_id = member(value, "account_id");
  } else if (value.is_array()) {
    // Both positions are required, even without an account id: ["abc", null] is read, ["abc"] is
    // refused. In the object form account_id may be left out.
    if (value.size() != 2) return unreadable("credential array does not have two elements");
    access_token = &value[0];
    account_id = &value[1];
  } else {
    return unreadable("credential is neither an object nor an array");
  }
  if (access_token == nullptr || !access_token->is_string()) return unreadable("access_token missing or not a string");
  auto id = optional_text(account_id, "account_id");
  if (!id) return std::unexpected(id.error());
  return AccountToken{access_token->get<std::string>(), std::move(*id)};
}

}  // namespace

std::expected<std::string, RecordError> stored_token_to_json(const StoredToken& token) {
  const auto& credential = token.credential;
  // Checked before the writer starts, so a bad text yields an error and no partial JSON.
  if (!util::is_valid_utf8(token.provider) || !util::is_valid_utf8(credential.access_token) ||
      (credential.account_id && !util::is_valid_utf8(*credential.account_id)) ||
      (token.generation && !util::is_valid_utf8(*token.generation))) {
    return unreadable("a text is not UTF-8");
  }
  util::JsonWriter writer;
  // The order of these calls is the order of the members. A Cursor token "abc" without a
  // generation becomes
  // {"provider":"cursor","credential":{"access_token":"abc","account_id":null}}.
  writer.begin_object().key("provider").string(token.provider);
  writer.key("credential").begin_object();
  writer.key("access_token").string(credential.access_token);
  writer.key("account_id").optional_string(credential.account_id);
  writer.end_object();
  if (token.generation) writer.key("generation").string(*token.generation);
  writer.end_object();
  return std::move(writer).take();
}

std::expected<StoredToken, RecordError> parse_stored_token(std::string_view bytes) {
  auto document = util::parse_json(bytes, util::RepeatedMembers::reject, 8);
  if (!document) return unreadable(document.error().reason);

  const json* provider = nullptr;
  const json* credential = nullptr;
  const json* generation = nullptr;
  if (document->is_object()) {
    provider = member(*document, "provider");
    credential = member(*document, "credential");
    generation = member(*document, "generation");
  } else if (document->is_array()) {
    // The generation is the optional third element: ["codex", ["abc", "id1"]] leaves it unset, and
    // a third text fills it. The credential inside may take either form, whatever the outer one
    // is.
    if (document->size() < 2 || document->size() > 3) return unreadable("record array has the wrong length");
    provider = &(*document)[0];
    credential = &(*document)[1];
    if (document->size() == 3) generation = &(*document)[2];
  } else {
    return unreadable("record is neither an object nor an array");
  }

  if (provider == nullptr || !provider->is_string()) return unreadable("provider missing or not a string");
  if (credential == nullptr) return unreadable("credential missing");
  auto token = read_account_token(*credential);
  if (!token) return std::unexpected(token.error());
  auto saved_generation = optional_text(generation, "generation");
  if (!saved_generation) return std::unexpected(saved_generation.error());
  // The strings are copied out of the document, so the record stays valid after it is destroyed.
  // The provider text is not compared with known names here; callers match it against the name
  // they asked for.
  return StoredToken{provider->get<std::string>(), std::move(*token), std::move(*saved_generation)};
}

}  // namespace tallyvane::credentials
