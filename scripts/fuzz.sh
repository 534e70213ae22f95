#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for the given number of seconds
# (default 60), in parallel when the machine has a core for each. Exits non-zero when a
# target finds a crash, a leak, a hang, an out-of-memory case or a failed property.
#
#   scripts/fuzz.sh [seconds]
#   FUZZ_TARGETS="szdd_expander pe_version" scripts/fuzz.sh 600   # some targets only
#   FUZZ_ARGS="-jobs=4 -workers=4" scripts/fuzz.sh 3600           # more libFuzzer options
#   FUZZ_SCRATCH=/var/tmp scripts/fuzz.sh                          # scratch folders there
#
# What the fuzzers learn is kept in build/fuzz/corpus/<target>/ between runs; the seeds in
# fuzz/corpus/<target>/ are only read. A finding is copied into fuzz/regressions/<target>/,
# where the ordinary test run replays it: commit it with the fix.
set -uo pipefail
cd "$(dirname "$0")/.."
# Absolute paths: the targets work in a scratch folder of their own.
source_dir=$(pwd)
seconds=${1:-60}
all_targets="package_reader package_unpack szdd_expander pe_version archive_log parameter_list"
targets=${FUZZ_TARGETS:-$all_targets}
build=$source_dir/build/fuzz
scratch_base=${FUZZ_SCRATCH:-/dev/shm}
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "$(nproc)" || exit 1

run_target() {
  local target=$1
  local corpus=$build/corpus/$target findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  rm -f "$findings"/*
  # -timeout: one input may take 10 s; -rss_limit_mb also bounds single allocations.
  # A target works in a scratch folder of its own, removed here even after a finding; in
  # memory when the machine has /dev/shm, since some targets make files for every input.
  local scratch
  scratch=$(mktemp -d "$scratch_base/mtasetup-fuzz-run-XXXXXX")
  # shellcheck disable=SC2086
  TMPDIR=$scratch "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$findings/" \
    ${FUZZ_ARGS:-} \
    "$corpus" "$source_dir/fuzz/corpus/$target" >"$build/fuzz_$target.log" 2>&1
  local status=$?
  rm -rf "$scratch"
  local found=0
  for file in "$findings"/*; do
    [ -e "$file" ] || continue
    found=1
    mkdir -p "$source_dir/fuzz/regressions/$target"
    cp "$file" "$source_dir/fuzz/regressions/$target/"
    echo "$target: finding $(basename "$file") copied to fuzz/regressions/$target/"
  done
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "=== $target FAILED (exit $status); the end of $build/fuzz_$target.log:"
    tail -n 40 "$build/fuzz_$target.log"
    return 1
  fi
  echo "=== $target: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$build/fuzz_$target.log")"
}

count=$(wc -w <<<"$targets")
failed=0
if [ "$(nproc)" -ge "$count" ]; then
  pids=()
  for target in $targets; do
    run_target "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
else
  for target in $targets; do run_target "$target" || failed=1; done
fi
exit $failed
