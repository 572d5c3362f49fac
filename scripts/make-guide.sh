#!/usr/bin/env bash
# Renders the pictures of the performers' guide (docs/parameters.md) into docs/guide/ from a
# build: one contact sheet per parameter, made by quor-host sheet over the built-in figure and
# over small clips of it that this script makes with quor-host clip. Run it after a change to
# the look: about 12 minutes of rendering on one core with llvmpipe (half an hour on a 2-core
# machine busy with other work). The same build draws the same pictures, byte for byte.
#
# Usage: scripts/make-guide.sh [BUILD_DIR]   (default build; QuorPlixet and quor-host built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd)" || {
  echo "make-guide: no build folder \"${1:-$root/build}\"" >&2
  exit 1
}
host="$build/host/quor-host"
plugin="$build/QuorPlixet.so"
if [ ! -x "$host" ] || [ ! -f "$plugin" ]; then
  echo "make-guide: no quor-host or QuorPlixet.so in \"$build\"; build them first:" >&2
  echo "  cmake --build $build -j2 --target QuorPlixet quor-host" >&2
  exit 1
fi
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
# The television's grain follows the clock; on the host clock a build draws the same sheets every run.
export FX_DEMO_CLOCK=1

# optipng keeps the pictures small in the repository; without it they are kept as drawn.
if ! command -v optipng >/dev/null; then
  echo "make-guide: installing optipng"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  { $SUDO apt-get install -y -qq --no-install-recommends optipng >/dev/null 2>&1 ||
    { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends optipng >/dev/null; }; } ||
    echo "make-guide: optipng could not be installed; the pictures stay unoptimised" >&2
fi

work="$build/guide"
media="$work/media"  # the clips, made afresh each run (they are the figure, not the effect)
sheets="$work/sheets"
rm -rf "$sheets"
mkdir -p "$media" "$sheets"
log="$work/last.log"
: >"$log"

steps=$(($(grep -cE '^(clip|sheet|strip|alpha_row) ' "$0") + 1))  # and the stamp
step=0
started=$SECONDS
announce() {
  step=$((step + 1))
  printf '[%2d/%d] %-22s' "$step" "$steps" "$1"
  stepStart=$SECONDS
}
done_step() { printf ' %3ds\n' $((SECONDS - stepStart)); }
run() {
  if ! "$@" >>"$log" 2>&1; then
    echo " failed:" >&2
    tr '\r' '\n' <"$log" | tail -n 5 >&2
    exit 1
  fi
}

# The figure played through the plug-in with everything that could touch it off (no mix, no
# debris, no inertia, no edge smoothing): the plug-in passes its input through unchanged.
passthrough=(--set Mix=0 --set Debris=0 --set Inertia=0 --set Edge_Smooth=0)
clip() {  # NAME [clip options]
  local name=$1
  shift
  announce "$name"
  run "$host" clip "$plugin" --source test --duration 2.5s --fps 30 --size 320x180 "${passthrough[@]}" --quiet \
    --out "$media/$name" "$@"
  done_step
}

input() {  # test | a clip's name
  if [ "$1" = test ]; then echo --source test; else echo --input "$media/$1"; fi
}

# sheet NAME INPUT CELL [quor-host sheet options]: one moment, host at 30 frames a second.
sheet() {
  local name=$1 source=$2 size=$3
  shift 3
  announce "$name"
  # shellcheck disable=SC2046  # input gives two words on purpose
  run "$host" sheet "$plugin" $(input "$source") --fps 30 --size "$size" --out "$sheets/$name.png" "$@"
  done_step
}
# strip: the same with several --at times, a column each.
strip() { sheet "$@"; }

# alpha_row NAME VALUE...: Background's pictures keep their transparency, so the page under
# them shows what the layers under the effect would; a sheet shows everything over black.
alpha_row() {
  local name=$1
  shift
  announce "$name"
  local v
  for v in "$@"; do
    # Frame 24 at 60 frames a second: 0.4 s, the figure standing.
    run "$host" render "$plugin" --source test --size 208x117 --frames 25 --every 24 --set "Background=$v" \
      --out "$work/render" --prefix "$name-$v"
    mv "$work/render/$name-${v}_00024.png" "$sheets/$name-$v.png"
  done
  done_step
}

echo "make-guide: $plugin"
echo "make-guide: clips into $media, pictures into $root/docs/guide"

# Material: the built-in figure (keyed: alpha 0 around it), and two clips of it: the same keyed
# figure as QuickTime Animation with alpha, and the figure in front of a wall, without alpha:
# a blue-grey wall for the television's look, a dark one a luma key can cut.
clip figure-keyed.mov --codec qtrle
clip figure-on-grey.mp4 --background 6e8799
clip figure-on-dark.mp4 --background 0e1118

