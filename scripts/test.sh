#!/usr/bin/env bash
# Runs every test suite: the C++ suites through CTest, then the page's suites.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
status=0

(cd "$root/$build" && ctest --output-on-failure -j"$(nproc)") || status=1

ui="$root/apps/desktop/ui"
if [ -f "$ui/package.json" ]; then
  (cd "$ui" && npm test --silent) || status=1
fi
exit $status
