#pragma once
// A temporary machine for the profile tests: a home folder, a folder beside it (outside the home)
// and the environment that names them.
#include <filesystem>
#include <map>
#include <string>

#include "providers/fixtures.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::testing {

class ProfileTestHome {
 public:
  ProfileTestHome() {
    std::filesystem::create_directories(m_root / "home" / "user");
    std::filesystem::create_directories(m_root / "outside");
    // Compare against what the system reports, in case the temporary folder is reached by a link.
    m_home = std::filesystem::canonical(m_root / "home" / "user");
    m_outside = std::filesystem::canonical(m_root / "outside");
  }

  const std::filesystem::path& home() const { return m_home; }
  const std::filesystem::path& outside() const { return m_outside; }

  // HOME plus `extra`.
  platform::Environment environment(std::map<std::string, std::string, std::less<>> extra = {}) const {
    extra.emplace("HOME", m_home.string());
    return fake_environment(std::move(extra));
  }

  static void make_folder(const std::filesystem::path& path) { std::filesystem::create_directories(path); }

 private:
  TempDir m_root;
  std::filesystem::path m_home;
  std::filesystem::path m_outside;
};

}  // namespace tallyvane::testing
