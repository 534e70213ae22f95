#!/bin/sh
# The Windows host runner under Wine, end to end: `install` with only a log path returns 0
# and leaves the log file. The log is written to a folder of the build machine (drive Z:
# under Wine), so that it outlives the run's prefix.
#   host_smoke.sh WINE_RUN HOST_EXE
set -eu
wine_run=$1
host=$2

dir=$(mktemp -d "${TMPDIR:-/tmp}/mtasetup-host-smoke.XXXXXX")
trap 'rm -rf "$dir"' EXIT
log="Z:$(printf '%s' "$dir/install.log" | tr '/' '\\')"

status=0
"$wine_run" "$host" install "LogPath=$log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "install exited with $status" >&2
  exit 1
fi
if [ ! -f "$dir/install.log" ]; then
  echo "install returned 0 but wrote no log at $log" >&2
  exit 1
fi
