#!/usr/bin/env bash
# Checks the formatting, then builds and runs every test: the embedded platform (plain and
# under ASan/UBSan) and the Windows build under Wine; then the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "=== format: clang-format --dry-run -Werror"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

run_preset() {
  local preset=$1 test_jobs=${2:-$jobs}
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$test_jobs"
}

run_preset default
run_preset asan
# Every Windows test boots a Wine machine of its own (a server and its services): at most six
# at once, so that the machine's load does not stretch the services' waits past their budgets.
run_preset mingw $((jobs < 6 ? jobs : 6))

# Last: every fuzz target for a minute (scripts/fuzz.sh builds the fuzz preset itself).
echo "=== fuzz"
bash scripts/fuzz.sh 60
