#!/usr/bin/env bash
# Checks that a change leaves the picture alone: builds REV beside the working tree
# (scripts/build-rev.sh), renders the same frames of the moving test source with REV's
# plug-in and with the working tree's (FX_DEMO_CLOCK set, so both see the same time), and
# prints, per setting and size, the largest difference of any output channel (in 1/255
# steps of the premultiplied RGBA8 output) and the share of pixels that differ at all.
#
# Usage: scripts/compare-builds.sh REV [--quick] [--frames N] [--sizes "WxH ..."]
#                                      [--only LABEL] [--out DIR]
#   REV          the revision to compare against, e.g. main or HEAD~1
#   --quick      40 frames at 640x360 only (the default is 120 frames at 640x360 and 1280x720)
#   --frames N   frames per run
#   --sizes S    sizes, blank-separated
#   --only L     only the setting labelled L (see the table below)
#   --out DIR    write both pictures of each run's most different frame into DIR/<label>-<size>
#
# The last line says whether every difference stayed within 1/255; the exit code is 0 only then.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

usage() { sed -n '/^# Usage:/,/^# The last line/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 1 ] || usage
rev="$1"
shift
frames=120
sizes="640x360 1280x720"
only=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) frames=40; sizes="640x360"; shift ;;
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

echo "Working tree against $rev ($(git -C "$root" rev-parse --short "$rev^{commit}")), $frames frames of the test source per run"
echo
echo "| setting | size | largest difference | differing pixels | frames differing |"
echo "|---|---|---|---|---|"
worst=0
for entry in "${settings[@]}"; do
  label="${entry%%|*}"
  sets=()
  for kv in ${entry#*|}; do sets+=(--set "$kv"); done
  for size in $sizes; do
    outArgs=()
    [ -n "$out" ] && outArgs=(--out "$out/$label-$size")
    line="$("$host" compare "$other" "$build/QuorPlixet.so" --size "$size" --frames "$frames" "${sets[@]}" \
            "${outArgs[@]}" 2>/dev/null)"
    summary="$(head -n 1 <<<"$line")"
    largest="$(sed -n 's/.*largest difference \([0-9]*\)\/255.*/\1/p' <<<"$summary")"
    share="$(sed -n 's/.*differing pixels \([0-9.]*%\).*/\1/p' <<<"$summary")"
    fd="$(sed -n 's/.*frames differing \([0-9]*\/[0-9]*\).*/\1/p' <<<"$summary")"
    note=""
    [ "$largest" = 0 ] && note=" (bit-identical)"
    echo "| $label | $size | $largest/255$note | $share | $fd |"
    [ "$largest" -gt "$worst" ] && worst="$largest"
    if [ "$largest" -gt 0 ]; then tail -n +2 <<<"$line" | sed 's/^ */    /' >&2; fi
  done
done
echo
if [ "$worst" -le 1 ]; then
  echo "compare-builds: PASS, every output channel within $worst/255 of $rev"
else
  echo "compare-builds: FAIL, a difference of $worst/255 from $rev (allowed: 1/255)"
  exit 1
fi
