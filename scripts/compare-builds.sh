#!/usr/bin/env bash
# Checks that a change leaves the picture alone, as a viewer sees it: builds REV beside the
# working tree (scripts/build-rev.sh), renders the same frames of the moving test source with
# REV's plug-in and with the working tree's (FX_DEMO_CLOCK set, so both see the same time),
# and prints, per setting and size, the largest difference of any output channel (in 1/255
# steps of the premultiplied RGBA8 output), the share of pixels that differ at all, and the
# worst compared frame's share of pixels off by more than 2/255 and mean difference.
#
# The rule: without debris, in every compared frame at most 0.1 % of the pixels differ by
# more than 2/255 and the mean difference is at most 0.3/255. With debris (a setting whose
# label says so), births are thresholds on the last bits of the body's velocity, so a piece
# may be born in one build and not the other: the mean difference is at most 1/255 per frame.
# With --exact, every channel of every frame must stay within 1/255 instead (for changes that
# should not move the picture at all).
#
# Usage: scripts/compare-builds.sh REV [--exact] [--quick] [--frames N] [--every K]
#                                      [--sizes "WxH ..."] [--only LABEL] [--out DIR]
#   REV          the revision to compare against, e.g. main or HEAD~1
#   --exact      the old rule: every channel within 1/255
#   --quick      30 frames at 640x360 (the default is 90 frames at 1280x720)
#   --frames N   frames per run
#   --every K    compare every K-th frame, counted back from the last (default 15)
#   --sizes S    sizes, blank-separated
#   --only L     only the setting labelled L (see the table below)
#   --out DIR    write both pictures of each run's most different frame into DIR/<label>-<size>
#
# The last line says whether every run kept the rule; the exit code is 0 only then.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

usage() { sed -n '/^# Usage:/,/^# The last line/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 1 ] || usage
rev="$1"
shift
frames=90
sizes="1280x720"
every=15
exact=""
only=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --exact) exact=1; shift ;;
    --quick) frames=30; sizes="640x360"; shift ;;
    --every) every="${2:?--every needs a number}"; shift 2 ;;
    --frames) frames="${2:?--frames needs a number}"; shift 2 ;;
    --sizes) sizes="${2:?--sizes needs a list such as \"640x360 1280x720\"}"; shift 2 ;;
    --only) only="${2:?--only needs a setting label}"; shift 2 ;;
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    *) echo "compare-builds: unknown option \"$1\"" >&2; usage ;;
  esac
done

# label|settings: the settings of the performance goals, and one that moves every colour
# parameter off its default.
settings=(
  "defaults|"
  "wall16|Mode=Wall Count=16"
  "studio3d|Studio_3D=1"
  "solid-debris|Material=Solid Debris=1"
  "motion|Motion_Mode=Motion"
  "colours|Mode=Wall Count=7 Bezel=0.9 Scan=1 Tint=0.8 Background=0.6 Volume_3D=1 Mix=0.7 Render_Scale=75%"
)
if [ -n "$only" ]; then
  found=""
  for s in "${settings[@]}"; do [ "${s%%|*}" = "$only" ] && found="$s"; done
  if [ -z "$found" ]; then
    echo "compare-builds: no setting is labelled \"$only\"; the labels are:$(printf ' %s' "${settings[@]%%|*}")" >&2
    exit 2
  fi
  settings=("$found")
fi

export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 FX_DEMO_CLOCK=1
other="$(bash "$root/scripts/build-rev.sh" "$rev" | tail -n 1)"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target QuorPlixet quor-host >/dev/null
host="$build/host/quor-host"

echo "Working tree against $rev ($(git -C "$root" rev-parse --short "$rev^{commit}")), $frames frames of the test source per run, one in $every compared (back from the last)"
echo
echo "| setting | size | largest difference | differing pixels | worst frame: share over 2/255 | worst frame: mean | rule |"
echo "|---|---|---|---|---|---|---|"
failed=0
for entry in "${settings[@]}"; do
  label="${entry%%|*}"
  sets=()
  for kv in ${entry#*|}; do sets+=(--set "$kv"); done
  for size in $sizes; do
    outArgs=()
    [ -n "$out" ] && outArgs=(--out "$out/$label-$size")
    line="$("$host" compare "$other" "$build/QuorPlixet.so" --size "$size" --frames "$frames" --every "$every" \
            "${sets[@]}" "${outArgs[@]}" 2>/dev/null)"
    summary="$(head -n 1 <<<"$line")"
    largest="$(sed -n 's/.*largest difference \([0-9]*\)\/255.*/\1/p' <<<"$summary")"
    share="$(sed -n 's/.*differing pixels \([0-9.]*%\).*/\1/p' <<<"$summary")"
    over="$(sed -n 's/.*worst frame over 2\/255 \([0-9.]*\)%.*/\1/p' <<<"$summary")"
    mean="$(sed -n 's/.*worst frame mean \([0-9.]*\)\/255.*/\1/p' <<<"$summary")"
    if [ -n "$exact" ]; then
      verdict="$(awk -v l="$largest" 'BEGIN { print (l <= 1 ? "kept (within 1/255)" : "BROKEN (over 1/255)") }')"
    elif [[ "$label" == *debris* ]]; then
      verdict="$(awk -v m="$mean" 'BEGIN { print (m <= 1.0 ? "kept (mean <= 1/255)" : "BROKEN (mean over 1/255)") }')"
    else
      verdict="$(awk -v o="$over" -v m="$mean" 'BEGIN {
        if (o <= 0.1 && m <= 0.3) print "kept"; else print "BROKEN (" (o > 0.1 ? "over 0.1 % off by more than 2/255" : "mean over 0.3/255") ")" }')"
    fi
    [ "$largest" = 0 ] && verdict="$verdict, bit-identical"
    echo "| $label | $size | $largest/255 | $share | $over% | $mean/255 | $verdict |"
    [[ "$verdict" == BROKEN* ]] && failed=1
    if [ "$largest" -gt 0 ]; then tail -n +2 <<<"$line" | sed 's/^ */    /' >&2; fi
  done
done
echo
rule="the picture rule"
[ -n "$exact" ] && rule="every channel within 1/255"
if [ "$failed" = 0 ]; then
  echo "compare-builds: PASS, every run kept $rule against $rev"
else
  echo "compare-builds: FAIL, a run broke $rule against $rev (see the rule column)"
  exit 1
fi
