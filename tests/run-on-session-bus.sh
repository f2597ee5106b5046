#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus with a GNOME Keyring of its own, unlocked, in a
# throw-away home folder: tests never see the user's session, keyring or files.
# Usage: tests/run-on-session-bus.sh <command> [arguments...]
set -euo pipefail
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "run-on-session-bus: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/tallyvane-bus-XXXXXX")
trap 'rm -rf "$root"' EXIT
export HOME="$root/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$root" "$XDG_RUNTIME_DIR"
# Tests that lock the keyring restart the daemon with this password to unlock it again.
export TALLYVANE_TEST_KEYRING_PASSWORD=tallyvane-test-keyring
unset DISPLAY WAYLAND_DISPLAY

inner() {
  printf '%s' "$TALLYVANE_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      "$@"
      return
    fi
    sleep 0.1
  done
  echo "run-on-session-bus: the keyring did not appear on the bus" >&2
  return 1
}
export -f inner
# dbus-daemon's note that it may not raise its file limit is noise here.
# The bus starts nothing on demand (bus/session.conf): only the keyring started above answers.
dbus-run-session --config-file="$here/bus/session.conf" -- bash -c 'inner "$@"' inner "$@" \
  2> >(grep -v 'Failed to set fd limit' >&2)
