#!/usr/bin/env bash
# Usage: bench/build_cost.sh [--jobs N] [--lean] [--keep] test|release|run [SOURCE_TREE]
# What a cold build of SOURCE_TREE (default: this checkout) costs: a fresh
# build folder, the compiler cache off, configured as
#   test     scripts/test does (RelWithDebInfo, tests and benchmarks), all targets
#   release  Release with tests and benchmarks, all targets
#   run      scripts/run does (Release, the program only)
# Prints the wall time, the CPU-seconds the build's processes spent (user and
# system, from the kernel's accounting of the build's children: other load
# on the machine moves it far less than wall times), the sum of the steps' durations in
# .ninja_log (wall time per step, inflated by other load) and the heaviest
# steps. N defaults to 4; the load average before and after is printed with
# the figures. --lean builds the libraries, then one program at a time,
# deleting each program's own objects once it is linked: the same steps and
# CPU-seconds in far less disk (the whole test build with full debug info
# took about 8 GB), at the price of some wall time. --keep leaves the build
# folder (its .ninja_log and steps.txt) in /tmp.
set -euo pipefail

jobs=4
keep=false
lean=false
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    --lean) lean=true; shift ;;
    *) break ;;
  esac
done
kind=${1:?test, release or run}
src=$(cd "${2:-$(dirname "$0")/..}" && pwd)

case $kind in
  test) config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_BENCH=ON); target=() ;;
  release) config=(-DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=ON -DOV_BUILD_BENCH=ON); target=() ;;
  run) config=(-DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF)
    target=(ombrial_vorla) ;;
  *) echo "build_cost.sh: unknown kind $kind" >&2; exit 2 ;;
esac

build=$(mktemp -d /tmp/ov-build-cost.XXXXXX)
$keep || trap 'rm -rf "$build"' EXIT
export CCACHE_DISABLE=1

echo "tree:  $src ($(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo '?'))"
echo "build: $kind, -j$jobs, in $build"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cmake -S "$src" -B "$build" -G Ninja "${config[@]}" >"$build/configure.log"
cat >"$build/build.sh" <<'EOS'
set -euo pipefail
build=$1 jobs=$2 lean=$3 target=${4:-}
if ! $lean; then
  exec cmake --build "$build" -j "$jobs" ${target:+--target "$target"}
fi
# The outputs a linker makes; the test lists written after a test program's
# link share its rule and are left out.
targets() {
  ninja -C "$build" -t targets all | sed -nE "s/^([^:/][^:]*): (C|CXX)_$1_LINKER_.*/\\1/p" | grep -v '\.cmake$'
}
# The libraries (with the precompiled headers) and the server program first:
# the end-to-end test programs depend on the program, so it stays.
ninja -C "$build" -j "$jobs" $(targets STATIC_LIBRARY) app/ombrial_vorla
[ -z "$target" ] || exit 0
for p in $(targets EXECUTABLE | grep -vx app/ombrial_vorla); do
  ninja -C "$build" -j "$jobs" "$p"
  find "$build/$(dirname "$p")/CMakeFiles/$(basename "$p").dir" -name '*.o' -delete
  rm -f "$build/$p"
done
EOS
# GNU time reports the user and system time of every process the build
# waited for, the compilers and linkers included.
/usr/bin/time -f '%e %U %S' -o "$build/time.txt" \
  bash "$build/build.sh" "$build" "$jobs" "$lean" "${target[@]}" >"$build/build.log" 2>&1 ||
  { tail -30 "$build/build.log" >&2; exit 1; }
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
read -r wall user sys <"$build/time.txt"

# .ninja_log: start end mtime output hash (ms). A step with several outputs
# is listed once per output with the same hash and times: count it once.
awk -v wall="$wall" -v user="$user" -v sys="$sys" '
  !/^#/ && !seen[$5 " " $1 " " $2]++ {
    d = ($2 - $1) / 1000; total += d; n++
    print d, $4 > "/dev/stderr"
  }
  END {
    printf "wall time:        %8.0f s\n", wall
    printf "CPU-seconds:      %8.0f s (user %.0f, system %.0f)\n", user + sys, user, sys
    printf "ninja log sum:    %8.0f s over %d steps\n", total, n
  }' "$build/.ninja_log" 2>"$build/steps.txt"
echo "heaviest steps (ninja log, s):"
sort -rn "$build/steps.txt" | head -15 | awk '{ printf "  %6.1f  %s\n", $1, $2 }'
