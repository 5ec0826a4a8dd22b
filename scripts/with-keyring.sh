#!/usr/bin/env bash
# Runs a command against a real, unlocked Secret Service keyring of its own: a private D-Bus
# session (dbus-run-session) with gnome-keyring-daemon in it, and a temporary HOME, so that no
# user's keyring is touched and none is needed (CI runs as root, without a display or a session
# bus). The daemon unlocks with an empty password, which it reads as one line from its input.
#
#   scripts/with-keyring.sh <command> [arguments…]
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: with-keyring.sh <command> [arguments…]" >&2
  exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/run"
export HOME="$scratch"
export XDG_DATA_HOME="$scratch/.local/share" XDG_CONFIG_HOME="$scratch/.config" XDG_CACHE_HOME="$scratch/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

dbus-run-session -- bash -c '
  printf "\n" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || exit 1
  "$@"
' with-keyring "$@"
