#!/usr/bin/env bash
# Install benchmarks: each figure is a ratio of two programs timed side by side, in one run,
# on the same files. Writes docs/BENCHMARKS.md.
#
#   scripts/bench.sh [--quick] [--keep]
#     --quick   a small smoke run (fewer and smaller files, fewer repetitions)
#     --keep    leave the work folder (file sets, packages) for a look afterwards
#   The work folder is made in $TMPDIR (default /tmp): its file system is part of the figures.
#
# Not part of the tests: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
quick=0
keep=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    *) echo "usage: scripts/bench.sh [--quick] [--keep]" >&2; exit 2 ;;
  esac
done

for tool in tar gcab cabextract mscompress; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is needed" >&2; exit 2; }
done
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null

build=$top/build/default
bench=$build/bench/install/install_bench
mtasetup=$build/mtasetup
mtapkg=$build/tools/mtapkg/mtapkg
mtareg=$build/tools/mtareg/mtareg
mtasc=$build/tools/mtasc/mtasc
standin=$build/tools/mta-standin/mta-standin
codec_bench=$build/bench/szdd_bench
parameter_bench=$build/bench/parameter_bench

seed=20261222
if [ "$quick" = 1 ]; then
  big_count=200 big_total=50000000 largest=$((16 << 20)) small_counts="200 2000" reps=2 small_reps=2
  build_reps=2 sample_bytes=1000000
else
  # The 10,000-file install takes about a minute here: three runs keep the script near ten
  # minutes.
  big_count=1000 big_total=350000000 largest=$((64 << 20)) small_counts="1000 10000" reps=7 small_reps=3
  # A one-thread build of the SZDD package takes about 12 s here.
  build_reps=3 sample_bytes=4000000
