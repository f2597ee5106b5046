#pragma once
// The files of saved connections: "<local data>/<app id>/account-tokens-v1/<name>.bin", each a
// tagged blob around data sealed by the platform's data protection. Blocking; keeps nothing in
// memory between calls.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data_protection.hpp"

namespace tallyvane::credentials {

struct CredentialStore {
  // The user's local application data folder, asked for on every call; none when unknown.
  std::function<std::optional<std::filesystem::path>()> local_data_folder;
  std::shared_ptr<platform::DataProtection> protection;
};

inline constexpr std::string_view k_blob_tag = "TV-DPAPI";
inline constexpr std::size_t k_blob_header_size = 41;  // tag, version, SHA-256 of the sealed bytes
inline constexpr std::size_t k_max_token_file_bytes = 65536;

enum class Protection { protect, unprotect };

// What a saved file holds, for the words of its messages: a Codex or Cursor account token, or the
// API key (or access token) of an additional provider.
enum class CredentialKind { account_token, provider_key };

// The path of a connection's file. The name is not checked here: callers pass only names they
// resolved themselves.
std::expected<std::filesystem::path, std::string> token_file_path(const CredentialStore& store, std::string_view name);

// The temporary sibling a write goes through: the extension replaced by "tmp".
std::filesystem::path token_temp_path(const std::filesystem::path& path);

std::expected<std::string, std::string> call_data_protection(platform::DataProtection& protection,
                                                             std::string_view bytes, Protection mode,
                                                             CredentialKind kind);

// Whether a credential of `kind` could be saved now: asked before it is sent to its provider, so
// that a missing or locked keyring is said before the secret leaves the machine.
std::expected<void, std::string> check_can_save(const CredentialStore& store, CredentialKind kind);

// Tag, version 1, digest, sealed bytes.
std::string build_token_blob(std::string_view sealed);

// Checks a blob and opens its sealed bytes; data without the tag is opened whole.
std::expected<std::string, std::string> unprotect_token_blob(platform::DataProtection& protection,
                                                             std::string_view bytes, CredentialKind kind);

std::expected<std::string, std::string> read_token_file(const CredentialStore& store, const std::filesystem::path& path,
                                                        CredentialKind kind);

// Seals `plain`, then replaces the file through its temporary sibling (folder 0700, file 0600).
// A failed write leaves the previous file as it was and no temporary sibling.
std::expected<void, std::string> write_token_file(const CredentialStore& store, const std::filesystem::path& path,
                                                  std::string_view plain, CredentialKind kind);

// Deletes the temporary sibling, then the file; absent files count as deleted.
std::expected<void, std::string> remove_token_files(const std::filesystem::path& path);

}  // namespace tallyvane::credentials