# Television: the look of the sets, over the clip without alpha so the screens show a picture.
# 0.4 s: the figure still stands, so the sets stand straight.
sheet mode figure-on-grey.mp4 320x180 --vary Mode --at 0.4s
sheet count figure-on-grey.mp4 152x86 --vary Count --steps 8 --columns 4 --set Mode=Wall --at 0.4s
sheet bezel figure-on-grey.mp4 320x180 --vary Bezel --steps 2 --at 0.4s
sheet scan figure-on-grey.mp4 320x180 --vary Scan --steps 4 --columns 2 --at 0.4s
sheet tint figure-on-grey.mp4 320x180 --vary Tint --steps 4 --columns 2 --set Mode=Wall --set Count=4 --at 0.4s
alpha_row background 0 0.5 1
# Mid-walk: the relief follows the body.
sheet volume-3d test 320x180 --vary Volume_3D --steps 4 --columns 2 --at 1s
sheet mix figure-on-grey.mp4 320x180 --vary Mix --steps 4 --columns 2 --at 0.4s

# Motion: the effect only where the picture moves, the wall-clip shown untouched elsewhere.
sheet motion-mode figure-on-grey.mp4 320x180 --vary Motion_Mode --at 1s
sheet motion figure-on-grey.mp4 320x180 --vary Motion --steps 4 --columns 2 --set Motion_Mode=Motion --at 1s
sheet motion-sens figure-on-grey.mp4 320x180 --vary Motion_Sens --steps 4 --columns 2 --set Motion_Mode=Motion \
  --at 1s
# Walking, just stopped, standing: how long the trail stays. Below about 0.66 trails are gone
# within a few frames and look alike, so the strip starts there.
strip motion-decay figure-on-grey.mp4 208x117 --vary Motion_Decay=0.66..0.99 --steps 4 --set Motion_Mode=Motion \
  --at 1s,1.6s,2s

# Look.
sheet studio-3d test 320x180 --vary Studio_3D --steps 4 --columns 2 --at 1s
# Setting off, just stopped, swinging back.
strip inertia test 208x117 --vary Inertia --steps 3 --at 0.65s,1.6s,1.8s

# Debris: "Solid" chips (the default material, None, draws none). Walking, then landed.
# From about 0.1 up all 96 pieces are in the air while the body moves, and every amount looks
# alike; the strip shows where the amount tells.
strip debris test 320x180 --vary Debris=0..0.09 --steps 4 --set Material=Solid --at 1.3s,1.9s
strip collide test 320x180 --vary Collide --steps 3 --set Material=Solid --set Debris=1 --at 1.2s,1.8s
strip ground test 320x180 --vary Ground --steps 2 --set Material=Solid --set Debris=1 --at 1.5s,2.2s
sheet material test 320x180 --vary Material --columns 2 --set Debris=1 --at 1.4s

# Mask: Studio 3D at 1 shows the mask (its tube and shadow follow it).
sheet edge-smooth test 320x180 --vary Edge_Smooth --steps 4 --columns 2 --at 1s
sheet scope-keyed figure-keyed.mov 320x180 --vary Scope --set Studio_3D=1 --at 1s
sheet scope-opaque figure-on-dark.mp4 320x180 --vary Scope --set Studio_3D=1 --at 1s
sheet mask-source-keyed figure-keyed.mov 320x180 --vary Mask_Source --set Studio_3D=1 --at 1s
sheet mask-source-opaque figure-on-dark.mp4 320x180 --vary Mask_Source --set Studio_3D=1 --at 1s
sheet luma-key figure-on-dark.mp4 320x180 --vary Luma_Key --steps 6 --columns 2 --set Mask_Source=1 \
  --set Studio_3D=1 --at 1s

# Output.
sheet render-scale figure-on-grey.mp4 320x180 --vary Render_Scale --columns 2 --at 0.4s

# The stamp: one small frame the GL suite draws again (GuideStamp), so that a change to the
# look fails there until the guide is drawn again. Its settings must match the test's.
announce stamp
run "$host" render "$plugin" --source test --size 160x90 --frames 26 --every 26 --set Mode=Wall --set Count=4 \
  --over-black --out "$work/render" --prefix stamp
mv "$work/render/stamp_00025.png" "$sheets/stamp.png"
done_step

if command -v optipng >/dev/null; then
  echo "make-guide: optimising"
  optipng -quiet -o2 -strip all "$sheets"/*.png
fi
rm -rf "$root/docs/guide"
mkdir -p "$root/docs/guide"
cp "$sheets"/*.png "$root/docs/guide/"
echo "make-guide: $(find "$root/docs/guide" -name '*.png' | wc -l) pictures, $(du -sh "$root/docs/guide" | cut -f1)," \
  "in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
