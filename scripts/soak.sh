#!/usr/bin/env bash
# The soak: drives the real program for a chosen time with provider faults and slow answers
# (tests/soak/soak.py says what it does), on a display, a private session bus and a keyring of its
# own, and prints what it did, its crashes and the memory of the program's processes.
#
# Usage: scripts/soak.sh <preset> <minutes> [output folder] [seed]
#   <preset>: debug, asan or soak (the release build's optimisation with the test hooks that drive
#   the page), built first: cmake --preset <preset> && cmake --build --preset <preset>
#   --target tallyvane tv_helper_fake_app_server
# Three soaks can run at once (each has its own display and bus).
set -euo pipefail
cd "$(dirname "$0")/.."
(($# >= 2)) || { sed -n '2,11p' "$0" >&2; exit 2; }
preset=$1 minutes=$2
out=${3:-build/soak-runs/$preset-$(date +%Y%m%d-%H%M%S)}
build=build/$preset
for file in "$build/tallyvane" "$build/test-helpers/fake_app_server"; do
  [[ -x $file ]] || { echo "soak: $file is missing: build the $preset preset first" >&2; exit 1; }
done
command -v gdb >/dev/null || echo "soak: gdb is not installed: core files are kept without backtraces" >&2
mkdir -p "$(dirname "$out")"
exec /usr/bin/python3 tests/run-leaving-no-process.py tests/run-on-session-bus.sh \
  xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 tests/soak/soak.py "$build" "$minutes" "$(realpath -m "$out")" ${4:+"$4"}
