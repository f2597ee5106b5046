#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ (CTest), the page's unit tests
# and its browser tests. Runs headless: tests that need a display or a session bus start
# xvfb-run / dbus-run-session themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TALLYVANE_TEST_PRESET:-debug}

scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"

# The run command builds the release executable: keep it building too.
cmake --preset release >/dev/null
cmake --build --preset release --target tallyvane

if [[ -f web/package.json ]]; then
  (cd web && npm run --silent test && npm run --silent test:browser)
fi
echo "test: all tests passed"
