#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project. It prints one
# line per step; what the package manager says goes to a log file, shown when a step fails.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3 attr
  clang clang-format libclang-rt-14-dev
  libmspack-dev mscompress gcab cabextract strace linux-perf
  g++-mingw-w64-x86-64 wine64 wine
  python3
)
log=$(cd "$(dirname "$0")/.." && pwd)/build/install-deps.log

# run WHAT COMMAND...: one line for the step, the command's output to the log.
run() {
  local what=$1
  shift
  printf '%s ... ' "$what"
  if "$@" >>"$log" 2>&1; then
    echo done
  else
    echo "failed; the end of $log:"
    tail -n 30 "$log" | sed 's/^/  | /'
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "packages: all ${#packages[@]} are installed"
  exit 0
fi
mkdir -p "$(dirname "$log")"
: >"$log"
echo "packages: ${#missing[@]} missing (${missing[*]}); apt-get's output goes to $log"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
run "updating the package lists" $sudo apt-get update
run "installing ${#missing[@]} packages" $sudo env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
