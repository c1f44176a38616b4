#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked, throw-away keyring.
set -e
export HOME="$(mktemp -d)"
export XDG_DATA_HOME="$HOME/.local/share" XDG_RUNTIME_DIR="$HOME/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$HOME"' EXIT
exec dbus-run-session -- sh -c 'printf "ve-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; VE_PRIVATE_KEYRING=1 "$@"' sh "$@"
