#!/usr/bin/env bash
# System calls per placed file of the embedded platform: strace -c of the install of N small
# files (stored plain, then SZDD and shared) less the install of the service alone, divided
# by N. Only the host runner is counted (strace leaves the programs it starts at their exec).
#
#   scripts/syscalls.sh [N]      N small files, 2000 unless given
#
# Not part of the tests: a count, not a check.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-2000}
command -v strace >/dev/null || { echo "syscalls.sh: strace is needed" >&2; exit 2; }
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
build=$PWD/build/default
work=$(mktemp -d "${TMPDIR:-/tmp}/mtasetup-syscalls.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/install/install_bench" small "$work/small" --count "$count" --seed 20261222 >/dev/null
cp "$build/tools/mta-standin/mta-standin" "$work/small/mtafiles/zantor.exe"
manifest() { "$build/bench/install/install_bench" manifest "$work/small" "$@"; }
manifest --stored plain --limit 0 >"$work/zero.manifest"
manifest --stored plain >"$work/plain.manifest"
manifest --stored compressed --shared >"$work/shared.manifest"
for p in zero plain shared; do
  "$build/tools/mtapkg/mtapkg" build "$work/$p.manifest" -o "$work/$p.pkg" >/dev/null
done

for p in zero plain shared; do
  root=$work/root-$p
  mkdir -p "$root/drive_c/Program Files/Common Files/VORNEX"
  "$build/tools/mtareg/mtareg" --root "$root" query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion' >/dev/null
  strace -f -b execve -c -o "$work/$p.strace" "$build/mtasetup" --root "$root" install \
    Options=ZANTOR 'ROOTDIR=C:\Program Files\VORNEX\MTA' 'WORKINGDIR=C:\VORNEX\work' \
    "TransferDir=Z:${work//\//\\}" "ArchiveFile=$p.pkg" MTAID=BENCH TSELECTOR=0x0001 \
    'LogPath=C:\setup.log' >/dev/null
  "$build/tools/mtasc/mtasc" --root "$root" stop vornex.zantor >/dev/null 2>&1 || true
done
sleep 1  # the stopped services end

# strace -c lines: % time, seconds, usecs/call, calls, [errors,] syscall
per_file() {  # KIND
  awk -v n="$count" -v kind="$1" '
    $1 ~ /^[0-9.]+$/ && $NF != "total" {
      calls = $4; errors = (NF == 6) ? $5 : 0
      if (FILENAME ~ /zero/) { c[$NF] -= calls; e[$NF] -= errors } else { c[$NF] += calls; e[$NF] += errors }
    }
    END {
      for (k in c) { total += c[k]; if (c[k] / n >= 0.05) line[k] = c[k] }
      printf "%s: %.1f system calls per placed file:", kind, total / n
      while (length(line) > 0) {
        best = ""; for (k in line) if (best == "" || line[k] > line[best]) best = k
        printf " %s %.1f", best, c[best] / n
        if (e[best] / n >= 0.05) printf " (%.1f failing)", e[best] / n
        delete line[best]
      }
      printf "\n"
    }' "$work/zero.strace" "$work/$1.strace"
}
echo "$count small files, one install each, counted by strace -c:"
per_file plain
per_file shared
