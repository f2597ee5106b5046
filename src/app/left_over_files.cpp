/*
 * Goes through the folders this program writes to and passes each to
 * util::remove_left_over_temp_files with a test that says which stems belong to the program.
 */
#include "app/left_over_files.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "additional/additional_state.hpp"
#include "additional/provider_list_state.hpp"
#include "app/start_at_login.hpp"
#include "config/product_info.hpp"
#include "core/providers_setup.hpp"
#include "core/snapshot_store.hpp"
#include "history/extract_file.hpp"
#include "history/history_service.hpp"
#include "platform/xdg_autostart.hpp"
#include "util/left_over_temp_files.hpp"

namespace tallyvane::app {
namespace {

// Drops only the last extension, so "a.b.json" gives "a.b".
std::string stem_of(std::string_view file_name) { return std::filesystem::path(file_name).stem().string(); }

}  // namespace

// Each folder lookup may come back empty; that skips its own block and the others still run.
void remove_left_over_files(const platform::Environment& environment) {
  if (auto local = platform::local_data_folder(environment)) {
    const std::filesystem::path data_folder = *local / config::product::k_identifier;
    const std::array cache_stems{stem_of(core::k_snapshot_file_name), stem_of(core::k_cooldown_file_name),
                                 stem_of(additional::k_additional_cooldown_file_name),
                                 stem_of(additional::k_provider_list_file_name)};
    util::remove_left_over_temp_files(data_folder, [&](std::string_view stem) {
      return std::find(cache_stems.begin(), cache_stems.end(), stem) != cache_stems.end();
    });
    // Extract files have no fixed list of names, so the stem gets its ".json" back and
    // is_extract_file_name judges the full name.
    util::remove_left_over_temp_files(data_folder / history::k_extract_folder_name, [](std::string_view stem) {
      return history::is_extract_file_name(std::string(stem) + ".json");
    });
  }
  if (auto config = platform::config_folder(environment)) {
    util::remove_left_over_temp_files(*config / config::product::k_identifier, [](std::string_view stem) {
      return stem == k_startup_marker_name;
    });
  }
  // The autostart folder is every program's: only our entry's name is ours.
  if (auto entry = platform::autostart_entry_path(environment)) {
    // With an entry "x.desktop" the stem is "x": "x.tmp-12" is a candidate for removal, while
    // another program's "y.tmp-12" is left alone.
    util::remove_left_over_temp_files(entry->parent_path(),
                                      [ours = entry->stem().string()](std::string_view stem) { return stem == ours; });
  }
}

}  // namespace tallyvane::app
