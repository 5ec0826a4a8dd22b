#!/usr/bin/env bash
# Runs every test suite: the C++ suites through CTest, the page's lint and suites, then the
# end-to-end suite that drives the built application in a real window (Xvfb and WebKitWebDriver).
#
#   scripts/test.sh [BUILD [CHECK]]
#
# BUILD (default "build") holds the application the end-to-end suite runs; CHECK (default BUILD)
# holds the C++ test binaries CTest runs (`make test` passes build-check, built with assertions
# on). Relative directories are taken from the repository root.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$root/$1" ;;
  esac
}
build=$(absolute "${1:-build}")
check=$(absolute "${2:-${1:-build}}")
status=0

(cd "$check" && ctest --output-on-failure -j"$(nproc)") || status=1

ui="$root/apps/desktop/ui"
if [ -f "$ui/package.json" ]; then
  (cd "$ui" && npm test --silent) || status=1
  # Bounded as a whole; timeout ends the suite's whole process group (X server, driver, app).
  (cd "$ui" && QRV_BUILD_DIR="$build" timeout --kill-after=5 900 npm run --silent test:e2e) || status=1
fi
exit $status
