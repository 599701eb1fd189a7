#!/usr/bin/env bash
# Runs the interface's tests: the unit tables (Vitest under jsdom), then the
# browser tests (Debian's Chromium through Playwright against the test host,
# which serves the built interface and the real core on 127.0.0.1; the host is
# found under build/, or at $OMBR_TEST_HOST). Ends with one line counting both
# runs, "Tests  N passed | N failed | N skipped"; any failure fails the script.
# Every browser test needs Chromium: with OMBR_REQUIRE_PEERS=1 (as CI runs)
# a skipped browser test counts as failed.
set -uo pipefail
cd "$(dirname "$0")"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
npx vitest run 2>&1 | tee "$logs/unit.log" || status=1
npx vitest run --config browser/vitest.config.ts 2>&1 | tee "$logs/browser.log" || status=1

# count LOG WORD: the N of "N WORD" on the run's last "Tests" line (0 if none)
count() {
  local line
  line=$(sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -E '^ *Tests +' | tail -1)
  local n
  n=$(sed -n "s/.* \([0-9][0-9]*\) $2.*/\1/p" <<<"$line")
  echo "${n:-0}"
}
# (a test marked to do is counted as skipped)
skips() { echo $(($(count "$1" skipped) + $(count "$1" todo))); }
passed=$(($(count "$logs/unit.log" passed) + $(count "$logs/browser.log" passed)))
failed=$(($(count "$logs/unit.log" failed) + $(count "$logs/browser.log" failed)))
skipped=$(($(skips "$logs/unit.log") + $(skips "$logs/browser.log")))
if [[ ${OMBR_REQUIRE_PEERS:-0} == 1 ]] && (($(skips "$logs/browser.log") > 0)); then
  echo "browser tests skipped, but the peers are required (OMBR_REQUIRE_PEERS=1)"
  failed=$((failed + $(skips "$logs/browser.log")))
  skipped=$((skipped - $(skips "$logs/browser.log")))
  status=1
fi
# A run that broke before counting still counts as a failure.
if ((status != 0 && failed == 0)); then failed=1; fi
echo
echo "      Tests  $passed passed | $failed failed | $skipped skipped (unit and browser)"
exit $status
