#!/usr/bin/env bash
# Installs what the build and the tests need, only when it is missing:
# Debian packages (as root, or through sudo) and the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake ninja-build pkg-config git ccache librsvg2-bin
  # libraries of the back end
  nlohmann-json3-dev libsimdjson-dev libzstd-dev libcurl4-openssl-dev libsodium-dev
  libfmt-dev libpugixml-dev libsqlite3-dev libssl-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev
  libkeybinder-3.0-dev libx11-dev libxtst-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth x11-utils dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core
  python3-gi python3-dbus openssl zstd sqlite3 time minisign universal-ctags
  # real tray panels for the tray tests (XFCE's and LXQt's) and a window manager under them
  xfce4-panel lxqt-panel openbox
  clang libclang-rt-14-dev
  chromium
  # fonts with the glyphs of every language the page offers: Latin and Arabic (DejaVu, the
  # desktop's sans-serif, which the tray badge is painted with too), Japanese (Noto CJK)
  fonts-dejavu-core fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || { echo "setup: these Debian packages are missing and sudo is not available: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
if [[ -f web/package-lock.json ]]; then
  stamp=web/node_modules/.tallyvane-lock-stamp
  want=$(sha256sum web/package-lock.json | cut -d' ' -f1)
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
fi

# The official Codex command-line tool at the version pinned (with its integrity hashes) in
# tests/providers/codex_cli, for the app-server integration tests: npm ci into a private prefix
# under build/, never a global install, no install scripts. When it cannot be installed the
# integration tests say so and skip.
codex_cli_source=tests/providers/codex_cli
codex_cli_prefix=build/tools/codex-cli
codex_cli_want=$(cat "$codex_cli_source/package.json" "$codex_cli_source/package-lock.json" | sha256sum | cut -d' ' -f1)
if [[ "$(cat "$codex_cli_prefix/.tallyvane-lock-stamp" 2>/dev/null)" != "$codex_cli_want" ]]; then
  rm -rf "$codex_cli_prefix"
  mkdir -p "$codex_cli_prefix"
  cp "$codex_cli_source/package.json" "$codex_cli_source/package-lock.json" "$codex_cli_prefix/"
  if (cd "$codex_cli_prefix" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null); then
    echo "$codex_cli_want" > "$codex_cli_prefix/.tallyvane-lock-stamp"
  else
    echo "setup: the official Codex CLI could not be installed; its integration tests will be skipped" >&2
  fi
fi
