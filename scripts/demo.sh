#!/usr/bin/env bash
# The main job: installs, upgrades and removes the demonstration MTA on the embedded
# platform, in a fresh machine folder, and shows what each step changed on the machine
# (mtasetup --changes), and before the upgrade what it would change (mtasetup --plan).
#
#   scripts/demo.sh [--keep]     --keep leaves the machine folder for a look afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
keep=0
[ "${1:-}" = "--keep" ] && keep=1

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null

build=$top/build/default
mtasetup=$build/mtasetup
mtapkg=$build/tools/mtapkg/mtapkg
mtasc=$build/tools/mtasc/mtasc

work=$(mktemp -d /tmp/mtasetup-demo.XXXXXX)
root=$work/machine
cleanup() {
  # Never leave the service running behind the demonstration.
  "$mtasc" --root "$root" stop vornex.zantor >/dev/null 2>&1 || true
  if [ "$keep" = 1 ]; then echo "The machine folder stays: $root"; else rm -rf "$work"; fi
}
trap cleanup EXIT

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '\033[2m$ %s\033[0m\n' "$*"; "$@"; }

step "Making the demonstration packages in $work"
files=$work/files
mkdir -p "$files/r1" "$files/r2"
cp "$build/tools/mta-standin/mta-standin" "$files/zantor.exe"
printf 'X.400 MTA, demonstration build.\r\n' >"$files/readme.txt"
printf 'MTAName=DEMO\r\nQueue=C:\\VORNEX\\work\\queue\r\n' >"$files/mta.cfg"
head -c 200000 /dev/zero | tr '\0' 'R' >"$files/routing.tbl"
# Libraries with real version resources, built with MinGW's resource compiler.
pe() {  # NAME VERSION OUTPUT
  local commas=${2//./,}
  sed -e "s/@COMMAS@/$commas/" -e "s/@DOTS@/$2/" -e "s/@NAME@/$1/" demo/version.rc.in >"$work/$1.rc"
  x86_64-w64-mingw32-windres -F pe-x86-64 "$work/$1.rc" -o "$work/$1.res.o"
  x86_64-w64-mingw32-gcc -O2 -c demo/entry.c -o "$work/entry.o"
  x86_64-w64-mingw32-gcc -nostdlib -shared -s -Wl,-e,entry "$work/entry.o" "$work/$1.res.o" -o "$3"
}
pe x400conv 1.0.0.0 "$files/r1/x400conv.dll"
pe x400util 2.0.0.0 "$files/r1/x400util.dll"
pe x400conv 1.2.0.0 "$files/r2/x400conv.dll"
pe x400util 1.5.0.0 "$files/r2/x400util.dll"
cp demo/release1.manifest demo/release2.manifest "$work/"
show "$mtapkg" build "$work/release1.manifest" -o "$work/release1.pkg"
show "$mtapkg" build "$work/release2.manifest" -o "$work/release2.pkg"
show "$mtapkg" list "$work/release1.pkg"

# What the product's setup host prepares before it calls the library.
mkdir -p "$root/drive_c/Program Files/Common Files/VORNEX"
transfer="Z:${work//\//\\}"
common=(--root "$root")

step "Install, and what it changed on the machine"
show "$mtasetup" "${common[@]}" --changes install Options=ZANTOR \
  'ROOTDIR=C:\Program Files\VORNEX\MTA' 'WORKINGDIR=C:\VORNEX\work' \
  "TransferDir=$transfer" ArchiveFile=release1.pkg MTAID=DEMO-MTA TSELECTOR=0x0001 \
  'LogPath=C:\setup.log'
step "Service"
show "$mtasc" "${common[@]}" query vornex.zantor
step "Archive log"
show cat "$root/drive_c/Program Files/Common Files/VORNEX/zantor.arclog"

step "The plan of the upgrade (a retired tool is waiting in the program directory)"
printf 'old tool' >"$root/drive_c/Program Files/VORNEX/MTA/sarquddo.exe"
upgrade=(upgrade Options=ZANTOR "TransferDir=$transfer" ArchiveFile=release2.pkg 'LogPath=C:\setup.log')
show "$mtasetup" "${common[@]}" --plan "${upgrade[@]}"
step "The upgrade, and what it changed"
show "$mtasetup" "${common[@]}" --changes "${upgrade[@]}"

step "Remove, and what it changed"
show "$mtasetup" "${common[@]}" --changes remove Options=ZANTOR 'LogPath=C:\setup.log'
step "Service after the removal"
"$mtasc" "${common[@]}" query vornex.zantor || true

step "The install log of all three calls (C:\\setup.log)"
cat "$root/drive_c/setup.log"
