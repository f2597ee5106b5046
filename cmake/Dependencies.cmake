# Every library comes from Debian's packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(simdjson REQUIRED)
find_package(pugixml REQUIRED)

pkg_check_modules(TV_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(TV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TV_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(TV_SQLITE REQUIRED IMPORTED_TARGET sqlite3)

pkg_check_modules(TV_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(TV_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(TV_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(TV_NOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(TV_KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)

add_library(tallyvane_logic_deps INTERFACE)
add_library(tallyvane::logic_deps ALIAS tallyvane_logic_deps)
target_link_libraries(tallyvane_logic_deps INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json fmt::fmt simdjson::simdjson pugixml::pugixml
  PkgConfig::TV_CURL PkgConfig::TV_SODIUM PkgConfig::TV_ZSTD PkgConfig::TV_SQLITE)

add_library(tallyvane_desktop_deps INTERFACE)
add_library(tallyvane::desktop_deps ALIAS tallyvane_desktop_deps)
target_link_libraries(tallyvane_desktop_deps INTERFACE
  PkgConfig::TV_GTK PkgConfig::TV_WEBKIT PkgConfig::TV_SECRET PkgConfig::TV_NOTIFY
  PkgConfig::TV_KEYBINDER)
