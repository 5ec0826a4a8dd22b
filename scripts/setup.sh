#!/usr/bin/env bash
# Installs everything the project needs to build, run and test: Debian packages first,
# then the page's npm packages from its lock file. Safe to run again: what is present is skipped.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

debian_packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libicu-dev libsqlite3-dev
  libclang-rt-14-dev
  libcurl4-openssl-dev libbrotli-dev zlib1g-dev libssl-dev openssl curl
  libboost1.81-dev
  libmozjs-102-dev libseccomp-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libsecret-1-dev gnome-keyring dbus dbus-x11
  libmd4c-dev
  xvfb xauth xdotool
  # Colour emoji, such as the project switcher's mark of a shared project: DejaVu has none, and
  # fontconfig falls back to this font by itself once it is installed.
  fonts-noto-color-emoji
  nodejs npm
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
# node and npm may come from outside Debian's packages on a developer machine; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do
    case "$pkg" in nodejs|npm) ;; *) filtered+=("$pkg") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

ui="$root/apps/desktop/ui"
if [ -f "$ui/package-lock.json" ]; then
  stamp="$ui/node_modules/.install-stamp"
  if [ ! -f "$stamp" ] || [ "$ui/package-lock.json" -nt "$stamp" ]; then
    echo "setup: installing the page's npm packages"
    (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi

# chai for the script sandbox; the build compiles it into the binary.
script_host="$root/core/src/script_host/vendor-npm"
stamp="$script_host/node_modules/.install-stamp"
if [ ! -f "$stamp" ] || [ "$script_host/package-lock.json" -nt "$stamp" ]; then
  echo "setup: installing the script sandbox's npm packages"
  (cd "$script_host" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$stamp"
fi
