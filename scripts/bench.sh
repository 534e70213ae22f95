#!/usr/bin/env bash
# Install benchmarks: each figure is a ratio of two programs timed side by side, in one run,
# on the same files. Writes docs/BENCHMARKS.md.
#
#   scripts/bench.sh [--quick] [--keep] [--wine] [--baseline BUILD]
#     --quick   a small smoke run (fewer and smaller files, fewer repetitions)
#     --keep    leave the work folder (file sets, packages) for a look afterwards
#     --wine    also the Windows DLL under Wine against xcopy under Wine (builds the mingw
#               preset and makes a Wine prefix; some minutes more). Without it the Wine
#               section of the last docs/BENCHMARKS.md that had one is carried over.
#     --baseline BUILD
#               also times the host runner of another build folder (for example an earlier
#               revision's build/default) on the real set and the small files, in the same
#               rounds as this build: a before and after measured side by side.
#   The work folder is made in $TMPDIR (default /tmp): its file system is part of the figures.
#   The real file set is copied from /usr/lib and /usr/share of this machine.
#
# Not part of the tests: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
quick=0
keep=0
wine_run=0
baseline=""
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    --wine) wine_run=1 ;;
    --baseline) [ $# -ge 2 ] || { echo "bench.sh: --baseline needs a build folder" >&2; exit 2; }
      baseline=$(cd "$2" && pwd); shift ;;
    *) echo "usage: scripts/bench.sh [--quick] [--keep] [--wine] [--baseline BUILD]" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$baseline" ] && [ ! -x "$baseline/mtasetup" ]; then
  echo "bench.sh: no host runner $baseline/mtasetup" >&2
  exit 2
fi

for tool in tar gcab cabextract mscompress strace; do
  command -v "$tool" >/dev/null ||
    { echo "bench.sh: $tool is needed (scripts/install-deps.sh)" >&2; exit 2; }
done
if [ "$wine_run" = 1 ]; then
  for tool in wine wineboot wineserver; do
    command -v "$tool" >/dev/null || { echo "bench.sh: $tool is needed for --wine" >&2; exit 2; }
  done
fi
cmake --preset default >/dev/null
# At most eight compilers: the machine is shared.
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
cmake --build --preset default -j "$jobs" >/dev/null

build=$top/build/default
bench=$build/bench/install/install_bench
mtasetup=$build/mtasetup
mtapkg=$build/tools/mtapkg/mtapkg
mtareg=$build/tools/mtareg/mtareg
mtasc=$build/tools/mtasc/mtasc
standin=$build/tools/mta-standin/mta-standin
codec_bench=$build/bench/szdd_bench
calls_bench=$build/bench/install/calls_bench
parameter_bench=$build/bench/parameter_bench

seed=20261222
if [ "$quick" = 1 ]; then
  big_count=200 big_total=50000000 largest=$((16 << 20)) small_counts="200 1000" reps=2 real_reps=2 small_reps=2
  build_reps=2 sample_bytes=1000000 real_count=600 small_n=1000 huge=$((64 << 20)) wine_reps=1
else
  # The 10,000-file install takes a few seconds here; the small files' figures move by a
  # fifth from run to run on a shared machine, so they get five runs.
  big_count=1000 big_total=350000000 largest=$((64 << 20)) small_counts="1000 5000 10000" reps=7
  # The real set's goal sits nearest its line: more rounds for its median.
  real_reps=11
  small_reps=5 real_count=6000 small_n=5000 huge=$((1 << 30)) wine_reps=2
  # A one-thread build of the SZDD package takes about 12 s here.
  build_reps=3 sample_bytes=4000000
