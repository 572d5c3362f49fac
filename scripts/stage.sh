#!/usr/bin/env bash
# What a performer feels, cold and warm: `quor-host stage` for this tree's plug-in (and,
# optionally, another revision's build beside it), each build twice in processes of their
# own: first with a fresh, empty driver shader cache (cold: the first use after an install
# or a driver update), then again with the same cache folder (warm: every use after it).
# Prints the tables under headings, with the machine and its load.
#
# Usage: scripts/stage.sh [--baseline REV] [--size WxH] [--frames N] [--out FILE]
#   --baseline REV  also stage REV's build (scripts/build-rev.sh)
#   --size WxH      output size (default 1280x720)
#   --frames N      settled frames per median (quor-host stage's default when not given)
#   --out FILE      also write the report to FILE
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

usage() { sed -n '/^# Usage:/,/^#   --out/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
baseline=""
size="1280x720"
frames=()
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline="${2:?--baseline needs a revision}"; shift 2 ;;
    --size) size="${2:?--size needs WxH}"; shift 2 ;;
    --frames) frames=(--frames "${2:?--frames needs a number}"); shift 2 ;;
    --out) out="${2:?--out needs a file}"; shift 2 ;;
    -h|--help) usage ;;
    *) echo "stage: unknown option \"$1\"" >&2; usage ;;
  esac
done

export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target QuorPlixet quor-host >/dev/null

plugins=()
names=()
source "$root/scripts/builds-beside.sh"
quor_add_builds "$root" "$build" "$baseline"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
report="$tmp/report.md"
: >"$report"
for ((i = 0; i < ${#plugins[@]}; ++i)); do
  # One cache folder per build: the builds' programs must not warm each other.
  cache="$tmp/shader-cache-$i"
  mkdir -p "$cache"
  for pass in cold warm; do
    echo "stage: ${names[$i]}, $pass" >&2
    {
      echo "### ${names[$i]}, $pass ($([ "$pass" = cold ] && echo "a fresh, empty" || echo "the same") MESA_SHADER_CACHE_DIR)"
      echo
      echo "Load before the run: $(uptime | sed 's/.*load average/load average/')"
    } >>"$report"
    MESA_SHADER_CACHE_DIR="$cache" "$build/host/quor-host" stage "${plugins[$i]}" --size "$size" "${frames[@]}" \
      >"$tmp/out"
    # The table and what the tool says beside it; the header lines once, in the footer.
    grep -v '^renderer \|^stage [0-9]' "$tmp/out" >>"$report"
    echo >>"$report"
    [ -n "${renderer:-}" ] || renderer="$(sed -n 's/^renderer //p' "$tmp/out")"
  done
done
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores, ${renderer:-}; $(date -u +%Y-%m-%d); load after the runs: $(uptime | sed 's/.*load average: //')." >>"$report"
cat "$report"
[ -z "$out" ] || cp "$report" "$out"
