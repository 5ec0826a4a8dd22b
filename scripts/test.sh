#!/usr/bin/env bash
# Runs every test suite: the C++ suites through CTest, the page's suites, then the end-to-end
# suite that drives the built application in a real window (Xvfb and WebKitWebDriver).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
status=0

(cd "$root/$build" && ctest --output-on-failure -j"$(nproc)") || status=1

ui="$root/apps/desktop/ui"
if [ -f "$ui/package.json" ]; then
  (cd "$ui" && npm test --silent) || status=1
  # Bounded as a whole; timeout ends the suite's whole process group (X server, driver, app).
  (cd "$ui" && QRV_BUILD_DIR="$root/$build" timeout --kill-after=5 300 npm run --silent test:e2e) || status=1
fi
exit $status
