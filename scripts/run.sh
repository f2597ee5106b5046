#!/usr/bin/env bash
# Installs what is missing, builds the release executable (not the tests) and starts Tallyvane.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tallyvane

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "run: start Tallyvane from a desktop session, or headless with:" >&2
  echo "       xvfb-run -a dbus-run-session -- build/release/tallyvane" >&2
  exit 1
fi
exec build/release/tallyvane "$@"