fi
cpus=$(nproc)
small_max=${small_counts##* }

work=$(mktemp -d "${TMPDIR:-/tmp}/mtasetup-bench.XXXXXX")
cleanup() {
  # A root whose service still runs would leave a process behind.
  for root in "$work"/root-*; do
    [ -d "$root" ] && "$mtasc" --root "$root" stop vornex.zantor >/dev/null 2>&1 || true
  done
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
install_run() {  # ROOT PACKAGE
  printf 'exec "%s" --root "%s" install Options=ZANTOR %s %s %s ArchiveFile=%s MTAID=BENCH TSELECTOR=0x0001 %s >/dev/null' \
    "$mtasetup" "$1" "'ROOTDIR=C:\\Program Files\\VORNEX\\MTA'" "'WORKINGDIR=C:\\VORNEX\\work'" \
    "'TransferDir=$(winpath "$work")'" "$2" "'LogPath=C:\\setup.log'"
}
install_case() {  # LABEL PACKAGE
  local root=$work/root-$1
  printf '%s\0%s\0%s\0%s\0' "$1" "'$work/fresh-root.sh' '$root'" "$(install_run "$root" "$2")" \
    "'$work/drop-root.sh' '$root'"
}

log "Generating the file sets in $work (seed $seed)"
"$bench" files "$work/set" --count "$((big_count - 1))" --total "$big_total" \
  --largest "$largest" --seed "$seed" >"$work/set.txt"
cp "$standin" "$work/set/mtafiles/zantor.exe"
"$bench" small "$work/small" --count "$small_max" --seed "$seed" >"$work/small.txt"
cp "$standin" "$work/small/mtafiles/zantor.exe"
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
for n in 0 $small_counts; do
  "$bench" manifest "$work/small" --stored compressed --shared --limit "$n" >"$work/small-$n.manifest"
  "$mtapkg" build "$work/small-$n.manifest" -o "$work/small-$n.pkg" >/dev/null
done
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
)
"$bench" time --reps "$reps" --warmup 1 "${big_cases[@]}" | tee "$work/big.times" >&2

log "Timing installs of $small_counts small shared files ($small_reps runs each)"
mapfile -d '' small_cases < <(for n in 0 $small_counts; do install_case "small-$n" "small-$n.pkg"; done)
"$bench" time --reps "$small_reps" --warmup 0 "${small_cases[@]}" | tee "$work/small.times" >&2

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

# -- the report
field() { awk -v l="$1" -v f="$2" '$1 == l {print $f}' "$3"; }
cpu() { field "$1" 6 "$work/big.times"; }
median() { field "$1" 2 "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
goal() { awk -v v="$1" -v max="$2" 'BEGIN {print (v <= max) ? "met" : "**missed**"}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1e6}'; }

t_plain=$(median install-plain "$work/big.times")
t_tar=$(median tar "$work/big.times")
t_szdd=$(median install-szdd "$work/big.times")
t_cab=$(median cabextract "$work/big.times")
r_plain=$(ratio "$t_plain" "$t_tar")
r_szdd=$(ratio "$t_szdd" "$t_cab")
rss_plain=$(field install-plain 5 "$work/big.times")
rss_szdd=$(field install-szdd 5 "$work/big.times")
rss_base=$(field small-0 5 "$work/small.times")
largest_kib=$((largest / 1024))
rss_limit=$((largest_kib + 16384))
t0=$(median small-0 "$work/small.times")

mkdir -p "$top/docs"
machine_cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
{
  echo "# Benchmarks"
  echo
  echo "Written by \`scripts/bench.sh$([ "$quick" = 1 ] && echo ' --quick')\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Machine: $(nproc) CPUs, ${machine_cpu:-unknown CPU}, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory;"
  echo "work folder on $(df -T "$work" | awk 'NR == 2 {print $2}'); $(uname -sr)."
  echo
  echo "Every figure is the median of $reps runs after one unrecorded run ($small_reps runs for the small"
  echo "files); the programs compared"
  echo "are run in turn (round-robin) in the same run of the script, on the same files, each into"
  echo "a fresh folder (the install into a fresh embedded machine, its registry set up). The"
  echo "install is the whole \`Install\` call through the host runner \`mtasetup\`: directories, two"
  echo "passes over the package, placement of every file (temporary file, LZ32 expansion, size"
  echo "check), archive log, install log, registry settings, service registration (the stand-in"
  echo "service run with \`-install\`) and service start. Peak memory is the peak resident set of the"
  echo "host runner process, which holds the library (from \`wait4\`). CPU is the median user plus"
  echo "system time of a run: on a machine shared with other work it moves less than the wall time."
  echo "Load average when the timing began: $load_at_start."
  echo
  echo "## File set"
  echo
  echo "$set_files files, $(mb "$set_bytes") MB, generated with seed $seed: text, program-like and random"
  echo "content, sizes from 200 bytes to a few MB (log-uniform), 90% in the program directory and"
  echo "10% in the working directory; the largest file is \`$largest_name\`, $(mib "$largest_kib") MiB."
  echo "Package stored: $(mb "$(size_of "$work/plain.pkg")") MB; SZDD-compressed: $(mb "$(size_of "$work/szdd.pkg")") MB;"
  echo "CAB (\`gcab -z\`, MSZIP): $(mb "$(size_of "$work/set.cab")") MB."
  echo
  echo "## Figures"
  echo
  echo "| what | ours | theirs | ratio | goal | | CPU ours / theirs (ratio) |"
  echo "|---|---|---|---|---|---|---|"
  echo "| install, stored, against \`tar -x\` | ${t_plain} s | ${t_tar} s | ${r_plain} | at most 2.5 | $(goal "$r_plain" 2.5) | $(cpu install-plain) / $(cpu tar) s ($(ratio "$(cpu install-plain)" "$(cpu tar)")) |"
  echo "| install, SZDD, against \`cabextract\` | ${t_szdd} s | ${t_cab} s | ${r_szdd} | below 1 | $(goal "$r_szdd" 0.9999) | $(cpu install-szdd) / $(cpu cabextract) s ($(ratio "$(cpu install-szdd)" "$(cpu cabextract)")) |"
  echo "| peak memory of the stored install against the largest file + 16 MiB | $(mib "$rss_plain") MiB | $(mib "$rss_limit") MiB | $(ratio "$rss_plain" "$rss_limit") | at most 1 | $(goal "$rss_plain" "$rss_limit") | |"
  echo
  echo "Peak memory of the SZDD install: $(mib "$rss_szdd") MiB; of an install of the service alone: $(mib "$rss_base") MiB."
  echo "Spread of the runs (min to max): install stored $(field install-plain 3 "$work/big.times")-$(field install-plain 4 "$work/big.times") s,"
  echo "tar $(field tar 3 "$work/big.times")-$(field tar 4 "$work/big.times") s, install SZDD $(field install-szdd 3 "$work/big.times")-$(field install-szdd 4 "$work/big.times") s,"
  echo "cabextract $(field cabextract 3 "$work/big.times")-$(field cabextract 4 "$work/big.times") s."
  echo
  echo "What the install does that \`tar -x\` does not, by its design: it goes through the package"
  echo "twice (a first pass totals the space: it reads the descriptions and passes over the data),"
  echo "writes every file twice (the stored bytes to \`~buf0001.tmp\`, then the LZ32 expansion of"
  echo "that file beside the destination, renamed into place; a file not compressed is copied in"
  echo "the kernel), deletes the temporary file (the embedded platform keeps one emptied file aside"
  echo "for the next file made, as ext4 without a journal searches past every inode deleted in the"
  echo "last half minute when it hands out a new one), and on the embedded platform each open,"
  echo "deletion and rename takes the machine's share gate and locks, and each name is looked up"
  echo "without regard to case (a path there as written takes one lookup; a name not there in its"
  echo "exact case is looked for in a cache of its folder's folded names)."
  echo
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
  echo "one also raises its count under SharedDLLs). The time per file leaves out the install of"
  echo "the service alone (${t0} s: registry, service registration and start)."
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
} >"$top/docs/BENCHMARKS.md.new"
mv "$top/docs/BENCHMARKS.md.new" "$top/docs/BENCHMARKS.md"
log "Wrote docs/BENCHMARKS.md"
cat "$top/docs/BENCHMARKS.md"
