/*
 * Turns a credential into a sealed file and back. Saving runs the plain text through the data
 * protection, wraps the result in a tag, a version and a digest, and replaces the file; loading
 * reads a size-limited file, checks that wrapping and opens what is inside. Failures travel as
 * std::unexpected holding a sentence from messages. Reading and writing dereference the store's
 * protection, so it must be set by then; check_can_save is the call that tests it for null.
 */
#include "credentials/token_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "config/product_info.hpp"
#include "credentials/messages.hpp"
#include "util/file_io.hpp"
#include "util/sha256.hpp"

namespace tallyvane::credentials {
namespace {

constexpr std::uint8_t k_blob_version = 1;

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

// Creates every missing folder of `folder` with mode 0700; existing ones are left as they are.
bool create_private_folders(const std::filesystem::path& folder) {
  // Grows the path one part at a time: for /home/u/data it tries /, /home, /home/u and
  // /home/u/data, so a parent exists before its child is made.
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    // EEXIST is the normal answer for a folder already there, but it also comes when a file has
    // that name, hence the directory test, which follows links.
    if (errno != EEXIST) return false;
    std::error_code error;
    if (!std::filesystem::is_directory(partial, error)) return false;
  }
  return true;
}

bool unlink_unless_absent(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::string_view protection_message(platform::ProtectionError error, Protection mode, CredentialKind kind) {
  const bool key = kind == CredentialKind::provider_key;
  // A missing keyring gets its own sentence only when saving; when opening, the same error falls
  // through to the general failure.
  if (error == platform::ProtectionError::unavailable && mode == Protection::protect) {
    return key ? messages::k_no_keyring_for_keys : messages::k_no_keyring_for_tokens;
  }
  return key ? messages::k_key_protection_failed : messages::k_protection_failed;
}

}  // namespace

std::expected<std::filesystem::path, std::string> token_file_path(const CredentialStore& store, std::string_view name) {
  // An empty std::function would throw when called, so it is tested first and treated like an
  // unknown folder.
  auto root = store.local_data_folder ? store.local_data_folder() : std::nullopt;
  if (!root || root->empty()) return fail(messages::k_storage_unavailable);
  return *root / std::string(config::product::k_identifier) / "account-tokens-v1" / (std::string(name) + ".bin");
}

std::filesystem::path token_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp");
  return temp;
}

std::expected<std::string, std::string> call_data_protection(platform::DataProtection& protection,
                                                             std::string_view bytes, Protection mode,
                                                             CredentialKind kind) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return fail(messages::k_token_too_large);
  auto result = mode == Protection::protect ? protection.protect(bytes) : protection.unprotect(bytes);
  if (!result) return fail(protection_message(result.error(), mode, kind));
  return std::move(*result);
}

std::expected<void, std::string> check_can_save(const CredentialStore& store, CredentialKind kind) {
  if (!store.protection) return fail(protection_message(platform::ProtectionError::unavailable, Protection::protect, kind));
  if (auto ready = store.protection->check_ready(); !ready) {
    return fail(protection_message(ready.error(), Protection::protect, kind));
  }
  return {};
}

std::string build_token_blob(std::string_view sealed) {
  auto digest = util::sha256(sealed);
  std::string blob;
  blob.reserve(k_blob_header_size + sealed.size());
  // Eight tag bytes, one version byte and 32 digest bytes make the 41 of k_blob_header_size;
  // unprotect_token_blob finds the fields by these offsets.
  blob.append(k_blob_tag);
  blob.push_back(static_cast<char>(k_blob_version));
  blob.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  blob.append(sealed);
  return blob;
}

std::expected<std::string, std::string> unprotect_token_blob(platform::DataProtection& protection,
                                                             std::string_view bytes, CredentialKind kind) {
  if (bytes.size() < k_blob_tag.size()) {
    // starts_with is also true for empty input, so an empty or cut-off file such as "TV-D" is
    // invalid, while other short data counts as untagged and is opened whole.
    if (k_blob_tag.starts_with(bytes)) return fail(messages::k_token_invalid);
    return call_data_protection(protection, bytes, Protection::unprotect, kind);
  }
  if (!bytes.starts_with(k_blob_tag)) return call_data_protection(protection, bytes, Protection::unprotect, kind);

  // The length test comes first, so index 8 is in range. A blob of exactly 41 bytes has a header
  // but nothing sealed and is refused too.
  if (bytes.size() <= k_blob_header_size || static_cast<std::uint8_t>(bytes[k_blob_tag.size()]) != k_blob_version) {
    return fail(messages::k_token_invalid);
  }
  auto sealed = bytes.substr(k_blob_header_size);
  auto digest = util::sha256(sealed);
  // Bytes 9 to 40 hold the digest and the sealed data starts at 41. A mismatch ends here as an
  // invalid token, before the data protection is called.
  if (bytes.substr(k_blob_tag.size() + 1, digest.size()) !=
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) {
    return fail(messages::k_token_invalid);
  }
  return call_data_protection(protection, sealed, Protection::unprotect, kind);
}

std::expected<std::string, std::string> read_token_file(const CredentialStore& store, const std::filesystem::path& path,
                                                        CredentialKind kind) {
  auto bytes = util::read_file_capped(path, k_max_token_file_bytes);
  if (!bytes) {
    switch (bytes.error()) {
      case util::ReadFailure::not_found: return fail(messages::k_no_saved_token);
      case util::ReadFailure::too_large: return fail(messages::k_token_invalid);
      case util::ReadFailure::not_a_file:
      case util::ReadFailure::cannot_open:
      case util::ReadFailure::io: return fail(messages::k_token_unreadable);
    }
  }
  return unprotect_token_blob(*store.protection, *bytes, kind);
}

std::expected<void, std::string> write_token_file(const CredentialStore& store, const std::filesystem::path& path,
                                                  std::string_view plain, CredentialKind kind) {
  // Sealing comes before any disk work, so a failure here leaves folder and file untouched.
  auto sealed = call_data_protection(*store.protection, plain, Protection::protect, kind);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto blob = build_token_blob(*sealed);

  if (!path.has_parent_path() || !path.has_filename()) return fail(messages::k_storage_unavailable);
  if (!create_private_folders(path.parent_path())) return fail(messages::k_storage_not_created);
  if (!util::write_file_atomically(path, token_temp_path(path), blob, {.mode = 0600})) {
    return fail(messages::k_token_not_saved);
  }
  return {};
}

std::expected<void, std::string> remove_token_files(const std::filesystem::path& path) {
  // The || stops at the first failure: if the temporary sibling cannot be deleted, the saved file
  // is not tried.
  if (!unlink_unless_absent(token_temp_path(path)) || !unlink_unless_absent(path)) {
    return fail(messages::k_token_not_removed);
  }
  return {};
}

}  // namespace tallyvane::credentials