fi
# Real files of this machine, below 32 MiB each (the size of the largest in a package of a
# real product), taken every k-th from the sorted list.
real_roots="/usr/lib /usr/share"
real_below=$((32 << 20))
cpus=$(nproc)
small_max=${small_counts##* }

work=$(mktemp -d "${TMPDIR:-/tmp}/mtasetup-bench.XXXXXX")
cleanup() {
  # A root whose service still runs would leave a process behind.
  for root in "$work"/root-*; do
    [ -d "$root" ] && "$mtasc" --root "$root" stop vornex.zantor >/dev/null 2>&1 || true
  done
  # The Wine prefix's server and the processes it runs (the service among them).
  [ -d "$work/wine" ] && WINEPREFIX=$work/wine wineserver -k >/dev/null 2>&1 || true
  if [ "$keep" = 1 ]; then echo "The work folder stays: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
log() { printf '%s  %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# A fresh machine root for each install, prepared as the setup host finds a machine: the
# registry set up and the Common Files folder of the vendor in place.
cat >"$work/fresh-root.sh" <<EOF
#!/bin/sh
set -e
rm -rf "\$1"
mkdir -p "\$1/drive_c/Program Files/Common Files/VORNEX"
"$mtareg" --root "\$1" query 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion' >/dev/null
# Each run starts with nothing left to write back from the runs before it.
sync
EOF
# Stops the service an install started and waits for its process before removing the root.
cat >"$work/drop-root.sh" <<EOF
#!/bin/sh
"$mtasc" --root "\$1" stop vornex.zantor >/dev/null 2>&1 || true
for i in \$(seq 100); do
  "$mtasc" --root "\$1" query vornex.zantor 2>/dev/null | grep -q 'STATE *: 1 ' && break
  sleep 0.05
done
pid=\$(sed -n 's/^pid=//p' "\$1/scm/vornex.zantor.state" 2>/dev/null || true)
while [ -n "\$pid" ] && [ "\$pid" != 0 ] && kill -0 "\$pid" 2>/dev/null; do sleep 0.02; done
rm -rf "\$1"
EOF
chmod +x "$work/fresh-root.sh" "$work/drop-root.sh"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
# The timed install: the host runner, which holds the library, in a fresh root.
install_run() {  # ROOT PACKAGE [HOST-RUNNER]
  printf 'exec "%s" --root "%s" install Options=ZANTOR %s %s %s ArchiveFile=%s MTAID=BENCH TSELECTOR=0x0001 %s >/dev/null' \
    "${3:-$mtasetup}" "$1" "'ROOTDIR=C:\\Program Files\\VORNEX\\MTA'" "'WORKINGDIR=C:\\VORNEX\\work'" \
    "'TransferDir=$(winpath "$work")'" "$2" "'LogPath=C:\\setup.log'"
}
install_case() {  # LABEL PACKAGE [HOST-RUNNER]
  local root=$work/root-$1
  printf '%s\0%s\0%s\0%s\0' "$1" "'$work/fresh-root.sh' '$root'" "$(install_run "$root" "$2" "${3:-}")" \
    "'$work/drop-root.sh' '$root'"
}
# The same install with the baseline build's host runner (and so its library), when given.
baseline_case() {  # LABEL PACKAGE
  [ -z "$baseline" ] || install_case "base-$1" "$2" "$baseline/mtasetup"
}

log "Generating the file sets in $work (seed $seed)"
"$bench" files "$work/set" --count "$((big_count - 1))" --total "$big_total" \
  --largest "$largest" --seed "$seed" >"$work/set.txt"
cp "$standin" "$work/set/mtafiles/zantor.exe"
"$bench" small "$work/small" --count "$small_max" --seed "$seed" >"$work/small.txt"
cp "$standin" "$work/small/mtafiles/zantor.exe"
log "Copying $real_count real files of this machine ($real_roots) to $work/real"
find $real_roots -xdev -type f -readable -size +0 -size -"$real_below"c 2>/dev/null |
  LC_ALL=C sort >"$work/real.list"
"$bench" copy "$work/real" --count "$real_count" <"$work/real.list" >"$work/real.txt"
cp "$standin" "$work/real/mtafiles/zantor.exe"
real_files=$(find "$work/real" -type f | wc -l)
real_bytes=$(find "$work/real" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
real_largest=$(awk '{print $6}' "$work/real.txt")
real_largest_name=$(awk '{print $NF}' "$work/real.txt")
# One huge file: what a package holds for it in memory is what the install must not hold.
mkdir -p "$work/huge/mtafiles"
head -c "$huge" /dev/urandom >"$work/huge/mtafiles/huge.dat"
cp "$standin" "$work/huge/mtafiles/zantor.exe"
set_files=$(find "$work/set" -type f | wc -l)
set_bytes=$(find "$work/set" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
largest_name=$(awk '{print $NF}' "$work/set.txt")

log "Building the packages, the tar archive and the CAB"
"$bench" manifest "$work/set" --stored plain >"$work/plain.manifest"
"$bench" manifest "$work/set" --stored compressed >"$work/szdd.manifest"
"$mtapkg" build "$work/plain.manifest" -o "$work/plain.pkg" >/dev/null
"$mtapkg" build "$work/szdd.manifest" -o "$work/szdd.pkg" >/dev/null
(cd "$work/set" && tar -cf "$work/set.tar" mtafiles mtaworking)
(cd "$work/set" && gcab -cz "$work/set.cab" mtafiles/* mtaworking/* >/dev/null)
for stored in plain compressed; do
  "$bench" manifest "$work/real" --stored "$stored" >"$work/real-$stored.manifest"
  "$mtapkg" build "$work/real-$stored.manifest" -o "$work/real-$stored.pkg" >/dev/null
done
(cd "$work/real" && tar -cf "$work/real.tar" mtafiles mtaworking)
(cd "$work/real" && gcab -cz "$work/real.cab" mtafiles/* mtaworking/* >/dev/null)
"$bench" manifest "$work/huge" --stored plain >"$work/huge.manifest"
"$mtapkg" build "$work/huge.manifest" -o "$work/huge.pkg" >/dev/null
rm -f "$work/huge/mtafiles/huge.dat"
for n in 0 $small_counts; do
  "$bench" manifest "$work/small" --stored compressed --shared --limit "$n" >"$work/small-$n.manifest"
  "$mtapkg" build "$work/small-$n.manifest" -o "$work/small-$n.pkg" >/dev/null
done
# The same small files not shared, and in a tar archive.
"$bench" manifest "$work/small" --stored compressed --limit "$small_n" >"$work/small-own.manifest"
"$mtapkg" build "$work/small-own.manifest" -o "$work/small-own.pkg" >/dev/null
sed -n "s|^source = $work/small/||p" "$work/small-own.manifest" >"$work/small-own.list"
(cd "$work/small" && tar -cf "$work/small-own.tar" -T "$work/small-own.list")
size_of() { stat -c %s "$1"; }

# The package build with one thread against one per CPU, on the SZDD manifest. Every timed
# run's package is compared with the one built above, so the figure also shows that the
# output does not depend on the threads or the run.
build_case() {  # LABEL JOBS
  local pkg=$work/build-$1.pkg
  printf '%s\0%s\0%s\0%s\0' "$1" "rm -f '$pkg'" \
    "exec '$mtapkg' build '$work/szdd.manifest' -o '$pkg' -j $2 >/dev/null" \
    "cmp -s '$pkg' '$work/szdd.pkg' || echo '$1' >>'$work/build.differs'; rm -f '$pkg'"
}
load_at_build=$(cut -d' ' -f1-3 /proc/loadavg)
log "Timing the package build, 1 thread against $cpus ($build_reps runs each)"
: >"$work/build.differs"
mapfile -d '' build_cases < <(build_case build-j1 1; build_case build-jN "$cpus")
"$bench" time --reps "$build_reps" --warmup 1 "${build_cases[@]}" | tee "$work/build.times" >&2

# Sizes against mscompress (slow: under a megabyte a second) on a sample of the set: its
# first files below a tenth of the sample each, so that every kind of content is in it, and
# its first file of more than one piece of the coder (1 MiB), which threads share.
log "Compressing a sample of the files with mscompress"
mkdir "$work/ms"
sample_files=0 sample_in=0 sample_ms=0
: >"$work/sample.list"
for f in $(find "$work/set" -type f -name 'f*' -size -$((sample_bytes / 10))c | sort) \
  "$(find "$work/set" -type f -name 'f*' -size +$((1 << 20))c | sort | head -1)"; do
  [ -n "$f" ] || continue
  [ "$sample_in" -ge "$sample_bytes" ] && [ "$(size_of "$f")" -le $((1 << 20)) ] && continue
  cp "$f" "$work/ms/x" && (cd "$work/ms" && mscompress x >/dev/null 2>&1)
  sample_ms=$((sample_ms + $(size_of "$work/ms/x_")))
  sample_in=$((sample_in + $(size_of "$f")))
  sample_files=$((sample_files + 1))
  rm -f "$work/ms/x" "$work/ms/x_"
  echo "$f" >>"$work/sample.list"
done
{
  while read -r f; do printf '[file]\nsection = S\nsource = %s\n' "$f"; done <"$work/sample.list"
} >"$work/sample.manifest"
"$mtapkg" build "$work/sample.manifest" -o "$work/sample.pkg" >/dev/null
sample_ours=$("$mtapkg" list "$work/sample.pkg" | awk '{s += $6} END {print s}')

# Unpacks into a fresh folder, the way the install gets a fresh root.
extract_case() {  # LABEL COMMAND-WITH-@OUT@
  local out=$work/out-$1
  printf '%s\0%s\0%s\0%s\0' "$1" "rm -rf '$out' && mkdir '$out' && sync" "exec ${2//@OUT@/$out}" \
    "rm -rf '$out'"
}

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
log "Timing the install of $set_files files against tar and cabextract ($reps runs each)"
mapfile -d '' big_cases < <(
  install_case install-plain plain.pkg
  extract_case tar "tar -xf '$work/set.tar' -C '@OUT@'"
  install_case install-szdd szdd.pkg
  extract_case cabextract "cabextract -q -d '@OUT@' '$work/set.cab'"
  baseline_case install-plain plain.pkg
)
"$bench" time --reps "$reps" --warmup 1 "${big_cases[@]}" | tee "$work/big.times" >&2

load_at_real=$(cut -d' ' -f1-3 /proc/loadavg)
log "Timing the install of $real_files real files against tar and cabextract ($real_reps runs each)"
mapfile -d '' real_cases < <(
  install_case real-plain real-plain.pkg
  extract_case real-tar "tar -xf '$work/real.tar' -C '@OUT@'"
  install_case real-szdd real-compressed.pkg
  extract_case real-cabextract "cabextract -q -d '@OUT@' '$work/real.cab'"
  baseline_case real-plain real-plain.pkg
  baseline_case real-szdd real-compressed.pkg
)
"$bench" time --reps "$real_reps" --warmup 1 "${real_cases[@]}" | tee "$work/real.times" >&2

load_at_small=$(cut -d' ' -f1-3 /proc/loadavg)
log "Timing installs of $small_counts small shared files, $small_n not shared and tar ($small_reps runs each)"
mapfile -d '' small_cases < <(
  for n in 0 $small_counts; do install_case "small-$n" "small-$n.pkg"; done
  install_case small-own small-own.pkg
  extract_case small-tar "tar -xf '$work/small-own.tar' -C '@OUT@'"
  baseline_case small-0 small-0.pkg
  baseline_case small-own small-own.pkg
  baseline_case "small-$small_n" "small-$small_n.pkg"
)
"$bench" time --reps "$small_reps" --warmup 0 "${small_cases[@]}" | tee "$work/small.times" >&2

log "The install of a package holding one file of $((huge >> 20)) MiB (peak memory)"
mapfile -d '' huge_cases < <(install_case huge huge.pkg)
"$bench" time --reps 1 --warmup 0 "${huge_cases[@]}" | tee "$work/huge.times" >&2

# System calls of the stored install of the real set, less those of the install of the
# service alone, per placed file. strace follows the host runner's threads and children up
# to their execve (the service's own program is not the library's).
strace_install() {  # LABEL PACKAGE
  local root=$work/root-strace
  "$work/fresh-root.sh" "$root"
  strace -f -b execve -c -o "$work/$1.strace" "$mtasetup" --root "$root" install Options=ZANTOR \
    'ROOTDIR=C:\Program Files\VORNEX\MTA' 'WORKINGDIR=C:\VORNEX\work' \
    "TransferDir=$(winpath "$work")" ArchiveFile="$2" MTAID=BENCH TSELECTOR=0x0001 \
    'LogPath=C:\setup.log' >/dev/null
  "$work/drop-root.sh" "$root"
}
log "Counting the system calls of the stored install of the real set (strace -c -f)"
strace_install strace-real real-plain.pkg
strace_install strace-base small-0.pkg

# The calls of a placement and of a shared count by themselves, on the small files (stored
# plain: the expansion a copy), against the calls tar makes: the part of the time per file
# that no code above the calls can win back.
load_at_calls=$(cut -d' ' -f1-3 /proc/loadavg)
log "Timing the bare system calls of a placement and a shared count ($small_reps rounds)"
"$calls_bench" "$work/small" "$work/calls" --reps "$small_reps" --limit "$small_n" | tee "$work/calls.times" >&2
"$calls_bench" "$work/real" "$work/calls" --reps "$small_reps" | tee "$work/calls-real.times" >&2

codec_figures=""
if [ -x "$codec_bench" ]; then
  log "Running the codec benchmark"
  codec_figures=$(timeout 600 "$codec_bench" 2>&1 || echo "(the codec benchmark failed: status $?)")
fi

parameter_figures=""
if [ -x "$parameter_bench" ]; then
  log "Running the parameter text benchmark"
  scan_max=$([ "$quick" = 1 ] && echo 20000 || echo 80000)
  parameter_figures=$(timeout 600 "$parameter_bench" --scan-max "$scan_max" 2>&1 ||
    echo "(the parameter text benchmark failed: status $?)")
fi

# Figures out of the timings' lines.
field() { awk -v l="$1" -v f="$2" '$1 == l {print $f}' "$3"; }
cpu() { field "$1" 6 "$work/big.times"; }
median() { field "$1" 2 "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "n/a"; else printf "%.2f", a / b}'; }
# The median over the rounds of A's run over B's in the same round (wall, or CPU with cpu;
# with LESS, A's run less LESS's first): each ratio side by side, so that the machine's slow
# and quick minutes, which a median of each case alone mixes, divide out.
paired() {  # LABEL-A LABEL-B TIMES-FILE [wall|cpu] [LESS]
  local column=$([ "${4:-wall}" = cpu ] && echo 8 || echo 7)
  awk -v a="$1" -v b="$2" -v l="${5:-}" -v c="$column" '$1 == a {na = split($c, x, ",")}
    $1 == b {nb = split($c, y, ",")}
    l != "" && $1 == l {nl = split($c, z, ",")}
    END {if (na == 0 || na != nb || (l != "" && nl != na)) exit
      for (i = 1; i <= na; i++) if (y[i] > 0) print (x[i] - (l != "" ? z[i] : 0)) / y[i]}' "$3" |
    sort -g | awk '{r[NR] = $1} END {if (NR == 0) print "n/a";
      else printf "%.2f", NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2}'
}
goal() { awk -v v="$1" -v max="$2" 'BEGIN {print (v <= max) ? "met" : "**missed**"}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1e6}'; }

# -- the Windows DLL under Wine, against xcopy under Wine, on the real set
wine_md=$work/wine.md
if [ "$wine_run" = 1 ]; then
  log "Building the Windows DLL (mingw preset)"
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw -j "$jobs" >/dev/null
  # A failure here (Wine is less steady than the rest) costs this section, not the run.
  set +e
  (
    set -e
    mingw=$top/build/mingw
    export WINEPREFIX=$work/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    log "Making a Wine prefix in $WINEPREFIX"
    wineboot -i >"$work/wineboot.log" 2>&1
    wineserver -w
    # One server for every run, as a Windows machine has one kernel: no run pays its start.
    wineserver -p
    drive_c=$WINEPREFIX/drive_c
    # The real set and the small files with the Windows stand-in as the service; packages
    # of them stored, none shared, and folders of the very files of each package.
    for tree in real small; do
      cp -al "$work/$tree" "$work/w$tree"
      rm "$work/w$tree/mtafiles/zantor.exe"
      cp "$mingw/tools/mta-standin/mta-standin.exe" "$work/w$tree/mtafiles/zantor.exe"
    done
    wine_all=$((real_files - 1))
    wine_few=${small_counts%% *}
    wine_sets="0 $wine_few $small_n all"
    for n in $wine_sets; do
      case $n in
        all) "$bench" manifest "$work/wreal" --stored plain ;;
        *) "$bench" manifest "$work/wsmall" --stored plain --limit "$n" ;;
      esac >"$work/w-$n.manifest"
      "$mtapkg" build "$work/w-$n.manifest" -o "$work/w-$n.pkg" >/dev/null
      mkdir -p "$work/x-$n/mtafiles" "$work/x-$n/mtaworking"
      sed -n "s|^source = $work/w[a-z]*/||p" "$work/w-$n.manifest" >"$work/x-$n.list"
      tree=$([ "$n" = all ] && echo wreal || echo wsmall)
      while read -r f; do ln "$work/$tree/$f" "$work/x-$n/$f"; done <"$work/x-$n.list"
    done
    # Before each install: the last one removed by the library's own Remove (the service
    # unregistered, the files gone), the rest of it cleared.
    cat >"$work/wine-reset.sh" <<EOF
#!/bin/sh
wine '$mingw/mtasetup.exe' remove Options=ZANTOR 'ROOTDIR=C:\\mta' >/dev/null 2>&1 || true
rm -rf '$drive_c/mta' '$drive_c/mta-work' '$drive_c/setup.log' '$drive_c/Program Files/Common Files/VORNEX'
mkdir -p '$drive_c/Program Files/Common Files/VORNEX'
sync
EOF
    chmod +x "$work/wine-reset.sh"
    wine_install() {  # PACKAGE
      printf "wine '%s' install Options=ZANTOR 'ROOTDIR=C:\\\\mta' 'WORKINGDIR=C:\\\\mta-work' 'TransferDir=%s' ArchiveFile=%s MTAID=BENCH TSELECTOR=0x0001 'LogPath=C:\\\\setup.log' >>'%s' 2>&1" \
        "$mingw/mtasetup.exe" "$(winpath "$work")" "$1" "$work/wine-install.log"
    }
    wine_xcopy() {  # TREE
      printf "wine xcopy '%s' 'C:\\\\xc' /E /I /Q /Y /C >>'%s' 2>&1" "$(winpath "$1")" "$work/xcopy.log"
    }
    wine_cases() {
      for n in $wine_sets; do
        printf '%s\0%s\0%s\0%s\0' "dll-$n" "'$work/wine-reset.sh'" "$(wine_install "w-$n.pkg")" ""
        printf '%s\0%s\0%s\0%s\0' "xcopy-$n" "rm -rf '$drive_c/xc' && sync" \
          "$(wine_xcopy "$work/x-$n")" "rm -rf '$drive_c/xc'"
      done
    }
    load_at_wine=$(cut -d' ' -f1-3 /proc/loadavg)
    log "Timing the DLL under Wine against xcopy under Wine ($wine_reps runs each, after one unrecorded)"
    mapfile -d '' cases < <(wine_cases)
    "$bench" time --reps "$wine_reps" --warmup 1 "${cases[@]}" | tee "$work/wine.times" >&2

    # How often each lists the destination folder per file: every lookup of a name that the
    # folder does not hold in that exact case makes Wine read the whole folder.
    log "Counting the folder listings of $wine_few files under Wine (strace)"
    "$work/wine-reset.sh"
    sh -c "strace -f -e trace=openat -o '$work/dll.trace' $(wine_install "w-$wine_few.pkg")"
    rm -rf "$drive_c/xc"
    sh -c "strace -f -e trace=openat -o '$work/xcopy.trace' $(wine_xcopy "$work/x-$wine_few")"
    listings() {  # TRACE FOLDER-SUFFIX
      awk -v dir="$2\"," -v n="$wine_few" 'index($0, dir) && /O_CLOEXEC\|O_DIRECTORY/ {c++}
        END {printf "%.2f", c / n}' "$1"
    }
    dll_listings=$(listings "$work/dll.trace" "c:/mta")
    xcopy_listings=$(listings "$work/xcopy.trace" "c:/xc/mtafiles")
    "$work/wine-reset.sh"
    wineserver -k

    w() { awk -v l="$1" -v f="$2" '$1 == l {print $f}' "$work/wine.times"; }
    per() {  # LABEL-PREFIX N FILES -> ms a file over the case with no files
      awk -v t="$(w "$1-$2" 2)" -v b="$(w "$1-0" 2)" -v n="$3" 'BEGIN {printf "%.2f", (t - b) / n * 1e3}'
    }
    dll_few=$(per dll "$wine_few" "$wine_few")
    dll_many=$(per dll "$small_n" "$small_n")
    dll_all=$(per dll all "$wine_all")
    xc_few=$(per xcopy "$wine_few" "$wine_few")
    xc_many=$(per xcopy "$small_n" "$small_n")
    xc_all=$(per xcopy all "$wine_all")
    row() {  # WHAT DLL XCOPY UNIT
      echo "| $1 | $2 $4 | $3 $4 | $(ratio "$2" "$3") |"
    }
    {
      echo "## The Windows DLL under Wine"
      echo
      echo "Written by \`scripts/bench.sh$([ "$quick" = 1 ] && echo ' --quick') --wine\` on $(date -u '+%Y-%m-%d %H:%M UTC'), $(wine --version 2>/dev/null | head -1); a run"
      echo "without \`--wine\` carries this section over. The mingw build's host runner"
      echo "\`mtasetup.exe\` installs packages stored, none of their files shared, in one prefix whose"
      echo "server runs throughout, into C:\\mta and C:\\mta-work; Wine's own \`xcopy /E /I /Q /Y\` copies"
      echo "the very files of each package from the build machine's folder (drive Z:) into C:\\xc."
      echo "Median of $wine_reps runs after one unrecorded run, in turn; each run is a \`wine\` process of"
      echo "its own. Load average when the timing began: $load_at_wine."
      echo
      echo "| what | the DLL's install | xcopy | ratio |"
      echo "|---|---|---|---|"
      row "the real set, $wine_all files ($(mb "$real_bytes") MB)" "$(w dll-all 2)" "$(w xcopy-all 2)" s
      row "$wine_few small files" "$(w "dll-$wine_few" 2)" "$(w "xcopy-$wine_few" 2)" s
      row "$small_n small files" "$(w "dll-$small_n" 2)" "$(w "xcopy-$small_n" 2)" s
      row "the service alone / its one file" "$(w dll-0 2)" "$(w xcopy-0 2)" s
      row "per file, the real set" "$dll_all" "$xc_all" ms
      row "per file, $wine_few small files" "$dll_few" "$xc_few" ms
      row "per file, $small_n small files" "$dll_many" "$xc_many" ms
      echo "| growth of the time per file, $wine_few to $small_n small files | $(ratio "$dll_many" "$dll_few") | $(ratio "$xc_many" "$xc_few") | |"
      echo "| listings of the destination folder per file, $wine_few small files | $dll_listings | $xcopy_listings | |"
      echo
      echo "Spread (min to max): DLL $(w dll-all 3)-$(w dll-all 4) s, $(w "dll-$wine_few" 3)-$(w "dll-$wine_few" 4) s, $(w "dll-$small_n" 3)-$(w "dll-$small_n" 4) s;"
      echo "xcopy $(w xcopy-all 3)-$(w xcopy-all 4) s, $(w "xcopy-$wine_few" 3)-$(w "xcopy-$wine_few" 4) s, $(w "xcopy-$small_n" 3)-$(w "xcopy-$small_n" 4) s. Per file is the"
      echo "time less that of the run with the service alone."
      echo
      echo "Where the growing time per file comes from: Wine's name lookup. Wine finds a Windows name"
      echo "on a case-sensitive file system by trying it as written and, when no file has that exact"
      echo "name, by reading the whole folder for one that matches without regard to case; so every"
      echo "lookup of a name that is not yet there costs a listing of the folder, longer as the"
      echo "folder fills (the listings counted above are Wine's \`opendir\` of the destination"
      echo "folder, from \`strace\`). The DLL makes no listing or search of its own: per file it calls"
      echo "GetFileAttributesW on the destination, CreateFileW on \`~buf0001.tmp\`, LZOpenFileW on"
      echo "it, CreateFileW and LZOpenFileW on \`~buf0002.tmp\`, LZCopy, GetFileSize of that file's"
      echo "handle, MoveFileExW onto the destination, DeleteFileW on \`~buf0001.tmp\`; four of those"
      echo "meet a name that is not there (the destination twice, both temporary files once), where"
      echo "xcopy meets three."
      echo "The growth row shows how each grows as the folder fills. The copy itself also differs:"
      echo "Wine's LZCopy moves a file that is not compressed in reads and writes of 1,000 bytes,"
      echo "xcopy in blocks of 64 KiB."
    } >"$wine_md"
  )
  wine_status=$?
  set -e
  if [ "$wine_status" != 0 ]; then
    log "The Wine timing failed (status $wine_status); see $work/xcopy.log and $work/wine-install.log"
    printf '## The Windows DLL under Wine\n\nThe run with `--wine` on %s failed (status %s).\n' \
      "$(date -u '+%Y-%m-%d %H:%M UTC')" "$wine_status" >"$wine_md"
  fi
elif [ -f "$top/docs/BENCHMARKS.md" ]; then
  # The last figures of the DLL under Wine stay until a run with --wine replaces them.
  awk '/^## The Windows DLL under Wine/ {on = 1} on && /^## / && !/Wine/ {on = 0} on' \
    "$top/docs/BENCHMARKS.md" >"$wine_md"
fi

# -- the report

t_plain=$(median install-plain "$work/big.times")
t_tar=$(median tar "$work/big.times")
t_szdd=$(median install-szdd "$work/big.times")
t_cab=$(median cabextract "$work/big.times")
r_plain=$(ratio "$t_plain" "$t_tar")
r_szdd=$(ratio "$t_szdd" "$t_cab")
p_plain=$(paired install-plain tar "$work/big.times")
p_szdd=$(paired install-szdd cabextract "$work/big.times")
rss_plain=$(field install-plain 5 "$work/big.times")
rss_szdd=$(field install-szdd 5 "$work/big.times")
rss_base=$(field small-0 5 "$work/small.times")
largest_kib=$((largest / 1024))
t0=$(median small-0 "$work/small.times")
rfield() { field "$1" "$2" "$work/real.times"; }
t_rplain=$(rfield real-plain 2)
t_rtar=$(rfield real-tar 2)
t_rszdd=$(rfield real-szdd 2)
t_rcab=$(rfield real-cabextract 2)
r_rplain=$(ratio "$t_rplain" "$t_rtar")
r_rszdd=$(ratio "$t_rszdd" "$t_rcab")
p_rplain=$(paired real-plain real-tar "$work/real.times")
p_rszdd=$(paired real-szdd real-cabextract "$work/real.times")
rss_real=$(rfield real-plain 5)
rss_rszdd=$(rfield real-szdd 5)
rss_huge=$(field huge 5 "$work/huge.times")
t_huge=$(median huge "$work/huge.times")
# Small files: per file, the install less the install of the service alone, against tar.
t_own=$(median small-own "$work/small.times")
t_shared=$(median "small-$small_n" "$work/small.times")
t_star=$(median small-tar "$work/small.times")
per_own=$(awk -v t="$t_own" -v b="$t0" -v n="$small_n" 'BEGIN {printf "%.1f", (t - b) / n * 1e6}')
per_tar=$(awk -v t="$t_star" -v n="$small_n" 'BEGIN {printf "%.1f", t / n * 1e6}')
r_small=$(ratio "$per_own" "$per_tar")
p_small=$(paired small-own small-tar "$work/small.times" wall small-0)
per_shared=$(awk -v a="$t_shared" -v b="$t_own" -v n="$small_n" 'BEGIN {printf "%.1f", (a - b) / n * 1e6}')
# strace -c: the calls column is the fourth, the name the last (the errors column may be
# empty).
calls_of() {  # STRACE-FILE -> "name calls" lines, the total as "total"
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 {print $NF, $4}' "$1"
}
calls_of "$work/strace-real.strace" >"$work/strace-real.calls"
calls_of "$work/strace-base.strace" >"$work/strace-base.calls"
placed=$((real_files - 1))
per_file_calls() {  # NAME
  awk -v name="$1" -v n="$placed" 'FNR == NR {base[$1] = $2; next}
    $1 == name {printf "%.1f", ($2 - base[$1]) / n}' "$work/strace-base.calls" "$work/strace-real.calls"
}
calls_total=$(per_file_calls total)
calls_top=$(awk -v n="$placed" 'FNR == NR {base[$1] = $2; next}
  $1 != "total" {printf "%s %.1f\n", $1, ($2 - base[$1]) / n}' \
  "$work/strace-base.calls" "$work/strace-real.calls" | sort -k2 -rn | awk '$2 >= 0.5' |
  awk '{printf "%s`%s` %s", (NR > 1 ? ", " : ""), $1, $2}')

mkdir -p "$top/docs"
machine_cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
{
  echo "# Benchmarks"
  echo
  echo "Written by \`scripts/bench.sh$([ "$quick" = 1 ] && echo ' --quick')\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Machine: $(nproc) CPUs, ${machine_cpu:-unknown CPU}, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory;"
  echo "work folder on $(df -T "$work" | awk 'NR == 2 {print $2}'); $(uname -sr)."
  echo
  echo "Every figure is the median of $reps runs after one unrecorded run ($real_reps for the real set,"
  echo "$small_reps for the small files); the programs compared"
  echo "are run in turn (round-robin) in the same run of the script, on the same files, each into"
  echo "a fresh folder (the install into a fresh embedded machine, its registry set up). The"
  echo "install is the whole \`Install\` call through the host runner \`mtasetup\`: directories, two"
  echo "passes over the package, placement of every file (temporary file, LZ32 expansion, size"
  echo "check), archive log, install log, registry settings, service registration (the stand-in"
  echo "service run with \`-install\`) and service start. Peak memory is the peak resident set of the"
  echo "host runner process, which holds the library (from \`wait4\`). CPU is the median user plus"
  echo "system time of a run: on a machine shared with other work it moves less than the wall time."
  echo "A ratio \"round by round\" is the median over the rounds of one program's run over the"
  echo "other's in the same round, the two run one after the other: the goals are judged on it."
  echo "A shared machine has slow and quick minutes (tar's runs over the real set took from"
  echo "$(rfield real-tar 3) to $(rfield real-tar 4) s in this run), and the ratio of each program's median alone,"
  echo "shown beside it, mixes runs made minutes apart."
  echo "Load average when the timing began: $load_at_start."
  echo
  echo "## File sets"
  echo
  echo "- Generated: $set_files files, $(mb "$set_bytes") MB, seed $seed: text, program-like and random"
  echo "  content, sizes from 200 bytes to a few MB (log-uniform), 90% in the program directory and"
  echo "  10% in the working directory; the largest file is \`$largest_name\`, $(mib "$largest_kib") MiB."
  echo "  Package stored: $(mb "$(size_of "$work/plain.pkg")") MB; SZDD-compressed: $(mb "$(size_of "$work/szdd.pkg")") MB;"
  echo "  CAB (\`gcab -z\`, MSZIP): $(mb "$(size_of "$work/set.cab")") MB."
  echo "- Real: $real_files files, $(mb "$real_bytes") MB, copied from this machine's $real_roots (every"
  echo "  k-th of its $(wc -l <"$work/real.list") files below $((real_below >> 20)) MiB, sorted by path: libraries, programs,"
  echo "  scripts, data, texts), 90% in the program directory; the largest is"
  echo "  \`$real_largest_name\`, $(mib $((real_largest / 1024))) MiB. Package stored: $(mb "$(size_of "$work/real-plain.pkg")") MB;"
  echo "  SZDD-compressed: $(mb "$(size_of "$work/real-compressed.pkg")") MB; CAB: $(mb "$(size_of "$work/real.cab")") MB."
  echo "- Small: $small_n files of 200 to 6,000 bytes (seed $seed), SZDD, shared or not."
  echo "- Huge: one file of $((huge >> 20)) MiB (random bytes, stored) beside the service."
  echo
  echo "## Figures"
  echo
  echo "| what | ours | theirs | ratio, round by round | ratio of the medians | goal | | CPU ours / theirs (ratio round by round) |"
  echo "|---|---|---|---|---|---|---|---|"
  echo "| install, stored, against \`tar -x\`, generated | ${t_plain} s | ${t_tar} s | ${p_plain} | ${r_plain} | at most 1.2 | $(goal "$p_plain" 1.2) | $(cpu install-plain) / $(cpu tar) s ($(paired install-plain tar "$work/big.times" cpu)) |"
  echo "| install, stored, against \`tar -x\`, real | ${t_rplain} s | ${t_rtar} s | ${p_rplain} | ${r_rplain} | at most 1.2 | $(goal "$p_rplain" 1.2) | $(rfield real-plain 6) / $(rfield real-tar 6) s ($(paired real-plain real-tar "$work/real.times" cpu)) |"
  echo "| install, SZDD, against \`cabextract\`, generated | ${t_szdd} s | ${t_cab} s | ${p_szdd} | ${r_szdd} | at most 0.6 | $(goal "$p_szdd" 0.6) | $(cpu install-szdd) / $(cpu cabextract) s ($(paired install-szdd cabextract "$work/big.times" cpu)) |"
  echo "| install, SZDD, against \`cabextract\`, real | ${t_rszdd} s | ${t_rcab} s | ${p_rszdd} | ${r_rszdd} | at most 0.6 | $(goal "$p_rszdd" 0.6) | $(rfield real-szdd 6) / $(rfield real-cabextract 6) s ($(paired real-szdd real-cabextract "$work/real.times" cpu)) |"
  echo "| $small_n small SZDD files, per file, against \`tar -x\` per file | ${per_own} µs | ${per_tar} µs | ${p_small} | ${r_small} | at most 2 | $(goal "$p_small" 2) | |"
  echo "| the same files all shared, more per file than not shared | ${per_shared} µs | | | | at most 20 µs | $(goal "$per_shared" 20) | |"
  echo "| system calls per placed file, stored install, real (\`strace -c -f\`) | ${calls_total} | | | | at most 25 | $(goal "$calls_total" 25) | |"
  echo "| peak memory, one $((huge >> 20)) MiB file | $(mib "$rss_huge") MiB | | | | at most 64 MiB | $(goal "$rss_huge" 65536) | |"
  echo "| peak memory, stored install, real | $(mib "$rss_real") MiB | largest file $(mib $((real_largest / 1024))) MiB | | | at most 64 MiB | $(goal "$rss_real" 65536) | |"
  echo
  echo "Load average when each timing began: generated set $load_at_start; real set $load_at_real;"
  echo "small files $load_at_small."
  echo "Spread of the runs (min to max): generated: install stored $(field install-plain 3 "$work/big.times")-$(field install-plain 4 "$work/big.times") s,"
  echo "tar $(field tar 3 "$work/big.times")-$(field tar 4 "$work/big.times") s, install SZDD $(field install-szdd 3 "$work/big.times")-$(field install-szdd 4 "$work/big.times") s,"
  echo "cabextract $(field cabextract 3 "$work/big.times")-$(field cabextract 4 "$work/big.times") s; real: install stored $(rfield real-plain 3)-$(rfield real-plain 4) s,"
  echo "tar $(rfield real-tar 3)-$(rfield real-tar 4) s, install SZDD $(rfield real-szdd 3)-$(rfield real-szdd 4) s, cabextract"
  echo "$(rfield real-cabextract 3)-$(rfield real-cabextract 4) s; small: not shared $(field small-own 3 "$work/small.times")-$(field small-own 4 "$work/small.times") s, shared"
  echo "$(field "small-$small_n" 3 "$work/small.times")-$(field "small-$small_n" 4 "$work/small.times") s, tar $(field small-tar 3 "$work/small.times")-$(field small-tar 4 "$work/small.times") s, the service alone $(field small-0 3 "$work/small.times")-$(field small-0 4 "$work/small.times") s."
  echo
  echo "The small files' time per file leaves out the install of the service alone (${t0} s:"
  echo "registry, service registration and start); tar's is its whole time over the files. The"
  echo "install of the huge file took ${t_huge} s (one run). Peak memory of the other installs:"
  echo "stored, generated $(mib "$rss_plain") MiB (largest file $(mib "$largest_kib") MiB); SZDD, generated $(mib "$rss_szdd") MiB;"
  echo "SZDD, real $(mib "$rss_rszdd") MiB; the service alone $(mib "$rss_base") MiB. Stored data up to 1 MiB is read"
  echo "with its record, larger data is copied from the package to the temporary file 1 MiB at a"
  echo "time, so memory does not grow with the files of a package."
  echo
  echo "System calls per placed file (the install of the real set less the install of the"
  echo "service alone, over its $placed files; those at 0.5 and above): $calls_top."
  echo
  echo "What the install does that \`tar -x\` does not, by its design: it goes through the package"
  echo "twice (a first pass totals the space: it reads the descriptions and passes over the data),"
  echo "writes every file twice (the stored bytes to \`~buf0001.tmp\`, then the LZ32 expansion of"
  echo "that file, put in the destination's place once whole; on the embedded platform, while it"
  echo "holds the machine, both of a file up to 1 MiB stay in memory, and the expansion, made at"
  echo "the destination's name but hidden there until it is moved, reaches the disk in one write"
  echo "when LZ32's copy ends; a larger stored file reaches the disk once, in the temporary file,"
  echo "whose bytes the expansion then takes: the two trade names), deletes the temporary file (the"
  echo "embedded platform, holding the machine for the action, keeps a temporary file of up to"
  echo "1 MiB made where the last one was deleted in memory, and writes it out at its name the"
  echo "moment anything else could see it; after a larger one has handed its bytes over, the"
  echo "emptied expansion is left at its name for the next file made there: ext4 without a"
  echo "journal searches past every inode deleted in the last half minute when it hands out a new"
  echo "one, and moving it aside and back costs two renames), and on the embedded platform each open,"
  echo "deletion and rename takes the machine's share gate and locks, and each name is looked up"
  echo "without regard to case (a path there as written takes one lookup; a name not there in its"
  echo "exact case is looked for in a cache of its folder's folded names)."
  echo
  echo "## The calls alone"
  echo
  c() { field "$1" "$2" "$work/calls.times"; }
  cr() { field "$1" "$2" "$work/calls-real.times"; }
  real_in_program=$(find "$work/real/mtafiles" -type f ! -name zantor.exe | wc -l)
  echo "The file system calls of one placement and of one shared count, made by a small program"
  echo "(\`bench/install/calls_bench\`) with none of the library's code around them, on the $small_n"
  echo "small files and on the $real_in_program real files of the program directory (stored plain,"
  echo "so the expansion is a copy), each sequence into a fresh folder, in turn, median of"
  echo "$small_reps rounds. Load average when this timing began: $load_at_calls."
  echo
  echo "| the calls of | small files, per file | against tar's | real files, per file | against tar's |"
  echo "|---|---|---|---|---|"
  row4() {  # WHAT LABEL
    echo "| $1 | $(c "$2" 2) µs | $(ratio "$(c "$2" 2)" "$(c tar 2)") | $(cr "$2" 2) µs | $(ratio "$(cr "$2" 2)" "$(cr tar 2)") |"
  }
  row4 "tar -x: the file made, written, stamped, closed" tar
  row4 "placement, the embedded platform holding the machine (as the installs above; the temporary file of a file up to 1 MiB in memory, the expansion made at the destination's name, hidden there by its mode, its bytes up to 1 MiB kept in memory until LZ32's copy ends, and given its mode when it is moved there; a file over 1 MiB: its expansion takes the temporary file's bytes, the two names traded)" embedded
  row4 "the same, the expansion made without a name and linked at the destination once whole (as the platform made it before)" linked
  row4 "the same, the expansion opened again through its descriptor and written there (as the platform made it before that)" reopened
  row4 "the same, the expansion made at a name beside the destination and renamed onto it (as the platform made it earlier still)" renamed
  row4 "the same, the expansion written straight into the destination (not safe: a copy cut short would leave it damaged)" in-place
  row4 "placement's calls made the plain way (the temporary file unlinked and made anew)" plain
  echo "| a shared count as one SQLite transaction (WAL) reading and writing it (what the library did before it set counts aside under the hold) | $(c count 2) µs | | | |"
  echo
  echo "Spread (min to max), small files: tar $(c tar 3)-$(c tar 4), embedded $(c embedded 3)-$(c embedded 4),"
  echo "linked $(c linked 3)-$(c linked 4), reopened $(c reopened 3)-$(c reopened 4), renamed $(c renamed 3)-$(c renamed 4), in place $(c in-place 3)-$(c in-place 4), plain $(c plain 3)-$(c plain 4), count $(c count 3)-$(c count 4) µs; real files: tar"
  echo "$(cr tar 3)-$(cr tar 4), embedded $(cr embedded 3)-$(cr embedded 4), linked $(cr linked 3)-$(cr linked 4), reopened $(cr reopened 3)-$(cr reopened 4), renamed $(cr renamed 3)-$(cr renamed 4), in place $(cr in-place 3)-$(cr in-place 4), plain"
  echo "$(cr plain 3)-$(cr plain 4) µs."
  echo
  echo "Placement makes two files for every file placed, where tar makes one: the stored bytes"
  echo "go to \`~buf0001.tmp\` (in memory, on the embedded platform, for a file up to 1 MiB while"
  echo "it holds the machine), which the expansion reads back, and the expansion is made apart"
  echo "from the destination and put in its place once whole, so that a copy that fails or is"
  echo "cut short by the end of its process never leaves a destination damaged or emptied (a"
  echo "damaged file kept by a later install's keep-existing or version rule would stay"
  echo "damaged). Made at a name of its own and renamed, it costs ext4 three searches of a folder"
  echo "of thousands of names (the new name twice, the old one again) where a create searches"
  echo "once; made without a name (a file that goes with its process if that ends first) and"
  echo "linked, one, but ext4 puts a file without a name on a list of its own and takes it off at"
  echo "the link; made at the destination's name, hidden by a mode that nothing else gives a file"
  echo "(one that a holder that died leaves behind is removed by the next lookup under the"
  echo "machine's gate), none of that. What the library"
  echo "adds above its calls (the decoding of the SZDD files included) is the small files' time"
  echo "per file less the embedded row:"
  above=$(awk -v a="$per_own" -v b="$(c embedded 2)" 'BEGIN {d = a - b
    if (d < 0) printf "none measurable in this run (%.1f µs, within the noise of the timings)", d
    else printf "%.1f µs", d}')
  echo "$above. While the install holds the machine, a shared count goes to"
  echo "\`ROOT/registry.db-pending\` (one write, so that a killed host leaves it to the next process)"
  echo "and the counts go into the store in one transaction when another process asks for the"
  echo "registry or the machine, or the action ends."
  echo
  if [ -n "$baseline" ]; then
    echo "## Against the baseline build"
    echo
    b_rev=$(git -C "$baseline" rev-parse --short HEAD 2>/dev/null || echo "unknown revision")
    echo "The host runner and library of \`$baseline\` ($b_rev) timed in the same rounds as this"
    echo "build's ($(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo "unknown revision")), on the same packages, each into a fresh root."
    echo
    echo "| what | this build | baseline | this / baseline, round by round | of the medians |"
    echo "|---|---|---|---|---|"
    bfield() { field "$1" "$2" "$work/big.times"; }
    echo "| install generated, stored | $(bfield install-plain 2) s | $(bfield base-install-plain 2) s | $(paired install-plain base-install-plain "$work/big.times") | $(ratio "$(bfield install-plain 2)" "$(bfield base-install-plain 2)") |"
    for l in real-plain real-szdd; do
      echo "| install $l | $(rfield "$l" 2) s | $(rfield "base-$l" 2) s | $(paired "$l" "base-$l" "$work/real.times") | $(ratio "$(rfield "$l" 2)" "$(rfield "base-$l" 2)") |"
    done
    sfield() { field "$1" "$2" "$work/small.times"; }
    per() {  # INSTALL ZERO -> us a file over the install of the service alone
      awk -v t="$(sfield "$1" 2)" -v b="$(sfield "$2" 2)" -v n="$small_n" 'BEGIN {printf "%.1f", (t - b) / n * 1e6}'
    }
    p_own=$(per small-own small-0) b_own=$(per base-small-own base-small-0)
    p_sh=$(per "small-$small_n" small-own) b_sh=$(per "base-small-$small_n" base-small-own)
    echo "| $small_n small SZDD files, per file | $p_own µs | $b_own µs | | $(ratio "$p_own" "$b_own") |"
    echo "| the same shared, more per file | $p_sh µs | $b_sh µs | | $(ratio "$p_sh" "$b_sh") |"
    echo "| CPU of the small files' install | $(sfield small-own 6) s | $(sfield base-small-own 6) s | $(paired small-own base-small-own "$work/small.times" cpu) | $(ratio "$(sfield small-own 6)" "$(sfield base-small-own 6)") |"
    echo
    echo "Spread (min to max): real stored $(rfield real-plain 3)-$(rfield real-plain 4) s against $(rfield base-real-plain 3)-$(rfield base-real-plain 4) s;"
    echo "small files $(sfield small-own 3)-$(sfield small-own 4) s against $(sfield base-small-own 3)-$(sfield base-small-own 4) s."
    echo
  fi
  echo "## Package build"
  echo
  build1=$(median build-j1 "$work/build.times")
  buildN=$(median build-jN "$work/build.times")
  speedup=$(ratio "$build1" "$buildN")
  build_goal=$(((cpus + 1) / 2))
  echo "\`mtapkg build\` of the SZDD package above ($set_files files) with one thread (\`-j1\`) and"
  echo "with one per CPU (\`-j$cpus\`), median of $build_reps runs each after one unrecorded run, in turn."
  echo "Load average when this timing began: $load_at_build (other work on the machine takes"
  echo "CPUs from the threaded build, not from the one-thread build)."
  echo
  echo "| what | one thread | $cpus threads | speedup | goal | | CPU one / $cpus threads |"
  echo "|---|---|---|---|---|---|---|"
  echo "| build of the SZDD package | ${build1} s | ${buildN} s | ${speedup} | at least $build_goal | $(awk -v v="$speedup" -v g="$build_goal" 'BEGIN {print (v >= g) ? "met" : "**missed**"}') | $(field build-j1 6 "$work/build.times") / $(field build-jN 6 "$work/build.times") s |"
  echo
  echo "Spread (min to max): one thread $(field build-j1 3 "$work/build.times")-$(field build-j1 4 "$work/build.times") s,"
  echo "$cpus threads $(field build-jN 3 "$work/build.times")-$(field build-jN 4 "$work/build.times") s. Peak memory: one thread $(mib "$(field build-j1 5 "$work/build.times")") MiB,"
  echo "$cpus threads $(mib "$(field build-jN 5 "$work/build.times")") MiB."
  if [ -s "$work/build.differs" ]; then
    echo "**The package of a timed run differed from the package built before the timing:** $(sort -u "$work/build.differs" | tr '\n' ' ')"
  else
    echo "The package of every timed run is byte for byte the one built before the timing."
  fi
  echo "Against mscompress, on $sample_files files of the set ($(mb "$sample_in") MB: the first below $(mb $((sample_bytes / 10))) MB each, and the first above 1 MiB): our SZDD data"
  echo "$sample_ours bytes, mscompress $sample_ms bytes (ratio $(awk -v a="$sample_ours" -v b="$sample_ms" 'BEGIN {printf "%.4f", a / b}'))."
  echo
  echo "## Small shared files"
  echo
  echo "Packages of the service and N small files (200 to 6,000 bytes, SZDD, all shared, so each"
  echo "one also raises its count under SharedDLLs), median of $small_reps runs. The time per file"
  echo "leaves out the install of the service alone (${t0} s: registry, service registration and"
  echo "start)."
  echo
  echo "| files | install | per file |"
  echo "|---|---|---|"
  first_per=""
  last_per=""
  for n in $small_counts; do
    t=$(median "small-$n" "$work/small.times")
    per=$(awk -v t="$t" -v b="$t0" -v n="$n" 'BEGIN {printf "%.1f", (t - b) / n * 1e6}')
    echo "| $n | $t s | $per µs |"
    [ -z "$first_per" ] && first_per=$per
    last_per=$per
  done
  echo
  echo "Growth of the time per file from ${small_counts%% *} to $small_max files: $(ratio "$last_per" "$first_per") times"
  echo "(1 would be linear in the number of files)."
  if [ -n "$codec_figures" ]; then
    echo
    echo "## SZDD codec"
    echo
    echo "The codec benchmark (\`build/default/bench/szdd_bench\`), as it printed:"
    echo
    echo '```'
    echo "$codec_figures"
    echo '```'
  fi
  if [ -n "$parameter_figures" ]; then
    echo
    echo "## Parameter text"
    echo
    echo "Reading host texts of many lines (\`build/default/bench/parameter_bench\`): the library's"
    echo "list, indexed by name, against the list searched from the head for every line, on the"
    echo "same texts in one run; \"repeated\" texts give every name twice. As it printed:"
    echo
    echo '```'
    echo "$parameter_figures"
    echo '```'
  fi
  if [ -s "$wine_md" ]; then
    echo
    cat "$wine_md"
  fi
} >"$top/docs/BENCHMARKS.md.new"
mv "$top/docs/BENCHMARKS.md.new" "$top/docs/BENCHMARKS.md"
log "Wrote docs/BENCHMARKS.md"
cat "$top/docs/BENCHMARKS.md"
