/*
 * Checks how the home, data, cache and config folders are derived from environment variables,
 * using a fake environment so the real one plays no part.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"

namespace tallyvane::platform {
namespace {

// A relative, empty or unset HOME gives no folder at all, rather than a path that would depend on
// the working directory.
TEST(KnownFolders, TakesTheHomeFolderFromAnAbsoluteHome) {
  using testing::fake_environment;
  EXPECT_EQ(home_folder(fake_environment({{"HOME", "/home/ada"}})), std::filesystem::path("/home/ada"));
  EXPECT_EQ(home_folder(fake_environment({{"HOME", "home/ada"}})), std::nullopt);
  EXPECT_EQ(home_folder(fake_environment({{"HOME", ""}})), std::nullopt);
  EXPECT_EQ(home_folder(fake_environment({})), std::nullopt);
}

TEST(KnownFolders, UsesAbsoluteXdgFoldersElseTheHomeDefaults) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::filesystem::path> data, cache, config;
  };
  // Each variable is judged on its own. A relative or empty XDG value falls back to the default
  // under HOME, as if unset. Without HOME, an absolute XDG_DATA_HOME still gives the data folder,
  // while cache and config have nothing to fall back on.
  const Case cases[] = {
      {{{"HOME", "/home/ada"}}, "/home/ada/.local/share", "/home/ada/.cache", "/home/ada/.config"},
      {{{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/xdg/data"}, {"XDG_CACHE_HOME", "/xdg/cache"},
        {"XDG_CONFIG_HOME", "/xdg/config"}},
       "/xdg/data", "/xdg/cache", "/xdg/config"},
      {{{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "relative/data"}, {"XDG_CACHE_HOME", ""},
        {"XDG_CONFIG_HOME", "config"}},
       "/home/ada/.local/share", "/home/ada/.cache", "/home/ada/.config"},
      {{{"XDG_DATA_HOME", "/xdg/data"}}, "/xdg/data", std::nullopt, std::nullopt},
      {{{"HOME", "relative"}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = testing::fake_environment(c.env);
    EXPECT_EQ(local_data_folder(env), c.data);
    EXPECT_EQ(cache_folder(env), c.cache);
    EXPECT_EQ(config_folder(env), c.config);
  }
}

}  // namespace
}  // namespace tallyvane::platform
