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
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$jobs"
}

run_preset default
run_preset asan
run_preset mingw

# Last: every fuzz target for a minute (scripts/fuzz.sh builds the fuzz preset itself).
echo "=== fuzz"
bash scripts/fuzz.sh 60
