/*
 * Builds fake install trees in temporary folders and checks how the search for a native codex
 * executable walks through them. The tests climb from the parts to the whole: version order,
 * folder listing, the check for a native file and the probe inside a package come first, then the
 * lists of folders, and last the search that joins them. HOME, PATH and the version managers'
 * variables come from a fake environment, so each test decides which folders the search hears of.
 * The final test runs on the pinned official package and is skipped where that is not installed.
 */
#include "providers/codex_discovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "providers/codex_fixtures.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::providers {
namespace {

namespace fs = std::filesystem;
using testing::fake_environment;
using testing::PlatformPackage;
using testing::TempDir;
using testing::vendor_executable;
using testing::write_codex_package;
using testing::write_native;
using testing::write_script;

// Takes its argument by value because sort_by_version reorders in place; the listing in the case
// table has to stay as it was.
std::vector<std::string> sorted(std::vector<std::string> names) {
  sort_by_version(names);
  return names;
}

// Keys are compared part by part as numbers, so v20.11.1 ranks above v20.9.0, which a comparison
// of text would reverse.
TEST(CodexVersionSort, OrdersHighestVersionFirstAndKeepsEqualKeysInListingOrder) {
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> expected;
  };
  // When one key is the start of the other, the longer one ranks first: v20.0 before v20. Leading
  // lower-case "v"s and a plus sign are ignored, so "vv3" is 3 and "+4" is 4, while "V9" falls
  // behind 2 like a word. The pair 20.1.0 and v20.1.0 stands in both orders to show that the sort
  // is stable. An empty part counts as 0, which makes "1..2" the key 1,0,2, above 1,0,1.
  const Case cases[] = {
      {{"v18.20.4", "v20.9.0", "v20.11.1", "default"}, {"v20.11.1", "v20.9.0", "v18.20.4", "default"}},
      {{"v20", "v20.0"}, {"v20.0", "v20"}},
      {{"20.1.0", "v20.1.0"}, {"20.1.0", "v20.1.0"}},
      {{"v20.1.0", "20.1.0"}, {"v20.1.0", "20.1.0"}},
      {{"vv3", "2", "+4", "V9"}, {"+4", "vv3", "2", "V9"}},
      {{"1.x.5", "1.0.4"}, {"1.x.5", "1.0.4"}},                        // "x" counts as 0: keys 1,0,5 and 1,0,4
      {{"99999999999999999999", "1"}, {"1", "99999999999999999999"}},  // overflow counts as 0
      {{"1..2", "1.0.1"}, {"1..2", "1.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.listed, " ")));
    EXPECT_EQ(sorted(c.listed), c.expected);
  }
}

TEST(CodexListSubdirectories, KeepsTheHighestVersionsWithTheSuffix) {
  TempDir folder;
  // Forty folders are more than the 32 entries that a listing keeps, so the cut has to happen
  // after sorting: a cut in directory order could drop v40.
  for (int major = 1; major <= 40; ++major) fs::create_directories(folder / fmt::format("v{}.0.0", major));
  testing::write_file(folder / "v41.txt", "files count too");
  const auto listed = list_subdirectories(folder.path(), "bin");
  ASSERT_EQ(listed.size(), 32u);
  EXPECT_EQ(listed[0], folder / "v41.txt" / "bin");
  EXPECT_EQ(listed[1], folder / "v40.0.0" / "bin");
  // With v41.txt at index 0, index i holds version 41 - i, so the last one kept, index 31, is v10;
  // v9 down to v1 are dropped.
  EXPECT_EQ(listed[31], folder / "v10.0.0" / "bin");
  // A folder that cannot be listed yields an empty list, so callers need no check for version
  // managers that are not installed.
  EXPECT_TRUE(list_subdirectories(folder / "missing", "bin").empty());
  EXPECT_EQ(list_subdirectories(folder.path(), "").front(), folder / "v41.txt");
}

TEST(CodexNativeExecutable, AcceptsOnlyExecutableFilesThatAreNotScriptsOrShims) {
  TempDir folder;
  const fs::path native = write_native(folder / "native");
  write_script(folder / "script");
  testing::write_file(folder / "empty", "");
  testing::write_file(folder / "one-byte", "\x7f");
  // Both files get the execute bit, so that it is their length and not their mode that gets them
  // refused: two bytes are needed to tell a script's "#!" from other content.
  fs::permissions(folder / "empty", fs::perms::owner_all);
  fs::permissions(folder / "one-byte", fs::perms::owner_all);
  // The reverse case, good content without the execute permission. The literal is split because a
  // hex escape takes in every hex digit that follows, and "E" is one.
  testing::write_file(folder / "not-executable",
                      "\x7f"
                      "ELF");
  fs::create_directories(folder / "folder");
  // Links are judged by what they lead to: this one passes, and the dangling one below fails
  // without an error.
  fs::create_symlink(native, folder / "link-to-native");
  fs::create_symlink(folder / "missing", folder / "dangling");
  // The shim has the same bytes and mode as an accepted file, so only its name can get it refused.
  // The link volta-codex does not carry that name itself, which shows that the name is checked
  // after links are resolved, and volta-shim-2 shows that a longer name beginning the same way is
  // refused too.
  write_native(folder / "volta/volta-shim");
  fs::create_symlink(folder / "volta/volta-shim", folder / "volta-codex");
  write_native(folder / "volta/volta-shim-2");
  // Mode 0700 makes the fifo executable, so its file type has to rule it out. A plain open for
  // reading would block here, as nothing ever opens the other end.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0700), 0);

  const std::pair<const char*, bool> cases[] = {
      {"native", true},       {"link-to-native", true},      {"script", false}, {"empty", false},
      {"one-byte", false},    {"not-executable", false},     {"folder", false}, {"dangling", false},
      {"volta-codex", false}, {"volta/volta-shim-2", false}, {"fifo", false},   {"missing", false},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_native_executable(folder / name), expected);
  }
}

TEST(CodexVendorBinary, ProbesThePlatformPackagesInTableOrder) {
  // These indexes fix the order of the table: x64 has to stay first for the cases below to hold.
  const auto& x64 = k_codex_platforms[0];
  const auto& arm64 = k_codex_platforms[1];
  struct Case {
    const char* layout;
    std::vector<fs::path> natives;  // relative to node_modules
    std::optional<fs::path> expected;
  };
  const fs::path package = "@openai/codex";
  // In "x64 before arm64" the x64 file lies in the package's own "codex" folder and the arm64 one
  // in a sibling package, yet x64 wins: every place is tried for one platform before the next
  // platform gets its turn. In "wrong triple folder" the x64 package holds only the arm64 triple,
  // and the two are not mixed.
  const Case cases[] = {
      {"nested",
       {vendor_executable(package / "node_modules/@openai/codex-linux-x64", x64)},
       vendor_executable(package / "node_modules/@openai/codex-linux-x64", x64)},
      {"sibling",
       {vendor_executable("@openai/codex-linux-x64", x64)},
       vendor_executable("@openai/codex-linux-x64", x64)},
      {"inside the package", {vendor_executable(package, x64)}, vendor_executable(package, x64)},
      {"codex folder", {vendor_executable(package, x64, "codex")}, vendor_executable(package, x64, "codex")},
      {"arm64 only",
       {vendor_executable("@openai/codex-linux-arm64", arm64)},
       vendor_executable("@openai/codex-linux-arm64", arm64)},
      {"x64 before arm64",
       {vendor_executable("@openai/codex-linux-arm64", arm64), vendor_executable(package, x64, "codex")},
       vendor_executable(package, x64, "codex")},
      {"wrong triple folder", {vendor_executable("@openai/codex-linux-x64", arm64)}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    TempDir node_modules;
    // Rows such as "sibling" put nothing into the package folder, so it is created here to let the
    // probe start from a folder that exists.
    fs::create_directories(node_modules / package);
    for (const auto& native : c.natives) write_native(node_modules / native);
    const auto found = find_vendor_codex_binary(k_codex_platforms, k_codex_executable, node_modules / package);
    EXPECT_EQ(found, c.expected ? std::optional(node_modules / *c.expected) : std::nullopt);
  }
}

TEST(CodexVendorBinary, FollowsALinkedPackageToItsRealFolder) {
  // pnpm links node_modules/@openai/codex into its store, where the platform package lies beside it.
  TempDir root;
  const fs::path store = root / ".pnpm/@openai+codex@1.0.0/node_modules";
  // The sibling placement puts the platform package into the store only. Nothing lies beside the
  // link made below, so a probe that did not resolve the link would look in
  // root/node_modules/@openai and find nothing.
  const fs::path executable = write_codex_package(store, PlatformPackage::sibling);
  fs::create_directories(root / "node_modules/@openai");
  fs::create_directory_symlink(store / "@openai/codex", root / "node_modules/@openai/codex");
  const auto found =
      find_vendor_codex_binary(k_codex_platforms, k_codex_executable, root / "node_modules/@openai/codex");
  ASSERT_TRUE(found.has_value());
  // Both sides are made canonical, since the result may be spelled through the link or through the
  // store.
  EXPECT_EQ(fs::canonical(*found), fs::canonical(executable));

  // A package folder whose parent does not exist gives nothing.
  EXPECT_EQ(find_vendor_codex_binary(k_codex_platforms, k_codex_executable, root / "missing/@openai/codex"),
            std::nullopt);
}

TEST(CodexSearchFolders, FollowThePathThenTheHomeFolderAndVersionManagers) {
  TempDir home, nvm;
  fs::create_directories(home / ".nvm/versions/node/v18.0.0");
  fs::create_directories(nvm / "versions/node/v20.1.0");
  fs::create_directories(nvm / "versions/node/v20.10.0");
  fs::create_directories(home / ".local/share/fnm/node-versions/v22.0.0");
  fs::create_directories(home / ".fnm/node-versions/v16.0.0");
  // Empty and relative PATH entries are dropped and trailing slashes trimmed, but the second
  // /usr/bin stays, as duplicates are not removed. The relative FNM_DIR adds nothing either.
  const auto environment = fake_environment({
      {"PATH", "/usr/bin::relative/bin:/opt/tools//:/usr/bin"},
      {"HOME", home.path().string()},
      {"NVM_DIR", nvm.path().string() + "/"},
      {"FNM_DIR", "relative/fnm"},
  });
  // The fixed folders under home, such as .cargo/bin, are listed although they were never created;
  // only the version folders are read from disk. NVM_DIR comes before ~/.nvm and does not replace
  // it, and within one manager v20.10.0 precedes v20.1.0.
  const std::vector<fs::path> expected = {
      "/usr/bin",
      "/opt/tools",
      "/usr/bin",
      home / ".local/bin",
      home / ".cargo/bin",
      home / ".npm-global/bin",
      home / ".bun/bin",
      home / "bin",
      nvm / "versions/node/v20.10.0/bin",
      nvm / "versions/node/v20.1.0/bin",
      home / ".nvm/versions/node/v18.0.0/bin",
      home / ".local/share/fnm/node-versions/v22.0.0/installation/bin",
      home / ".fnm/node-versions/v16.0.0/installation/bin",
  };
  EXPECT_EQ(codex_search_folders(environment), expected);

  // Without a home folder only PATH is searched, and there are no package roots.
  const auto homeless =
      fake_environment({{"PATH", "/usr/bin"}, {"HOME", "relative"}, {"NVM_DIR", nvm.path().string()}});
  // A relative HOME counts as none, and then even the absolute NVM_DIR with its two versions is
  // left out.
  EXPECT_EQ(codex_search_folders(homeless), std::vector<fs::path>{"/usr/bin"});
  EXPECT_TRUE(codex_package_roots(homeless).empty());
}

TEST(CodexPackageRoots, ListVoltaBunAndPnpmInOrder) {
  TempDir home;
  fs::create_directories(home / ".local/share/pnpm/global/5");
  fs::create_directories(home / ".local/share/pnpm/global/4");
  const fs::path volta_package = home / ".volta/tools/image/packages/@openai/codex";
  // With only HOME set, each tool's root falls back to its usual place under home, and the pnpm
  // folders are ordered like versions, 5 before 4.
  EXPECT_EQ(
      codex_package_roots(fake_environment({{"HOME", home.path().string()}})),
      (std::vector<fs::path>{
          volta_package / "lib/node_modules", volta_package / "node_modules", home / ".bun/install/global/node_modules",
          home / ".local/share/pnpm/global/5/node_modules", home / ".local/share/pnpm/global/4/node_modules"}));
  TempDir pnpm;
  fs::create_directories(pnpm / "global/9");
  // Home still holds the pnpm folders 5 and 4, but they are absent from the result: these
  // variables replace the default place, unlike NVM_DIR, which adds to it. The Volta and Bun roots
  // are listed without a look at the disk.
  EXPECT_EQ(codex_package_roots(fake_environment({{"HOME", home.path().string()},
                                                  {"VOLTA_HOME", "/volta"},
                                                  {"BUN_INSTALL", "/bun"},
                                                  {"PNPM_HOME", pnpm.path().string()}})),
            (std::vector<fs::path>{"/volta/tools/image/packages/@openai/codex/lib/node_modules",
                                   "/volta/tools/image/packages/@openai/codex/node_modules",
                                   "/bun/install/global/node_modules", pnpm / "global/9/node_modules"}));
}

// One home folder per install layout, each found by the whole search.
TEST(CodexFindExecutable, FindsEveryKnownInstallLayout) {
  struct Layout {
    const char* name;
    std::function<fs::path(const fs::path& home)> install;  // returns the executable to be found
    std::string path_variable;                              // "{home}" stands for the home folder
  };
  // Each lambda builds its layout under a fresh home and returns the file the search should end
  // at, which for npm layouts is the platform executable and not the script the shim leads to.
  const Layout layouts[] = {
      {"native executable on PATH", [](const fs::path& home) { return write_native(home / "tools/codex"); },
       "{home}/tools"},
      {"npm global prefix on PATH",
       [](const fs::path& home) {
         const fs::path executable = write_codex_package(home / "prefix/lib/node_modules", PlatformPackage::nested);
         // The link is relative, here ../lib/node_modules/@openai/codex/bin/codex.js. Its target
         // is a script, so the search has to go on from it to the package and its vendor folder.
         testing::link_npm_shim(home / "prefix/bin", home / "prefix/lib/node_modules");
         return executable;
       },
       "{home}/prefix/bin"},
      {"npm global prefix without the shim",
       [](const fs::path& home) {
         // No prefix/bin is created, so the PATH entry serves only as a starting point for
         // reaching ../lib/node_modules.
         return write_codex_package(home / "prefix/lib/node_modules", PlatformPackage::nested);
       },
       "{home}/prefix/bin"},
      {"npm local prefix",
       [](const fs::path& home) {
         const fs::path executable = write_codex_package(home / "project/node_modules", PlatformPackage::sibling);
         testing::link_npm_shim(home / "project/node_modules/.bin", home / "project/node_modules");
         return executable;
       },
       "{home}/project/node_modules/.bin"},
      {"node_modules beside the folder",
       [](const fs::path& home) { return write_codex_package(home / "tools/node_modules", PlatformPackage::sibling); },
       "{home}/tools"},
      {"~/.npm-global",
       [](const fs::path& home) {
         const fs::path executable =
             write_codex_package(home / ".npm-global/lib/node_modules", PlatformPackage::nested);
         testing::link_npm_shim(home / ".npm-global/bin", home / ".npm-global/lib/node_modules");
         return executable;
       },
       ""},
      {"nvm",
       [](const fs::path& home) {
         const fs::path node = home / ".nvm/versions/node/v20.11.1";
         const fs::path executable = write_codex_package(node / "lib/node_modules", PlatformPackage::nested);
         testing::link_npm_shim(node / "bin", node / "lib/node_modules");
         // An older version without codex sits beside the right one and must not stop the search.
         fs::create_directories(home / ".nvm/versions/node/v18.0.0/bin");
         return executable;
       },
       ""},
      {"fnm",
       [](const fs::path& home) {
         const fs::path node = home / ".local/share/fnm/node-versions/v22.1.0/installation";
         const fs::path executable = write_codex_package(node / "lib/node_modules", PlatformPackage::nested);
         testing::link_npm_shim(node / "bin", node / "lib/node_modules");
         return executable;
       },
       ""},
      {"Volta (its shim on PATH is passed over)",
       [](const fs::path& home) {
         // The shim would pass as native by content, so the search has to refuse it by name and
         // carry on to Volta's package root.
         write_native(home / ".volta/bin/volta-shim");
         fs::create_symlink("volta-shim", home / ".volta/bin/codex");
         return write_codex_package(home / ".volta/tools/image/packages/@openai/codex/lib/node_modules",
                                    PlatformPackage::sibling);
       },
       "{home}/.volta/bin"},
      {"Bun",
       [](const fs::path& home) {
         return write_codex_package(home / ".bun/install/global/node_modules", PlatformPackage::sibling);
       },
       ""},
      {"pnpm",
       [](const fs::path& home) {
         // As in a real pnpm install, the platform package lies only in the store, and the global
         // node_modules holds just a link to the main package.
         const fs::path store = home / ".local/share/pnpm/global/5/.pnpm/@openai+codex@1.0.0/node_modules";
         const fs::path executable = write_codex_package(store, PlatformPackage::sibling);
         fs::create_directories(home / ".local/share/pnpm/global/5/node_modules/@openai");
         fs::create_directory_symlink(store / "@openai/codex",
                                      home / ".local/share/pnpm/global/5/node_modules/@openai/codex");
         return fs::canonical(executable);
       },
       ""},
      {"a script on PATH before the real one",
       [](const fs::path& home) {
         // This script is a plain file with no package around it, so it leads nowhere and the
         // search goes on to ~/.local/bin.
         write_script(home / "early/codex");
         return write_native(home / ".local/bin/codex");
       },
       "{home}/early"},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir home;
    const fs::path expected = layout.install(home.path());
    std::string path_variable = layout.path_variable;
    // The 6 in the replacement is the length of "{home}". The home folder is known only once the
    // loop has made it, so the table cannot hold the full path.
    if (auto at = path_variable.find("{home}"); at != std::string::npos)
      path_variable.replace(at, 6, home.path().string());
    const auto found =
        find_codex_executable(fake_environment({{"HOME", home.path().string()}, {"PATH", path_variable}}));
    ASSERT_TRUE(found.has_value());
    // The search may return a path that runs through links, so both sides are resolved before
    // comparing.
    EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(expected));
  }
  TempDir empty_home;
  EXPECT_EQ(find_codex_executable(fake_environment({{"HOME", empty_home.path().string()}, {"PATH", "/nonexistent"}})),
            std::nullopt);
}

// The pinned official package, as scripts/setup.sh installs it, and layouts built around it.
TEST(CodexFindExecutable, FindsTheOfficialPackage) {
  const auto prefix = testing::official_codex_prefix();
  if (!prefix) GTEST_SKIP() << testing::k_official_codex_missing;
  const fs::path node_modules = *prefix / "node_modules";
  // Accepts the executable of any platform in the table, because which platform package npm
  // installed depends on the machine. The weak form of canonical is needed for the packages that
  // are absent, where the strict form would throw.
  const auto is_platform_executable = [&](const std::optional<fs::path>& found) {
    if (!found) return false;
    for (const auto& platform : k_codex_platforms) {
      if (fs::weakly_canonical(*found) ==
          fs::weakly_canonical(testing::vendor_executable(node_modules / "@openai" / platform.package, platform)))
        return true;
    }
    return false;
  };

  // npm's own link in node_modules/.bin leads to the package, and from there to the platform one.
  EXPECT_TRUE(
      is_platform_executable(find_codex_executable(fake_environment({{"PATH", (node_modules / ".bin").string()}}))));

  TempDir home;
  fs::create_directories(home / ".bun/install/global");
  // Linking the whole node_modules folder gives Bun's layout without copying the package. PATH is
  // not set, so only the package roots can lead to it.
  fs::create_directory_symlink(node_modules, home / ".bun/install/global/node_modules");
  EXPECT_TRUE(is_platform_executable(find_codex_executable(fake_environment({{"HOME", home.path().string()}}))));

  // A second home keeps the Bun layout above from answering for Volta's.
  TempDir volta_home;
  fs::create_directories(volta_home / ".volta/tools/image/packages/@openai/codex/lib");
  fs::create_directory_symlink(node_modules, volta_home / ".volta/tools/image/packages/@openai/codex/lib/node_modules");
  EXPECT_TRUE(is_platform_executable(find_codex_executable(fake_environment({{"HOME", volta_home.path().string()}}))));
}

}  // namespace
}  // namespace tallyvane::providers
