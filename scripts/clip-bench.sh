#!/usr/bin/env bash
# Throughput of quor-host clip against a plain FFmpeg transcode of the same clip.
#   1. ffmpeg -i IN -an -c:v libx264 alone (the baseline frame rate);
#   2. quor-host clip with the passthrough plug-in, host rate = clip rate: its frame
#      rate over the baseline's (aim: at least 0.85);
#   3. quor-host clip with Quor Plixet: its wall time over (the plug-in's own frame time
#      from quor-host bench x host frames + the transcode time) (aim: at most 1.1).
# A benchmark, not a test: it prints ratios measured in the same run. The ffmpeg program
# is installed for the baseline only; the tool itself never runs it. --rounds N repeats
# steps 1 and 2 in turn N times (each line with the load average), for a busy machine;
# --convert is handed to quor-host clip (auto, gpu or cpu); --no-plixet skips step 3.
#
# Usage: scripts/clip-bench.sh [BUILD_DIR] [--size WxH] [--seconds S] [--fps F] [--rounds N]
#                              [--convert WHERE] [--no-plixet]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
size=640x360
seconds=4
fps=30
rounds=1
convert=auto
plixet_stage=1
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --fps) fps=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --convert) convert=$2; shift 2 ;;
    --no-plixet) plixet_stage=0; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
if ! command -v ffmpeg >/dev/null; then
  echo "clip-bench: installing Debian's ffmpeg for the baseline"
  SUDO=""; [ "$(id -u)" != 0 ] && SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends ffmpeg >/dev/null
fi
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 FX_DEMO_CLOCK=1
host="$build/host/quor-host"
plixet="$build/QuorPlixet.so"
pass="$build/tests/plugins/passthrough.so"
for f in "$host" "$plixet" "$pass"; do [ -f "$f" ] || { echo "clip-bench: no $f (build quor-host, QuorPlixet, passthrough)" >&2; exit 1; }; done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quor-clip-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.3f", b - a}'; }

frames=$(awk -v s="$seconds" -v f="$fps" 'BEGIN {printf "%d", s * f}')
echo "clip-bench: $frames frames of $size at $fps fps (testsrc2, H.264)"
ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=$fps" -t "$seconds" -pix_fmt yuv420p -c:v libx264 "$tmp/in.mp4"

ratios=""
for round in $(seq "$rounds"); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  t=$(now); ffmpeg -v error -y -i "$tmp/in.mp4" -an -c:v libx264 "$tmp/ffmpeg.mp4"; transcode=$(seconds_since "$t")
  t=$(now); "$host" clip "$pass" --input "$tmp/in.mp4" --out "$tmp/pass.mp4" --fps "$fps" --convert "$convert" --quiet >/dev/null
  passthrough=$(seconds_since "$t")
  if [ "$rounds" -gt 1 ]; then
    awk -v r="$round" -v l="$load" -v tc="$transcode" -v pt="$passthrough" \
      'BEGIN {printf "round %d (load %s): ffmpeg %.2f s, clip passthrough %.2f s, ratio %.2f\n", r, l, tc, pt, tc / pt}'
    ratios="$ratios $(awk -v tc="$transcode" -v pt="$passthrough" 'BEGIN {printf "%.4f", tc / pt}')"
  fi
done
if [ "$rounds" -gt 1 ]; then
  echo "$ratios" | awk '{s = 0; for (i = 1; i <= NF; i++) s += $i; printf "mean passthrough ratio over %d rounds: %.2f (aim >= 0.85)\n", NF, s / NF}'
fi
[ "$plixet_stage" = 1 ] || exit 0
t=$(now); "$host" clip "$plixet" --input "$tmp/in.mp4" --out "$tmp/plixet.mp4" --fps "$fps" --convert "$convert" --quiet >/dev/null
plixet_wall=$(seconds_since "$t")
frame_ms=$("$host" bench "$plixet" --size "$size" --frames 20 --warmup 5 2>/dev/null | awk '/frame ms/ {print $4; exit}')

awk -v n="$frames" -v tc="$transcode" -v pt="$passthrough" -v pw="$plixet_wall" -v ms="$frame_ms" 'BEGIN {
  printf "ffmpeg -c:v libx264 alone      %7.2f s  %6.1f fps\n", tc, n / tc
  printf "clip, passthrough plug-in      %7.2f s  %6.1f fps   ratio %.2f of ffmpeg (aim >= 0.85)\n", pt, n / pt, tc / pt
  budget = ms / 1000 * n + tc
  printf "clip, Quor Plixet              %7.2f s  plug-in %.1f ms x %d frames + transcode = %.2f s\n", pw, ms, n, budget
  printf "                                          ratio %.2f of that sum (aim <= 1.1)\n", pw / budget
}'
