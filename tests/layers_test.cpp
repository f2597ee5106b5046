// Every #include "…" under src/ names a header of the including file's own layer or of a lower
// one, in the order of src/layers.txt. A finding names the file, the line and both layers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;

// Folder (relative to src/, '/'-separated) to its line among the layers, 0 the lowest.
using LayerOrder = std::map<std::string, std::size_t, std::less<>>;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One layer per line, its folders separated by blanks; '#' starts a comment line.
std::expected<LayerOrder, std::string> parse_layer_order(const std::string& text) {
  LayerOrder order;
  std::istringstream lines(text);
  std::size_t layer = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    for (std::string folder; words >> folder;) {
      if (!order.emplace(folder, layer).second) return std::unexpected("layers.txt names " + folder + " twice");
    }
    ++layer;
  }
  if (order.empty()) return std::unexpected(std::string("layers.txt names no folder"));
  return order;
}

// The longest folder of the order that `relative_folder` is or lies in; nothing when none is.
const LayerOrder::value_type* layer_of(const LayerOrder& order, std::string_view relative_folder) {
  for (std::string_view folder = relative_folder; !folder.empty();) {
    if (auto found = order.find(folder); found != order.end()) return &*found;
    const auto slash = folder.rfind('/');
    folder = slash == std::string_view::npos ? std::string_view{} : folder.substr(0, slash);
  }
  return nullptr;
}

bool is_source_file(const fs::path& path) {
  const auto extension = path.extension();
  return extension == ".cpp" || extension == ".hpp" || extension == ".h" || extension == ".in";
}

std::string parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Every way in which the tree under `source_root` breaks the order of `source_root`/layers.txt,
// one line each, sorted: upward includes, folders the order does not place, and names in the
// order that the tree lacks. Includes without a folder are the including file's own folder's;
// includes whose first folder is not one of src/ are generated at build time (embedded/…).
std::vector<std::string> layer_findings(const fs::path& source_root) {
  auto order = parse_layer_order(read_text(source_root / "layers.txt"));
  if (!order) return {order.error()};

  // Sorted by file, then line number, so a listing reads like the compiler's.
  struct Finding {
    std::string file;
    std::size_t line = 0;
    std::string text;
    auto operator<=>(const Finding&) const = default;
  };
  std::vector<Finding> findings;
  for (const auto& [folder, layer] : *order) {
    if (!fs::is_directory(source_root / folder)) {
      findings.push_back({"", 0, "layers.txt names " + folder + ", which src/ lacks"});
    }
  }

  static const std::regex k_include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
    if (!entry.is_regular_file() || !is_source_file(entry.path())) continue;
    const std::string file = entry.path().lexically_relative(source_root).generic_string();
    const auto* own = layer_of(*order, parent_folder(file));
    if (own == nullptr) {
      findings.push_back({file, 0, "src/" + file + ": its folder has no layer in layers.txt"});
      continue;
    }
    std::istringstream lines(read_text(entry.path()));
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      std::smatch include;
      if (line.find("include") == std::string::npos || !std::regex_search(line, include, k_include)) continue;
      const std::string target = include[1].str();
      const std::string target_folder = parent_folder(target);
      if (target_folder.empty()) continue;
      const std::string top = target_folder.substr(0, target_folder.find('/'));
      if (!fs::is_directory(source_root / top)) continue;
      const std::string where = "src/" + file + ":" + std::to_string(number) + ": \"" + target + "\"";
      const auto* included = layer_of(*order, target_folder);
      if (included == nullptr) {
        findings.push_back({file, number, where + " is in a folder without a layer in layers.txt"});
      } else if (included->second > own->second) {
        findings.push_back({file, number, where + " runs up from " + own->first + " to " + included->first});
      }
    }
  }
  std::sort(findings.begin(), findings.end());
  std::vector<std::string> texts;
  for (Finding& finding : findings) texts.push_back(std::move(finding.text));
  return texts;
}

TEST(SourceLayers, NoFileIncludesAHeaderOfAHigherLayer) {
  const fs::path source_root = fs::path(TALLYVANE_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_regular_file(source_root / "layers.txt")) << source_root;
  ASSERT_TRUE(fs::is_regular_file(source_root / "app/main.cpp")) << "not the source tree: " << source_root;

  const std::vector<std::string> findings = layer_findings(source_root);
  std::string listing;
  for (const std::string& finding : findings) listing += finding + "\n";
  EXPECT_TRUE(findings.empty()) << findings.size() << " break the order of src/layers.txt:\n" << listing;
}

class LayerFixture : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& text) {
    const fs::path path = m_dir / "src" / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> findings() { return layer_findings(m_dir / "src"); }

  testing::TempDir m_dir;
};

TEST_F(LayerFixture, NamesEachUpwardIncludeWithItsLine) {
  write("layers.txt", "# lowest first\nutil\ncore\nengine engine/parts\napp\n");
  write("util/text.hpp", "#pragma once\n");
  write("core/record.hpp", "#pragma once\n#include <string>\n\n#include \"util/text.hpp\"\n");
  write("core/record.cpp", "#include \"core/record.hpp\"\n#include \"record.hpp\"\n  #  include \"app/result.hpp\"\n");
  write("engine/engine.hpp", "#include \"engine/parts/part.hpp\"\n#include \"core/record.hpp\"\n");
  write("engine/parts/part.hpp", "#include \"engine/engine.hpp\"\n#include \"embedded/table.hpp\"\n");
  write("engine/parts/deeper/piece.hpp", "#include \"app/result.hpp\"\n");
  write("app/result.hpp", "#include \"engine/engine.hpp\"\n// #include \"app/unused.hpp\"\n");
  write("util/clock.hpp", "#include \"engine/parts/part.hpp\"\n");

  EXPECT_THAT(findings(),
              ::testing::ElementsAre(
                  "src/core/record.cpp:3: \"app/result.hpp\" runs up from core to app",
                  "src/engine/parts/deeper/piece.hpp:1: \"app/result.hpp\" runs up from engine/parts to app",
                  "src/util/clock.hpp:1: \"engine/parts/part.hpp\" runs up from util to engine/parts"));
}

TEST_F(LayerFixture, NamesFoldersTheOrderDoesNotPlace) {
  write("layers.txt", "util\ncore\ngone\n");
  write("util/text.hpp", "#pragma once\n");
  write("core/record.hpp", "#include \"extra/thing.hpp\"\n");
  write("extra/thing.hpp", "#pragma once\n");
  write("core/notes.txt", "#include \"app/result.hpp\"\n");

  EXPECT_THAT(findings(), ::testing::ElementsAre(
                              "layers.txt names gone, which src/ lacks",
                              "src/core/record.hpp:1: \"extra/thing.hpp\" is in a folder without a layer in layers.txt",
                              "src/extra/thing.hpp: its folder has no layer in layers.txt"));
}

TEST_F(LayerFixture, RefusesAnOrderThatNamesAFolderTwice) {
  write("layers.txt", "util\ncore util\n");
  EXPECT_THAT(findings(), ::testing::ElementsAre("layers.txt names util twice"));
}

}  // namespace
}  // namespace tallyvane
