#pragma once
// A credential store in a temporary data folder, with a stand-in for the system keyring.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "credentials/saved_connections.hpp"
#include "credentials/token_files.hpp"
#include "platform/data_protection.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::credentials::testing {

// Seals by a reversible scramble behind a marker, counts calls, and can be told to fail.
class FakeProtection : public platform::DataProtection {
 public:
  std::optional<platform::ProtectionError> failure;
  int calls = 0;

  std::expected<std::string, platform::ProtectionError> protect(std::string_view plain) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    return std::string(k_marker) + scramble(plain);
  }

  std::expected<std::string, platform::ProtectionError> unprotect(std::string_view sealed) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    if (!sealed.starts_with(k_marker)) return std::unexpected(platform::ProtectionError::failed);
    return scramble(sealed.substr(k_marker.size()));
  }

  std::expected<void, platform::ProtectionError> check_ready() override {
    if (failure) return std::unexpected(*failure);
    return {};
  }

 private:
  static constexpr std::string_view k_marker = "sealed:";
  static std::string scramble(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(c ^ 0x5A);
    return out;
  }
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    store.local_data_folder = [this] { return std::optional<std::filesystem::path>(dir.path()); };
    store.protection = fake;
  }

  // Writes `plain` as the sealed file of the connection `name`.
  void save_record(std::string_view name, std::string_view plain) {
    ASSERT_TRUE(write_token_file(store, token_file_path(store, name).value(), plain, credential_kind_of(name)));
  }

  tallyvane::testing::TempDir dir;
  std::shared_ptr<FakeProtection> fake = std::make_shared<FakeProtection>();
  CredentialStore store;
};

}  // namespace tallyvane::credentials::testing
