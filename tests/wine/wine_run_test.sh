#!/bin/sh
# The Wine runner's own promises: the program's exit code comes back, and neither a normal
# end nor a signal leaves a process of the run behind.
#   wine_run_test.sh WINE_RUN CHILD_EXE
set -u
wine_run=$1
child=$2
failures=0

# This test's runs in a folder of their own, so that runs of other tests are not counted.
mkdir -p "$MTASETUP_BUILD_DIR/wine"
WINE_RUN_DIR=$(mktemp -d "$MTASETUP_BUILD_DIR/wine/test-runs.XXXXXX")
export WINE_RUN_DIR
trap 'rm -rf "$WINE_RUN_DIR"' EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Processes whose environment names a prefix of this test's runs.
leftovers() {
  runs="$WINE_RUN_DIR/"
  for environ in /proc/[0-9]*/environ; do
    if tr '\0' '\n' <"$environ" 2>/dev/null | grep -q "^WINEPREFIX=$runs"; then
      pid=${environ#/proc/}
      pid=${pid%/environ}
      # Zombies have ended already; only their parent has not collected them yet.
      state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null)
      [ "$state" = Z ] || echo "$pid"
    fi
  done
}

for code in 0 7 200; do
  status=0
  "$wine_run" "$child" exit "$code" || status=$?
  [ "$status" -eq "$code" ] || fail "exit $code came back as $status"
done

"$wine_run" "$child" sleep 60 &
runner=$!
sleep 3
kill -TERM "$runner"
status=0
wait "$runner" || status=$?
[ "$status" -ne 0 ] || fail "a run ended by a signal reported success"

# The runner's cleanup has finished when it exits; give the kernel a moment to reap.
sleep 1
left=$(leftovers)
[ -z "$left" ] || fail "processes left running: $left"
[ -z "$(ls -A "$WINE_RUN_DIR")" ] || fail "run prefixes left behind"

exit $((failures > 0))
