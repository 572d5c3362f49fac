#!/usr/bin/env bash
# Times the plug-in with `quor-host bench` over the settings and sizes of the performance
# goals, with the passthrough plug-in as the floor and, optionally, another revision's build
# side by side in the same run, the plug-ins drawing in turns (ABAB...). Writes a Markdown
# table: median and p90 frame time, the ratio to the floor and the ratio to the other
# revision per round (median, p10 and p90 of the rounds), the eight timing buckets
# (FX_PASS_TIMES, mean over each 30-frame report), and the work per steady frame (heap
# allocations, shader compiles, uniform look-ups, GL calls), with the machine it ran on.
#
# Usage: scripts/bench.sh [--baseline REV] [--quick] [--frames N] [--warmup K] [--round N]
#                         [--only LABEL] [--out FILE]
#   --baseline REV  also time REV's build (scripts/build-rev.sh) in the same run; repeatable,
#                   the first given is the one the ratios are taken against
#   --quick         10 frames after 3 warm-up frames (default 30 after 10)
#   --frames N, --warmup K   measured and warm-up frames per plug-in
#   --round N       frames per plug-in per turn (default 3): the plug-ins draw in turns
#   --only LABEL    only the row with that label
#   --out FILE      also write the table to FILE
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

usage() { sed -n '/^# Usage:/,/^#   --out/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
baselines=()
frames=30
warmup=10
round=3
only=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baselines+=("${2:?--baseline needs a revision}"); shift 2 ;;
    --quick) frames=10; warmup=3; shift ;;
    --frames) frames="${2:?--frames needs a number}"; shift 2 ;;
    --warmup) warmup="${2:?--warmup needs a number}"; shift 2 ;;
    --round) round="${2:?--round needs a number}"; shift 2 ;;
    --only) only="${2:?--only needs a row label}"; shift 2 ;;
    --out) out="${2:?--out needs a file}"; shift 2 ;;
    -h|--help) usage ;;
    *) echo "bench: unknown option \"$1\"" >&2; usage ;;
  esac
done

# label|size|settings: the rows of the performance goals.
rows=(
  "defaults|1920x1080|"
  "defaults 4K|3840x2160|"
  "Wall, Count 16|1920x1080|Mode=Wall Count=16"
  "Studio 3D 1|1920x1080|Studio_3D=1"
  "Solid, Debris 1|1920x1080|Material=Solid Debris=1"
  "Motion|1920x1080|Motion_Mode=Motion"
)
if [ -n "$only" ]; then
  found=""
  for r in "${rows[@]}"; do [ "${r%%|*}" = "$only" ] && found="$r"; done
  if [ -z "$found" ]; then
    echo "bench: no row is labelled \"$only\"; the labels are:$(printf ' "%s"' "${rows[@]%%|*}")" >&2
    exit 2
  fi
  rows=("$found")
fi

export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 FX_DEMO_CLOCK=1 FX_PASS_TIMES=1
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target QuorPlixet quor-host passthrough >/dev/null
plugins=()
names=()
source "$root/scripts/builds-beside.sh"
quor_add_builds "$root" "$build" "${baselines[@]}"
# The first plug-in is the one the bench's per-round ratios are taken against; the floor last.
plugins+=("$build/tests/plugins/passthrough.so")
names+=("floor (passthrough)")
floorIndex=$((${#plugins[@]} - 1))

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
table="$tmp/table.md"
{
  echo "| setting | size | build | median ms | p90 ms | x floor | x ${names[0]%% (*}, per round (p10 to p90) |"
  echo "|---|---|---|---|---|---|---|"
} >"$table"
buckets="$tmp/buckets.md"
{
  echo "| setting | size | build | stab | fields | hist | pre | state | main | blit | debris | alloc | compiles | lookups | GL calls |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
} >"$buckets"

renderer=""
for row in "${rows[@]}"; do
  label="${row%%|*}"
  rest="${row#*|}"
  size="${rest%%|*}"
  sets=()
  for kv in ${rest#*|}; do sets+=(--set "$kv"); done
  echo "bench: $label at $size" >&2
  "$build/host/quor-host" bench "${plugins[@]}" --size "$size" --frames "$frames" --warmup "$warmup" \
    --round "$round" "${sets[@]}" >"$tmp/out" 2>"$tmp/err"
  [ -n "$renderer" ] || renderer="$(sed -n 's/^renderer //p' "$tmp/out")"
  # One record per plug-in, in the order given: median, p90, the per-round ratio to the first
  # plug-in with its p10 and p90, work counts, mean buckets (of the timed turns only).
  awk -v n="${#plugins[@]}" '
    FNR == 1 { file++ }
    file == 1 && /^bench .*: .* warm-up/ { p = 0 }
    file == 1 && /^bench turn: plug-in/ { p = $4 }
    file == 1 && /^passes ms:/ && p { for (k = 4; k <= 18; k += 2) sum[p, k] += $k; cnt[p]++ }
    file == 2 && /, [0-9]+ frames$/ && !/^bench/ { q++ }
    file == 2 && /frame ms/ { med[q] = $4; p90[q] = $10 }
    file == 2 && /per round \/ baseline/ { rr[q] = $5; r10[q] = $10; r90[q] = $12 }
    file == 2 && /heap allocations/ { al[q] = $3 }
    file == 2 && /shader compiles/ { co[q] = $3 }
    file == 2 && /uniform lookups/ { lu[q] = $3 }
    file == 2 && /GL calls \(total\)/ { gl[q] = $4 }
    END {
      for (i = 1; i <= n; i++) {
        b = ""
        for (k = 4; k <= 18; k += 2) b = b sprintf("|%.1f", cnt[i] ? sum[i, k] / cnt[i] : 0)
        r = i == 1 ? "1.00x" : sprintf("%.2fx (%.2f to %.2f)", rr[i], r10[i], r90[i])
        printf "%s|%s|%s|%s|%s|%s|%s%s\n", med[i], p90[i], r, al[i], co[i], lu[i], gl[i], b
      }
    }' "$tmp/err" "$tmp/out" >"$tmp/rec"
  floor="$(sed -n "$((floorIndex + 1))p" "$tmp/rec" | cut -d'|' -f1)"
  for ((i = 0; i < ${#plugins[@]}; ++i)); do
    IFS='|' read -r med p90 xr al co lu gl b0 b1 b2 b3 b4 b5 b6 b7 < <(sed -n "$((i + 1))p" "$tmp/rec")
    xf="$(awk -v a="$med" -v b="$floor" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')"
    [ "$i" -eq "$floorIndex" ] && xr="" && xf="1.0"
    printf '| %s | %s | %s | %.1f | %.1f | %s | %s |\n' "$label" "$size" "${names[$i]}" "$med" "$p90" "$xf" "$xr" >>"$table"
    [ "$i" -eq "$floorIndex" ] && continue
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$size" \
      "${names[$i]}" "$b0" "$b1" "$b2" "$b3" "$b4" "$b5" "$b6" "$b7" "$al" "$co" "$lu" "$gl" >>"$buckets"
  done
done

report="$tmp/report.md"
{
  echo "Frame time, $frames frames after $warmup warm-up frames per plug-in, the plug-ins drawing in turns of"
  echo "$round frames (ABAB...), glFinish after every frame; each round's ratio is taken within the round:"
  echo
  cat "$table"
  echo
  echo "GPU time per timing bucket in ms (FX_PASS_TIMES), and work per steady frame:"
  echo
  cat "$buckets"
  echo
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores, $renderer; $(date -u +%Y-%m-%d)."
} >"$report"
cat "$report"
[ -z "$out" ] || cp "$report" "$out"
